// The DjVu document engine over DjVuLibre: pages in 1/300 inch, hidden text, links, outline and labels.
#include "DjVuEngine.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileMapping.h"
#include "platform/Files.h"
#include "platform/Gdi.h"
#include "platform/GdiPlus.h"
#include "platform/Handles.h"
#include "platform/ResourceCaps.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/InlineVec.h"
#include "utils/TextUtils.h"

#include "DjVuApi.h"

namespace {

// One context and one lock for every engine: DjVuLibre's context is shared and its calls
// are serialised here. Recursive because slots that hold the lock call helpers that take it.
std::recursive_mutex& DjVuLock() {
    // Created on first use, which the language makes thread-safe, so it does not depend on the
    // start-up order of other globals.
    static std::recursive_mutex lock;
    return lock;
}

// The library parses numbers in annotations with the C runtime's locale, so its calls run in
// the "C" locale: set for the calling thread only (uselocale), never for the host's process.
class DjVuCallScope {
public:
    // The lock is taken first, then the locale is switched. If newlocale fails, previous stays
    // null, and the calls run in whatever locale the thread has.
    DjVuCallScope() : guard(DjVuLock()) {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);  // kept for the process
        previous = cLocale ? uselocale(cLocale) : nullptr;
    }
    // Scopes nest: an inner one finds the "C" locale already set and puts that back, and the
    // outermost one restores the thread's own locale.
    ~DjVuCallScope() {
        if (previous) uselocale(previous);
    }
    // A copy would restore the locale twice.
    DjVuCallScope(const DjVuCallScope&) = delete;
    DjVuCallScope& operator=(const DjVuCallScope&) = delete;

private:
    // As a member it is released after the destructor's body has run, so the locale is back before
    // another thread gets the lock.
    std::lock_guard<std::recursive_mutex> guard;
    locale_t previous = nullptr;
};

// Shared by all documents and kept until the process ends. Code that already has a document uses
// it directly, since no document is created without a context.
ddjvu_context_t* djvuContext = nullptr;
bool djvuInitialised = false;

// Call inside a DjVuCallScope.
ddjvu_context_t* DjVuContext() {
    // The flag is set before the attempt, so a library that could not be loaded is not tried
    // again: later calls return the same null context and their documents fail to open.
    if (!djvuInitialised) {
        djvuInitialised = true;
        // Creating the context sets the process's locale from the environment (and its
        // numbers to "C"): a library inside a host must not, so the host's locale is put back.
        // Done once per process, before any page is decoded. Without the library no DjVu
        // document opens.
        const char* current = setlocale(LC_ALL, nullptr);
        // Copied at once, because the text setlocale returns may be overwritten by the next
        // setlocale call, including the one made while the context is created.
        std::string hostLocale = current ? current : "";
        djvuContext = djvuLibrary.Load() ? ddjvu_context_create("DjVuEngine") : nullptr;
        if (!hostLocale.empty()) setlocale(LC_ALL, hostLocale.c_str());
    }
    return djvuContext;
}

// Handles (and drops) the context's pending messages, first waiting for one when asked.
// The engine never supplies external data, so requests for further streams are refused.
// Returns whether there were messages and every one was an error report.
bool HandleMessages(ddjvu_context_t* ctx, bool wait) {
    // Blocks until a message is queued, so pass true only while a job is running that will still
    // report something.
    if (wait) ddjvu_message_wait(ctx);
    int errors = 0, others = 0;
    // Empties the whole queue. Two error reports alone give true; two errors and one progress
    // message give false, as does an empty queue.
    while (const ddjvu_message_t* msg = ddjvu_message_peek(ctx)) {
        (msg->m_any.tag == DDJVU_ERROR ? errors : others)++;
        // Stream 0 is the document's own data, which LoadFromStream writes and closes itself;
        // closing it here would cut that document short.
        if (msg->m_any.tag == DDJVU_NEWSTREAM && msg->m_newstream.streamid != 0)
            ddjvu_stream_close(msg->m_any.document, msg->m_newstream.streamid, 0);
        // The message belongs to the library and is valid until it is popped, so popping comes
        // last.
        ddjvu_message_pop(ctx);
    }
    return errors > 0 && others == 0;
}

// How long a wait may last. Decoding jobs always end and say so; a request for data the
// document lacks (a page whose included dictionary is missing or damaged) is answered "not yet"
// for ever, without a message or with one more error report on every try.
enum Patience {
    Patience_UntilDone,       // decoding: wait for messages as long as the job runs
    Patience_WhileMessagesCome,  // data requests: give up after kQuietSeconds without a message
    Patience_None,            // one try: an earlier data request of the document never came
};

// Rounds of nothing but error reports after which a pending request counts as failed.
constexpr int kMaxErrorRounds = 8;
// The data is all in memory, so an answer comes at once or after a message of the library.
constexpr double kQuietSeconds = 3.0;

// Handles messages while pending() says the library is still working; false when it gave up.
template <typename Pending>
bool WaitWhilePending(ddjvu_context_t* ctx, Patience patience, Pending pending) {
    using Clock = std::chrono::steady_clock;
    // Counts consecutive rounds: a round with any other message, or with none, starts the count
    // again.
    int errorRounds = 0;
    Clock::time_point lastMessage = Clock::now();
    int pause = 1;
    // pending() runs at least once in every mode and normally makes the request itself, so with
    // Patience_None an answer that is already there is still accepted.
    while (pending()) {
        if (patience == Patience_None) return false;
        // Data requests poll instead of blocking in ddjvu_message_wait, because a request that
        // can't be met may send no message at all and the wait would not return.
        if (patience == Patience_WhileMessagesCome && !ddjvu_message_peek(ctx)) {
            if (std::chrono::duration<double>(Clock::now() - lastMessage).count() > kQuietSeconds) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            // The pauses run 1, 2, 4, 8, 16, then 20 ms: a quick answer costs little, and a long
            // silence does not keep the processor busy.
            pause = std::min(pause * 2, 20);
            continue;
        }
        // Any message, an error report included, restarts the quiet period. A stream of nothing
        // but errors is therefore ended by the round count and not by the clock.
        lastMessage = Clock::now();
        if (!HandleMessages(ctx, patience == Patience_UntilDone)) {
            errorRounds = 0;
        } else if (++errorRounds >= kMaxErrorRounds) {
            return false;
        }
    }
    return true;
}

// Releasing a page is a library call too, so a PagePtr must be destroyed inside a DjVuCallScope.
// Declaring the scope before the pointer ensures that, as locals are destroyed in reverse order.
struct PageRelease {
    void operator()(ddjvu_page_t* page) const { ddjvu_page_release(page); }
};
using PagePtr = std::unique_ptr<ddjvu_page_t, PageRelease>;
// Formats follow the same rule as pages: declare the pointer after the call scope.
struct FormatRelease {
    void operator()(ddjvu_format_t* format) const { ddjvu_format_release(format); }
};
using FormatPtr = std::unique_ptr<ddjvu_format_t, FormatRelease>;

// Releases an expression handed out by the library for one document.
class ExprHolder {
public:
    ExprHolder(ddjvu_document_t* doc, miniexp_t expr) : doc(doc), expr(expr) {}
    ~ExprHolder() {
        // nil and dummy are constants for "nothing" and "not ready yet", not expressions handed
        // out for the document, so there is nothing to release.
        if (expr != miniexp_nil && expr != miniexp_dummy) ddjvu_miniexp_release(doc, expr);
    }
    // Two holders of one expression would release it twice.
    ExprHolder(const ExprHolder&) = delete;
    ExprHolder& operator=(const ExprHolder&) = delete;
    miniexp_t Get() const { return expr; }

private:
    ddjvu_document_t* doc;
    miniexp_t expr;
};

