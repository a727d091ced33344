// GDI+ bitmaps (pixel formats, locking, frames, properties), matrices and drawing over cairo.
#include "platform/GdiPlusInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Gdiplus {

// The extern declarations in the header give these objects external linkage. A const at namespace
// scope is otherwise private to its own translation unit, and other users would fail to link.
const GUID FrameDimensionTime = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
const GUID FrameDimensionPage = {0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};
const GUID FrameDimensionResolution = {0x84236f7b, 0x3bd3, 0x428f, {0x8d, 0xab, 0x4e, 0xa1, 0x43, 0x9c, 0xa3, 0x15}};

// Gatekeeper for allocating, wrapping and locking pixels. The list has to match the switches in
// ToBgra and FromBgra: a format absent there reads as transparent black and writes nothing. Each
// format listed takes whole bytes per pixel (2, 3 or 4), which the size / 8 offset arithmetic
// further down relies on.
bool IsSupportedPixelFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat16bppRGB555:
        case PixelFormat16bppARGB1555:
        case PixelFormat24bppRGB:
        case PixelFormat32bppRGB:
        case PixelFormat32bppARGB:
        case PixelFormat32bppPARGB:
        case PixelFormat32bppCMYK:
            return true;
        default:
            return false;
    }
}

// Rounds a row up to whole 32-bit words. Three pixels at 24 bits are 72 bits: (72 + 31) / 32 = 3
// words, so 12 bytes, of which 9 hold pixels. The product is taken in 64 bits because a large
// width times 32 would overflow INT.
static INT StrideFor(INT width, PixelFormat format) {
    return INT(((INT64(width) * GetPixelFormatSize(format) + 31) / 32) * 4);
}

// The fields change only once the new buffer exists, so a caller that gets false still has its old
// pixels and size. On success the previous owned buffer is freed and pointers into it go stale.
// With Fill_Overwritten the bytes start indeterminate, row padding included, so the caller must
// write each pixel before anything reads it.
bool GpImage::Allocate(INT w, INT h, PixelFormat f, Fill fill) {
    if (w <= 0 || h <= 0 || !IsSupportedPixelFormat(f)) return false;
    // Multiplying as UINT64 keeps the product from wrapping, and the cap bounds the byte size
    // computed below.
    if (UINT64(w) * UINT64(h) > kMaxBitmapPixels) return false;
    INT s = StrideFor(w, f);
    size_t size = size_t(s) * size_t(h);
    std::unique_ptr<BYTE[]> pixels(fill == Fill_Zero ? new (std::nothrow) BYTE[size]() : new (std::nothrow) BYTE[size]);
    if (!pixels) return false;
    owned = std::move(pixels);
    scan0 = owned.get();
    width = w;
    height = h;
    stride = s;
    format = f;
    return true;
}

// ---- Pixel conversion ------------------------------------------------------------------

static inline BYTE Div255(UINT v) { return BYTE((v + 127) / 255); }

// Reads n pixels of format f and writes them as B,G,R,A with straight alpha, the common form that
// ConvertRow and GdipBitmapGetPixel work from. dst needs 4 * n bytes. Formats that carry no alpha
// come out opaque.
static void ToBgra(const BYTE* src, PixelFormat f, BYTE* dst, INT n) {
    for (INT i = 0; i < n; i++, dst += 4) {
        switch (f) {
            case PixelFormat24bppRGB:
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
                src += 3;
                break;
            case PixelFormat32bppRGB:
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
                src += 4;
                break;
            case PixelFormat32bppARGB:
                memcpy(dst, src, 4);
                src += 4;
                break;
            case PixelFormat32bppPARGB: {
                BYTE a = src[3];
                // At zero alpha the colour cannot be recovered and the division below would be by
                // zero, so the pixel becomes transparent black.
                if (a == 0) {
                    memset(dst, 0, 4);
                } else {
                    // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (64
                    // * 255 + 64) / 128 = 128. The clamp covers a colour byte larger than its
                    // alpha: 200 at alpha 100 would give 510 and wrap in a BYTE.
                    for (int c = 0; c < 3; c++) dst[c] = BYTE(std::min<UINT>(255, (src[c] * 255u + a / 2) / a));
                    dst[3] = a;
                }
                src += 4;
                break;
            }
            case PixelFormat32bppCMYK: {
                // Ink values grow with coverage, so they are inverted into light first, and each
                // channel is then scaled by what the black ink lets through. C,M,Y,K = 0, 127,
                // 191, 55 gives k = 200 and R,G,B = 200, 100, 50.
                UINT k = 255 - src[3];
                dst[2] = Div255((255 - src[0]) * k);
                dst[1] = Div255((255 - src[1]) * k);
                dst[0] = Div255((255 - src[2]) * k);
                dst[3] = 255;
                src += 4;
                break;
            }
            case PixelFormat16bppRGB555:
            case PixelFormat16bppARGB1555: {
                // Assembles the word low byte first, so the result does not depend on the byte
                // order of the host.
                UINT w = src[0] | (src[1] << 8);
                UINT r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
                // Repeats the top three bits of each 5-bit value in the low bits to reach the full
                // range: 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132. A shift alone
                // would leave white at 248.
                dst[0] = BYTE((b << 3) | (b >> 2));
                dst[1] = BYTE((g << 3) | (g >> 2));
                dst[2] = BYTE((r << 3) | (r >> 2));
                // Bit 15 counts as alpha in the ARGB1555 layout only; for RGB555 it is ignored and
                // the pixel is opaque.
                dst[3] = (f == PixelFormat16bppRGB555 || (w & 0x8000)) ? 255 : 0;
                src += 2;
                break;
            }
            default:
                memset(dst, 0, 4);
                break;
        }
    }
}

