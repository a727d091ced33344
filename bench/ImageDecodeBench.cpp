// Image decoding speed: DecodeImageBytes against the codec library called directly on the same
// bytes (the layer's overhead), and ImageSizeFromData against full decoding on a folder of
// 1000 images. Usage: ImageDecodeBench [CORPUS_DIR] [ROUNDS]. Prints medians and ratios.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

#include "utils/ImageDecoding.h"

using Bytes = std::vector<BYTE>;

namespace {

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Times each round on its own and returns the middle value, so one slow round does not shift the
// result. With 7 rounds that is t[3] of the sorted times; an even count takes the upper middle,
// t[2] of 4. It needs at least one round, because it always reads an element.
double MedianMs(int rounds, const std::function<void()>& work) {
    std::vector<double> t;
    for (int i = 0; i < rounds; i++) {
        auto start = std::chrono::steady_clock::now();
        work();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// ---- the libraries called directly, decoding to 8-bit pixels as an application would ----

void DirectPng(const Bytes& b) {
    png_image img;
    memset(&img, 0, sizeof(img));
    // libpng checks the version field before it reads anything, so it is set after the memset and
    // before the first call.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return;
    // The begin call fills in the format found in the file, so the wanted one is set after it. It
    // also has to precede PNG_IMAGE_SIZE, which works from the format: 4 bytes a pixel here, with
    // 16-bit samples reduced to 8.
    img.format = PNG_FORMAT_BGRA;
    std::vector<BYTE> px(PNG_IMAGE_SIZE(img));
    // Stride 0 means rows packed without padding, matching the buffer size above.
    png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
}

// pub has to stay the first member: the error callback receives a pointer to it and casts that
// back to the whole JpegErr to reach the jump buffer.
struct JpegErr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void DirectJpeg(const Bytes& b) {
    jpeg_decompress_struct c;
    JpegErr err;
    c.err = jpeg_std_error(&err.pub);
    // libjpeg's default error_exit ends the process. This one jumps back to the setjmp below, so a
    // broken image costs one call and not the whole run.
    err.pub.error_exit = [](j_common_ptr ci) { longjmp(reinterpret_cast<JpegErr*>(ci->err)->jump, 1); };
    std::vector<BYTE> px;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, b.data(), b.size());
    jpeg_read_header(&c, TRUE);
    // libjpeg does not convert CMYK to RGB, so CMYK and YCCK files come out as CMYK with 4 bytes a
    // pixel, and the others as BGR with 3. The choice must be made after the header is read and
    // before decompression starts.
    c.out_color_space = (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    size_t row = size_t(c.output_width) * c.output_components;
    px.resize(row * c.output_height);
    // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and
    // ends the loop.
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = px.data() + row * c.output_scanline;
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

struct Input {
    const Bytes* b;
    size_t pos;
};

void DirectGif(const Bytes& b) {
    Input in = {&b, 0};
    int err = 0;
    GifFileType* g = DGifOpen(&in,
                              [](GifFileType* gif, GifByteType* out, int n) {
                                  Input* i = static_cast<Input*>(gif->UserData);
                                  // pos never passes the end of the data, so the subtraction
                                  // cannot wrap. At the end the callback returns 0, which giflib
                                  // takes as a failed read.
                                  size_t take = std::min(size_t(n), i->b->size() - i->pos);
                                  memcpy(out, i->b->data() + i->pos, take);
                                  i->pos += take;
                                  return int(take);
                              },
                              &err);
    if (!g) return;
    // Decodes every frame, so an animated GIF is timed with all its frames although only the first
    // is coloured below.
    DGifSlurp(g);
    // A viewer turns the first frame's indices into colours.
    std::vector<BYTE> px(size_t(g->SWidth) * g->SHeight * 4);
    if (g->ImageCount > 0) {
        const SavedImage& f = g->SavedImages[0];
        // A frame's own colour map takes precedence over the global one. With neither, map is null
        // and the loop below does not run.
        ColorMapObject* map = f.ImageDesc.ColorMap ? f.ImageDesc.ColorMap : g->SColorMap;
        for (int y = 0; y < f.ImageDesc.Height && map; y++)
            for (int x = 0; x < f.ImageDesc.Width; x++) {
                int i = f.RasterBits[y * f.ImageDesc.Width + x];
                // An index beyond the colour map leaves the pixel at zero.
                if (i >= map->ColorCount) continue;
                // The frame is placed at its offset on the logical screen. With SWidth 10, Top 2
                // and Left 4, pixel x 3, y 1 lands at ((1 + 2) * 10 + 3 + 4) * 4 = byte 148.
                size_t o = (size_t(y + f.ImageDesc.Top) * g->SWidth + x + f.ImageDesc.Left) * 4;
                if (o + 3 < px.size()) px[o] = map->Colors[i].Blue, px[o + 1] = map->Colors[i].Green, px[o + 2] = map->Colors[i].Red;
            }
    }
    DGifCloseFile(g, &err);
}

void DirectTiff(const Bytes& b) {
    struct Mem {
        const Bytes* b;
        toff_t pos;
    } m = {&b, 0};
    // The handlers are global to libtiff, and null silences them, so printed messages do not add
    // to the timing.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFClientOpen(
        "m", "rm", &m,
        [](thandle_t h, void* buf, tmsize_t n) -> tmsize_t {
            Mem* mm = static_cast<Mem*>(h);
            // A seek may leave pos past the end, so the sizes are compared before they are
            // subtracted; such a read returns 0 bytes.
            toff_t take = std::min<toff_t>(toff_t(n), mm->b->size() > mm->pos ? mm->b->size() - mm->pos : 0);
            memcpy(buf, mm->b->data() + mm->pos, take);
            mm->pos += take;
            return tmsize_t(take);
        },
        [](thandle_t, void*, tmsize_t) -> tmsize_t { return 0; },
        [](thandle_t h, toff_t off, int whence) -> toff_t {
            Mem* mm = static_cast<Mem*>(h);
            // toff_t is unsigned, but a negative offset still works through wraparound: SEEK_END
            // with -8 on 100 bytes gives 92.
            mm->pos = (whence == SEEK_CUR ? mm->pos : whence == SEEK_END ? mm->b->size() : 0) + off;
            return mm->pos;
        },
        [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<Mem*>(h)->b->size(); },
        [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
    if (!t) return;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> px(size_t(w) * h);
    // Only the first page is decoded, since no other directory is selected. The explicit
    // orientation puts the top row first, where the plain TIFFReadRGBAImage starts at the bottom.
    TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
}

void DirectWebp(const Bytes& b) {
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeBGRA(b.data(), b.size(), &w, &h);
    WebPFree(px);
}

void DirectMuPdf(const Bytes& b) {
    // A new context for each call starts with an empty store, so no repeat can reuse pixels
    // decoded by an earlier one. Creating it is part of the measured time.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    fz_buffer* buf = nullptr;
    fz_image* img = nullptr;
    fz_pixmap* pix = nullptr;
    // fz_try is built on setjmp, so locals assigned inside it need fz_var to keep their values
    // when an error jumps out.
    fz_var(buf);
    fz_var(img);
    fz_var(pix);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, b.data(), b.size());
        img = fz_new_image_from_buffer(ctx, buf);
        pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
    }
    // Runs after success and failure alike. Pointers not yet assigned are still null, which the
    // drop functions ignore.
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, img);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {}
    fz_drop_context(ctx);
}

// Pairs a corpus file with the direct decoder for its format; library is only the label in the
// printed table.
struct Case {
    const char* file;
    void (*direct)(const Bytes&);
    const char* library;
};

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = argc > 1 ? argv[1] : VREL_CORPUS_DIR;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    const Case cases[] = {
        {"jpeg/baseline-ijg-testorig.jpg", DirectJpeg, "libjpeg-turbo"},
        {"jpeg/cmyk-mozilla-256.jpg", DirectJpeg, "libjpeg-turbo"},
        {"html/msword-mac/html-msword_files/image001.jpg", DirectJpeg, "libjpeg-turbo"},
        {"png/photo-16bit-icc.png", DirectPng, "libpng"},
        {"gif/animated-5-frames.gif", DirectGif, "giflib"},
        {"gif/hopper-static.gif", DirectGif, "giflib"},
        {"tiff/two-pages-lzw.tif", DirectTiff, "libtiff"},
        {"tiff/fax-g4-3-pages.tiff", DirectTiff, "libtiff"},
        {"webp/lossy-with-alpha.webp", DirectWebp, "libwebp"},
        {"webp/lossless-vp8l.webp", DirectWebp, "libwebp"},
        {"bmp/rgb24.bmp", DirectMuPdf, "MuPDF"},
        {"jp2/balloon.jp2", DirectMuPdf, "MuPDF"},
    };
    printf("%-48s %-14s %10s %10s %7s\n", "image", "library", "layer ms", "direct ms", "ratio");
    double worst = 0;
    for (const Case& c : cases) {
        Bytes b = ReadBytes(corpus + "/" + c.file);
        // ReadBytes gives an empty vector for a file it cannot open. Skipping it also keeps the
        // size out of the division below as a zero.
        if (b.empty()) {
            printf("%-48s missing\n", c.file);
            continue;
        }
        // Repeat small images so that each timed round lasts long enough to measure.
        int repeat = std::max(1, int(2000000 / b.size()));
        // Together with the line above this gives 40 repeats for 50,000 bytes, 200 instead of 400
        // for 5,000 bytes, and 1 for anything over 2,000,000.
        if (repeat > 200) repeat = 200;
        double layer = MedianMs(rounds, [&] {
            for (int i = 0; i < repeat; i++) delete DecodeImageBytes(b.data(), b.size());
        });
        double direct = MedianMs(rounds, [&] {
            for (int i = 0; i < repeat; i++) c.direct(b);
        });
        // Both sides ran the same number of repeats, so the count cancels out here and is divided
        // out only for the printed times.
        double ratio = layer / direct;
        worst = std::max(worst, ratio);
        printf("%-48s %-14s %10.2f %10.2f %7.2f\n", c.file, c.library, layer / repeat, direct / repeat, ratio);
    }
    printf("worst layer/direct ratio: %.2f (target <= 1.10)\n\n", worst);

    // 1000 images as a comic folder would hold them: sizes from headers against full decoding.
    const char* pool[] = {"jpeg/baseline-ijg-testorig.jpg", "png/photo-16bit-icc.png", "gif/hopper-static.gif",
                          "tiff/two-pages-lzw.tif", "webp/lossy-vp8.webp", "bmp/rgb24.bmp", "tga/grey-rle-cbw8.tga",
                          "jp2/test-card-lossless.jp2"};
    std::vector<Bytes> folder;
    // Each of the 8 files is loaded 125 times, before timing starts, so disk reads stay out of
    // both measurements.
    for (int i = 0; i < 1000; i++) folder.push_back(ReadBytes(corpus + "/" + pool[i % 8]));
    // Printing the sum keeps the size calls from being optimised away. It grows in every round, so
    // it depends on the round count as well as on the images.
    long checksum = 0;
    double sizes = MedianMs(rounds, [&] {
        for (const Bytes& b : folder) checksum += ImageSizeFromData(b.data(), b.size()).Width;
    });
    // Full decoding is a single measurement, not a median.
    double decodes = MedianMs(1, [&] {
        for (const Bytes& b : folder) delete DecodeImageBytes(b.data(), b.size());
    });
    printf("ImageSizeFromData on 1000 images: %.2f ms (full decoding: %.0f ms, %.0fx faster) [%ld]\n", sizes, decodes,
           decodes / sizes, checksum);
    return 0;
}