// The bytes 00 00 03 E9 give 1001. Each byte is widened to unsigned before the shift, since a top
// byte of 128 or more would overflow a signed int.
uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Null for anything but a string, including the nil that miniexp_nth returns past the end of a
// list, so callers can probe optional elements without counting them. The text belongs to the
// expression and has to be copied if it is to outlive it.
const char* StringOf(miniexp_t expr) { return miniexp_stringp(expr) ? miniexp_to_str(expr) : nullptr; }

// The type is tested first because miniexp_to_name gives null for a non-symbol, which strcmp can't
// take.
bool IsSymbol(miniexp_t expr, const char* name) {
    return miniexp_symbolp(expr) && std::strcmp(miniexp_to_name(expr), name) == 0;
}

const RectDbl kNoArea{kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate};

// A destination: the UTF-8 target of a link or bookmark.
class DjVuLink : public NavTarget {
public:
    // Copies the text, as callers pass strings that die with a local or with the document.
    // hasTarget keeps a missing target apart from an empty one.
    explicit DjVuLink(const char* target) : target(target ? target : ""), hasTarget(target != nullptr) {}
    TargetKind Kind() override { return hasTarget ? DjVuLinkKind(target.c_str()) : Target_None; }
    // 0 unless the target is a page link, so 0 means "no page here".
    int Page() override { return hasTarget ? DjVuLinkPage(target.c_str()) : 0; }
    RectDbl Area() override { return kNoArea; }
    OwnedWStr TextValue() override {
        // Page links have no text of their own; only a web or mail address is worth showing.
        if (Kind() != Target_Web) return nullptr;
        return OwnedWStr(ToWide(target.c_str()));
    }

private:
    std::string target;
    bool hasTarget;
};

// One clickable area of a page. Its rectangle is already in page units with the origin at the top
// left, converted by GetPageElements.
class DjVuLinkElement : public PageItem {
public:
    DjVuLinkElement(int pageNo, RectDbl rect, const char* target, const char* comment)
        : pageNo(pageNo), rect(rect), link(target), comment(comment ? ToWide(comment) : nullptr) {}
    ElementKind Kind() override { return ElementKind_Link; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override {
        // The annotation's comment takes precedence over the address. The caller gets a fresh
        // copy, so the element keeps its own.
        if (comment) return OwnedWStr(CopyText(comment.get()));
        return link.TextValue();
    }
    // Points into this element and is valid no longer than the element is.
    NavTarget* Destination() override { return &link; }

private:
    int pageNo;
    RectDbl rect;
    DjVuLink link;
    OwnedWStr comment;
};

// A bookmark that owns its destination. Targets must be resolved before construction, as the page
// number is worked out once, here.
class DjVuOutlineItem : public OutlineItem {
public:
    DjVuOutlineItem(const char* title, const char* target, int id)
        : OutlineItem(OwnedWStr(ToWide(title))), link(target) {
        this->id = id;
        // 0 for targets that are not page links, such as web addresses.
        pageNo = link.Page();
    }
    NavTarget* Destination() override { return &link; }

private:
    DjVuLink link;
};

// One component file of kind page; the strings belong to the library document.
struct DjVuPageFile {
    char kind = 'P';
    // Counted from 0 as in the library; the engine's page numbers are this plus one.
    int pageIndex = 0;
    int size = 0;
    const char* id = nullptr;
    const char* name = nullptr;
    const char* title = nullptr;
};

bool TitleDiffersFromId(const DjVuPageFile& file) {
    // With a null on either side the pointers themselves are compared: both null counts as equal,
    // just one null as different.
    if (!file.title || !file.id) return file.title != file.id;
    return std::strcmp(file.title, file.id) != 0;
}

// One open document. Page numbers are counted from 1 here and from 0 in the library, hence the
// pageNo - 1 in the calls. Document data is read while loading or on demand, and decoded pages are
// not kept between calls. Methods that call the library open a DjVuCallScope; the private helpers
// marked "under the lock" rely on their caller's.
class DjVuEngineImpl : public DocEngine {
public:
    DjVuEngineImpl() = default;
    ~DjVuEngineImpl() override;

    // Call one of the two loaders once, before anything else. After false the engine is fit only
    // to be destroyed.
    bool LoadFromPath(const WCHAR* path);
    bool LoadFromStream(IStream* stream);

    std::unique_ptr<DocEngine> CloneEngine() override;
    const WCHAR* GetFilePath() override { return filePath.get(); }
    int GetPageCount() override { return pageCount; }
    RectDbl GetPageBox(int pageNo) override {
        // A page number out of range gives an empty box, which is also what a page of unknown size
        // has.
        if (pageNo < 1 || pageNo > pageCount) return RectDbl();
        return pageBoxes[pageNo - 1];
    }
    RectDbl GetContentBox(int pageNo, RenderPurpose purpose) override;
    std::unique_ptr<PageBitmap> RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                 RenderPurpose purpose, std::unique_ptr<AbortToken>* abortOut) override;
    RectDbl MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) override;
    PointDbl MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) override;
    OwnedBytes LoadFileBytes(size_t* countOut) override;
    bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) override;
    OwnedWStr GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut,
                          RenderPurpose purpose) override;
    bool HasClipShortcut(int) override { return false; }
    OwnedWStr GetDocProperty(DocProperty) override { return nullptr; }
    // Marks are painted into rendered bitmaps only, while WriteCopyTo copies the source unchanged,
    // so they can be shown but not saved.
    bool CanAnnotate(bool forSaving) override { return !forSaving; }
    void SetUserAnnotations(const UserAnnotationList* list) override;
    // Page boxes, text boxes and links are all converted to this unit, whatever the scan's own
    // resolution.
    float GetNativeDpi() override { return 300.0f; }
    const WCHAR* GetDefaultExt() override { return u".djvu"; }
    std::unique_ptr<PageItemList> GetPageElements(int pageNo) override;
    std::unique_ptr<PageItem> GetElementAt(int pageNo, PointDbl pt) override;
    std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name) override;
    bool HasOutline() override { return outline != miniexp_nil; }
    std::unique_ptr<OutlineItem> GetOutline() override;
    bool HasLabels() override { return hasLabels; }
    OwnedWStr GetLabelForPage(int pageNo) override;
    int GetPageForLabel(const WCHAR* label) override;
    // Nothing is fetched ahead: DecodedPage decodes the page anew for each render.
    bool PreloadPage(int) override { return true; }

