// Text measurement and drawing for the HTML formatter and the e-book pages: the font
// cache, the per-thread measuring Graphics and the TextPainter kinds.
#pragma once

#include <memory>

#include "platform/GdiPlusText.h"
#include "platform/GdiText.h"

// Bit set with the GDI+ FontStyle values.
using FontStyleBits = int;
constexpr FontStyleBits FontStyleBits_Regular = 0;
constexpr FontStyleBits FontStyleBits_Bold = 1;
constexpr FontStyleBits FontStyleBits_Italic = 2;
constexpr FontStyleBits FontStyleBits_Underline = 4;
constexpr FontStyleBits FontStyleBits_Strikeout = 8;

// One entry of the process-wide font cache. Entries live until the process ends.
struct FontCacheEntry {
    std::unique_ptr<WCHAR[]> name;  // null when the font was asked for without a name
    float size = 0;                 // points
    FontStyleBits style = FontStyleBits_Regular;
    std::unique_ptr<Gdiplus::Font> font;  // carries its last GDI+ status
    HFONT hfont = nullptr;                // made on first use by a GDI painter (AcquireGdiFont)
    FontCacheEntry* next = nullptr;
};

enum PainterKind {
    PainterKind_GdiplusExact = 0,  // GDI+, MeasureByRanges
    PainterKind_GdiplusQuick = 1,  // GDI+, MeasureByString
    PainterKind_Gdi = 2,
    PainterKind_Dib = 3,
};

class TextPainter {
public:
    virtual void UseFont(FontCacheEntry* font) = 0;
    virtual void UseTextColor(Gdiplus::ARGB color) = 0;
    virtual void UseBackColor(Gdiplus::ARGB color) = 0;
    virtual float LineHeight() = 0;
    // length -1: up to the terminating zero.
    virtual Gdiplus::RectF MeasureU16(const WCHAR* text, int length) = 0;
    virtual Gdiplus::RectF MeasureU8(const char* text, int byteLength);
    virtual void BeginDraw() = 0;
    virtual void EndDraw() = 0;
    virtual void DrawU16(const WCHAR* text, int length, const Gdiplus::RectF& box, bool rightToLeft) = 0;
    virtual void DrawU8(const char* text, int byteLength, const Gdiplus::RectF& box, bool rightToLeft);
    virtual ~TextPainter();

    Gdiplus::Graphics* graphics = nullptr;
    FontCacheEntry* fontEntry = nullptr;
    Gdiplus::ARGB textColor = 0xFFFF0000;
    Gdiplus::ARGB backColor = 0xFFFFFFFF;
    // UTF-8 operations convert into this buffer: at most 511 units, and only the first
    // 256 bytes of an input that does not fit.
    WCHAR buffer[512] = {};

protected:
    explicit TextPainter(Gdiplus::Graphics* g) : graphics(g) {}
    int ConvertToBuffer(const char* text, int byteLength);
};

// Same name (case-sensitive), size and style give the same entry. An unknown family
// gives a working sans-serif font. Thread-safe. Null only when no font can be made at all
// and the cache is empty.
FontCacheEntry* AcquireFont(const WCHAR* name, float size, FontStyleBits style);
// The entry's GDI font, made from its GDI+ font's LOGFONTW on first use.
HFONT AcquireGdiFont(FontCacheEntry* entry);

// dx, dy: size of the PainterKind_Dib painter's own bitmap (unused by the others).
std::unique_ptr<TextPainter> MakeTextPainter(PainterKind method, Gdiplus::Graphics* graphics, int dx, int dy);

// A small bitmap-backed Graphics for measuring outside any page, one per thread; give it
// back with ReturnScratchGraphics.
Gdiplus::Graphics* BorrowScratchGraphics();
void ReturnScratchGraphics(Gdiplus::Graphics* graphics);

// Quality settings for all e-book measuring and drawing.
void ApplyDrawingQuality(Gdiplus::Graphics* graphics);

Gdiplus::RectF MeasureByRanges(Gdiplus::Graphics* graphics, Gdiplus::Font* font, const WCHAR* text, int length);
Gdiplus::RectF MeasureByString(Gdiplus::Graphics* graphics, Gdiplus::Font* font, const WCHAR* text, int length);

// Count of leading characters whose measured width is below maxDx.
int CountFittingChars(TextPainter* painter, const WCHAR* text, int length, float maxDx);

// 10 points at 96 DPI (960 / the screen's vertical logical DPI).
float DefaultReadingFontSize();