// Counterpart of ToBgra. For the formats without alpha the alpha byte is dropped, not blended
// against a background, so a fully transparent pixel shows its stored colour after conversion.
static void FromBgra(const BYTE* src, BYTE* dst, PixelFormat f, INT n) {
    for (INT i = 0; i < n; i++, src += 4) {
        switch (f) {
            case PixelFormat24bppRGB:
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
                dst += 3;
                break;
            case PixelFormat32bppRGB:
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
                dst += 4;
                break;
            case PixelFormat32bppARGB:
                memcpy(dst, src, 4);
                dst += 4;
                break;
            case PixelFormat32bppPARGB: {
                UINT a = src[3];
                // Colour 128 at alpha 128 becomes (16384 + 127) / 255 = 64. Low alpha loses colour
                // detail for good: at alpha 1 a channel can only be 0 or 1.
                for (int c = 0; c < 3; c++) dst[c] = Div255(src[c] * a);
                dst[3] = BYTE(a);
                dst += 4;
                break;
            }
            case PixelFormat32bppCMYK: {
                // Black takes the ink that all three colours share, and the rest is rescaled over
                // what remains. R,G,B = 200, 100, 50 gives c, m, y = 55, 155, 205, so K = 55 and
                // C, M, Y = 0, 100 * 255 / 200 = 127, 150 * 255 / 200 = 191.
                UINT c = 255 - src[2], m = 255 - src[1], y = 255 - src[0];
                UINT k = std::min(c, std::min(m, y));
                // For pure black, 255 - k would be a zero divisor in the other branch.
                if (k == 255) {
                    dst[0] = dst[1] = dst[2] = 0;
                } else {
                    dst[0] = BYTE((c - k) * 255 / (255 - k));
                    dst[1] = BYTE((m - k) * 255 / (255 - k));
                    dst[2] = BYTE((y - k) * 255 / (255 - k));
                }
                dst[3] = BYTE(k);
                dst += 4;
                break;
            }
            case PixelFormat16bppRGB555:
            case PixelFormat16bppARGB1555: {
                // Truncating to five bits exactly reverses the widening in ToBgra (132 >> 3 = 16),
                // so colours that started as 16-bit values survive a round trip.
                UINT w = ((src[2] >> 3) << 10) | ((src[1] >> 3) << 5) | (src[0] >> 3);
                // A single bit is left for alpha, so 128 and above turn opaque and anything lower
                // turns transparent.
                if (f == PixelFormat16bppARGB1555 && src[3] >= 128) w |= 0x8000;
                dst[0] = BYTE(w), dst[1] = BYTE(w >> 8);
                dst += 2;
                break;
            }
            default:
                break;
        }
    }
}

// Converts through a small stack buffer, so there is no row-sized allocation that could fail. A
// row of 600 pixels goes in pieces of 256, 256 and 88. Source and destination must not overlap.
void ConvertRow(const BYTE* src, PixelFormat srcFormat, BYTE* dst, PixelFormat dstFormat, INT count) {
    // A raw copy avoids the trip through straight alpha, which would round premultiplied colours
    // and redistribute the inks of CMYK. It also carries the unused byte of 32bppRGB over
    // unchanged.
    if (srcFormat == dstFormat) {
        memcpy(dst, src, size_t(count) * GetPixelFormatSize(srcFormat) / 8);
        return;
    }
    BYTE chunk[4 * 256];
    UINT srcBpp = GetPixelFormatSize(srcFormat) / 8, dstBpp = GetPixelFormatSize(dstFormat) / 8;
    while (count > 0) {
        INT n = std::min(count, 256);
        ToBgra(src, srcFormat, chunk, n);
        FromBgra(chunk, dst, dstFormat, n);
        src += n * srcBpp;
        dst += n * dstBpp;
        count -= n;
    }
}

// ---- Images ----------------------------------------------------------------------------

Status GdipCreateBitmapFromMemory(const BYTE* data, size_t length, GpBitmap** bitmap) {
    // Only the output pointer is checked before it is cleared. Any later failure then leaves null
    // there and not an old handle that the caller might dispose of twice.
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (!data || length == 0) return InvalidParameter;
    return DecodeImage(data, length, bitmap);
}

