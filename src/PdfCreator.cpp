// PDF creation from page images over MuPDF's PDF writer.
#include "PdfCreator.h"

#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#include <zlib.h>

#include "platform/Gdi.h"
#include "platform/MupdfAllocator.h"
#include "utils/ImageDecoding.h"
#include "utils/TextUtils.h"

using namespace Gdiplus;

namespace {

const size_t kStoreLimit = 0x10000000;  // 256 MiB

const char* InfoKeyFor(DocProperty prop) {
    switch (prop) {
        case DocProperty_Title:
            return "Title";
        case DocProperty_Author:
            return "Author";
        case DocProperty_Subject:
            return "Subject";
        case DocProperty_Rights:
            return "Copyright";
        case DocProperty_Modified:
            return "ModDate";
        case DocProperty_Creator:
            return "Creator";
        default:
            return nullptr;
    }
}

// The steps below keep MuPDF calls in functions with trivial locals only: fz_try is setjmp.

bool AddImagePage(fz_context* ctx, pdf_document* doc, fz_image* image, float dpi) {
    float scale = dpi == 0 ? 1.0f : 72.0f / dpi;
    float w = float(image->w) * scale, h = float(image->h) * scale;
    fz_matrix ctm = fz_scale(w, h);
    fz_rect mediabox = fz_transform_rect(fz_unit_rect, ctm);
    fz_device* dev = nullptr;
    pdf_obj* resources = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* page = nullptr;
    bool ok = false;
    fz_var(dev);
    fz_var(resources);
    fz_var(contents);
    fz_var(page);
    fz_try(ctx) {
        dev = pdf_page_write(ctx, doc, mediabox, &resources, &contents);
        fz_fill_image(ctx, dev, image, ctm, 1.0f, fz_default_color_params);
        fz_close_device(ctx, dev);
        page = pdf_add_page(ctx, doc, mediabox, 0, resources, contents);
        pdf_insert_page(ctx, doc, -1, page);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        pdf_drop_obj(ctx, page);
        pdf_drop_obj(ctx, resources);
        fz_drop_buffer(ctx, contents);
    }
    fz_catch(ctx) { ok = false; }
    else ok = true;
    return ok;
}

// JPEG and JPEG 2000 bytes kept compressed: MuPDF writes them out as DCT/JPX streams, with the
// colour space the file declares (a grey or CMYK JPEG labelled RGB would be drawn wrongly).
fz_image* NewEncodedImage(fz_context* ctx, const BYTE* data, size_t length) {
    fz_buffer* buffer = nullptr;
    fz_image* image = nullptr;
    fz_var(buffer);
    fz_var(image);
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(ctx, data, length);
        image = fz_new_image_from_buffer(ctx, buffer);
        fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, image);
        if (!cbuf || (cbuf->params.type != FZ_IMAGE_JPEG && cbuf->params.type != FZ_IMAGE_JPX))
            fz_throw(ctx, FZ_ERROR_GENERIC, "not a JPEG or JPEG 2000 image");
        // CMYK JPEG files store inverted ink (Adobe's convention); inside a PDF that takes an
        // inverting Decode array, which MuPDF writes out from the image's decode values.
        if (image->invert_cmyk_jpeg && image->n == 4) {
            for (int i = 0; i < 8; i++) image->decode[i] = (i % 2 == 0) ? 1.0f : 0.0f;
            image->use_decode = 1;
            image->invert_cmyk_jpeg = 0;
        }
    }
    fz_always(ctx) { fz_drop_buffer(ctx, buffer); }
    fz_catch(ctx) {
        fz_drop_image(ctx, image);
        image = nullptr;
    }
    return image;
}

struct DibJob {
    HBITMAP bitmap;
    int width, height;
    BYTE* pixels;      // fz_malloc'd
    BYTE* compressed;  // fz_malloc'd
    size_t compressedLength;
    bool grey;
};

