// The engine base of the reflowable e-books (pages laid out by the HTML formatter), the EPUB
// engine over it, and the small document helpers the e-book readers share.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DocEngine.h"
#include "layout/HtmlFormatter.h"
#include "utils/Allocators.h"
#include "utils/InlineVec.h"

// ---- shared document helpers (results are malloc'd; free with free) ----

// Text of unknown encoding to UTF-8: byte-order marks first, then (xmlHint) the XML
// declaration, then valid UTF-8 as is, else the code-page detector's guess.
char* TextBytesToUtf8(const char* bytes, size_t len, bool xmlHint);
// Code page named by the encoding of an XML declaration (65001, 1252, 1251), or 0.
UINT XmlDeclCodePage(const char* text);
// url joined to the folder of base ("/./" and "/../" collapsed); absolute urls as they are.
char* ResolveRelativePath(const char* url, const char* base);
// Bytes of a data: URL (base64 or as is); *len receives their count. Null when undecodable.
char* DataUrlPayload(const char* url, size_t* len);
// "%XX" escapes replaced by the bytes they name.
std::string UrlDecode(const char* s, size_t len);
inline std::string UrlDecode(const std::string& s) { return UrlDecode(s.data(), s.size()); }

// Affine transform of page coordinates to device pixels, in doubles: (x, y) maps to
// (x * m11 + y * m21 + dx, x * m12 + y * m22 + dy).
struct PageTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    PointDbl Apply(PointDbl pt) const { return PointDbl(pt.x * m11 + pt.y * m21 + dx, pt.x * m12 + pt.y * m22 + dy); }
    // False (and unchanged) when the transform cannot be inverted.
    bool Invert();
};
// Translation for the quarter turns, then zoom, then rotation (each step appended).
PageTransform PageMatrix(float zoom, int rotation, SizeDbl pageSize);

class BookEngine;

// Builds an outline from a table of contents, one entry at a time, in document order.
class OutlineCollector {
public:
    explicit OutlineCollector(BookEngine* engine, bool indexMode = false) : engine(engine), indexMode(indexMode) {}
    ~OutlineCollector();
    OutlineCollector(const OutlineCollector&) = delete;
    OutlineCollector& operator=(const OutlineCollector&) = delete;

    // level 1 is the top level; deeper levels attach to the deepest existing last item.
    void AddEntry(const WCHAR* title, const WCHAR* target, int level);
    // The finished outline (first top-level item), or null when it is empty.
    std::unique_ptr<OutlineItem> TakeOutline();

private:
    BookEngine* engine;
    bool indexMode;
    int nextId = 1;
    OutlineItem* first = nullptr;
    // The last item appended at each depth; depth 0 is the top level.
    std::vector<OutlineItem*> lastAtDepth;
};

class BookEngine : public DocEngine {
public:
    ~BookEngine() override;

    const WCHAR* GetFilePath() override { return filePath.empty() ? nullptr : filePath.c_str(); }
    int GetPageCount() override { return (int)pages.size(); }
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
    int GetLayoutHint() override { return 2; }
    bool CanAnnotate(bool forSaving) override { return !forSaving; }
    void SetUserAnnotations(const UserAnnotationList* list) override;
    float GetNativeDpi() override { return 96.0f; }
    std::unique_ptr<PageItemList> GetPageElements(int pageNo) override;
    std::unique_ptr<PageItem> GetElementAt(int pageNo, PointDbl pt) override;
    std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name) override;
    bool PreloadPage(int pageNo) override;

    virtual std::unique_ptr<PageItem> MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo);

    // The font list (property 8): family names of every font the pages use.
    OwnedWStr FontListProperty();

    // The laid-out page, null outside 1..page count (drawing, text and links read it).
    const ComposedPage* PageAt(int pageNo) const;
    double MarginWidth() const { return marginWidth; }

protected:
    BookEngine() = default;
    // Lays out html (kept alive by the concrete engine) with the given composer and extracts
    // the anchors. False when there is no page.
    bool ComposePages(PageComposer& composer, bool dropBlankPages);
    ComposerSetup MakeComposerSetup(const char* html, size_t htmlLength, PainterKind painterKind);
    // Draws the user annotations of a page; Graphics is in page coordinates.
    void PaintUserAnnotations(Gdiplus::Graphics* graphics, int pageNo);
    const char* PathMarkerName(const PaintOp& anchor) const;

    std::u16string filePath;
    ComposedPageList pages;
    struct AnchorRef {
        PaintOp anchor;
        int pageNo;
    };
    std::vector<AnchorRef> anchors;
    std::vector<const PaintOp*> pageBaseAnchors;  // per page, or null
    RectDbl pageBox{0, 0, 491.52, 748.8};
    double marginWidth = 38.4;
    ArenaAllocator textPool{4096};
    std::vector<UserAnnotation> userAnnotations;
    std::recursive_mutex engineLock;
    const char* htmlStart = nullptr;
    size_t htmlLength = 0;
};

// ---- EPUB ----

class EpubReader;

class EpubBookEngine : public BookEngine {
public:
    ~EpubBookEngine() override;
    // A ".epub" file, or a folder holding an unpacked book. Null when it cannot be read.
    static std::unique_ptr<EpubBookEngine> CreateFromFile(const WCHAR* path);
    // Keeps a reference to the stream.
    static std::unique_ptr<EpubBookEngine> CreateFromStream(IStream* stream);
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    std::unique_ptr<DocEngine> CloneEngine() override;
    OwnedBytes LoadFileBytes(size_t* countOut) override;
    bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) override;
    int GetLayoutHint() override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    const WCHAR* GetDefaultExt() override { return u".epub"; }
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;

private:
    EpubBookEngine() = default;
    bool Load(std::unique_ptr<EpubReader> reader);

    std::unique_ptr<EpubReader> doc;
    IStream* stream = nullptr;  // one reference, or null for a book opened from a ZIP file
};

// The factory's constructor of the EPUB kind (the password source is not used).
std::unique_ptr<DocEngine> CreateEpubEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
