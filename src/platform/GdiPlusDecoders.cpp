// Decoding for GdipCreateBitmapFromStream/Memory: libpng, libjpeg-turbo (+ libexif properties),
// giflib with disposal compositing, libtiff (every page and photometric, tags as properties),
// and MuPDF's image loaders for BMP and whatever else they recognise.
//
// Every decoder checks the claimed size against kMaxBitmapPixels and against what the encoded
// bytes can plausibly fill before allocating pixels.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

extern "C" {
#include <mupdf/fitz.h>
}

#include "platform/GdiPlusInternal.h"
#include "platform/MupdfAllocator.h"
#include "platform/TiffApi.h"

namespace Gdiplus {

namespace {

using Bytes = std::shared_ptr<const std::vector<BYTE>>;

// Pixels an encoding can fill per byte at most, by format (generous: blank fax pages and
// deflate/LZW runs compress far better than photographs).
bool PlausibleSize(UINT64 w, UINT64 h, size_t length, UINT64 pixelsPerByte) {
    // Rejecting zero and anything above 0x7fffffff first keeps w * h inside 64 bits and lets the
    // decoders cast both sides to INT without loss.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return false;
    UINT64 pixels = w * h;
    if (pixels > kMaxBitmapPixels) return false;
    // The flat 2^20 pixels keep small but highly compressible files acceptable. A 100-byte PNG
    // (factor 1100) may claim 110,000 + 1,048,576 = 1,158,576 pixels, so 1000 x 1000 passes and
    // 2000 x 2000 is refused.
    return pixels <= UINT64(length) * pixelsPerByte + (UINT64(1) << 20);
}

// Copies the value, so callers may pass temporaries or memory that a decoding library frees later.
// Because an id already present is left alone, the order in which callers add properties decides
// which duplicate survives.
void AddProperty(GpImage& img, PROPID id, WORD type, const void* value, size_t length) {
    for (const StoredProperty& p : img.properties)
        if (p.id == id) return;  // first occurrence wins
    StoredProperty p;
    p.id = id;
    p.type = type;
    const BYTE* v = static_cast<const BYTE*>(value);
    p.value.assign(v, v + length);
    img.properties.push_back(std::move(p));
}

// The stored length includes the terminating NUL, so "abc" becomes a 4-byte value. A null text
// adds nothing.
void AddAsciiProperty(GpImage& img, PROPID id, const char* text) {
    if (text) AddProperty(img, id, PropertyTagTypeASCII, text, strlen(text) + 1);
}

// ---- PNG -------------------------------------------------------------------------------

struct PngJob {
    // The job lives in DecodePng's frame, outside the setjmp function, so whatever was stored in
    // it before an error can still be read and freed afterwards.
    const BYTE* data;
    size_t length;
    size_t pos;
    GpImage* image;     // owned by the caller
    png_bytep* rows;    // owned by the caller (new[])
};

void PngReadData(png_structp png, png_bytep out, png_size_t n) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    // pos never passes length, so the subtraction cannot wrap. png_error does not return, which
    // means the memcpy only runs when all n bytes are there.
    if (n > job->length - job->pos) png_error(png, "truncated");
    memcpy(out, job->data + job->pos, n);
    job->pos += n;
}

void PngWarning(png_structp, png_const_charp) {}
// libpng requires an error handler that does not return; this one jumps back to the setjmp in
// PngDecodeInner and drops the message text.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// No objects with destructors in here: libpng leaves through longjmp.
bool PngDecodeInner(png_structp png, png_infop info, PngJob* job) {
    // Every libpng error raised below lands here a second time and becomes a plain false. Cleanup
    // is left to DecodePng, which owns the structs, the bitmap and the row table.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, job, PngReadData);
    // Lifts libpng's own per-side limits, so that PlausibleSize below is what decides whether a
    // size is accepted.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!PlausibleSize(w, h, job->length, 1100)) return false;
    // Taken from the file's own header, before the transforms are set up. It has to agree with
    // them: an alpha colour type or a tRNS chunk ends up as four bytes per pixel, everything else
    // as three.
    bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    // From here to png_set_bgr every input layout is reduced to 8-bit BGR or BGRA. A 4-bit grey
    // file without tRNS, for instance, is widened to 8 bits and then tripled to three channels.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Samples are brought from the file's gamma (gAMA) to the sRGB display, as viewers do.
    double fileGamma = 0;
    if (png_get_gAMA(png, info, &fileGamma) && fileGamma > 0) png_set_gamma(png, PNG_DEFAULT_sRGB, fileGamma);
    png_set_bgr(png);
    // Requested before png_read_update_info so that the row setup done there covers interlaced
    // files, whose passes png_read_image then merges into the same rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    PixelFormat format = alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    // libpng writes this many bytes into each bitmap row, so a mismatch would overrun or misalign
    // it. Ten pixels with alpha must come to exactly 40 bytes. The value is only right after
    // png_read_update_info has applied the transforms.
    if (png_get_rowbytes(png, info) != size_t(w) * (alpha ? 4 : 3)) return false;
    if (!job->image->Allocate(INT(w), INT(h), format, GpImage::Fill_Overwritten)) return false;
    // Kept in the job and not in a local, because a longjmp out of png_read_image would otherwise
    // lose the pointer; DecodePng deletes it on both paths.
    job->rows = new (std::nothrow) png_bytep[h];
    if (!job->rows) return false;
    for (png_uint_32 y = 0; y < h; y++) job->rows[y] = job->image->Row(INT(y));
    // Data that ends early raises png_error through PngReadData, so a cut-off PNG is rejected as a
    // whole, unlike a JPEG, which keeps the rows it delivered.
    png_read_image(png, job->rows);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0) {
        // pHYs counts pixels per metre and an inch is 0.0254 m: 3780 per metre gives 96.012 dpi.
        // With another unit the chunk only states an aspect ratio, and the bitmap's dpi is left as
        // it was.
        job->image->dpiX = REAL(rx * 0.0254);
        job->image->dpiY = REAL(ry * 0.0254);
    }
    return true;
}

