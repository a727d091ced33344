// The e-book engine base: pages from the HTML formatter, drawing, text, links and anchors.
#include "EbookEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "layout/FormatterText.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/GdiPlus.h"
#include "platform/Handles.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/MarkupTokenizer.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"
#include "platform/Stream.h"

namespace {

// The bytes that follow the path in a path marker, from its closing quote on. PathMarkerName
// compares them in place in the markup, and the assertion ties the length constant to the literal,
// less its terminating zero.
const char kPageMarkerTail[] = "\" page_marker />";
constexpr size_t kPageMarkerTailLength = 16;
static_assert(sizeof(kPageMarkerTail) - 1 == kPageMarkerTailLength);

// Folds ASCII letters alone, so the bytes of a UTF-8 sequence must match exactly. Lengths are
// passed because anchor names are slices of the markup with no terminating zero.
bool SameBytesIgnoringCase(const char* a, size_t alen, const char* b, size_t blen) {
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A link: either its resolved destination inside the book or, for a URL, a launch-URL
// destination holding the target.
class BookLinkElement : public PageItem {
public:
    BookLinkElement(int pageNo, RectDbl rect, const WCHAR* target, std::unique_ptr<NavTarget> dest)
        : pageNo(pageNo), rect(rect), target(target ? target : u""), dest(std::move(dest)),
          urlDest(Target_Web, 0, NoArea(), target) {}
    ElementKind Kind() override { return ElementKind_Link; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return CopyWStr(target.c_str()); }
    // The pointer belongs to this element and dies with it. Without a resolved destination the
    // element answers with its own urlDest, so a link handed out by MakeLinkElement with no
    // destination acts as a web address.
    NavTarget* Destination() override { return dest ? dest.get() : &urlDest; }

private:
    int pageNo;
    RectDbl rect;
    std::u16string target;
    std::unique_ptr<NavTarget> dest;
    BookDestination urlDest;
};

class BookImageElement : public PageItem {
public:
    BookImageElement(int pageNo, RectDbl rect, ImageBytes image) : pageNo(pageNo), rect(rect), image(image) {}
    ElementKind Kind() override { return ElementKind_Image; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return nullptr; }
    std::unique_ptr<PageBitmap> Picture() override;

private:
    int pageNo;
    RectDbl rect;
    ImageBytes image;
};

// Decodes the picture anew on each call and copies it into a 32-bit DIB section. Null when the
// bytes cannot be decoded or no bitmap can be made; on success the PageBitmap is given both the
// bitmap and its mapping.
std::unique_ptr<PageBitmap> BookImageElement::Picture() {
    std::unique_ptr<Gdiplus::Bitmap> bitmap(DecodeImageBytes(reinterpret_cast<const BYTE*>(image.data), image.length));
    if (!bitmap) return nullptr;
    int w = (int)bitmap->GetWidth(), h = (int)bitmap->GetHeight();
    HANDLE mapping = nullptr;
    HBITMAP hbmp = CreateDibSection32(w, h, &mapping);
    if (!hbmp) {
        if (mapping) CloseHandle(mapping);
        return nullptr;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, hbmp);
    {
        // The inner block ends the Graphics before its bitmap is deselected and the device context
        // deleted; it must not outlive either.
        Gdiplus::Graphics g(dc);
        g.DrawImage(bitmap.get(), 0, 0, w, h);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return std::make_unique<PageBitmap>(hbmp, SizeInt(w, h), mapping);
}

// The flag is handed by address to PaintComposedPage, so Cancel can be called while a page is
// being painted. RenderPageBitmap reads it once more afterwards to decide whether to keep the
// bitmap.
class BookAbortToken : public AbortToken {
public:
    void Cancel() override { cancelled = true; }
    volatile bool cancelled = false;
};

} // namespace

// ---- page transform ----

bool PageTransform::Invert() {
    // The determinant is 0 at zoom 0, for instance, and not finite when an entry is NaN or
    // infinite; both are refused before anything is written. Example: scale 2 with dx 10 maps x =
    // 3 to 16; the inverse has m11 0.5 and dx -20 / 4 = -5, and 16 * 0.5 - 5 is 3 again.
    double det = m11 * m22 - m12 * m21;
    if (det == 0 || !std::isfinite(det)) return false;
    PageTransform inv;
    inv.m11 = m22 / det;
    inv.m12 = -m12 / det;
    inv.m21 = -m21 / det;
    inv.m22 = m11 / det;
    // Computed into a separate object because these lines still read the old entries; writing in
    // place would mix old and new values.
    inv.dx = (m21 * dy - m22 * dx) / det;
    inv.dy = (m12 * dx - m11 * dy) / det;
    *this = inv;
    return true;
}

// The translation moves the page beforehand so that a quarter turn about the origin brings it back
// to non-negative coordinates. Example: a 100 x 200 page at zoom 2 and 90 degrees sends (0, 0) to
// (400, 0) and (100, 200) to (0, 200), filling a 400 x 200 area.
PageTransform PageMatrix(float zoom, int rotation, SizeDbl pageSize) {
    // The remainder keeps the sign of the angle, so -90 stays -90 and needs the 360 added to reach
    // the case for 270.
    rotation = rotation % 360;
    if (rotation < 0) rotation += 360;
    PageTransform m;
    switch (rotation) {
        case 90: m.dy = -pageSize.dy; break;
        case 180:
            m.dx = -pageSize.dx;
            m.dy = -pageSize.dy;
            break;
        case 270: m.dx = -pageSize.dx; break;
        // Angles other than quarter turns get no translation and turn about the page's top left
        // corner.
        default: break;
    }
    // Scale, appended.
    m.m11 *= zoom;
    m.m12 *= zoom;
    m.m21 *= zoom;
    m.m22 *= zoom;
    m.dx *= zoom;
    m.dy *= zoom;
    // Rotation, appended (clockwise in y-down coordinates, as GDI+ rotates).
    double c, s;
    // Quarter turns use exact constants: cos and sin of a rounded pi leave tiny residues that
    // would tilt the edges and disturb later rounding.
    switch (rotation) {
        case 0: c = 1, s = 0; break;
        case 90: c = 0, s = 1; break;
        case 180: c = -1, s = 0; break;
        case 270: c = 0, s = -1; break;
        default: {
            double rad = rotation * M_PI / 180.0;
            c = std::cos(rad);
            s = std::sin(rad);
        }
    }
    PageTransform r;
    r.m11 = m.m11 * c - m.m12 * s;
    r.m12 = m.m11 * s + m.m12 * c;
    r.m21 = m.m21 * c - m.m22 * s;
    r.m22 = m.m21 * s + m.m22 * c;
    r.dx = m.dx * c - m.dy * s;
    r.dy = m.dx * s + m.dy * c;
    return r;
}

// ---- the engine base ----

BookEngine::~BookEngine() = default;

// The base anchors point into the instructions of the pages, and the anchor copies still refer to
// text outside themselves, so the three lists must go together. The lock makes this wait for a
// page being painted or read.
void BookEngine::DropPages() {
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    pages.clear();
    anchors.clear();
    pageBaseAnchors.clear();
}

std::unique_ptr<PageItem> BookEngine::MakeLinkItem(int pageNo, RectDbl rect, const WCHAR* target,
                                                   std::unique_ptr<NavTarget> dest) {
    return std::make_unique<BookLinkElement>(pageNo, rect, target, std::move(dest));
}

RectDbl BookEngine::GetPageBox(int pageNo) {
    (void)pageNo;
    return pageBox;
}

// The page box less the margin on all four sides, the same area MakeComposerSetup gives the text.
// With the initial values that is 491.52 - 76.8 = 414.72 by 748.8 - 76.8 = 672; after LayOutPages
// the margin is 0 and it equals the page box.
RectDbl BookEngine::GetContentBox(int pageNo, RenderPurpose purpose) {
    (void)pageNo;
    (void)purpose;
    return RectDbl(pageBox.x + marginWidth, pageBox.y + marginWidth, pageBox.dx - 2 * marginWidth,
                   pageBox.dy - 2 * marginWidth);
}

// The page number does not matter because all pages share one box. A transform that cannot be
// inverted, as at zoom 0, gives a default rectangle.
RectDbl BookEngine::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    (void)pageNo;
    PageTransform m = PageMatrix(zoom, rotation, pageBox.Size());
    if (inverse && !m.Invert()) return RectDbl();
    // Two opposite corners describe the result as long as the sides stay parallel to the axes,
    // which holds for quarter turns. A turn can swap which corner comes first, so the rectangle is
    // built from both points, not from one point and a size.
    PointDbl a = m.Apply(PointDbl(rect.x, rect.y));
    PointDbl b = m.Apply(PointDbl(rect.x + rect.dx, rect.y + rect.dy));
    return RectDbl::FromCorners(a, b);
}

PointDbl BookEngine::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    RectDbl r = MapRect(RectDbl(pt.x, pt.y, 0, 0), pageNo, zoom, rotation, inverse);
    return PointDbl(r.x, r.y);
}

