// Small text helpers of the page formatter.
#include "layout/FormatterText.h"

namespace {

// Decodes one UTF-8 character; invalid bytes decode as U+FFFD, one byte each.
uint32_t DecodeUtf8(const unsigned char* s, size_t len, size_t* used) {
    unsigned char c = s[0];
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
        *used = 1;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        *used = 1;
        return 0xFFFD;
    }
    if (extra >= len) {
        *used = 1;
        return 0xFFFD;
    }
    for (size_t i = 1; i <= extra; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            *used = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
        *used = 1;
        return 0xFFFD;
    }
    *used = extra + 1;
    return cp;
}

size_t UnitsNeeded(const unsigned char* s, size_t len, size_t limit) {
    size_t units = 0;
    for (size_t i = 0; i < len && units <= limit;) {
        size_t used = 1;
        uint32_t cp = DecodeUtf8(s + i, len - i, &used);
        units += cp >= 0x10000 ? 2 : 1;
        i += used;
    }
    return units;
}

} // namespace

size_t ConvertRunToWide(const char* s, size_t len, WCHAR* buffer, uint32_t* byteOffsets, size_t* consumed) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    size_t limit = len;
    if (UnitsNeeded(u, len, 511) > 511) limit = len < 256 ? len : 256;
    size_t units = 0;
    size_t i = 0;
    while (i < limit) {
        size_t used = 1;
        uint32_t cp = DecodeUtf8(u + i, len - i, &used);
        if (i + used > limit) break;  // a character cut by the 256-byte limit waits for the next part
        if (units + (cp >= 0x10000 ? 2 : 1) > 511) break;
        if (cp != 0xAD) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                byteOffsets[units] = (uint32_t)i;
                buffer[units++] = (WCHAR)(0xD800 + (cp >> 10));
                byteOffsets[units] = (uint32_t)i;
                buffer[units++] = (WCHAR)(0xDC00 + (cp & 0x3FF));
            } else {
                byteOffsets[units] = (uint32_t)i;
                buffer[units++] = (WCHAR)cp;
            }
        }
        i += used;
    }
    if (i == 0 && len > 0) {
        // A single character longer than the limit cannot happen with UTF-8, but never stall.
        size_t used = 1;
        DecodeUtf8(u, len, &used);
        i = used;
    }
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
