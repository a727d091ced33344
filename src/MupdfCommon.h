// MuPDF plumbing shared by the engines drawn through MuPDF: guarded calls, the locked context,
// the display-list cache, user-annotation painting and the conversion of pixmaps into bitmaps.
#pragma once

#include "DocEngine.h"
#include "platform/Gdi.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mupdf/fitz.h>

class IStream;

// MuPDF resources one engine's context may keep (256 MiB).
constexpr size_t kMupdfStoreLimit = 0x10000000;
// What the clones of one engine keep together (16 MiB), however many threads draw through them:
// a clone draws some of a job's pages, and what it decodes for one (a page's scan) it seldom
// draws again.
constexpr size_t kMupdfCloneStoreLimit = 16 << 20;

// --- ownership -------------------------------------------------------------------------------

// Owns one MuPDF object of a context; the drop runs in the destructor, so the caller must hold
// the engine's library lock wherever such a holder goes out of scope.
template <typename T, void (*Drop)(fz_context*, T*)>
class FzOwned {
public:
    FzOwned() = default;
    FzOwned(fz_context* ctx, T* object) : ctx(ctx), object(object) {}
    ~FzOwned() { reset(); }
    FzOwned(FzOwned&& other) noexcept : ctx(other.ctx), object(other.release()) {}
    FzOwned& operator=(FzOwned&& other) noexcept {
        if (this != &other) {
            reset();
            ctx = other.ctx;
            object = other.release();
        }
        return *this;
    }
    FzOwned(const FzOwned&) = delete;
    FzOwned& operator=(const FzOwned&) = delete;

    T* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    T* release() {
        T* held = object;
        object = nullptr;
        return held;
    }
    void reset(T* replacement = nullptr) {
        if (object) Drop(ctx, object);
        object = replacement;
    }

private:
    fz_context* ctx = nullptr;
    T* object = nullptr;
};

using OwnedFzBuffer = FzOwned<fz_buffer, fz_drop_buffer>;
using OwnedFzPixmap = FzOwned<fz_pixmap, fz_drop_pixmap>;
using OwnedFzStextPage = FzOwned<fz_stext_page, fz_drop_stext_page>;

// --- the context ---------------------------------------------------------------------------

// A new context whose lock callbacks all take libraryLock (re-entrant, as MuPDF re-enters it
// from inside calls the engine already made under it); null when MuPDF cannot make one.
fz_context* NewLockedContext(std::recursive_mutex* libraryLock, size_t storeLimit = kMupdfStoreLimit);

// The contexts of one engine's clones. They share one store, so what the clones of a job cache
// together stays within one limit however many threads draw, and the glyph cache and font
// context; MuPDF guards those with this family's locks, one per kind, taken only inside MuPDF
// calls. Each member context is still used by one engine alone, under its library lock.
class MupdfCloneFamily {
public:
    // setUp prepares the shared parts once (font loaders, document handlers); null on failure.
    static std::shared_ptr<MupdfCloneFamily> Create(size_t storeLimit, void (*setUp)(fz_context*));
    ~MupdfCloneFamily();
    MupdfCloneFamily(const MupdfCloneFamily&) = delete;
    MupdfCloneFamily& operator=(const MupdfCloneFamily&) = delete;

    // A new member context, dropped by its engine before the family goes; null when MuPDF
    // cannot make one.
    fz_context* NewContext();

private:
    MupdfCloneFamily() = default;
    static void Lock(void* user, int lock);
    static void Unlock(void* user, int lock);

    std::mutex locks[FZ_LOCK_MAX];
    std::mutex cloning;         // guards base, which no engine uses
    fz_context* base = nullptr;
};

// The library's latest warnings and errors of one context, oldest first.
class WarningLog {
public:
    static constexpr size_t kCapacity = 64;
    // Installs itself as the context's warning and error callback.
    void Attach(fz_context* ctx);
    // The callback; user is the log.
    static void Record(void* user, const char* message);
    const std::vector<std::string>& Recent() const { return recent; }

private:
    std::vector<std::string> recent;
};

// --- guarded calls: each returns null/false where MuPDF raised -------------------------------

