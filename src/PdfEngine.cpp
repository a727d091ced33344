// The PDF engine: opening (paths, embedded streams, passwords), page objects, page boxes,
// rendering, the display-list cache and the conversion of pixmaps into page bitmaps.
#include "PdfEngine.h"

#include "platform/Stream.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/Handles.h"
#include "platform/SystemFontLoader.h"
#include "utils/FileUtils.h"
#include "utils/InlineVec.h"
#include "utils/TextUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kStoreLimit = 0x10000000;           // 256 MiB of MuPDF resources per engine
constexpr int64_t kMaxFileSizeInMemory = 0x9FFFFF;   // smaller files are read whole
constexpr int64_t kDisplayListSizeLimit = 0x2800000;  // 40 MiB of cached display lists
constexpr size_t kDisplayListCountLimit = 8;
constexpr size_t kMaxRecentWarnings = 64;
constexpr int64_t kMaxBitmapBytes = (int64_t)1 << 31;

void LockLibrary(void* user, int /*lock*/) {
    auto* lock = static_cast<std::recursive_mutex*>(user);
    if (!lock->try_lock()) lock->lock();
}

void UnlockLibrary(void* user, int /*lock*/) { static_cast<std::recursive_mutex*>(user)->unlock(); }

const char* UsageForPurpose(RenderPurpose purpose) {
    if (purpose == RenderPurpose_Print) return "Print";
    if (purpose == RenderPurpose_Extract) return "Export";
    return "View";
}

// --- guarded MuPDF calls: trivial locals only, no return inside fz_try -----------------------

fz_stream* OpenFileGuarded(fz_context* ctx, const char* path, int64_t size) {
    fz_stream* stm = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(stm);
    fz_var(buf);
    if (size >= 1 && size <= kMaxFileSizeInMemory) {
        fz_try(ctx) {
            buf = fz_read_file(ctx, path);
            stm = fz_open_buffer(ctx, buf);
        }
        fz_always(ctx) { fz_drop_buffer(ctx, buf); }
        fz_catch(ctx) { stm = nullptr; }
    }
    if (!stm) {
        fz_try(ctx) { stm = fz_open_file(ctx, path); }
        fz_catch(ctx) { stm = nullptr; }
    }
    return stm;
}

int64_t FileSizeGuarded(fz_context* ctx, const char* path) {
    int64_t size = -1;
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_var(size);
    fz_try(ctx) {
        stm = fz_open_file(ctx, path);
        fz_seek(ctx, stm, 0, SEEK_END);
        size = fz_tell(ctx, stm);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { size = -1; }
    return size;
}

fz_stream* OpenBufferGuarded(fz_context* ctx, fz_buffer* buf) {
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx) { stm = fz_open_buffer(ctx, buf); }
    fz_catch(ctx) { stm = nullptr; }
    return stm;
}

fz_buffer* NewBufferCopyGuarded(fz_context* ctx, const uint8_t* data, size_t size) {
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) { buf = fz_new_buffer_from_copied_data(ctx, data, size); }
    fz_catch(ctx) { buf = nullptr; }
    return buf;
}

// A MuPDF stream over a COM-style stream, read in 4096-byte blocks.
struct IStreamState {
    IStream* stream;
    unsigned char buffer[4096];
};

int IStreamNext(fz_context* ctx, fz_stream* stm, size_t) {
    auto* state = static_cast<IStreamState*>(stm->state);
    ULONG read = 0;
    HRESULT hr = state->stream->Read(state->buffer, sizeof(state->buffer), &read);
    if (FAILED(hr)) fz_throw(ctx, FZ_ERROR_GENERIC, "IStream read error: %x", (unsigned)hr);
    stm->rp = state->buffer;
    stm->wp = state->buffer + read;
    stm->pos += read;
    if (read == 0) return EOF;
    return *stm->rp++;
}

void IStreamSeek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    auto* state = static_cast<IStreamState*>(stm->state);
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER position;
    position.QuadPart = 0;
    DWORD origin = whence == SEEK_END ? STREAM_SEEK_END : whence == SEEK_CUR ? STREAM_SEEK_CUR : STREAM_SEEK_SET;
    HRESULT hr = state->stream->Seek(move, origin, &position);
    if (FAILED(hr)) fz_throw(ctx, FZ_ERROR_GENERIC, "IStream seek error: %x", (unsigned)hr);
    if (position.QuadPart >= 0x80000000ULL) fz_throw(ctx, FZ_ERROR_GENERIC, "documents beyond 2GB aren't supported");
    stm->pos = (int64_t)position.QuadPart;
    stm->rp = stm->wp = state->buffer;
}

void IStreamDrop(fz_context* ctx, void* opaque) {
    auto* state = static_cast<IStreamState*>(opaque);
    state->stream->Release();
    fz_free(ctx, state);
}

fz_stream* OpenIStreamGuarded(fz_context* ctx, IStream* stream) {
    fz_stream* stm = nullptr;
    IStreamState* state = nullptr;
    fz_var(stm);
    fz_var(state);
    fz_try(ctx) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) fz_throw(ctx, FZ_ERROR_GENERIC, "IStream seek error: %x", (unsigned)hr);
        state = static_cast<IStreamState*>(fz_malloc(ctx, sizeof(IStreamState)));
        state->stream = stream;
        stream->AddRef();
        stm = fz_new_stream(ctx, state, IStreamNext, IStreamDrop);
        stm->seek = IStreamSeek;
    }
    fz_catch(ctx) {
        // fz_new_stream drops the state itself when it fails
        stm = nullptr;
    }
    return stm;
}

// Consumes the caller's reference to stm in every case.
pdf_document* OpenPdfGuarded(fz_context* ctx, fz_stream* stm) {
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx) { doc = pdf_open_document_with_stream(ctx, stm); }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { doc = nullptr; }
    return doc;
}

bool AuthenticateGuarded(fz_context* ctx, pdf_document* doc, const char* password) {
    int ok = 0;
    fz_var(ok);
    fz_try(ctx) { ok = pdf_authenticate_password(ctx, doc, password); }
    fz_catch(ctx) { ok = 0; }
    return ok != 0;
}

bool HasEncryptionGuarded(fz_context* ctx, pdf_document* doc) {
    int encrypted = 0;
    fz_var(encrypted);
    fz_try(ctx) { encrypted = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt)) != nullptr; }
    fz_catch(ctx) { encrypted = 0; }
    return encrypted != 0;
}

bool DigestOfStreamGuarded(fz_context* ctx, fz_stream* stm, unsigned char digest[16]) {
    bool ok = false;
    fz_var(ok);
    fz_md5 md5;
    fz_md5_init(&md5);
    fz_try(ctx) {
        unsigned char block[4096];
        fz_seek(ctx, stm, 0, SEEK_SET);
        size_t n;
        while ((n = fz_read(ctx, stm, block, sizeof(block))) > 0) fz_md5_update(&md5, block, n);
        ok = true;
    }
    fz_catch(ctx) { ok = false; }
    fz_md5_final(&md5, digest);
    return ok;
}

