// The XPS engine: opening packages (files, folders, streams), pages and their boxes, drawing,
// text, links and named targets, the outline, fonts and core properties.
#include "XpsEngine.h"

#include "PageText.h"
#include "XpsPackage.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "utils/ArchiveFile.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// --- guarded MuPDF calls: trivial locals only, no return inside fz_try ------------------------

// Consumes nothing: the document keeps its own reference to the stream.
fz_document* OpenXpsGuarded(fz_context* ctx, fz_stream* stm) {
    fz_document* doc = nullptr;
    // MuPDF reports errors by longjmp, after which a changed local may hold a stale value. fz_var
    // prevents that. Returning from inside fz_try would skip the unwinding of MuPDF's exception
    // stack.
    fz_var(doc);
    fz_try(ctx) { doc = fz_open_document_with_stream(ctx, "xps", stm); }
    fz_catch(ctx) { doc = nullptr; }
    return doc;
}

void RegisterHandlersGuarded(fz_context* ctx) {
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    // A failure is swallowed here; without a handler for the format, opening the document fails
    // later and Load returns false.
    fz_catch(ctx) {}
}

int CountPagesGuarded(fz_context* ctx, fz_document* doc) {
    // -1 keeps a failed count apart from a real count of 0, which LoadFromStream reports with its
    // own warning.
    int count = -1;
    fz_var(count);
    fz_try(ctx) { count = fz_count_pages(ctx, doc); }
    fz_catch(ctx) { count = -1; }
    return count;
}

fz_page* LoadPageGuarded(fz_context* ctx, fz_document* doc, int index) {
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = fz_load_page(ctx, doc, index); }
    fz_catch(ctx) { page = nullptr; }
    return page;
}

// The page's links in document order (MuPDF hands them out last first).
fz_link* LoadLinksGuarded(fz_context* ctx, fz_page* page) {
    fz_link* links = nullptr;
    fz_var(links);
    fz_try(ctx) { links = fz_load_links(ctx, page); }
    fz_catch(ctx) { links = nullptr; }
    fz_link* ordered = nullptr;
    // Reverses the list in place by moving each head onto the result: 3, 2, 1 becomes 1, 2, 3. No
    // link is copied, so the caller owns the same nodes as before.
    while (links) {
        fz_link* next = links->next;
        links->next = ordered;
        ordered = links;
        links = next;
    }
    return ordered;
}

// The 0-based page a URI inside the document leads to, -1 when none.
int ResolveLinkGuarded(fz_context* ctx, fz_document* doc, const char* uri) {
    int page = -1;
    fz_var(page);
    fz_try(ctx) {
        float x = 0, y = 0;
        fz_location location = fz_resolve_link(ctx, doc, uri, &x, &y);
        // A negative page in the location means that nothing matched. Otherwise the chapter and
        // page pair is flattened into one index over the whole document.
        page = location.page < 0 ? -1 : fz_page_number_from_location(ctx, doc, location);
    }
    fz_catch(ctx) { page = -1; }
    return page;
}

int PageOfLocationGuarded(fz_context* ctx, fz_document* doc, fz_location location) {
    int page = -1;
    fz_var(page);
    fz_try(ctx) { page = location.page < 0 ? -1 : fz_page_number_from_location(ctx, doc, location); }
    fz_catch(ctx) { page = -1; }
    return page;
}

// A failed test counts as internal, so DescribeDestination goes on to look for a page rather than
// reporting a web link.
bool IsExternalLinkGuarded(fz_context* ctx, const char* uri) {
    int external = 0;
    fz_var(external);
    fz_try(ctx) { external = fz_is_external_link(ctx, uri); }
    fz_catch(ctx) { external = 0; }
    return external != 0;
}

// The name MuPDF gives a font made from these bytes; empty when they are no font it can load.
std::string FontNameGuarded(fz_context* ctx, const char* data, size_t length, int faceIndex) {
    fz_buffer* buf = nullptr;
    fz_font* font = nullptr;
    char name[256] = {0};
    fz_var(buf);
    fz_var(font);
    fz_try(ctx) {
        // The buffer takes its own copy of the bytes, so the caller may free them as soon as this
        // returns.
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), length);
        font = fz_new_font_from_buffer(ctx, nullptr, buf, faceIndex, 1);
        // fz_font_name points into the font, which is dropped below, so the name is copied out
        // first. It is cut to 255 bytes plus the terminator.
        fz_strlcpy(name, fz_font_name(ctx, font), sizeof(name));
    }
    fz_always(ctx) {
        fz_drop_font(ctx, font);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) { name[0] = 0; }
    return name;
}