void ReadAndCompressDib(fz_context* ctx, DibJob* job) {
    size_t rowSize = (size_t(job->width) * 3 + 3) / 4 * 4;
    size_t w = size_t(job->width), h = size_t(job->height);
    job->pixels = static_cast<BYTE*>(fz_malloc(ctx, rowSize * h));
    BITMAPINFO bmi;
    memset(&bmi, 0, sizeof(bmi));
    bmi.bmiHeader.biSize = 40;
    bmi.bmiHeader.biWidth = job->width;
    bmi.bmiHeader.biHeight = -job->height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    int lines = GetDIBits(screen, job->bitmap, 0, UINT(job->height), job->pixels, &bmi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines == 0) fz_throw(ctx, FZ_ERROR_GENERIC, "GetDIBits failed");
    // B, G, R rows with padding become tight R, G, B triples.
    bool grey = true;
    BYTE* out = job->pixels;
    for (size_t y = 0; y < h; y++) {
        const BYTE* in = job->pixels + y * rowSize;
        for (size_t x = 0; x < w; x++, in += 3, out += 3) {
            BYTE b = in[0], g = in[1], r = in[2];
            out[0] = r, out[1] = g, out[2] = b;
            if (r != g || g != b) grey = false;
        }
    }
    size_t count = w * h * 3;
    if (grey) {
        for (size_t i = 0; i < w * h; i++) job->pixels[i] = job->pixels[i * 3];
        count = w * h;
    }
    job->grey = grey;
    size_t capacity = w * h * 4 + 10;
    if (capacity > 0xFFFFFFFFu) fz_throw(ctx, FZ_ERROR_GENERIC, "deflate failure %d", Z_BUF_ERROR);
    job->compressed = static_cast<BYTE*>(fz_malloc(ctx, capacity));
    z_stream z;
    memset(&z, 0, sizeof(z));
    int err = deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (err != Z_OK) fz_throw(ctx, FZ_ERROR_GENERIC, "deflate failure %d", err);
    z.next_in = job->pixels;
    z.avail_in = uInt(count);
    z.next_out = job->compressed;
    z.avail_out = uInt(capacity);
    err = deflate(&z, Z_FINISH);
    if (err != Z_STREAM_END) {
        deflateEnd(&z);
        fz_throw(ctx, FZ_ERROR_GENERIC, "deflate failure %d", err);
    }
    job->compressedLength = z.total_out;
    err = deflateEnd(&z);
    if (err != Z_OK) fz_throw(ctx, FZ_ERROR_GENERIC, "deflate failure %d", err);
}

fz_image* NewFlateImage(fz_context* ctx, DibJob* job) {
    fz_image* image = nullptr;
    fz_compressed_buffer* cbuf = nullptr;
    fz_var(image);
    fz_var(cbuf);
    fz_try(ctx) {
        ReadAndCompressDib(ctx, job);
        cbuf = fz_malloc_struct(ctx, fz_compressed_buffer);
        cbuf->params.type = FZ_IMAGE_FLATE;
        cbuf->params.u.flate.columns = job->width;
        cbuf->params.u.flate.colors = job->grey ? 1 : 3;
        cbuf->params.u.flate.predictor = 1;
        cbuf->params.u.flate.bpc = 8;
        cbuf->buffer = fz_new_buffer_from_data(ctx, job->compressed, job->compressedLength);
        job->compressed = nullptr;  // owned by the buffer now
        fz_colorspace* cs = job->grey ? fz_device_gray(ctx) : fz_device_rgb(ctx);
        image = fz_new_image_from_compressed_buffer(ctx, job->width, job->height, 8, cs, 96, 96, 0, 0, nullptr,
                                                    nullptr, cbuf, nullptr);
        cbuf = nullptr;  // owned by the image now
    }
    fz_always(ctx) {
        fz_free(ctx, job->pixels);
        job->pixels = nullptr;
    }
    fz_catch(ctx) {
        fz_free(ctx, job->compressed);
        job->compressed = nullptr;
        fz_drop_compressed_buffer(ctx, cbuf);
        image = nullptr;
    }
    return image;
}

bool PutInfoString(fz_context* ctx, pdf_document* doc, const char* key, const char* bytes, size_t length) {
    pdf_obj* created = nullptr;
    bool ok = false;
    fz_var(created);
    fz_try(ctx) {
        pdf_obj* trailer = pdf_trailer(ctx, doc);
        pdf_obj* info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
        if (!pdf_is_indirect(ctx, info) || !pdf_is_dict(ctx, info)) {
            created = pdf_add_new_dict(ctx, doc, 4);
            pdf_dict_put(ctx, trailer, PDF_NAME(Info), created);
            info = created;
        }
        pdf_dict_puts_drop(ctx, info, key, pdf_new_string(ctx, bytes, length));
    }
    fz_always(ctx) { pdf_drop_obj(ctx, created); }
    fz_catch(ctx) { ok = false; }
    else ok = true;
    return ok;
}

