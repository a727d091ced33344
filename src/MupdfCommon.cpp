// MuPDF plumbing shared by the PDF and XPS engines: guarded calls, the locked context, the
// display-list cache, user-annotation painting and the pixmap-to-bitmap conversion.
#include "MupdfCommon.h"

#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/Handles.h"
#include "platform/ResourceCaps.h"
#include "platform/Stream.h"
#include "platform/MupdfAllocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

namespace {

// The value is 10,485,759, one byte short of 10 MiB. OpenFileGuarded compares with <=, so a file
// of just this size is still read whole, while one of 10 MiB is streamed from disk.
constexpr int64_t kMaxFileSizeInMemory = 0x9FFFFF;  // smaller files are read whole

// The lock index is ignored, so MuPDF's several locks all map to one mutex. It has to be
// recursive: MuPDF may take a second lock while holding a first, and the drawing functions below
// already hold this mutex when they call into the library.
void LockLibrary(void* user, int /*lock*/) {
    auto* lock = static_cast<std::recursive_mutex*>(user);
    if (!lock->try_lock()) lock->lock();
}

void UnlockLibrary(void* user, int /*lock*/) { static_cast<std::recursive_mutex*>(user)->unlock(); }

// A MuPDF stream over a COM-style stream, read in 4096-byte blocks.
struct IStreamState {
    IStream* stream;
    unsigned char buffer[4096];
};

// MuPDF's refill callback. The bytes from rp to wp are the unread ones, and pos is the offset of
// wp, not of rp. After a first block of 4096 bytes pos is 4096, and with the returned byte
// consumed 4095 are left, which puts the reader at offset 1. At the end of the stream rp equals
// wp.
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
    // The offset tested is the absolute one the stream reports back, so it also covers seeks from
    // the end: 0x7FFFFFFF is accepted and 0x80000000 is refused.
    if (position.QuadPart >= 0x80000000ULL) fz_throw(ctx, FZ_ERROR_GENERIC, "documents beyond 2GB aren't supported");
    stm->pos = (int64_t)position.QuadPart;
    // An empty buffer makes the next read call IStreamNext at the new place; otherwise bytes from
    // before the seek would be served.
    stm->rp = stm->wp = state->buffer;
}

// Gives back the reference OpenIStreamGuarded took with AddRef, then the state block itself, which
// came from MuPDF's allocator and so must return to it.
void IStreamDrop(fz_context* ctx, void* opaque) {
    auto* state = static_cast<IStreamState*>(opaque);
    state->stream->Release();
    fz_free(ctx, state);
}

// --- the cost-estimating device ----------------------------------------------------------

// Adds up what a display list holds and where its images are; replayed once per new list.
// With out set, it also keeps every recorded image and hands the images over when closed.
struct CostEstimateDevice {
    // Must stay the first member: the callbacks receive a pointer to it and cast that to the whole
    // struct.
    fz_device super;
    int64_t size;
    fz_rect* images;
    // Filled when keepImages is set, in step with images: kept[i] was drawn at images[i]. Each
    // entry holds one reference, which CostClose passes on or CostDrop releases.
    fz_image** kept;
    int imageCount;
    int imageCapacity;
    bool keepImages;
    CollectedImages* out;
};

void AddPathCost(fz_device* dev, const fz_path* path) {
    reinterpret_cast<CostEstimateDevice*>(dev)->size += fz_packed_path_size(path) + 56;
}

// Counts the decoded pixels, one byte per component plus one for alpha, or a single byte where
// there is no colour space. An RGB image of 1000 x 800 adds 4 * 800,000 + 232 = 3,200,232. The
// cast to 64 bits comes first so that large dimensions do not overflow an int.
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
    // Images under 16 pixels on either side count towards the size, but their position is not
    // recorded, and neither is that of an image drawn with no width or height.
    if (image->w < 16 || image->h < 16) return;
    fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
    if (r.x1 - r.x0 == 0 || r.y1 - r.y0 == 0) return;
    auto* cost = reinterpret_cast<CostEstimateDevice*>(dev);
    if (cost->imageCount == cost->imageCapacity) {
        int capacity = cost->imageCapacity ? cost->imageCapacity * 2 : 8;
        // No exception is raised when memory runs out: the image at hand goes unrecorded and the
        // arrays keep what they had. Capacity goes 8, 16, 32 and so on.
        auto* grown = static_cast<fz_rect*>(fz_realloc_no_throw(ctx, cost->images, capacity * sizeof(fz_rect)));
        if (!grown) return;
        cost->images = grown;
        if (cost->keepImages) {
            auto* keptGrown =
                static_cast<fz_image**>(fz_realloc_no_throw(ctx, cost->kept, capacity * sizeof(fz_image*)));
            // The rectangles have already grown here, but the capacity is left at its old value,
            // so both arrays are still used up to the length they share, and the next image tries
            // again.
            if (!keptGrown) return;
            cost->kept = keptGrown;
        }
        cost->imageCapacity = capacity;
    }
    if (cost->keepImages) cost->kept[cost->imageCount] = fz_keep_image(ctx, image);
    cost->images[cost->imageCount++] = r;
}
void CostFillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_colorspace*, const float*, float,
                       fz_color_params) {
    AddImageCost(ctx, dev, image);
}
void CostClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_rect) {
    AddImageCost(ctx, dev, image);
}
// Hands the recorded images over, topmost first, with the references kept.
void CostClose(fz_context*, fz_device* dev) {
    auto* cost = reinterpret_cast<CostEstimateDevice*>(dev);
    // No C++ exception may cross MuPDF: without room, the images stay with the device.
    try {
        // With room for all entries reserved up front, the push_back calls below cannot throw, so
        // the hand-over happens for all images or for none.
        cost->out->rects.reserve(cost->out->rects.size() + cost->imageCount);
        cost->out->images.reserve(cost->out->images.size() + cost->imageCount);
    } catch (...) {
        return;
    }
    for (int i = cost->imageCount - 1; i >= 0; i--) {
        cost->out->rects.push_back(cost->images[i]);
        cost->out->images.push_back(cost->kept[i]);
    }
    // The references now belong to the caller's collection. A zero count stops CostDrop from
    // releasing them a second time.
    cost->imageCount = 0;
}
void CostDrop(fz_context* ctx, fz_device* dev) {
    auto* cost = reinterpret_cast<CostEstimateDevice*>(dev);
    // The count is above zero here when the device was dropped without a completed CostClose; the
    // references taken by CostFillImage are then still the device's to release.
    if (cost->kept)
        for (int i = 0; i < cost->imageCount; i++) fz_drop_image(ctx, cost->kept[i]);
    fz_free(ctx, cost->kept);
    fz_free(ctx, cost->images);
}

