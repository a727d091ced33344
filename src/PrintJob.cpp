// Running a print job: page order, rotation, zoom and placement, rendering with fallback.
#include "PrintJob.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/FileMapping.h"
#include "platform/Gdi.h"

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

static int64_t CountRangePages(const PageRangeList& ranges) {
    int64_t total = 0;
    for (const PageRange& r : ranges) {
        total += std::llabs(static_cast<int64_t>(r.last) - r.first) + 1;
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

// Renders at the placement's zoom, then at 1/2 .. 1/16 of it, each stretched back to full size.
static bool DrawPage(DocEngine& engine, HDC dc, int pageNo, const PagePlacement& place) {
    for (int factor = 1; factor < 32; factor *= 2) {
        std::unique_ptr<PageBitmap> bitmap =
            engine.RenderPageBitmap(pageNo, place.zoom / factor, place.rotation, nullptr, RenderPurpose_Print);
        if (bitmap && bitmap->bitmap) {
            RectInt target(place.x, place.y, factor * bitmap->size.dx, factor * bitmap->size.dy);
            if (bitmap->StretchTo(dc, target)) return true;
        }
    }
    return false;
}

bool LayOutForPrinter(DocEngine& engine, const WCHAR* printerName, const DEVMODEW* devMode,
                      const LayoutSettings& layout) {
    if (layout.layout != PageLayout_Sheet || !printerName || !devMode) return false;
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
    if (!job.engine || !job.printerName || !job.devModeBytes) return false;
    // A document without pages would get the range (1, 0) and draw pages that do not exist.
    if (job.engine->GetPageCount() < 1) return false;
    const int64_t totalPages = CountRangePages(job.ranges);
    if (totalPages == 0) return false;

    // Page after page the bitmaps get the memory of the ones before.
    MappingReuse reuseBitmapMemory;
    PrinterDCPtr dc(CreateDCW(nullptr, job.printerName.get(), nullptr, job.DevMode()));
    if (!dc) return false;

    DOCINFOW docInfo = {};
    docInfo.cbSize = 40;
    docInfo.lpszDocName = job.engine->GetFilePath();
    if (StartDocW(dc.get(), &docInfo) <= 0) return false;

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

    const DEVMODEW* devMode = job.DevMode();
    bool portrait = sheet.physicalWidth < sheet.physicalHeight;
    if (devMode->dmFields & DM_ORIENTATION) portrait = devMode->dmOrientation == DMORIENT_PORTRAIT;

    int printed = 0;
    for (const PageRange& range : job.ranges) {
        const int step = range.first > range.last ? -1 : 1;
        for (int64_t p = range.first;; p += step) {
            const int pageNo = static_cast<int>(p);
            if (!PageIsSkipped(pageNo, job.options.parity)) {
                StartPage(dc.get());
                PagePlacement place = PlacePage(*job.engine, pageNo, sheet, portrait, job.options.scaling);
                // A page that cannot be drawn even at 1/16 stays blank; the job goes on.
                DrawPage(*job.engine, dc.get(), pageNo, place);
                if (EndPage(dc.get()) <= 0) {
                    AbortDoc(dc.get());
                    return false;
                }
                printed++;
                if (progressCallback) progressCallback(pageNo, printed);
            }
            if (pageNo == range.last) break;
        }
    }
    // The spooler may still refuse the document when it is closed; that is a failed job.
    return EndDoc(dc.get()) > 0;
}
