// Where GDI+ meets GDI: Graphics on memory DCs, HBITMAP conversions, a DC for bitmap graphics.
#include <cstring>
#include <memory>
#include <new>

#include "platform/Gdi.h"
#include "platform/GdiPlusInternal.h"

namespace Gdiplus {

namespace {

// Top row and signed row distance of a DIB section, whichever way up it is stored.
void DibRows(const GdiBitmap* b, BYTE** row0, INT* stride) {
    // A bottom-up DIB stores its last row first, so the walk starts at the end and steps
    // backwards: with height 3 and stride 8, row0 is bits + 16 and the stride is -8. Row y is then
    // row0 + y * stride either way up.
    if (b->topDown) {
        *row0 = b->bits;
        *stride = b->stride;
    } else {
        *row0 = b->bits + ptrdiff_t(b->height - 1) * b->stride;
        *stride = -b->stride;
    }
}

// A 32-bit DIB counts as RGB, so its fourth byte is not read as alpha. Undefined marks a depth
// that GdipCreateFromHDC treats like no bitmap and GdipCreateBitmapFromHBITMAP refuses.
PixelFormat DibFormat(const GdiBitmap* b) {
    if (b->bitCount == 32) return PixelFormat32bppRGB;
    if (b->bitCount == 24) return PixelFormat24bppRGB;
    return PixelFormatUndefined;
}

}  // namespace

// The Graphics keeps a pointer into the bitmap selected now. That bitmap has to outlive it, since
// GdipDeleteGraphics may still write pixels there.
Status GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    if (!hdc || !graphics) return InvalidParameter;
    *graphics = nullptr;
    std::unique_ptr<GpGraphics> g(new (std::nothrow) GpGraphics);
    if (!g) return OutOfMemory;
    g->hdc = hdc;
    // Set before AttachGraphicsTarget, whose SyncCairoState may scale by the DPI. The horizontal
    // value serves both axes.
    int dpi = GetDeviceCaps(hdc, LOGPIXELSX);
    if (dpi > 0) g->dpiX = g->dpiY = REAL(dpi);
    GdiBitmap* b = hdc->selectedBitmap;
    if (b && b->bits && DibFormat(b) != PixelFormatUndefined) {
        BYTE* row0 = nullptr;
        INT stride = 0;
        DibRows(b, &row0, &stride);
        if (!AttachGraphicsTarget(g.get(), row0, stride, b->width, b->height, DibFormat(b))) {
            // Going through GdipDeleteGraphics also frees a cairo surface or context made before
            // the failure.
            GdipDeleteGraphics(g.release());
            return OutOfMemory;
        }
    } else {
        // A DC without a bitmap (the screen) only measures: give it a one-pixel surface.
        g->width = g->height = 1;
        // A bitmap of another depth than 24 or 32 ends up here too. No shadow exists, so
        // WriteBackShadow copies nothing.
        g->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        g->cr = cairo_create(g->surface);
        if (cairo_status(g->cr) != CAIRO_STATUS_SUCCESS) {
            GdipDeleteGraphics(g.release());
            return OutOfMemory;
        }
        SyncCairoState(g.get());
    }
    *graphics = g.release();
    return Ok;
}

Status GdipGetDC(GpGraphics* g, HDC* hdc) {
    if (!g || !hdc) return InvalidParameter;
    // One DC at a time: a second request fails until GdipReleaseDC clears borrowedDc.
    if (g->borrowedDc) return ObjectBusy;
    // Pending cairo drawing must reach the pixels before GDI draws over them.
    WriteBackShadow(g);
    if (g->hdc) {
        *hdc = g->borrowedDc = g->hdc;
        // GdipDeleteGraphics uses this pointer to give back a DC that is still out.
        g->releaseDc = GdipReleaseDC;
        return Ok;
    }
    // Bitmap graphics: a memory DC over the pixels cairo draws into.
    if (!g->surface || cairo_image_surface_get_format(g->surface) == CAIRO_FORMAT_INVALID) return InvalidParameter;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return OutOfMemory;
    GdiBitmap* b = new (std::nothrow) GdiBitmap;
    if (!b) {
        DeleteDC(dc);
        return OutOfMemory;
    }
    // With a shadow, these are the shadow's pixels; what GDI draws reaches the image at the next
    // WriteBackShadow.
    b->width = g->width;
    b->height = g->height;
    b->topDown = true;
    b->bitCount = 32;
    b->stride = cairo_image_surface_get_stride(g->surface);
    b->bits = cairo_image_surface_get_data(g->surface);
    SelectObject(dc, b);
    *hdc = g->borrowedDc = dc;
    g->releaseDc = GdipReleaseDC;
    return Ok;
}

