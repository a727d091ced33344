// Page text with character boxes from MuPDF's structured text, the address detector, and the
// links it adds to a page.
#include "PageText.h"

#include "MupdfCommon.h"
#include "platform/CodePages.h"
#include "utils/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kBoxEpsilon = 1.1920928955078125e-7f;  // 2^-23

// --- character classes ----------------------------------------------------------------------

bool IsWhite(char16_t c) { return IsSpaceChar((WCHAR)c); }

// Letters and digits: ASCII ones, and every other character outside the blocks of
// punctuation, symbols, surrogates and private use.
bool IsLetterOrDigit(char16_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (IsWhite(c)) return false;
    if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;
    if (c >= 0x3000 && c <= 0x303F) return false;
    if (IsSurrogate(c) || (c >= 0xE000 && c <= 0xF8FF)) return false;  // and private use
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    if ((c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65)) return false;
    return c < 0xFFF0;
}

bool IsEmailChar(char16_t c) {
    return IsLetterOrDigit(c) || (c < 0x80 && c != 0 && std::strchr(".!#$%&'*+=?^_`{|}~-", (char)c) != nullptr);
}

bool IsDomainChar(char16_t c) { return IsLetterOrDigit(c) || c == '-'; }

// Characters that stand for nothing printable in the text handed out: controls and space,
// lone surrogates, noncharacters (U+FDD0..U+FDEF and the last two of every plane) and values
// beyond Unicode. Other characters beyond U+FFFF are kept, as surrogate pairs.
bool IsReplacedChar(int c) {
    return c <= 0x20 || (c & 0xFFFE) == 0xFFFE || c > 0x10FFFF || IsSurrogate(char32_t(c)) ||
           (c >= 0xFDD0 && c <= 0xFDEF);
}

bool IsWhitespaceCodePoint(int c) { return c <= 0xFFFF && IsSpaceChar((WCHAR)c); }

// --- structured text to string ----------------------------------------------------------------

void AppendUnit(PageTextBoxes* out, char16_t c, RectInt box) {
    out->text.push_back(c);
    out->boxes.push_back(box);
}

void AppendCodePoint(PageTextBoxes* out, int c, RectInt box) {
    if (IsReplacedChar(c)) {
        if (IsWhitespaceCodePoint(c)) {
            if (!out->text.empty() && IsWhite(out->text.back())) return;
            AppendUnit(out, u' ', box);
        } else {
            AppendUnit(out, u'?', box);
        }
        return;
    }
    char16_t units[2];
    size_t count = EncodeUtf16Char(char32_t(c), units);
    for (size_t i = 0; i < count; i++) AppendUnit(out, units[i], box);  // both halves of a pair share the box
}

// The space between two spans: right after the previous box, half its width.
void AppendSpanSpace(PageTextBoxes* out) {
    if (out->text.empty() || out->text.back() == u' ') return;
    const RectInt& prev = out->boxes.back();
    AppendUnit(out, u' ', RectInt(prev.x + prev.dx, prev.y, prev.dx / 2, prev.dy));
}

void EndLine(PageTextBoxes* out, std::u16string_view separator) {
    if (!out->text.empty() && IsWhite(out->text.back())) {
        out->text.pop_back();
        out->boxes.pop_back();
    }
    for (char16_t c : separator) AppendUnit(out, c, RectInt());
}

// With spans preserved, MuPDF gives each span a line of its own. A line continues the visual
// line of the one before when both run the same way on one baseline and it starts after it.
bool ContinuesLine(const fz_stext_line* prev, const fz_stext_line* line) {
    if (!prev || !prev->last_char || !line->first_char) return false;
    if (prev->wmode != line->wmode) return false;
    if (prev->dir.x * line->dir.x + prev->dir.y * line->dir.y < 0.999f) return false;
    fz_point a = prev->last_char->origin;
    fz_point b = line->first_char->origin;
    float dx = b.x - a.x, dy = b.y - a.y;
    float along = dx * line->dir.x + dy * line->dir.y;
    float across = dx * line->dir.y - dy * line->dir.x;
    float size = std::max(prev->last_char->size, line->first_char->size);
    float tolerance = std::max(0.1f * size, 0.01f);
    return std::fabs(across) <= tolerance && along >= -0.1f * size;
}