// Holds everything that needs a destructor, so that PngDecodeInner can be left by longjmp. The
// bitmap passes to the caller only on success; otherwise unique_ptr frees it.
Status DecodePng(const BYTE* data, size_t length, GpImage** out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) return OutOfMemory;
    png_infop info = png_create_info_struct(png);
    std::unique_ptr<GpImage> image(new (std::nothrow) GpImage);
    PngJob job = {data, length, 0, image.get(), nullptr};
    bool ok = info && image && PngDecodeInner(png, info, &job);
    // Runs after success and failure alike, and before the row table is deleted, so libpng no
    // longer refers to the rows when they go away.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    delete[] job.rows;
    if (!ok) return UnknownImageFormat;
    *out = image.release();
    return Ok;
}

// ---- JPEG ------------------------------------------------------------------------------

struct JpegErrorManager {
    // Must stay the first member: libjpeg only knows a pointer to pub, and JpegErrorExit casts
    // that pointer back to the whole struct to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg's default error_exit ends the process. This one returns control to the setjmp in
// JpegDecodeInner instead.
void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1); }
void JpegOutputMessage(j_common_ptr) {}

struct JpegJob {
    const BYTE* data;
    size_t length;
    GpImage* image;
    // Tells DecodeJpeg whether there is a decompressor to destroy. It stays false if
    // jpeg_create_decompress itself fails.
    bool created;
    // Set while decoding but acted on by DecodeJpeg once the rows are complete.
    bool invertCmyk;
};

// Adobe writes inverted CMYK; the layer's 32bppCMYK holds ink amounts (0 = none).
void InvertPixels(GpImage& image) {
    size_t rowBytes = size_t(image.width) * 4;
    for (INT y = 0; y < image.height; y++) {
        BYTE* row = image.Row(y);
        for (size_t i = 0; i < rowBytes; i++) row[i] = BYTE(~row[i]);
    }
}

// Numeric EXIF values are handed out in host order, as GDI+ does.
void AddExifEntry(GpImage& img, ExifEntry* e, ExifByteOrder order) {
    if (!e || !e->data) return;
    // EXIF and GDI+ number their value types alike (1 byte, 2 ASCII, 3 short, 4 long, 5 rational
    // and so on), so the format can be passed on as the property type.
    WORD type = WORD(e->format);
    size_t unit = exif_format_get_size(e->format);
    // A unit of 0 means libexif does not know the format. The second test refuses entries whose
    // stored data is shorter than their component count claims, since the copy below reads unit *
    // components bytes.
    if (unit == 0 || e->size < unit * e->components) return;
    // The byte order is changed in this copy, leaving the entry that libexif owns untouched.
    std::vector<BYTE> value(e->data, e->data + unit * e->components);
    for (unsigned long i = 0; i < e->components; i++) {
        BYTE* p = value.data() + i * unit;
        switch (e->format) {
            case EXIF_FORMAT_SHORT:
            case EXIF_FORMAT_SSHORT: {
                // In a big-endian file the bytes 01 2C are read as 300 and written back in host
                // order, which is 2C 01 on a little-endian machine.
                uint16_t v = exif_get_short(p, order);
                memcpy(p, &v, 2);
                break;
            }
            case EXIF_FORMAT_LONG:
            case EXIF_FORMAT_SLONG: {
                uint32_t v = exif_get_long(p, order);
                memcpy(p, &v, 4);
                break;
            }
            case EXIF_FORMAT_RATIONAL:
            case EXIF_FORMAT_SRATIONAL: {
                // A rational is two separate 32-bit numbers, numerator then denominator. Each half
                // is converted by itself; reversing all eight bytes together would swap the two.
                uint32_t n = exif_get_long(p, order), d = exif_get_long(p + 4, order);
                memcpy(p, &n, 4);
                memcpy(p + 4, &d, 4);
                break;
            }
            default:
                break;
        }
    }
    AddProperty(img, PROPID(e->tag), type, value.data(), value.size());
}

void ReadExifProperties(GpImage& img, const BYTE* data, size_t length) {
    // The block is passed with its "Exif" signature still in front, which libexif looks for.
    ExifData* exif = exif_data_new_from_data(data, unsigned(length));
    if (!exif) return;
    ExifByteOrder order = exif_data_get_byte_order(exif);
    // IFD 0 is read before the EXIF directory, so when a tag occurs in both, AddProperty keeps the
    // value from IFD 0.
    const ExifIfd ifds[] = {EXIF_IFD_0, EXIF_IFD_EXIF};
    for (ExifIfd ifd : ifds) {
        ExifContent* content = exif->ifd[ifd];
        if (!content) continue;
        for (unsigned i = 0; i < content->count; i++) AddExifEntry(img, content->entries[i], order);
    }
    exif_data_unref(exif);
}