private:
    bool FinishLoading();
    miniexp_t PageAnnotations(int pageNo);
    // "#" and a page file's identifier becomes "#" and that page's number; else empty.
    std::string ResolveNamedTarget(const char* target);
    double PageResolution(int pageNo);
    PagePtr DecodedPage(int pageNo);
    // Data requests (under the lock). Once one goes unanswered, the document lacks data and
    // later requests get one try each rather than a wait each.
    template <typename Request>
    miniexp_t RequestExpression(Request request) {
        // The request runs inside the pending test and leaves its latest answer in expr, so once
        // the wait succeeds the result is already there. On giving up the caller gets nil, the
        // same as for a document without such data.
        miniexp_t expr = miniexp_dummy;
        if (WaitWhilePending(djvuContext, DataPatience(), [&] { return (expr = request()) == miniexp_dummy; }))
            return expr;
        dataStalled = true;
        return miniexp_nil;
    }
    template <typename Request>
    ddjvu_status_t RequestStatus(Request request) {
        // Statuses below DDJVU_JOB_OK mean "not finished". Failed and stopped are above it and end
        // the wait too, so a returned status must still be compared with DDJVU_JOB_OK.
        ddjvu_status_t status = DDJVU_JOB_NOTSTARTED;
        if (WaitWhilePending(djvuContext, DataPatience(), [&] { return (status = request()) < DDJVU_JOB_OK; }))
            return status;
        dataStalled = true;
        return DDJVU_JOB_FAILED;
    }
    // A document with 500 pages lacking data would otherwise cost up to 3 seconds of silence per
    // request; after the first one stalls, the rest are asked once each.
    Patience DataPatience() const { return dataStalled ? Patience_None : Patience_WhileMessagesCome; }
    void DrawUserAnnotations(HBITMAP bitmap, int pageNo, float zoom, int rotation, RectInt clip);
    OutlineItem* BuildOutline(miniexp_t entries, int* nextId);

    // Set when the document was opened by path, null when it came from a stream.
    OwnedWStr filePath;
    // Set when the document was loaded from a stream; it is then the source for clones, file bytes
    // and copies.
    StreamRef sourceStream;
    int pageCount = 0;
    // Indexed by pageNo - 1, in 1/300 inch, with the origin at 0,0. An empty box means that the
    // size could not be found out.
    std::vector<RectDbl> pageBoxes;
    ddjvu_document_t* document = nullptr;
    // The whole list including its leading "bookmarks" symbol, or nil. It is set while loading and
    // released with the engine.
    miniexp_t outline = miniexp_nil;
    // Indexed by pageNo - 1. dummy means "not asked yet"; nil means "asked, nothing there", so a
    // page without annotations is not asked again.
    std::vector<miniexp_t> annotationCache;
    InlineVec<UserAnnotation> userAnnotations;
    bool hasLabels = false;
    // Filled while loading and not changed afterwards, so the label methods read it without the
    // lock.
    std::vector<DjVuPageFile> pageFiles;
    // Once set it stays set for this engine; a clone starts afresh.
    bool dataStalled = false;
};

DjVuEngineImpl::~DjVuEngineImpl() {
    // Taken before anything else, because each release below is a library call and other engines
    // may be using the shared context.
    DjVuCallScope scope;
    if (!document) return;
    // Expressions belong to the document, so annotations and outline are released before it.
    for (miniexp_t anno : annotationCache) {
        if (anno != miniexp_dummy && anno != miniexp_nil) ddjvu_miniexp_release(document, anno);
    }
    if (outline != miniexp_nil) ddjvu_miniexp_release(document, outline);
    ddjvu_document_release(document);
    document = nullptr;
}

bool DjVuEngineImpl::LoadFromPath(const WCHAR* path) {
    // Has to precede FinishLoading, which reads the page sizes directly from this path.
    filePath.reset(CopyText(path));
    std::string utf8 = ToUtf8String(path);
    DjVuCallScope scope;
    ddjvu_context_t* ctx = DjVuContext();
    if (!ctx) return false;
    document = ddjvu_document_create_by_filename_utf8(ctx, utf8.c_str(), 0);
    return FinishLoading();
}

bool DjVuEngineImpl::LoadFromStream(IStream* stream) {
    char* data = nullptr;
    size_t size = 0;
    if (FAILED(ReadStreamAll(stream, &data, &size))) return false;
    // Takes over the buffer, so every return below frees it.
    OwnedStr bytes(data);
    // The engine's own reference: the stream is read again for clones, file bytes and copies, long
    // after the caller may have let go of its reference.
    stream->AddRef();
    sourceStream = StreamRef(stream);
    DjVuCallScope scope;
    ddjvu_context_t* ctx = DjVuContext();
    if (!ctx) return false;
    // Without an address the library takes the document's bytes from stream 0, written below.
    document = ddjvu_document_create(ctx, nullptr, 0);
    if (!document) return false;
    // The library copies the bytes; it asks for stream 0, which is given whole at once.
    size_t offset = 0;
    while (offset < size) {
        // At most 1 MiB per write: 2.5 MiB go in as 1, 1 and 0.5.
        size_t chunk = std::min<size_t>(size - offset, 1u << 20);
        ddjvu_stream_write(document, 0, bytes.get() + offset, chunk);
        offset += chunk;
    }
    // Marks the end of the data. Without it the decoder would keep expecting more, and the wait in
    // FinishLoading would not end.
    ddjvu_stream_close(document, 0, 0);
    return FinishLoading();
}

// Under the lock.
bool DjVuEngineImpl::FinishLoading() {
    if (!document) return false;
    ddjvu_context_t* ctx = djvuContext;
    // This waits for the document's structure, not its pages; page count, sizes and outline can be
    // asked for only after it.
    if (!WaitWhilePending(ctx, Patience_UntilDone, [&] { return !ddjvu_document_decoding_done(document); })) return false;
    if (ddjvu_document_decoding_error(document)) return false;

    pageCount = ddjvu_document_get_pagenum(document);
    if (pageCount <= 0) return false;
    pageBoxes.assign(pageCount, RectDbl());

    // Reading the headers straight from the file spares one library request per page. Streams, and
    // files the quick reader can't follow to the last page, take the slower path, which overwrites
    // any boxes already filled in.
    if (!filePath || !ReadDjVuPageSizes(filePath.get(), pageBoxes.data(), pageCount)) {
        for (int i = 0; i < pageCount; i++) {
            ddjvu_pageinfo_t info{};
            // Pixels become 1/300 inch: 1700 x 2200 at 200 dpi gives 2550 x 3300. If the request
            // fails or the resolution is 0, the box stays empty and the document still opens.
            ddjvu_status_t status = RequestStatus([&] { return ddjvu_document_get_pageinfo(document, i, &info); });
            if (status == DDJVU_JOB_OK && info.dpi > 0)
                pageBoxes[i] = RectDbl(0, 0, info.width * 300.0 / info.dpi, info.height * 300.0 / info.dpi);
            else
                pageBoxes[i] = RectDbl();
        }
    }

    // Annotations are fetched page by page on first use, so opening a long document does not wait
    // for them.
    annotationCache.assign(pageCount, miniexp_dummy);

    miniexp_t expr = RequestExpression([&] { return ddjvu_document_get_outline(document); });
    // A failure can come back as a symbol instead of a list, so both the list and its first
    // element are checked. Anything else that is not nil is released at once.
    if (miniexp_consp(expr) && IsSymbol(miniexp_car(expr), "bookmarks")) {
        outline = expr;
    } else if (expr != miniexp_nil) {
        ddjvu_miniexp_release(document, expr);
    }

    int fileCount = ddjvu_document_get_filenum(document);
    for (int i = 0; i < fileCount; i++) {
        ddjvu_fileinfo_t info{};
        ddjvu_status_t status = RequestStatus([&] { return ddjvu_document_get_fileinfo(document, i, &info); });
        // Shared dictionaries, thumbnails and other components are not pages. A file whose details
        // can't be read is skipped as well and merely loses its label and its name as a link
        // target.
        if (status != DDJVU_JOB_OK || info.type != 'P' || info.pageno < 0) continue;
        DjVuPageFile file;
        file.kind = info.type;
        file.pageIndex = info.pageno;
        file.size = info.size;
        file.id = info.id;
        file.name = info.name;
        file.title = info.title;
        pageFiles.push_back(file);
        // One page title that differs from its file identifier is enough to switch labels on for
        // the document.
        if (TitleDiffersFromId(file)) hasLabels = true;
    }
    return true;
}

std::unique_ptr<DocEngine> DjVuEngineImpl::CloneEngine() {
    // The clone parses the source again and shares no library document with this engine. User
    // annotations are not carried over; the caller has to set them again.
    if (sourceStream) return OpenDjVuStream(sourceStream.Get());
    return OpenDjVuFile(filePath.get());
}