fz_device* NewTextDeviceGuarded(fz_context* ctx, fz_stext_page* page) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        fz_stext_options options;
        std::memset(&options, 0, sizeof(options));
        options.flags = FZ_STEXT_PRESERVE_SPANS;
        dev = fz_new_stext_device(ctx, page, &options);
    }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

fz_stext_page* NewTextPageGuarded(fz_context* ctx) {
    fz_stext_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = fz_new_stext_page(ctx, fz_empty_rect); }
    fz_catch(ctx) { page = nullptr; }
    return page;
}

// --- address detection ------------------------------------------------------------------------

bool StartsWith(std::u16string_view text, size_t at, std::u16string_view prefix) {
    return text.size() >= at && text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Where an e-mail address that starts at s ends (exclusive), or 0 when there is none.
size_t EmailEnd(std::u16string_view text, size_t s) {
    size_t n = text.size();
    size_t i = s;
    while (i < n && IsEmailChar(text[i]) && text[i] != '@') i++;
    if (i == s || i >= n || text[i] != '@') return 0;
    i++;
    int labels = 0;
    size_t end = 0;
    for (;;) {
        size_t j = i;
        while (j < n && IsDomainChar(text[j])) j++;
        if (j == i) break;
        labels++;
        end = j;
        if (j + 1 < n && text[j] == '.' && IsDomainChar(text[j + 1])) {
            i = j + 1;
            continue;
        }
        break;
    }
    return labels >= 2 ? end : 0;
}

// Where a web address that starts at p ends (exclusive); before is the character before p.
size_t UrlEnd(std::u16string_view text, size_t p, char16_t before) {
    size_t n = text.size();
    size_t end = p;
    while (end < n && !IsWhite(text[end])) end++;
    if (end > p && (text[end - 1] == ',' || text[end - 1] == '.' || text[end - 1] == '!' || text[end - 1] == '?'))
        end--;
    if (end > p && text[end - 1] == ')' && text.substr(p, end - 1 - p).find(u'(') == std::u16string_view::npos) end--;
    if (before == '"' || before == '\'') {
        size_t quote = text.substr(p, end - p).find(before);
        if (quote != std::u16string_view::npos) end = p + quote;
    }
    return end;
}

bool HasArea(const RectInt& r) { return r.dx > 0 || r.dy > 0; }

fz_rect ToFzRect(const RectInt& r) {
    return fz_make_rect((float)r.x, (float)r.y, (float)(r.x + r.dx), (float)(r.y + r.dy));
}

// The rectangle of text[first..last] from the boxes of its end characters.
fz_rect PartRect(const RectInt* boxes, size_t first, size_t last) {
    const RectInt& a = boxes[first];
    const RectInt& b = boxes[last];
    if (HasArea(a)) return HasArea(b) ? fz_union_rect(ToFzRect(a), ToFzRect(b)) : ToFzRect(a);
    return ToFzRect(b);
}

// Whether the address ending at e goes on at the start of the next line.
bool ContinuesOnNextLine(std::u16string_view text, const RectInt* boxes, size_t e) {
    size_t n = text.size();
    if (e == 0 || e >= n || text[e] != '\n') return false;
    if (e + 1 >= n || IsWhite(text[e + 1])) return false;
    if (IsLetterOrDigit(text[e - 1])) return false;
    const RectInt& prev = boxes[e - 1];
    const RectInt& next = boxes[e + 1];
    if (!(next.y + next.dy > prev.y)) return false;
    if (!(prev.y + prev.dy + 0.35 * prev.dy >= next.y)) return false;
    if (!(next.x < prev.x + prev.dx)) return false;
    if (!(0.85 * prev.dy <= next.dy && next.dy <= 1.2 * prev.dy)) return false;
    return !StartsWith(text, e + 1, u"http");
}

} // namespace

// --- text ------------------------------------------------------------------------------------