// Starts from a zeroed device, so sizes, counts and arrays need no setting here. Without out the
// device only measures; with it, out must live until the device has been closed, since CostClose
// writes to it.
CostEstimateDevice* NewCostEstimateDevice(fz_context* ctx, CollectedImages* out) {
    auto* dev = fz_new_derived_device(ctx, CostEstimateDevice);
    dev->keepImages = out != nullptr;
    dev->out = out;
    // CostClose dereferences out, so it is installed only when there is one.
    if (out) dev->super.close_device = CostClose;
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

// Works in two guarded steps: the page is recorded into a list, then the list is replayed into the
// cost device. A failure in the first step leaves result->list null. A failure in the second keeps
// the usable list, with a size of 0 and no images.
void BuildDisplayListGuarded(fz_context* ctx, fz_page* page, PageRunFn run, ListBuildResult* result) {
    fz_device* dev = nullptr;
    // MuPDF's errors are longjmps, so a local assigned inside fz_try and read after it has to be
    // marked, or its value may be lost from a register.
    fz_var(dev);
    fz_try(ctx) {
        result->list = fz_new_display_list(ctx, fz_infinite_rect);
        dev = fz_new_list_device(ctx, result->list);
        // Recorded with the identity matrix and an unbounded area, so one list serves each zoom,
        // rotation and clip, and the image rectangles come out in page coordinates. The null
        // cookie means that recording cannot be aborted.
        run(ctx, page, dev, fz_identity, "View", nullptr);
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
        cost = NewCostEstimateDevice(ctx, nullptr);
        fz_run_display_list(ctx, result->list, &cost->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &cost->super);
        result->size = cost->size;
        result->images = cost->images;
        result->imageCount = cost->imageCount;
        // The array is the result's now; without this line CostDrop would free it while the result
        // still points at it. Whoever receives the result frees it with fz_free.
        cost->images = nullptr;
    }
    fz_always(ctx) {
        if (cost) fz_drop_device(ctx, &cost->super);
    }
    fz_catch(ctx) {}
}

// Builds the shape in page coordinates and lets ctm place it. Errors are swallowed, so an
// annotation that cannot be painted is left out and the following ones still get their turn.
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
                // A quarter of a unit above the bottom edge. The default stroke is one unit wide,
                // so the line covers from 0.75 above the edge to 0.25 below it.
                fz_moveto(ctx, path, x, y + dy - 0.25f);
                fz_lineto(ctx, path, x + dx, y + dy - 0.25f);
                break;
            case UserAnnotation_StrikeOut:
                fz_moveto(ctx, path, x, y + dy * 0.5f);
                fz_lineto(ctx, path, x + dx, y + dy * 0.5f);
                break;
            case UserAnnotation_Squiggly:
                // The squiggle is two dashed lines, half a unit apart, with dashes and gaps of one
                // unit. The lower line starts one unit further right, so its dashes fall under the
                // gaps of the upper one and the eye sees a zigzag.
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
            // Multiply darkens what lies beneath instead of covering it, so black text stays black
            // under a yellow highlight. The group's area is in device coordinates, hence the
            // transformed rectangle, while the path itself is still given with ctm.
            fz_begin_group(ctx, dev, area, nullptr, 0, 0, FZ_BLEND_MULTIPLY, 1);
            fz_fill_path(ctx, dev, path, 0, ctm, fz_device_rgb(ctx), color, annot.color[3] / 255.f,
                         fz_default_color_params);
            fz_end_group(ctx, dev);
        } else {
            // Lines are drawn fully opaque; the annotation's own alpha, color[3], is applied to
            // highlights alone.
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

// The last argument keeps an alpha channel if there is one, so the result has 4 components with
// alpha and 3 without. PixmapToPageBitmap handles the two cases apart. Null on failure; otherwise
// the caller drops the result.
fz_pixmap* ConvertToBgrGuarded(fz_context* ctx, fz_pixmap* pix) {
    fz_pixmap* bgr = nullptr;
    fz_var(bgr);
    fz_try(ctx) { bgr = fz_convert_pixmap(ctx, pix, fz_device_bgr(ctx), nullptr, nullptr, fz_default_color_params, 1); }
    fz_catch(ctx) { bgr = nullptr; }
    return bgr;
}

// A top-down DIB section in a page-file-backed mapping, filled either from 8-bit indices (with
// the palette already in info) or from 4-byte rows: BGRA as they are, or RGBA with red and blue
// swapped on the way (which spares a converted copy of the whole page).
std::unique_ptr<PageBitmap> NewPageBitmap(BITMAPINFO* info, int w, int h, int paletteSize, const uint8_t* bits8,
                                          const unsigned char* rows, ptrdiff_t rowStride, bool swapRedBlue) {
    // Rows of 8-bit pixels are padded to a multiple of 4 bytes, as a DIB requires: a width of 5
    // gives 8. The rows in bits8 must already have this stride, because they are copied in one
    // block.
    int stride8 = (w + 3) / 4 * 4;
    bool paletted = bits8 != nullptr;
    BITMAPINFOHEADER& header = info->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = w;
    // A negative height makes the DIB top-down, matching the row order of MuPDF's samples.
    header.biHeight = -h;
    header.biPlanes = 1;
    header.biBitCount = paletted ? 8 : 32;
    header.biClrUsed = paletted ? (DWORD)paletteSize : 0;
    header.biCompression = BI_RGB;
    size_t imageSize = paletted ? (size_t)h * stride8 : (size_t)h * w * 4;
    // Both the header field and the mapping's size are passed as 32-bit values, so a larger image
    // is refused instead of being cut short.
    if (imageSize > 0xFFFFFFFFu) return nullptr;
    header.biSizeImage = (DWORD)imageSize;

    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, (DWORD)imageSize, nullptr);
    void* bits = nullptr;
    // If the mapping could not be created, the handle is null and GDI allocates the memory for the
    // pixels itself.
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
    // Null tells PixmapToPageBitmap to try again with 32 bits per pixel.
    if (!bitmap && paletted) {
        if (mapping) CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<PageBitmap>(bitmap, SizeInt(w, h), mapping);
}

// With no sub-area and no matrix given, the whole image is decoded at its own resolution, whatever
// size it has on the page. The caller drops the pixmap; null means that decoding failed.
fz_pixmap* PixmapOfImageGuarded(fz_context* ctx, fz_image* image) {
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) { pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr); }
    fz_catch(ctx) { pix = nullptr; }
    return pix;
}

} // namespace

// --- the context -------------------------------------------------------------------------

fz_context* NewLockedContext(std::recursive_mutex* libraryLock, size_t storeLimit) {
    fz_locks_context locks;
    locks.user = libraryLock;
    locks.lock = LockLibrary;
    locks.unlock = UnlockLibrary;
    // Codec and archive code inside MuPDF sizes blocks from headers (an XPS part's declared
    // size, an image's dimensions): those beyond the caps fail instead of being attempted.
    return fz_new_context(BoundedMupdfAllocator(), &locks, storeLimit);
}

