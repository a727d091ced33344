// JPEG XR decoding over jxrlib into 32-bit ARGB bitmaps with the frame's resolution.
#pragma once

#include "platform/GdiPlus.h"

namespace JxrReader {
Gdiplus::Bitmap* Decode(const BYTE* data, size_t length);
}  // namespace JxrReader
