// The engine base of the reflowable e-books: pages laid out by the HTML formatter, drawn,
// searched for text and links; each format's engine derives from it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DocEngine.h"
#include "ebook/BookHelpers.h"
#include "layout/HtmlFormatter.h"
#include "utils/Allocators.h"
#include "utils/InlineVec.h"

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
    bool LayOutPages(SizeDbl pageInches, float fontPoints) override;

    virtual std::unique_ptr<PageItem> MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo);

    // The font list (property 8): family names of every font the pages use.
    OwnedWStr FontListProperty();
    // GetDocProperty's answer: the font list for DocProperty_Fonts, else the document's UTF-8
    // value of a metadata slot 0..7 (null: none).
    OwnedWStr DocPropertyAnswer(DocProperty prop, const char* utf8Value);

    // The laid-out page, null outside 1..page count (drawing, text and links read it).
    const ComposedPage* PageAt(int pageNo) const;
    double MarginWidth() const { return marginWidth; }

protected:
    BookEngine() = default;
    // Lays out html (kept alive by the concrete engine) with the given composer and extracts
    // the anchors. False when there is no page.
    bool ComposePages(PageComposer& composer, bool dropBlankPages);
    // The format's formatter over the engine's HTML, for laying the book out again (a cover
    // placed first where the format has one); null when the engine cannot lay out again.
    virtual std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup);
    // What a clone takes over from its source: user annotations and a sheet layout.
    void CopyStateTo(BookEngine& clone);
    ComposerSetup MakeComposerSetup(const char* html, size_t htmlLength, PainterKind painterKind);
    // Draws the user annotations of a page; Graphics is in page coordinates.
    void PaintUserAnnotations(Gdiplus::Graphics* graphics, int pageNo);
    const char* PathMarkerName(const PaintOp& anchor) const;
    // Frees the pages and what points into them; a concrete engine's destructor calls it
    // before its document (which owns the bytes the pages point to) goes.
    void DropPages();
    // A link element with the given destination (null: the link acts as a web address).
    std::unique_ptr<PageItem> MakeLinkItem(int pageNo, RectDbl rect, const WCHAR* target, std::unique_ptr<NavTarget> dest);
    // The path of the file a link on the page stands in (the last path marker before it, else
    // the page's base), or "" when there is none.
    std::string LinkBasePath(const PaintOp& link, int pageNo);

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
    PainterKind composedPainter = PainterKind_GdiplusQuick;
    bool composedDroppingBlanks = false;
    // Set once the book was laid out for a sheet: page size in inches and font size in points.
    bool sheetLayout = false;
    SizeDbl sheetInches;
    float sheetFontPoints = 0;
};