// Returns null when either the object or its context cannot be created. Unlike NewLockedContext,
// which has one mutex for everything, the family gives each MuPDF lock index a mutex of its own.
std::shared_ptr<MupdfCloneFamily> MupdfCloneFamily::Create(size_t storeLimit, void (*setUp)(fz_context*)) {
    std::shared_ptr<MupdfCloneFamily> family(new (std::nothrow) MupdfCloneFamily());
    if (!family) return nullptr;
    fz_locks_context lockFunctions;
    lockFunctions.user = family.get();
    lockFunctions.lock = Lock;
    lockFunctions.unlock = Unlock;
    family->base = fz_new_context(BoundedMupdfAllocator(), &lockFunctions, storeLimit);
    if (!family->base) return nullptr;
    // Runs before the family is handed out, so no clone can exist yet that would miss what is set
    // up here.
    if (setUp) setUp(family->base);
    return family;
}

// The body runs before the members are destroyed, so the lock array still exists while MuPDF takes
// its locks to tear the base context down.
MupdfCloneFamily::~MupdfCloneFamily() { fz_drop_context(base); }

// Cloning reads the base context, so callers on several threads are let in one at a time. The
// caller owns the clone and drops it; null means that it could not be made.
fz_context* MupdfCloneFamily::NewContext() {
    std::lock_guard<std::mutex> guard(cloning);
    return fz_clone_context(base);
}

void MupdfCloneFamily::Lock(void* user, int lock) { static_cast<MupdfCloneFamily*>(user)->locks[lock].lock(); }

void MupdfCloneFamily::Unlock(void* user, int lock) { static_cast<MupdfCloneFamily*>(user)->locks[lock].unlock(); }

// The context stores a pointer to this log, so the log must outlive the context or be detached
// from it first. Warnings and errors share one list, in order of arrival.
void WarningLog::Attach(fz_context* ctx) {
    fz_set_warning_callback(ctx, Record, this);
    fz_set_error_callback(ctx, Record, this);
}

void WarningLog::Record(void* user, const char* message) {
    auto* log = static_cast<WarningLog*>(user);
    // At capacity the oldest message makes way, so the list holds the latest ones.
    if (log->recent.size() >= kCapacity) log->recent.erase(log->recent.begin());
    log->recent.emplace_back(message);
}

// --- guarded calls ---------------------------------------------------------------------------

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
        // The stream holds a reference of its own to the buffer, so this one is given up whether
        // or not opening succeeded.
        fz_always(ctx) { fz_drop_buffer(ctx, buf); }
        fz_catch(ctx) { stm = nullptr; }
    }
    // Reached for larger files, and also when reading a small one into memory failed, for example
    // for want of memory.
    if (!stm) {
        fz_try(ctx) { stm = fz_open_file(ctx, path); }
        fz_catch(ctx) { stm = nullptr; }
    }
    return stm;
}

// Measures by seeking to the end of a temporary stream. On failure the answer is -1, which cannot
// be mistaken for an empty file's 0.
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

// Like the other guarded calls, it carries the result out in a variable: a return from inside
// fz_try would skip the unwinding of MuPDF's exception stack.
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
        // The reference must be taken before fz_new_stream: if that call fails it runs IStreamDrop
        // on the state, which releases the stream. Without the AddRef a failure would take away
        // the caller's own reference.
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

// Throws MuPDF errors, so it must be called inside an fz_try; ExtractStreamGuarded is the variant
// that does not throw. It reads from the start whatever the position was, and leaves the stream at
// its end. The result comes from malloc and is freed with free, not fz_free.
unsigned char* fz_extract_stream_data(fz_context* ctx, fz_stream* stream, size_t* sizeOut) {
    fz_seek(ctx, stream, 0, SEEK_END);
    int64_t length = fz_tell(ctx, stream);
    fz_seek(ctx, stream, 0, SEEK_SET);
    // Leaves room for the three extra bytes, so that length + 3 cannot wrap around to a tiny
    // allocation.
    if (length < 0 || (uint64_t)length > SIZE_MAX - 3) fz_throw(ctx, FZ_ERROR_GENERIC, "stream of unknown length");
    // Three zero bytes after the data, as every buffer read from a file carries.
    auto* data = static_cast<unsigned char*>(std::malloc((size_t)length + 3));
    if (!data) fz_throw(ctx, FZ_ERROR_MEMORY, "OOM in fz_extract_stream_data");
    size_t got = 0;
    fz_var(got);
    fz_try(ctx) { got = fz_read(ctx, stream, data, (size_t)length); }
    fz_catch(ctx) {
        std::free(data);
        fz_rethrow(ctx);
    }
    // A stream that delivers less than the length it announced counts as an error, since the rest
    // of the block would be uninitialised.
    if (got != (size_t)length) {
        std::free(data);
        fz_throw(ctx, FZ_ERROR_GENERIC, "short read in fz_extract_stream_data");
    }
    std::memset(data + length, 0, 3);
    *sizeOut = (size_t)length;
    return data;
}

// Null on failure, and then *sizeOut has not been written, because it is set after the last step
// that can fail.
unsigned char* ExtractStreamGuarded(fz_context* ctx, fz_stream* stream, size_t* sizeOut) {
    unsigned char* data = nullptr;
    fz_var(data);
    fz_try(ctx) { data = fz_extract_stream_data(ctx, stream, sizeOut); }
    fz_catch(ctx) { data = nullptr; }
    return data;
}

namespace {

// Entries of a hostile outline that are looked at, at most (its levels nest at most 256 deep).
constexpr int kMaxOutlineEntries = 100000;
constexpr int kMaxOutlineDepth = 256;

// Builds the nodes of the iterator's level into *tail and after, and their children. Every node
// is linked in as soon as it exists, so that whatever throws leaves a tree that can be dropped
// whole (MuPDF's own walk loses the node it holds when an entry fails to load).
void WalkOutlineLevel(fz_context* ctx, fz_document* doc, fz_outline_iterator* iter, fz_outline** tail, int depth,
                      int* entries) {
    for (;;) {
        // The counter is shared by all levels, so the limit applies to the whole tree. Once it is
        // passed, each enclosing level returns too when it reaches this test again, and what was
        // built so far is kept.
        if (++*entries > kMaxOutlineEntries) return;
        if (fz_outline_item* item = fz_outline_iterator_item(ctx, iter)) {
            fz_outline* node = fz_new_outline(ctx);
            *tail = node;
            // From here tail is the place where the next sibling goes. The first node of a level
            // lands in the parent's down pointer, or in the root pointer for the top level.
            tail = &node->next;
            node->is_open = item->is_open;
            // Page -1 marks an entry without a target; it stays so for entries that have no URI.
            node->page = fz_make_location(-1, -1);
            if (item->title) node->title = fz_strdup(ctx, item->title);
            if (item->uri) {
                node->uri = fz_strdup(ctx, item->uri);
                node->page = fz_resolve_link(ctx, doc, node->uri, &node->x, &node->y);
            }
            if (depth < kMaxOutlineDepth) {
                // A negative answer means that the iterator did not move. 0 means that it stands
                // on a first child, and a positive value that it went down to a level with no
                // entries. Both of the latter need the step back up, or the walk would go on at
                // the wrong level.
                int down = fz_outline_iterator_down(ctx, iter);
                if (down >= 0) {
                    if (down == 0) WalkOutlineLevel(ctx, doc, iter, &node->down, depth + 1, entries);
                    fz_outline_iterator_up(ctx, iter);
                }
            }
        }
        if (fz_outline_iterator_next(ctx, iter) != 0) return;
    }
}

}  // namespace

