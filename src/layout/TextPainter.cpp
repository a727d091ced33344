// The font cache, the measuring Graphics pool, the two measuring algorithms and the
// four TextPainter kinds.
#include "layout/TextPainter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/TextUtils.h"

namespace {

using namespace Gdiplus;

// One lock for the font cache, GDI font creation, the scratch pool and the exemption
// table. Recursive: making a GDI font borrows a scratch Graphics.
std::recursive_mutex& FontCacheLock() {
    // Being a function-local static, the lock is built on first use, so code that runs during
    // static initialization can take it too.
    static std::recursive_mutex lock;
    return lock;
}

// Head of a singly linked list that AcquireFont searches and extends at the front while holding
// the lock. Entries are not unlinked, so an entry pointer can be kept without holding the lock.
FontCacheEntry* gFontCache = nullptr;

// One thread's scratch drawing surface. The bitmap works directly on the pixels array, so an entry
// must not move in memory; the pool therefore holds pointers. Members are destroyed in reverse
// order, graphics, then bitmap, then pixels, so keep this declaration order.
struct ScratchEntry {
    std::thread::id thread;
    // Number of borrows not yet given back; only an entry at 0 may be dropped from the pool.
    int useCount = 0;
    BYTE pixels[512] = {};  // 32 x 4 ARGB pixels, stride 128
    std::unique_ptr<Bitmap> bitmap;
    std::unique_ptr<Graphics> graphics;
};

std::vector<std::unique_ptr<ScratchEntry>>& ScratchPool() {
    // Allocated once and not deleted, so no GDI+ destructor runs from here during process exit.
    static auto* pool = new std::vector<std::unique_ptr<ScratchEntry>>();
    return *pool;
}

std::map<const Font*, bool>& ExemptionTable() {
    // Remembers for each font whether MeasureByString leaves its width uncorrected, so the
    // LOGFONTW lookup and name tests run once per font. The key is the address of the font, not
    // its name.
    static auto* table = new std::map<const Font*, bool>();
    return *table;
}

bool SameName(const WCHAR* a, const WCHAR* b) {
    // A null name equals only another null name; null and an empty string are different cache
    // keys.
    if (!a || !b) return a == b;
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

std::unique_ptr<WCHAR[]> CopyName(const WCHAR* name) {
    if (!name) return nullptr;
    size_t n = 0;
    while (name[n]) n++;
    // One unit more than the length, so the terminating zero is copied as well.
    std::unique_ptr<WCHAR[]> copy(new WCHAR[n + 1]);
    memcpy(copy.get(), name, (n + 1) * sizeof(WCHAR));
    return copy;
}

// The font for a family name, or the sans-serif family when the name is unknown or the
// font cannot be made from it. Null when neither works.
std::unique_ptr<Font> MakeFont(const WCHAR* name, float size, FontStyleBits style) {
    const FontFamily* sansSerif = FontFamily::GenericSansSerif();
    std::unique_ptr<FontFamily> family;
    if (name) family = std::make_unique<FontFamily>(name);
    // A null name and a family that is not installed both end up at the sans-serif family.
    const FontFamily* use = family && family->IsAvailable() ? family.get() : sansSerif;
    auto font = std::make_unique<Font>(use, size, style, UnitPoint);
    // A family can exist and still not offer the requested style, so the finished font is checked
    // too before falling back.
    if (font->GetLastStatus() == Ok && font->IsAvailable()) return font;
    font = std::make_unique<Font>(sansSerif, size, style, UnitPoint);
    if (font->GetLastStatus() == Ok && font->IsAvailable()) return font;
    return nullptr;
}

int Utf16Length(const WCHAR* text) {
    int n = 0;
    while (text[n]) n++;
    return n;
}

// Drops alpha and reverses the channel order, since a COLORREF keeps red in its low byte:
// 0xFFFF0000, opaque red, becomes 0x000000FF.
COLORREF ToColorRef(ARGB color) { return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF); }

// Draws and measures through GDI+ on the caller's Graphics. The measuring algorithm is passed in
// as a function, which is the whole difference between the exact and the quick kind. BeginDraw and
// EndDraw do nothing because no DC has to be held.
class TextPainterGdiplus : public TextPainter {
public:
    using MeasureFunction = RectF (*)(Graphics*, Font*, const WCHAR*, int);
    TextPainterGdiplus(Graphics* g, MeasureFunction measure) : TextPainter(g), measureFunction(measure) {}