// The count is written on success alone; after a null result the caller's variable is unchanged.
OwnedBytes BookEngine::LoadFileBytes(size_t* countOut) {
    if (filePath.empty()) return nullptr;
    size_t size = 0;
    char* data = ReadWholeFile(filePath.c_str(), &size);
    if (!data) return nullptr;
    if (countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

// Copies the book file as it is. User annotations are not written, in line with CanAnnotate, which
// refuses them for saving. The FALSE lets an existing target be overwritten.
bool BookEngine::WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) {
    (void)includeUserAnnotations;
    if (filePath.empty() || !targetPath) return false;
    return CopyFileW(filePath.c_str(), targetPath, FALSE) != 0;
}

bool BookEngine::HasClipShortcut(int pageNo) {
    (void)pageNo;
    return false;
}

bool BookEngine::PreloadPage(int pageNo) {
    (void)pageNo;
    return true;
}

// Page numbers start at 1, the list at 0. No lock is taken here: the pointer lasts until the pages
// are replaced or dropped, so drawing, text and element code hold engineLock for as long as they
// use it.
const ComposedPage* BookEngine::PageAt(int pageNo) const {
    if (pageNo < 1 || pageNo > (int)pages.size()) return nullptr;
    return pages[(size_t)pageNo - 1].get();
}

// Besides filling the setup this records the markup and the painter kind in the engine.
// PathMarkerName needs the markup range to recognize markers and LayOutPages needs all three to
// lay out again, so call it before ComposePages. The page box and margin must already be set,
// since the text area is derived from them.
ComposerSetup BookEngine::MakeComposerSetup(const char* html, size_t length, PainterKind painterKind) {
    htmlStart = html;
    htmlLength = length;
    composedPainter = painterKind;
    ComposerSetup setup;
    setup.areaWidth = (float)(pageBox.dx - 2 * marginWidth);
    setup.areaHeight = (float)(pageBox.dy - 2 * marginWidth);
    setup.fontFamily = u"Georgia";
    setup.fontPoints = DefaultReadingFontSize();
    setup.textAllocator = &textPool;
    setup.markup = html;
    setup.markupLength = length;
    setup.startOffset = 0;
    setup.painterKind = painterKind;
    return setup;
}

// Tells path markers from ordinary anchors by looking at the markup behind the name. That is
// possible just for names lying inside the markup, hence the range check before any byte is read.
// The returned name is not zero-terminated; its length is that of the anchor's text.
const char* BookEngine::PathMarkerName(const PaintOp& anchor) const {
    if (anchor.type != Op_Anchor || !htmlStart) return nullptr;
    const char* name = anchor.str.text;
    if (name < htmlStart || name > htmlStart + htmlLength) return nullptr;
    const char* after = name + anchor.str.length;
    if ((size_t)(htmlStart + htmlLength - after) < kPageMarkerTailLength) return nullptr;
    return std::memcmp(after, kPageMarkerTail, kPageMarkerTailLength) == 0 ? name : nullptr;
}

// Composes before taking the lock, so that unless the caller already holds it, readers can go on
// using the old pages meanwhile. The swap and the rebuilding of both anchor lists happen under one
// lock, since base pointers from the old pages are dead once those are replaced.
bool BookEngine::ComposePages(PageComposer& composer, bool dropBlankPages) {
    // Kept so that LayOutPages can repeat the layout with the same treatment of blank pages.
    composedDroppingBlanks = dropBlankPages;
    ComposedPageList composed = composer.ComposeAll(dropBlankPages);
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    pages = std::move(composed);
    anchors.clear();
    pageBaseAnchors.assign(pages.size(), nullptr);
    const PaintOp* base = nullptr;
    for (size_t p = 0; p < pages.size(); p++) {
        const PaintOpList& ops = pages[p]->instructions;
        // A marker at the top of the page is the page's own base; one further down is the
        // base of the pages after it (links before it use the earlier base).
        for (size_t i = 0; i < ops.size() && i < 2; i++) {
            if (PathMarkerName(ops[i])) base = &ops[i];
        }
        pageBaseAnchors[p] = base;
        for (size_t i = 0; i < ops.size(); i++) {
            if (ops[i].type != Op_Anchor) continue;
            // Anchors are gathered in page and instruction order, with page numbers from 1.
            // ResolveNamedDest relies on that order when it looks for an id behind its file's
            // marker.
            anchors.push_back(AnchorRef{ops[i], (int)p + 1});
            if (PathMarkerName(ops[i])) base = &ops[i];
        }
    }
    return !pages.empty();
}

std::unique_ptr<PageBitmap> BookEngine::RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                         RenderPurpose purpose, std::unique_ptr<AbortToken>* abortOut) {
    (void)purpose;
    // No rectangle means the whole page. The area is in page coordinates and is mapped and rounded
    // to give the bitmap's size in pixels.
    RectDbl area = pageRect ? *pageRect : pageBox;
    RectInt screen = MapRect(area, pageNo, zoom, rotation, false).Round();
    if (screen.dx <= 0 || screen.dy <= 0) return nullptr;
    // The page is painted white all over first: memory of an earlier page will do.
    HANDLE mapping = CreateScratchMapping((uint64_t)screen.dx * (uint64_t)screen.dy * 4);
    HBITMAP bitmap = CreateDibSection32(screen.dx, screen.dy, &mapping);
    if (!bitmap) {
        if (mapping) CloseHandle(mapping);
        return nullptr;
    }
    BookAbortToken* token = nullptr;
    if (abortOut) {
        token = new BookAbortToken();
        // The caller owns the token from here on, while the raw pointer is still read after
        // painting. The caller must therefore keep the token alive until this method returns.
        abortOut->reset(token);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    {
        Gdiplus::Graphics g(dc);
        ApplyDrawingQuality(&g);
        Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
        // Filled before the page transform is set, so in bitmap pixels, and one pixel past each
        // edge so that smoothing at the border cannot let old scratch memory show through.
        g.FillRectangle(&white, -1, -1, screen.dx + 2, screen.dy + 2);
        PageTransform m = PageMatrix(zoom, rotation, pageBox.Size());
        // Moves the requested area's top left corner to pixel (0, 0). The offsets are the last
        // step of the transform, so they can be corrected directly in device pixels: with screen.x
        // at 120, a point mapped to 120 lands at 0.
        m.dx -= screen.x;
        m.dy -= screen.y;
        Gdiplus::Matrix matrix((REAL)m.m11, (REAL)m.m12, (REAL)m.m21, (REAL)m.m22, (REAL)m.dx, (REAL)m.dy);
        g.SetTransform(&matrix);

        // Held until painting ends, because both the page's instructions and the annotation list
        // can be replaced through other methods.
        std::lock_guard<std::recursive_mutex> guard(engineLock);
        const ComposedPage* page = PageAt(pageNo);
        if (page) {
            std::unique_ptr<TextPainter> painter = MakeTextPainter(PainterKind_GdiplusExact, &g, 0, 0);
            // Instruction boxes are relative to the text area, so the margin is added here, as it
            // is for text and link boxes.
            PaintComposedPage(&g, painter.get(), page->instructions, (float)marginWidth, (float)marginWidth, false, 0xFF000000,
                              token ? &token->cancelled : nullptr);
        }
        // Drawn after the text and therefore on top of it, which is why highlights need a
        // translucent colour.
        PaintUserAnnotations(&g, pageNo);
    }
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    // A cancelled page may be half painted, so it is thrown away and the caller gets null.
    if (token && token->cancelled) {
        DeleteObject(bitmap);
        CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<PageBitmap>(bitmap, screen.Size(), mapping);
}

void BookEngine::PaintUserAnnotations(Gdiplus::Graphics* g, int pageNo) {
    for (const UserAnnotation& a : userAnnotations) {
        if (a.pageNo != pageNo) continue;
        BYTE r = a.color[0], gr = a.color[1], b = a.color[2], alpha = a.color[3];
        float x = (float)a.rect.x, y = (float)a.rect.y, dx = (float)a.rect.dx, dy = (float)a.rect.dy;
        switch (a.kind) {
            case UserAnnotation_Highlight: {
                // Highlights get at most 119 of 255 opacity, so the text below stays readable.
                // Alpha values 0 to 2 come out as 0 and are skipped, which also keeps the division
                // below from dividing by zero.
                int na = alpha * 119 / 255;
                if (na <= 0) break;
                auto channel = [na](int c) {
                    // Picks the source colour that gives the wanted colour c when blended over
                    // white at opacity na. With na 119 and c 200: 64 * 255 / 119 rounds to 137,
                    // and 136 + 137 * 119 / 255 is about 200 again. Darker wishes go negative and
                    // are clamped: c 100 becomes 0, which shows as 136 on white.
                    double v = std::round((c + na - 255) * 255.0 / na);
                    return (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v);
                };
                Gdiplus::SolidBrush brush(Gdiplus::Color((BYTE)na, channel(r), channel(gr), channel(b)));
                g->FillRectangle(&brush, x, y, dx, dy);
                break;
            }
            case UserAnnotation_Underline: {
                Gdiplus::Pen pen(Gdiplus::Color(alpha, r, gr, b), 1);
                g->DrawLine(&pen, x, y + dy, x + dx, y + dy);
                break;
            }
            case UserAnnotation_StrikeOut: {
                Gdiplus::Pen pen(Gdiplus::Color(alpha, r, gr, b), 1);
                g->DrawLine(&pen, x, y + dy / 2, x + dx, y + dy / 2);
                break;
            }
            case UserAnnotation_Squiggly: {
                // The layer's pens have no dash patterns: draw the two dashed lines as runs
                // of 2-unit segments, offset as the dash offsets 1 and 3 would place them.
                Gdiplus::Pen pen(Gdiplus::Color(alpha, r, gr, b), 0.5f);
                // Dashes are 1 unit long and repeat every 2 units, the two lines half a period
                // apart. From x, the upper one covers 0 to 0.5 and 1.5 to 2.5, the lower one 0.5
                // to 1.5 and so on; together they look like a wave.
                for (int line = 0; line < 2; line++) {
                    float ly = line == 0 ? y + dy - 0.25f : y + dy + 0.25f;
                    float start = line == 0 ? -0.5f : -1.5f;  // dash offset times the pen width
                    for (float sx = x + start; sx < x + dx; sx += 2.0f) {
                        // Clips dashes to the annotation's width. The lower line's first dash ends
                        // before x, so its end lies left of its start and it is skipped.
                        float from = std::fmax(sx, x), to = std::fmin(sx + 1.0f, x + dx);
                        if (to > from) g->DrawLine(&pen, from, ly, to, ly);
                    }
                }
                break;
            }
            default: break;
        }
    }
}

// Replaces the whole list; null clears it. The lock keeps the list from changing under a page
// being painted.
void BookEngine::SetUserAnnotations(const UserAnnotationList* list) {
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    userAnnotations.clear();
    if (!list) return;
    for (const UserAnnotation& a : *list) userAnnotations.push_back(a);
}

// Text and boxes grow in step: one box for each UTF-16 unit, in reading order, with empty boxes
// for line breaks. Any code that appends to the text must append as many boxes, or all later
// characters get the wrong place.
OwnedWStr BookEngine::GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut,
                                  RenderPurpose purpose) {
    (void)purpose;
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    std::u16string text;
    std::vector<RectInt> boxes;
    std::u16string lineBreak = lineBreakText ? lineBreakText : u"";
    auto appendLineBreak = [&]() {
        text += lineBreak;
        boxes.resize(text.size(), RectInt());
    };
    const ComposedPage* page = PageAt(pageNo);
    bool spaceSeen = false;
    bool afterCell = false;
    RectInt prev;
    OpBox prevOp;
    bool havePrev = false;
    constexpr float kTouching = 0.5f;
    WCHAR buffer[512];
    uint32_t offsets[512];
    if (page) {
        for (const PaintOp& op : page->instructions) {
            // A space is just noted here, since its box is the gap up to the next run, which is
            // not known yet.
            if (op.type == Op_FlexSpace || op.type == Op_FixedSpace) {
                spaceSeen = true;
                continue;
            }
            if (op.type != Op_Text && op.type != Op_TextRtl) continue;
            RectInt box = RectDbl(op.box.x + marginWidth, op.box.y + marginWidth, op.box.dx, op.box.dy).Round();
            if (op.str.text == kCellSeparator) {
                // Between table cells on one line: a tab, and no space around it.
                if (!text.empty() && havePrev && op.box.y <= prevOp.y + 0.8f * prevOp.dy) {
                    text += u'\t';
                    boxes.push_back(box);
                }
                spaceSeen = false;
                afterCell = true;
                continue;
            }
            bool rtl = op.type == Op_TextRtl;
            // A run starting left of the previous run's end begins a new line; right-to-left runs
            // are tested in mirror image. Example: after a run from 10 to 60, one at 59.7
            // continues the line because it is within the 0.5 tolerance, and one at 10 breaks it.
            if (!text.empty() && havePrev) {
                // Decided on the laid-out boxes: the rounded ones of two runs that touch
                // overlap by a pixel and would break the line between them.
                bool newLine = rtl ? prevOp.x < op.box.x + op.box.dx - kTouching : op.box.x < prevOp.x + prevOp.dx - kTouching;
                // Catches a line that starts to the right of where a short line ended. With the
                // previous run at y 100 and 20 high, a run below 116 is on a new line, while a
                // slightly lowered one is not.
                if (op.box.y > prevOp.y + 0.8f * prevOp.dy) newLine = true;
                if (newLine) {
                    appendLineBreak();
                } else if (spaceSeen && !afterCell) {
                    // The space fills the gap between the last character and this run; when
                    // rounding leaves no gap, no space is added.
                    int gapStart = rtl ? box.x + box.dx : prev.x + prev.dx;
                    int gapEnd = rtl ? prev.x : box.x;
                    if (gapEnd > gapStart) {
                        text += u' ';
                        boxes.push_back(RectInt(gapStart, box.y, gapEnd - gapStart, box.dy));
                    }
                }
            }
            spaceSeen = false;
            afterCell = false;
            // Convert the whole run, part by part (a run holds at most one line's text).
            std::string decoded = DecodeCharRefs(op.str.text, op.str.length);
            std::u16string run;
            for (size_t pos = 0; pos < decoded.size();) {
                size_t consumed = 0;
                size_t units = ConvertRunToWide(decoded.data() + pos, decoded.size() - pos, buffer, offsets, &consumed);
                run.append(buffer, units);
                // Stops when the converter makes no progress, as the loop would otherwise never
                // end.
                if (consumed == 0) break;
                pos += consumed;
            }
            size_t n = run.size();
            if (n == 0) continue;
            for (size_t k = 0; k < n; k++) {
                size_t slot = rtl ? n - k - 1 : k;
                // The run's width is shared evenly, not by glyph widths. Starts are computed from
                // the whole width so rounding does not add up: 4 units in 10 pixels at 100 start
                // at 100, 102, 105 and 107, each 2 wide. Right to left, the first character takes
                // the slot at 107.
                boxes.push_back(RectInt(box.x + (int)(slot * box.dx / n), box.y, box.dx / (int)n, box.dy));
            }
            text += run;
            // The previous character is the last one in reading order.
            prev = boxes.back();
            prevOp = op.box;
            havePrev = true;
        }
    }
    // Text that is not empty ends with exactly the line break asked for: it is added unless
    // already there, or not at all if it is empty.
    if (!text.empty() && !lineBreak.empty() &&
        (text.size() < lineBreak.size() || text.compare(text.size() - lineBreak.size(), lineBreak.size(), lineBreak) != 0)) {
        appendLineBreak();
    }
    OwnedWStr result(static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR))));
    if (!result) return nullptr;
    std::memcpy(result.get(), text.data(), text.size() * sizeof(WCHAR));
    result[text.size()] = 0;
    if (boxesOut) {
        // One element more than needed, so the array has a size even for an empty page. The
        // returned text's length is the count to read.
        boxesOut->reset(new RectInt[boxes.size() + 1]);
        std::copy(boxes.begin(), boxes.end(), boxesOut->get());
    }
    return result;
}

