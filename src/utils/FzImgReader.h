// JPEG (arithmetic-coded or otherwise refused) and JPEG 2000 decoding through MuPDF.
#pragma once

#include "platform/GdiPlus.h"

namespace FzImgReader {
// JPEG: 24bppRGB (grey expanded) or 32bppCMYK; JPEG 2000: 32bppARGB. Null on failure.
Gdiplus::Bitmap* Decode(const BYTE* data, size_t length);
}  // namespace FzImgReader