// The two cases differ in ownership: Allocate stores its buffer in owned, while caller memory is
// only recorded in scan0 and is not freed with the image. The stride argument is ignored when
// scan0 is null.
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (width <= 0 || height <= 0 || !IsSupportedPixelFormat(format)) return InvalidParameter;
    std::unique_ptr<GpImage> img(new (std::nothrow) GpImage);
    if (!img) return OutOfMemory;
    if (!scan0) {
        // A size above the pixel cap is reported here as OutOfMemory too, since Allocate does not
        // say why it refused.
        if (!img->Allocate(width, height, format)) return OutOfMemory;
    } else {
        // The minimum is the unpadded row: 3 pixels at 24 bits need 9 bytes, and with the
        // multiple-of-4 rule 12 is the smallest stride accepted. The magnitude is taken in 64 bits
        // because strides may be negative and abs of the lowest INT would overflow.
        INT64 minStride = (INT64(width) * GetPixelFormatSize(format) + 7) / 8;
        if (std::abs(INT64(stride)) < minStride || stride % 4 != 0) return InvalidParameter;
        img->width = width;
        img->height = height;
        img->format = format;
        img->stride = stride;
        img->scan0 = scan0;
    }
    *bitmap = img.release();
    return Ok;
}

// Null is accepted, because deleting null does nothing. That lets a wrapper whose creation failed
// run its destructor as usual.
Status GdipDisposeImage(GpImage* image) {
    delete image;
    return Ok;
}

// Fills the whole of dst from the equally large rectangle of src that starts at (x, y), converting
// the format row by row. It checks no bounds: the caller must have verified that the rectangle
// lies inside src.
static bool CopyPixelsInto(GpImage& dst, const GpImage& src, INT x, INT y) {
    for (INT row = 0; row < dst.height; row++) {
        const BYTE* s = src.Row(y + row) + size_t(x) * GetPixelFormatSize(src.format) / 8;
        ConvertRow(s, src.format, dst.Row(row), dst.format, dst.width);
    }
    return true;
}

// The result owns a copy of the pixels even when the source wraps caller memory, so it may outlive
// both. Resolution, properties, frame source and active frame index are carried over.
Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source,
                            GpBitmap** dstBitmap) {
    if (!source || !dstBitmap) return InvalidParameter;
    *dstBitmap = nullptr;
    if (source->locked) return WrongState;
    if (format == PixelFormatDontCare) format = source->format;
    // The sums are widened because x close to the largest INT plus width would wrap to a negative
    // number and pass the test.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || INT64(x) + width > source->width ||
        INT64(y) + height > source->height)
        return InvalidParameter;
    if (!IsSupportedPixelFormat(format)) return InvalidParameter;
    std::unique_ptr<GpImage> img(new (std::nothrow) GpImage);
    // Zeroing would be wasted work, since CopyPixelsInto writes all the pixels of the new image.
    if (!img || !img->Allocate(width, height, format, GpImage::Fill_Overwritten)) return OutOfMemory;
    CopyPixelsInto(*img, *source, x, y);
    img->dpiX = source->dpiX;
    img->dpiY = source->dpiY;
    img->properties = source->properties;
    img->frames = source->frames;
    img->activeFrame = source->activeFrame;
    *dstBitmap = img.release();
    return Ok;
}

// Each value is rounded by itself, halves away from zero, so the far edge can shift: x = 0.5 and
// width = 1.5 become 1 and 2, which ends at 3 where the request ended at 2.
Status GdipCloneBitmapArea(REAL x, REAL y, REAL width, REAL height, PixelFormat format, GpBitmap* source,
                           GpBitmap** dstBitmap) {
    return GdipCloneBitmapAreaI(INT(std::lround(x)), INT(std::lround(y)), INT(std::lround(width)),
                                INT(std::lround(height)), format, source, dstBitmap);
}

Status GdipCloneImage(GpImage* image, GpImage** cloneImage) {
    if (!image || !cloneImage) return InvalidParameter;
    return GdipCloneBitmapAreaI(0, 0, image->width, image->height, image->format, image, cloneImage);
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
    if (!image || !width) return InvalidParameter;
    *width = UINT(image->width);
    return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
    if (!image || !height) return InvalidParameter;
    *height = UINT(image->height);
    return Ok;
}

Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
    if (!image || !format) return InvalidParameter;
    *format = image->format;
    return Ok;
}

Status GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution) {
    if (!image || !resolution) return InvalidParameter;
    *resolution = image->dpiX;
    return Ok;
}

Status GdipGetImageVerticalResolution(GpImage* image, REAL* resolution) {
    if (!image || !resolution) return InvalidParameter;
    *resolution = image->dpiY;
    return Ok;
}

Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi) {
    // Writing the test as !(dpi > 0) turns away NaN along with zero and negative values. The
    // pixels are not rescaled.
    if (!bitmap || !(xdpi > 0) || !(ydpi > 0)) return InvalidParameter;
    bitmap->dpiX = xdpi;
    bitmap->dpiY = ydpi;
    return Ok;
}