// Like its PNG counterpart this must hold no objects with destructors, because libjpeg errors
// leave it by longjmp. Results go into the job and the bitmap, both owned by DecodeJpeg.
bool JpegDecodeInner(jpeg_decompress_struct* cinfo, JpegErrorManager* err, JpegJob* job) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    job->created = true;
    // Caps libjpeg's working memory at 1 GiB. It has to follow jpeg_create_decompress, which sets
    // up the memory manager and its default limit.
    cinfo->mem->max_memory_to_use = 1024L * 1024 * 1024;
    jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->length));
    // Must come before jpeg_read_header, or APP1 markers are skipped as they are parsed. 0xFFFF is
    // large enough to keep a marker whole; DecodeJpeg later searches the saved list for EXIF data.
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
    if (!PlausibleSize(cinfo->image_width, cinfo->image_height, job->length, 1024)) return false;
    bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // Leaves two output layouts to handle: YCCK is converted to CMYK, while grey and YCbCr files
    // are both expanded to BGR, the byte order of 24bppRGB rows.
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(cinfo);
    PixelFormat format = cmyk ? PixelFormat32bppCMYK : PixelFormat24bppRGB;
    if (cinfo->output_components != (cmyk ? 4 : 3)) return false;
    if (!job->image->Allocate(INT(cinfo->output_width), INT(cinfo->output_height), format, GpImage::Fill_Overwritten))
        return false;
    while (cinfo->output_scanline < cinfo->output_height) {
        // Each scanline is decoded straight into its bitmap row. jpeg_read_scanlines advances
        // output_scanline, which is both the row index and the loop's end condition.
        JSAMPROW row = job->image->Row(INT(cinfo->output_scanline));
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    }
    // Rows a damaged file did not deliver stay empty.
    INT delivered = INT(cinfo->output_scanline);
    // Allocate was told that the pixels would be overwritten, so rows that never arrived must be
    // cleared here. With 60 of 100 rows delivered, rows 60 to 99 are zeroed in one call, which
    // relies on rows lying stride bytes apart in ascending order.
    if (delivered < job->image->height)
        memset(job->image->Row(delivered), 0, size_t(job->image->height - delivered) * size_t(job->image->stride));
    // Only files carrying the Adobe marker are taken to hold inverted ink values; other CMYK files
    // are kept as decoded.
    job->invertCmyk = cmyk && cinfo->saw_Adobe_marker;
    if (cinfo->density_unit == 1 && cinfo->X_density > 0 && cinfo->Y_density > 0) {
        job->image->dpiX = cinfo->X_density;
        job->image->dpiY = cinfo->Y_density;
    } else if (cinfo->density_unit == 2 && cinfo->X_density > 0 && cinfo->Y_density > 0) {
        // Unit 2 is dots per centimetre: 118 becomes 118 * 2.54 = 299.72 dpi. Unit 0 gives only an
        // aspect ratio and matches neither branch, so the dpi stays as it was.
        job->image->dpiX = REAL(cinfo->X_density * 2.54);
        job->image->dpiY = REAL(cinfo->Y_density * 2.54);
    }
    return true;
}

Status DecodeJpeg(const BYTE* data, size_t length, GpImage** out) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    memset(&cinfo, 0, sizeof(cinfo));
    // The error manager is installed before JpegDecodeInner creates the decompressor, since
    // creation can already report errors through it.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutputMessage;
    std::unique_ptr<GpImage> image(new (std::nothrow) GpImage);
    if (!image) return OutOfMemory;
    JpegJob job = {data, length, image.get(), false, false};
    bool ok = JpegDecodeInner(&cinfo, &err, &job);
    if (ok && job.invertCmyk) InvertPixels(*image);
    if (ok) {
        // The saved markers live in memory owned by cinfo, so they have to be read before
        // jpeg_destroy_decompress.
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
            // APP1 is also used for other metadata such as XMP, so the six-byte signature picks
            // out the EXIF one. The length test comes first and keeps memcmp inside the marker.
            if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && memcmp(m->data, "Exif\0\0", 6) == 0) {
                ReadExifProperties(*image, m->data, m->data_length);
                break;
            }
        }
    }
    if (job.created) jpeg_destroy_decompress(&cinfo);
    if (!ok) return UnknownImageFormat;
    *out = image.release();
    return Ok;
}

// ---- GIF -------------------------------------------------------------------------------

struct GifInput {
    const BYTE* data;
    size_t length;
    size_t pos;
};

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    GifInput* in = static_cast<GifInput*>(gif->UserData);
    // Returns fewer bytes than asked at the end of the data, which giflib treats as a read
    // failure. A negative n counts as zero.
    size_t take = std::min(size_t(n > 0 ? n : 0), in->length - in->pos);
    memcpy(out, in->data + in->pos, take);
    in->pos += take;
    return int(take);
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// State of the animation after a frame was drawn, so that the next frame can continue from it.
struct GifCanvasState {
    // After frame index i was drawn this is i + 1, so it is also the index of the next frame to
    // draw. 0 means that no canvas exists yet.
    UINT frame = 0;               // frames drawn so far
    std::vector<BYTE> canvas;     // straight BGRA
    // Disposal is put off until the next frame is drawn, because the canvas handed out for this
    // frame must still show it.
    int pendingDisposal = 0;      // of the last frame drawn
    Rect pendingRect;
    std::vector<BYTE> previous;   // canvas before the last frame, for disposal 3
};