// A stream over a file: read whole into memory when it has 1 byte to just under 10 MiB, else
// read from the file as needed. size is the file's size or -1.
fz_stream* OpenFileGuarded(fz_context* ctx, const char* path, int64_t size);
// The file's size in bytes, -1 when it cannot be opened.
int64_t FileSizeGuarded(fz_context* ctx, const char* path);
fz_stream* OpenBufferGuarded(fz_context* ctx, fz_buffer* buf);
fz_buffer* NewBufferCopyGuarded(fz_context* ctx, const uint8_t* data, size_t size);
// A MuPDF stream over a COM-style stream (read from its start); it holds a reference to stream.
fz_stream* OpenIStreamGuarded(fz_context* ctx, IStream* stream);

// The whole of a stream, read from its start into a new block the caller frees with free(),
// with three zero bytes after the data. Raises (fz_throw) "OOM in fz_extract_stream_data" when
// the copy cannot be allocated; call it inside fz_try.
unsigned char* fz_extract_stream_data(fz_context* ctx, fz_stream* stream, size_t* sizeOut);
// The same, guarded: null on any failure.
unsigned char* ExtractStreamGuarded(fz_context* ctx, fz_stream* stream, size_t* sizeOut);

// The document's outline, or null; *failed tells a failure apart from a document without one.
fz_outline* LoadOutlineGuarded(fz_context* ctx, fz_document* doc, bool* failed);

// The page's own bounds moved to the origin; empty at (0, 0) when they cannot be read.
fz_rect PageBoundsGuarded(fz_context* ctx, fz_page* page);
// Page coordinates (bounds at the origin) to device pixels at zoom and a quarter-turn rotation.
fz_matrix ViewTransform(fz_rect bounds, float zoom, int rotation);

fz_pixmap* NewWhitePixmapGuarded(fz_context* ctx, fz_irect box);
fz_device* NewDrawDeviceGuarded(fz_context* ctx, fz_pixmap* pix);
fz_device* NewBBoxDeviceGuarded(fz_context* ctx, fz_rect* result);
// Closes the device (errors ignored) and drops it.
void CloseAndDropDevice(fz_context* ctx, fz_device* dev);

// Runs a page into a device with a transform, an optional-content usage ("View", "Print",
// "Export"; engines without layers ignore it) and a cookie. It may raise: callers guard it.
using PageRunFn = void (*)(fz_context* ctx, fz_page* page, fz_device* dev, fz_matrix ctm, const char* usage,
                           fz_cookie* cookie);

// The one drawing of a page's content: from its display list when there is one, else by run.
struct DrawRequest {
    fz_page* page = nullptr;
    PageRunFn run = nullptr;
    fz_device* dev = nullptr;
    fz_matrix ctm = fz_identity;
    const char* usage = "View";
    fz_rect clip = fz_infinite_rect;
    fz_display_list* list = nullptr;
    fz_cookie* cookie = nullptr;
    bool openGroup = false;  // an isolated group around the content, for multiply-blended highlights
};
bool DrawContentGuarded(fz_context* ctx, const DrawRequest* req);

// The render purpose's optional-content usage.
const char* UsageForPurpose(RenderPurpose purpose);

// Draws a page's content as req says, with the user annotations of pageNo painted on top, into
// req.dev, which is consumed in every case. A highlight among them opens req's group when
// groupForHighlights is set. Takes libraryLock, which guards annotations, itself. True when
// nothing failed and req's cookie, if any, was not aborted.
bool DrawPageWithAnnotations(fz_context* ctx, std::recursive_mutex& libraryLock, DrawRequest req, int pageNo,
                             const std::vector<UserAnnotation>& annotations, bool groupForHighlights);

// Draws a page into a device it consumes in every case, with a transform, a clip in device
// space and an optional cookie; true when drawing succeeded.
using PageDrawFn = std::function<bool(fz_device* device, fz_matrix ctm, fz_rect clip, fz_cookie* cookie)>;

