// Image type sniffing, header-only size reading and decoding of encoded image bytes.
#pragma once

#include "platform/GdiPlus.h"

enum ImageKind {
    ImageKind_Unknown = 0,
    ImageKind_Bmp = 1,
    ImageKind_Gif = 2,
    ImageKind_Jpeg = 3,
    ImageKind_Jxr = 4,
    ImageKind_Png = 5,
    ImageKind_Tga = 6,
    ImageKind_Tiff = 7,
    ImageKind_Webp = 8,
    ImageKind_Jp2 = 9,
};

// The buffers are only read during the call; null data with length 0 is allowed.
ImageKind ImageKindFromData(const BYTE* data, size_t length);
// Canonical extension of the kind (u".jpg", ...), a constant string; null when unrecognised.
const WCHAR* ImageExtFromData(const BYTE* data, size_t length);
const WCHAR* ImageKindExt(ImageKind kind);
// Decodes any supported image; the caller owns the result. Null on any failure.
Gdiplus::Bitmap* DecodeImageBytes(const BYTE* data, size_t length);
// Pixel size from the header; decodes only when the header gives nothing. (0, 0) when unknown.
Gdiplus::Size ImageSizeFromData(const BYTE* data, size_t length);
// The header part alone: never decodes.
Gdiplus::Size ImageSizeFromHeader(const BYTE* data, size_t length);
