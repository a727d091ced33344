// Running a print job: page order, rotation, zoom and placement, rendering with fallback.
#include "PrintJob.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FailureReason.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/PrintThreads.h"

PrintJob::PrintJob(DocEngine* source, const PRINTER_INFO_2W* printerInfo, const DEVMODEW* devMode,
                   const PageRangeList& ranges, PrintOptions options)
    : ranges(ranges), options(options) {
    if (source) engine = source->CloneEngine();
    if (printerInfo) printerName = CopyWStr(printerInfo->pPrinterName);
    if (devMode) {
        size_t bytes = static_cast<size_t>(devMode->dmSize) + devMode->dmDriverExtra;
        devModeBytes.reset(new (std::nothrow) uint8_t[std::max(bytes, sizeof(DEVMODEW))]());
        if (devModeBytes) std::memcpy(devModeBytes.get(), devMode, bytes);
    }
}

PrintJob::~PrintJob() = default;

static PrintProgressCallback progressCallback = nullptr;
static thread_local std::vector<int> blankPages;

const std::vector<int>& LastJobBlankPages() { return blankPages; }

void BeginJobReport() { blankPages.clear(); }

void SetPrintProgressCallback(PrintProgressCallback callback) { progressCallback = callback; }

// Owns a printer DC for the length of a job.
struct PrinterDCCloser {
    void operator()(DeviceContext* dc) const { DeleteDC(dc); }
};
using PrinterDCPtr = std::unique_ptr<DeviceContext, PrinterDCCloser>;

static bool PageIsSkipped(int pageNo, PageParity parity) {
    if (parity == PageParity_Even) return pageNo % 2 != 0;
    if (parity == PageParity_Odd) return pageNo % 2 == 0;
    return false;
}

// The pages the ranges name that the parity keeps.
static int64_t CountPrintedPages(const PageRangeList& ranges, PageParity parity) {
    int64_t total = 0;
    for (const PageRange& r : ranges) {
        int64_t low = std::min(r.first, r.last), high = std::max(r.first, r.last);
        int64_t count = high - low + 1;
        if (parity != PageParity_All) {
            // Even pages in [low, high]: floor(high / 2) - floor((low - 1) / 2); odd ones the rest.
            auto half = [](int64_t n) { return n >= 0 ? n / 2 : -((1 - n) / 2); };
            int64_t even = half(high) - half(low - 1);
            count = parity == PageParity_Even ? even : count - even;
        }
        total += count;
    }
    return total;
}

static float ActualSizeZoom(DocEngine& engine, const SheetMetrics& sheet) {
    float dpi = engine.GetNativeDpi();
    return std::min(static_cast<float>(sheet.dpiY) / dpi, static_cast<float>(sheet.dpiX) / dpi);
}

PagePlacement PlacePage(DocEngine& engine, int pageNo, const SheetMetrics& sheet, bool sheetIsPortrait,
                        PageScaling scaling) {
    PagePlacement place;
    RectDbl box = engine.GetPageBox(pageNo);
    float w = static_cast<float>(box.dx), h = static_cast<float>(box.dy);
    if (w > h) {
        place.rotation = 270;
        std::swap(w, h);
    }
    if (!sheetIsPortrait) {
        place.rotation = (place.rotation + 90) % 360;
        std::swap(w, h);
    }
    const float actualZoom = ActualSizeZoom(engine, sheet);
    place.x = -sheet.offsetX;
    place.y = -sheet.offsetY;
    place.zoom = actualZoom;
    if (scaling == PageScaling_None) return place;

    RectDbl content = engine.MapRect(engine.GetContentBox(pageNo, RenderPurpose_Print), pageNo, 1.0f, place.rotation);
    float cx = static_cast<float>(content.x), cy = static_cast<float>(content.y);
    float cw = static_cast<float>(content.dx), ch = static_cast<float>(content.dy);
    float zoom = std::min({static_cast<float>(sheet.printableWidth) / cw, static_cast<float>(sheet.printableHeight) / ch,
                           static_cast<float>(sheet.physicalWidth) / w, static_cast<float>(sheet.physicalHeight) / h});
    if (scaling == PageScaling_Shrink) zoom = std::min(zoom, actualZoom);
    // A page or content box without area divides by zero: print such a page at its real size.
    if (!std::isfinite(zoom) || !(zoom > 0)) zoom = actualZoom;
    place.zoom = zoom;

    place.x += TruncateToInt(sheet.physicalWidth - zoom * w) / 2;
    place.y += TruncateToInt(sheet.physicalHeight - zoom * h) / 2;

    float left = static_cast<float>(place.x + sheet.offsetX) + cx * zoom;
    float right = left + cw * zoom;
    if (sheet.offsetX > left)
        place.x += TruncateToInt(sheet.offsetX - left);
    else if (right > sheet.offsetX + sheet.printableWidth)
        place.x -= TruncateToInt(right - static_cast<float>(sheet.offsetX + sheet.printableWidth));
    float top = static_cast<float>(place.y + sheet.offsetY) + cy * zoom;
    float bottom = top + ch * zoom;
    if (sheet.offsetY > top)
        place.y += TruncateToInt(sheet.offsetY - top);
    else if (bottom > sheet.offsetY + sheet.printableHeight)
        place.y -= TruncateToInt(bottom - static_cast<float>(sheet.offsetY + sheet.printableHeight));
    return place;
}