// The callback handed to the display list cache and to draw requests. It has no fz_try of its own,
// so a MuPDF error passes through to the caller.
void RunXpsPage(fz_context* ctx, fz_page* page, fz_device* dev, fz_matrix ctm, const char* /*usage*/,
                fz_cookie* cookie) {
    fz_run_page(ctx, page, dev, ctm, cookie);
}

bool RunPageGuarded(fz_context* ctx, fz_page* page, fz_device* dev, fz_cookie* cookie) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        fz_run_page(ctx, page, dev, fz_identity, cookie);
        // Closing flushes what the device still holds and can itself throw, hence its place inside
        // the try. The device still belongs to the caller, who must drop it on success and on
        // failure.
        fz_close_device(ctx, dev);
    }
    fz_catch(ctx) { ok = false; }
    return ok;
}

RectDbl NormalisedRect(fz_rect r) { return RectDbl::FromCorners(PointDbl(r.x0, r.y0), PointDbl(r.x1, r.y1)); }

// All four edges count as inside, so a point on the border shared by two rectangles lies in both
// and the order of the search decides.
bool RectContains(const RectDbl& r, PointDbl pt) {
    return pt.x >= r.x && pt.x <= r.x + r.dx && pt.y >= r.y && pt.y <= r.y + r.dy;
}

// The area a destination starts with. It remains when a link has no "#"; a fragment that names no
// known target gives an empty rectangle instead.
const RectDbl kKeepView(kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate);

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    // Without this test the subtraction below would wrap around and point outside the text.
    if (suffix.size() > text.size()) return false;
    return strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

} // namespace

// --- destinations, elements, outline items ------------------------------------------------

class XpsDestination : public NavTarget {
public:
    TargetKind Kind() override { return kind; }
    int Page() override { return page; }
    RectDbl Area() override { return area; }
    // Null, not an empty string, when the destination has no URI, as with page targets.
    OwnedWStr TextValue() override { return value.empty() ? nullptr : CopyWStr(value.c_str()); }

    // The fields are public because DescribeDestination and ResolveNamedDest fill them from
    // outside. Pages count from 1, so page 0 means none.
    TargetKind kind = Target_None;
    int page = 0;
    RectDbl area = kKeepView;
    std::u16string value;  // the URI of a web destination
};

namespace {

class XpsLinkElement : public PageItem {
public:
    XpsLinkElement(int pageNo, RectDbl rect) : pageNo(pageNo), rect(rect) {}
    ElementKind Kind() override { return ElementKind_Link; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return dest.TextValue(); }
    // Points into this element, which keeps ownership; the pointer is valid only as long as the
    // element lives.
    NavTarget* Destination() override { return &dest; }

    int pageNo;
    RectDbl rect;
    XpsDestination dest;
};

class XpsImageElement : public PageItem {
public:
    XpsImageElement(XpsDocEngine* engine, int pageNo, RectDbl rect, int index)
        : engine(engine), pageNo(pageNo), rect(rect), index(index) {}
    ElementKind Kind() override { return ElementKind_Image; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return nullptr; }
    // The picture is extracted only when asked for, by running the page again. Creating an element
    // therefore costs no image decoding.
    std::unique_ptr<PageBitmap> Picture() override { return engine->PictureOfImage(pageNo, index, rect); }

private:
    // Not owned: the element must not outlive the engine that made it.
    XpsDocEngine* engine;
    int pageNo;
    RectDbl rect;
    // The position among the images recorded for the page; PictureOfImage uses it together with
    // rect to find the same image again.
    int index;
};

class XpsOutlineItem : public OutlineItem {
public:
    using OutlineItem::OutlineItem;
    NavTarget* Destination() override { return &dest; }
    XpsDestination dest;
};

} // namespace

// --- recognition ---------------------------------------------------------------------------

bool LooksLikeXps(const WCHAR* path, bool sniff) {
    if (!path) return false;
    // Without sniffing the name alone decides, and the file need not exist.
    if (!sniff) return HasSuffixIgnoringCase(path, u".xps") || HasSuffixIgnoringCase(path, u".oxps");
    if (IsDirectory(path)) {
        WCHAR* rels = CombinePath(path, u"_rels/.rels");
        // In an unpacked package ".rels" can itself be a folder, when the part was stored in
        // pieces.
        bool found = rels && (IsRegularFile(rels) || IsDirectory(rels));
        free(rels);
        return found;
    }
    std::unique_ptr<ArchiveFile> archive = OpenZipArchive(path, true);
    // The package format lets a part be stored whole or split into numbered pieces. The last piece
    // carries ".last", so a part split into a single piece has only "[0].last.piece".
    return archive->IndexOfName(u"_rels/.rels") >= 0 || archive->IndexOfName(u"_rels/.rels/[0].piece") >= 0 ||
           archive->IndexOfName(u"_rels/.rels/[0].last.piece") >= 0;
}