// Frames depend on the ones before them, so a frame is produced by compositing from a known state.
// The object holds its own reference to the encoded bytes and can decode for as long as it lives.
class GifFrames : public FrameSource {
public:
    GifFrames(Bytes b, INT w, INT h, UINT n) : bytes(std::move(b)), width(w), height(h), count(n) {}
    const GUID& Dimension() const override { return FrameDimensionTime; }
    UINT FrameCount() const override { return count; }
    bool DecodeFrame(UINT index, GpImage& into) const override;
    // Walks the file: with decode, composites frames up to and including `upTo`; without,
    // only counts them.
    static bool Walk(const BYTE* data, size_t length, INT canvasW, INT canvasH, UINT upTo, bool decode,
                     GifCanvasState& state, UINT* frameCount);

    Bytes bytes;
    INT width;
    INT height;
    UINT count;

private:
    // Guards only the cache. Compositing works on a local copy of the state, so threads can decode
    // frames at the same time.
    mutable std::mutex cacheLock;
    mutable GifCanvasState cache;  // the last frame handed out
};

// Brings the canvas from how the last frame looked to what the next frame is drawn on. Modes other
// than 2 and 3 leave it unchanged.
void ApplyDisposal(GifCanvasState& s, INT canvasW) {
    // Mode 2 clears the frame's rectangle to transparent. Walk has already clipped that rectangle
    // to the canvas, which keeps these writes in bounds. On a canvas 100 wide, X = 10 and Y = 2
    // start at byte (2 * 100 + 10) * 4 = 840.
    if (s.pendingDisposal == 2) {
        for (INT y = s.pendingRect.Y; y < s.pendingRect.GetBottom(); y++)
            memset(s.canvas.data() + (size_t(y) * canvasW + s.pendingRect.X) * 4, 0, size_t(s.pendingRect.Width) * 4);
    } else if (s.pendingDisposal == 3 && s.previous.size() == s.canvas.size()) {
        s.canvas = s.previous;
    }
    // Reset so that a disposal is applied only once.
    s.pendingDisposal = 0;
}

bool GifFrames::Walk(const BYTE* data, size_t length, INT canvasW, INT canvasH, UINT upTo, bool decode,
                     GifCanvasState& state, UINT* frameCount) {
    // Each call reads the file from its beginning, as giflib only moves forward. What the state
    // saves is the LZW decoding and compositing of frames it already contains.
    GifInput input = {data, length, 0};
    int err = 0;
    GifPtr gif(DGifOpen(&input, GifRead, &err));
    if (!gif) return false;
    UINT frame = 0;
    // A graphics control extension describes the image that follows it, so both values are held
    // until that image is read. -1 matches no colour index, meaning no transparent colour.
    int disposal = 0, transparent = -1;
    std::vector<GifByteType> line;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) break;
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) break;
            // ext[0] is the sub-block's length byte and the payload starts at ext + 1; the control
            // block needs four bytes of it.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
                    disposal = gcb.DisposalMode;
                    transparent = gcb.TransparentColor;
                }
            }
            // The remaining sub-blocks must be consumed even for extensions that are ignored,
            // otherwise the next record type would be read from the middle of this one.
            while (ext) {
                if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return frame > 0 && !decode;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) break;
        if (DGifGetImageDesc(gif.get()) != GIF_OK) break;
        const GifImageDesc& desc = gif->Image;
        // Frames below state.frame are already on the canvas. With three frames drawn and upTo =
        // 4, frames 0 to 2 are skipped and 3 and 4 are composited.
        bool draw = decode && frame >= state.frame && frame <= upTo;
        if (!draw) {
            int codeSize = 0;
            GifByteType* block = nullptr;
            // Passes over the compressed blocks without decompressing them. They still have to be
            // read, since that is how the next record is reached.
            if (DGifGetCode(gif.get(), &codeSize, &block) != GIF_OK) break;
            bool broken = false;
            while (block) {
                if (DGifGetCodeNext(gif.get(), &block) != GIF_OK) {
                    broken = true;
                    break;
                }
            }
            if (broken) break;
        } else {
            // The order matters: the last frame's disposal comes first, so that the copy taken for
            // mode 3 is exactly the canvas this frame is painted over.
            ApplyDisposal(state, canvasW);
            if (disposal == 3) state.previous = state.canvas;
            // A frame's own colour map takes precedence over the global one. With neither, the
            // lines are still read but nothing is painted.
            ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
            if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > 65535 || desc.Height > 65535) return false;
            line.resize(size_t(desc.Width));
            std::vector<int> rowOrder(size_t(desc.Height));
            // Interlaced files store rows in four passes, and rowOrder[i] is where the i-th stored
            // line belongs. For height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7,
            // 9. The passes cover each row once, so k ends at the height.
            if (desc.Interlace) {
                static const int passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
                size_t k = 0;
                for (int pass = 0; pass < 4; pass++)
                    for (int y = passStart[pass]; y < desc.Height; y += passStep[pass]) rowOrder[k++] = y;
            } else {
                for (int y = 0; y < desc.Height; y++) rowOrder[size_t(y)] = y;
            }
            bool truncated = false;
            for (int i = 0; i < desc.Height && !truncated; i++) {
                if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) {
                    truncated = true;
                    break;
                }
                INT cy = desc.Top + rowOrder[size_t(i)];
                // The check follows DGifGetLine because a line outside the canvas must still be
                // decoded to get to the next one.
                if (!map || cy < 0 || cy >= canvasH) continue;
                BYTE* out = state.canvas.data() + size_t(cy) * canvasW * 4;
                for (int x = 0; x < desc.Width; x++) {
                    INT cx = desc.Left + x;
                    int index = line[size_t(x)];
                    // Skipped pixels leave what earlier frames put there, which is how
                    // transparency works here. Indexes beyond the colour map are skipped as well,
                    // so the lookup below stays in range.
                    if (cx >= canvasW || index == transparent || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    BYTE* p = out + size_t(cx) * 4;
                    // Painted pixels are always fully opaque, so canvas alpha is either 0 or 255.
                    p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red, p[3] = 255;
                }
            }
            // Clips the frame to the canvas for ApplyDisposal. On a canvas 100 wide, Left 90 and
            // Width 30 give x0 = 90 and width 10; Left 120 gives x0 = 100 and width 0.
            INT x0 = std::min<INT>(desc.Left, canvasW), y0 = std::min<INT>(desc.Top, canvasH);
            state.pendingRect = Rect(x0, y0, std::min<INT>(desc.Width, canvasW - x0), std::min<INT>(desc.Height, canvasH - y0));
            state.pendingDisposal = disposal;
            state.frame = frame + 1;
            if (truncated) return frame == upTo;  // a cut-off last frame shows what arrived
        }
        // The control values apply to one image only, so a following frame without its own
        // extension starts from the defaults.
        disposal = 0;
        transparent = -1;
        frame++;
        if (decode && frame > upTo) return true;
    }
    if (frameCount) *frameCount = frame;
    // When decoding, running out of records before upTo was drawn is a failure.
    return decode ? state.frame > upTo : frame > 0;
}