int CountPagesGuarded(fz_context* ctx, pdf_document* doc) {
    int count = -1;
    fz_var(count);
    fz_try(ctx) { count = pdf_count_pages(ctx, doc); }
    fz_catch(ctx) { count = -1; }
    return count;
}

int XrefLengthGuarded(fz_context* ctx, pdf_document* doc) {
    int length = 0;
    fz_var(length);
    fz_try(ctx) { length = pdf_xref_len(ctx, doc); }
    fz_catch(ctx) { length = 0; }
    return length;
}

// The decoded contents of object num of doc, or null when it is no stream.
fz_buffer* LoadObjectStreamGuarded(fz_context* ctx, pdf_document* doc, int num) {
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) {
        if (num < 1 || num >= pdf_xref_len(ctx, doc)) fz_throw(ctx, FZ_ERROR_GENERIC, "object %d out of range", num);
        if (!pdf_obj_num_is_stream(ctx, doc, num)) fz_throw(ctx, FZ_ERROR_GENERIC, "object %d is no stream", num);
        buf = pdf_load_stream_number(ctx, doc, num);
    }
    fz_catch(ctx) { buf = nullptr; }
    return buf;
}

pdf_page* LoadPageGuarded(fz_context* ctx, pdf_document* doc, int index) {
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = pdf_load_page(ctx, doc, index); }
    fz_catch(ctx) { page = nullptr; }
    return page;
}

fz_outline* LoadOutlineGuarded(fz_context* ctx, pdf_document* doc, bool* failed) {
    fz_outline* outline = nullptr;
    fz_var(outline);
    *failed = false;
    fz_try(ctx) { outline = pdf_load_outline(ctx, doc); }
    fz_catch(ctx) {
        outline = nullptr;
        *failed = true;
    }
    return outline;
}

// --- the page-tree walk --------------------------------------------------------------------

struct PageTreeFrame {
    pdf_obj* kids;
    int index;
    int length;
    int end;
};

struct PageTreeWalk {
    PageTreeFrame* frames = nullptr;
    int depth = 0;
    int capacity = 0;
};

void PushFrame(fz_context* ctx, PageTreeWalk* walk, pdf_obj* kids, int end) {
    if (pdf_mark_obj(ctx, kids)) fz_throw(ctx, FZ_ERROR_GENERIC, "cycle in page tree");
    if (walk->depth == walk->capacity) {
        int capacity = walk->capacity ? walk->capacity * 2 : 16;
        auto* frames = static_cast<PageTreeFrame*>(fz_realloc_no_throw(ctx, walk->frames, capacity * sizeof(PageTreeFrame)));
        if (!frames) {
            pdf_unmark_obj(ctx, kids);
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory in page tree");
        }
        walk->frames = frames;
        walk->capacity = capacity;
    }
    walk->frames[walk->depth++] = PageTreeFrame{kids, -1, pdf_array_len(ctx, kids), end};
}

int CountOfNode(fz_context* ctx, pdf_obj* node) {
    pdf_obj* count = pdf_dict_get(ctx, node, PDF_NAME(Count));
    if (pdf_is_int(ctx, count)) return pdf_to_int(ctx, count);
    if (pdf_is_real(ctx, count)) return (int)(pdf_to_real(ctx, count) + 0.5);
    return 0;
}

void WalkPageTree(fz_context* ctx, pdf_document* doc, PageTreeWalk* walk, pdf_obj** table, int pageCount) {
    pdf_obj* rootKids = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages/Kids");
    if (!pdf_is_array(ctx, rootKids)) return;
    PushFrame(ctx, walk, rootKids, 0);
    int i = 0;
    while (walk->depth > 0) {
        PageTreeFrame* frame = &walk->frames[walk->depth - 1];
        if (++frame->index >= frame->length) {
            pdf_unmark_obj(ctx, frame->kids);
            i = std::max(i, frame->end);
            walk->depth--;
            continue;
        }
        pdf_obj* kid = pdf_array_get(ctx, frame->kids, frame->index);
        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        const char* kind = pdf_is_name(ctx, type) ? pdf_to_name(ctx, type) : "";
        bool hasKids = pdf_dict_get(ctx, kid, PDF_NAME(Kids)) != nullptr;
        bool hasMediaBox = pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)) != nullptr;
        if (!strcmp(kind, "Pages") || (!*kind && hasKids && !hasMediaBox)) {
            int count = CountOfNode(ctx, kid);
            if (count < 1) continue;
            int end = count > INT_MAX - i ? INT_MAX : i + count;
            PushFrame(ctx, walk, pdf_dict_get(ctx, kid, PDF_NAME(Kids)), end);
            continue;
        }
        if (strcmp(kind, "Page") != 0 && !(!*kind && hasMediaBox)) fz_warn(ctx, "non-page object in page tree (%s)", kind);
        if (i >= pageCount) fz_throw(ctx, FZ_ERROR_GENERIC, "found more /Page objects than anticipated");
        table[i++] = pdf_keep_obj(ctx, kid);
    }
}

bool CollectPageObjectsGuarded(fz_context* ctx, pdf_document* doc, pdf_obj** table, int pageCount) {
    PageTreeWalk walk;
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) { WalkPageTree(ctx, doc, &walk, table, pageCount); }
    fz_catch(ctx) {
        for (int d = 0; d < walk.depth; d++) pdf_unmark_obj(ctx, walk.frames[d].kids);
        ok = false;
    }
    fz_free(ctx, walk.frames);
    return ok;
}

// --- page boxes --------------------------------------------------------------------------

struct RawPageBox {
    fz_rect mediaBox = {0, 0, 0, 0};  // missing boxes are empty, not MuPDF's inverted "empty"
    fz_rect cropBox = {0, 0, 0, 0};
    int rotate = 0;
    float userUnit = 1;
};

int RoundedNumber(fz_context* ctx, pdf_obj* obj) {
    if (pdf_is_int(ctx, obj)) return pdf_to_int(ctx, obj);
    if (pdf_is_real(ctx, obj)) return (int)(pdf_to_real(ctx, obj) + 0.5);
    return 0;
}

void ReadPageBoxGuarded(fz_context* ctx, pdf_obj* page, RawPageBox* box) {
    fz_try(ctx) {
        pdf_obj* media = pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox));
        if (media) box->mediaBox = pdf_to_rect(ctx, media);
        pdf_obj* crop = pdf_dict_get_inheritable(ctx, page, PDF_NAME(CropBox));
        if (crop) box->cropBox = pdf_to_rect(ctx, crop);
        box->rotate = RoundedNumber(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
        pdf_obj* unit = pdf_dict_get(ctx, page, PDF_NAME(UserUnit));
        if (pdf_is_real(ctx, unit)) box->userUnit = pdf_to_real(ctx, unit);
    }
    fz_catch(ctx) {}
}

bool HasArea(const fz_rect& r) { return r.x1 - r.x0 != 0 && r.y1 - r.y0 != 0; }