bool SaveDocument(fz_context* ctx, pdf_document* doc, const char* path) {
    bool ok = false;
    fz_try(ctx) { pdf_save_document(ctx, doc, path, nullptr); }
    fz_catch(ctx) { ok = false; }
    else ok = true;
    return ok;
}

}  // namespace

PdfCreator::PdfCreator() {
    ctx = fz_new_context(BoundedMupdfAllocator(), nullptr, kStoreLimit);
    if (!ctx) return;
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_try(ctx) { doc = pdf_create_document(ctx); }
    fz_catch(ctx) { doc = nullptr; }
}

PdfCreator::~PdfCreator() {
    if (ctx) {
        pdf_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }
}

bool PdfCreator::AddPageFromImage(fz_image* image, float dpi) {
    if (!IsValid() || !image) return false;
    return AddImagePage(ctx, doc, image, dpi);
}

bool PdfCreator::AddPageFromImageData(const BYTE* data, size_t length, float dpi) {
    if (!IsValid() || !data || length == 0) return false;
    const WCHAR* ext = ImageExtFromData(data, length);
    std::u16string type = ext ? ext : u"";
    if (type == u".jpg" || type == u".jp2") {
        fz_image* image = NewEncodedImage(ctx, data, length);
        if (!image) return false;
        bool ok = AddPageFromImage(image, dpi);
        fz_drop_image(ctx, image);
        return ok;
    }
    std::unique_ptr<Bitmap> bitmap(DecodeImageBytes(data, length));
    if (!bitmap) return false;
    return AddPageFromBitmap(bitmap.get(), dpi);
}

bool PdfCreator::AddPageFromBitmap(Bitmap* bitmap, float dpi) {
    if (!IsValid() || !bitmap) return false;
    HBITMAP hbm = nullptr;
    if (bitmap->GetHBITMAP(Color(0xFFFFFFFF), &hbm) != Ok || !hbm) return false;
    if (dpi == 0) dpi = bitmap->GetHorizontalResolution();
    bool ok = AddPageFromHBitmap(hbm, INT(bitmap->GetWidth()), INT(bitmap->GetHeight()), dpi);
    DeleteObject(hbm);
    return ok;
}

bool PdfCreator::AddPageFromHBitmap(HBITMAP bitmap, int width, int height, float dpi) {
    if (!IsValid() || !bitmap || width <= 0 || height <= 0) return false;
    DibJob job = {bitmap, width, height, nullptr, nullptr, 0, false};
    fz_image* image = NewFlateImage(ctx, &job);
    if (!image) return false;
    bool ok = AddPageFromImage(image, dpi);
    fz_drop_image(ctx, image);
    return ok;
}

bool PdfCreator::WriteInfoEntry(DocProperty prop, const WCHAR* value) {
    const char* key = InfoKeyFor(prop);
    if (!IsValid() || !key || !value) return false;
    std::u16string_view text(value);
    bool ascii = true;
    for (char16_t c : text)
        if (c < 32 || c > 127) ascii = false;
    std::string bytes;
    if (ascii) {
        for (char16_t c : text) bytes.push_back(char(c));
    } else {
        // The PDF text-string form: a byte-order mark and big-endian UTF-16.
        bytes.push_back(char(0xFE));
        bytes.push_back(char(0xFF));
        for (char16_t c : text) {
            bytes.push_back(char(c >> 8));
            bytes.push_back(char(c & 0xFF));
        }
    }
    return PutInfoString(ctx, doc, key, bytes.data(), bytes.size());
}

bool PdfCreator::TakeEngineProperties(DocEngine* engine) {
    if (!engine) return false;
    static const DocProperty kProps[] = {DocProperty_Title,  DocProperty_Author,   DocProperty_Subject,
                                         DocProperty_Rights, DocProperty_Modified, DocProperty_Creator};
    bool ok = true;
    for (DocProperty prop : kProps) {
        OwnedWStr value = engine->GetDocProperty(prop);
        if (value && ok) ok = WriteInfoEntry(prop, value.get());
    }
    return ok;
}

bool PdfCreator::WritePdfFile(const WCHAR* path) {
    if (!IsValid() || !path) return false;
    std::string utf8 = ToUtf8String(path);
    return SaveDocument(ctx, doc, utf8.c_str());
}