// A page rendered for its sheet: where it goes, and its bitmap at the reduction factor that
// rendered (null when none did: the sheet stays blank).
struct RenderedPage {
    int pageNo = 0;
    PagePlacement place;
    std::unique_ptr<PageBitmap> bitmap;
    int factor = 1;
};

// Renders at the placement's zoom divided by factor, then by twice that, up to 16: the first
// that gives a bitmap.
static void RenderFrom(DocEngine& engine, RenderedPage& page, int factor) {
    page.bitmap.reset();
    for (page.factor = factor; page.factor < 32; page.factor *= 2) {
        page.bitmap = engine.RenderPageBitmap(page.pageNo, page.place.zoom / page.factor, page.place.rotation, nullptr,
                                              RenderPurpose_Print);
        if (page.bitmap && page.bitmap->bitmap) return;
        page.bitmap.reset();
    }
}

// Stretches the page to full size onto the sheet; when the printer refuses a bitmap, renders
// the next smaller one with engine. False when the page could not be drawn even at 1/16.
static bool DrawOnSheet(DocEngine& engine, HDC dc, RenderedPage& page) {
    while (page.bitmap) {
        RectInt target(page.place.x, page.place.y, page.factor * page.bitmap->size.dx,
                       page.factor * page.bitmap->size.dy);
        if (page.bitmap->StretchTo(dc, target)) return true;
        if (page.factor >= 16) return false;
        RenderFrom(engine, page, page.factor * 2);
    }
    return false;
}

// The pages of a job in the order they print: ranges in order, each walked up or down, with
// the parity's pages left out.
class JobPages {
public:
    explicit JobPages(const PrintJob& job) : ranges(job.ranges), parity(job.options.parity) {}
    // The next page number, or 0 after the last.
    int Next() {
        while (range < ranges.Size()) {
            const PageRange& r = ranges.At(range);
            if (!started) {
                current = r.first;
                started = true;
            } else if (current == r.last) {
                range++;
                started = false;
                continue;
            } else {
                current += r.first > r.last ? -1 : 1;
            }
            if (!PageIsSkipped(static_cast<int>(current), parity)) return static_cast<int>(current);
        }
        return 0;
    }

private:
    const PageRangeList& ranges;
    PageParity parity;
    size_t range = 0;
    bool started = false;
    int64_t current = 0;
};

// Renders the job's pages ahead of the page loop on threads of their own, each with a clone
// of the engine. At most `window` pages are rendered or waiting at a time (one per thread:
// with the printer's encoder threads that bounds the job's sheets in memory), and they are
// handed out in the job's order. When no clone can be made the page loop renders itself.
class PagePipeline {
public:
    PagePipeline(PrintJob& job, const SheetMetrics& sheet, bool portrait, int threads)
        : job(job), pages(job), sheet(sheet), portrait(portrait), window((size_t)threads) {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < threads; i++) {
            // A thread that cannot be started leaves its pages to the others (or to Take).
            try {
                workerThreads.emplace_back([this] { Work(); });
            } catch (...) {
                break;
            }
            workers++;
        }
    }
    ~PagePipeline() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        room.notify_all();
        for (std::thread& thread : workerThreads) thread.join();
    }
    PagePipeline(const PagePipeline&) = delete;
    PagePipeline& operator=(const PagePipeline&) = delete;

    // The next page in the job's order (page number 0 after the last), waiting for it.
    RenderedPage Take() {
        std::unique_lock<std::mutex> guard(lock);
        ready.wait(guard, [this] { return done.count(taken) || (workers == 0 && claimed == taken); });
        RenderedPage page;
        auto it = done.find(taken);
        if (it != done.end()) {
            page = std::move(it->second);
            done.erase(it);
        } else {
            // No thread could clone the engine: this one renders.
            claimed++;
            page.pageNo = pages.Next();
            guard.unlock();
            if (page.pageNo) RenderPage(*job.engine, page);
            guard.lock();
        }
        taken++;
        guard.unlock();
        room.notify_all();
        return page;
    }

    void RenderPage(DocEngine& engine, RenderedPage& page) {
        page.place = PlacePage(engine, page.pageNo, sheet, portrait, job.options.scaling);
        RenderFrom(engine, page, 1);
    }