// Hands out the rectangle either as a pointer straight into the bitmap, when the format matches,
// or as a buffer in the requested format, held in lockBuffer or supplied by the caller. Rectangle,
// flags and format are remembered for GdipBitmapUnlockBits. The locked flag is set last, so a
// failed call leaves the bitmap unlocked.
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
    if (!bitmap || !data) return InvalidParameter;
    if (bitmap->locked) return WrongState;
    Rect r = rect ? *rect : Rect(0, 0, bitmap->width, bitmap->height);
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || INT64(r.X) + r.Width > bitmap->width ||
        INT64(r.Y) + r.Height > bitmap->height)
        return InvalidParameter;
    if (!IsSupportedPixelFormat(format) || !(flags & (ImageLockModeRead | ImageLockModeWrite))) return InvalidParameter;
    // Scan0 and Stride are inputs only under the user buffer flag, and they are read here because
    // both are overwritten further down. A null Scan0 is treated as if no buffer had been
    // supplied.
    BYTE* userBuffer = (flags & ImageLockModeUserInputBuf) ? static_cast<BYTE*>(data->Scan0) : nullptr;
    INT userStride = data->Stride;
    bitmap->lockBuffer.reset();
    bitmap->lockRect = r;
    bitmap->lockFlags = flags;
    bitmap->lockFormat = format;
    // Direct access: writes reach the bitmap at once, and Stride spans a full bitmap row, so bytes
    // beyond the rectangle's width belong to neighbouring pixels.
    if (format == bitmap->format && !userBuffer) {
        data->Scan0 = bitmap->Row(r.Y) + size_t(r.X) * GetPixelFormatSize(format) / 8;
        data->Stride = bitmap->stride;
    } else {
        BYTE* buffer = userBuffer;
        INT stride = userStride;
        if (!buffer) {
            stride = StrideFor(r.Width, format);
            // The buffer starts as zeros, and a write-only lock does not load the existing pixels
            // into it. The caller has to fill the whole rectangle, or the parts left alone go back
            // as zeros on unlock.
            bitmap->lockBuffer.reset(new (std::nothrow) BYTE[size_t(stride) * size_t(r.Height)]());
            if (!bitmap->lockBuffer) return OutOfMemory;
            buffer = bitmap->lockBuffer.get();
        } else if (std::abs(INT64(stride)) < (INT64(r.Width) * GetPixelFormatSize(format) + 7) / 8) {
            return InvalidParameter;
        }
        if (flags & ImageLockModeRead) {
            UINT srcBpp = GetPixelFormatSize(bitmap->format) / 8;
            // The row offset is computed as ptrdiff_t, so a negative caller stride walks backwards
            // through memory and a large buffer does not overflow INT.
            for (INT y = 0; y < r.Height; y++)
                ConvertRow(bitmap->Row(r.Y + y) + size_t(r.X) * srcBpp, bitmap->format, buffer + ptrdiff_t(y) * stride,
                           format, r.Width);
        }
        data->Scan0 = buffer;
        data->Stride = stride;
        bitmap->lockStride = stride;
    }
    data->Width = UINT(r.Width);
    data->Height = UINT(r.Height);
    data->PixelFormat = format;
    data->Reserved = 0;
    bitmap->locked = true;
    return Ok;
}

// Expects the structure that the lock call filled in, because the write-back takes Scan0 and
// Stride from it. Rectangle and format come from the values stored in the bitmap.
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data) {
    if (!bitmap || !data) return InvalidParameter;
    if (!bitmap->locked) return WrongState;
    const Rect& r = bitmap->lockRect;
    bool converted = bitmap->lockFormat != bitmap->format || (bitmap->lockFlags & ImageLockModeUserInputBuf);
    // Edits made in a converted buffer are dropped unless the lock asked for writing.
    if (converted && (bitmap->lockFlags & ImageLockModeWrite)) {
        const BYTE* buffer = static_cast<const BYTE*>(data->Scan0);
        UINT dstBpp = GetPixelFormatSize(bitmap->format) / 8;
        for (INT y = 0; y < r.Height; y++)
            ConvertRow(buffer + ptrdiff_t(y) * data->Stride, bitmap->lockFormat,
                       bitmap->Row(r.Y + y) + size_t(r.X) * dstBpp, bitmap->format, r.Width);
    }
    // A Scan0 that pointed into lockBuffer dangles from here on.
    bitmap->lockBuffer.reset();
    bitmap->locked = false;
    return Ok;
}

Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
    if (!bitmap || !color || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
    if (bitmap->locked) return WrongState;
    BYTE bgra[4];
    ToBgra(bitmap->Row(y) + size_t(x) * GetPixelFormatSize(bitmap->format) / 8, bitmap->format, bgra, 1);
    *color = Color::MakeARGB(bgra[3], bgra[2], bgra[1], bgra[0]);
    return Ok;
}

Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color) {
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
    if (bitmap->locked) return WrongState;
    // Splits the number low byte first into B,G,R,A: 0x80FF4000 becomes 00, 40, FF, 80.
    BYTE bgra[4] = {BYTE(color), BYTE(color >> 8), BYTE(color >> 16), BYTE(color >> 24)};
    FromBgra(bgra, bitmap->Row(y) + size_t(x) * GetPixelFormatSize(bitmap->format) / 8, bitmap->format, 1);
    return Ok;
}

