// One print job: an engine clone, a printer, a device mode, the pages and how to place them.
#pragma once

#include <memory>
#include <vector>

#include "DocEngine.h"
#include "PrintSettings.h"
#include "platform/Spooler.h"

class PrintJob {
public:
    // Clones `engine` (the clone may be null) and copies the printer name and the device
    // mode (dmSize + dmDriverExtra bytes).
    PrintJob(DocEngine* engine, const PRINTER_INFO_2W* printerInfo, const DEVMODEW* devMode,
             const PageRangeList& ranges, PrintOptions options);
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    OwnedWStr printerName;
    std::unique_ptr<uint8_t[]> devModeBytes;  // a DEVMODEW with its driver-private bytes
    std::unique_ptr<DocEngine> engine;
    PageRangeList ranges;
    PrintOptions options;

    DEVMODEW* DevMode() const { return reinterpret_cast<DEVMODEW*>(devModeBytes.get()); }
};

// The sheet as the printer DC describes it, in device pixels (dpi in pixels per inch).
struct SheetMetrics {
    int physicalWidth = 0;
    int physicalHeight = 0;
    int printableWidth = 0;
    int printableHeight = 0;
    int offsetX = 0;
    int offsetY = 0;
    int dpiX = 0;
    int dpiY = 0;
};

// Where and how one page goes on the sheet, in DC coordinates (origin at the printable
// area's corner).
struct PagePlacement {
    int rotation = 0;
    float zoom = 0;
    int x = 0;
    int y = 0;
};

// Rotation, zoom and position of page `pageNo`, as RunPrintJob prints it.
PagePlacement PlacePage(DocEngine& engine, int pageNo, const SheetMetrics& sheet, bool sheetIsPortrait,
                        PageScaling scaling);

// Lays a reflowable document out for the printable area of the printer's sheet (a quarter
// inch from the edges a sheet would print to) at the layout's font size. False when the
// engine keeps its pages (fixed pages) or the printer cannot be asked for its sheet.
bool LayOutForPrinter(DocEngine& engine, const WCHAR* printerName, const DEVMODEW* devMode,
                      const LayoutSettings& layout);

// True when every page was handed to the spooler and the document was ended. A page that
// cannot be drawn even at a sixteenth of the zoom is left blank and the job goes on; when no
// page at all could be drawn the job is abandoned and fails.
bool RunPrintJob(PrintJob& job);

// Pages of the last job run on this thread that came out blank because they could not be
// drawn, in the order they were printed. Per thread, as the failure reason is.
const std::vector<int>& LastJobBlankPages();
// Forgets the blank pages of the job before (a new print request starts).
void BeginJobReport();

// Told after each page the spooler accepted (page number, pages printed so far in the job).
// Process-wide, for the command-line tool's progress display; null turns it off.
using PrintProgressCallback = void (*)(int pageNo, int printedSoFar);
void SetPrintProgressCallback(PrintProgressCallback callback);