// A bitmap of a page at zoom and rotation, drawn by draw: of pageRect (page coordinates) or of
// the whole page when it is null. bounds are the page's own, at the origin. Refuses bitmaps
// beyond 2 GiB, so that callers retry at a smaller zoom. An abort token is stored in abortOut,
// when given, before drawing starts. Takes libraryLock itself, but not around draw.
// `inBands`: the page is drawn in a transparency group, for which MuPDF makes a layer of the
// page's size with alpha; drawn band by band (draw called once a band, its device and clip
// the band's), the layer is a band's size. MuPDF clips edges and shadings to each band, so
// antialiased edges crossing a band's top may differ by a few levels from one pass.
std::unique_ptr<PageBitmap> RenderPageArea(fz_context* ctx, std::recursive_mutex& libraryLock, fz_rect bounds,
                                           float zoom, int rotation, const RectDbl* pageRect,
                                           std::unique_ptr<AbortToken>* abortOut, const PageDrawFn& draw,
                                           bool inBands = false);
// What a page draws (drawn by draw at zoom 1, clipped to bounds), within pageBox: empty when
// nothing is drawn, pageBox when drawing fails.
RectDbl PageContentBox(fz_context* ctx, std::recursive_mutex& libraryLock, fz_rect bounds, RectDbl pageBox,
                       const PageDrawFn& draw);

// Page coordinates on a page box (at the origin) to device pixels at zoom and rotation, or
// back with inverse; rectangles come out normalised.
PointDbl MapPagePoint(RectDbl pageBox, PointDbl pt, float zoom, int rotation, bool inverse);
RectDbl MapPageRect(RectDbl pageBox, RectDbl rect, float zoom, int rotation, bool inverse);

// --- user annotations ------------------------------------------------------------------------

// The annotations of one page that are drawn (highlight to squiggly); hasHighlight tells
// whether one of them is a highlight.
std::vector<UserAnnotation> DrawnAnnotationsOfPage(const std::vector<UserAnnotation>& all, int pageNo,
                                                   bool* hasHighlight);
// Paints annotations (page coordinates) with transform, skipping those outside clip and
// stopping when the cookie is aborted.
void PaintUserAnnotations(fz_context* ctx, fz_device* device, fz_matrix transform, const fz_rect* clip,
                          fz_cookie* cookie, const std::vector<UserAnnotation>& annotations);

// --- bitmaps -------------------------------------------------------------------------------

// The colours of a picture in the order first seen, at most 256, for an 8-bit bitmap.
class PaletteBuilder {
public:
    // The colour's index, appended when new; -1 when the palette already holds 256 others.
    int IndexOf(uint8_t r, uint8_t g, uint8_t b) {
        uint32_t colour = ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
        if (colour == lastColour) return lastIndex;  // runs of one colour are the common case
        int index = Find(r, g, b, colour);
        if (index >= 0) {
            lastColour = colour;
            lastIndex = index;
        }
        return index;
    }
    int Size() const { return size; }
    // Entries in DIB order (blue, green, red, 0).
    const RGBQUAD* Entries() const { return entries; }

private:
    int Find(uint8_t r, uint8_t g, uint8_t b, uint32_t colour);

    RGBQUAD entries[256] = {};
    int size = 0;
    uint32_t lastColour = 0xFFFFFFFF;
    int lastIndex = 0;
    // Grey levels by value (0: not seen, unless entry 0 is that grey).
    uint8_t greyIndex[256] = {};
    // Other colours by a hash of their value (0: empty slot, else index + 1): the linear
    // search would cost up to 256 compares per pixel.
    uint16_t slots[1024] = {};
};

// A page-file-backed DIB section holding the pixmap: 8-bit with a palette when it has at most
// 256 colours, else 32-bit BGRA. Null when memory runs out.
std::unique_ptr<PageBitmap> PixmapToPageBitmap(fz_context* ctx, fz_pixmap* pix);