private:
    void Work() {
        std::unique_ptr<DocEngine> engine(job.engine->CloneEngine());
        for (;;) {
            RenderedPage page;
            size_t index;
            {
                std::unique_lock<std::mutex> guard(lock);
                room.wait(guard, [this] { return stopping || finished || claimed < taken + window; });
                // A cancelled print fails at its next sheet: no more pages are drawn for it.
                if (!engine || stopping || finished || PrintCancelRequested()) break;
                index = claimed++;
                page.pageNo = pages.Next();
                if (!page.pageNo) finished = true;
            }
            if (page.pageNo) RenderPage(*engine, page);
            {
                std::lock_guard<std::mutex> guard(lock);
                done[index] = std::move(page);
            }
            ready.notify_all();
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            workers--;
        }
        ready.notify_all();
        engine.reset();
    }

    PrintJob& job;
    JobPages pages;  // under lock
    const SheetMetrics sheet;
    const bool portrait;
    const size_t window;
    std::mutex lock;
    std::condition_variable ready;  // a page was rendered, or a thread ended
    std::condition_variable room;   // a page was taken, or stopping
    std::map<size_t, RenderedPage> done;  // by position in the job
    size_t claimed = 0;  // positions handed to threads
    size_t taken = 0;    // positions handed to the page loop
    int workers = 0;
    bool finished = false;  // the last page was claimed
    bool stopping = false;
    std::vector<std::thread> workerThreads;
};

bool LayOutForPrinter(DocEngine& engine, const WCHAR* printerName, const DEVMODEW* devMode,
                      const LayoutSettings& layout) {
    if (layout.layout != PageLayout_Sheet || !printerName || !devMode) return false;
    // Without the sheet the document keeps its own pages: no failure of the job.
    IgnoredFailures printerMayNotAnswer;
    PrinterDCPtr dc(CreateDCW(nullptr, printerName, nullptr, devMode));
    if (!dc) return false;
    double dpiX = GetDeviceCaps(dc.get(), LOGPIXELSX), dpiY = GetDeviceCaps(dc.get(), LOGPIXELSY);
    if (dpiX <= 0 || dpiY <= 0) return false;
    double width = GetDeviceCaps(dc.get(), PHYSICALWIDTH) / dpiX, height = GetDeviceCaps(dc.get(), PHYSICALHEIGHT) / dpiY;
    double left = GetDeviceCaps(dc.get(), PHYSICALOFFSETX) / dpiX, top = GetDeviceCaps(dc.get(), PHYSICALOFFSETY) / dpiY;
    double right = width - left - GetDeviceCaps(dc.get(), HORZRES) / dpiX;
    double bottom = height - top - GetDeviceCaps(dc.get(), VERTRES) / dpiY;
    // The text fills the printable area; a sheet printable to its edges (the PDF printer) still
    // gets the margin a reader expects.
    constexpr double kEdgeMargin = 0.25;
    auto margin = [](double m) { return m > 0.01 ? m : kEdgeMargin; };
    width -= margin(left) + margin(right);
    height -= margin(top) + margin(bottom);
    return engine.LayOutPages(SizeDbl(width, height), layout.fontPoints);
}