// ---- Frames ----------------------------------------------------------------------------

Status GdipImageGetFrameDimensionsCount(GpImage* image, UINT* count) {
    if (!image || !count) return InvalidParameter;
    *count = 1;
    return Ok;
}

Status GdipImageGetFrameDimensionsList(GpImage* image, GUID* dimensionIDs, UINT count) {
    if (!image || !dimensionIDs || count != 1) return InvalidParameter;
    // An image without a frame source is presented as having a single page.
    dimensionIDs[0] = image->frames ? image->frames->Dimension() : FrameDimensionPage;
    return Ok;
}

Status GdipImageGetFrameCount(GpImage* image, const GUID* dimensionID, UINT* count) {
    if (!image || !dimensionID || !count) return InvalidParameter;
    // The image's own dimension is tested first so that it reports its real count. The other known
    // dimensions then count as one frame, and an unknown GUID is an error.
    if (image->frames && *dimensionID == image->frames->Dimension())
        *count = image->frames->FrameCount();
    else if (*dimensionID == FrameDimensionPage || *dimensionID == FrameDimensionTime ||
             *dimensionID == FrameDimensionResolution)
        *count = 1;
    else
        return InvalidParameter;
    return Ok;
}

Status GdipImageSelectActiveFrame(GpImage* image, const GUID* dimensionID, UINT frameIndex) {
    if (!image || !dimensionID) return InvalidParameter;
    if (image->locked) return WrongState;
    // Without a frame source, or for a dimension that is not the image's own, index 0 succeeds
    // without decoding anything. The current frame stays as it is, so this is no way to rewind an
    // animation.
    if (!image->frames || !(*dimensionID == image->frames->Dimension()))
        return frameIndex == 0 ? Ok : InvalidParameter;
    if (frameIndex >= image->frames->FrameCount()) return InvalidParameter;
    // The local shared_ptr keeps the frame source alive for the whole call, even if decoding into
    // the image replaces its frames member.
    std::shared_ptr<const FrameSource> frames = image->frames;
    if (!frames->DecodeFrame(frameIndex, *image)) return GenericError;
    image->activeFrame = frameIndex;
    return Ok;
}

// ---- Property items --------------------------------------------------------------------

static const StoredProperty* FindProperty(const GpImage* image, PROPID id) {
    // Returns the first match as a pointer into the vector, so it is valid only until a property
    // is added or removed.
    for (const StoredProperty& p : image->properties)
        if (p.id == id) return &p;
    return nullptr;
}

Status GdipGetPropertyCount(GpImage* image, UINT* numOfProperty) {
    if (!image || !numOfProperty) return InvalidParameter;
    *numOfProperty = UINT(image->properties.size());
    return Ok;
}

Status GdipGetPropertyIdList(GpImage* image, UINT numOfProperty, PROPID* list) {
    // The count must equal the number of properties exactly; a larger list is refused as well.
    if (!image || !list || numOfProperty != image->properties.size()) return InvalidParameter;
    for (UINT i = 0; i < numOfProperty; i++) list[i] = image->properties[i].id;
    return Ok;
}

Status GdipGetPropertyItemSize(GpImage* image, PROPID propId, UINT* size) {
    if (!image || !size) return InvalidParameter;
    const StoredProperty* p = FindProperty(image, propId);
    if (!p) return PropertyNotFound;
    *size = UINT(sizeof(PropertyItem) + p->value.size());
    return Ok;
}

Status GdipGetPropertyItem(GpImage* image, PROPID propId, UINT propSize, PropertyItem* buffer) {
    if (!image || !buffer) return InvalidParameter;
    const StoredProperty* p = FindProperty(image, propId);
    if (!p) return PropertyNotFound;
    if (propSize < sizeof(PropertyItem) + p->value.size()) return InvalidParameter;
    buffer->id = p->id;
    buffer->type = p->type;
    buffer->length = ULONG(p->value.size());
    // The value sits behind the header in the caller's block. A PropertyItem copied elsewhere
    // therefore still points into the original block.
    buffer->value = reinterpret_cast<BYTE*>(buffer) + sizeof(PropertyItem);
    // An empty vector may return a null data pointer, which memcpy must not receive even for a
    // length of zero.
    if (!p->value.empty()) memcpy(buffer->value, p->value.data(), p->value.size());
    return Ok;
}

Status GdipSetPropertyItem(GpImage* image, const PropertyItem* item) {
    if (!image || !item || (item->length > 0 && !item->value)) return InvalidParameter;
    StoredProperty p;
    p.id = item->id;
    p.type = item->type;
    const BYTE* v = static_cast<const BYTE*>(item->value);
    p.value.assign(v, v + item->length);
    // A known id is replaced where it stands, so the order seen by GdipGetPropertyIdList stays
    // stable; a new id goes to the end.
    for (StoredProperty& existing : image->properties) {
        if (existing.id == item->id) {
            existing = std::move(p);
            return Ok;
        }
    }
    image->properties.push_back(std::move(p));
    return Ok;
}