// --- construction and opening ----------------------------------------------------------------

XpsDocEngine::XpsDocEngine() {
    // When no context can be made the engine still exists, but both Load functions return false.
    ctx = NewLockedContext(&libraryLock);
    if (!ctx) return;
    // Attached before the handlers are registered, so that warnings given during registration are
    // collected too.
    warnings.Attach(ctx);
    RegisterHandlersGuarded(ctx);
}

// The family's shared handler context has the handlers already.
XpsDocEngine::XpsDocEngine(std::shared_ptr<MupdfCloneFamily> family) : cloneFamily(std::move(family)) {
    ctx = cloneFamily ? cloneFamily->NewContext() : nullptr;
    if (ctx) warnings.Attach(ctx);
}

XpsDocEngine::~XpsDocEngine() {
    // The lock order of the whole class: the page lock first, then the library lock. Taking them
    // the other way round on any path could deadlock against FetchPage.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (ctx) {
        // What depends on the document goes before the document, and the context goes last because
        // every drop needs it. The package goes before the context too, since its warning callback
        // uses ctx.
        displayLists.Clear(ctx);
        for (fz_link* links : pageLinks) fz_drop_link(ctx, links);
        for (fz_page* page : pages) fz_drop_page(ctx, page);
        fz_drop_outline(ctx, outline);
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, sourceStream);
        package.reset();
        fz_drop_context(ctx);
    }
    // Released only after MuPDF's stream, which reads through it, has been dropped.
    if (sourceIStream) sourceIStream->Release();
}

void XpsDocEngine::ForwardPackageWarning(void* user, const char* message) {
    auto* engine = static_cast<XpsDocEngine*>(user);
    // The message is passed as an argument, not as the format, so a percent sign in a part name is
    // not taken for a conversion.
    fz_warn(engine->ctx, "%s", message);
}

std::vector<std::string> XpsDocEngine::RecentWarnings() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    // MuPDF holds back a repeated warning to count it; flushing delivers what is pending before
    // the list is read.
    if (ctx) fz_flush_warnings(ctx);
    return warnings.Recent();
}

bool XpsDocEngine::Load(const WCHAR* path) {
    if (!path) return false;
    // Stored before the folder test, so an engine for an unpacked package keeps the folder's path.
    // CloneEngine then packs the folder again, and LoadFileBytes has to guard against reading it
    // as a file.
    filePath = CopyWStr(path);
    if (!ctx) return false;
    if (IsDirectory(path)) {
        // An unpacked package is read as the ZIP it would have been.
        StreamRef zip(ZipDirectoryToStream(path));
        // The stream overload takes its own reference, so the local one may go at the end of this
        // block.
        return zip && Load(zip.Get());
    }
    std::string utf8Path = ToUtf8String(path);
    // Loading fills the page tables as well: the page lock first, as everywhere.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    auto archive = OpenZipArchive(path, true);
    // The package reader and MuPDF each open the file for themselves. The package may be null: the
    // pages can still be drawn, but properties, fonts and named targets are then missing.
    auto opened = XpsPackage::Open(std::move(archive), ForwardPackageWarning, this);
    fz_stream* stm = OpenFileGuarded(ctx, utf8Path.c_str(), FileSizeGuarded(ctx, utf8Path.c_str()));
    if (!stm) {
        fz_warn(ctx, "cannot open file %s", utf8Path.c_str());
        return false;
    }
    return LoadFromStream(stm, std::move(opened));
}

bool XpsDocEngine::Load(IStream* stream) {
    if (!ctx || !stream) return false;
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    // The archive takes its own copy of the bytes first; MuPDF's stream seeks for itself.
    auto opened = XpsPackage::Open(OpenZipArchive(stream, true), ForwardPackageWarning, this);
    fz_stream* stm = OpenIStreamGuarded(ctx, stream);
    if (!stm) return false;
    // The new reference is taken before the old one is released, so loading the same stream object
    // again cannot destroy it in between.
    stream->AddRef();
    if (sourceIStream) sourceIStream->Release();
    sourceIStream = stream;
    return LoadFromStream(stm, std::move(opened));
}