// The library page's own bounds moved to the origin.
fz_rect PageBoundsGuarded(fz_context* ctx, pdf_page* page) {
    fz_rect bounds = fz_empty_rect;
    fz_try(ctx) { bounds = pdf_bound_page(ctx, page); }
    fz_catch(ctx) { bounds = fz_empty_rect; }
    return fz_make_rect(0, 0, bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
}

fz_matrix ViewTransform(fz_rect bounds, float zoom, int rotation) {
    fz_matrix m = fz_rotate((float)rotation);
    m.a *= zoom;
    m.b *= zoom;
    m.c *= zoom;
    m.d *= zoom;
    rotation = ((rotation % 360) + 360) % 360;
    if (rotation == 90) m = fz_pre_translate(m, 0, -bounds.y1);
    else if (rotation == 180) m = fz_pre_translate(m, -bounds.x1, -bounds.y1);
    else if (rotation == 270) m = fz_pre_translate(m, -bounds.x1, 0);
    if (fz_matrix_expansion(m) == 0) return fz_identity;
    return m;
}

// --- devices ---------------------------------------------------------------------------

// Adds up what a display list holds and where its images are; replayed once per new list.
struct CostEstimateDevice {
    fz_device super;
    int64_t size;
    fz_rect* images;
    int imageCount;
    int imageCapacity;
};

void AddPathCost(fz_device* dev, const fz_path* path) {
    reinterpret_cast<CostEstimateDevice*>(dev)->size += fz_packed_path_size(path) + 56;
}

void AddImageCost(fz_context* ctx, fz_device* dev, fz_image* image) {
    int n = image->colorspace ? fz_colorspace_n(ctx, image->colorspace) + 1 : 1;
    reinterpret_cast<CostEstimateDevice*>(dev)->size += (int64_t)n * image->w * image->h + 232;
}

void CostFillPath(fz_context*, fz_device* dev, const fz_path* path, int, fz_matrix, fz_colorspace*, const float*, float,
                  fz_color_params) {
    AddPathCost(dev, path);
}
void CostStrokePath(fz_context*, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix,
                    fz_colorspace*, const float*, float, fz_color_params) {
    AddPathCost(dev, path);
}
void CostClipPath(fz_context*, fz_device* dev, const fz_path* path, int, fz_matrix, fz_rect) { AddPathCost(dev, path); }
void CostClipStrokePath(fz_context*, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix, fz_rect) {
    AddPathCost(dev, path);
}
void CostFillShade(fz_context*, fz_device* dev, fz_shade*, fz_matrix, float, fz_color_params) {
    reinterpret_cast<CostEstimateDevice*>(dev)->size += 9432;
}
void CostFillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
    AddImageCost(ctx, dev, image);
    if (image->w < 16 || image->h < 16) return;
    fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
    if (r.x1 - r.x0 == 0 || r.y1 - r.y0 == 0) return;
    auto* cost = reinterpret_cast<CostEstimateDevice*>(dev);
    if (cost->imageCount == cost->imageCapacity) {
        int capacity = cost->imageCapacity ? cost->imageCapacity * 2 : 8;
        auto* grown = static_cast<fz_rect*>(fz_realloc_no_throw(ctx, cost->images, capacity * sizeof(fz_rect)));
        if (!grown) return;
        cost->images = grown;
        cost->imageCapacity = capacity;
    }
    cost->images[cost->imageCount++] = r;
}
void CostFillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_colorspace*, const float*, float,
                       fz_color_params) {
    AddImageCost(ctx, dev, image);
}
void CostClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_rect) {
    AddImageCost(ctx, dev, image);
}
void CostDrop(fz_context* ctx, fz_device* dev) { fz_free(ctx, reinterpret_cast<CostEstimateDevice*>(dev)->images); }

CostEstimateDevice* NewCostEstimateDevice(fz_context* ctx) {
    auto* dev = fz_new_derived_device(ctx, CostEstimateDevice);
    dev->super.fill_path = CostFillPath;
    dev->super.stroke_path = CostStrokePath;
    dev->super.clip_path = CostClipPath;
    dev->super.clip_stroke_path = CostClipStrokePath;
    dev->super.fill_shade = CostFillShade;
    dev->super.fill_image = CostFillImage;
    dev->super.fill_image_mask = CostFillImageMask;
    dev->super.clip_image_mask = CostClipImageMask;
    dev->super.drop_device = CostDrop;
    return dev;
}

struct ListBuildResult {
    fz_display_list* list = nullptr;
    int64_t size = 0;
    fz_rect* images = nullptr;  // fz_malloc'ed, drawing order
    int imageCount = 0;
};

void BuildDisplayListGuarded(fz_context* ctx, pdf_page* page, ListBuildResult* result) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        result->list = fz_new_display_list(ctx, fz_infinite_rect);
        dev = fz_new_list_device(ctx, result->list);
        pdf_run_page_with_usage(ctx, page, dev, fz_identity, "View", nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) { fz_drop_device(ctx, dev); }
    fz_catch(ctx) {
        fz_drop_display_list(ctx, result->list);
        result->list = nullptr;
    }
    if (!result->list) return;
    CostEstimateDevice* cost = nullptr;
    fz_var(cost);
    fz_try(ctx) {
        cost = NewCostEstimateDevice(ctx);
        fz_run_display_list(ctx, result->list, &cost->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &cost->super);
        result->size = cost->size;
        result->images = cost->images;
        result->imageCount = cost->imageCount;
        cost->images = nullptr;
    }
    fz_always(ctx) {
        if (cost) fz_drop_device(ctx, &cost->super);
    }
    fz_catch(ctx) {}
}

struct UserAnnotationPaint {
    fz_context* ctx;
    fz_device* dev;
    fz_matrix ctm;
};