bool GifFrames::DecodeFrame(UINT index, GpImage& into) const {
    GifCanvasState state;
    {
        std::lock_guard<std::mutex> lock(cacheLock);
        // A state can only be carried forward. With cache.frame = 5, a request for index 5
        // continues from it and one for index 4 reuses it as it is, but index 3 has to start again
        // from an empty canvas.
        if (cache.frame > 0 && cache.frame <= index + 1) state = cache;
    }
    if (state.frame == 0) state.canvas.assign(size_t(width) * height * 4, 0);
    if (state.frame != index + 1 && !Walk(bytes->data(), bytes->size(), width, height, index, true, state, nullptr))
        return false;
    // Pixels are built in a separate bitmap, so a failed decode leaves `into` unchanged.
    GpImage fresh;
    if (!fresh.Allocate(width, height, PixelFormat32bppARGB, GpImage::Fill_Overwritten)) return false;
    for (INT y = 0; y < height; y++) memcpy(fresh.Row(y), state.canvas.data() + size_t(y) * width * 4, size_t(width) * 4);
    // Only the pixel buffer and its layout are replaced; `into` keeps its dpi, properties and
    // frame source.
    into.owned = std::move(fresh.owned);
    into.scan0 = into.owned.get();
    into.width = width;
    into.height = height;
    into.stride = fresh.stride;
    into.format = PixelFormat32bppARGB;
    // Locked a second time just to store the result. If several threads decode at once, the last
    // to finish sets the cache, and each stored state is complete in itself.
    std::lock_guard<std::mutex> lock(cacheLock);
    cache = std::move(state);
    return true;
}

Status DecodeGif(const BYTE* data, size_t length, GpImage** out) {
    GifInput input = {data, length, 0};
    int err = 0;
    INT w = 0, h = 0;
    {
        // Opened only to read the logical screen size, which is the canvas for all frames. The
        // scope closes this handle before Walk opens its own.
        GifPtr gif(DGifOpen(&input, GifRead, &err));
        if (!gif) return UnknownImageFormat;
        w = gif->SWidth;
        h = gif->SHeight;
    }
    // LZW codes fill at most a few thousand pixels each; a canvas is bounded the same way.
    if (!PlausibleSize(UINT64(w), UINT64(h), length, 4096)) return UnknownImageFormat;
    UINT count = 0;
    GifCanvasState scratch;
    // Counts the frames without touching pixels, so scratch needs no canvas.
    if (!GifFrames::Walk(data, length, w, h, 0, false, scratch, &count) || count == 0) return UnknownImageFormat;
    // A private copy of the file, because later frames are decoded after this call has returned.
    Bytes bytes = std::make_shared<const std::vector<BYTE>>(data, data + length);
    auto frames = std::make_shared<GifFrames>(bytes, w, h, count);
    std::unique_ptr<GpImage> image(new (std::nothrow) GpImage);
    if (!image || !frames->DecodeFrame(0, *image)) return UnknownImageFormat;
    // A still image gets no frame source, so the copy of its encoded bytes is released with
    // `frames` on return.
    if (count > 1) image->frames = frames;
    *out = image.release();
    return Ok;
}

// ---- TIFF ------------------------------------------------------------------------------