OwnedWStr BookEngine::FontListProperty() {
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    std::vector<FontCacheEntry*> seen;
    std::vector<std::u16string> names;
    for (const auto& page : pages) {
        for (const PaintOp& op : page->instructions) {
            if (op.type != Op_Font || !op.font || !op.font->font) continue;
            // Skips cache entries already handled before asking GDI+ for a name. Different entries
            // can still share a family, so names are compared again below.
            if (std::find(seen.begin(), seen.end(), op.font) != seen.end()) continue;
            seen.push_back(op.font);
            Gdiplus::FontFamily family;
            if (op.font->font->GetFamily(&family) != Gdiplus::Ok) continue;
            WCHAR name[LF_FACESIZE] = {};
            if (family.GetFamilyName(name) != Gdiplus::Ok || !name[0]) continue;
            bool duplicate = false;
            for (const auto& n : names) duplicate = duplicate || SameTextIgnoringCase(n.c_str(), name);
            if (!duplicate) names.emplace_back(name);
        }
    }
    if (names.empty()) return nullptr;
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return CollateWithNumbers(a.c_str(), b.c_str()) < 0; });
    std::u16string joined;
    for (size_t i = 0; i < names.size(); i++) {
        if (i) joined += u'\n';
        joined += names[i];
    }
    return CopyWStr(joined.c_str());
}