void PaintOneAnnotationGuarded(fz_context* ctx, fz_device* dev, fz_matrix ctm, const UserAnnotation& annot) {
    fz_path* path = nullptr;
    fz_stroke_state* stroke = nullptr;
    fz_var(path);
    fz_var(stroke);
    float x = (float)annot.rect.x, y = (float)annot.rect.y;
    float dx = (float)annot.rect.dx, dy = (float)annot.rect.dy;
    float color[3] = {annot.color[0] / 255.f, annot.color[1] / 255.f, annot.color[2] / 255.f};
    fz_try(ctx) {
        path = fz_new_path(ctx);
        switch (annot.kind) {
            case UserAnnotation_Highlight:
                fz_moveto(ctx, path, x, y);
                fz_lineto(ctx, path, x + dx, y);
                fz_lineto(ctx, path, x + dx, y + dy);
                fz_lineto(ctx, path, x, y + dy);
                fz_closepath(ctx, path);
                break;
            case UserAnnotation_Underline:
                fz_moveto(ctx, path, x, y + dy - 0.25f);
                fz_lineto(ctx, path, x + dx, y + dy - 0.25f);
                break;
            case UserAnnotation_StrikeOut:
                fz_moveto(ctx, path, x, y + dy * 0.5f);
                fz_lineto(ctx, path, x + dx, y + dy * 0.5f);
                break;
            case UserAnnotation_Squiggly:
                fz_moveto(ctx, path, x + 1, y + dy);
                fz_lineto(ctx, path, x + dx, y + dy);
                fz_moveto(ctx, path, x, y + dy - 0.5f);
                fz_lineto(ctx, path, x + dx, y + dy - 0.5f);
                stroke = fz_new_stroke_state_with_dash_len(ctx, 2);
                stroke->linewidth = 0.5f;
                stroke->dash_len = 2;
                stroke->dash_list[0] = 1;
                stroke->dash_list[1] = 1;
                break;
        }
        if (annot.kind == UserAnnotation_Highlight) {
            fz_rect area = fz_transform_rect(fz_make_rect(x, y, x + dx, y + dy), ctm);
            fz_begin_group(ctx, dev, area, nullptr, 0, 0, FZ_BLEND_MULTIPLY, 1);
            fz_fill_path(ctx, dev, path, 0, ctm, fz_device_rgb(ctx), color, annot.color[3] / 255.f,
                         fz_default_color_params);
            fz_end_group(ctx, dev);
        } else {
            fz_stroke_path(ctx, dev, path, stroke ? stroke : &fz_default_stroke_state, ctm, fz_device_rgb(ctx), color,
                           1, fz_default_color_params);
        }
    }
    fz_always(ctx) {
        fz_drop_path(ctx, path);
        fz_drop_stroke_state(ctx, stroke);
    }
    fz_catch(ctx) {}
}

struct DrawRequest {
    pdf_page* page;
    fz_device* dev;
    fz_matrix ctm;
    const char* usage;
    fz_rect clip;
    fz_display_list* list;
    fz_cookie* cookie;
    bool openGroup;
};

bool DrawContentGuarded(fz_context* ctx, const DrawRequest* req) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        if (req->openGroup) fz_begin_group(ctx, req->dev, req->clip, nullptr, 1, 0, FZ_BLEND_NORMAL, 1);
        if (req->list) fz_run_display_list(ctx, req->list, req->dev, req->ctm, req->clip, req->cookie);
        else pdf_run_page_with_usage(ctx, req->page, req->dev, req->ctm, req->usage, req->cookie);
        if (req->openGroup) fz_end_group(ctx, req->dev);
    }
    fz_catch(ctx) { ok = false; }
    return ok;
}

void CloseAndDropDevice(fz_context* ctx, fz_device* dev) {
    fz_try(ctx) { fz_close_device(ctx, dev); }
    fz_catch(ctx) {}
    fz_drop_device(ctx, dev);
}

fz_pixmap* NewWhitePixmapGuarded(fz_context* ctx, fz_irect box) {
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) {
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 1);
        fz_clear_pixmap_with_value(ctx, pix, 255);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    return pix;
}

fz_device* NewDrawDeviceGuarded(fz_context* ctx, fz_pixmap* pix) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) { dev = fz_new_draw_device(ctx, fz_identity, pix); }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

fz_device* NewBBoxDeviceGuarded(fz_context* ctx, fz_rect* result) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) { dev = fz_new_bbox_device(ctx, result); }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

fz_pixmap* ConvertToBgrGuarded(fz_context* ctx, fz_pixmap* pix) {
    fz_pixmap* bgr = nullptr;
    fz_var(bgr);
    fz_try(ctx) { bgr = fz_convert_pixmap(ctx, pix, fz_device_bgr(ctx), nullptr, nullptr, fz_default_color_params, 1); }
    fz_catch(ctx) { bgr = nullptr; }
    return bgr;
}

class PdfAbortToken : public AbortToken {
public:
    void Cancel() override { cookie.abort = 1; }
    fz_cookie cookie{};
};

// Hands the source document's key to a clone's password loop.
class StoredKeyPasswordUI : public PasswordUI {
public:
    explicit StoredKeyPasswordUI(const unsigned char* key) : key(key) {}
    OwnedWStr AskPassword(const WCHAR*, const uint8_t*, uint8_t* decryptKey, bool* rememberKey) override {
        if (decryptKey) std::memcpy(decryptKey, key, 32);
        *rememberKey = true;
        return nullptr;
    }

private:
    const unsigned char* key;
};

} // namespace

struct PdfEngine::DisplayListEntry {
    pdf_page* page = nullptr;
    int pageNo = 0;
    fz_display_list* list = nullptr;
    int64_t size = 0;
    int refs = 0;
};

// --- recognition -----------------------------------------------------------------------

const WCHAR* FindEmbeddedStreamSuffix(const WCHAR* path) {
    if (!path) return nullptr;
    const WCHAR* end = path;
    while (*end) end++;
    // Walk back over digits and colons; count the colons of complete ":num:gen" pairs.
    const WCHAR* suffix = nullptr;
    const WCHAR* p = end;
    int colonsInPair = 0;
    bool digitsSeen = false;
    while (p > path) {
        WCHAR c = p[-1];
        if (c >= '0' && c <= '9') {
            digitsSeen = true;
        } else if (c == ':') {
            if (!digitsSeen) break;  // a colon must be followed by a digit
            digitsSeen = false;
            if (++colonsInPair == 2) {
                suffix = p - 1;
                colonsInPair = 0;
            }
        } else {
            break;
        }
        p--;
    }
    return suffix;
}

static bool EndsWithPdf(const WCHAR* path) {
    size_t n = 0;
    while (path[n]) n++;
    if (n < 4) return false;
    const WCHAR* ext = path + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'd' && (ext[3] | 0x20) == 'f';
}

bool LooksLikePdf(const WCHAR* path, bool sniff) {
    if (!path) return false;
    if (!sniff) return EndsWithPdf(path) || FindEmbeddedStreamSuffix(path) != nullptr;
    char header[1024] = {0};
    if (ReadFileStartUpTo(path, header, sizeof(header)) < 4) return false;
    for (int i = 0; i <= 1019; i++)
        if (header[i] == '%' && !memcmp(header + i, "%PDF", 4)) return true;
    return false;
}

// --- construction and opening ------------------------------------------------------------

PdfEngine::PdfEngine() {
    fz_locks_context locks;
    locks.user = &libraryLock;
    locks.lock = LockLibrary;
    locks.unlock = UnlockLibrary;
    ctx = fz_new_context(nullptr, &locks, kStoreLimit);
    if (!ctx) return;
    fz_set_warning_callback(ctx, RecordWarning, this);
    fz_set_error_callback(ctx, RecordWarning, this);
    InstallSystemFontLoader(ctx);
}

void PdfEngine::RecordWarning(void* user, const char* message) {
    auto* engine = static_cast<PdfEngine*>(user);
    if (engine->recentWarnings.size() >= kMaxRecentWarnings) engine->recentWarnings.erase(engine->recentWarnings.begin());
    engine->recentWarnings.emplace_back(message);
}

std::vector<std::string> PdfEngine::RecentWarnings() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (ctx) fz_flush_warnings(ctx);
    return recentWarnings;
}