bool RunPrintJob(PrintJob& job) {
    blankPages.clear();
    if (!job.engine) {
        RecordFailureReason("the document could not be opened a second time for the job");
        return false;
    }
    if (!job.printerName || !job.devModeBytes) {
        RecordFailureReason("the job has no printer");
        return false;
    }
    // A document without pages would get the range (1, 0) and draw pages that do not exist.
    if (job.engine->GetPageCount() < 1) {
        RecordFailureReason("the document has no pages");
        return false;
    }
    // A selection that keeps no page would make an empty document (a PDF readers refuse, an
    // empty job): nothing is started.
    if (CountPrintedPages(job.ranges, job.options.parity) == 0) {
        RecordFailureReason("no page matches the settings");
        return false;
    }

    PrinterDCPtr dc(CreateDCW(nullptr, job.printerName.get(), nullptr, job.DevMode()));
    if (!dc) {
        RecordFailureReason("the printer could not be set up for the job");
        return false;
    }

    DOCINFOW docInfo = {};
    docInfo.cbSize = 40;
    docInfo.lpszDocName = job.engine->GetFilePath();
    if (StartDocW(dc.get(), &docInfo) <= 0) {
        RecordFailureReason("the printer did not take the job");
        return false;
    }

    SetMapMode(dc.get(), MM_TEXT);
    SheetMetrics sheet;
    sheet.physicalWidth = GetDeviceCaps(dc.get(), PHYSICALWIDTH);
    sheet.physicalHeight = GetDeviceCaps(dc.get(), PHYSICALHEIGHT);
    sheet.printableWidth = GetDeviceCaps(dc.get(), HORZRES);
    sheet.printableHeight = GetDeviceCaps(dc.get(), VERTRES);
    sheet.offsetX = GetDeviceCaps(dc.get(), PHYSICALOFFSETX);
    sheet.offsetY = GetDeviceCaps(dc.get(), PHYSICALOFFSETY);
    sheet.dpiX = GetDeviceCaps(dc.get(), LOGPIXELSX);
    sheet.dpiY = GetDeviceCaps(dc.get(), LOGPIXELSY);

    // The printer planned its encoders from the same sheet size.
    PrintThreadPlan threads = PlanPrintThreadsForSheet(sheet.physicalWidth, sheet.physicalHeight);
    // Page after page the bitmaps get the memory of the ones before. What is kept stays in
    // memory beside the sheets in flight: two, as many as the serial job keeps.
    MappingReuse reuseBitmapMemory(2);

    const DEVMODEW* devMode = job.DevMode();
    bool portrait = sheet.physicalWidth < sheet.physicalHeight;
    if (devMode->dmFields & DM_ORIENTATION) portrait = devMode->dmOrientation == DMORIENT_PORTRAIT;

    // With more than one thread, pages are rendered ahead while the printer encodes the
    // sheets before them; one thread is the serial job on this thread.
    std::unique_ptr<PagePipeline> pipeline;
    if (threads.renderers > 0 && CountPrintedPages(job.ranges, job.options.parity) > 1)
        pipeline = std::make_unique<PagePipeline>(job, sheet, portrait, threads.renderers);
    JobPages pages(job);
    int printed = 0;
    int drawn = 0;
    for (;;) {
        RenderedPage page;
        if (pipeline) {
            page = pipeline->Take();
        } else {
            page.pageNo = pages.Next();
            if (page.pageNo) {
                page.place = PlacePage(*job.engine, page.pageNo, sheet, portrait, job.options.scaling);
                RenderFrom(*job.engine, page, 1);
            }
        }
        if (!page.pageNo) break;
        StartPage(dc.get());
        // A page that cannot be drawn even at 1/16 stays blank; the job goes on.
        if (DrawOnSheet(*job.engine, dc.get(), page))
            drawn++;
        else
            blankPages.push_back(page.pageNo);
        page.bitmap.reset();
        if (EndPage(dc.get()) <= 0) {
            AbortDoc(dc.get());
            RecordFailureReason("the printer did not take page " + std::to_string(page.pageNo));
            return false;
        }
        printed++;
        if (progressCallback) progressCallback(page.pageNo, printed);
    }
    // Sheets that are all blank are no print: a failure reported as success otherwise.
    if (printed > 0 && drawn == 0) {
        AbortDoc(dc.get());
        RecordFailureReason(printed == 1 ? "the page could not be drawn"
                                         : "none of the " + std::to_string(printed) + " pages could be drawn");
        return false;
    }
    // The spooler may still refuse the document when it is closed; that is a failed job.
    if (EndDoc(dc.get()) <= 0) {
        RecordFailureReason("the printer did not accept the finished job");
        return false;
    }
    return true;
}