OwnedWStr BookEngine::DocPropertyAnswer(DocProperty prop, const char* utf8Value) {
    // The font list is built from the pages, so it is answered before the metadata value is looked
    // at, which may be null here.
    if (prop == DocProperty_Fonts) return FontListProperty();
    if (prop < 0 || prop > 7 || !utf8Value) return nullptr;
    return OwnedWStr(ToWide(utf8Value));
}

std::unique_ptr<PageItemList> BookEngine::GetPageElements(int pageNo) {
    auto list = std::make_unique<PageItemList>();
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    const ComposedPage* page = PageAt(pageNo);
    // A page number out of range gives an empty list, not null; GetElementAt relies on this.
    if (!page) return list;
    for (const PaintOp& op : page->instructions) {
        RectDbl rect(RectDbl(op.box.x + marginWidth, op.box.y + marginWidth, op.box.dx, op.box.dy).Round());
        if (op.type == Op_Picture) {
            list->push_back(std::make_unique<BookImageElement>(pageNo, rect, op.image));
        } else if (op.type == Op_LinkOpen && op.box.dx > 0 && op.box.dy > 0) {
            // MakeLinkElement returns null for an internal link that leads nowhere, and such a
            // link is left out.
            if (auto link = MakeLinkElement(op, rect, pageNo)) list->push_back(std::move(link));
        }
    }
    return list;
}

