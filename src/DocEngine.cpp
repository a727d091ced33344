// Defaults of the document engine interface, geometry rounding, page bitmaps and outlines.
#include "DocEngine.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/FileMapping.h"
#include "platform/Gdi.h"

// The copy is malloc'd because OwnedWStr releases its block with free. A null return can mean a
// null argument or a failed allocation.
OwnedWStr CopyWStr(const WCHAR* text) {
    if (!text) return nullptr;
    size_t len = 0;
    while (text[len]) len++;
    auto* copy = static_cast<WCHAR*>(std::malloc((len + 1) * sizeof(WCHAR)));
    if (!copy) return nullptr;
    std::memcpy(copy, text, (len + 1) * sizeof(WCHAR));
    return OwnedWStr(copy);
}

// Casting an out-of-range double to int is undefined behaviour, so the limits are tested before
// the cast. NaN fails both comparisons and therefore needs its own test first; it becomes 0.
static int ClampToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
int RoundToInt(double v) { return ClampToInt(std::floor(v + 0.5)); }

int TruncateToInt(double v) { return ClampToInt(std::trunc(v)); }

// Corners (10, 20) and (4, 30) give x 4, y 20, dx 6, dy 10, so the size is never negative for
// ordinary numbers.
RectDbl RectDbl::FromCorners(PointDbl a, PointDbl b) {
    double left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return RectDbl(left, top, std::max(a.x, b.x) - left, std::max(a.y, b.y) - top);
}

RectInt RectDbl::Round() const {
    const double bias = 1.1920928955078125e-7;  // 2^-23
    int left = ClampToInt(std::floor(x + bias));
    int top = ClampToInt(std::floor(y + bias));
    // A right edge of 10.00000001 stays 10 thanks to the bias, while 10.01 still grows to 11.
    int right = ClampToInt(std::ceil(x + dx - bias));
    int bottom = ClampToInt(std::ceil(y + dy - bias));
    // A negative dx or dy puts the far edge first; x 5 with dx -2 comes out as left 3, width 2.
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    // Differences computed in 64 bits so that extreme corners cannot overflow.
    int64_t w = static_cast<int64_t>(right) - left, h = static_cast<int64_t>(bottom) - top;
    return RectInt(left, top, static_cast<int>(std::min<int64_t>(w, std::numeric_limits<int>::max())),
                   static_cast<int>(std::min<int64_t>(h, std::numeric_limits<int>::max())));
}

RectDbl RectDbl::Intersect(const RectDbl& other) const {
    double left = std::max(x, other.x), top = std::max(y, other.y);
    double right = std::min(x + dx, other.x + other.dx), bottom = std::min(y + dy, other.y + other.dy);
    // Rectangles that merely touch count as disjoint. The negated comparisons also send NaN edges
    // to the empty result.
    if (!(right > left) || !(bottom > top)) return RectDbl();
    return RectDbl(left, top, right - left, bottom - top);
}

PageBitmap::~PageBitmap() {
    // The bitmap goes first because a DIB section may still be using the mapping's memory.
    if (bitmap) DeleteObject(bitmap);
    if (mapping) CloseHandle(mapping);
}

bool PageBitmap::StretchTo(HDC dc, RectInt target) const {
    HDC memoryDC = CreateCompatibleDC(dc);
    if (!memoryDC) return false;
    // Selecting a null bitmap fails, so a page without a section ends in the false return below.
    HGDIOBJ previous = SelectObject(memoryDC, bitmap);
    if (!previous) {
        DeleteDC(memoryDC);
        return false;
    }
    SetStretchBltMode(dc, HALFTONE);
    BOOL ok = StretchBlt(dc, target.x, target.y, target.dx, target.dy, memoryDC, 0, 0, size.dx, size.dy, SRCCOPY);
    // The bitmap must leave the memory DC before the DC is deleted, since GDI cannot delete a
    // bitmap that is still selected.
    SelectObject(memoryDC, previous);
    DeleteDC(memoryDC);
    return ok != FALSE;
}