// Page coordinates beyond +-2^29 (hostile files place glyphs anywhere) are clamped, so that
// widths and heights stay inside int; NaN counts as 0.
static int ClampedCoordinate(double v) {
    constexpr double kLimit = 536870912.0;
    if (!(v == v)) return 0;
    return (int)std::clamp(v, -kLimit, kLimit);
}

RectInt CharBoxToRectInt(fz_rect box) {
    float x0 = std::min(box.x0, box.x1), x1 = std::max(box.x0, box.x1);
    float y0 = std::min(box.y0, box.y1), y1 = std::max(box.y0, box.y1);
    int x = ClampedCoordinate(std::floor(x0 + kBoxEpsilon));
    int y = ClampedCoordinate(std::floor(y0 + kBoxEpsilon));
    int right = ClampedCoordinate(std::ceil(x1 - kBoxEpsilon));
    int bottom = ClampedCoordinate(std::ceil(y1 - kBoxEpsilon));
    return RectInt(x, y, right - x, bottom - y);
}

void AppendStructuredText(fz_context* ctx, fz_stext_page* page, std::u16string_view lineSeparator, PageTextBoxes* out) {
    (void)ctx;
    for (fz_stext_block* block = page->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        const fz_stext_line* previous = nullptr;
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            if (!line->first_char) continue;
            if (previous && ContinuesLine(previous, line)) AppendSpanSpace(out);
            else if (previous) EndLine(out, lineSeparator);
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                AppendCodePoint(out, ch->c, CharBoxToRectInt(fz_rect_from_quad(ch->quad)));
            previous = line;
        }
        if (previous) EndLine(out, lineSeparator);
    }
}