// Builds the page's elements anew and hands over the first one hit, so where areas overlap the
// earlier instruction wins. Edges count as inside.
std::unique_ptr<PageItem> BookEngine::GetElementAt(int pageNo, PointDbl pt) {
    auto list = GetPageElements(pageNo);
    for (auto& element : *list) {
        RectDbl r = element->Area();
        if (pt.x >= r.x && pt.x <= r.x + r.dx && pt.y >= r.y && pt.y <= r.y + r.dy) return std::move(element);
    }
    return nullptr;
}

// Takes no lock; GetPageElements holds it around the call. Example: with marker A, the link, then
// marker B on one page, the walk stops at the link and gives A.
std::string BookEngine::LinkBasePath(const PaintOp& link, int pageNo) {
    const PaintOp* base = nullptr;
    if (const ComposedPage* page = PageAt(pageNo)) {
        for (const PaintOp& op : page->instructions) {
            // The link is known by its address or, for a copy of the instruction, by its text
            // pointer and position.
            if (&op == &link || (op.str.text == link.str.text && op.type == Op_LinkOpen && op.box.x == link.box.x &&
                                 op.box.y == link.box.y))
                break;
            if (PathMarkerName(op)) base = &op;
        }
        if (!base && pageNo >= 1 && (size_t)pageNo <= pageBaseAnchors.size()) base = pageBaseAnchors[pageNo - 1];
    }
    return base ? DecodeCharRefs(base->str.text, base->str.length) : std::string();
}