    void UseFont(FontCacheEntry* font) override { fontEntry = font; }
    void UseTextColor(ARGB color) override {
        // The brush test matters on the first call: textColor already has a default, so asking for
        // that same color must still create the brush.
        if (brush && color == textColor) return;
        textColor = color;
        brush = std::make_unique<SolidBrush>(Color(color));
    }
    void UseBackColor(ARGB color) override { backColor = color; }
    float LineHeight() override {
        if (!fontEntry || !fontEntry->font) return 0;
        return fontEntry->font->GetHeight(graphics);
    }
    RectF MeasureU16(const WCHAR* text, int length) override {
        if (!text || !fontEntry || !fontEntry->font) return RectF();
        // The length is resolved here because MeasureByRanges treats any length of 0 or less as
        // empty text.
        if (length < 0) length = Utf16Length(text);
        return measureFunction(graphics, fontEntry->font.get(), text, length);
    }
    void BeginDraw() override {}
    void EndDraw() override {}
    void DrawU16(const WCHAR* text, int length, const RectF& box, bool rightToLeft) override {
        if (!graphics || !text || !fontEntry || !fontEntry->font) return;
        // No color was set yet, so the brush is made from the default textColor.
        if (!brush) UseTextColor(textColor);
        if (length < 0) length = Utf16Length(text);
        if (rightToLeft) {
            StringFormat format(StringFormatFlagsDirectionRightToLeft);
            // With the right-to-left flag GDI+ takes the point as the right end of the text, hence
            // the box's right edge: a box at X 10 with width 50 starts the text at 60.
            graphics->DrawString(text, length, fontEntry->font.get(), PointF(box.X + box.Width, box.Y), &format,
                                 brush.get());
        } else {
            graphics->DrawString(text, length, fontEntry->font.get(), PointF(box.X, box.Y), brush.get());
        }
    }

private:
    MeasureFunction measureFunction;
    std::unique_ptr<SolidBrush> brush;
};

// Measuring through a memory DC with the entry's GDI font selected, as GDI gives it.
class GdiMeasuring {
public:
    ~GdiMeasuring() {
        if (measureDc) {
            // The selected font belongs to the font cache, so the DC gets its own first font back
            // before it is deleted.
            if (measureDcStartFont) SelectObject(measureDc, measureDcStartFont);
            DeleteDC(measureDc);
        }
    }
    void Select(FontCacheEntry* font) {
        if (!measureDc || !font) return;
        // The HFONT stays owned by the cache entry and must not be deleted here. If none can be
        // made, the previously selected font stays in the DC.
        HFONT hfont = AcquireGdiFont(font);
        if (!hfont) return;
        HGDIOBJ previous = SelectObject(measureDc, hfont);
        // Only the first replaced object is the DC's own font; later ones are cache fonts and must
        // not overwrite it.
        if (!measureDcStartFont) measureDcStartFont = previous;
    }
    RectF Measure(const WCHAR* text, int length) {
        SIZE size{};
        // Needs a resolved length: a negative one gives an empty box here, so the painters count
        // the units first.
        if (!measureDc || !text || length <= 0 || !GetTextExtentPoint32W(measureDc, text, length, &size))
            return RectF();
        return RectF(0, 0, REAL(size.cx), REAL(size.cy));
    }
    HDC measureDc = nullptr;
    HGDIOBJ measureDcStartFont = nullptr;
};

// Draws with GDI on the HDC of the caller's Graphics, held from BeginDraw to EndDraw. Measuring
// uses a separate memory DC and so works outside that span. Font and colors set before BeginDraw
// are remembered and applied there; changes made while drawing go straight to the DC.
class TextPainterGdi : public TextPainter {
public:
    explicit TextPainterGdi(Graphics* g) : TextPainter(g) {
        // The HDC is needed only as a model for the memory DC. It is released at once, because a
        // Graphics refuses other calls while its HDC is out.
        HDC reference = g ? g->GetHDC() : nullptr;
        measuring.measureDc = CreateCompatibleDC(reference);
        if (reference) g->ReleaseHDC(reference);
    }
    ~TextPainterGdi() override {
        // Gives the HDC back if drawing is still open, so the Graphics must still exist at that
        // point.
        if (drawDc) EndDraw();
    }
    void UseFont(FontCacheEntry* font) override {
        fontEntry = font;
        measuring.Select(font);
        if (drawDc && font) {
            HFONT hfont = AcquireGdiFont(font);
            if (hfont) {
                HGDIOBJ previous = SelectObject(drawDc, hfont);
                // drawDcStartFont can be null here if BeginDraw had no font to select; then this
                // is the first replacement and the object to restore.
                if (!drawDcStartFont) drawDcStartFont = previous;
            }
        }
    }
    void UseTextColor(ARGB color) override {
        textColor = color;
        if (drawDc) SetTextColor(drawDc, ToColorRef(color));
    }
    void UseBackColor(ARGB color) override {
        backColor = color;
        if (drawDc) SetBkColor(drawDc, ToColorRef(color));
    }
    float LineHeight() override {
        if (!fontEntry || !fontEntry->font) return 0;
        return fontEntry->font->GetHeight(graphics);
    }
    RectF MeasureU16(const WCHAR* text, int length) override {
        if (!text) return RectF();
        if (length < 0) length = Utf16Length(text);
        return measuring.Measure(text, length);
    }
    void BeginDraw() override {
        // A second BeginDraw without EndDraw changes nothing; the HDC already held stays in use.
        if (!graphics || drawDc) return;
        Region clip;
        // The clip has to be read before GetHDC, as the Graphics is busy afterwards. GDI drawing
        // on the HDC does not follow the GDI+ clip, so it is carried over as a GDI region.
        graphics->GetClip(&clip);
        HRGN clipRegion = nullptr;
        GdipGetRegionHRgn(clip.nativeRegion, graphics->nativeGraphics, &clipRegion);
        drawDc = graphics->GetHDC();
        if (!drawDc) {
            if (clipRegion) DeleteObject(clipRegion);
            return;
        }
        // GDI copies the region, so ours can be deleted right after. A null region means no
        // clipping.
        SelectClipRgn(drawDc, clipRegion);
        if (clipRegion) DeleteObject(clipRegion);
        if (fontEntry) {
            HFONT hfont = AcquireGdiFont(fontEntry);
            // Plain assignment is enough: EndDraw clears this field, so nothing older is lost.
            if (hfont) drawDcStartFont = SelectObject(drawDc, hfont);
        }
        SetTextColor(drawDc, ToColorRef(textColor));
        SetBkColor(drawDc, ToColorRef(backColor));
    }
    void EndDraw() override {
        if (!drawDc) return;
        // The DC is put back as it was, font first and then clip, before it returns to the
        // Graphics; after ReleaseHDC the handle may no longer be used.
        if (drawDcStartFont) SelectObject(drawDc, drawDcStartFont);
        drawDcStartFont = nullptr;
        SelectClipRgn(drawDc, nullptr);
        graphics->ReleaseHDC(drawDc);
        drawDc = nullptr;
    }
    void DrawU16(const WCHAR* text, int length, const RectF& box, bool rightToLeft) override {
        // Text is drawn only between BeginDraw and EndDraw; outside that span the call does
        // nothing.
        if (!drawDc || !text) return;
        if (length < 0) length = Utf16Length(text);
        UINT options = ETO_OPAQUE | (rightToLeft ? ETO_RTLREADING : 0);
        ExtTextOutW(drawDc, int(box.X), int(box.Y), options, nullptr, text, UINT(length), nullptr);
    }

private:
    GdiMeasuring measuring;
    HDC drawDc = nullptr;
    HGDIOBJ drawDcStartFont = nullptr;
};

// Draws with GDI into a bitmap of its own and copies the whole bitmap to the Graphics in EndDraw.
// One memory DC serves for both measuring and drawing, so the font selected for one is also used
// by the other.
class TextPainterDib : public TextPainter {
public:
    TextPainterDib(Graphics* g, int dx, int dy) : TextPainter(g), width(dx), height(dy) {
        measuring.measureDc = CreateCompatibleDC(nullptr);
        // Without a usable size the painter still measures, but DrawU16 and EndDraw do nothing.
        // The upper limit keeps the bitmap at 16384 x 16384 x 4 bytes, 1 GiB at most, which still
        // fits a signed 32-bit size.
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !measuring.measureDc) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;  // bottom-up
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        dib = CreateDIBSection(measuring.measureDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The DC's original bitmap is kept so that the destructor can select it back.
        if (dib) startBitmap = SelectObject(measuring.measureDc, dib);
    }
    ~TextPainterDib() override {
        // A bitmap must not be deleted while it is selected. The DC itself goes last, when the
        // measuring member is destroyed after this body.
        if (measuring.measureDc && startBitmap) SelectObject(measuring.measureDc, startBitmap);
        if (dib) DeleteObject(dib);
    }
    void UseFont(FontCacheEntry* font) override {
        fontEntry = font;
        measuring.Select(font);
    }
    void UseTextColor(ARGB color) override {
        textColor = color;
        if (measuring.measureDc) SetTextColor(measuring.measureDc, ToColorRef(color));
    }
    void UseBackColor(ARGB color) override {
        backColor = color;
        if (measuring.measureDc) SetBkColor(measuring.measureDc, ToColorRef(color));
    }
    float LineHeight() override {
        if (!fontEntry || !fontEntry->font) return 0;
        return fontEntry->font->GetHeight(graphics);
    }
    RectF MeasureU16(const WCHAR* text, int length) override {
        if (!text) return RectF();
        if (length < 0) length = Utf16Length(text);
        return measuring.Measure(text, length);
    }
    void BeginDraw() override {
        // Clears what an earlier BeginDraw and EndDraw round left, as the same bitmap is reused.
        if (dib && dib->bits) memset(dib->bits, 0, size_t(dib->stride) * size_t(dib->height));
        if (measuring.measureDc) {
            SetTextColor(measuring.measureDc, ToColorRef(textColor));
            SetBkColor(measuring.measureDc, ToColorRef(backColor));
        }
    }
    void EndDraw() override {
        if (!dib || !graphics) return;
        // Wraps the finished pixels for GDI+ and places them at the origin of the Graphics, so the
        // boxes given to DrawU16 are positions in the bitmap.
        Bitmap bitmap(dib, nullptr);
        if (bitmap.GetLastStatus() == Ok) graphics->DrawImage(&bitmap, 0, 0);
    }
    void DrawU16(const WCHAR* text, int length, const RectF& box, bool) override {
        if (!dib || !text) return;
        if (length < 0) length = Utf16Length(text);
        ExtTextOutW(measuring.measureDc, int(box.X), int(box.Y), ETO_OPAQUE, nullptr, text, UINT(length), nullptr);
    }

private:
    GdiMeasuring measuring;
    int width;
    int height;
    HBITMAP dib = nullptr;
    HGDIOBJ startBitmap = nullptr;
};

}  // namespace

