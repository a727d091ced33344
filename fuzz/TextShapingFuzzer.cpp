// Measures and draws arbitrary UTF-16 text through GDI+ and GDI text: fallback faces,
// direction runs, surrogates and controls must never crash or give non-finite widths.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/GdiPlus.h"
#include "platform/GdiPlusText.h"
#include "platform/GdiText.h"

using namespace Gdiplus;

// Takes the font, size, style and direction from the first two input bytes and the text from the
// rest, then sends that text through GDI+ and afterwards through GDI. The GDI half needs the GDI+
// font and graphics still alive, because its font is derived from them. A font, measurement or
// extent that fails or comes out negative aborts the process, while results of the drawing calls
// are ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char16_t* families[] = {u"Georgia", u"Times New Roman", u"Arial", u"Courier New", u"sans-serif"};
    const char16_t* family = families[data[0] % 5];
    // Bits 3 to 6, so 0 to 15. The same byte picks the family: 11 gives family 1 and style 1.
    int style = (data[0] >> 3) & 15;
    bool rightToLeft = data[1] & 1;
    float size10 = 4 + (data[1] >> 1);  // 4 .. 131 points
    // An odd last byte is dropped: 5 input bytes give one code unit.
    std::vector<WCHAR> text((size - 2) / 2);
    if (!text.empty()) memcpy(text.data(), data + 2, text.size() * 2);
    INT length = INT(text.size());

    Font font(family, size10, style, UnitPoint);
    if (font.GetLastStatus() != Ok) abort();  // every family here exists

    Bitmap bitmap(64, 24, PixelFormat32bppARGB);
    Graphics graphics(&bitmap);
    graphics.SetPageUnit(UnitPixel);
    StringFormat format(rightToLeft ? StringFormatFlagsDirectionRightToLeft : 0);
    RectF box;
    if (graphics.MeasureString(text.data(), length, &font, RectF(0, 0, 0, 0), &format, &box) != Ok) abort();
    if (!std::isfinite(box.Width) || box.Width < 0) abort();
    SolidBrush brush(Color(0xFF000000));
    graphics.DrawString(text.data(), length, &font, PointF(rightToLeft ? 60.0f : 2.0f, 2), &format, &brush);

    StringFormat ranges(StringFormat::GenericTypographic());
    // Start plus count never passes the end: length 10 measures units 3 to 7.
    CharacterRange range(length / 3, length / 2);
    ranges.SetMeasurableCharacterRanges(1, &range);
    Region region;
    graphics.MeasureCharacterRanges(text.data(), length, &font, RectF(0, 0, 0, 0), &ranges, 1, &region);

    LOGFONTW logFont;
    if (font.GetLogFontW(&graphics, &logFont) != Ok) abort();
    HFONT hfont = CreateFontIndirectW(&logFont);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 48;
    info.bmiHeader.biHeight = (data[1] & 2) ? 20 : -20;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    HGDIOBJ oldFont = SelectObject(dc, hfont);
    SIZE extent;
    if (!GetTextExtentPoint32W(dc, text.data(), length, &extent) || extent.cx < 0) abort();
    ExtTextOutW(dc, 1, 1, ETO_OPAQUE | (rightToLeft ? ETO_RTLREADING : 0), nullptr, text.data(), UINT(length),
                nullptr);
    // GDI cannot delete an object that is still selected, so the old ones go back first.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteObject(hfont);
    DeleteDC(dc);
    return 0;
}
