// JPEG and JPEG 2000 decoding through MuPDF, one context per image.
#include "utils/FzImgReader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <mupdf/fitz.h>
// Exported by MuPDF 1.21 but missing from its public headers.
void fz_load_jpeg_info(fz_context* ctx, const unsigned char* data, size_t size, int* w, int* h, int* xres, int* yres,
                       fz_colorspace** cspace, uint8_t* orientation);
}

#include "utils/ImageDecoding.h"
#include "platform/MupdfAllocator.h"

using namespace Gdiplus;

namespace {

// Turns JPEG and JPEG 2000 bytes into new GDI+ bitmaps. Decode picks the codec from the leading
// bytes and creates a MuPDF context that lives for that one call, so no state is kept between
// calls. The decoding calls that can throw run in small functions that exchange a plain struct
// with their caller, because fz_try unwinds with longjmp, which would skip C++ destructors.
// Success comes back as a flag, and failure becomes a null bitmap.
struct ContextDeleter {
    void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};
using ContextPtr = std::unique_ptr<fz_context, ContextDeleter>;

// The null lock argument means that the context must not be shared between threads. The empty
// callbacks replace MuPDF's default ones, which print to stderr. The result is null when no
// context could be created.
ContextPtr NewContext() {
    ContextPtr ctx(fz_new_context(BoundedMupdfAllocator(), nullptr, FZ_STORE_UNLIMITED));
    if (ctx) {
        fz_set_warning_callback(ctx.get(), [](void*, const char*) {}, nullptr);
        fz_set_error_callback(ctx.get(), [](void*, const char*) {}, nullptr);
    }
    return ctx;
}

struct JpegInfo {
    int width, height, xres, yres;
    int components;  // 0 for colour spaces the reader does not take
};

// Plain C inside: fz_try is setjmp-based.
bool LoadJpegInfo(fz_context* ctx, const BYTE* data, size_t length, JpegInfo* info) {
    fz_colorspace* cs = nullptr;
    uint8_t orientation = 0;
    bool ok = false;
    // fz_var keeps the variable out of registers, so that the cleanup after a longjmp sees the
    // value assigned inside the try block.
    fz_var(cs);
    fz_try(ctx) {
        fz_load_jpeg_info(ctx, data, length, &info->width, &info->height, &info->xres, &info->yres, &cs, &orientation);
        // Grey gives 1, RGB 3 and CMYK 4. Another colour space, such as Lab, stays at 0 and is
        // refused by the caller.
        info->components = 0;
        if (fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs)) info->components = fz_colorspace_n(ctx, cs);
        if (fz_colorspace_is_cmyk(ctx, cs)) info->components = 4;
    }
    fz_always(ctx) { fz_drop_colorspace(ctx, cs); }
    // A throw may come before components is set, so -1 is stored here. It fails the test below
    // just as 0 does.
    fz_catch(ctx) { info->components = -1; }
    ok = info->components > 0;
    return ok;
}

// bits must hold height rows of stride bytes. n counts the bytes the decoder delivers per pixel,
// which differs from the output for grey: one byte comes in and three go out.
struct ReadJob {
    const BYTE* data;
    size_t length;
    BYTE* bits;
    INT stride;
    int width, height, n;
    bool ok;
};

// Decodes straight into the locked bitmap, one pixel per read, and rearranges each pixel in place,
// so no row buffer is needed.
void ReadJpegPixels(fz_context* ctx, ReadJob* job) {
    fz_stream* memory = nullptr;
    fz_stream* dct = nullptr;
    fz_var(memory);
    fz_var(dct);
    job->ok = false;
    fz_try(ctx) {
        memory = fz_open_memory(ctx, job->data, job->length);
        // The 0 asks for full-size output, which the loops below rely on when they read width x
        // height pixels.
        dct = fz_open_dctd(ctx, memory, -1, 0, nullptr);
        for (int y = 0; y < job->height; y++) {
            BYTE* p = job->bits + ptrdiff_t(y) * job->stride;
            for (int x = 0; x < job->width; x++) {
                // A short read fails the whole image. The throw passes through the cleanup block,
                // so both streams are still dropped.
                if (fz_read(ctx, dct, p, size_t(job->n)) < size_t(job->n))
                    fz_throw(ctx, FZ_ERROR_GENERIC, "insufficient data for image");
                if (job->n == 3) {
                    // The decoder writes R, G, B while GDI+ stores 24-bit pixels as B, G, R, so
                    // the outer two bytes are swapped.
                    BYTE t = p[0];
                    p[0] = p[2];
                    p[2] = t;
                    p += 3;
                } else if (job->n == 1) {
                    // One grey byte was read into p[0]; a value of 200 becomes 200, 200, 200.
                    p[1] = p[2] = p[0];
                    p += 3;
                } else {
                    // The DCT decoder delivers inverted CMYK.
                    for (int c = 0; c < 4; c++) p[c] = BYTE(255 - p[c]);
                    p += 4;
                }
            }
        }
        job->ok = true;
    }
    fz_always(ctx) {
        // The filter reads from the memory stream, so it goes first. Either may still be null
        // after an early throw, which the drop call accepts.
        fz_drop_stream(ctx, dct);
        fz_drop_stream(ctx, memory);
    }
    fz_catch(ctx) { job->ok = false; }
}