PdfEngine::~PdfEngine() {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (ctx) {
        for (pdf_page* page : pages)
            if (page) fz_drop_page(ctx, &page->super);
        for (pdf_obj* obj : pageObjects) pdf_drop_obj(ctx, obj);
        fz_drop_outline(ctx, outline);
        pdf_drop_obj(ctx, information);
        for (DisplayListEntry* entry : displayListCache) {
            // The cache's own count; a caller still using an entry cannot outlive the engine.
            fz_drop_display_list(ctx, entry->list);
            delete entry;
        }
        displayListCache.clear();
        pdf_drop_document(ctx, doc);
        fz_drop_buffer(ctx, sourceBuffer);
        fz_drop_context(ctx);
    }
    if (sourceStream) sourceStream->Release();
}

bool PdfEngine::Load(const WCHAR* path, PasswordUI* passwordUI) {
    if (!path) return false;
    filePath = CopyWStr(path);
    if (!ctx) return false;
    const WCHAR* suffix = FindEmbeddedStreamSuffix(path);
    std::u16string outerPath(path, suffix ? (size_t)(suffix - path) : std::char_traits<char16_t>::length(path));
    std::string utf8Path = ToUtf8String(outerPath.c_str());

    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    fz_stream* stm = OpenFileGuarded(ctx, utf8Path.c_str(), FileSizeGuarded(ctx, utf8Path.c_str()));
    if (!stm) {
        fz_warn(ctx, "cannot open file %s", utf8Path.c_str());
        return false;
    }
    if (!OpenDocumentWithPasswords(stm, passwordUI)) return false;
    const WCHAR* rest = suffix;
    while (rest && *rest) {
        int num = 0, gen = 0, consumed = 0;
        std::string pair = ToUtf8String(rest);
        if (sscanf(pair.c_str(), ":%d:%d%n", &num, &gen, &consumed) < 2 || consumed <= 0) return false;
        rest += consumed;  // the suffix is ASCII, so bytes and UTF-16 units agree
        fz_buffer* buf = LoadObjectStreamGuarded(ctx, doc, num);
        if (!buf) return false;
        pdf_drop_document(ctx, doc);
        doc = nullptr;
        stm = OpenBufferGuarded(ctx, buf);
        fz_drop_buffer(ctx, buf);
        if (!stm || !OpenDocumentWithPasswords(stm, passwordUI)) return false;
    }
    return FinishLoading();
}

bool PdfEngine::LoadFromBuffer(fz_buffer* buffer, PasswordUI* passwordUI) {
    if (!ctx || !buffer) return false;
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    sourceBuffer = fz_keep_buffer(ctx, buffer);
    fz_stream* stm = OpenBufferGuarded(ctx, sourceBuffer);
    if (!stm || !OpenDocumentWithPasswords(stm, passwordUI)) return false;
    return FinishLoading();
}

bool PdfEngine::LoadFromBytes(const uint8_t* data, size_t size) {
    if (!ctx || !data) return false;
    fz_buffer* buf = NewBufferCopyGuarded(ctx, data, size);
    if (!buf) return false;
    bool ok = LoadFromBuffer(buf, nullptr);
    fz_drop_buffer(ctx, buf);
    return ok;
}

bool PdfEngine::Load(IStream* stream) {
    if (!ctx || !stream) return false;
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    fz_stream* stm = OpenIStreamGuarded(ctx, stream);
    if (!stm) return false;
    stream->AddRef();
    sourceStream = stream;
    if (!OpenDocumentWithPasswords(stm, nullptr)) return false;
    return FinishLoading();
}

// Consumes stm.
bool PdfEngine::OpenDocumentWithPasswords(fz_stream* stm, PasswordUI* passwordUI) {
    if (!stm) return false;
    doc = OpenPdfGuarded(ctx, stm);
    if (!doc) return false;
    passwordLocked = HasEncryptionGuarded(ctx, doc) && !AuthenticateGuarded(ctx, doc, "");
    if (!passwordLocked) return true;
    if (!passwordUI) return false;

    unsigned char digest[16] = {0};
    if (!DigestOfStreamGuarded(ctx, doc->file, digest)) {
        fz_warn(ctx, "couldn't read stream data, using a nullptr fingerprint instead");
        std::memset(digest, 0, sizeof(digest));
    }
    unsigned char* keyBuffer = doc->crypt ? pdf_crypt_key(ctx, doc->crypt) : nullptr;
    bool remember = false;
    bool ok = false;
    for (;;) {
        OwnedWStr password = passwordUI->AskPassword(filePath.get(), digest, keyBuffer, &remember);
        if (!password) {
            ok = remember;
            break;
        }
        if (AuthenticateGuarded(ctx, doc, ToUtf8String(password.get()).c_str())) {
            ok = true;
            break;
        }
    }
    if (ok && remember && keyBuffer) {
        static const char hex[] = "0123456789abcdef";
        char* key = static_cast<char*>(std::malloc(97));
        if (key) {
            for (int i = 0; i < 48; i++) {
                unsigned char b = i < 16 ? digest[i] : keyBuffer[i - 16];
                key[2 * i] = hex[b >> 4];
                key[2 * i + 1] = hex[b & 15];
            }
            key[96] = 0;
            decryptKey.reset(key);
        }
    }
    return ok;
}

bool PdfEngine::FinishLoading() {
    int count = CountPagesGuarded(ctx, doc);
    if (count < 0) return false;
    // The count is the file's own claim: a page needs an object of its own, so a count beyond
    // the number of objects cannot be true and would only make the per-page arrays huge.
    int objects = XrefLengthGuarded(ctx, doc);
    if (count > objects) {
        fz_warn(ctx, "page count %d exceeds the %d objects of the file", count, objects);
        count = objects;
    }
    if (count == 0) {
        fz_warn(ctx, "document has no pages");
        return false;
    }
    pageCount = count;
    pages.assign(count, nullptr);
    pageObjects.assign(count, nullptr);
    pageBoxes.assign(count, RectDbl());
    imageRects.assign(count, {});
    imageRectsKnown.assign(count, false);

    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!CollectPageObjectsGuarded(ctx, doc, pageObjects.data(), pageCount)) {
        fz_warn(ctx, "Couldn't load all page objects");
    } else {
        // The tree's counts are claims too: pages past the last one it holds do not exist.
        int held = pageCount;
        while (held > 0 && !pageObjects[held - 1]) held--;
        if (held == 0) {
            fz_warn(ctx, "document has no pages");
            return false;
        }
        if (held < pageCount) {
            fz_warn(ctx, "page tree holds %d of the %d pages it counts", held, pageCount);
            pageCount = held;
            pages.resize(held);
            pageObjects.resize(held);
            pageBoxes.resize(held);
            imageRects.resize(held);
            imageRectsKnown.resize(held);
        }
    }
    bool failed = false;
    outline = LoadOutlineGuarded(ctx, doc, &failed);
    if (failed) fz_warn(ctx, "Couldn't load outline");
    LoadAttachments();
    BuildInformationCopy();
    BuildPageLabels();
    return true;
}