// A null result has two meanings that *failed tells apart: false for a document without an
// outline, true when loading broke off. After a failure the partly built tree is dropped, not
// returned.
fz_outline* LoadOutlineGuarded(fz_context* ctx, fz_document* doc, bool* failed) {
    fz_outline* outline = nullptr;
    fz_outline_iterator* iter = nullptr;
    fz_var(outline);
    fz_var(iter);
    *failed = false;
    fz_try(ctx) {
        // Formats with an iterator go through the bounded walk above; the others have their tree
        // built by MuPDF in one call, without those limits.
        if (doc->outline_iterator) {
            iter = fz_new_outline_iterator(ctx, doc);
            int entries = 0;
            if (iter) WalkOutlineLevel(ctx, doc, iter, &outline, 0, &entries);
        } else {
            outline = fz_load_outline(ctx, doc);
        }
    }
    fz_always(ctx) { fz_drop_outline_iterator(ctx, iter); }
    fz_catch(ctx) {
        fz_drop_outline(ctx, outline);
        outline = nullptr;
        *failed = true;
    }
    return outline;
}

// Moves the page to the origin: bounds of (10, 20) to (110, 220) become (0, 0) to (100, 200).
// Errors and empty pages give a rectangle of zero size.
fz_rect PageBoundsGuarded(fz_context* ctx, fz_page* page) {
    fz_rect bounds = fz_empty_rect;
    fz_try(ctx) { bounds = fz_bound_page(ctx, page); }
    fz_catch(ctx) { bounds = fz_empty_rect; }
    if (fz_is_empty_rect(bounds)) return fz_make_rect(0, 0, 0, 0);
    return fz_make_rect(0, 0, bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
}

// Maps page coordinates to device pixels so that the turned page has its top left corner at the
// origin. This relies on bounds starting at (0, 0), as PageBoundsGuarded returns them. Negative
// and large rotations are folded into 0 to 359, so -90 is handled as 270.
fz_matrix ViewTransform(fz_rect bounds, float zoom, int rotation) {
    fz_matrix m = fz_rotate((float)rotation);
    m.a *= zoom;
    m.b *= zoom;
    m.c *= zoom;
    m.d *= zoom;
    rotation = ((rotation % 360) + 360) % 360;
    // A turn by 90 degrees sends (x, y) to (-y, x), left of the origin; the shift by the page
    // height brings it back. On a page of 100 x 200 at zoom 2, (0, 0) goes to (400, 0) and (100,
    // 200) to (0, 200).
    if (rotation == 90) m = fz_pre_translate(m, 0, -bounds.y1);
    else if (rotation == 180) m = fz_pre_translate(m, -bounds.x1, -bounds.y1);
    else if (rotation == 270) m = fz_pre_translate(m, -bounds.x1, 0);
    // A zoom of 0 would give a matrix without an inverse, which MappingTransform needs, so the
    // identity stands in for it.
    if (fz_matrix_expansion(m) == 0) return fz_identity;
    return m;
}

// The pixmap has an alpha channel, and 255 is written to it as well, so the paper starts out
// opaque white.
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

// The device writes the area it has seen through result, which must therefore stay valid until the
// device is dropped.
fz_device* NewBBoxDeviceGuarded(fz_context* ctx, fz_rect* result) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) { dev = fz_new_bbox_device(ctx, result); }
    fz_catch(ctx) { dev = nullptr; }
    return dev;
}

// Closing can fail, as it flushes what is still pending; the device is dropped all the same. The
// caller must not use it afterwards.
void CloseAndDropDevice(fz_context* ctx, fz_device* dev) {
    fz_try(ctx) { fz_close_device(ctx, dev); }
    fz_catch(ctx) {}
    fz_drop_device(ctx, dev);
}

// Replays the display list if there is one and otherwise runs the page itself. An error gives
// false, but what was drawn before it stays on the device.
bool DrawContentGuarded(fz_context* ctx, const DrawRequest* req) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        if (req->openGroup) fz_begin_group(ctx, req->dev, req->clip, nullptr, 1, 0, FZ_BLEND_NORMAL, 1);
        if (req->list) fz_run_display_list(ctx, req->list, req->dev, req->ctm, req->clip, req->cookie);
        else req->run(ctx, req->page, req->dev, req->ctm, req->usage, req->cookie);
        if (req->openGroup) fz_end_group(ctx, req->dev);
    }
    fz_catch(ctx) { ok = false; }
    return ok;
}

const char* UsageForPurpose(RenderPurpose purpose) {
    if (purpose == RenderPurpose_Print) return "Print";
    if (purpose == RenderPurpose_Extract) return "Export";
    return "View";
}

// --- user annotations ------------------------------------------------------------------------

std::vector<UserAnnotation> DrawnAnnotationsOfPage(const std::vector<UserAnnotation>& all, int pageNo,
                                                   bool* hasHighlight) {
    std::vector<UserAnnotation> result;
    *hasHighlight = false;
    for (const UserAnnotation& annot : all) {
        // The range test depends on the enum's order: the kinds from Highlight to Squiggly are the
        // ones PaintOneAnnotationGuarded has shapes for.
        if (annot.pageNo != pageNo || annot.kind < UserAnnotation_Highlight || annot.kind > UserAnnotation_Squiggly)
            continue;
        result.push_back(annot);
        *hasHighlight |= annot.kind == UserAnnotation_Highlight;
    }
    return result;
}

// Paints in the order of the vector, so later annotations lie on top. Those whose rectangle, once
// transformed, has no overlap with the clip are skipped, which matters when a page is drawn in
// bands. A null clip paints them all.
void PaintUserAnnotations(fz_context* ctx, fz_device* device, fz_matrix transform, const fz_rect* clip,
                          fz_cookie* cookie, const std::vector<UserAnnotation>& annotations) {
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

// --- drawing a page ------------------------------------------------------------------------

bool DrawPageWithAnnotations(fz_context* ctx, std::recursive_mutex& libraryLock, DrawRequest req, int pageNo,
                             const std::vector<UserAnnotation>& annotations, bool groupForHighlights) {
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        bool hasHighlight = false;
        std::vector<UserAnnotation> pageAnnotations = DrawnAnnotationsOfPage(annotations, pageNo, &hasHighlight);
        // The request was passed by value, so this changes the local copy. The group is closed
        // again inside DrawContentGuarded, so highlights multiply with the finished page content.
        req.openGroup = groupForHighlights && hasHighlight;
        ok = DrawContentGuarded(ctx, &req);
        PaintUserAnnotations(ctx, req.dev, req.ctm, &req.clip, req.cookie, pageAnnotations);
        // The device is used up here whatever the outcome. Callers must not drop it again.
        CloseAndDropDevice(ctx, req.dev);
    }
    // An aborted drawing raises no error in MuPDF, so the cookie has to be asked; otherwise a
    // half-drawn page would pass as complete.
    return ok && !(req.cookie && req.cookie->abort);
}