Status GdipReleaseDC(GpGraphics* g, HDC hdc) {
    if (!g || !hdc || hdc != g->borrowedDc) return InvalidParameter;
    g->borrowedDc = nullptr;
    // Cairo has to be told that its pixels were changed from outside.
    if (g->surface) cairo_surface_mark_dirty(g->surface);
    if (hdc != g->hdc) {
        // Only the memory DC made by GdipGetDC differs from g->hdc. Its bitmap is deselected
        // first, as GDI does not delete a bitmap that is selected into a DC.
        GdiBitmap* b = hdc->selectedBitmap;
        SelectObject(hdc, hdc->defaultBitmap);
        DeleteDC(hdc);
        if (b) DeleteObject(b);
    } else if (g->shadow) {
        // GDI drew into the DIB itself: refresh the shadow from it.
        INT surfaceStride = g->width * 4;
        // Without this copy the next WriteBackShadow would put the older shadow over GDI's
        // drawing.
        for (INT y = 0; y < g->height; y++)
            ConvertRow(g->targetRow0 + ptrdiff_t(y) * g->targetStride, g->targetFormat,
                       g->shadow.get() + size_t(y) * surfaceStride, g->shadowFormat, g->width);
        cairo_surface_mark_dirty(g->surface);
    }
    return Ok;
}

Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background) {
    if (!bitmap || !hbmReturn) return InvalidParameter;
    *hbmReturn = nullptr;
    if (bitmap->locked) return WrongState;
    BITMAPINFO bmi;
    memset(&bmi, 0, sizeof(bmi));
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = bitmap->width;
    // A negative height asks for a top-down DIB.
    bmi.bmiHeader.biHeight = -bitmap->height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP hbm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!hbm || !bits) {
        if (hbm) DeleteObject(hbm);
        return OutOfMemory;
    }
    // Each pixel composited over the background colour, straight alpha.
    const UINT bgB = background & 255, bgG = (background >> 8) & 255, bgR = (background >> 16) & 255,
               bgA = background >> 24;
    std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[size_t(bitmap->width) * 4]);
    if (!row) {
        DeleteObject(hbm);
        return OutOfMemory;
    }
    BYTE* out0 = nullptr;
    INT outStride = 0;
    DibRows(hbm, &out0, &outStride);
    for (INT y = 0; y < bitmap->height; y++) {
        ConvertRow(bitmap->Row(y), bitmap->format, row.get(), PixelFormat32bppARGB, bitmap->width);
        BYTE* out = out0 + ptrdiff_t(y) * outStride;
        const BYTE* in = row.get();
        for (INT x = 0; x < bitmap->width; x++, in += 4, out += 4) {
            UINT a = in[3], ia = 255 - a;
            // Adding 127 rounds to nearest. With a = 128 over an opaque background, ia and bgW are
            // 127 and outA is 255; a source 200 over 100 gives (25600 + 12700 + 127) / 255 = 150.
            UINT outA = a + (bgA * ia + 127) / 255;
            // Both layers are fully transparent; going on would divide by zero.
            if (outA == 0) {
                memset(out, 0, 4);
                continue;
            }
            // (src * a + bg * bgA * (1 - a)) / outA, all in 0..255 fixed point
            UINT bgW = (bgA * ia + 127) / 255;
            out[0] = BYTE((in[0] * a + bgB * bgW + outA / 2) / outA);
            out[1] = BYTE((in[1] * a + bgG * bgW + outA / 2) / outA);
            out[2] = BYTE((in[2] * a + bgR * bgW + outA / 2) / outA);
            out[3] = BYTE(outA);
        }
    }
    *hbmReturn = hbm;
    return Ok;
}

Status GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap) {
    if (!hbm || !bitmap || !hbm->bits) return InvalidParameter;
    *bitmap = nullptr;
    PixelFormat format = DibFormat(hbm);
    if (format == PixelFormatUndefined) return InvalidParameter;
    std::unique_ptr<GpImage> img(new (std::nothrow) GpImage);
    // The bitmap gets its own pixels, so it does not depend on hbm afterwards.
    if (!img || !img->Allocate(hbm->width, hbm->height, format)) return OutOfMemory;
    BYTE* row0 = nullptr;
    INT stride = 0;
    DibRows(hbm, &row0, &stride);
    // Copies only the pixel bytes and leaves out row padding: 3 pixels of 24 bits are 9 bytes.
    for (INT y = 0; y < hbm->height; y++)
        memcpy(img->Row(y), row0 + ptrdiff_t(y) * stride, size_t(hbm->width) * GetPixelFormatSize(format) / 8);
    *bitmap = img.release();
    return Ok;
}

}  // namespace Gdiplus