std::unique_ptr<DocEngine> CreatePdfEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    auto engine = std::make_unique<PdfEngine>();
    if (!engine->Load(path, passwordUI)) return nullptr;
    return engine;
}

std::unique_ptr<DocEngine> CreatePdfEngineFromStream(IStream* stream) {
    auto engine = std::make_unique<PdfEngine>();
    if (!engine->Load(stream)) return nullptr;
    return engine;
}

std::unique_ptr<DocEngine> PdfEngine::CloneEngine() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!ctx || !doc) return nullptr;
    std::unique_ptr<StoredKeyPasswordUI> keyUI;
    if (doc->crypt) keyUI = std::make_unique<StoredKeyPasswordUI>(pdf_crypt_key(ctx, doc->crypt));
    auto clone = std::make_unique<PdfEngine>();
    bool ok = false;
    if (filePath) {
        ok = clone->Load(filePath.get(), keyUI.get());
    } else if (sourceBuffer) {
        ok = clone->LoadFromBuffer(sourceBuffer, keyUI.get());
    } else if (sourceStream) {
        IStream* copy = nullptr;
        if (SUCCEEDED(sourceStream->Clone(&copy)) && copy) {
            ok = clone->LoadStreamWithPasswords(copy, keyUI.get());
            copy->Release();
        }
    }
    if (!ok) return nullptr;
    if (!decryptKey && doc->crypt) clone->decryptKey.reset();
    clone->userAnnotations = userAnnotations;
    return clone;
}

bool PdfEngine::LoadStreamWithPasswords(IStream* stream, PasswordUI* passwordUI) {
    if (!ctx || !stream) return false;
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    fz_stream* stm = OpenIStreamGuarded(ctx, stream);
    if (!stm) return false;
    stream->AddRef();
    sourceStream = stream;
    if (!OpenDocumentWithPasswords(stm, passwordUI)) return false;
    return FinishLoading();
}

OwnedStr PdfEngine::GetDecryptKey() {
    if (!decryptKey) return nullptr;
    size_t n = std::strlen(decryptKey.get());
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, decryptKey.get(), n + 1);
    return OwnedStr(copy);
}

// --- pages, boxes, mapping -------------------------------------------------------------------

RectDbl PdfEngine::GetPageBox(int pageNo) {
    if (pageNo < 1 || pageNo > pageCount) return RectDbl();
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    RectDbl& cached = pageBoxes[pageNo - 1];
    if (cached.dx != 0 && cached.dy != 0) return cached;
    pdf_obj* page = pageObjects[pageNo - 1];
    if (!page) return RectDbl();
    RawPageBox raw;
    ReadPageBoxGuarded(ctx, page, &raw);
    fz_rect box = raw.mediaBox;
    if (!HasArea(box)) {
        fz_warn(ctx, "cannot find page size for page %d", pageNo);
        box = fz_make_rect(0, 0, 612, 792);
    }
    if (HasArea(raw.cropBox)) {
        box = fz_intersect_rect(box, raw.cropBox);
        if (fz_is_empty_rect(box)) return RectDbl();
    }
    int rotate = raw.rotate % 90 == 0 ? raw.rotate : 0;
    box = fz_transform_rect(box, fz_rotate((float)rotate));
    double width = ((double)box.x1 - box.x0) * raw.userUnit;
    double height = ((double)box.y1 - box.y0) * raw.userUnit;
    cached = RectDbl(0, 0, std::fabs(width), std::fabs(height));
    return cached;
}

static fz_matrix MappingTransform(RectDbl box, float zoom, int rotation, bool inverse) {
    fz_matrix m = ViewTransform(fz_make_rect(0, 0, (float)box.dx, (float)box.dy), zoom, rotation);
    return inverse ? fz_invert_matrix(m) : m;
}

PointDbl PdfEngine::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    fz_matrix m = MappingTransform(GetPageBox(pageNo), zoom, rotation, inverse);
    fz_point p = fz_transform_point(fz_make_point((float)pt.x, (float)pt.y), m);
    return PointDbl(p.x, p.y);
}

RectDbl PdfEngine::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    fz_matrix m = MappingTransform(GetPageBox(pageNo), zoom, rotation, inverse);
    fz_rect r = fz_make_rect((float)rect.x, (float)rect.y, (float)(rect.x + rect.dx), (float)(rect.y + rect.dy));
    r = fz_transform_rect(r, m);
    return RectDbl::FromCorners(PointDbl(r.x0, r.y0), PointDbl(r.x1, r.y1));
}

pdf_page* PdfEngine::FetchPage(int pageNo, bool noWait) {
    if (pages.empty() || pageNo < 1 || pageNo > pageCount) return nullptr;
    if (noWait) return pages[pageNo - 1];
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    pdf_page*& slot = pages[pageNo - 1];
    if (!slot) {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        slot = LoadPageGuarded(ctx, doc, pageNo - 1);
    }
    return slot;
}

bool PdfEngine::PreloadPage(int pageNo) { return FetchPage(pageNo) != nullptr; }

// --- the display-list cache ----------------------------------------------------------------

PdfEngine::DisplayListEntry* PdfEngine::AcquireDisplayList(int pageNo, pdf_page* page, bool tryOnly) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    for (auto it = displayListCache.begin(); it != displayListCache.end(); ++it) {
        DisplayListEntry* entry = *it;
        if (entry->page != page) continue;
        if (it != displayListCache.begin()) displayListCache.splice(displayListCache.begin(), displayListCache, it);
        entry->refs++;
        return entry;
    }
    if (tryOnly) return nullptr;

    int64_t total = 0;
    size_t position = 0;
    for (auto it = displayListCache.begin(); it != displayListCache.end(); position++) {
        DisplayListEntry* entry = *it;
        if (position < 2 || entry->size + total < kDisplayListSizeLimit) {
            total += entry->size;
            ++it;
            continue;
        }
        it = displayListCache.erase(it);
        DropCacheReference(entry);
    }
    if (displayListCache.size() >= kDisplayListCountLimit) {
        DisplayListEntry* last = displayListCache.back();
        displayListCache.pop_back();
        DropCacheReference(last);
    }

    ListBuildResult built;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        BuildDisplayListGuarded(ctx, page, &built);
        if (!built.list) {
            fz_free(ctx, built.images);
            return nullptr;
        }
        if (!imageRectsKnown[pageNo - 1] && built.imageCount > 0) {
            std::vector<RectDbl>& rects = imageRects[pageNo - 1];
            for (int i = built.imageCount - 1; i >= 0; i--) {
                const fz_rect& r = built.images[i];
                rects.push_back(RectDbl(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0));
            }
            imageRectsKnown[pageNo - 1] = true;
        }
        fz_free(ctx, built.images);
    }
    auto* entry = new DisplayListEntry;
    entry->page = page;
    entry->pageNo = pageNo;
    entry->list = built.list;
    entry->size = built.size;
    entry->refs = 2;  // the cache's and the caller's
    displayListCache.push_front(entry);
    return entry;
}