// A page drawn straight into the memory of its bitmap: an RGB pixmap without alpha, in the rows
// of a 24-bit DIB, over a scratch mapping (reused from page to page during a print job),
// cleared to white.
struct SectionPixmap {
    HANDLE mapping = nullptr;
    void* view = nullptr;
    fz_pixmap* pix = nullptr;
};
// False when memory runs out (nothing to drop then).
bool NewSectionPixmapGuarded(fz_context* ctx, fz_irect box, SectionPixmap* out);
// The bitmap of a drawn section, which it consumes: its colours, when at most 256, written in
// one pass into an 8-bit bitmap with a palette (and the section given back), else the
// section itself turned into BGR. The same pixels as PixmapToPageBitmap of the pixmap.
std::unique_ptr<PageBitmap> SectionToPageBitmap(fz_context* ctx, SectionPixmap* section);
// Frees a section whose drawing failed.
void DropSectionPixmap(fz_context* ctx, SectionPixmap* section);

// The abort token of a MuPDF render: cancelling sets the cookie's abort flag.
class MupdfAbortToken : public AbortToken {
public:
    void Cancel() override { cookie.abort = 1; }
    fz_cookie cookie{};
};

// --- the display-list cache ---------------------------------------------------------------

enum class ListLookup { BuildWhenMissing, CachedOnly };

// The display lists of recently drawn pages, most recently used first, and the rectangles of
// the images seen on each page (topmost first, recorded with the page's first list). Entries
// are shared: every Acquire is paired with one Release. The engine's page lock guards the list
// and is taken before its library lock, which guards MuPDF calls.
class DisplayListCache {
public:
    struct Entry {
        fz_page* page = nullptr;
        int pageNo = 0;
        fz_display_list* list = nullptr;
        int64_t size = 0;  // estimated bytes the list holds
        int refs = 0;      // the cache's own count plus one per user
    };

    static constexpr int64_t kSizeLimit = 0x2800000;  // 40 MiB
    static constexpr size_t kCountLimit = 8;

    DisplayListCache(std::recursive_mutex& pageLock, std::recursive_mutex& libraryLock);
    ~DisplayListCache();  // Clear must have run while the context was alive
    DisplayListCache(const DisplayListCache&) = delete;
    DisplayListCache& operator=(const DisplayListCache&) = delete;

    // Sizes the image-rectangle table; call once while the engine opens, before another
    // thread can reach it (it takes no lock: opening holds the library lock, and the page
    // lock is always taken before that one).
    void SetPageCount(int pageCount);
    // The page's entry, made (by running the page with run and usage "View") when missing
    // unless lookup is CachedOnly; null when there is none or it cannot be built.
    Entry* Acquire(fz_context* ctx, int pageNo, fz_page* page, PageRunFn run, ListLookup lookup);
    // Gives up one user; forceRemove also takes the entry out of the cache.
    void Release(fz_context* ctx, Entry* entry, bool forceRemove = false);
    // Drops every entry the cache holds (those still used live on until released).
    void Clear(fz_context* ctx);
    size_t Count();

    // Whether images were recorded for the page, and a copy of their rectangles.
    bool ImageRectsKnown(int pageNo);
    std::vector<RectDbl> ImageRects(int pageNo);
    // False when one recorded image covers at least 90% of pageBox (drawing part of such a page
    // costs as much as all of it); true when nothing is recorded.
    bool HasClipShortcut(int pageNo, RectDbl pageBox);

private:
    void DropReference(fz_context* ctx, Entry* entry);

    std::recursive_mutex& pageLock;
    std::recursive_mutex& libraryLock;
    std::list<Entry*> entries;  // most recently used first
    std::vector<std::vector<RectDbl>> imageRects;
    std::vector<bool> imageRectsKnown;
};

// --- images of a page ------------------------------------------------------------------------

// The rectangles (identity transform) of the images a page draws that are at least 16 x 16
// pixels, topmost first, with the images themselves (kept). Filled by a device from
// NewImageCollector and freed with DropCollectedImages.
struct CollectedImages {
    std::vector<fz_rect> rects;
    std::vector<fz_image*> images;
};
// A device that records images into *out while it is drawn into; null on failure.
fz_device* NewImageCollectorGuarded(fz_context* ctx, CollectedImages* out);
void DropCollectedImages(fz_context* ctx, CollectedImages* collected);
// The image at its full size as a page bitmap, null on failure.
std::unique_ptr<PageBitmap> ImageToPageBitmap(fz_context* ctx, fz_image* image);
