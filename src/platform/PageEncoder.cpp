// Sheet encoders: PDF pages with one deflated image per blit, or PWG raster pages composed
// from the blits band by band; sheets are encoded on worker threads and written in order.
#include "platform/PageEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CupsApi.h"

namespace {

// One blit as recorded. The source is a bitmap object of its own that shares the page
// bitmap's pixels, so the page bitmap can be deleted while the sheet waits to be encoded.
struct SheetBlit {
    std::unique_ptr<GdiBitmap> source;
    int srcX, srcY, srcW, srcH, dstX, dstY, dstW, dstH;
    bool smooth;
};
using Sheet = std::vector<SheetBlit>;

// A bitmap with `bitmap`'s pixels: shared when the bitmap owns them, else copied.
std::unique_ptr<GdiBitmap> ShareBitmap(const GdiBitmap& bitmap) {
    std::unique_ptr<GdiBitmap> share(new (std::nothrow) GdiBitmap());
    if (!share || !bitmap.bits) return nullptr;
    share->width = bitmap.width;
    share->height = bitmap.height;
    share->topDown = bitmap.topDown;
    share->bitCount = bitmap.bitCount;
    share->stride = bitmap.stride;
    std::memcpy(share->palette, bitmap.palette, sizeof(share->palette));
    share->pixelStore = RetainBitmapPixels(bitmap);
    if (share->pixelStore) {
        share->bits = bitmap.bits;
        return share;
    }
    size_t bytes = (size_t)bitmap.stride * (size_t)bitmap.height;
    void* copy = std::malloc(bytes ? bytes : 1);
    if (!copy) return nullptr;
    std::memcpy(copy, bitmap.bits, bytes);
    share->pixelStore.reset(copy, std::free);
    share->bits = static_cast<BYTE*>(copy);
    return share;
}

// What a format makes of one sheet, waiting to be written.
struct EncodedSheet {
    virtual ~EncodedSheet() = default;
};

// The format half of an encoder: Encode runs on any thread, several at once; Write and
// Finish run on the caller's thread, Write once per sheet in sheet order.
class SheetFormat {
public:
    virtual ~SheetFormat() = default;
    // Null when the sheet cannot be encoded or `cancelled` was set meanwhile.
    virtual std::unique_ptr<EncodedSheet> Encode(const Sheet& sheet, const std::atomic<bool>& cancelled) const = 0;
    virtual bool Write(EncodedSheet& sheet) = 0;
    virtual bool Finish() = 0;
};

// Records sheets and has them encoded, on encoder threads when there are any.
class QueuedPageEncoder : public PageEncoder {
public:
    QueuedPageEncoder(std::unique_ptr<SheetFormat> sheetFormat, int encoders)
        : format(std::move(sheetFormat)), limit((size_t)std::max(encoders, 0)) {
        for (int i = 0; i < encoders; i++) {
            // With fewer threads than asked for (none: on the caller's), sheets still get encoded.
            try {
                threads.emplace_back([this] { EncodeSheets(); });
            } catch (...) {
                break;
            }
        }
    }

    ~QueuedPageEncoder() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        cancelled = true;
        work.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    bool BeginSheet() override {
        if (failed) return false;
        current.clear();
        return true;
    }

    bool Draw(const GdiBitmap& bitmap, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY, int dstW, int dstH,
              bool smooth) override {
        if (failed) return false;
        if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0) return true;
        if (!bitmap.bits || (bitmap.bitCount != 8 && bitmap.bitCount != 24 && bitmap.bitCount != 32)) return false;
        std::unique_ptr<GdiBitmap> source = ShareBitmap(bitmap);
        if (!source) return false;
        current.push_back(SheetBlit{std::move(source), srcX, srcY, srcW, srcH, dstX, dstY, dstW, dstH, smooth});
        return true;
    }