struct TiffInput {
    const BYTE* data;
    toff_t length;
    toff_t pos;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
    TiffInput* in = static_cast<TiffInput*>(h);
    // TiffSeek may leave pos beyond the end, so this test comes before the subtraction that would
    // otherwise wrap.
    if (n <= 0 || in->pos >= in->length) return 0;
    toff_t take = std::min<toff_t>(toff_t(n), in->length - in->pos);
    memcpy(buf, in->data + in->pos, take);
    in->pos += take;
    return tmsize_t(take);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    TiffInput* in = static_cast<TiffInput*>(h);
    toff_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->length : 0;
    // Refuses a position that does not fit toff_t. Seeking past the end is accepted, and reads
    // there return 0 bytes.
    if (off > ~toff_t(0) - base) return toff_t(-1);
    in->pos = base + off;
    return in->pos;
}
// Nothing to close: the TiffInput and its bytes belong to whoever opened the handle.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffInput*>(h)->length; }
// Reporting that mapping is unavailable makes libtiff fetch everything through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
// The non-zero result tells libtiff that the message was handled, so its global handlers are not
// called.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps the input pointer as its client data, so the TiffInput must stay at the same
// address until the handle is closed. Returns null on failure, which DecodeTiffPage checks for.
TiffPtr OpenTiff(TiffInput* input) {
    if (!tiffLibrary.Load()) return nullptr;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    // Limits any single allocation by libtiff to 256 MiB, whatever sizes the file's tags claim.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(256) << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffQuiet, nullptr);
    TIFF* t = TIFFClientOpenExt("memory", "rm", input, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                TiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return TiffPtr(t);
}

void ReadTiffProperties(TIFF* tif, GpImage& img) {
    const PROPID asciiTags[] = {PropertyTagImageDescription, PropertyTagEquipMake, PropertyTagEquipModel,
                                PropertyTagSoftwareUsed,     PropertyTagDateTime,  PropertyTagArtist,
                                PropertyTagCopyright};
    for (PROPID tag : asciiTags) {
        char* text = nullptr;
        // The GDI+ ids are the TIFF tag numbers, so one constant serves both calls. The text
        // belongs to libtiff and is copied by AddProperty.
        if (TIFFGetField(tif, tag, &text) == 1 && text) AddAsciiProperty(img, tag, text);
    }
    // Windows' XP tags are byte arrays of UTF-16 that libtiff keeps as anonymous fields.
    const PROPID byteTags[] = {PropertyTagXPTitle, PropertyTagXPComment, PropertyTagXPAuthor, PropertyTagXPKeywords,
                               PropertyTagXPSubject};
    for (PROPID tag : byteTags) {
        const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
        // TIFFGetField takes variable arguments that depend on the field. Only fields that pass a
        // count accept the count and pointer pair used below.
        if (!field || !TIFFFieldPassCount(field)) continue;
        void* value = nullptr;
        uint32_t count = 0;
        // The count's type also depends on the field: uint32_t for TIFF_VARIABLE2, uint16_t
        // otherwise. The pointer must match, as libtiff writes through it without a type check.
        if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
            if (TIFFGetField(tif, tag, &count, &value) != 1) continue;
        } else {
            uint16_t count16 = 0;
            if (TIFFGetField(tif, tag, &count16, &value) != 1) continue;
            count = count16;
        }
        int size = TIFFFieldSetGetSize(field);
        // An element size of 1 makes the count equal to the length in bytes; fields with wider
        // elements are left out.
        if (value && count > 0 && size == 1) AddProperty(img, tag, PropertyTagTypeByte, value, count);
    }
}

// libtiff's R, G, B, A bytes to the layer's B, G, R, A, in place.
__attribute__((optimize("tree-vectorize"))) void SwapRedAndBlue(uint32_t* p, size_t n) {
    // Green and alpha stay in place while the outer colours trade positions: 0xFF112233 becomes
    // 0xFF332211. Assumes little-endian words, where red is the lowest byte.
    for (size_t i = 0; i < n; i++) p[i] = (p[i] & 0xFF00FF00u) | ((p[i] >> 16) & 0xFFu) | ((p[i] & 0xFFu) << 16);
}

// `offset` (when not 0) is where the page's directory starts: reading it there costs the same
// for every page, where TIFFSetDirectory walks the chain from the first directory.
bool DecodeTiffPage(TiffPtr& tif, size_t length, UINT page, GpImage& into, uint64_t offset = 0) {
    if (!tif) return false;
    // With an offset the directory is read directly. Without one, the page number is used, and
    // nothing is done if that page is already current, as page 0 is right after opening.
    if (offset ? !TIFFSetSubDirectory(tif.get(), offset)
               : TIFFCurrentDirectory(tif.get()) != page && !TIFFSetDirectory(tif.get(), tdir_t(page)))
        return false;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
        return false;
    if (!PlausibleSize(w, h, length, 65536)) return false;
    char message[1024];
    if (!TIFFRGBAImageOK(tif.get(), message)) return false;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // Only the first extra sample is considered. Extra samples of another kind do not count as
    // alpha, and such a page becomes 32bppRGB.
    bool alpha = extraCount > 0 && extraTypes &&
                 (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    // libtiff hands out associated (premultiplied) alpha as R, G, B, A bytes; they are read
    // straight into the bitmap's rows and swapped to B, G, R, A there.
    GpImage fresh;
    if (!fresh.Allocate(INT(w), INT(h), alpha ? PixelFormat32bppPARGB : PixelFormat32bppRGB, GpImage::Fill_Overwritten))
        return false;
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tif.get(), 0, message)) return false;
    // Must follow TIFFRGBAImageBegin, which fills in the struct and defaults to a bottom-left
    // origin; without it the rows would come out upside down.
    reader.req_orientation = ORIENTATION_TOPLEFT;
    // Bands are whole strips (or tile rows), so that no strip is decoded twice; files stored in
    // another orientation are read whole, since bands are counted in stored rows.
    uint32_t stripRows = 0;
    if (TIFFIsTiled(tif.get()))
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &stripRows);
    else
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &stripRows);
    uint32_t band = h;
    // Rounds 64 rows up to whole strips: strips of 10 rows give bands of 70, strips of 100 give
    // bands of 100. One strip for the whole image fails the stripRows < h test and keeps a single
    // band.
    if (reader.orientation == ORIENTATION_TOPLEFT && stripRows > 0 && stripRows < h)
        band = std::min<uint32_t>(h, (64 + stripRows - 1) / stripRows * stripRows);
    uint32_t done = 0;
    for (uint32_t y0 = 0; y0 < h; y0 += band) {
        uint32_t rows = std::min(band, h - y0);
        reader.row_offset = int(y0);
        reader.col_offset = 0;
        // libtiff writes the band as one unbroken run of w * rows pixels, which fits because a
        // 32-bit row is exactly w * 4 bytes with no padding.
        uint32_t* raster = reinterpret_cast<uint32_t*>(fresh.Row(INT(y0)));
        if (!TIFFRGBAImageGet(&reader, raster, w, rows)) break;
        SwapRedAndBlue(raster, size_t(w) * rows);
        // Advanced only after a band succeeded, so the clearing below starts at the first row of
        // the band that failed.
        done = y0 + rows;
    }
    // A damaged strip ends the image there: what was read is kept, the rest stays empty.
    if (done < h) memset(fresh.Row(INT(done)), 0, size_t(h - done) * size_t(fresh.stride));
    TIFFRGBAImageEnd(&reader);
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres) &&
        xres > 0 && yres > 0 && unit != RESUNIT_NONE) {
        // Resolutions per centimetre are converted to inches: 118.11 becomes about 300 dpi.
        double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        into.dpiX = REAL(xres * f);
        into.dpiY = REAL(yres * f);
    }
    // Properties are read from the first page only; decoding a later page leaves those already in
    // `into` alone.
    if (page == 0) ReadTiffProperties(tif.get(), into);
    into.owned = std::move(fresh.owned);
    into.scan0 = into.owned.get();
    into.width = fresh.width;
    into.height = fresh.height;
    into.stride = fresh.stride;
    into.format = fresh.format;
    return true;
}