// Takes the caller's reference to stm.
bool XpsDocEngine::LoadFromStream(fz_stream* stm, std::unique_ptr<XpsPackage> opened) {
    // Stored before anything can fail, so the destructor drops the stream on every early return
    // below. A false result leaves the engine partly filled, and the creating functions discard
    // it.
    sourceStream = stm;
    package = std::move(opened);
    doc = OpenXpsGuarded(ctx, stm);
    if (!doc) return false;
    int count = CountPagesGuarded(ctx, doc);
    if (count < 0) return false;
    if (count == 0) {
        fz_warn(ctx, "document has no pages");
        return false;
    }
    // The tables get their full size here and are indexed by pageNo - 1. FetchPage keeps a
    // reference to a slot across calls and so relies on the size not changing afterwards.
    pageCount = count;
    pages.assign(count, nullptr);
    pageLinks.assign(count, nullptr);
    // A box with zero width or height means "not measured yet" to GetPageBox.
    pageBoxes.assign(count, RectDbl());
    displayLists.SetPageCount(count);

    bool failed = false;
    // A broken outline costs only a warning; the document still loads. The same holds for the
    // properties below.
    outline = LoadOutlineGuarded(ctx, doc, &failed);
    if (failed) fz_warn(ctx, "Couldn't load outline");
    if (package) {
        properties = package->ReadCoreProperties(&failed);
        if (failed) fz_warn(ctx, "Couldn't load document properties");
    }
    return true;
}

std::unique_ptr<DocEngine> CreateXpsEngineFromFile(const WCHAR* path) {
    auto engine = std::make_unique<XpsDocEngine>();
    if (!engine->Load(path)) return nullptr;
    return engine;
}

std::unique_ptr<DocEngine> CreateXpsEngineFromStream(IStream* stream) {
    auto engine = std::make_unique<XpsDocEngine>();
    if (!engine->Load(stream)) return nullptr;
    return engine;
}

std::unique_ptr<DocEngine> XpsDocEngine::CloneEngine() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!ctx || !doc) return nullptr;
    // The family is made at the first clone and handed to each clone, so further clones, and
    // clones of clones, share it. This engine keeps its own context.
    if (!cloneFamily) cloneFamily = MupdfCloneFamily::Create(kMupdfCloneStoreLimit, RegisterHandlersGuarded);
    if (!cloneFamily) return nullptr;
    auto clone = std::make_unique<XpsDocEngine>(cloneFamily);
    bool ok = false;
    // The path is preferred because the file, or the folder, can simply be opened again. The
    // stream serves engines that were loaded without a path.
    if (filePath) {
        ok = clone->Load(filePath.get());
    } else if (sourceIStream) {
        IStream* copy = nullptr;
        // A cloned IStream has its own seek position over the same bytes, so the two engines do
        // not move each other's reading point.
        if (SUCCEEDED(sourceIStream->Clone(&copy)) && copy) {
            ok = clone->Load(copy);
            // Load has added its own reference by now, so this gives up only the one that Clone
            // returned.
            copy->Release();
        }
    }
    if (!ok) return nullptr;
    clone->userAnnotations = userAnnotations;
    return clone;
}

// --- pages, boxes, mapping -------------------------------------------------------------------

fz_page* XpsDocEngine::FetchPage(int pageNo, bool noWait) {
    if (pages.empty() || pageNo < 1 || pageNo > pageCount) return nullptr;
    // Only looks: a page that is not loaded gives null instead of being loaded. The element
    // queries and HasClipShortcut use this to answer without the cost of loading.
    if (noWait) return pages[pageNo - 1];
    // Held to the end of the function, so a second caller waits until the links and the display
    // list are complete too, not just the page itself.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    fz_page*& slot = pages[pageNo - 1];
    if (slot) return slot;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        // A page that would send MuPDF's glyph or geometry parser into an endless loop, or one
        // that cannot be checked for that, is not loaded.
        if (package && !package->PageIsDrawable((size_t)(pageNo - 1))) return nullptr;
        slot = LoadPageGuarded(ctx, doc, pageNo - 1);
        if (!slot) return nullptr;
        // Filled once, together with the slot. Links recognised in the text are added to the same
        // list below, so later readers see one list.
        pageLinks[pageNo - 1] = LoadLinksGuarded(ctx, slot);
    }
    fz_page* page = slot;
    // The first list records the page's images; the text below is read from it.
    if (DisplayListCache::Entry* entry = displayLists.Acquire(ctx, pageNo, page, RunXpsPage, ListLookup::BuildWhenMissing))
        displayLists.Release(ctx, entry);
    // Receives the address of the list head, because the list may still be empty and the head then
    // has to change.
    FzLinkSet links(ctx, &pageLinks[pageNo - 1]);
    AddDetectedLinks(
        ctx, libraryLock,
        [&](fz_device* device) { return DrawPageInto(pageNo, page, device, fz_identity, fz_infinite_rect, true, nullptr); },
        links);
    return page;
}