Status GdipRemovePropertyItem(GpImage* image, PROPID propId) {
    if (!image) return InvalidParameter;
    for (auto it = image->properties.begin(); it != image->properties.end(); ++it) {
        if (it->id == propId) {
            image->properties.erase(it);
            return Ok;
        }
    }
    return PropertyNotFound;
}

// ---- Matrices --------------------------------------------------------------------------
// Row-vector convention: a point p maps to p * M, M = [m11 m12; m21 m22; dx dy].
// Prepend makes the new operation apply first (T * M), append last (M * T).

static void Multiply(const REAL* a, const REAL* b, REAL* out) {
    // Results collect in a local array because Combine passes m->m both as an input and as the
    // output. Writing directly would overwrite elements that later lines still read.
    double r[6];
    r[0] = double(a[0]) * b[0] + double(a[1]) * b[2];
    r[1] = double(a[0]) * b[1] + double(a[1]) * b[3];
    r[2] = double(a[2]) * b[0] + double(a[3]) * b[2];
    r[3] = double(a[2]) * b[1] + double(a[3]) * b[3];
    r[4] = double(a[4]) * b[0] + double(a[5]) * b[2] + b[4];
    r[5] = double(a[4]) * b[1] + double(a[5]) * b[3] + b[5];
    for (int i = 0; i < 6; i++) out[i] = REAL(r[i]);
}

// With M scaling by 2 and t moving by 10, prepending maps x = 0 to (0 + 10) * 2 = 20, while
// appending maps it to 0 * 2 + 10 = 10. Any order value other than Append is handled as Prepend.
static void Combine(GpMatrix* m, const REAL* t, MatrixOrder order) {
    if (order == MatrixOrderAppend)
        Multiply(m->m, t, m->m);
    else
        Multiply(t, m->m, m->m);
}

static void RotationElements(REAL angle, REAL* t) {
    // fmod keeps the sign, so negative angles are moved up by one turn: -90 becomes 270, and 450
    // becomes 90. The exact comparisons below depend on this range.
    double a = std::fmod(double(angle), 360.0);
    if (a < 0) a += 360;
    double c, s;
    // Quarter turns stay exact, so rotated page sizes do not pick up rounding noise.
    if (a == 0) c = 1, s = 0;
    else if (a == 90) c = 0, s = 1;
    else if (a == 180) c = -1, s = 0;
    else if (a == 270) c = 0, s = -1;
    else {
        double rad = a * M_PI / 180.0;
        c = std::cos(rad), s = std::sin(rad);
    }
    // For 90 degrees the point (1, 0) maps to (0, 1), which is clockwise where the y axis points
    // down.
    t[0] = REAL(c), t[1] = REAL(s), t[2] = REAL(-s), t[3] = REAL(c), t[4] = 0, t[5] = 0;
}

Status GdipCreateMatrix(GpMatrix** matrix) {
    if (!matrix) return InvalidParameter;
    *matrix = new (std::nothrow) GpMatrix;
    return *matrix ? Ok : OutOfMemory;
}

Status GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix) {
    Status s = GdipCreateMatrix(matrix);
    if (s == Ok) GdipSetMatrixElements(*matrix, m11, m12, m21, m22, dx, dy);
    return s;
}

Status GdipCloneMatrix(GpMatrix* matrix, GpMatrix** cloneMatrix) {
    if (!matrix || !cloneMatrix) return InvalidParameter;
    *cloneMatrix = new (std::nothrow) GpMatrix(*matrix);
    return *cloneMatrix ? Ok : OutOfMemory;
}

Status GdipDeleteMatrix(GpMatrix* matrix) {
    delete matrix;
    return Ok;
}

Status GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
    if (!matrix) return InvalidParameter;
    REAL v[6] = {m11, m12, m21, m22, dx, dy};
    memcpy(matrix->m, v, sizeof(v));
    return Ok;
}

Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* matrixOut) {
    if (!matrix || !matrixOut) return InvalidParameter;
    memcpy(matrixOut, matrix->m, sizeof(matrix->m));
    return Ok;
}

Status GdipMultiplyMatrix(GpMatrix* matrix, const GpMatrix* matrix2, MatrixOrder order) {
    if (!matrix || !matrix2) return InvalidParameter;
    // Working from a copy allows matrix2 to be matrix itself, which squares it.
    REAL t[6];
    memcpy(t, matrix2->m, sizeof(t));
    Combine(matrix, t, order);
    return Ok;
}

Status GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, MatrixOrder order) {
    if (!matrix) return InvalidParameter;
    REAL t[6] = {1, 0, 0, 1, offsetX, offsetY};
    Combine(matrix, t, order);
    return Ok;
}