class TiffPages : public FrameSource {
public:
    // `offsets` holds where the directories of the first pages start (all of them unless one
    // could not be read); pages past them are looked up from the start.
    TiffPages(Bytes b, UINT n, std::vector<uint64_t> offsets) : bytes(std::move(b)), count(n), offsets(std::move(offsets)) {}
    const GUID& Dimension() const override { return FrameDimensionPage; }
    UINT FrameCount() const override { return count; }
    bool DecodeFrame(UINT index, GpImage& into) const override {
        // One handle for all pages: a fresh one would make libtiff walk the whole chain of
        // directories again to place each page's offset.
        std::lock_guard<std::mutex> guard(handleLock);
        // Opened on first use and then kept. If opening fails the handle stays null, this call
        // returns false, and the next call tries again.
        if (!tif) {
            input = {bytes->data(), toff_t(bytes->size()), 0};
            tif = OpenTiff(&input);
        }
        // Offset 0 makes DecodeTiffPage fall back to looking the page up by number.
        return DecodeTiffPage(tif, bytes->size(), index, into, index < offsets.size() ? offsets[index] : 0);
    }

private:
    Bytes bytes;
    UINT count;
    std::vector<uint64_t> offsets;
    // Clones of the bitmap share these frames across threads.
    mutable std::mutex handleLock;
    // A member and not a local, because the open handle keeps pointing to it. It is declared
    // before tif, as bytes is, so the handle is closed while both still exist.
    mutable TiffInput input = {nullptr, 0, 0};
    mutable TiffPtr tif;
};

Status DecodeTiff(const BYTE* data, size_t length, GpImage** out) {
    TiffInput input = {data, toff_t(length), 0};
    TiffPtr tif = OpenTiff(&input);
    if (!tif) return UnknownImageFormat;
    std::unique_ptr<GpImage> image(new (std::nothrow) GpImage);
    if (!image || !DecodeTiffPage(tif, length, 0, *image)) return UnknownImageFormat;
    // Counting leaves page 0 as the current directory, which the collection of offsets below
    // starts from.
    UINT count = UINT(TIFFNumberOfDirectories(tif.get()));
    if (count > 1) {
        // One walk down the chain now keeps each page's lookup from walking it again.
        std::vector<uint64_t> offsets = {TIFFCurrentDirOffset(tif.get())};
        while (offsets.size() < count && TIFFReadDirectory(tif.get())) offsets.push_back(TIFFCurrentDirOffset(tif.get()));
        Bytes bytes = std::make_shared<const std::vector<BYTE>>(data, data + length);
        image->frames = std::make_shared<TiffPages>(bytes, count, std::move(offsets));
    }
    *out = image.release();
    return Ok;
}

// ---- MuPDF's loaders (BMP and others) ----------------------------------------------------

struct MuJob {
    const BYTE* data;
    size_t length;
    // These pointers sit in the caller's frame so that whatever was created before an error
    // survives the jump and can be dropped there. Each stays null until its step succeeds.
    fz_buffer* buffer;
    fz_image* image;
    fz_pixmap* pixmap;
    fz_pixmap* rgb;
    bool tooLarge;
    bool ok;
};

