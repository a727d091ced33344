// Small text helpers of the page formatter.
#include "layout/FormatterText.h"

#include "platform/CodePages.h"

namespace {

size_t UnitsNeeded(const char* s, size_t len, size_t limit) {
    size_t units = 0;
    for (size_t i = 0; i < len && units <= limit;) {
        DecodedChar c = DecodeUtf8Char(s + i, len - i);
        units += c.codePoint >= 0x10000 ? 2 : 1;
        i += c.length;
    }
    return units;
}

} // namespace

size_t ConvertRunToWide(const char* s, size_t len, WCHAR* buffer, uint32_t* byteOffsets, size_t* consumed) {
    size_t limit = len;
    if (UnitsNeeded(s, len, 511) > 511) limit = len < 256 ? len : 256;
    size_t units = 0;
    size_t i = 0;
    while (i < limit) {
        DecodedChar c = DecodeUtf8Char(s + i, len - i);
        if (i + c.length > limit) break;  // a character cut by the 256-byte limit waits for the next part
        if (units + (c.codePoint >= 0x10000 ? 2 : 1) > 511) break;
        if (c.codePoint != 0xAD) {
            size_t n = EncodeUtf16Char(c.codePoint, buffer + units);
            for (size_t k = 0; k < n; k++) byteOffsets[units++] = (uint32_t)i;
        }
        i += c.length;
    }
    if (i == 0 && len > 0) i = DecodeUtf8Char(s, len).length;  // never stall on a character past the limit
    buffer[units] = 0;
    byteOffsets[units] = (uint32_t)i;
    *consumed = i;
    return units;
}

bool IsLetterOrDigit(WCHAR c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Latin-1 punctuation and symbols, general punctuation, CJK punctuation and full-width
    // ASCII punctuation are the break opportunities inside long runs.
    if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9;
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;
    if (c >= 0x3000 && c <= 0x303F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    if (c >= 0xFF1A && c <= 0xFF20) return false;
    if (c == 0x060C || c == 0x061B || c == 0x061F || c == 0x06D4) return false;  // Arabic punctuation
    return true;
}

void MeasureSize(TextPainter* painter, const WCHAR* text, size_t len, float* width, float* height) {
    *width = 0;
    *height = 0;
    if (!painter || len == 0) return;
    Gdiplus::RectF r = painter->MeasureU16(text, (int)len);
    *width = r.Width;
    *height = r.Height;
}

float MeasureWidth(TextPainter* painter, const WCHAR* text, size_t len) {
    float width = 0, height = 0;
    MeasureSize(painter, text, len, &width, &height);
    return width;
}