std::unique_ptr<PageItem> BookEngine::MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo) {
    std::string target = DecodeCharRefs(link.str.text, link.str.length);
    std::unique_ptr<NavTarget> dest;
    if (IsInternalTarget(target.c_str())) {
        std::string baseName = LinkBasePath(link, pageNo);
        // A link's path is relative to the file it stands in, while markers name files by their
        // path in the book, so it is resolved before the lookup.
        if (!baseName.empty()) {
            char* resolved = ResolveRelativePath(target.c_str(), baseName.c_str());
            if (resolved) {
                target = resolved;
                std::free(resolved);
            }
        }
        OwnedWStr wide = WideFromUtf8(target);
        dest = wide ? ResolveNamedDest(wide.get()) : nullptr;
        // Chapter markers hold decoded paths; hrefs may still carry escapes such as "%20".
        if (!dest && target.find('%') != std::string::npos) {
            OwnedWStr decoded = WideFromUtf8(UrlDecode(target));
            if (decoded) dest = ResolveNamedDest(decoded.get());
        }
        // An internal target must not reach MakeLinkItem without a destination, or it would be
        // treated as a web address.
        if (!dest) return nullptr;
    }
    OwnedWStr wideTarget = WideFromUtf8(target);
    return MakeLinkItem(pageNo, rect, wideTarget.get(), std::move(dest));
}