    bool EndSheet() override {
        if (failed) return false;
        if (threads.empty()) {
            std::unique_ptr<EncodedSheet> encoded = format->Encode(current, cancelled);
            current.clear();
            if (!encoded || !format->Write(*encoded)) failed = true;
            return !failed;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            pending.push_back(std::make_unique<Job>());
            pending.back()->sheet = std::move(current);
        }
        current.clear();
        work.notify_one();
        return WriteReady(limit);
    }

    bool Finish() override {
        if (failed || !WriteReady(0)) return false;
        return format->Finish();
    }

private:
    struct Job {
        Sheet sheet;
        std::unique_ptr<EncodedSheet> encoded;
        bool taken = false;
        bool done = false;
    };

    // Writes the encoded sheets at the front of the queue, waiting for them while more than
    // `left` sheets are on their way.
    bool WriteReady(size_t left) {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            while (!pending.empty() && pending.front()->done) {
                std::unique_ptr<Job> job = std::move(pending.front());
                pending.pop_front();
                guard.unlock();
                bool ok = job->encoded && format->Write(*job->encoded);
                job.reset();
                guard.lock();
                if (!ok) {
                    failed = true;
                    cancelled = true;  // the sheets still queued would never be written
                    return false;
                }
            }
            if (pending.size() <= left) return true;
            finished.wait(guard, [this] { return pending.front()->done; });
        }
    }

    void EncodeSheets() {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> guard(lock);
                work.wait(guard, [&] {
                    if (stopping) return true;
                    for (auto& candidate : pending)
                        if (!candidate->taken) return true;
                    return false;
                });
                if (stopping) return;
                for (auto& candidate : pending) {
                    if (!candidate->taken) {
                        job = candidate.get();
                        break;
                    }
                }
                job->taken = true;
            }
            // The queue only loses a job once it is done, so it stays valid meanwhile.
            std::unique_ptr<EncodedSheet> encoded = format->Encode(job->sheet, cancelled);
            Sheet drawn;
            {
                std::lock_guard<std::mutex> guard(lock);
                drawn = std::move(job->sheet);  // its pixels go back to the pages being drawn
                job->encoded = std::move(encoded);
                job->done = true;
            }
            drawn.clear();
            finished.notify_all();
        }
    }

    std::unique_ptr<SheetFormat> format;
    const size_t limit;  // sheets on their way when EndSheet returns (with encoder threads)
    Sheet current;
    bool failed = false;
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    std::condition_variable work;      // a job was queued, or stopping
    std::condition_variable finished;  // a job was encoded
    std::deque<std::unique_ptr<Job>> pending;  // in sheet order
    bool stopping = false;
    std::vector<std::thread> threads;
};

// ---- PDF -----------------------------------------------------------------------------------

// Writes the PDF itself: each blit becomes one image XObject whose rows are converted and
// deflated (fastest level: sheets are large and mostly paper) when the sheet is encoded.
class PdfFormat : public SheetFormat {
public:
    PdfFormat(JobSink* sink, const SheetGeometry& sheet) : sink(sink), sheet(sheet) {}

