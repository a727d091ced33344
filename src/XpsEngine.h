// The document engine for XPS and OpenXPS packages (also unpacked into a folder), drawn through
// MuPDF's XPS support; what MuPDF does not tell comes from the package itself.
#pragma once

#include "DocEngine.h"
#include "MupdfCommon.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mupdf/fitz.h>

class IStream;
class XpsPackage;
struct XpsCoreProperties;
struct XpsLinkTarget;
class XpsDestination;

// Whether a file is XPS: by name (".xps", ".oxps") or, with sniff, by a package relationships
// part "_rels/.rels" (or its first piece) in a ZIP file or in a folder.
bool LooksLikeXps(const WCHAR* path, bool sniff);

// Opens an XPS file or a folder holding an unpacked package; null on failure.
std::unique_ptr<DocEngine> CreateXpsEngineFromFile(const WCHAR* path);
// Opens an XPS package held by a stream.
std::unique_ptr<DocEngine> CreateXpsEngineFromStream(IStream* stream);

class XpsDocEngine : public DocEngine {
public:
    XpsDocEngine();
    // A clone's engine, whose context is a member of the family.
    explicit XpsDocEngine(std::shared_ptr<MupdfCloneFamily> family);
    ~XpsDocEngine() override;

    bool Load(const WCHAR* path);
    bool Load(IStream* stream);

    std::unique_ptr<DocEngine> CloneEngine() override;
    const WCHAR* GetFilePath() override { return filePath.get(); }
    int GetPageCount() override { return pageCount; }
    RectDbl GetPageBox(int pageNo) override;
    RectDbl GetContentBox(int pageNo, RenderPurpose purpose = RenderPurpose_Display) override;
    std::unique_ptr<PageBitmap> RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect = nullptr,
                                                 RenderPurpose purpose = RenderPurpose_Display,
                                                 std::unique_ptr<AbortToken>* abortOut = nullptr) override;
    RectDbl MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse = false) override;
    PointDbl MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse = false) override;
    OwnedBytes LoadFileBytes(size_t* countOut) override;
    bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) override;
    OwnedWStr GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut = nullptr,
                          RenderPurpose purpose = RenderPurpose_Display) override;
    bool HasClipShortcut(int pageNo) override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    bool CanAnnotate(bool forSaving) override { return !forSaving; }
    void SetUserAnnotations(const UserAnnotationList* list) override;
    bool PermitsPrinting() override { return true; }
    bool PermitsCopying() override { return true; }
    float GetNativeDpi() override { return 72.0f; }
    const WCHAR* GetDefaultExt() override { return u".xps"; }
    std::unique_ptr<PageItemList> GetPageElements(int pageNo) override;
    std::unique_ptr<PageItem> GetElementAt(int pageNo, PointDbl pt) override;
    std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name) override;
    bool HasOutline() override { return outline != nullptr; }
    std::unique_ptr<OutlineItem> GetOutline() override;
    bool PreloadPage(int pageNo) override { return FetchPage(pageNo) != nullptr; }

    // How many display lists the cache holds now (for tests of its use).
    size_t CachedDisplayListCount() { return displayLists.Count(); }
    // The library's and the package's warnings of this engine, oldest first (the last 64).
    std::vector<std::string> RecentWarnings();

    // The picture of the image element at index (topmost first) of a page, while its rectangle
    // is still rect; for the page's image elements.
    std::unique_ptr<PageBitmap> PictureOfImage(int pageNo, int index, RectDbl rect);

private:
    bool LoadFromStream(fz_stream* stream, std::unique_ptr<XpsPackage> package);
    fz_page* FetchPage(int pageNo, bool noWait = false);
    // The device is consumed in every case.
    bool DrawPageInto(int pageNo, fz_page* page, fz_device* device, fz_matrix transform, fz_rect clip, bool useCache,
                      fz_cookie* cookie);
    // Where a link or outline URI leads (relative ones from basePart); called under libraryLock.
    void DescribeDestination(const char* uri, int knownPage, const std::string& basePart, XpsDestination* dest);
    // The area of a target's element, or the whole page when the element cannot be measured.
    RectDbl AreaOfTarget(const XpsLinkTarget& target);
    OwnedWStr FontList();
    static void ForwardPackageWarning(void* user, const char* message);

    // Lock order: pageLock before libraryLock; libraryLock is never held while waiting for
    // pageLock. Both are re-entrant: in an engine a caller opened MuPDF's own lock callbacks
    // re-enter libraryLock (a clone's context takes its family's locks instead).
    std::recursive_mutex pageLock;
    std::recursive_mutex libraryLock;

    fz_context* ctx = nullptr;
    // Where clones of this engine get their contexts: its own family for a clone, made at the
    // first clone for an engine a caller opened.
    std::shared_ptr<MupdfCloneFamily> cloneFamily;
    WarningLog warnings;
    fz_document* doc = nullptr;
    fz_stream* sourceStream = nullptr;  // what the document was opened from
    IStream* sourceIStream = nullptr;   // what a clone without a path reopens
    std::unique_ptr<XpsPackage> package;  // guarded by libraryLock

    OwnedWStr filePath;
    int pageCount = 0;
    std::vector<fz_page*> pages;
    std::vector<fz_link*> pageLinks;  // per loaded page, in document order (detected ones first)
    std::vector<RectDbl> pageBoxes;
    DisplayListCache displayLists{pageLock, libraryLock};

    fz_outline* outline = nullptr;
    std::unique_ptr<XpsCoreProperties> properties;
    std::vector<UserAnnotation> userAnnotations;  // guarded by libraryLock
};