std::unique_ptr<NavTarget> BookEngine::ResolveNamedDest(const WCHAR* name) {
    if (!name) return nullptr;
    std::string utf8 = ToUtf8String(name);
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    size_t hash = utf8.find('#');
    size_t searchFrom = 0;
    int filePage = 0;
    // For "ch2.html#note" the marker of ch2.html is found first and the id is searched behind it,
    // because several files may use the same id. "#note" has no file part and is searched from the
    // start of the book.
    if (hash != std::string::npos && hash > 0) {
        std::string file = utf8.substr(0, hash);
        for (size_t i = 0; i < anchors.size(); i++) {
            const PaintOp& a = anchors[i].anchor;
            if (!PathMarkerName(a)) continue;
            std::string markerName = DecodeCharRefs(a.str.text, a.str.length);
            if (SameBytesIgnoringCase(markerName.data(), markerName.size(), file.data(), file.size())) {
                filePage = anchors[i].pageNo;
                searchFrom = i + 1;
                break;
            }
        }
    }
    // Without a "#" the whole name is looked up, which finds path markers too, as they are in the
    // anchor list under their path.
    std::string id = hash != std::string::npos ? utf8.substr(hash + 1) : utf8;
    double width = pageBox.dx - 2 * marginWidth;
    for (size_t i = searchFrom; i < anchors.size(); i++) {
        const PaintOp& a = anchors[i].anchor;
        if (SameBytesIgnoringCase(a.str.text, a.str.length, id.data(), id.size())) {
            return std::make_unique<BookDestination>(Target_Page, anchors[i].pageNo,
                                                     RectDbl(marginWidth, marginWidth + a.box.y, width, 10), nullptr);
        }
    }
    // The file was found but the id was not: go to the top of the page where the file begins.
    if (filePage) {
        return std::make_unique<BookDestination>(Target_Page, filePage, RectDbl(marginWidth, marginWidth, width, 10),
                                                 nullptr);
    }
    return nullptr;
}