RectDbl XpsDocEngine::GetPageBox(int pageNo) {
    if (pageBoxes.empty() || pageNo < 1 || pageNo > pageCount) return RectDbl();
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock);
        RectDbl& cached = pageBoxes[pageNo - 1];
        // A box with either side zero is measured again on the next call.
        if (cached.dx != 0 && cached.dy != 0) return cached;
        // While the page is not loaded, the size written in the package is enough, which lets a
        // viewer lay out many pages without loading them. Once it is loaded, MuPDF's bounds are
        // used unless a size is already cached.
        if (!pages[pageNo - 1] && package) {
            SizeDbl size = package->QuickPageSize((size_t)(pageNo - 1));
            if (!size.IsEmpty()) {
                cached = RectDbl(0, 0, size.dx, size.dy);
                return cached;
            }
        }
    }
    // The block above has ended, so the library lock this function took is free again before
    // FetchPage takes the page lock.
    fz_page* page = FetchPage(pageNo);
    if (!page) return RectDbl();
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    fz_rect bounds = PageBoundsGuarded(ctx, page);
    RectDbl box = NormalisedRect(bounds);
    // Bounds from (0, 0) to (816, 1056) give the origin (0, 0). With x1 at -816 the origin's x
    // becomes -816, while a positive corner never moves the origin away from 0.
    pageBoxes[pageNo - 1] = RectDbl(std::min(0.0, (double)bounds.x1), std::min(0.0, (double)bounds.y1), box.dx, box.dy);
    return pageBoxes[pageNo - 1];
}

RectDbl XpsDocEngine::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    // Needs the page box, so mapping may load the page when the package cannot tell its size.
    return MapPageRect(GetPageBox(pageNo), rect, zoom, rotation, inverse);
}

PointDbl XpsDocEngine::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    return MapPagePoint(GetPageBox(pageNo), pt, zoom, rotation, inverse);
}

// --- drawing ---------------------------------------------------------------------------------

bool XpsDocEngine::DrawPageInto(int pageNo, fz_page* page, fz_device* device, fz_matrix transform, fz_rect clip,
                                bool useCache, fz_cookie* cookie) {
    // With useCache a missing display list is built and kept; without it only an existing one is
    // used. Measuring and text extraction pass false, so they do not fill the cache.
    DisplayListCache::Entry* entry =
        displayLists.Acquire(ctx, pageNo, page, RunXpsPage, useCache ? ListLookup::BuildWhenMissing : ListLookup::CachedOnly);
    DrawRequest req;
    req.page = page;
    req.run = RunXpsPage;
    req.dev = device;
    req.ctm = transform;
    req.clip = clip;
    // A null list is allowed: the request also carries the page and the run callback, from which
    // the page can be drawn directly.
    req.list = entry ? entry->list : nullptr;
    req.cookie = cookie;
    bool ok = DrawPageWithAnnotations(ctx, libraryLock, req, pageNo, userAnnotations, true);
    // The request borrows the entry's list, so the entry is released only after drawing has ended.
    if (entry) displayLists.Release(ctx, entry);
    return ok;
}

std::unique_ptr<PageBitmap> XpsDocEngine::RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                           RenderPurpose, std::unique_ptr<AbortToken>* abortOut) {
    fz_page* page = FetchPage(pageNo);
    if (!page) return nullptr;
    fz_rect bounds;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        // The lock covers only this measurement. RenderPageArea receives the lock itself and is
        // called without this function holding it.
        bounds = PageBoundsGuarded(ctx, page);
    }
    return RenderPageArea(ctx, libraryLock, bounds, zoom, rotation, pageRect, abortOut,
                          [&](fz_device* device, fz_matrix ctm, fz_rect clip, fz_cookie* cookie) {
                              return DrawPageInto(pageNo, page, device, ctm, clip, true, cookie);
                          });
}

