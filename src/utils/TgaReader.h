// Truevision TGA reading: sniffing, pixel-format choice, decoding with extension-area properties.
#pragma once

#include "platform/GdiPlus.h"

namespace TargaDecoder {
// The TGA test of content sniffing (footer signature, or a plausible header).
bool HasSignature(const BYTE* data, size_t length);
// Pixel format for an 18-byte header and an attributes type (0 none, 3 alpha, 4 premultiplied);
// PixelFormatUndefined when the combination is not supported.
Gdiplus::PixelFormat PixelFormatFor(const BYTE* header, int attributesType);
// Null on failure; a truncated image is never returned partly decoded.
Gdiplus::Bitmap* Decode(const BYTE* data, size_t length);
}  // namespace TargaDecoder