// An engine that does not override this cannot be laid out again: LayOutPages then returns false
// and leaves the pages as they were.
std::unique_ptr<PageComposer> BookEngine::NewComposer(const ComposerSetup& setup) {
    (void)setup;
    return nullptr;
}

bool BookEngine::LayOutPages(SizeDbl pageInches, float fontPoints) {
    double dpi = GetNativeDpi();
    double width = pageInches.dx * dpi, height = pageInches.dy * dpi;
    // A page must hold a few words of a line and a few lines at that size.
    double minimum = 4 * fontPoints * dpi / 72;
    if (!htmlStart || !(fontPoints >= 1 && fontPoints <= 200) || !(width >= minimum && height >= minimum) ||
        width > 100 * dpi || height > 100 * dpi)
        return false;
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    RectDbl savedBox = pageBox;
    double savedMargin = marginWidth;
    // The sheet's own margins lie around the page: the text may use all of it.
    pageBox = RectDbl(0, 0, width, height);
    marginWidth = 0;
    // Must follow the new box and margin, which it reads. The reading font size it fills in is
    // then replaced by the one asked for.
    ComposerSetup setup = MakeComposerSetup(htmlStart, htmlLength, composedPainter);
    setup.fontPoints = fontPoints;
    std::unique_ptr<PageComposer> composer = NewComposer(setup);
    if (!composer || !ComposePages(*composer, composedDroppingBlanks)) {
        // Restored before the old setup is made, so that the repeated layout gets the old text
        // area.
        pageBox = savedBox;
        marginWidth = savedMargin;
        if (composer) {
            // The old pages are gone with the failed layout: lay them out as they were.
            ComposerSetup old = MakeComposerSetup(htmlStart, htmlLength, composedPainter);
            // A book already laid out for a sheet goes back to that sheet's font size, any other
            // to the reading size set by MakeComposerSetup.
            if (sheetLayout) old.fontPoints = sheetFontPoints;
            if (std::unique_ptr<PageComposer> again = NewComposer(old)) ComposePages(*again, composedDroppingBlanks);
        }
        return false;
    }
    // Recorded on success alone, so a later failure or a clone repeats the last layout that
    // worked.
    sheetLayout = true;
    sheetInches = pageInches;
    sheetFontPoints = fontPoints;
    return true;
}

// The clone needs its own markup recorded already, or LayOutPages refuses and it keeps its present
// pages. Its annotations are set without taking its lock, so it must not be in use elsewhere yet.
void BookEngine::CopyStateTo(BookEngine& clone) {
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    clone.userAnnotations = userAnnotations;
    if (sheetLayout) clone.LayOutPages(sheetInches, sheetFontPoints);
}
