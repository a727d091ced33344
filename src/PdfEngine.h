// The document engine for PDF files, drawn through MuPDF.
#pragma once

#include "DocEngine.h"
#include "MupdfCommon.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

class IStream;

// The display name of a file reference (a string, or a dictionary's UF, F, Unix or DOS),
// UTF-8; "" when it has none. Call it inside fz_try.
const char* PdfFileSpecName(fz_context* ctx, pdf_obj* fs);

// A destination as a document states it: in a link annotation, an action or a named
// destination.
struct PdfDest {
    enum Kind { Kind_None, Kind_GoTo, Kind_Uri, Kind_Launch, Kind_Named, Kind_RemoteGoTo };
    // How the target view is given: XYZ (a zoom), a fitted rectangle, fitted width or others.
    enum Fit { Fit_Other, Fit_Zoom, Fit_Rect, Fit_Width };
    Kind kind = Kind_None;
    std::string text;      // URI, file reference or action name (UTF-8)
    std::string destName;  // the named destination of a remote go-to
    bool isMap = false;    // URI of an image map
    bool isUri = false;    // launch of a file reference marked as a URL
    bool newWindow = false;
    int page = -1;  // 0-based target page
    Fit fit = Fit_Other;
    bool hasLeft = false, hasTop = false, hasRight = false, hasBottom = false;
    float left = 0, top = 0, right = 0, bottom = 0;  // PDF user space of the target page
    int embeddedNum = 0;  // the embedded stream a launch refers to, 0 for none
    int embeddedGen = 0;
};

// A link of a page: its rectangle in page coordinates (normalised) and where it leads.
struct PdfLink {
    fz_rect rect;
    PdfDest dest;
};

// Whether a file is a PDF: by name (".pdf" or an embedded-stream suffix such as "a.pdf:12:0")
// or, with sniff, by "%PDF" within its first 1024 bytes.
bool LooksLikePdf(const WCHAR* path, bool sniff);

// Opens a PDF from a path (embedded-stream suffixes allowed); null on failure.
std::unique_ptr<DocEngine> CreatePdfEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
// Opens a PDF held by a stream; encrypted documents that need a password fail.
std::unique_ptr<DocEngine> CreatePdfEngineFromStream(IStream* stream);

// Where the engine found the start of an embedded-stream suffix in a path ("a.pdf:7:0:12:0"
// starts at the first ':'), or null when the path has none.
const WCHAR* FindEmbeddedStreamSuffix(const WCHAR* path);

class PdfEngine : public DocEngine {
public:
    PdfEngine();
    // A clone's engine, whose context is a member of the family.
    explicit PdfEngine(std::shared_ptr<MupdfCloneFamily> family);
    ~PdfEngine() override;

    bool Load(const WCHAR* path, PasswordUI* passwordUI);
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
    int GetLayoutHint() override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    bool CanAnnotate(bool forSaving) override;
    void SetUserAnnotations(const UserAnnotationList* list) override;
    bool PermitsPrinting() override;
    bool PermitsCopying() override;
    float GetNativeDpi() override { return 72.0f; }
    const WCHAR* GetDefaultExt() override { return u".pdf"; }
    std::unique_ptr<PageItemList> GetPageElements(int pageNo) override;
    std::unique_ptr<PageItem> GetElementAt(int pageNo, PointDbl pt) override;
    std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name) override;
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;
    bool HasLabels() override { return !pageLabels.empty(); }
    OwnedWStr GetLabelForPage(int pageNo) override;
    int GetPageForLabel(const WCHAR* label) override;
    bool IsPasswordLocked() override { return passwordLocked; }
    OwnedStr GetDecryptKey() override;
    bool PreloadPage(int pageNo) override;

    // The PDF engine's one operation beyond the common interface: the same as WriteCopyTo.
    virtual bool WriteCopyAsPdf(const WCHAR* targetPath, bool includeUserAnnotations);

    bool IsLinearized();

    // Writes the user annotations into the copy at path (just written by WriteCopyTo), as an
    // incremental update; true when there are none.
    bool SaveUserAnnotations(const WCHAR* path);
    // The page's image at index when it still has exactly that rectangle, at its full size.
    std::unique_ptr<PageBitmap> GetPageImage(int pageNo, RectDbl rect, size_t index);
    // What a link element answers, for its destination (point: where an image map was hit).
    OwnedWStr DestValue(const PdfDest& dest, const RectDbl& linkRect, const PointDbl* point);
    RectDbl DestArea(const PdfDest& dest);
    bool SaveEmbeddedStream(int num, int gen, AttachmentReceiver& receiver);
    // The text of a comment annotation.
    OwnedWStr CommentText(pdf_obj* annot);
    // Opens a copy of the bytes; no password UI.
    bool LoadFromBytes(const uint8_t* data, size_t size);

    // How many display lists the cache holds now (for tests of its limits).
    size_t CachedDisplayListCount();
    // The library's warnings of this engine, oldest first (the last 64).
    std::vector<std::string> RecentWarnings();

    struct Attachment {
        std::string title;     // UTF-8 name-tree key
        std::string fileName;  // UTF-8 file name the attachment carries (UF, F, Unix or DOS)
        int objectNumber = 0;
        int generation = 0;
    };