// A pixmap over rows y0..y1 of the section, its own device's target for one band.
static fz_pixmap* BandPixmapGuarded(fz_context* ctx, const SectionPixmap& section, int y0, int y1) {
    fz_pixmap* band = nullptr;
    fz_var(band);
    fz_try(ctx) {
        int w = fz_pixmap_width(ctx, section.pix), stride = (int)fz_pixmap_stride(ctx, section.pix);
        // The band has no pixels of its own but points into the section's, so drawing into it
        // fills the final image. With a stride of 300 bytes, a band that starts 50 rows down
        // begins at byte 15,000.
        unsigned char* rows = fz_pixmap_samples(ctx, section.pix) + (size_t)(y0 - section.pix->y) * (size_t)stride;
        band = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, y1 - y0, nullptr, 0, stride, rows);
        // With its origin set to its place in the whole area, the same matrix works for each band
        // unchanged.
        band->x = section.pix->x;
        band->y = y0;
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, band);
        band = nullptr;
    }
    return band;
}

// Draws the page, or the part in pageRect, into a memory section that then becomes the bitmap. The
// library lock is taken for the set-up, for each band's device and for the end, but not around
// draw, which takes it itself. Null when the area is empty or too large, when memory is short, or
// when drawing fails or is aborted.
std::unique_ptr<PageBitmap> RenderPageArea(fz_context* ctx, std::recursive_mutex& libraryLock, fz_rect bounds,
                                           float zoom, int rotation, const RectDbl* pageRect,
                                           std::unique_ptr<AbortToken>* abortOut, const PageDrawFn& draw,
                                           bool inBands) {
    // Declared out here so that, once set, it lasts until the function returns and covers the
    // drawing of all the bands.
    std::optional<AllocationAllowance> allowance;
    SectionPixmap section;
    fz_matrix ctm;
    fz_irect box;
    // A band's layer holds about this much (rows of RGB and alpha).
    constexpr int64_t kBandLayerBytes = 8 << 20;
    int bandRows;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        fz_rect area = bounds;
        if (pageRect)
            area = fz_make_rect((float)pageRect->x, (float)pageRect->y, (float)(pageRect->x + pageRect->dx),
                                (float)(pageRect->y + pageRect->dy));
        ctm = ViewTransform(bounds, zoom, rotation);
        // The rounded box is in device pixels and need not start at 0: for a part of the page it
        // keeps its offset, which the pixmap's origin then carries.
        box = fz_round_rect(fz_transform_rect(area, ctm));
        int64_t bytes = (int64_t)(box.x1 - box.x0) * (box.y1 - box.y0) * 4;
        if (bytes <= 0 || (uint64_t)bytes > kMaxRenderBitmapBytes) return nullptr;
        allowance.emplace((size_t)bytes + (size_t(1) << 20));  // page-sized layers while drawing
        // Drawn straight into the bitmap's memory: no pixmap of its own, no copy.
        if (!NewSectionPixmapGuarded(ctx, box, &section)) return nullptr;
        int64_t rowBytes = (int64_t)(box.x1 - box.x0) * 4;
        bandRows = box.y1 - box.y0;  // one band: the whole area
        // Banding starts above 16 MiB. An area of 5000 x 7000 has 140,000,000 bytes at 20,000 per
        // row, so a band gets 8,388,608 / 20,000 = 419 rows and 17 bands are needed. The minimum
        // of 16 rows keeps very wide areas from being cut into slivers.
        if (inBands && bytes > 2 * kBandLayerBytes) bandRows = (int)std::max<int64_t>(16, kBandLayerBytes / rowBytes);
    }
    MupdfAbortToken* token = nullptr;
    if (abortOut) {
        // The caller gets the token before the first band is drawn, so it can abort while this
        // runs. It must keep the token until this function returns, since the cookie inside is
        // used throughout.
        auto owned = std::make_unique<MupdfAbortToken>();
        token = owned.get();
        *abortOut = std::move(owned);
    }
    fz_cookie* cookie = token ? &token->cookie : nullptr;
    bool ok = true;
    for (int y = box.y0; ok && y < box.y1; y += bandRows) {
        // The last band takes the rows that are left. The sum is made in 64 bits so that it cannot
        // overflow near the int limit.
        int y1 = (int)std::min<int64_t>((int64_t)y + bandRows, box.y1);
        fz_pixmap* band;
        fz_device* dev;
        {
            std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
            band = BandPixmapGuarded(ctx, section, y, y1);
            dev = band ? NewDrawDeviceGuarded(ctx, band) : nullptr;
            if (!dev) {
                fz_drop_pixmap(ctx, band);
                ok = false;
                break;
            }
        }
        // The callback must close and drop the device, as DrawPageWithAnnotations does; here just
        // the band is released. The clip is limited to the band's rows, so content outside it can
        // be skipped.
        ok = draw(dev, ctm, fz_make_rect((float)box.x0, (float)y, (float)box.x1, (float)y1), cookie);
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        fz_drop_pixmap(ctx, band);  // the samples are the section's
    }
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (!ok) {
        DropSectionPixmap(ctx, &section);
        return nullptr;
    }
    return SectionToPageBitmap(ctx, &section);
}

// Finds the area the content covers by drawing into a device that merely records extents. When
// drawing fails the whole page box is returned, so nothing gets cropped away; without a device, or
// when the page is blank, the result is empty.
RectDbl PageContentBox(fz_context* ctx, std::recursive_mutex& libraryLock, fz_rect bounds, RectDbl pageBox,
                       const PageDrawFn& draw) {
    fz_rect result = fz_empty_rect;
    fz_device* dev;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        dev = NewBBoxDeviceGuarded(ctx, &result);
        if (!dev) return RectDbl();
    }
    if (!draw(dev, fz_identity, bounds, nullptr)) return pageBox;
    // MuPDF's box starts out inverted and stays so when nothing is drawn.
    if (result.x0 > result.x1 || result.y0 > result.y1) return RectDbl();
    RectDbl content = RectDbl::FromCorners(PointDbl(result.x0, result.y0), PointDbl(result.x1, result.y1));
    return content.Intersect(pageBox);
}

// Takes just the width and height of the box; its position plays no part, so the points mapped
// must be relative to the page's corner.
static fz_matrix MappingTransform(RectDbl box, float zoom, int rotation, bool inverse) {
    fz_matrix m = ViewTransform(fz_make_rect(0, 0, (float)box.dx, (float)box.dy), zoom, rotation);
    return inverse ? fz_invert_matrix(m) : m;
}

// Goes from page to device coordinates, or back when inverse is set. On a page of 100 x 200 at
// zoom 2 and 90 degrees, (10, 20) maps to (2 * (200 - 20), 2 * 10) = (360, 20), and the inverse
// leads back.
PointDbl MapPagePoint(RectDbl pageBox, PointDbl pt, float zoom, int rotation, bool inverse) {
    fz_point p = fz_transform_point(fz_make_point((float)pt.x, (float)pt.y), MappingTransform(pageBox, zoom, rotation, inverse));
    return PointDbl(p.x, p.y);
}