// Plain C calls only: fz_try is setjmp-based.
bool MuDecodeInner(fz_context* ctx, MuJob* job) {
    job->ok = false;
    fz_try(ctx) {
        job->buffer = fz_new_buffer_from_copied_data(ctx, job->data, job->length);
        job->image = fz_new_image_from_buffer(ctx, job->buffer);
        // BMP run-length data fills at most about 128 pixels per byte.
        if (!PlausibleSize(UINT64(job->image->w), UINT64(job->image->h), job->length, 256)) {
            // A flag is set here and no return is made, because leaving fz_try by return would
            // unbalance the context's exception stack.
            job->tooLarge = true;
        } else {
            // The null arguments ask for the whole image at its own size, with no sub-area and no
            // scaling.
            job->pixmap = fz_get_pixmap_from_image(ctx, job->image, nullptr, nullptr, nullptr, nullptr);
            // Whatever the source colour space, the result has the layer's B, G, R order; the
            // final 1 keeps an alpha channel if there is one.
            job->rgb = fz_convert_pixmap(ctx, job->pixmap, fz_device_bgr(ctx), nullptr, nullptr, fz_default_color_params, 1);
            job->ok = true;
        }
    }
    fz_catch(ctx) { job->ok = false; }
    return job->ok;
}

Status DecodeWithMuPdf(const BYTE* data, size_t length, GpImage** out) {
    // A context of its own for each call, created without locks, so it must stay on this thread.
    // Its memory comes from the allocator passed here.
    fz_context* ctx = fz_new_context(BoundedMupdfAllocator(), nullptr, FZ_STORE_UNLIMITED);
    if (!ctx) return OutOfMemory;
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    MuJob job = {data, length, nullptr, nullptr, nullptr, nullptr, false, false};
    bool ok = MuDecodeInner(ctx, &job);
    Status status = UnknownImageFormat;
    if (ok && job.rgb) {
        int w = fz_pixmap_width(ctx, job.rgb), h = fz_pixmap_height(ctx, job.rgb);
        int n = fz_pixmap_components(ctx, job.rgb);  // colorants plus alpha
        bool alpha = fz_pixmap_alpha(ctx, job.rgb) != 0;
        const BYTE* samples = fz_pixmap_samples(ctx, job.rgb);
        ptrdiff_t stride = fz_pixmap_stride(ctx, job.rgb);
        // MuPDF gives BMPs an alpha channel even when every pixel is opaque.
        bool opaque = true;
        // Stops at the first pixel that is not fully opaque. Without an alpha channel the loop
        // never runs and opaque stays true. With n = 4, the alpha of pixel x = 2 is at byte 2 * 4
        // + 3 = 11 of its row.
        for (int y = 0; alpha && opaque && y < h; y++)
            for (int x = 0; x < w; x++)
                if (samples[y * stride + x * n + 3] != 255) {
                    opaque = false;
                    break;
                }
        std::unique_ptr<GpImage> image(new (std::nothrow) GpImage);
        // Only three colorants, with or without alpha, can be copied by the loops below.
        if (image && (n == 3 || n == 4) &&
            image->Allocate(w, h, opaque ? PixelFormat24bppRGB : PixelFormat32bppPARGB, GpImage::Fill_Overwritten)) {
            for (int y = 0; y < h; y++) {
                const BYTE* in = samples + y * stride;
                BYTE* o = image->Row(y);
                if (!opaque) {
                    memcpy(o, in, size_t(w) * 4);  // MuPDF alpha is premultiplied, as 32bppPARGB
                } else if (n == 3) {
                    memcpy(o, in, size_t(w) * 3);
                } else {
                    // Drops the alpha byte of an opaque image, turning 4-byte pixels into 3-byte
                    // ones.
                    for (int x = 0; x < w; x++, in += 4, o += 3) o[0] = in[0], o[1] = in[1], o[2] = in[2];
                }
            }
            int xres = 0, yres = 0;
            fz_image_resolution(job.image, &xres, &yres);
            if (xres > 0 && yres > 0) {
                image->dpiX = REAL(xres);
                image->dpiY = REAL(yres);
            }
            *out = image.release();
            status = Ok;
        } else {
            status = OutOfMemory;
        }
    }
    // The drop functions ignore null, so this one path serves success and failure at any step. The
    // context goes last because the others need it.
    fz_drop_pixmap(ctx, job.rgb);
    fz_drop_pixmap(ctx, job.pixmap);
    fz_drop_image(ctx, job.image);
    fz_drop_buffer(ctx, job.buffer);
    fz_drop_context(ctx);
    return status;
}

}  // namespace

Status DecodeImage(const BYTE* data, size_t length, GpImage** out) {
    // At least four bytes are needed so that the two- and four-byte signature tests below stay in
    // bounds; the longer ones check the length themselves.
    if (!data || !out || length < 4) return InvalidParameter;
    *out = nullptr;
    // The decoder is chosen by the leading bytes alone, and its verdict is final: a damaged PNG is
    // not offered to another decoder. The decoders set *out only on success, so it stays null on
    // failure.
    if (length >= 8 && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(data, length, out);
    if (data[0] == 0xFF && data[1] == 0xD8) return DecodeJpeg(data, length, out);
    if (length >= 6 && (memcmp(data, "GIF87a", 6) == 0 || memcmp(data, "GIF89a", 6) == 0))
        return DecodeGif(data, length, out);
    if (memcmp(data, "MM\0*", 4) == 0 || memcmp(data, "II*\0", 4) == 0 || memcmp(data, "MM\0+", 4) == 0 ||
        memcmp(data, "II+\0", 4) == 0)  // classic TIFF and BigTIFF
        return DecodeTiff(data, length, out);
    // BMP has no test of its own and arrives here with everything unrecognised; MuPDF then
    // identifies the format or fails.
    return DecodeWithMuPdf(data, length, out);
}

}  // namespace Gdiplus