Bitmap* DecodeJpeg(fz_context* ctx, const BYTE* data, size_t length) {
    JpegInfo info = {0, 0, 0, 0, 0};
    if (!LoadJpegInfo(ctx, data, length, &info) || info.width <= 0 || info.height <= 0) return nullptr;
    // Checked before the bitmap is allocated. The product needs 64 bits: 65535 x 65535 is
    // 4294836225, beyond a signed 32-bit int.
    if (UINT64(info.width) * UINT64(info.height) > kMaxBitmapPixels) return nullptr;
    PixelFormat format = info.components == 4 ? PixelFormat32bppCMYK : PixelFormat24bppRGB;
    std::unique_ptr<Bitmap> bitmap(new Bitmap(info.width, info.height, format));
    if (bitmap->GetLastStatus() != Ok) return nullptr;
    if (info.xres > 0 && info.yres > 0) bitmap->SetResolution(REAL(info.xres), REAL(info.yres));
    Rect all(0, 0, info.width, info.height);
    BitmapData locked;
    if (bitmap->LockBits(&all, ImageLockModeWrite, format, &locked) != Ok) return nullptr;
    ReadJob job = {data, length, static_cast<BYTE*>(locked.Scan0), locked.Stride, info.width, info.height,
                   info.components, false};
    ReadJpegPixels(ctx, &job);
    // Unlocked before the result is tested, so that the failure path does not leave the bitmap
    // locked.
    bitmap->UnlockBits(&locked);
    if (!job.ok) return nullptr;
    return bitmap->Clone(all, format);
}

// pixmap is the image as decoded and bgr its converted copy. DecodeJpx drops both, also when only
// the first was made.
struct JpxJob {
    const BYTE* data;
    size_t length;
    fz_pixmap* pixmap;
    fz_pixmap* bgr;
    bool ok;
};

void LoadJpx(fz_context* ctx, JpxJob* job) {
    job->ok = false;
    fz_try(ctx) {
        job->pixmap = fz_load_jpx(ctx, job->data, job->length, nullptr);
        // The final 1 keeps an alpha channel, so the result has 3 components without alpha or 4
        // with it.
        job->bgr = fz_convert_pixmap(ctx, job->pixmap, fz_device_bgr(ctx), nullptr, nullptr, fz_default_color_params, 1);
        job->ok = true;
    }
    fz_catch(ctx) { job->ok = false; }
}

Bitmap* DecodeJpx(fz_context* ctx, const BYTE* data, size_t length) {
    // The header's claim is checked before the codec sizes its buffers from it.
    Size claimed = ImageSizeFromHeader(data, length);
    if (UINT64(std::max(claimed.Width, 0)) * UINT64(std::max(claimed.Height, 0)) > kMaxBitmapPixels) return nullptr;
    JpxJob job = {data, length, nullptr, nullptr, false};
    LoadJpx(ctx, &job);
    Bitmap* result = nullptr;
    if (job.ok) {
        int w = fz_pixmap_width(ctx, job.bgr), h = fz_pixmap_height(ctx, job.bgr);
        int n = fz_pixmap_components(ctx, job.bgr);  // colorants plus alpha
        std::unique_ptr<Bitmap> bitmap(new Bitmap(w, h, PixelFormat32bppARGB));
        Rect all(0, 0, w, h);
        BitmapData locked;
        // The order matters: the bitmap is locked only once it is known to be valid and the
        // component count is one the loop can copy.
        if (bitmap->GetLastStatus() == Ok && (n == 3 || n == 4) &&
            bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat32bppARGB, &locked) == Ok) {
            const BYTE* samples = fz_pixmap_samples(ctx, job.bgr);
            ptrdiff_t stride = fz_pixmap_stride(ctx, job.bgr);
            for (int y = 0; y < h; y++) {
                const BYTE* in = samples + y * stride;
                BYTE* out = static_cast<BYTE*>(locked.Scan0) + ptrdiff_t(y) * locked.Stride;
                for (int x = 0; x < w; x++, in += n, out += 4) {
                    // The samples are already in B, G, R order. A premultiplied 100 at alpha 200
                    // becomes 100 * 255 / 200 = 127. Alpha 0 is copied unchanged, which avoids a
                    // division by zero.
                    BYTE a = n == 4 ? in[3] : 255;
                    // MuPDF's alpha is premultiplied; the bitmap's is straight.
                    for (int c = 0; c < 3; c++) out[c] = a == 255 || a == 0 ? in[c] : BYTE(std::min(255, in[c] * 255 / a));
                    out[3] = a;
                }
            }
            bitmap->UnlockBits(&locked);
            int xres = job.pixmap->xres, yres = job.pixmap->yres;
            if (xres > 0 && yres > 0) bitmap->SetResolution(REAL(xres), REAL(yres));
            result = bitmap->Clone(all, PixelFormat32bppARGB);
        }
    }
    // Reached on success and failure alike once LoadJpx has run. The context must still be alive
    // here.
    fz_drop_pixmap(ctx, job.bgr);
    fz_drop_pixmap(ctx, job.pixmap);
    return result;
}

const BYTE kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

}  // namespace

namespace FzImgReader {

// The lower limit of 12 bytes covers the signature comparison below. The context is dropped on
// return, so the decoders copy the pixels into the bitmap instead of pointing it at MuPDF memory.
Bitmap* Decode(const BYTE* data, size_t length) {
    if (!data || length < 12 || length > 0x7FFFFFFF) return nullptr;
    ContextPtr ctx = NewContext();
    if (!ctx) return nullptr;
    if (data[0] == 0xFF && data[1] == 0xD8) return DecodeJpeg(ctx.get(), data, length);
    if (memcmp(data, kJp2Signature, 12) == 0) return DecodeJpx(ctx.get(), data, length);
    return nullptr;
}

}  // namespace FzImgReader