private:
    bool LoadFromBuffer(fz_buffer* buffer, PasswordUI* passwordUI);
    bool LoadStreamWithPasswords(IStream* stream, PasswordUI* passwordUI);
    bool OpenDocumentWithPasswords(fz_stream* stream, PasswordUI* passwordUI);
    bool FinishLoading();
    void LoadAttachments();
    void BuildInformationCopy();
    void BuildPageLabels();

    pdf_page* FetchPage(int pageNo, bool noWait = false);
    // The links (with detected addresses) and the comments of a page just loaded.
    void PreparePageContent(int pageNo, pdf_page* page);
    // The device is consumed in every case.
    bool DrawPageInto(int pageNo, pdf_page* page, fz_device* device, fz_matrix transform, RenderPurpose purpose,
                      fz_rect clip, bool useCache, fz_cookie* cookie);
    OwnedWStr InformationEntry(const char* key);
    OwnedWStr FontList();
    OwnedWStr FileStructure();
    OwnedWStr PdfVersion();

    // Lock order: pageLock before libraryLock; libraryLock is never held while waiting for
    // pageLock. Both are re-entrant: in an engine a caller opened MuPDF's own lock callbacks
    // re-enter libraryLock (a clone's context takes its family's locks instead).
    std::recursive_mutex pageLock;
    std::recursive_mutex libraryLock;

    fz_context* ctx = nullptr;
    // Where clones of this engine get their contexts: its own family for a clone, made at the
    // first clone for an engine a caller opened.
    std::shared_ptr<MupdfCloneFamily> cloneFamily;
    pdf_document* doc = nullptr;
    // What a clone reopens when there is no path: the bytes, or a stream that can clone itself.
    fz_buffer* sourceBuffer = nullptr;
    IStream* sourceStream = nullptr;

    OwnedWStr filePath;
    OwnedStr decryptKey;
    bool passwordLocked = false;
    int pageCount = 0;

    // Filled under pageLock; read without it by FetchPage with noWait, hence atomic.
    std::vector<std::atomic<pdf_page*>> pages;
    std::vector<pdf_obj*> pageObjects;
    std::vector<RectDbl> pageBoxes;
    // Filled when a page loads, before the page is published in pages (a release store that
    // FetchPage's unlocked read acquires).
    std::vector<std::vector<PdfLink>> pageLinks;
    std::vector<std::vector<pdf_obj*>> pageComments;  // kept annotation dictionaries, topmost first
    DisplayListCache displayLists;  // with each page's image rectangles

    fz_outline* outline = nullptr;
    std::vector<Attachment> attachments;
    bool hasAttachments = false;
    pdf_obj* information = nullptr;
    std::vector<std::u16string> pageLabels;

    std::vector<UserAnnotation> userAnnotations;  // guarded by libraryLock
    WarningLog warnings;                          // guarded by libraryLock

    friend struct PdfEngineAccess;
};