PointDbl DjVuEngineImpl::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    // Guards the division by zoom below; the point comes back unchanged.
    if (zoom <= 0) return pt;
    RectDbl box = GetPageBox(pageNo);
    double width = box.dx, height = box.dy;
    // Undoing a turn is turning the other way. The next line brings any multiple of 90, negative
    // ones too, into 0 to 270: -90 becomes 270.
    int r = inverse ? -rotation : rotation;
    r = ((r % 360) + 360) % 360;
    double scale = zoom;
    // The inverse starts from device pixels, so the box it turns within has to be the scaled one,
    // with its sides exchanged after a quarter turn.
    if (inverse) {
        width = box.dx * zoom;
        height = box.dy * zoom;
        if (rotation % 180 != 0) std::swap(width, height);
        scale = 1.0 / zoom;
    }
    PointDbl res;
    // For a 2550 x 3300 page at zoom 0.5 and rotation 90, the point (100, 200) turns to (3100,
    // 100) and scales to (1550, 50). Back again, width is 1650 and r is 270: (50, 1650 - 1550) =
    // (50, 100), which divided by 0.5 is (100, 200).
    switch (r) {
    case 90: res = PointDbl(height - pt.y, pt.x); break;
    case 180: res = PointDbl(width - pt.x, height - pt.y); break;
    case 270: res = PointDbl(pt.y, width - pt.x); break;
    default: res = pt; break;
    }
    return PointDbl(res.x * scale, res.y * scale);
}

RectDbl DjVuEngineImpl::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    // A turn changes which corner is which: at 90 degrees the top left one lands at the top right.
    // The result is therefore rebuilt from two opposite corners.
    PointDbl a = MapPoint(rect.TopLeft(), pageNo, zoom, rotation, inverse);
    PointDbl b = MapPoint(rect.BottomRight(), pageNo, zoom, rotation, inverse);
    return RectDbl::FromCorners(a, b);
}

// Under the lock. A decoded page turned by its own orientation flags, or null.
PagePtr DjVuEngineImpl::DecodedPage(int pageNo) {
    // The page's header is checked first: the library sizes its layers from it, and a few bytes
    // can claim 65535 x 65535 pixels.
    ddjvu_pageinfo_t info{};
    ddjvu_status_t status;
    while ((status = ddjvu_document_get_pageinfo(document, pageNo - 1, &info)) < DDJVU_JOB_OK)
        HandleMessages(djvuContext, true);
    // The product is taken in 64 bits, since 65535 x 65535 is 4,294,836,225 and overflows an int.
    if (status != DDJVU_JOB_OK || info.width <= 0 || info.height <= 0 ||
        uint64_t(info.width) * uint64_t(info.height) > kMaxBitmapPixels)
        return nullptr;
    // Creating the page starts its decoding; the library does the work in the background and
    // reports through messages.
    PagePtr page(ddjvu_page_create_by_pageno(document, pageNo - 1));
    if (!page) return nullptr;
    // On failure the PagePtr releases the unfinished page, still under the caller's lock.
    if (!WaitWhilePending(djvuContext, Patience_UntilDone, [&] { return !ddjvu_page_decoding_done(page.get()); })) return nullptr;
    if (ddjvu_page_decoding_error(page.get())) return nullptr;
    return page;
}

std::unique_ptr<PageBitmap> DjVuEngineImpl::RenderPageBitmap(int pageNo, float zoom, int rotation,
                                                             const RectDbl* pageRect, RenderPurpose,
                                                             std::unique_ptr<AbortToken>* abortOut) {
    // Any token from an earlier call is dropped; this engine does not supply one, so a render runs
    // to its end.
    if (abortOut) abortOut->reset();
    if (pageNo < 1 || pageNo > pageCount) return nullptr;
    DjVuCallScope scope;
    RectDbl pageBox = GetPageBox(pageNo);
    // Both rectangles are in pixels of the whole page at this zoom and rotation. The clip is the
    // part of the requested area that lies on the page.
    RectInt full = MapRect(pageBox, pageNo, zoom, rotation, false).Round();
    RectInt screen = MapRect(pageRect ? *pageRect : pageBox, pageNo, zoom, rotation, false).Round();
    RectInt clip = RectDbl(screen).Intersect(RectDbl(full)).Round();
    // Reduced to an empty rectangle, which makes the render return null further down.
    if (clip.dx < 1 || clip.dy < 1) clip = RectInt();

    PagePtr page = DecodedPage(pageNo);
    if (!page) return nullptr;
    // Quarter turns counter-clockwise, on top of the page's own orientation (which the page
    // box already follows). Set after decoding: the library drops a rotation set earlier.
    int turns = (((rotation / -90) % 4) + 4) % 4;
    // With rotation 90, turns is 3 (three counter-clockwise quarters equal one clockwise). A page
    // whose own orientation is 2 is then set to (2 + 3) % 4 = 1.
    int initial = (int)ddjvu_page_get_initial_rotation(page.get());
    ddjvu_page_set_rotation(page.get(), (ddjvu_page_rotation_t)((initial + turns) % 4));

    // Known only once the page is decoded. Pure black-and-white pages are rendered as 8-bit grey,
    // a third of the memory of 24-bit colour.
    bool bitonal = ddjvu_page_get_type(page.get()) == DDJVU_PAGETYPE_BITONAL;
    if (clip.dx <= 0 || clip.dy <= 0) return nullptr;
    bool annotated = false;
    for (const UserAnnotation& annot : userAnnotations) annotated = annotated || annot.pageNo == pageNo;
    // Marks keep their colour: a grey page that gets them is widened to 24 bits.
    bool widen = annotated && bitonal;
    bool grey = bitonal && !widen;
    // Bitmap rows are padded to 4 bytes: 101 pixels take 104 bytes in grey and 304 (from 303) in
    // colour. The two strides differ only when a grey render is widened afterwards.
    size_t renderStride = ((size_t)(bitonal ? 1 : 3) * clip.dx + 3) & ~(size_t)3;
    size_t stride = ((size_t)(grey ? 1 : 3) * clip.dx + 3) & ~(size_t)3;
    size_t imageSize = (size_t)clip.dy * stride;
    // Checked before anything is allocated, so an extreme zoom fails here.
    if (imageSize > kMaxRenderBitmapBytes) return nullptr;

    struct {
        BITMAPINFOHEADER header;
        RGBQUAD palette[256];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = clip.dx;
    // A negative height makes the rows run from top to bottom, matching the row order set on the
    // library's format below.
    info.header.biHeight = -clip.dy;
    info.header.biPlanes = 1;
    info.header.biBitCount = grey ? 8 : 24;
    info.header.biCompression = BI_RGB;
    info.header.biSizeImage = (DWORD)imageSize;
    // An 8-bit bitmap holds palette indices; the identity grey ramp makes each index its own
    // brightness.
    if (grey) {
        info.header.biClrUsed = 256;
        for (int i = 0; i < 256; i++) info.palette[i] = RGBQUAD{(BYTE)i, (BYTE)i, (BYTE)i, 0};
    }
    // The library renders straight into the section (which may hold an earlier page: every
    // pixel is written); five spare rows as it may need them.
    size_t mappingSize = imageSize + 5 * stride;
    // From here until the PageBitmap is made, each early return has to close the mapping and
    // delete the bitmap by hand.
    HANDLE mapping = CreateScratchMapping(mappingSize);
    if (!mapping) return nullptr;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, mapping, 0);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        CloseHandle(mapping);
        return nullptr;
    }
    std::vector<char> greyRows;
    char* target = static_cast<char*>(bits);
    // A widened page can't be rendered in place, as the section's rows are three times as wide as
    // the grey ones. It goes to a buffer of its own first, again with five spare rows.
    if (widen) {
        // The buffer can be large, and a failed allocation must not leave the bitmap and the
        // mapping behind.
        try {
            greyRows.assign(((size_t)clip.dy + 5) * renderStride, 0);
        } catch (const std::bad_alloc&) {
            DeleteObject(bitmap);
            CloseHandle(mapping);
            return nullptr;
        }
        target = greyRows.data();
    }

    FormatPtr format(ddjvu_format_create(bitonal ? DDJVU_FORMAT_GREY8 : DDJVU_FORMAT_BGR24, 0, nullptr));
    // For a page at y = 0 with 1000 rows and a clip starting at row 100 with 200 rows, the clip's
    // y becomes 1000 - 200 - 100 = 700, its distance from the bottom.
    ddjvu_rect_t pageRectPx = {full.x, full.y, (unsigned)full.dx, (unsigned)full.dy};
    // The library counts rows from the bottom of the page.
    ddjvu_rect_t renderRect = {clip.x, 2 * full.y + full.dy - clip.dy - clip.y, (unsigned)clip.dx, (unsigned)clip.dy};
    int ok = 0;
    if (format) {
        // Row order 1 stores the top row first. It affects the output buffer, not the rectangles,
        // which keep counting from the bottom.
        ddjvu_format_set_row_order(format.get(), 1);
        // For a black-and-white page the mask is the whole picture. The stride passed has to be
        // that of the buffer actually written to.
        ok = ddjvu_page_render(page.get(), bitonal ? DDJVU_RENDER_MASKONLY : DDJVU_RENDER_COLOR, &pageRectPx,
                               &renderRect, format.get(), (unsigned long)renderStride, target);
    }
    if (!ok) {
        // A page that cannot be drawn prints white.
        std::memset(bits, 255, imageSize);
    } else if (widen) {
        // Each grey value is repeated for blue, green and red. Rows are located through their own
        // strides, because the padding differs.
        for (int y = 0; y < clip.dy; y++) {
            const char* in = greyRows.data() + (size_t)y * renderStride;
            char* out = static_cast<char*>(bits) + (size_t)y * stride;
            for (int x = 0; x < clip.dx; x++) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
    }
    auto result = std::make_unique<PageBitmap>(bitmap, clip.Size(), mapping);
    // Comes after rendering and widening, as both write every pixel and would cover the marks.
    if (annotated) DrawUserAnnotations(bitmap, pageNo, zoom, rotation, clip);
    return result;
}

