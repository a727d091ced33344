// Small text helpers of the page formatter: UTF-8 runs into UTF-16 with byte positions, character classes, measuring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/TextPainter.h"
#include "platform/WinTypes.h"

// Converts the start of a UTF-8 run into `buffer` (512 units): all of it when it fits in 511
// units, else only its first 256 bytes (cut at a character boundary). Soft hyphens are
// dropped. byteOffsets[i] receives the byte offset in the run of unit i; *consumed the bytes
// converted. Returns the number of units written (the buffer is zero-terminated).
size_t ConvertRunToWide(const char* s, size_t len, WCHAR* buffer, uint32_t* byteOffsets, size_t* consumed);

// Letters and digits of any script; punctuation, symbols and spaces are not.
bool IsLetterOrDigit(WCHAR c);

// Width and height of a measured text (0 without a painter).
void MeasureSize(TextPainter* painter, const WCHAR* text, size_t len, float* width, float* height);
float MeasureWidth(TextPainter* painter, const WCHAR* text, size_t len);