void PdfEngine::DropCacheReference(DisplayListEntry* entry) {
    if (--entry->refs > 0) return;
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    fz_drop_display_list(ctx, entry->list);
    delete entry;
}

void PdfEngine::ReleaseDisplayList(DisplayListEntry* entry, bool forceRemove) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    entry->refs--;
    if (entry->refs <= 0 || forceRemove) {
        auto it = std::find(displayListCache.begin(), displayListCache.end(), entry);
        if (it != displayListCache.end()) {
            displayListCache.erase(it);
            // Removing it from the list gives up the cache's count as well.
            if (entry->refs > 0) entry->refs--;
        }
    }
    if (entry->refs <= 0) {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        fz_drop_display_list(ctx, entry->list);
        delete entry;
    }
}

size_t PdfEngine::CachedDisplayListCount() {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    return displayListCache.size();
}

// --- drawing -----------------------------------------------------------------------------

bool PdfEngine::DrawPageInto(int pageNo, pdf_page* page, fz_device* device, fz_matrix transform, RenderPurpose purpose,
                             fz_rect clip, bool useCache, fz_cookie* cookie) {
    DisplayListEntry* entry = nullptr;
    bool isView = purpose != RenderPurpose_Print && purpose != RenderPurpose_Extract;
    if (isView) entry = AcquireDisplayList(pageNo, page, !useCache);

    bool ok;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        std::vector<UserAnnotation> pageAnnotations;
        bool hasHighlight = false;
        for (const UserAnnotation& annot : userAnnotations) {
            if (annot.pageNo != pageNo || annot.kind < UserAnnotation_Highlight || annot.kind > UserAnnotation_Squiggly)
                continue;
            pageAnnotations.push_back(annot);
            hasHighlight |= annot.kind == UserAnnotation_Highlight;
        }
        DrawRequest req;
        req.page = page;
        req.dev = device;
        req.ctm = transform;
        req.usage = UsageForPurpose(purpose);
        req.clip = clip;
        req.list = entry ? entry->list : nullptr;
        req.cookie = cookie;
        req.openGroup = !page->transparency && hasHighlight;
        ok = DrawContentGuarded(ctx, &req);
        PaintUserAnnotations(device, transform, &clip, cookie, pageAnnotations);
    }
    if (entry) ReleaseDisplayList(entry);
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        CloseAndDropDevice(ctx, device);
    }
    return ok && !(cookie && cookie->abort);
}

void PdfEngine::PaintUserAnnotations(fz_device* device, fz_matrix transform, const fz_rect* clip, fz_cookie* cookie,
                                     const std::vector<UserAnnotation>& annotations) {
    for (const UserAnnotation& annot : annotations) {
        if (cookie && cookie->abort) break;
        fz_rect r = fz_make_rect((float)annot.rect.x, (float)annot.rect.y, (float)(annot.rect.x + annot.rect.dx),
                                 (float)(annot.rect.y + annot.rect.dy));
        r = fz_transform_rect(r, transform);
        if (clip) {
            fz_rect overlap = fz_intersect_rect(r, *clip);
            if (overlap.x1 - overlap.x0 <= 0 || overlap.y1 - overlap.y0 <= 0) continue;
        }
        PaintOneAnnotationGuarded(ctx, device, transform, annot);
    }
}

std::unique_ptr<PageBitmap> PdfEngine::RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                        RenderPurpose purpose, std::unique_ptr<AbortToken>* abortOut) {
    pdf_page* page = FetchPage(pageNo);
    if (!page) return nullptr;

    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_matrix ctm;
    fz_irect box;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        if (!pdf_is_dict(ctx, page->obj)) return nullptr;
        fz_rect bounds = PageBoundsGuarded(ctx, page);
        fz_rect area = bounds;
        if (pageRect)
            area = fz_make_rect((float)pageRect->x, (float)pageRect->y, (float)(pageRect->x + pageRect->dx),
                                (float)(pageRect->y + pageRect->dy));
        ctm = ViewTransform(bounds, zoom, rotation);
        box = fz_round_rect(fz_transform_rect(area, ctm));
        // A bitmap beyond 2 GiB is refused, so that callers retry at a smaller zoom instead of
        // exhausting memory.
        int64_t bytes = (int64_t)(box.x1 - box.x0) * (box.y1 - box.y0) * 4;
        if (bytes <= 0 || bytes > kMaxBitmapBytes) return nullptr;
        pix = NewWhitePixmapGuarded(ctx, box);
        if (!pix) return nullptr;
        dev = NewDrawDeviceGuarded(ctx, pix);
        if (!dev) {
            fz_drop_pixmap(ctx, pix);
            return nullptr;
        }
    }
    PdfAbortToken* token = nullptr;
    if (abortOut) {
        auto owned = std::make_unique<PdfAbortToken>();
        token = owned.get();
        *abortOut = std::move(owned);
    }
    bool ok = DrawPageInto(pageNo, page, dev, ctm, purpose, fz_rect_from_irect(box), true,
                           token ? &token->cookie : nullptr);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    std::unique_ptr<PageBitmap> bitmap;
    if (ok) bitmap = PixmapToPageBitmap(pix);
    fz_drop_pixmap(ctx, pix);
    return bitmap;
}

RectDbl PdfEngine::GetContentBox(int pageNo, RenderPurpose purpose) {
    pdf_page* page = FetchPage(pageNo);
    if (!page) return RectDbl();
    fz_rect result = fz_empty_rect;
    fz_device* dev;
    fz_rect bounds;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        dev = NewBBoxDeviceGuarded(ctx, &result);
        if (!dev) return RectDbl();
        bounds = PageBoundsGuarded(ctx, page);
    }
    bool ok = DrawPageInto(pageNo, page, dev, fz_identity, purpose, bounds, false, nullptr);
    if (!ok) return GetPageBox(pageNo);
    // MuPDF's box starts out inverted and stays so when nothing is drawn.
    if (result.x0 > result.x1 || result.y0 > result.y1) return RectDbl();
    RectDbl content = RectDbl::FromCorners(PointDbl(result.x0, result.y0), PointDbl(result.x1, result.y1));
    return content.Intersect(GetPageBox(pageNo));
}

static std::unique_ptr<PageBitmap> NewPageBitmap(BITMAPINFO* info, int w, int h, int paletteSize, const uint8_t* bits8,
                                                 const unsigned char* rows, ptrdiff_t rowStride, bool swapRedBlue);