uint32_t ToArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Under the lock.
void DjVuEngineImpl::DrawUserAnnotations(HBITMAP bitmap, int pageNo, float zoom, int rotation, RectInt clip) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return;
    // The old object is kept because a bitmap that is still selected into a device context can't
    // be deleted.
    HGDIOBJ previous = SelectObject(dc, bitmap);
    {
        Gdiplus::Graphics graphics(dc);
        graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
        graphics.SetPageUnit(Gdiplus::UnitPixel);
        for (const UserAnnotation& annot : userAnnotations) {
            if (annot.pageNo != pageNo) continue;
            RectDbl r = MapRect(annot.rect, pageNo, zoom, rotation, false);
            // The bitmap holds just the clip, so the clip's origin is subtracted. Marks reaching
            // beyond it are cut off by the bitmap's edge.
            float x = (float)(r.x - clip.x), y = (float)(r.y - clip.y), dx = (float)r.dx, dy = (float)r.dy;
            // The stored order is red, green, blue, alpha; the GDI+ constructor takes alpha first.
            Gdiplus::Color color(annot.color[3], annot.color[0], annot.color[1], annot.color[2]);
            switch (annot.kind) {
            case UserAnnotation_Highlight: {
                // Highlights are filled over the finished text, so they use a translucent variant
                // of the colour instead of the colour itself.
                Gdiplus::SolidBrush brush(Gdiplus::Color(DjVuHighlightColor(annot.color)));
                graphics.FillRectangle(&brush, x, y, dx, dy);
                break;
            }
            case UserAnnotation_Underline: {
                // A pen as wide as the zoom is 1/300 inch thick on the page at any magnification.
                Gdiplus::Pen pen(color, zoom);
                graphics.DrawLine(&pen, x, y + dy, x + dx, y + dy);
                break;
            }
            case UserAnnotation_StrikeOut: {
                Gdiplus::Pen pen(color, zoom);
                float mid = y + dy - dy * 0.5f;
                graphics.DrawLine(&pen, x, mid, x + dx, mid);
                break;
            }
            case UserAnnotation_Squiggly: {
                Gdiplus::Pen pen(color, zoom * 0.5f);
                // Dash lengths count in pen widths: two on, two off. Offsets 1 and 3 shift the two
                // lines by half of that period of four, so the dashes of one fall in the gaps of
                // the other, half a pixel apart, and look like a wave.
                const REAL dashes[2] = {2, 2};
                pen.SetDashPattern(dashes, 2);
                pen.SetDashOffset(1);
                graphics.DrawLine(&pen, x, y + dy - 0.25f, x + dx, y + dy - 0.25f);
                pen.SetDashOffset(3);
                graphics.DrawLine(&pen, x, y + dy + 0.25f, x + dx, y + dy + 0.25f);
                break;
            }
            default: break;
            }
        }
    }
    SelectObject(dc, previous);
    DeleteDC(dc);
}