RectDbl XpsDocEngine::GetContentBox(int pageNo, RenderPurpose) {
    fz_page* page = FetchPage(pageNo);
    if (!page) return RectDbl();
    fz_rect bounds;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        bounds = PageBoundsGuarded(ctx, page);
    }
    // The clip and matrix come from the measuring helper, but its cookie is not passed on, so this
    // drawing cannot be cancelled through it.
    return PageContentBox(ctx, libraryLock, bounds, GetPageBox(pageNo), [&](fz_device* device, fz_matrix ctm, fz_rect clip, fz_cookie*) {
        return DrawPageInto(pageNo, page, device, ctm, clip, false, nullptr);
    });
}

bool XpsDocEngine::HasClipShortcut(int pageNo) {
    // A page that is not loaded yet answers true, without being loaded.
    if (!FetchPage(pageNo, true)) return true;
    return displayLists.HasClipShortcut(pageNo, GetPageBox(pageNo));
}

void XpsDocEngine::SetUserAnnotations(const UserAnnotationList* list) {
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    // The new list replaces the old one entirely; null just clears it.
    userAnnotations.clear();
    if (!list) return;
    for (size_t i = 0; i < list->Size(); i++) userAnnotations.push_back(list->At(i));
}

// --- file bytes ------------------------------------------------------------------------------

OwnedBytes XpsDocEngine::LoadFileBytes(size_t* countOut) {
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock);
        size_t size = 0;
        // The open stream comes first, so a folder yields the ZIP built from it and an engine
        // without a path still has bytes to give.
        unsigned char* data = sourceStream ? ExtractStreamGuarded(ctx, sourceStream, &size) : nullptr;
        if (data) {
            if (countOut) *countOut = size;
            return OwnedBytes(data);
        }
    }
    // Reached only when the stream gave nothing. A folder has no bytes of its own to read.
    if (!filePath || IsDirectory(filePath.get())) return nullptr;
    size_t size = 0;
    char* data = ReadWholeFile(filePath.get(), &size);
    if (!data) return nullptr;
    if (countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

bool XpsDocEngine::WriteCopyTo(const WCHAR* targetPath, bool) {
    if (!targetPath) return false;
    size_t size = 0;
    OwnedBytes bytes = LoadFileBytes(&size);
    if (bytes && WriteWholeFile(targetPath, bytes.get(), size)) return true;
    // Second attempt, when the bytes could not be had or written: the system copies the file
    // itself. FALSE lets it overwrite an existing target. User annotations are not included on
    // either route.
    return filePath && CopyFileW(filePath.get(), targetPath, FALSE) != 0;
}

// --- text ------------------------------------------------------------------------------------

OwnedWStr XpsDocEngine::GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut,
                                    RenderPurpose) {
    fz_page* page = FetchPage(pageNo);
    if (!page) return nullptr;
    // The page is drawn with the identity matrix and no clipping, so the boxes are in page units
    // and text beyond the page's edge is not clipped away.
    return CollectPageText(
        ctx, libraryLock,
        [&](fz_device* device) { return DrawPageInto(pageNo, page, device, fz_identity, fz_infinite_rect, false, nullptr); },
        lineBreakText, boxesOut, ResourceCaching::Avoided);
}

// --- links, targets, elements ----------------------------------------------------------------

RectDbl XpsDocEngine::AreaOfTarget(const XpsLinkTarget& target) {
    // The target must come from this package, so package is not null here. Callers hold the page
    // lock as well as the library lock, because GetPageBox below may load the page.
    RectDbl area = package->TargetArea(target);
    if (!area.IsEmpty()) return area;
    // An element we cannot find or measure: the target's whole page.
    return GetPageBox(target.pageIndex + 1);
}

void XpsDocEngine::DescribeDestination(const char* uri, int knownPage, const std::string& basePart,
                                       XpsDestination* dest) {
    // An empty URI, like one that leads nowhere, leaves dest at Target_None.
    if (!uri || !*uri) return;
    if (IsExternalLinkGuarded(ctx, uri)) {
        dest->kind = Target_Web;
        dest->value = ToWideString(uri);
        return;
    }
    // The outline passes the page it already knows; links pass -1 and have it resolved here.
    int page = knownPage >= 0 ? knownPage : ResolveLinkGuarded(ctx, doc, uri);
    // MuPDF finds pages by target name only; a page's own part name, or a name no target has,
    // is looked up in the package's page list ("#name" alone refers to the link's own page).
    if (page < 0 && package) page = package->PageIndexOfPart(ResolveXpsPartName(basePart, uri));
    if (page < 0) return;
    dest->kind = Target_Page;
    dest->page = page + 1;
    // The name after the last "#" is looked up: "/Pages/2.fpage#Intro" asks for "Intro". A URI
    // that ends in "#" has no name and gets the empty area.
    const char* hash = strrchr(uri, '#');
    if (!hash) return;  // no target: keep the view
    const XpsLinkTarget* target = package && hash[1] ? package->FindTarget(hash + 1) : nullptr;
    dest->area = target ? AreaOfTarget(*target) : RectDbl();
}