// Returns the upright bounding box of the mapped corners. With the same page, zoom and turn, a
// rectangle at (10, 20) of 30 x 40 becomes one at (280, 20) of 80 x 60.
RectDbl MapPageRect(RectDbl pageBox, RectDbl rect, float zoom, int rotation, bool inverse) {
    fz_rect r = fz_make_rect((float)rect.x, (float)rect.y, (float)(rect.x + rect.dx), (float)(rect.y + rect.dy));
    r = fz_transform_rect(r, MappingTransform(pageBox, zoom, rotation, inverse));
    return RectDbl::FromCorners(PointDbl(r.x0, r.y0), PointDbl(r.x1, r.y1));
}

// --- bitmaps -------------------------------------------------------------------------------

std::unique_ptr<PageBitmap> PixmapToPageBitmap(fz_context* ctx, fz_pixmap* pix) {
    int w = fz_pixmap_width(ctx, pix);
    int h = fz_pixmap_height(ctx, pix);
    if (w <= 0 || h <= 0) return nullptr;
    int stride8 = (w + 3) / 4 * 4;
    size_t infoSize = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    std::unique_ptr<uint8_t[], CHeapFree> infoBlock(static_cast<uint8_t*>(std::calloc(1, infoSize)));
    std::unique_ptr<uint8_t[], CHeapFree> bits8(static_cast<uint8_t*>(std::calloc((size_t)stride8, (size_t)h)));
    if (!infoBlock || !bits8) return nullptr;
    auto* info = reinterpret_cast<BITMAPINFO*>(infoBlock.get());

    PaletteBuilder palette;
    // The colour space is compared by pointer, so this holds for MuPDF's own device RGB with
    // alpha. Other pixmaps, such as grey or three-component ones, go through the conversion
    // further down.
    bool paletted = fz_pixmap_components(ctx, pix) == 4 && fz_pixmap_colorspace(ctx, pix) == fz_device_rgb(ctx);
    if (paletted) {
        const unsigned char* samples = fz_pixmap_samples(ctx, pix);
        ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        for (int y = 0; y < h && paletted; y++) {
            const unsigned char* src = samples + y * stride;
            uint8_t* dst = bits8.get() + (size_t)y * stride8;
            for (int x = 0; x < w; x++, src += 4) {
                int index = palette.IndexOf(src[0], src[1], src[2]);
                // The 257th colour ends the attempt; the indices written so far are thrown away.
                if (index < 0) {
                    paletted = false;
                    break;
                }
                dst[x] = (uint8_t)index;
            }
        }
    }
    int paletteSize = palette.Size();
    std::memcpy(info->bmiColors, palette.Entries(), sizeof(RGBQUAD) * (size_t)paletteSize);

    if (paletted) {
        auto bitmap = NewPageBitmap(info, w, h, paletteSize, bits8.get(), nullptr, 0, false);
        if (bitmap && bitmap->bitmap) return bitmap;
        // The bitmap layer may not hold 8-bit sections: fall back to 32 bits per pixel.
    }
    // No longer needed, and freed before the larger 32-bit image is allocated.
    bits8.reset();
    if (fz_pixmap_components(ctx, pix) == 4 && fz_pixmap_colorspace(ctx, pix) == fz_device_rgb(ctx))
        return NewPageBitmap(info, w, h, 0, nullptr, fz_pixmap_samples(ctx, pix), fz_pixmap_stride(ctx, pix), true);
    fz_pixmap* bgr = ConvertToBgrGuarded(ctx, pix);
    if (!bgr) return nullptr;
    std::unique_ptr<PageBitmap> bitmap;
    if (fz_pixmap_components(ctx, bgr) == 4) {
        bitmap = NewPageBitmap(info, w, h, 0, nullptr, fz_pixmap_samples(ctx, bgr), fz_pixmap_stride(ctx, bgr), false);
    } else if (fz_pixmap_components(ctx, bgr) == 3) {
        // Without alpha (images, unlike rendered pages) the rows get an opaque fourth byte.
        std::unique_ptr<uint8_t[], CHeapFree> rows(static_cast<uint8_t*>(std::malloc((size_t)w * 4 * h)));
        if (rows) {
            const unsigned char* samples = fz_pixmap_samples(ctx, bgr);
            ptrdiff_t stride = fz_pixmap_stride(ctx, bgr);
            for (int y = 0; y < h; y++) {
                const unsigned char* src = samples + y * stride;
                uint8_t* dst = rows.get() + (size_t)y * w * 4;
                for (int x = 0; x < w; x++, src += 3, dst += 4) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    dst[3] = 255;
                }
            }
            bitmap = NewPageBitmap(info, w, h, 0, nullptr, rows.get(), (ptrdiff_t)w * 4, false);
        }
    }
    fz_drop_pixmap(ctx, bgr);
    return bitmap;
}

// Returns the index of a colour, adding it if it is new, or -1 when all 256 places are taken.
// Indices are given out in order of first appearance and do not change afterwards. The same r, g
// and b must come with the same value of colour, which is what the search starts from.
int PaletteBuilder::Find(uint8_t r, uint8_t g, uint8_t b, uint32_t colour) {
    bool grey = r == g && g == b;
    if (grey) {
        // In greyIndex a 0 can mean both "not seen" and "index 0", so a look at the first entry
        // settles it. If white is the first colour, greyIndex[255] is 0 and the entry comparison
        // finds it; if white is third, the cached 2 is returned at once.
        int cached = greyIndex[r];
        if (cached != 0 || (size > 0 && entries[0].rgbRed == r && entries[0].rgbGreen == r && entries[0].rgbBlue == r))
            return cached;
    }
    // A multiplicative hash: the top 10 bits of the product pick one of 1024 slots. Slots hold the
    // index plus one, so that 0 can mark a free one. Collisions move on to the next slot, and
    // since at most 256 are ever filled the search always meets a free one.
    uint32_t slot = (colour * 2654435761u) >> 22;
    for (; slots[slot]; slot = (slot + 1) & 1023) {
        const RGBQUAD& entry = entries[slots[slot] - 1];
        if (entry.rgbRed == r && entry.rgbGreen == g && entry.rgbBlue == b) return slots[slot] - 1;
    }
    if (size == 256) return -1;
    int index = size++;
    entries[index] = RGBQUAD{b, g, r, 0};
    slots[slot] = (uint16_t)(index + 1);
    if (grey) greyIndex[r] = (uint8_t)index;
    return index;
}