Status GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, MatrixOrder order) {
    if (!matrix) return InvalidParameter;
    REAL t[6] = {scaleX, 0, 0, scaleY, 0, 0};
    Combine(matrix, t, order);
    return Ok;
}

Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order) {
    if (!matrix) return InvalidParameter;
    REAL t[6];
    RotationElements(angle, t);
    Combine(matrix, t, order);
    return Ok;
}

Status GdipInvertMatrix(GpMatrix* matrix) {
    if (!matrix) return InvalidParameter;
    const REAL* m = matrix->m;
    double det = double(m[0]) * m[3] - double(m[1]) * m[2];
    // A determinant of zero, infinity or NaN is refused before anything is written, so the matrix
    // keeps its elements. GdipIsMatrixInvertible applies the same test and has to stay in step
    // with it.
    if (det == 0 || !std::isfinite(det)) return InvalidParameter;
    double r[6];
    r[0] = m[3] / det;
    r[1] = -m[1] / det;
    r[2] = -m[2] / det;
    r[3] = m[0] / det;
    // The inverse offset is the negated offset passed through the inverted 2x2 part. For scale 2
    // and offset (10, 20) the determinant is 4, giving (0 * 20 - 2 * 10) / 4 = -5 and likewise
    // -10.
    r[4] = (double(m[2]) * m[5] - double(m[3]) * m[4]) / det;
    r[5] = (double(m[1]) * m[4] - double(m[0]) * m[5]) / det;
    for (int i = 0; i < 6; i++) matrix->m[i] = REAL(r[i]);
    return Ok;
}

Status GdipTransformMatrixPoints(GpMatrix* matrix, PointF* pts, INT count) {
    if (!matrix || !pts || count < 0) return InvalidParameter;
    const REAL* m = matrix->m;
    for (INT i = 0; i < count; i++) {
        // Both coordinates are read first, because the new Y still needs the old X.
        double x = pts[i].X, y = pts[i].Y;
        pts[i].X = REAL(x * m[0] + y * m[2] + m[4]);
        pts[i].Y = REAL(x * m[1] + y * m[3] + m[5]);
    }
    return Ok;
}

Status GdipIsMatrixInvertible(const GpMatrix* matrix, BOOL* result) {
    if (!matrix || !result) return InvalidParameter;
    double det = double(matrix->m[0]) * matrix->m[3] - double(matrix->m[1]) * matrix->m[2];
    *result = det != 0 && std::isfinite(det);
    return Ok;
}

// ---- Attributes, brushes, pens, regions ------------------------------------------------

Status GdipCreateImageAttributes(GpImageAttributes** imageattr) {
    if (!imageattr) return InvalidParameter;
    *imageattr = new (std::nothrow) GpImageAttributes;
    return *imageattr ? Ok : OutOfMemory;
}

Status GdipDisposeImageAttributes(GpImageAttributes* imageattr) {
    delete imageattr;
    return Ok;
}

Status GdipSetImageAttributesWrapMode(GpImageAttributes* imageAttr, WrapMode wrap, ARGB argb, BOOL) {
    // The range test relies on Tile being the lowest and Clamp the highest value of the enum. The
    // last argument is ignored.
    if (!imageAttr || wrap < WrapModeTile || wrap > WrapModeClamp) return InvalidParameter;
    imageAttr->wrap = wrap;
    imageAttr->wrapColor = argb;
    imageAttr->hasWrap = true;
    return Ok;
}

Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
    if (!brush) return InvalidParameter;
    *brush = new (std::nothrow) GpBrush;
    if (!*brush) return OutOfMemory;
    (*brush)->color = color;
    return Ok;
}

Status GdipSetSolidFillColor(GpSolidFill* brush, ARGB color) {
    if (!brush) return InvalidParameter;
    brush->color = color;
    return Ok;
}

Status GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
    if (!brush || !color) return InvalidParameter;
    *color = brush->color;
    return Ok;
}

Status GdipDeleteBrush(GpBrush* brush) {
    delete brush;
    return Ok;
}

Status GdipCreatePen1(ARGB color, REAL width, GpUnit, GpPen** pen) {
    // !(width >= 0) also catches NaN, while a width of 0 is allowed. On this path *pen is left
    // unwritten, so callers should start with a null handle. The unit argument has no effect.
    if (!pen || !(width >= 0)) return InvalidParameter;
    *pen = new (std::nothrow) GpPen;
    if (!*pen) return OutOfMemory;
    (*pen)->color = color;
    (*pen)->width = width;
    return Ok;
}

Status GdipDeletePen(GpPen* pen) {
    delete pen;
    return Ok;
}

Status GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count) {
    if (!pen || count < 0 || (count > 0 && !dashes)) return InvalidParameter;
    // All entries are checked before the assignment, so a rejected array leaves the previous
    // pattern in place. A count of 0 clears the pattern.
    for (INT i = 0; i < count; i++) {
        if (!(dashes[i] > 0)) return InvalidParameter;
    }
    pen->dashes.assign(dashes, dashes + count);
    return Ok;
}