std::unique_ptr<PageItemList> XpsDocEngine::GetPageElements(int pageNo) {
    if (!FetchPage(pageNo, true)) return nullptr;
    auto list = std::make_unique<PageItemList>();
    // Recorded when FetchPage built the page's first display list; the page is not run again for
    // this.
    std::vector<RectDbl> images = displayLists.ImageRects(pageNo);
    for (size_t i = 0; i < images.size(); i++)
        list->push_back(std::make_unique<XpsImageElement>(this, pageNo, images[i], (int)i));
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    std::string basePart = package ? package->PagePartName((size_t)(pageNo - 1)) : std::string();
    for (fz_link* link = pageLinks[pageNo - 1]; link; link = link->next) {
        auto element = std::make_unique<XpsLinkElement>(pageNo, NormalisedRect(link->rect));
        DescribeDestination(link->uri, -1, basePart, &element->dest);
        list->push_back(std::move(element));
    }
    // Reversal puts links ahead of images: images 0, 1 and links A, B come out as B, A, 1, 0.
    std::reverse(list->begin(), list->end());
    return list;
}

std::unique_ptr<PageItem> XpsDocEngine::GetElementAt(int pageNo, PointDbl pt) {
    if (!FetchPage(pageNo, true)) return nullptr;
    {
        std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        std::string basePart = package ? package->PagePartName((size_t)(pageNo - 1)) : std::string();
        // Links are tried before images, so a picture that serves as a link is reported as the
        // link. Where links overlap, the first one in the list wins.
        for (fz_link* link = pageLinks[pageNo - 1]; link; link = link->next) {
            RectDbl rect = NormalisedRect(link->rect);
            if (!RectContains(rect, pt)) continue;
            auto element = std::make_unique<XpsLinkElement>(pageNo, rect);
            DescribeDestination(link->uri, -1, basePart, &element->dest);
            return element;
        }
    }
    std::vector<RectDbl> images = displayLists.ImageRects(pageNo);
    for (size_t i = 0; i < images.size(); i++) {
        if (images[i].dx == 0 || images[i].dy == 0) break;
        if (RectContains(images[i], pt)) return std::make_unique<XpsImageElement>(this, pageNo, images[i], (int)i);
    }
    return nullptr;
}

std::unique_ptr<PageBitmap> XpsDocEngine::PictureOfImage(int pageNo, int index, RectDbl rect) {
    fz_page* page = FetchPage(pageNo);
    if (!page) return nullptr;
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    CollectedImages collected;
    fz_device* dev = NewImageCollectorGuarded(ctx, &collected);
    if (!dev) return nullptr;
    // The page is run again into a device that gathers the images, since the display list cache is
    // asked only for their rectangles.
    bool ran = RunPageGuarded(ctx, page, dev, nullptr);
    fz_drop_device(ctx, dev);
    std::unique_ptr<PageBitmap> bitmap;
    if (ran && index >= 0 && (size_t)index < collected.rects.size()) {
        const fz_rect& r = collected.rects[index];
        // The index alone is not trusted: the rectangle must equal the one the element was made
        // with. On a mismatch the result is null rather than some other picture.
        if (RectDbl(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0) == rect) bitmap = ImageToPageBitmap(ctx, collected.images[index]);
    }
    // Must follow the conversion above, which reads the collected image.
    DropCollectedImages(ctx, &collected);
    return bitmap;
}

std::unique_ptr<NavTarget> XpsDocEngine::ResolveNamedDest(const WCHAR* name) {
    if (!name || !package) return nullptr;
    std::string wanted = ToUtf8String(name);
    // The "#" makes the suffix match cover the whole fragment: "intro" becomes "#intro", which
    // matches a name ending in "#Intro" but not one ending in "#MyIntro". The first match in the
    // package's order wins.
    if (wanted.empty() || wanted[0] != '#') wanted = "#" + wanted;
    // A target's area may need its page loaded: the page lock comes first.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    for (const XpsLinkTarget& target : package->LinkTargets()) {
        if (!EndsWithIgnoringCase(target.name, wanted)) continue;
        auto dest = std::make_unique<XpsDestination>();
        dest->kind = Target_Page;
        dest->page = target.pageIndex + 1;
        dest->area = AreaOfTarget(target);
        return dest;
    }
    return nullptr;
}

