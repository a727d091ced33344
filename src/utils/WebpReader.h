// WebP decoding over libwebp into 32-bit ARGB bitmaps.
#pragma once

#include "platform/GdiPlus.h"

namespace WebpReader {
Gdiplus::Size SizeFromData(const BYTE* data, size_t length);  // (0, 0) when not readable
Gdiplus::Bitmap* Decode(const BYTE* data, size_t length);
}  // namespace WebpReader