namespace {

// Bytes of a row of w 24-bit pixels in a DIB: padded to 4.
size_t BgrStride(int w) { return ((size_t)w * 3 + 3) & ~(size_t)3; }

// Writes w x h RGB pixels (rows of BgrStride bytes) as palette indices into rows of w rounded up
// to 4 bytes. At the 257th colour it gives up and returns false, the pixels untouched and the
// indices written so far left as garbage.
bool QuantiseInto(uint8_t* pixels, int w, int h, uint8_t* indices, PaletteBuilder& palette) {
    // Both strides are rounded up to 4 bytes: for a width of 5 the RGB rows take 16 bytes instead
    // of 15 and the index rows 8 instead of 5.
    const size_t stride24 = BgrStride(w), stride8 = ((size_t)w + 3) & ~(size_t)3;
    for (int y = 0; y < h; y++) {
        const uint8_t* src = pixels + (size_t)y * stride24;
        uint8_t* dst = indices + (size_t)y * stride8;
        for (int x = 0; x < w; x++) {
            int index = palette.IndexOf(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
            if (index < 0) return false;
            dst[x] = (uint8_t)index;
        }
        std::memset(dst + w, 0, stride8 - (size_t)w);
    }
    return true;
}

// Turns RGB rows into BGR in place and clears the rows' padding.
void SwapToBgr(uint8_t* pixels, int w, int h) {
    const size_t stride = BgrStride(w);
    for (int y = 0; y < h; y++) {
        uint8_t* row = pixels + (size_t)y * stride;
        for (int x = 0; x < w; x++) std::swap(row[3 * x], row[3 * x + 2]);
        std::memset(row + (size_t)w * 3, 0, stride - (size_t)w * 3);
    }
}

// A DIB section over the mapping (which it takes) as a page bitmap.
std::unique_ptr<PageBitmap> SectionBitmap(HANDLE mapping, int w, int h, const PaletteBuilder* palette) {
    // BITMAPINFO declares room for one colour, so this layout with 256 stands in for it and is
    // cast in the call below.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    BITMAPINFOHEADER& header = info.header;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = w;
    header.biHeight = -h;
    header.biPlanes = 1;
    header.biBitCount = palette ? 8 : 24;
    header.biClrUsed = palette ? (DWORD)palette->Size() : 0;
    header.biCompression = BI_RGB;
    header.biSizeImage = (DWORD)(palette ? (size_t)h * (((size_t)w + 3) & ~(size_t)3)
                                         : (size_t)h * BgrStride(w));
    if (palette) std::memcpy(info.colours, palette->Entries(), sizeof(RGBQUAD) * (size_t)palette->Size());
    // The section is laid over memory that already holds the pixels, so nothing is copied and the
    // address of the bits is not needed.
    HBITMAP bitmap =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, nullptr, mapping, 0);
    if (!bitmap) {
        // The mapping is closed on failure too, so the caller has given it up in either case.
        CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<PageBitmap>(bitmap, SizeInt(w, h), mapping);
}

fz_pixmap* NewPixmapOverGuarded(fz_context* ctx, fz_irect box, void* samples) {
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) {
        // RGB, as MuPDF draws natively (groups in another order would be converted on the way),
        // without alpha on the opaque paper, in rows padded as a 24-bit DIB's.
        int w = box.x1 - box.x0, h = box.y1 - box.y0;
        pix = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, h, nullptr, 0, (int)BgrStride(w),
                                      (unsigned char*)samples);
        pix->x = box.x0;
        pix->y = box.y0;
        // Fresh memory is all zero, which would be black paper.
        fz_clear_pixmap_with_value(ctx, pix, 255);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    return pix;
}

}  // namespace

// Builds in the order mapping, view, pixmap, each resting on the one before. If a step fails, the
// parts made so far are released and *out is left empty.
bool NewSectionPixmapGuarded(fz_context* ctx, fz_irect box, SectionPixmap* out) {
    *out = SectionPixmap();
    int64_t w = (int64_t)box.x1 - box.x0, h = (int64_t)box.y1 - box.y0;
    // Measured at 4 bytes per pixel although a pixel takes 3: even with row padding a row never
    // needs more than 4 * w bytes, so the real size fits the 32-bit fields of the DIB header.
    if (w <= 0 || h <= 0 || w * h * 4 > 0xFFFFFFFFll) return false;
    uint64_t bytes = (uint64_t)h * BgrStride((int)w);
    out->mapping = CreateScratchMapping(bytes);
    if (!out->mapping) return false;
    out->view = MapViewOfFile(out->mapping, FILE_MAP_ALL_ACCESS, 0, 0, (SIZE_T)bytes);
    if (out->view) out->pix = NewPixmapOverGuarded(ctx, box, out->view);
    if (!out->pix) {
        DropSectionPixmap(ctx, out);
        return false;
    }
    return true;
}

// Releases in the reverse order of creation and copes with parts that were never made. The reset
// at the end makes a second call do nothing.
void DropSectionPixmap(fz_context* ctx, SectionPixmap* section) {
    fz_drop_pixmap(ctx, section->pix);  // the samples belong to the view
    if (section->view) UnmapViewOfFile(section->view);
    if (section->mapping) CloseHandle(section->mapping);
    *section = SectionPixmap();
}

// Uses the section up on both paths, so the caller must not touch it afterwards. If the smaller
// mapping cannot be had, the 24-bit form is used, which needs no new pixel memory.
std::unique_ptr<PageBitmap> SectionToPageBitmap(fz_context* ctx, SectionPixmap* section) {
    int w = fz_pixmap_width(ctx, section->pix), h = fz_pixmap_height(ctx, section->pix);
    // Pages of at most 256 colours go into a bitmap a quarter the size, so that pages waiting
    // for the printer hold little; the drawing memory goes back for the next page.
    uint64_t bytes8 = (uint64_t)h * (((uint64_t)w + 3) & ~(uint64_t)3);
    HANDLE mapping8 = CreateScratchMapping(bytes8);
    void* indices = mapping8 ? MapViewOfFile(mapping8, FILE_MAP_ALL_ACCESS, 0, 0, (SIZE_T)bytes8) : nullptr;
    PaletteBuilder palette;
    std::unique_ptr<PageBitmap> bitmap;
    // Has to come before SwapToBgr, since the palette expects red first. When it fails the pixels
    // are unchanged and can still be turned into the 24-bit bitmap.
    if (indices && QuantiseInto(static_cast<uint8_t*>(section->view), w, h, static_cast<uint8_t*>(indices), palette)) {
        UnmapViewOfFile(indices);
        DropSectionPixmap(ctx, section);
        return SectionBitmap(mapping8, w, h, &palette);
    }
    if (indices) UnmapViewOfFile(indices);
    if (mapping8) CloseHandle(mapping8);
    // The drawing itself becomes the bitmap.
    SwapToBgr(static_cast<uint8_t*>(section->view), w, h);
    HANDLE mapping = section->mapping;
    // DropSectionPixmap would otherwise close the handle that the bitmap is about to be built on.
    section->mapping = nullptr;  // the bitmap's now
    DropSectionPixmap(ctx, section);
    return SectionBitmap(mapping, w, h, nullptr);
}

// --- the display-list cache ---------------------------------------------------------------

DisplayListCache::DisplayListCache(std::recursive_mutex& pageLock, std::recursive_mutex& libraryLock)
    : pageLock(pageLock), libraryLock(libraryLock) {}

DisplayListCache::~DisplayListCache() {
    // Clear ran while the context lived; what is left here cannot be dropped any more.
    for (Entry* entry : entries) delete entry;
}