RectDbl DjVuEngineImpl::GetContentBox(int pageNo, RenderPurpose) {
    RectDbl pageBox = GetPageBox(pageNo);
    // An empty page box would give a division by zero in the scale below.
    if (pageBox.IsEmpty()) return pageBox;
    DjVuCallScope scope;
    PagePtr page = DecodedPage(pageNo);
    if (!page) return pageBox;
    // Unturned by the caller, but in the page's own orientation, like the page box.
    ddjvu_page_set_rotation(page.get(), ddjvu_page_get_initial_rotation(page.get()));
    // The page is measured on a small render of at most 250 pixels a side and is never enlarged.
    // 2550 x 3300 gives a scale of about 0.0758 and 193 x 250 pixels, so one pixel stands for
    // about 13 page units.
    double scale = std::min({250.0 / pageBox.dx, 250.0 / pageBox.dy, 1.0});
    RectInt px = RectDbl(0, 0, pageBox.dx * scale, pageBox.dy * scale).Round();
    if (px.dx <= 0 || px.dy <= 0) return pageBox;
    FormatPtr format(ddjvu_format_create(DDJVU_FORMAT_GREY8, 0, nullptr));
    if (!format) return pageBox;
    ddjvu_format_set_row_order(format.get(), 1);
    ddjvu_format_set_gamma(format.get(), 2.2);
    size_t stride = ((size_t)px.dx + 3) & ~(size_t)3;
    // Starts white, so whatever the library leaves untouched counts as empty.
    std::vector<unsigned char> buffer((size_t)px.dy * stride, 255);
    ddjvu_rect_t rect = {0, 0, (unsigned)px.dx, (unsigned)px.dy};
    // Only the mask, meaning text and line art, is drawn, so a coloured or photographic background
    // does not count as content. If the render fails, the whole page is the answer.
    if (!ddjvu_page_render(page.get(), DDJVU_RENDER_MASKONLY, &rect, &rect, format.get(), (unsigned long)stride,
                           reinterpret_cast<char*>(buffer.data())))
        return pageBox;
    // Starts with the edges crossed over: if no pixel is darker than white, right stays below left
    // and the whole page box is returned.
    int left = px.dx, right = -1, top = px.dy, bottom = -1;
    for (int y = 0; y < px.dy; y++) {
        const unsigned char* row = buffer.data() + (size_t)y * stride;
        for (int x = 0; x < px.dx; x++) {
            if (row[x] == 255) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < left || bottom < top) return pageBox;
    // Both edge pixels belong to the content, hence the + 1: columns 20 to 29 are ten pixels wide.
    int dx = right - left + 1, dy = bottom - top + 1;
    return RectDbl(left / scale, top / scale, dx / scale, dy / scale);
}

OwnedBytes DjVuEngineImpl::LoadFileBytes(size_t* countOut) {
    char* data = nullptr;
    size_t size = 0;
    // A stream that can't be read falls through to the path, which is null for such an engine, so
    // the result is null. countOut is written on success only.
    if (sourceStream) {
        if (SUCCEEDED(ReadStreamAll(sourceStream.Get(), &data, &size))) {
            if (countOut) *countOut = size;
            return OwnedBytes(reinterpret_cast<uint8_t*>(data));
        }
    }
    if (!filePath) return nullptr;
    data = ReadWholeFile(filePath.get(), &size);
    if (data && countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

bool DjVuEngineImpl::WriteCopyTo(const WCHAR* targetPath, bool) {
    // The bytes are written as they were read; user annotations are left out whatever the caller
    // asks for.
    if (sourceStream) {
        size_t size = 0;
        char* data = nullptr;
        if (SUCCEEDED(ReadStreamAll(sourceStream.Get(), &data, &size))) {
            OwnedStr bytes(data);
            return WriteWholeFile(targetPath, bytes.get(), size);
        }
    }
    if (!filePath) return false;
    // FALSE lets the copy replace an existing file.
    return CopyFileW(filePath.get(), targetPath, FALSE) != FALSE;
}

void DjVuEngineImpl::SetUserAnnotations(const UserAnnotationList* list) {
    // Rendering walks this list under the same lock, so it can't change in the middle of a page.
    DjVuCallScope scope;
    // The new list replaces the old one; a null or empty list simply removes all marks.
    userAnnotations.ClearToInline();
    if (list && !list->IsEmpty()) userAnnotations.AddAll(list->Data(), list->Size());
}

double DjVuEngineImpl::PageResolution(int pageNo) {
    ddjvu_pageinfo_t info{};
    ddjvu_status_t status =
        RequestStatus([&] { return ddjvu_document_get_pageinfo(document, pageNo - 1, &info); });
    // 0 stands for "unknown", and each caller picks its own fallback.
    if (status != DDJVU_JOB_OK || info.dpi <= 0) return 0;
    return info.dpi;
}

// Collects the text and per-character boxes of a hidden-text expression.
class TextCollector {
public:
    explicit TextCollector(const WCHAR* separator) : separator(separator ? separator : u"") {}

    // A node is a list of type, xmin, ymin, xmax, ymax and then either a string or child nodes.
    // The walk goes depth first, so the text comes out in the order in which the file stores it.
    void Walk(miniexp_t node) {
        if (!miniexp_consp(node)) return;
        miniexp_t type = miniexp_car(node);
        int coords[4];
        for (int i = 0; i < 4; i++) {
            miniexp_t n = miniexp_nth(i + 1, node);
            // A node without four numeric coordinates is dropped together with everything below
            // it.
            if (!miniexp_numberp(n)) return;
            coords[i] = miniexp_to_int(n);
        }
        // Coordinates are page pixels counted from the bottom left, so y is the lower edge here;
        // GetPageText turns the box over.
        RectInt box(coords[0], coords[1], coords[2] - coords[0], coords[3] - coords[1]);
        // Skips five elements, the type and the four coordinates.
        miniexp_t content = miniexp_cddr(miniexp_cdddr(node));
        bool isChar = IsSymbol(type, "char"), isWord = IsSymbol(type, "word");
        if (miniexp_consp(content) && miniexp_stringp(miniexp_car(content))) {
            // Text attached directly to a line, paragraph or larger zone starts a new line; words
            // and characters join the current one.
            bool newLine = !isChar && !isWord;
            // A clear drop also starts a line. After a box at y = 1000 with height 50 the limit is
            // 1000 - 40 = 960: a word at 940 begins a new line, while a subscript at 980 does not.
            if (hasPrevious && previous.y - 0.8 * previous.dy > box.y) newLine = true;
            // Nothing precedes the first line: no separator in front of the text.
            if (newLine && !text.empty()) {
                // The space that follows each word is not wanted at the end of a line. Its box
                // goes with it, to keep text and boxes the same length.
                if (text.back() == u' ') {
                    text.pop_back();
                    boxes.pop_back();
                }
                AppendSeparator();
            }
            std::u16string piece = ToWideString(miniexp_to_str(miniexp_car(content)));
            text += piece;
            // Each UTF-16 unit gets the box of the whole piece: if the file has boxes for words
            // only, all letters of a word share one.
            boxes.insert(boxes.end(), piece.size(), box);
            if (!piece.empty()) {
                // An empty piece does not move the reference position for the next line test.
                previous = box;
                hasPrevious = true;
            }
            if (isWord) {
                text += u' ';
                // The added space gets a box two pixels wide just right of the word.
                boxes.push_back(RectInt(coords[2], coords[1], 2, box.dy));
            }
            return;
        }
        for (miniexp_t rest = content; miniexp_consp(rest); rest = miniexp_cdr(rest)) Walk(miniexp_car(rest));
    }

    void EndWithSeparator() {
        size_t n = separator.size();
        // The text ends with a separator but not with two in a row. An empty separator adds
        // nothing.
        if (n == 0 || text.size() < n || text.compare(text.size() - n, n, separator) != 0) AppendSeparator();
    }

    // text and boxes grow and shrink together, one box per UTF-16 unit; GetPageText depends on it.
    std::u16string text;
    std::vector<RectInt> boxes;

private:
    void AppendSeparator() {
        text += separator;
        // Separators have no place on the page, so their boxes are empty.
        boxes.insert(boxes.end(), separator.size(), RectInt());
    }

    std::u16string separator;
    RectInt previous;
    bool hasPrevious = false;
};

OwnedWStr DjVuEngineImpl::GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut,
                                      RenderPurpose) {
    if (pageNo < 1 || pageNo > pageCount) return nullptr;
    DjVuCallScope scope;
    miniexp_t expr =
        RequestExpression([&] { return ddjvu_document_get_pagetext(document, pageNo - 1, nullptr); });
    // Declared after the call scope, so the expression is released while the lock is still held.
    // The collector copies all it needs.
    ExprHolder holder(document, expr);
    // Pages without hidden text give nil and failures can give a symbol; neither is a list.
    if (!miniexp_consp(expr)) return nullptr;
    TextCollector collector(lineBreakText);
    collector.Walk(expr);
    collector.EndWithSeparator();

    if (boxesOut) {
        double resolution = PageResolution(pageNo);
        if (resolution <= 0) resolution = 300;
        int pageHeight = RoundToInt(GetPageBox(pageNo).dy);
        // One more entry than there are characters, left empty, so the array is not zero-sized for
        // an empty text.
        auto boxes = std::make_unique<RectInt[]>(collector.boxes.size() + 1);
        for (size_t i = 0; i < collector.boxes.size(); i++) {
            RectInt b = collector.boxes[i];
            // Text boxes are in pixels of the scan: at 600 dpi the factor is 0.5, so x = 1200
            // becomes 600. Empty separator boxes need no scaling.
            if (resolution != 300 && !b.IsEmpty()) {
                double f = 300.0 / resolution;
                b = RectDbl(b.x * f, b.y * f, b.dx * f, b.dy * f).Round();
            }
            // From bottom-up to top-down: on a page 3300 high, a box at y = 3000 with height 50
            // ends up at 3300 - 3000 - 50 = 250.
            b.y = pageHeight - b.y - b.dy;
            boxes[i] = b;
        }
        *boxesOut = std::move(boxes);
    }
    return OwnedWStr(CopyText(collector.text.c_str()));
}

// Under the lock.
miniexp_t DjVuEngineImpl::PageAnnotations(int pageNo) {
    // A reference into the cache, so the assignment below also stores the result for the next
    // call. A request that was given up is stored as nil and not repeated.
    miniexp_t& slot = annotationCache[pageNo - 1];
    if (slot == miniexp_dummy) {
        slot = RequestExpression([&] { return ddjvu_document_get_pageanno(document, pageNo - 1); });
    }
    return slot;
}

std::string DjVuEngineImpl::ResolveNamedTarget(const char* target) {
    if (!target || target[0] != '#') return std::string();
    for (const DjVuPageFile& file : pageFiles) {
        // With a third page file called p0003.djvu, "#P0003.DJVU" becomes "#3". Identifiers are
        // looked at before page numbers, so a file named "12" takes "#12" even if it is not page
        // 12. An empty result tells the caller to keep the original target.
        if (file.id && SameTextIgnoringCase(target + 1, file.id)) return "#" + std::to_string(file.pageIndex + 1);
    }
    return std::string();
}

std::unique_ptr<PageItemList> DjVuEngineImpl::GetPageElements(int pageNo) {
    if (pageNo < 1 || pageNo > pageCount) return nullptr;
    DjVuCallScope scope;
    miniexp_t annotations = PageAnnotations(pageNo);
    // Null means that the page has no annotations at all; annotations without links give an empty
    // list instead.
    if (annotations == miniexp_nil || annotations == miniexp_dummy) return nullptr;
    double resolution = PageResolution(pageNo);
    // With an unknown resolution the coordinates are used unscaled.
    double scale = resolution > 0 ? 300.0 / resolution : 1.0;
    int pageHeight = RoundToInt(GetPageBox(pageNo).dy);

    auto elements = std::make_unique<PageItemList>();
    // A C array ending in a null entry. The array is the caller's to free, but the expressions in
    // it belong to the cached annotations and must not be released here.
    miniexp_t* links = ddjvu_anno_get_hyperlinks(annotations);
    if (!links) return elements;
    for (miniexp_t* link = links; *link; link++) {
        miniexp_t area = *link;
        miniexp_t url = miniexp_nth(1, area);
        const char* target = StringOf(url);
        // A link is either a plain string or a list of the symbol url, the address and a target
        // frame. The list form counts only if both of its parts are strings.
        if (!target && miniexp_consp(url) && IsSymbol(miniexp_car(url), "url")) {
            const char* href = StringOf(miniexp_nth(1, url));
            if (href && StringOf(miniexp_nth(2, url))) target = href;
        }
        // Every area carries a comment; an empty one says nothing.
        const char* comment = StringOf(miniexp_nth(2, area));
        if (comment && !*comment) comment = nullptr;
        miniexp_t shape = miniexp_nth(3, area);
        miniexp_t kind = miniexp_car(shape);
        // These three shapes store x, y, width and height. Others have a different layout and are
        // skipped.
        if (!IsSymbol(kind, "rect") && !IsSymbol(kind, "oval") && !IsSymbol(kind, "text")) continue;
        double v[4];
        bool numbers = true;
        for (int i = 0; i < 4; i++) {
            miniexp_t n = miniexp_nth(i + 1, shape);
            numbers = numbers && miniexp_numberp(n);
            // After the first value that is not a number the rest stay 0, and the area is dropped
            // below.
            v[i] = numbers ? miniexp_to_int(n) : 0;
            if (scale != 1) v[i] *= scale;
        }
        if (!numbers) continue;
        std::string resolved = ResolveNamedTarget(target);
        // May point into resolved, which therefore has to live until the element has copied it. It
        // may also be null: the element then has its comment but no destination.
        const char* finalTarget = resolved.empty() ? target : resolved.c_str();
        // The stored y is the lower edge: on a page 3300 high, y = 3000 and height 60 give a top
        // of 240.
        RectDbl rect(v[0], pageHeight - v[3] - v[1], v[2], v[3]);
        elements->push_back(std::make_unique<DjVuLinkElement>(pageNo, rect, finalTarget, comment));
    }
    free(links);
    return elements;
}

std::unique_ptr<PageItem> DjVuEngineImpl::GetElementAt(int pageNo, PointDbl pt) {
    std::unique_ptr<PageItemList> elements = GetPageElements(pageNo);
    if (!elements) return nullptr;
    // Searched from the end, so where areas overlap the one listed later wins. Edges count as
    // inside.
    for (auto it = elements->rbegin(); it != elements->rend(); ++it) {
        RectDbl r = (*it)->Area();
        // The list is a temporary one, so the hit can be moved out of it and handed to the caller.
        if (pt.x >= r.x && pt.x <= r.x + r.dx && pt.y >= r.y && pt.y <= r.y + r.dy) return std::move(*it);
    }
    return nullptr;
}

std::unique_ptr<NavTarget> DjVuEngineImpl::ResolveNamedDest(const WCHAR* name) {
    if (!name) return nullptr;
    std::string target = ToUtf8String(name);
    // Accepts names with or without the leading "#". Only page file identifiers are looked up: a
    // bare number resolves only if a file bears it as its name.
    if (target.empty() || target[0] != '#') target.insert(0, "#");
    DjVuCallScope scope;
    std::string resolved = ResolveNamedTarget(target.c_str());
    if (resolved.empty()) return nullptr;
    return std::make_unique<DjVuLink>(resolved.c_str());
}

// Under the lock. Builds the sibling chain of the given bookmark entries.
OutlineItem* DjVuEngineImpl::BuildOutline(miniexp_t entries, int* nextId) {
    OutlineItem* first = nullptr;
    for (miniexp_t rest = entries; miniexp_consp(rest); rest = miniexp_cdr(rest)) {
        miniexp_t entry = miniexp_car(rest);
        const char* title = StringOf(miniexp_nth(0, entry));
        const char* target = StringOf(miniexp_nth(1, entry));
        // An entry is a title, a target and then its child entries. Without both strings it is
        // skipped along with its children.
        if (!title || !target) continue;
        std::string resolved = ResolveNamedTarget(target);
        if (!resolved.empty()) {
            // Bookmarks named after their page file carry nothing worth showing.
            if (!*title || std::strcmp(title, target + 1) == 0) continue;
            target = resolved.c_str();
        }
        // Ids are handed out before the children are built, so they follow reading order: first
        // bookmark 1, its child 2, the next bookmark 3. The item copies the target, which may
        // point into resolved.
        auto* item = new DjVuOutlineItem(title, target, (*nextId)++);
        // Everything after title and target is the list of children; with none left this gives
        // null.
        item->child = BuildOutline(miniexp_cddr(entry), nextId);
        if (first)
            first->AppendSibling(item);
        else
            first = item;
    }
    return first;
}

std::unique_ptr<OutlineItem> DjVuEngineImpl::GetOutline() {
    if (outline == miniexp_nil) return nullptr;
    DjVuCallScope scope;
    int nextId = 1;
    // miniexp_cdr steps over the "bookmarks" symbol. Each call builds a new tree, which the caller
    // owns.
    std::unique_ptr<OutlineItem> root(BuildOutline(miniexp_cdr(outline), &nextId));
    if (!root) return nullptr;
    int topLevel = 0;
    for (OutlineItem* item = root.get(); item; item = item->next) topLevel++;
    // With one or two top-level entries the closed outline would show next to nothing, so their
    // children are opened.
    if (topLevel <= 2) {
        for (OutlineItem* item = root.get(); item; item = item->next) item->open = true;
    }
    return root;
}

OwnedWStr DjVuEngineImpl::GetLabelForPage(int pageNo) {
    for (const DjVuPageFile& file : pageFiles) {
        // A title that merely repeats the file identifier is no label; such pages get the base
        // class's.
        if (file.pageIndex + 1 == pageNo && TitleDiffersFromId(file) && file.title) return OwnedWStr(ToWide(file.title));
    }
    return DocEngine::GetLabelForPage(pageNo);
}

int DjVuEngineImpl::GetPageForLabel(const WCHAR* label) {
    if (label) {
        std::string utf8 = ToUtf8String(label);
        for (const DjVuPageFile& file : pageFiles) {
            // If several pages share a title, the first in file order wins. Labels that match no
            // title are left to the base class.
            if (file.title && TitleDiffersFromId(file) && SameTextIgnoringCase(file.title, utf8.c_str()))
                return file.pageIndex + 1;
        }
    }
    return DocEngine::GetPageForLabel(label);
}

}  // namespace

TargetKind DjVuLinkKind(const char* target) {
    if (!target) return Target_None;
    if (target[0] == '#') {
        // Accepts "#12" and "# 12". A bare "#" ends the test at the terminating zero, so nothing
        // beyond the string is read.
        if (IsDigitChar((WCHAR)target[1]) || (target[1] == ' ' && IsDigitChar((WCHAR)target[2]))) return Target_Page;
        // The signs keep these two out of the digit test above; they are relative steps, for which
        // DjVuLinkPage returns 0.
        if (std::strcmp(target, "#+1") == 0) return Target_PageNext;
        if (std::strcmp(target, "#-1") == 0) return Target_PagePrevious;
    }
    if (HasPrefixIgnoringCase(target, "http:") || HasPrefixIgnoringCase(target, "https:") ||
        HasPrefixIgnoringCase(target, "mailto:"))
        return Target_Web;
    return Target_None;
}

int DjVuLinkPage(const char* target) {
    if (DjVuLinkKind(target) != Target_Page) return 0;
    const char* p = target + 1;
    if (*p == ' ') p++;
    // Reading stops at the first non-digit, so "#12abc" is page 12. It also stops once the value
    // has nine significant digits, which keeps it within an int: "#1234567890" gives 123456789.
    // The number is not checked against the page count.
    long value = 0;
    while (*p >= '0' && *p <= '9' && value < 100000000) value = value * 10 + (*p++ - '0');
    return (int)value;
}

uint32_t DjVuHighlightColor(const uint8_t rgba[4]) {
    // Full opacity, 255, becomes 119, a little under half, so the text below stays readable.
    int a = rgba[3] * 119 / 255;
    // Avoids dividing by zero below; the result is fully transparent anyway.
    if (a == 0) return ToArgb(0, rgba[0], rgba[1], rgba[2]);
    uint8_t rgb[3];
    for (int i = 0; i < 3; i++) {
        // Picks the channel that looks like the original once blended over white. At alpha 119, a
        // channel of 200 gives c = 64 and 64 * 255 / 119 = 137; over white that shows as 136 + 64
        // = 200. Channels below 136 can't be reached and are clamped to 0.
        int c = std::max(rgba[i] + a - 255, 0);
        rgb[i] = (uint8_t)std::min(255.0, std::floor(c * 255.0 / a + 0.5));
    }
    return ToArgb((uint8_t)a, rgb[0], rgb[1], rgb[2]);
}

// Walks the file's top-level chunks and reads each page's INFO header without decoding anything.
// False means that not all pages were found; boxes may then be partly filled, and the caller has
// to replace them.
bool ReadDjVuPageSizes(const WCHAR* path, RectDbl* boxes, int pageCount) {
    if (!path || !boxes || pageCount <= 0) return false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Closes the file on every return below.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};

    auto readAt = [&](uint64_t position, uint8_t* buffer, DWORD count) {
        LARGE_INTEGER pos;
        pos.QuadPart = (int64_t)position;
        if (!SetFilePointerEx(file, pos, nullptr, FILE_BEGIN)) return false;
        DWORD got = 0;
        // A short read counts as failure. That is also how the walk ends when the file runs out
        // before all pages are found.
        return ReadFile(file, buffer, count, &got, nullptr) && got == count;
    };

    uint8_t head[16];
    if (!readAt(0, head, 16)) return false;
    if (std::memcmp(head, "AT&TFORM", 8) != 0) return false;
    // A bundle's components start after its 16-byte head. A single-page file is itself the page,
    // so the walk starts at its FORM, just behind the 4 leading bytes.
    uint64_t position = std::memcmp(head + 12, "DJVM", 4) == 0 ? 16 : 4;
    int filled = 0;
    while (filled < pageCount) {
        uint8_t chunk[16];
        if (!readAt(position, chunk, 16)) return false;
        uint32_t length = BigEndian32(chunk + 4);
        if (length & 0x80000000u) return false;
        // A page has its INFO chunk right at the start; other chunks, such as the directory or
        // shared dictionaries, are stepped over.
        if (std::memcmp(chunk, "FORM", 4) == 0 && std::memcmp(chunk + 8, "DJVU", 4) == 0 &&
            std::memcmp(chunk + 12, "INFO", 4) == 0) {
            // Four bytes of length and up to ten of content. What a short INFO does not supply
            // stays zero.
            uint8_t info[14] = {};
            if (!readAt(position + 16, info, 4)) return false;
            uint32_t infoLength = BigEndian32(info);
            if (!readAt(position + 20, info + 4, std::min<uint32_t>(infoLength, 10))) return false;
            const uint8_t* data = info + 4;
            // Width and height are stored high byte first, but the resolution below low byte
            // first.
            int width = (data[0] << 8) | data[1];
            int height = (data[2] << 8) | data[3];
            // Old files end INFO early: the missing resolution is 300 and there are no flags.
            int resolution = infoLength >= 8 ? data[6] | (data[7] << 8) : 300;
            int flags = infoLength >= 10 ? data[9] : 0;
            // An implausible resolution would give a page of absurd size, so 300 is taken instead.
            if (resolution < 25 || resolution > 6000) resolution = 300;
            double dx = width * 300.0 / resolution, dy = height * 300.0 / resolution;
            // This flag is set for the quarter-turn orientations, so the box describes the page as
            // it is shown, not as it was scanned.
            if (flags & 4) std::swap(dx, dy);
            boxes[filled++] = RectDbl(0, 0, dx, dy);
        }
        // Eight bytes of name and length, the content, and a padding byte after an odd length:
        // 1001 moves on by 1010. Even a length of 0 advances, so the loop can't stand still.
        position += (uint64_t)length + 8 + (length & 1);
    }
    return true;
}

std::unique_ptr<DocEngine> OpenDjVuFile(const WCHAR* path) {
    if (!path) return nullptr;
    auto engine = std::make_unique<DjVuEngineImpl>();
    // A failed load destroys the engine on return, and its destructor copes with a document that
    // was never created.
    if (!engine->LoadFromPath(path)) return nullptr;
    return engine;
}

std::unique_ptr<DocEngine> OpenDjVuStream(IStream* stream) {
    if (!stream) return nullptr;
    auto engine = std::make_unique<DjVuEngineImpl>();
    // The stream reference the engine may have taken is given up with it when loading fails.
    if (!engine->LoadFromStream(stream)) return nullptr;
    return engine;
}