TextPainter::~TextPainter() = default;

int TextPainter::ConvertToBuffer(const char* text, int byteLength) {
    // The conversion gets no capacity argument, so the size of buffer must match the one it is
    // written for.
    static_assert(sizeof(buffer) / sizeof(buffer[0]) == kWideFixedUnits);
    // Unlike the UTF-16 calls, a negative length means empty text here, not text up to the
    // terminating zero.
    if (!text || byteLength <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return int(Utf8ToWideFixed(text, size_t(byteLength), buffer));
}

RectF TextPainter::MeasureU8(const char* text, int byteLength) {
    // The text passes through the painter's single buffer, so each UTF-8 call overwrites the
    // previous one's text and one painter must not be used by two threads at once.
    int n = ConvertToBuffer(text, byteLength);
    return MeasureU16(buffer, n);
}

void TextPainter::DrawU8(const char* text, int byteLength, const RectF& box, bool rightToLeft) {
    int n = ConvertToBuffer(text, byteLength);
    DrawU16(buffer, n, box, rightToLeft);
}

FontCacheEntry* AcquireFont(const WCHAR* name, float size, FontStyleBits style) {
    // Held through lookup, creation and insertion, so two threads asking for the same new font
    // cannot both add an entry.
    std::lock_guard<std::recursive_mutex> guard(FontCacheLock());
    for (FontCacheEntry* e = gFontCache; e; e = e->next)
        if (e->size == size && e->style == style && SameName(e->name.get(), name) && e->font) return e;

    std::unique_ptr<Font> font = MakeFont(name, size, style);
    if (!font) font = MakeFont(u"Times New Roman", size, style);
    // Last resort: the most recently added entry, whatever its name, size or style, or null if
    // there is none.
    if (!font) return gFontCache;
    auto* entry = new FontCacheEntry();
    // Stored under the requested name even when a fallback font was made, so the next request for
    // an unknown family is a cache hit instead of another failed creation.
    entry->name = CopyName(name);
    entry->size = size;
    entry->style = style;
    entry->font = std::move(font);
    entry->next = gFontCache;
    gFontCache = entry;
    return entry;
}

HFONT AcquireGdiFont(FontCacheEntry* entry) {
    if (!entry || !entry->font) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(FontCacheLock());
    if (!entry->hfont) {
        // GetLogFontW needs a Graphics because the height in a LOGFONTW is in device units while
        // the font's size is in points.
        Graphics* g = BorrowScratchGraphics();
        LOGFONTW logFont{};
        Status status = entry->font->GetLogFontW(g, &logFont);
        ReturnScratchGraphics(g);
        // On failure hfont stays null and the next call tries again.
        if (status == Ok) entry->hfont = CreateFontIndirectW(&logFont);
    }
    return entry->hfont;
}

Graphics* BorrowScratchGraphics() {
    std::lock_guard<std::recursive_mutex> guard(FontCacheLock());
    auto& pool = ScratchPool();
    // Entries are found by thread, so nested borrows on one thread share a Graphics and only raise
    // its count. Each borrow needs its own return.
    std::thread::id self = std::this_thread::get_id();
    for (auto& entry : pool) {
        if (entry->thread == self) {
            entry->useCount++;
            return entry->graphics.get();
        }
    }
    auto entry = std::make_unique<ScratchEntry>();
    entry->thread = self;
    entry->useCount = 1;
    // The stride of 128 is 32 pixels of 4 bytes, and 4 such rows fill the 512-byte array exactly.
    // The Bitmap does not copy the array.
    entry->bitmap = std::make_unique<Bitmap>(32, 4, 128, PixelFormat32bppARGB, entry->pixels);
    entry->graphics = std::make_unique<Graphics>(entry->bitmap.get());
    ApplyDrawingQuality(entry->graphics.get());
    // Taken before the move, which leaves the local entry empty.
    Graphics* result = entry->graphics.get();
    pool.push_back(std::move(entry));
    // Threads that are gone leave idle entries behind: drop one per call.
    if (pool.size() >= 64) {
        // Skips the first entry and the one just added at the end. Erasing shifts the pool, but
        // the borrowed Graphics pointers stay valid since the entries themselves do not move.
        for (size_t i = 1; i + 1 < pool.size(); i++) {
            if (pool[i]->useCount == 0) {
                pool.erase(pool.begin() + ptrdiff_t(i));
                break;
            }
        }
    }
    return result;
}

void ReturnScratchGraphics(Graphics* graphics) {
    std::lock_guard<std::recursive_mutex> guard(FontCacheLock());
    for (auto& entry : ScratchPool()) {
        // Matched by pointer, not by thread; a Graphics that is not from the pool is ignored.
        if (entry->graphics.get() == graphics) {
            if (entry->useCount > 0) entry->useCount--;
            return;
        }
    }
}

void ApplyDrawingQuality(Graphics* graphics) {
    if (!graphics) return;
    graphics->SetCompositingQuality(CompositingQualityHighQuality);
    graphics->SetSmoothingMode(SmoothingModeAntiAlias);
    graphics->SetTextRenderingHint(TextRenderingHintClearTypeGridFit);
    // Makes measured widths and drawing positions pixels, whatever the Graphics is attached to.
    graphics->SetPageUnit(UnitPixel);
}

RectF MeasureByRanges(Graphics* graphics, Font* font, const WCHAR* text, int length) {
    if (!font || !text || length <= 0) return RectF();
    // Made once per thread: this runs for every word the formatter places.
    thread_local StringFormat format(StringFormat::GenericTypographic());
    thread_local bool prepared = false;
    if (!prepared) {
        // Without this flag GDI+ leaves spaces at the end of the text out of the width.
        format.SetFormatFlags(format.GetFormatFlags() | StringFormatFlagsMeasureTrailingSpaces);
        prepared = true;
    }
    // A single range over the whole text, so the one region that comes back encloses all of it.
    // The range is set again for each call because the format is reused.
    CharacterRange range(0, length);
    format.SetMeasurableCharacterRanges(1, &range);
    thread_local Region region;
    RectF bounds;
    RectF layout(0, 0, 0, 0);
    Status status;
    if (graphics) {
        // Without a Graphics there is no object to call the method on, so the flat function is
        // called with null instead.
        status = graphics->MeasureCharacterRanges(text, length, font, layout, &format, 1, &region);
    } else {
        GpRegion* natives[1] = {region.nativeRegion};
        status = GdipMeasureCharacterRanges(nullptr, text, length, font->nativeFont, layout, format.nativeFormat, 1,
                                            natives);
    }
    // The region is reused: after a failure it still holds the last word's bounds.
    if (status != Ok || region.GetBounds(&bounds, graphics) != Ok) return RectF();
    // Widens the box by a fifth of a pixel per unit plus one: 10 units add 3. A width of 0 stays
    // 0, so text without extent takes no room.
    if (bounds.Width != 0) bounds.Width += 0.2f * length + 1;
    return bounds;
}

RectF MeasureByString(Graphics* graphics, Font* font, const WCHAR* text, int length) {
    if (!font || !text) return RectF();
    RectF layout(0, 0, 0, 0);
    // Shared by both measurements below: the default format includes GDI+'s padding, the
    // typographic one does not.
    auto measure = [&](const StringFormat* format) {
        RectF bounds;
        if (graphics) {
            graphics->MeasureString(text, length, font, layout, format, &bounds);
        } else {
            GdipMeasureString(nullptr, text, length, font->nativeFont, &layout, format ? format->nativeFormat : nullptr,
                              &bounds, nullptr, nullptr);
        }
        return bounds;
    };
    RectF bounds = measure(nullptr);
    bool exempt;
    {
        std::lock_guard<std::recursive_mutex> guard(FontCacheLock());
        auto& table = ExemptionTable();
        auto it = table.find(font);
        if (it != table.end()) {
            exempt = it->second;
        } else {
            LOGFONTW logFont{};
            // Italic fonts, and fonts whose LOGFONTW cannot be read, keep their measured width.
            if (font->GetLogFontW(graphics, &logFont) != Ok || logFont.lfItalic) {
                exempt = true;
            } else {
                std::u16string face(logFont.lfFaceName);
                auto endsWith = [&face](std::u16string_view tail) {
                    return face.size() >= tail.size() &&
                           face.compare(face.size() - tail.size(), tail.size(), tail) == 0;
                };
                // The correction is for proportional letters; these names mark fixed-width fonts.
                // "DejaVu Sans Mono" matches by its ending, "Consolas" by the part it contains.
                exempt = face == u"Courier New" || face.find(u"Consol") != std::u16string::npos || endsWith(u"Mono") ||
                         endsWith(u"Typewriter");
            }
            table[font] = exempt;
        }
    }
    // The length test also guards the division by length below.
    if (!exempt && length > 0) {
        float d = 0;
        for (int i = 0; i < length; i++) {
            WCHAR c = text[i];
            if (c == u'!' || c == u',' || c == u'.' || c == u'I' || c == u'f' || c == u't')
                d += 0.1f;
            else if (c == u'i' || c == u'l')
                d += 0.2f;
        }
        // For "fill" d is 0.1 + 0.2 + 0.2 + 0.2 = 0.7, so a width of 30 becomes 30 x (1 - 0.7 / 4)
        // x 0.99, about 24.5.
        float corrected = bounds.Width * (1 - d / length) * 0.99f;
        // The correction takes back the padding GDI+ measures at both ends of a string, but
        // for words of narrow letters it takes more. The string is drawn one padding in from
        // its box: a box that ends before the glyphs do lets the next word be drawn over the
        // space before it ("Functionality in" as "Functionalityin").
        thread_local StringFormat typographic(StringFormat::GenericTypographic());
        float padding = (bounds.Width - measure(&typographic).Width) / 2;
        float drawnEnd = bounds.Width - (padding > 0 ? padding : 0);
        // The wider value wins. If "fill" measures 20 without padding, padding is 5 and drawnEnd
        // is 25, so 25 is used rather than 24.5.
        bounds.Width = corrected > drawnEnd ? corrected : drawnEnd;
    }
    bounds.Height *= 0.95f;
    return bounds;
}

int CountFittingChars(TextPainter* painter, const WCHAR* text, int length, float maxDx) {
    if (!painter || !text || length <= 0) return 0;
    float whole = painter->MeasureU16(text, length).Width;
    if (maxDx >= whole) return length;
    // Written as a negation so that a NaN width also returns here, before the division.
    if (!(whole > 0)) return 0;
    // A first guess that assumes equally wide characters: 10 units measuring 100 against a maxDx
    // of 45 give 4. The loops below then step from there, which takes few measurements when the
    // guess is close.
    int n = int(maxDx / whole * length);
    n = std::clamp(n, 0, length);
    if (maxDx < painter->MeasureU16(text, n).Width) {
        while (n > 0) {
            // The guess was too wide: shorten it one unit at a time, down to 0 if nothing fits.
            n--;
            if (painter->MeasureU16(text, n).Width < maxDx) break;
        }
        return n;
    }
    while (n < length && !(painter->MeasureU16(text, n + 1).Width > maxDx)) n++;
    return n;
}

// Fewer points at a higher DPI keep the pixel size constant: 10 points at 96 DPI and 8 points at
// 120 DPI are both about 13.3 pixels.
float DefaultReadingFontSize() { return 960.0f / float(ScreenLogicalDpiY()); }

std::unique_ptr<TextPainter> MakeTextPainter(PainterKind method, Graphics* graphics, int dx, int dy) {
    switch (method) {
        case PainterKind_GdiplusExact:
            return std::make_unique<TextPainterGdiplus>(graphics, MeasureByRanges);
        case PainterKind_GdiplusQuick:
            return std::make_unique<TextPainterGdiplus>(graphics, MeasureByString);
        case PainterKind_Gdi:
            return std::make_unique<TextPainterGdi>(graphics);
        case PainterKind_Dib:
            return std::make_unique<TextPainterDib>(graphics, dx, dy);
    }
    // Reached only for a value outside the enum, so a caller passing a converted number must
    // expect null.
    return nullptr;
}