    bool Open() {
        offsets.assign(3, 0);  // 1: catalog, 2: page tree, written at the end
        return Emit("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }

    std::unique_ptr<EncodedSheet> Encode(const Sheet& blits, const std::atomic<bool>& cancelled) const override {
        auto encoded = std::make_unique<PdfSheet>();
        for (const SheetBlit& blit : blits) {
            Image image;
            if (!Place(blit, &image)) continue;  // nothing of it is visible
            if (!Deflate(*blit.source, image, cancelled)) return nullptr;
            encoded->images.push_back(std::move(image));
        }
        return encoded;
    }

    bool Write(EncodedSheet& encodedSheet) override {
        PdfSheet& encoded = static_cast<PdfSheet&>(encodedSheet);
        std::string content;
        std::vector<int> numbers;
        for (const Image& image : encoded.images) {
            int number = BeginObject();
            std::string header = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                                 " /Height " + std::to_string(image.height) +
                                 (image.grey ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
                                 " /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                                 std::to_string(image.data.size()) + (image.smooth ? " /Interpolate true" : "") +
                                 " >>\nstream\n";
            if (!Emit(header) || !Emit(reinterpret_cast<const unsigned char*>(image.data.data()), image.data.size()) ||
                !Emit("\nendstream\nendobj\n"))
                return false;
            char op[256];
            std::snprintf(op, sizeof(op), "q %.4f 0 0 %.4f %.4f %.4f cm /Im%d Do Q\n", image.a, image.d, image.e,
                          image.f, number);
            content += op;
            numbers.push_back(number);
        }
        int contentObject = BeginObject();
        char header[64];
        std::snprintf(header, sizeof(header), "<< /Length %zu >>\nstream\n", content.size());
        if (!Emit(header) || !Emit(content) || !Emit("endstream\nendobj\n")) return false;
        int pageObject = BeginObject();
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(WidthPoints()) + " " +
                           Number(HeightPoints()) + "] /Contents " + std::to_string(contentObject) +
                           " 0 R /Resources << /XObject <<";
        for (int number : numbers) page += " /Im" + std::to_string(number) + " " + std::to_string(number) + " 0 R";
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
    // One image: the visible part of a blit's source and where it goes (points, y up).
    struct Image {
        int x = 0, y = 0, width = 0, height = 0;  // in the source bitmap
        bool grey = false;
        bool smooth = false;
        double a = 0, d = 0, e = 0, f = 0;
        std::string data;  // deflated rows
    };
    struct PdfSheet : EncodedSheet {
        std::vector<Image> images;
    };

    double WidthPoints() const { return sheet.widthPoints > 0 ? sheet.widthPoints : sheet.width * 72.0 / sheet.dpiX; }
    double HeightPoints() const {
        return sheet.heightPoints > 0 ? sheet.heightPoints : sheet.height * 72.0 / sheet.dpiY;
    }
    static std::string Number(double v) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.4f", v);
        return text;
    }

    // The source rectangle clipped to the bitmap, the destination edges moved with it; false
    // when nothing of the source is inside the bitmap.
    bool Place(const SheetBlit& blit, Image* image) const {
        const GdiBitmap& bitmap = *blit.source;
        double sx0 = blit.srcX, sy0 = blit.srcY, sx1 = (double)blit.srcX + blit.srcW, sy1 = (double)blit.srcY + blit.srcH;
        double dx0 = blit.dstX, dy0 = blit.dstY, dx1 = (double)blit.dstX + blit.dstW, dy1 = (double)blit.dstY + blit.dstH;
        bool mirrorX = false, mirrorY = false;
        if (sx1 < sx0) std::swap(sx0, sx1), mirrorX = !mirrorX;
        if (dx1 < dx0) std::swap(dx0, dx1), mirrorX = !mirrorX;
        if (sy1 < sy0) std::swap(sy0, sy1), mirrorY = !mirrorY;
        if (dy1 < dy0) std::swap(dy0, dy1), mirrorY = !mirrorY;
        double scaleX = (dx1 - dx0) / (sx1 - sx0), scaleY = (dy1 - dy0) / (sy1 - sy0);
        double cx0 = std::max(sx0, 0.0), cy0 = std::max(sy0, 0.0);
        double cx1 = std::min(sx1, (double)bitmap.width), cy1 = std::min(sy1, (double)bitmap.height);
        if (cx1 <= cx0 || cy1 <= cy0) return false;
        double left = mirrorX ? dx1 - (cx1 - sx0) * scaleX : dx0 + (cx0 - sx0) * scaleX;
        double top = mirrorY ? dy1 - (cy1 - sy0) * scaleY : dy0 + (cy0 - sy0) * scaleY;
        double width = (cx1 - cx0) * scaleX, height = (cy1 - cy0) * scaleY;
        image->x = (int)cx0;
        image->y = (int)cy0;
        image->width = (int)cx1 - image->x;
        image->height = (int)cy1 - image->y;
        image->grey = GreyPalette(bitmap);
        image->smooth = blit.smooth;
        // Sheet pixels (y down from the top) to points (y up from the bottom).
        double kx = 72.0 / sheet.dpiX, ky = 72.0 / sheet.dpiY;
        image->a = width * kx;
        image->d = height * ky;
        image->e = left * kx;
        image->f = HeightPoints() - (top + height) * ky;
        if (mirrorX) image->e += image->a, image->a = -image->a;
        if (mirrorY) image->f += image->d, image->d = -image->d;
        return true;
    }

    // Grey palettes (bitonal and grey pages) are written as one byte per pixel.
    static bool GreyPalette(const GdiBitmap& bitmap) {
        if (bitmap.bitCount != 8) return false;
        for (const RGBQUAD& entry : bitmap.palette)
            if (entry.rgbRed != entry.rgbGreen || entry.rgbGreen != entry.rgbBlue) return false;
        return true;
    }

    static bool Deflate(const GdiBitmap& bitmap, Image& image, const std::atomic<bool>& cancelled) {
        z_stream zstream{};
        if (deflateInit(&zstream, Z_BEST_SPEED) != Z_OK) return false;
        int channels = image.grey ? 1 : 3;
        std::vector<unsigned char> row((size_t)image.width * channels);
        std::string& out = image.data;
        bool ok = true;
        for (int r = 0; r < image.height && ok; r++) {
            if (cancelled) {
                ok = false;
                break;
            }
            const BYTE* in = bitmap.RowFromTop(image.y + r);
            if (image.grey) {
                for (int c = 0; c < image.width; c++) row[c] = bitmap.palette[in[image.x + c]].rgbRed;
            } else {
                for (int c = 0; c < image.width; c++) {
                    const BYTE* px = bitmap.PixelBgr(in, image.x + c);
                    row[3 * (size_t)c] = px[2];
                    row[3 * (size_t)c + 1] = px[1];
                    row[3 * (size_t)c + 2] = px[0];
                }
            }
            zstream.next_in = row.data();
            zstream.avail_in = (uInt)row.size();
            int flush = r + 1 == image.height ? Z_FINISH : Z_NO_FLUSH;
            int status;
            do {
                if (out.size() - zstream.total_out < 65536) out.resize(out.size() + std::max<size_t>(out.size() / 2, 1 << 20));
                zstream.next_out = reinterpret_cast<Bytef*>(&out[zstream.total_out]);
                zstream.avail_out = (uInt)std::min<size_t>(out.size() - zstream.total_out, 1u << 30);
                status = deflate(&zstream, flush);
                if (status == Z_STREAM_ERROR) ok = false;
            } while (ok && (zstream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END)));
        }
        out.resize(ok ? zstream.total_out : 0);
        out.shrink_to_fit();
        deflateEnd(&zstream);
        return ok;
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

    JobSink* sink;
    SheetGeometry sheet;
    bool failed = false;
    size_t written = 0;
    std::vector<size_t> offsets;  // by object number; 0 is the free entry
    std::vector<int> pages;
};

// ---- PWG raster ----------------------------------------------------------------------------

// The stream's sync word, written once; each sheet's own raster stream is cut after it.
constexpr unsigned char kPwgSync[4] = {'R', 'a', 'S', '2'};

// Each sheet is composed from its blits a band of rows at a time and written row by row into
// a PWG raster page in memory: memory stays at one band whatever the sheet or page count.
class RasterFormat : public SheetFormat {
public:
    RasterFormat(JobSink* sink, const SheetGeometry& sheet, const JobSettings& settings)
        : sink(sink), sheet(sheet), settings(settings) {}

    std::unique_ptr<EncodedSheet> Encode(const Sheet& blits, const std::atomic<bool>& cancelled) const override {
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
            return nullptr;
        if ((int)header.cupsWidth != width || (int)header.cupsHeight != height) return nullptr;

        auto encoded = std::make_unique<RasterSheet>();
        cups_raster_t* raster = cupsRasterOpenIO(AppendTo, &encoded->bytes, CUPS_RASTER_WRITE_PWG);
        if (!raster) return nullptr;
        bool ok = cupsRasterWriteHeader2(raster, &header) != 0;
        // A band of the drawing: rows of the sheet, or for a landscape sheet columns, each
        // becoming one row of the page.
        constexpr int kBand = 64;
        GdiBitmap band;
        band.bitCount = 32;
        std::vector<BYTE> bandPixels;
        std::vector<unsigned char> row(header.cupsBytesPerLine);
        for (int v0 = 0; ok && v0 < height; v0 += kBand) {
            int rows = std::min(kBand, height - v0);
            int originX = 0, originY = 0;
            if (sheet.landscape) {
                originX = sheet.width - v0 - rows;
                band.width = rows;
                band.height = sheet.height;
            } else {
                originY = v0;
                band.width = sheet.width;
                band.height = rows;
            }
            band.stride = band.width * 4;
            bandPixels.assign((size_t)band.stride * band.height, 0xFF);  // paper
            band.bits = bandPixels.data();
            for (const SheetBlit& b : blits) {
                if (!StretchBitmapInto(*b.source, b.srcX, b.srcY, b.srcW, b.srcH, band, b.dstX - originX,
                                       b.dstY - originY, b.dstW, b.dstH, b.smooth ? HALFTONE : COLORONCOLOR))
                    ok = false;
            }
            for (int j = 0; ok && j < rows; j++) {
                for (int u = 0; u < width; u++) {
                    const BYTE* pixel = sheet.landscape ? band.RowFromTop(u) + 4 * (size_t)(rows - 1 - j)
                                                        : band.RowFromTop(j) + 4 * (size_t)u;
                    unsigned r = pixel[2], g = pixel[1], b = pixel[0];
                    if (gray) {
                        row[u] = (unsigned char)((r * 299 + g * 587 + b * 114 + 500) / 1000);
                    } else {
                        row[3 * (size_t)u] = (unsigned char)r;
                        row[3 * (size_t)u + 1] = (unsigned char)g;
                        row[3 * (size_t)u + 2] = (unsigned char)b;
                    }
                }
                if (cupsRasterWritePixels(raster, row.data(), header.cupsBytesPerLine) < header.cupsBytesPerLine)
                    ok = false;
            }
            if (cancelled) ok = false;
        }
        band.bits = nullptr;
        cupsRasterClose(raster);
        if (!ok || encoded->bytes.size() < sizeof(kPwgSync) ||
            std::memcmp(encoded->bytes.data(), kPwgSync, sizeof(kPwgSync)) != 0)
            return nullptr;
        encoded->bytes.erase(0, sizeof(kPwgSync));
        return encoded;
    }

    bool Write(EncodedSheet& encodedSheet) override {
        RasterSheet& encoded = static_cast<RasterSheet&>(encodedSheet);
        return WriteSync() &&
               sink->Write(reinterpret_cast<const unsigned char*>(encoded.bytes.data()), encoded.bytes.size());
    }

    // A job without sheets is still a raster stream.
    bool Finish() override { return WriteSync(); }

private:
    struct RasterSheet : EncodedSheet {
        std::string bytes;
    };

    bool WriteSync() {
        if (syncWritten) return true;
        syncWritten = sink->Write(kPwgSync, sizeof(kPwgSync));
        return syncWritten;
    }

    static ssize_t AppendTo(void* closure, unsigned char* data, size_t length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return (ssize_t)length;
    }

    JobSink* sink;
    SheetGeometry sheet;
    JobSettings settings;
    bool syncWritten = false;
};

}  // namespace

std::unique_ptr<PageEncoder> NewPdfPageEncoder(JobSink* sink, const SheetGeometry& sheet, int encoders) {
    auto format = std::make_unique<PdfFormat>(sink, sheet);
    if (!format->Open()) return nullptr;
    return std::make_unique<QueuedPageEncoder>(std::move(format), encoders);
}

std::unique_ptr<PageEncoder> NewRasterPageEncoder(JobSink* sink, const SheetGeometry& sheet, const JobSettings& settings,
                                                  int encoders) {
    return std::make_unique<QueuedPageEncoder>(std::make_unique<RasterFormat>(sink, sheet, settings), encoders);
}