// Forgets all image rectangles recorded so far; a count of zero or less leaves the tables empty.
void DisplayListCache::SetPageCount(int pageCount) {
    imageRects.assign(pageCount > 0 ? pageCount : 0, {});
    imageRectsKnown.assign(pageCount > 0 ? pageCount : 0, false);
}

// Returns the page's list with a reference for the caller, who must hand it back through Release.
// Entries are kept most recently used first. Null when the list is not cached and may not be
// built, or when building fails. The page lock is taken before the library lock, here and in the
// other methods, so that two threads cannot block each other.
DisplayListCache::Entry* DisplayListCache::Acquire(fz_context* ctx, int pageNo, fz_page* page, PageRunFn run,
                                                   ListLookup lookup) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        Entry* entry = *it;
        // The page object is the key, not the page number, which is used for the image rectangles.
        if (entry->page != page) continue;
        if (it != entries.begin()) entries.splice(entries.begin(), entries, it);
        entry->refs++;
        return entry;
    }
    if (lookup == ListLookup::CachedOnly || !page) return nullptr;

    int64_t total = 0;
    size_t position = 0;
    for (auto it = entries.begin(); it != entries.end(); position++) {
        Entry* entry = *it;
        // The two most recent entries stay whatever their size. After them an entry stays if it
        // fits the limit together with those kept before it. Were the limit 120 and the sizes 60,
        // 50, 30 and 5, the 30 would go (140) and the 5 would stay (115).
        if (position < 2 || entry->size + total < kSizeLimit) {
            total += entry->size;
            ++it;
            continue;
        }
        it = entries.erase(it);
        DropReference(ctx, entry);
    }
    // Makes room before the new entry is added, so the count does not pass the limit.
    if (entries.size() >= kCountLimit) {
        Entry* last = entries.back();
        entries.pop_back();
        DropReference(ctx, last);
    }

    ListBuildResult built;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        BuildDisplayListGuarded(ctx, page, run, &built);
        if (!built.list) {
            fz_free(ctx, built.images);
            return nullptr;
        }
        size_t index = (size_t)(pageNo - 1);
        // Recorded once per page, in reverse drawing order so that the topmost image comes first.
        // A page on which no image was found is not marked, so it still counts as unknown.
        if (pageNo >= 1 && index < imageRects.size() && !imageRectsKnown[index] && built.imageCount > 0) {
            std::vector<RectDbl>& rects = imageRects[index];
            for (int i = built.imageCount - 1; i >= 0; i--) {
                const fz_rect& r = built.images[i];
                rects.push_back(RectDbl(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0));
            }
            imageRectsKnown[index] = true;
        }
        fz_free(ctx, built.images);
    }
    auto* entry = new Entry;
    entry->page = page;
    entry->pageNo = pageNo;
    entry->list = built.list;
    entry->size = built.size;
    entry->refs = 2;  // the cache's and the caller's
    entries.push_front(entry);
    return entry;
}

// The count is guarded by the page lock, which the caller must hold. An evicted entry that someone
// is still drawing survives here with that user's reference, and Release deletes it later.
void DisplayListCache::DropReference(fz_context* ctx, Entry* entry) {
    if (--entry->refs > 0) return;
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    fz_drop_display_list(ctx, entry->list);
    delete entry;
}

// An idle cached entry has one reference, the cache's. With one user it has 2, and a plain release
// brings it back to 1 and leaves it cached. With forceRemove it goes from 2 to 1, leaves the
// cache, drops to 0 and is deleted; with a second user it lives on until that one releases it.
void DisplayListCache::Release(fz_context* ctx, Entry* entry, bool forceRemove) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    entry->refs--;
    if (entry->refs <= 0 || forceRemove) {
        // The entry may be missing from the list if Acquire evicted it in the meantime; the
        // cache's reference has then been given up already.
        auto it = std::find(entries.begin(), entries.end(), entry);
        if (it != entries.end()) {
            entries.erase(it);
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

// Drops the lists without looking at the counts, so no entry may be in use. It needs a live
// context and therefore has to run before the context is dropped.
void DisplayListCache::Clear(fz_context* ctx) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    for (Entry* entry : entries) {
        // The cache's own count; a caller still using an entry cannot outlive the engine.
        fz_drop_display_list(ctx, entry->list);
        delete entry;
    }
    entries.clear();
}

size_t DisplayListCache::Count() {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    return entries.size();
}

bool DisplayListCache::ImageRectsKnown(int pageNo) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    return pageNo >= 1 && (size_t)pageNo <= imageRectsKnown.size() && imageRectsKnown[pageNo - 1];
}

// Returns a copy, so the caller can go through it without holding the lock. Pages out of range and
// pages with nothing recorded both give an empty vector.
std::vector<RectDbl> DisplayListCache::ImageRects(int pageNo) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    if (pageNo < 1 || (size_t)pageNo > imageRects.size()) return {};
    return imageRects[pageNo - 1];
}

// False just when a recorded image covers at least 90 % of the page. On a page of 600 x 800, an
// image of 580 x 760 covers 440,800 of 480,000, or 0.92, and gives false; one of 500 x 800 covers
// 0.83 and does not. Pages whose images are unknown give true.
bool DisplayListCache::HasClipShortcut(int pageNo, RectDbl pageBox) {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    if (pageNo < 1 || (size_t)pageNo > imageRectsKnown.size() || !imageRectsKnown[pageNo - 1]) return true;
    // Also keeps the division below from dividing by a zero area.
    if (pageBox.IsEmpty()) return true;
    for (const RectDbl& image : imageRects[pageNo - 1]) {
        if (image.dx == 0 || image.dy == 0) break;
        RectDbl common = pageBox.Intersect(image);
        if (common.dx * common.dy / (pageBox.dx * pageBox.dy) >= 0.9) return false;
    }
    return true;
}

// --- images of a page ------------------------------------------------------------------------

fz_device* NewImageCollectorGuarded(fz_context* ctx, CollectedImages* out) {
    CostEstimateDevice* dev = nullptr;
    fz_var(dev);
    fz_try(ctx) { dev = NewCostEstimateDevice(ctx, out); }
    fz_catch(ctx) { dev = nullptr; }
    return dev ? &dev->super : nullptr;
}

// Gives back the references taken while collecting. Clearing both vectors keeps them in step and
// makes a second call do nothing.
void DropCollectedImages(fz_context* ctx, CollectedImages* collected) {
    for (fz_image* image : collected->images) fz_drop_image(ctx, image);
    collected->images.clear();
    collected->rects.clear();
}

// Null when the image cannot be decoded or converted. The pixmap can go right away, because the
// bitmap has its own copy of the pixels.
std::unique_ptr<PageBitmap> ImageToPageBitmap(fz_context* ctx, fz_image* image) {
    fz_pixmap* pix = PixmapOfImageGuarded(ctx, image);
    if (!pix) return nullptr;
    std::unique_ptr<PageBitmap> bitmap = PixmapToPageBitmap(ctx, pix);
    fz_drop_pixmap(ctx, pix);
    return bitmap;
}