OwnedWStr CollectPageText(fz_context* ctx, std::recursive_mutex& libraryLock, const PageDrawer& draw,
                          const WCHAR* lineSeparator, std::unique_ptr<RectInt[]>* boxesOut, ResourceCaching caching) {
    if (!ctx) return nullptr;
    fz_stext_page* textPage;
    fz_device* dev;
    {
        std::lock_guard<std::recursive_mutex> guard(libraryLock);
        textPage = NewTextPageGuarded(ctx);
        if (!textPage) return nullptr;
        dev = NewTextDeviceGuarded(ctx, textPage);
        if (!dev) {
            fz_drop_stext_page(ctx, textPage);
            return nullptr;
        }
        if (caching == ResourceCaching::Avoided) fz_enable_device_hints(ctx, dev, FZ_NO_CACHE);
    }
    bool drawn = draw(dev);

    std::lock_guard<std::recursive_mutex> guard(libraryLock);
    OwnedFzStextPage owned(ctx, textPage);
    if (!drawn) return nullptr;
    PageTextBoxes result;
    try {
        AppendStructuredText(ctx, textPage, lineSeparator ? std::u16string_view(lineSeparator) : u"", &result);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    OwnedWStr text(static_cast<WCHAR*>(std::malloc((result.text.size() + 1) * sizeof(WCHAR))));
    if (!text) return nullptr;
    std::memcpy(text.get(), result.text.data(), result.text.size() * sizeof(WCHAR));
    text[result.text.size()] = 0;
    if (boxesOut) {
        std::unique_ptr<RectInt[]> boxes(new (std::nothrow) RectInt[result.boxes.size() + 1]);
        if (!boxes) return nullptr;
        std::copy(result.boxes.begin(), result.boxes.end(), boxes.get());
        *boxesOut = std::move(boxes);
    }
    return text;
}

// --- addresses -------------------------------------------------------------------------------

AddressList DetectAddresses(std::u16string_view text, const RectInt* boxes) {
    AddressList found;
    size_t n = text.size();
    if (!boxes) return found;
    size_t p = 0;
    while (p < n) {
        char16_t c = text[p];
        size_t start = p, end = 0;
        std::u16string address;
        bool multiLine = false;
        if (c == '@') {
            size_t s = p;
            while (s > 0 && IsEmailChar(text[s - 1])) s--;
            if (s < p) end = EmailEnd(text, s);
            if (end) {
                start = s;
                address = u"mailto:" + std::u16string(text.substr(s, end - s));
            }
        } else if (p > 0 && (text[p - 1] == '/' || IsLetterOrDigit(text[p - 1]))) {
            p++;
            continue;
        } else if (c == 'h' && (StartsWith(text, p, u"http://") || StartsWith(text, p, u"https://"))) {
            end = UrlEnd(text, p, p > 0 ? text[p - 1] : u' ');
            multiLine = ContinuesOnNextLine(text, boxes, end);
            address = std::u16string(text.substr(p, end - p));
        } else if (c == 'w' && StartsWith(text, p, u"www.")) {
            end = UrlEnd(text, p, p > 0 ? text[p - 1] : u' ');
            multiLine = ContinuesOnNextLine(text, boxes, end);
            bool dotted = end > p + 5 && text.substr(p + 5, end - p - 5).find(u'.') != std::u16string_view::npos;
            if (end - p > 4 && (multiLine || dotted)) address = u"http://" + std::u16string(text.substr(p, end - p));
            else end = 0;
        } else if (c == 'm' && StartsWith(text, p, u"mailto:")) {
            end = EmailEnd(text, p + 7);
            if (end) address = std::u16string(text.substr(p, end - p));
        }
        if (!end || end <= start) {
            p++;
            continue;
        }

        std::vector<fz_rect> rects{PartRect(boxes, start, end - 1)};
        while (multiLine) {
            size_t partStart = end + 1;
            size_t partEnd = UrlEnd(text, partStart, text[end]);
            if (partEnd <= partStart) break;
            multiLine = ContinuesOnNextLine(text, boxes, partEnd);
            address += text.substr(partStart, partEnd - partStart);
            rects.push_back(PartRect(boxes, partStart, partEnd - 1));
            end = partEnd;
        }
        for (const fz_rect& r : rects) {
            found.addresses.push_back(address);
            found.rects.push_back(r);
        }
        if (end >= n) break;
        p = end + 1;
    }
    return found;
}

// --- detected links ----------------------------------------------------------------------------

size_t FzLinkSet::LinkCount() {
    size_t count = 0;
    for (fz_link* link = *head; link; link = link->next) count++;
    return count;
}

fz_rect FzLinkSet::LinkRect(size_t index) {
    fz_link* link = *head;
    for (; link && index > 0; index--) link = link->next;
    return link ? link->rect : fz_empty_rect;
}

void FzLinkSet::AddUriLinkAtFront(const std::string& uri, fz_rect rect) {
    fz_link* link = nullptr;
    fz_var(link);
    fz_try(ctx) { link = fz_new_link_of_size(ctx, sizeof(fz_link), rect, uri.c_str()); }
    fz_catch(ctx) { link = nullptr; }
    if (!link) return;
    link->next = *head;
    *head = link;
}

bool IsCoveredByLink(fz_rect address, PageLinkSet& links) {
    float width = address.x1 - address.x0, height = address.y1 - address.y0;
    if (width == 0 || height == 0) return false;
    float area = std::fabs(width * height);
    size_t count = links.LinkCount();
    for (size_t i = 0; i < count; i++) {
        fz_rect common = fz_intersect_rect(address, links.LinkRect(i));
        if (fz_is_empty_rect(common)) continue;
        if ((common.x1 - common.x0) * (common.y1 - common.y0) / area >= 0.25f) return true;
    }
    return false;
}

void AddDetectedLinks(fz_context* ctx, std::recursive_mutex& libraryLock, const PageDrawer& draw, PageLinkSet& links) {
    std::unique_ptr<RectInt[]> boxes;
    OwnedWStr text = CollectPageText(ctx, libraryLock, draw, u"\n", &boxes, ResourceCaching::Allowed);
    if (!text) return;
    std::lock_guard<std::recursive_mutex> guard(libraryLock);
    try {
        AddressList found = DetectAddresses(std::u16string_view(text.get()), boxes.get());
        for (size_t i = 0; i < found.addresses.size(); i++) {
            if (IsCoveredByLink(found.rects[i], links)) continue;
            links.AddUriLinkAtFront(ToUtf8String(found.addresses[i]), found.rects[i]);
        }
    } catch (const std::bad_alloc&) {
        // Links not added for want of memory leave the page as the document made it.
    }
}