OutlineItem::OutlineItem(OwnedWStr title) : title(std::move(title)) {
    if (!this->title) this->title = CopyWStr(u"");
}

OutlineItem::~OutlineItem() {
    // Children are destroyed through their own destructors, so recursion grows with the depth of
    // the tree, not with its breadth.
    delete child;
    // Each sibling is detached before it is deleted, so its own destructor finds no chain.
    OutlineItem* item = next;
    while (item) {
        OutlineItem* following = item->next;
        item->next = nullptr;
        delete item;
        item = following;
    }
}

void OutlineItem::AppendSibling(OutlineItem* sibling) {
    if (!sibling) return;
    // The cached tail is only a starting point: the walk below still finds the real end if items
    // were linked through next directly.
    OutlineItem* last = tail ? tail : this;
    while (last->next) last = last->next;
    last->next = sibling;
    OutlineItem* end = sibling->tail ? sibling->tail : sibling;
    while (end->next) end = end->next;
    // The appended item no longer heads a chain, so its tail moves to this item.
    sibling->tail = nullptr;
    tail = end;
}

void OutlineItem::AppendChild(OutlineItem* item) {
    if (!child)
        child = item;
    else
        child->AppendSibling(item);
}

DocEngine::~DocEngine() = default;

RectDbl DocEngine::GetContentBox(int pageNo, RenderPurpose) { return GetPageBox(pageNo); }

bool DocEngine::WriteAsPdf(const WCHAR*) { return false; }

int DocEngine::GetLayoutHint() { return 0; }

bool DocEngine::IsImageSet() { return false; }

bool DocEngine::PermitsPrinting() { return true; }

bool DocEngine::PermitsCopying() { return true; }

float DocEngine::GetNativeDpi() { return 96.0f; }

std::unique_ptr<NavTarget> DocEngine::ResolveNamedDest(const WCHAR*) { return nullptr; }

bool DocEngine::HasOutline() { return false; }

std::unique_ptr<OutlineItem> DocEngine::GetOutline() { return nullptr; }

bool DocEngine::HasLabels() { return false; }

OwnedWStr DocEngine::GetLabelForPage(int pageNo) {
    char digits[16];
    int len = std::snprintf(digits, sizeof(digits), "%d", pageNo);
    auto* label = static_cast<WCHAR*>(std::malloc((len + 1) * sizeof(WCHAR)));
    if (!label) return nullptr;
    // The bound includes len so that the terminating zero is copied too.
    for (int i = 0; i <= len; i++) label[i] = static_cast<WCHAR>(static_cast<unsigned char>(digits[i]));
    return OwnedWStr(label);
}

int DocEngine::GetPageForLabel(const WCHAR* label) {
    // The label's leading decimal number, as the C runtime's wcstol would read it.
    if (!label) return 0;
    const WCHAR* s = label;
    while (*s == u' ' || (*s >= u'\t' && *s <= u'\r')) s++;
    bool negative = false;
    if (*s == u'+' || *s == u'-') negative = *s++ == u'-';
    int64_t value = 0;
    for (; *s >= u'0' && *s <= u'9'; s++) {
        value = value * 10 + (*s - u'0');
        // Clamping at each digit keeps value small enough that the next multiplication by ten
        // cannot overflow 64 bits.
        if (value > std::numeric_limits<int>::max()) {
            value = std::numeric_limits<int>::max();
            break;
        }
    }
    // " 12a" gives 12, "-3" gives -3 and "iv" gives 0; the result is not checked against the page
    // count.
    return static_cast<int>(negative ? -value : value);
}

bool DocEngine::IsPasswordLocked() { return false; }

OwnedStr DocEngine::GetDecryptKey() { return nullptr; }

bool DocEngine::LayOutPages(SizeDbl pageInches, float fontPoints) {
    (void)pageInches;
    (void)fontPoints;
    return false;
}