Status GdipSetPenDashOffset(GpPen* pen, REAL offset) {
    if (!pen) return InvalidParameter;
    pen->dashOffset = offset;
    return Ok;
}

Status GdipCreateRegion(GpRegion** region) {
    if (!region) return InvalidParameter;
    *region = new (std::nothrow) GpRegion;
    return *region ? Ok : OutOfMemory;
}

Status GdipCreateRegionRect(const RectF* rect, GpRegion** region) {
    if (!rect) return InvalidParameter;
    Status s = GdipCreateRegion(region);
    if (s != Ok) return s;
    (*region)->infinite = false;
    (*region)->rects.push_back(*rect);
    return Ok;
}

Status GdipDeleteRegion(GpRegion* region) {
    delete region;
    return Ok;
}

Status GdipSetInfinite(GpRegion* region) {
    if (!region) return InvalidParameter;
    // The flag and the list describe the region together: infinite covers everything whatever the
    // list holds, and a cleared flag with no rectangles is the empty region.
    region->infinite = true;
    region->rects.clear();
    return Ok;
}

Status GdipSetEmpty(GpRegion* region) {
    if (!region) return InvalidParameter;
    region->infinite = false;
    region->rects.clear();
    return Ok;
}

static RectF Intersection(const RectF& a, const RectF& b) {
    REAL x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
    REAL x1 = std::min(a.GetRight(), b.GetRight()), y1 = std::min(a.GetBottom(), b.GetBottom());
    // Rectangles that only touch have no common area and give the all-zero rectangle. (0, 0, 10,
    // 10) and (5, 5, 10, 10) give (5, 5, 5, 5).
    if (x1 <= x0 || y1 <= y0) return RectF();
    return RectF(x0, y0, x1 - x0, y1 - y0);
}

Status GdipCombineRegionRect(GpRegion* region, const RectF* rect, CombineMode mode) {
    if (!region || !rect) return InvalidParameter;
    switch (mode) {
        case CombineModeReplace:
            region->infinite = false;
            region->rects.assign(1, *rect);
            return Ok;
        case CombineModeUnion:
            // Rectangles are appended without merging, so entries may overlap or repeat. An
            // infinite region already contains the new one.
            if (!region->infinite) region->rects.push_back(*rect);
            return Ok;
        case CombineModeIntersect:
            if (region->infinite) {
                region->infinite = false;
                region->rects.assign(1, *rect);
            } else {
                // Intersecting a union means clipping each member by itself. Members left without
                // area are dropped, and when none remain the region is empty.
                std::vector<RectF> kept;
                for (const RectF& r : region->rects) {
                    RectF i = Intersection(r, *rect);
                    if (!i.IsEmptyArea()) kept.push_back(i);
                }
                region->rects = std::move(kept);
            }
            return Ok;
    }
    return InvalidParameter;
}

Status GdipGetRegionBounds(GpRegion* region, GpGraphics*, RectF* rect) {
    if (!region || !rect) return InvalidParameter;
    // Infinity is represented by a large finite square centred on the origin, reaching from
    // -4194304 to 4194304 on both axes.
    if (region->infinite) {
        *rect = RectF(-4194304.0f, -4194304.0f, 8388608.0f, 8388608.0f);
        return Ok;
    }
    *rect = RectF();
    // The first flag keeps the initial zero rectangle out of the union, which would otherwise drag
    // the bounds to the origin. (10, 10, 5, 5) and (30, 20, 10, 10) give (10, 10, 30, 20).
    bool first = true;
    for (const RectF& r : region->rects) {
        if (r.IsEmptyArea()) continue;
        if (first) {
            *rect = r;
            first = false;
            continue;
        }
        REAL x0 = std::min(rect->X, r.X), y0 = std::min(rect->Y, r.Y);
        REAL x1 = std::max(rect->GetRight(), r.GetRight()), y1 = std::max(rect->GetBottom(), r.GetBottom());
        *rect = RectF(x0, y0, x1 - x0, y1 - y0);
    }
    return Ok;
}

Status GdipIsInfiniteRegion(GpRegion* region, GpGraphics*, BOOL* result) {
    if (!region || !result) return InvalidParameter;
    *result = region->infinite;
    return Ok;
}

Status GdipGetRegionScansCount(GpRegion* region, UINT* count, const GpMatrix*) {
    if (!region || !count) return InvalidParameter;
    *count = region->infinite ? 1 : UINT(region->rects.size());
    return Ok;
}

Status GdipGetRegionScans(GpRegion* region, RectF* rects, INT* count, const GpMatrix* matrix) {
    if (!region || !rects || !count) return InvalidParameter;
    if (region->infinite) {
        GdipGetRegionBounds(region, nullptr, rects);
        *count = 1;
        return Ok;
    }
    (void)matrix;
    // Copies the stored rectangles untransformed; rects must have room for the number that
    // GdipGetRegionScansCount reports.
    for (size_t i = 0; i < region->rects.size(); i++) rects[i] = region->rects[i];
    *count = INT(region->rects.size());
    return Ok;
}

}  // namespace Gdiplus