std::unique_ptr<OutlineItem> XpsDocEngine::GetOutline() {
    if (!outline) return nullptr;
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    // Converted without recursion: the outline's depth is the document's to choose.
    struct Pending {
        fz_outline* node;
        OutlineItem* parent;  // null at the top level
    };
    std::unique_ptr<OutlineItem> root;
    std::vector<Pending> stack;
    // The stack replaces recursion. For A with child B and sibling C, A pushes C and then B, so B
    // is taken next and the ids are A 1, B 2, C 3: the order in which a reader sees the outline.
    stack.push_back({outline, nullptr});
    int id = 0;
    while (!stack.empty()) {
        Pending pending = stack.back();
        stack.pop_back();
        fz_outline* node = pending.node;
        // Owned by nobody until it is attached below, to root, to a sibling or to its parent.
        auto* item = new XpsOutlineItem(OwnedWStr(ToWide(node->title ? node->title : "")));
        item->open = node->is_open != 0;
        item->id = ++id;
        // An outline entry sits on no page, so relative names are resolved from the package root
        // "/".
        DescribeDestination(node->uri, PageOfLocationGuarded(ctx, doc, node->page), "/", &item->dest);
        // 0 for entries that lead to the web or nowhere.
        item->pageNo = item->dest.kind == Target_Page ? item->dest.page : 0;
        if (!pending.parent) {
            // The first top-level item becomes the result; later ones are chained to it as
            // siblings.
            if (root) root->AppendSibling(item);
            else root.reset(item);
        } else {
            pending.parent->AppendChild(item);
        }
        // Next sibling after the children: push it first.
        if (node->next) stack.push_back({node->next, pending.parent});
        // The children get this item as parent, while the sibling pushed above keeps the parent of
        // the current node.
        if (node->down) stack.push_back({node->down, item});
    }
    return root;
}

// --- properties ------------------------------------------------------------------------------

OwnedWStr XpsDocEngine::FontList() {
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (!package) return nullptr;
    // Each font once, as MuPDF loads each part and style once per document.
    std::unordered_set<std::string> seen;
    TextList lines;
    for (size_t pageIndex = 0; pageIndex < (size_t)pageCount; pageIndex++) {
        for (const XpsFontUse& use : package->FontsOfPage(pageIndex)) {
            // Marked as seen before the part is read, so a font that cannot be read or loaded is
            // not tried again on later pages.
            if (!seen.insert(use.loadedName).second) continue;
            size_t length = 0;
            char* bytes = package->ReadFontPart(use.partName, &length);
            if (!bytes) continue;
            std::string fontName = FontNameGuarded(ctx, bytes, length, use.faceIndex);
            free(bytes);
            if (fontName.empty()) continue;
            // Only the part's last component is shown: "/Resources/Fonts/a.odttf" with the font
            // name "Sample" gives "Sample (a.odttf)".
            size_t cut = use.loadedName.find_last_of("/\\");
            std::string part = cut == std::string::npos ? use.loadedName : use.loadedName.substr(cut + 1);
            lines.AddOwned(ToWide((fontName + " (" + part + ")").c_str()));
        }
    }
    if (lines.IsEmpty()) return nullptr;
    lines.SortWith(CollateWithNumbers);
    TextBuilder joined;
    for (size_t i = 0; i < lines.Size(); i++) {
        if (i > 0) joined.AddChar(u'\n');
        joined.AddLast(lines.At(i));
    }
    return CopyWStr(joined.Text());
}

OwnedWStr XpsDocEngine::GetDocProperty(DocProperty prop) {
    // Answered before the test for core properties, because the font list comes from the pages'
    // parts and works without them.
    if (prop == DocProperty_Fonts) return FontList();
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (!properties) return nullptr;
    switch (prop) {
        case DocProperty_Title: return CopyWStr(properties->title.get());
        // The core properties have no author field; the creator takes that role.
        case DocProperty_Author: return CopyWStr(properties->creator.get());
        case DocProperty_Subject: return CopyWStr(properties->subject.get());
        case DocProperty_Created: return CopyWStr(properties->created.get());
        case DocProperty_Modified: return CopyWStr(properties->modified.get());
        default: return nullptr;
    }
}
