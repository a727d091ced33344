// Sheet encoders: PWG raster rows (drawn with cairo) or PDF pages with one image per blit.
#include "platform/PageEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CairoApi.h"
#include "platform/CupsApi.h"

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

// Writes the PDF itself: each blit becomes one image XObject, its rows converted and
// deflated (fastest level: sheets are large and mostly paper) straight into the sink, so
// memory stays at one row whatever the sheet or page count.
class PdfPageEncoder : public PageEncoder {
public:
    PdfPageEncoder(JobSink* sink, const SheetGeometry& sheet) : sink(sink), sheet(sheet) {}
    ~PdfPageEncoder() override {
        if (zstreamOpen) deflateEnd(&zstream);
    }

    bool Open() {
        offsets.assign(3, 0);  // 1: catalog, 2: page tree, written at the end
        return Emit("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }

    bool BeginSheet() override {
        if (failed) return false;
        content.clear();
        images.clear();
        return true;
    }

    bool Draw(const GdiBitmap& bitmap, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY, int dstW, int dstH,
              bool smooth) override {
        if (failed) return false;
        if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0) return true;
        if (!bitmap.bits || (bitmap.bitCount != 8 && bitmap.bitCount != 24 && bitmap.bitCount != 32)) return false;
        double sx0 = srcX, sy0 = srcY, sx1 = (double)srcX + srcW, sy1 = (double)srcY + srcH;
        double dx0 = dstX, dy0 = dstY, dx1 = (double)dstX + dstW, dy1 = (double)dstY + dstH;
        bool mirrorX = false, mirrorY = false;
        if (sx1 < sx0) std::swap(sx0, sx1), mirrorX = !mirrorX;
        if (dx1 < dx0) std::swap(dx0, dx1), mirrorX = !mirrorX;
        if (sy1 < sy0) std::swap(sy0, sy1), mirrorY = !mirrorY;
        if (dy1 < dy0) std::swap(dy0, dy1), mirrorY = !mirrorY;
        // Clip the source to the bitmap, moving the destination edges with it.
        double scaleX = (dx1 - dx0) / (sx1 - sx0), scaleY = (dy1 - dy0) / (sy1 - sy0);
        double cx0 = std::max(sx0, 0.0), cy0 = std::max(sy0, 0.0);
        double cx1 = std::min(sx1, (double)bitmap.width), cy1 = std::min(sy1, (double)bitmap.height);
        if (cx1 <= cx0 || cy1 <= cy0) return true;
        double left = mirrorX ? dx1 - (cx1 - sx0) * scaleX : dx0 + (cx0 - sx0) * scaleX;
        double top = mirrorY ? dy1 - (cy1 - sy0) * scaleY : dy0 + (cy0 - sy0) * scaleY;
        double width = (cx1 - cx0) * scaleX, height = (cy1 - cy0) * scaleY;
        int x = (int)cx0, y = (int)cy0, w = (int)cx1 - x, h = (int)cy1 - y;

        int image = WriteImage(bitmap, x, y, w, h, smooth);
        if (image < 0) return false;
        images.push_back(image);
        // Sheet pixels (y down from the top) to points (y up from the bottom).
        double kx = 72.0 / sheet.dpiX, ky = 72.0 / sheet.dpiY;
        double a = width * kx, d = height * ky, e = left * kx, f = HeightPoints() - (top + height) * ky;
        if (mirrorX) e += a, a = -a;
        if (mirrorY) f += d, d = -d;
        char op[256];
        std::snprintf(op, sizeof(op), "q %.4f 0 0 %.4f %.4f %.4f cm /Im%d Do Q\n", a, d, e, f, image);
        content += op;
        return true;
    }

    bool EndSheet() override {
        if (failed) return false;
        int contentObject = BeginObject();
        char header[64];
        std::snprintf(header, sizeof(header), "<< /Length %zu >>\nstream\n", content.size());
        if (!Emit(header) || !Emit(content) || !Emit("endstream\nendobj\n")) return false;
        int pageObject = BeginObject();
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(WidthPoints()) + " " +
                           Number(HeightPoints()) + "] /Contents " + std::to_string(contentObject) +
                           " 0 R /Resources << /XObject <<";
        for (int image : images) page += " /Im" + std::to_string(image) + " " + std::to_string(image) + " 0 R";
        page += " >> >> >>\nendobj\n";
        if (!Emit(page)) return false;
        pages.push_back(pageObject);
        return true;
    }

    bool Finish() override {
        if (failed) return false;
        offsets[1] = written;
        if (!Emit("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n")) return false;
        offsets[2] = written;
        std::string tree = "2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [";
        for (int page : pages) tree += " " + std::to_string(page) + " 0 R";
        tree += " ] >>\nendobj\n";
        if (!Emit(tree)) return false;
        int info = BeginObject();
        if (!Emit("<< /Producer (vrelprint) >>\nendobj\n")) return false;
        size_t xref = written;
        std::string table = "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
        for (size_t i = 1; i < offsets.size(); i++) {
            char entry[32];
            std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offsets[i]);
            table += entry;
        }
        table += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R /Info " +
                 std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return Emit(table);
    }

private:
    double WidthPoints() const { return sheet.widthPoints > 0 ? sheet.widthPoints : sheet.width * 72.0 / sheet.dpiX; }
    double HeightPoints() const {
        return sheet.heightPoints > 0 ? sheet.heightPoints : sheet.height * 72.0 / sheet.dpiY;
    }
    static std::string Number(double v) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.4f", v);
        return text;
    }

    bool Emit(const std::string& text) { return Emit(reinterpret_cast<const unsigned char*>(text.data()), text.size()); }
    bool Emit(const unsigned char* data, size_t size) {
        if (failed) return false;
        if (size && !sink->Write(data, size)) {
            failed = true;
            return false;
        }
        written += size;
        return true;
    }
    // Starts the next object; returns its number.
    int BeginObject() {
        int number = (int)offsets.size();
        offsets.push_back(written);
        Emit(std::to_string(number) + " 0 obj\n");
        return number;
    }

    // Grey palettes (bitonal and grey pages) are written as one byte per pixel.
    static bool GreyPalette(const GdiBitmap& bitmap) {
        if (bitmap.bitCount != 8) return false;
        for (const RGBQUAD& entry : bitmap.palette)
            if (entry.rgbRed != entry.rgbGreen || entry.rgbGreen != entry.rgbBlue) return false;
        return true;
    }

    // Writes the rectangle as an image object (its length in the next object); its number or -1.
    int WriteImage(const GdiBitmap& bitmap, int x, int y, int w, int h, bool smooth) {
        bool grey = GreyPalette(bitmap);
        int channels = grey ? 1 : 3;
        int number = BeginObject();
        int lengthObject = number + 1;
        std::string header = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                             std::to_string(h) + (grey ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
                             " /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(lengthObject) +
                             " 0 R" + (smooth ? " /Interpolate true" : "") + " >>\nstream\n";
        if (!Emit(header)) return -1;
        if (zstreamOpen) deflateEnd(&zstream);
        zstream = z_stream{};
        if (deflateInit(&zstream, Z_BEST_SPEED) != Z_OK) return -1;
        zstreamOpen = true;
        std::vector<unsigned char> row((size_t)w * channels);
        unsigned char out[1 << 16];
        size_t streamStart = written;
        for (int r = 0; r < h; r++) {
            const BYTE* in = bitmap.RowFromTop(y + r);
            if (grey) {
                for (int c = 0; c < w; c++) row[c] = bitmap.palette[in[x + c]].rgbRed;
            } else {
                for (int c = 0; c < w; c++) {
                    const BYTE* px = bitmap.PixelBgr(in, x + c);
                    row[3 * (size_t)c] = px[2];
                    row[3 * (size_t)c + 1] = px[1];
                    row[3 * (size_t)c + 2] = px[0];
                }
            }
            zstream.next_in = row.data();
            zstream.avail_in = (uInt)row.size();
            int flush = r + 1 == h ? Z_FINISH : Z_NO_FLUSH;
            int status;
            do {
                zstream.next_out = out;
                zstream.avail_out = sizeof(out);
                status = deflate(&zstream, flush);
                if (status == Z_STREAM_ERROR) return -1;
                if (!Emit(out, sizeof(out) - zstream.avail_out)) return -1;
            } while (zstream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        }
        deflateEnd(&zstream);
        zstreamOpen = false;
        size_t length = written - streamStart;
        if (!Emit("\nendstream\nendobj\n")) return -1;
        BeginObject();
        if (!Emit(std::to_string(length) + "\nendobj\n")) return -1;
        return number;
    }

    JobSink* sink;
    SheetGeometry sheet;
    bool failed = false;
    size_t written = 0;
    std::vector<size_t> offsets;  // by object number; 0 is the free entry
    std::vector<int> pages;
    std::vector<int> images;  // of the sheet being drawn
    std::string content;      // of the sheet being drawn
    z_stream zstream{};
    bool zstreamOpen = false;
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