std::unique_ptr<PageBitmap> PdfEngine::PixmapToPageBitmap(fz_pixmap* pix) {
    int w = fz_pixmap_width(ctx, pix);
    int h = fz_pixmap_height(ctx, pix);
    if (w <= 0 || h <= 0) return nullptr;
    int stride8 = (w + 3) / 4 * 4;
    size_t infoSize = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    std::unique_ptr<uint8_t[], CHeapFree> infoBlock(static_cast<uint8_t*>(std::calloc(1, infoSize)));
    std::unique_ptr<uint8_t[], CHeapFree> bits8(static_cast<uint8_t*>(std::calloc((size_t)stride8, (size_t)h)));
    if (!infoBlock || !bits8) return nullptr;
    auto* info = reinterpret_cast<BITMAPINFO*>(infoBlock.get());
    RGBQUAD* palette = info->bmiColors;

    int paletteSize = 0;
    bool paletted = fz_pixmap_components(ctx, pix) == 4 && fz_pixmap_colorspace(ctx, pix) == fz_device_rgb(ctx);
    if (paletted) {
        uint8_t greyIndex[256] = {0};
        // Colours seen so far by a hash of their RGB value (0 = empty slot, else index + 1):
        // the palette's linear search would cost up to 256 compares per pixel.
        uint16_t colourSlots[1024] = {0};
        const unsigned char* samples = fz_pixmap_samples(ctx, pix);
        ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        uint32_t previousColour = 0xFFFFFFFF;
        int previousIndex = 0;
        for (int y = 0; y < h && paletted; y++) {
            const unsigned char* src = samples + y * stride;
            uint8_t* dst = bits8.get() + (size_t)y * stride8;
            for (int x = 0; x < w; x++, src += 4) {
                uint8_t r = src[0], g = src[1], b = src[2];
                uint32_t colour = ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
                if (colour == previousColour) {  // runs of one colour are the common case
                    dst[x] = (uint8_t)previousIndex;
                    continue;
                }
                int index = -1;
                bool grey = r == g && g == b;
                if (grey) {
                    int cached = greyIndex[r];
                    if (cached != 0 || (paletteSize > 0 && palette[0].rgbRed == r && palette[0].rgbGreen == r &&
                                        palette[0].rgbBlue == r))
                        index = cached;
                }
                uint32_t slot = (colour * 2654435761u) >> 22;
                if (index < 0) {
                    for (; colourSlots[slot]; slot = (slot + 1) & 1023) {
                        const RGBQUAD& entry = palette[colourSlots[slot] - 1];
                        if (entry.rgbRed == r && entry.rgbGreen == g && entry.rgbBlue == b) {
                            index = colourSlots[slot] - 1;
                            break;
                        }
                    }
                }
                if (index < 0) {
                    if (paletteSize == 256) {
                        paletted = false;
                        break;
                    }
                    index = paletteSize++;
                    palette[index].rgbBlue = b;
                    palette[index].rgbGreen = g;
                    palette[index].rgbRed = r;
                    palette[index].rgbReserved = 0;
                    colourSlots[slot] = (uint16_t)(index + 1);
                }
                if (grey) greyIndex[r] = (uint8_t)index;
                dst[x] = (uint8_t)index;
                previousColour = colour;
                previousIndex = index;
            }
        }
    }

    if (paletted) {
        auto bitmap = NewPageBitmap(info, w, h, paletteSize, bits8.get(), nullptr, 0, false);
        if (bitmap && bitmap->bitmap) return bitmap;
        // The bitmap layer may not hold 8-bit sections: fall back to 32 bits per pixel.
    }
    bits8.reset();
    if (fz_pixmap_components(ctx, pix) == 4 && fz_pixmap_colorspace(ctx, pix) == fz_device_rgb(ctx))
        return NewPageBitmap(info, w, h, 0, nullptr, fz_pixmap_samples(ctx, pix), fz_pixmap_stride(ctx, pix), true);
    fz_pixmap* bgr = ConvertToBgrGuarded(ctx, pix);
    if (!bgr) return nullptr;
    auto bitmap =
        NewPageBitmap(info, w, h, 0, nullptr, fz_pixmap_samples(ctx, bgr), fz_pixmap_stride(ctx, bgr), false);
    fz_drop_pixmap(ctx, bgr);
    return bitmap;
}

// A top-down DIB section in a page-file-backed mapping, filled either from 8-bit indices (with
// the palette already in info) or from 4-byte rows: BGRA as they are, or RGBA with red and blue
// swapped on the way (which spares a converted copy of the whole page).
static std::unique_ptr<PageBitmap> NewPageBitmap(BITMAPINFO* info, int w, int h, int paletteSize, const uint8_t* bits8,
                                                 const unsigned char* rows, ptrdiff_t rowStride, bool swapRedBlue) {
    int stride8 = (w + 3) / 4 * 4;
    bool paletted = bits8 != nullptr;
    BITMAPINFOHEADER& header = info->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = w;
    header.biHeight = -h;
    header.biPlanes = 1;
    header.biBitCount = paletted ? 8 : 32;
    header.biClrUsed = paletted ? (DWORD)paletteSize : 0;
    header.biCompression = BI_RGB;
    size_t imageSize = paletted ? (size_t)h * stride8 : (size_t)h * w * 4;
    if (imageSize > 0xFFFFFFFFu) return nullptr;
    header.biSizeImage = (DWORD)imageSize;

    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, (DWORD)imageSize, nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, mapping, 0);
    if (bitmap && bits) {
        if (paletted) {
            std::memcpy(bits, bits8, imageSize);
        } else if (!swapRedBlue) {
            for (int y = 0; y < h; y++)
                std::memcpy(static_cast<uint8_t*>(bits) + (size_t)y * w * 4, rows + y * rowStride, (size_t)w * 4);
        } else {
            for (int y = 0; y < h; y++) {
                const unsigned char* src = rows + y * rowStride;
                uint8_t* dst = static_cast<uint8_t*>(bits) + (size_t)y * w * 4;
                for (int x = 0; x < w; x++, src += 4, dst += 4) {
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                    dst[3] = src[3];
                }
            }
        }
    }
    if (!bitmap && paletted) {
        if (mapping) CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<PageBitmap>(bitmap, SizeInt(w, h), mapping);
}

bool PdfEngine::HasClipShortcut(int pageNo) {
    pdf_page* page = FetchPage(pageNo, true);
    if (!page) return true;
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    if (!imageRectsKnown[pageNo - 1]) return true;
    RectDbl pageBox = GetPageBox(pageNo);
    if (pageBox.IsEmpty()) return true;
    for (const RectDbl& image : imageRects[pageNo - 1]) {
        if (image.dx == 0 || image.dy == 0) break;
        RectDbl common = pageBox.Intersect(image);
        if (common.dx * common.dy / (pageBox.dx * pageBox.dy) >= 0.9) return false;
    }
    return true;
}

void PdfEngine::SetUserAnnotations(const UserAnnotationList* list) {
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    userAnnotations.clear();
    if (!list) return;
    for (size_t i = 0; i < list->Size(); i++) userAnnotations.push_back(list->At(i));
}

bool PdfEngine::CanAnnotate(bool forSaving) { return !forSaving; }

// Page text, page elements and links are not read by this engine yet.
OwnedWStr PdfEngine::GetPageText(int, const WCHAR*, std::unique_ptr<RectInt[]>*, RenderPurpose) { return nullptr; }
std::unique_ptr<PageItemList> PdfEngine::GetPageElements(int) { return nullptr; }
std::unique_ptr<PageItem> PdfEngine::GetElementAt(int, PointDbl) { return nullptr; }
