// Sheet encoders: PWG raster rows or PDF pages with one image per blit, both over cairo.
#include "platform/PageEncoder.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/raster.h>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Copies a rectangle of a DIB (8 bits through its palette, 24 or 32 bits, either row order) into a new RGB24 surface.
// Null when the rectangle is empty or the copy cannot be made.
SurfacePtr CopyBitmapRect(const GdiBitmap& bitmap, int x, int y, int w, int h) {
    if (!bitmap.bits || w <= 0 || h <= 0) return nullptr;
    if (bitmap.bitCount != 32 && bitmap.bitCount != 24 && bitmap.bitCount != 8) return nullptr;
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* out = cairo_image_surface_get_data(surface.get());
    int outStride = cairo_image_surface_get_stride(surface.get());
    int bytesPerPixel = bitmap.bitCount / 8;
    for (int row = 0; row < h; row++) {
        int sourceRow = bitmap.topDown ? y + row : bitmap.height - 1 - (y + row);
        const BYTE* in = bitmap.bits + (size_t)sourceRow * bitmap.stride + (size_t)x * bytesPerPixel;
        uint32_t* pixels = (uint32_t*)(out + (size_t)row * outStride);
        if (bytesPerPixel == 1) {
            for (int col = 0; col < w; col++) {
                const BYTE* bgr = bitmap.PixelBgr(in, col);
                pixels[col] = 0xFF000000u | ((uint32_t)bgr[2] << 16) | ((uint32_t)bgr[1] << 8) | bgr[0];
            }
        } else if (bytesPerPixel == 4) {
            for (int col = 0; col < w; col++) {
                pixels[col] = 0xFF000000u | ((uint32_t)in[2] << 16) | ((uint32_t)in[1] << 8) | in[0];
                in += 4;
            }
        } else {
            for (int col = 0; col < w; col++) {
                pixels[col] = 0xFF000000u | ((uint32_t)in[2] << 16) | ((uint32_t)in[1] << 8) | in[0];
                in += 3;
            }
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Paints the bitmap's rectangle onto `cr` (in sheet pixels), as StretchBlt would: mirrored
// for negative sizes, clipped to the bitmap.
bool PaintBitmap(cairo_t* cr, const GdiBitmap& bitmap, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY,
                 int dstW, int dstH, bool smooth) {
    if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0) return true;
    double sx0 = srcX, sy0 = srcY, sx1 = (double)srcX + srcW, sy1 = (double)srcY + srcH;
    double dx0 = dstX, dy0 = dstY, dx1 = (double)dstX + dstW, dy1 = (double)dstY + dstH;
    if (sx1 < sx0) {
        std::swap(sx0, sx1);
        std::swap(dx0, dx1);
    }
    if (sy1 < sy0) {
        std::swap(sy0, sy1);
        std::swap(dy0, dy1);
    }
    // Clip the source to the bitmap, moving the destination edges with it.
    double scaleX = (dx1 - dx0) / (sx1 - sx0), scaleY = (dy1 - dy0) / (sy1 - sy0);
    double cx0 = std::max(sx0, 0.0), cy0 = std::max(sy0, 0.0);
    double cx1 = std::min(sx1, (double)bitmap.width), cy1 = std::min(sy1, (double)bitmap.height);
    if (cx1 <= cx0 || cy1 <= cy0) return true;
    dx0 += (cx0 - sx0) * scaleX;
    dy0 += (cy0 - sy0) * scaleY;
    int x = (int)cx0, y = (int)cy0, w = (int)cx1 - x, h = (int)cy1 - y;
    SurfacePtr source = CopyBitmapRect(bitmap, x, y, w, h);
    if (!source) return false;
    cairo_save(cr);
    cairo_translate(cr, dx0, dy0);
    cairo_scale(cr, scaleX, scaleY);
    cairo_set_source_surface(cr, source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    // Without EXTEND_PAD the filtered edges fade into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

class PdfPageEncoder : public PageEncoder {
public:
    PdfPageEncoder(JobSink* sink, const SheetGeometry& sheet) : sink(sink), sheet(sheet) {}

    bool Open() {
        surface.reset(cairo_pdf_surface_create_for_stream(WriteToSink, this, WidthPoints(), HeightPoints()));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "vrelprint");
        context.reset(cairo_create(surface.get()));
        return cairo_status(context.get()) == CAIRO_STATUS_SUCCESS;
    }

    bool BeginSheet() override {
        if (!context || sinkFailed) return false;
        cairo_pdf_surface_set_size(surface.get(), WidthPoints(), HeightPoints());
        cairo_identity_matrix(context.get());
        cairo_scale(context.get(), 72.0 / sheet.dpiX, 72.0 / sheet.dpiY);
        return true;
    }

    bool Draw(const GdiBitmap& bitmap, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY, int dstW, int dstH,
              bool smooth) override {
        if (!context || sinkFailed) return false;
        return PaintBitmap(context.get(), bitmap, srcX, srcY, srcW, srcH, dstX, dstY, dstW, dstH, smooth);
    }

    bool EndSheet() override {
        if (!context) return false;
        cairo_show_page(context.get());
        cairo_surface_flush(surface.get());
        return !sinkFailed && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
    }

    bool Finish() override {
        if (!context) return false;
        context.reset();
        cairo_surface_finish(surface.get());
        bool ok = !sinkFailed && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
        surface.reset();
        return ok;
    }

private:
    double WidthPoints() const { return sheet.widthPoints > 0 ? sheet.widthPoints : sheet.width * 72.0 / sheet.dpiX; }
    double HeightPoints() const {
        return sheet.heightPoints > 0 ? sheet.heightPoints : sheet.height * 72.0 / sheet.dpiY;
    }

    static cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
        PdfPageEncoder* self = (PdfPageEncoder*)closure;
        if (self->sinkFailed || !self->sink->Write(data, length)) {
            self->sinkFailed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    JobSink* sink;
    SheetGeometry sheet;
    bool sinkFailed = false;
    SurfacePtr surface;
    ContextPtr context;
};

struct RasterDeleter {
    void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};

// Each sheet is drawn into one image at device resolution, then written row by row: memory
// stays at one sheet whatever the page count.
class RasterPageEncoder : public PageEncoder {
public:
    RasterPageEncoder(JobSink* sink, const SheetGeometry& sheet, const JobSettings& settings)
        : sink(sink), sheet(sheet), settings(settings) {}

    bool Open() {
        raster.reset(cupsRasterOpenIO(WriteToSink, this, CUPS_RASTER_WRITE_PWG));
        return raster != nullptr;
    }

    bool BeginSheet() override {
        if (sinkFailed) return false;
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, sheet.width, sheet.height));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
        context.reset(cairo_create(surface.get()));
        cairo_set_source_rgb(context.get(), 1, 1, 1);
        cairo_paint(context.get());
        return cairo_status(context.get()) == CAIRO_STATUS_SUCCESS;
    }

    bool Draw(const GdiBitmap& bitmap, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY, int dstW, int dstH,
              bool smooth) override {
        if (!context) return false;
        return PaintBitmap(context.get(), bitmap, srcX, srcY, srcW, srcH, dstX, dstY, dstW, dstH, smooth);
    }

    bool EndSheet() override {
        if (!context || sinkFailed) return false;
        context.reset();
        cairo_surface_flush(surface.get());
        bool ok = WriteSheet();
        surface.reset();
        return ok && !sinkFailed;
    }

    bool Finish() override {
        raster.reset();  // flushes what the raster stream still holds
        return !sinkFailed;
    }

private:
    bool WriteSheet() {
        bool gray = settings.monochrome && settings.rasterGray ? true : !settings.rasterRgb;
        // The sheet goes through the printer portrait; a landscape drawing is turned a quarter
        // to the left, so its top edge lies along the paper's left edge.
        int width = sheet.landscape ? sheet.height : sheet.width;
        int height = sheet.landscape ? sheet.width : sheet.height;
        pwg_media_t media{settings.paper.pwgName.c_str(), nullptr, nullptr, settings.paper.width, settings.paper.length};
        cups_page_header2_t header;
        const char* sides = settings.duplex == DMDUP_VERTICAL     ? "two-sided-long-edge"
                            : settings.duplex == DMDUP_HORIZONTAL ? "two-sided-short-edge"
                                                                  : "one-sided";
        if (!cupsRasterInitPWGHeader(&header, &media, gray ? "sgray_8" : "srgb_8", sheet.dpiX, sheet.dpiY, sides,
                                     "normal"))
            return false;
        if ((int)header.cupsWidth != width || (int)header.cupsHeight != height) return false;
        if (!cupsRasterWriteHeader2(raster.get(), &header)) return false;
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        int stride = cairo_image_surface_get_stride(surface.get());
        std::vector<unsigned char> row(header.cupsBytesPerLine);
        for (int v = 0; v < height; v++) {
            for (int u = 0; u < width; u++) {
                uint32_t pixel;
                if (sheet.landscape) {
                    int x = sheet.width - 1 - v, y = u;
                    pixel = ((const uint32_t*)(data + (size_t)y * stride))[x];
                } else {
                    pixel = ((const uint32_t*)(data + (size_t)v * stride))[u];
                }
                unsigned r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
                if (gray) {
                    row[u] = (unsigned char)((r * 299 + g * 587 + b * 114 + 500) / 1000);
                } else {
                    row[3 * (size_t)u] = (unsigned char)r;
                    row[3 * (size_t)u + 1] = (unsigned char)g;
                    row[3 * (size_t)u + 2] = (unsigned char)b;
                }
            }
            if (cupsRasterWritePixels(raster.get(), row.data(), header.cupsBytesPerLine) < header.cupsBytesPerLine)
                return false;
        }
        return true;
    }

    static ssize_t WriteToSink(void* closure, unsigned char* data, size_t length) {
        RasterPageEncoder* self = (RasterPageEncoder*)closure;
        if (self->sinkFailed || !self->sink->Write(data, length)) {
            self->sinkFailed = true;
            return -1;
        }
        return (ssize_t)length;
    }

    JobSink* sink;
    SheetGeometry sheet;
    JobSettings settings;
    bool sinkFailed = false;
    std::unique_ptr<cups_raster_t, RasterDeleter> raster;
    SurfacePtr surface;
    ContextPtr context;
};

}  // namespace

std::unique_ptr<PageEncoder> NewPdfPageEncoder(JobSink* sink, const SheetGeometry& sheet) {
    std::unique_ptr<PdfPageEncoder> encoder(new PdfPageEncoder(sink, sheet));
    if (!encoder->Open()) return nullptr;
    return encoder;
}

std::unique_ptr<PageEncoder> NewRasterPageEncoder(JobSink* sink, const SheetGeometry& sheet,
                                                  const JobSettings& settings) {
    std::unique_ptr<RasterPageEncoder> encoder(new RasterPageEncoder(sink, sheet, settings));
    if (!encoder->Open()) return nullptr;
    return encoder;
}
