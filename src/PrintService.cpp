// The print-file driver: from a document path or engine to a finished print job.
#include "PrintService.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "EngineFactory.h"
#include "Messages.h"
#include "PrintJob.h"
#include "PrintSettings.h"
#include "platform/FailureReason.h"
#include "platform/Spooler.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

// The start value leaves the Permission_Print bit clear (0x1000000 & 0x10 is 0), so PrintEngine
// refuses each request until the mask is changed.
uint32_t PermissionMask = 0x1000000;

// Both texts go through LookupMessage, so callers pass the plain message and not a translated one.
// Under Silent a failure shows up only in the return value and the recorded reasons.
static void ShowPrintProblem(FailureDisplay display, const char* message) {
    if (display != FailureDisplay::Show) return;
    ShowWarningBox(nullptr, LookupMessage(message), LookupMessage("Printing problem."));
}

// Closes a spooler printer handle.
struct PrinterHandle {
    HANDLE handle = nullptr;
    PrinterHandle() = default;
    // Two copies of one handle would each close it, so copying is ruled out.
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    ~PrinterHandle() { Close(); }
    // Clearing the handle makes a second call do nothing, which lets PrintEngine close early and
    // still leave the destructor in place.
    void Close() {
        if (handle) ClosePrinter(handle);
        handle = nullptr;
    }
};

static std::atomic<PasswordUI*> printPasswordUI{nullptr};

// Only the pointer is stored, so the object must stay alive for as long as PrintDocumentFile may
// pass it to the factory.
void SetPrintPasswordUI(PasswordUI* passwordUI) { printPasswordUI.store(passwordUI); }
static bool PrintEngine(DocEngine* engine, const WCHAR* printerName, FailureDisplay display, const WCHAR* settings);

bool PrintDocumentFile(const WCHAR* path, const WCHAR* printerName, FailureDisplay display, const WCHAR* settings) {
    // Begun before the engine is opened, so that the factory's reasons belong to this request. For
    // the same reason the call below goes to PrintEngine: PrintFileToPrinter would begin the
    // reasons again after the factory had recorded its own.
    BeginFailureReasons();
    std::unique_ptr<WCHAR, CHeapFree> fullPath(ResolveFullPath(path));
    // The factory records why a file does not open (missing, unreadable, damaged...).
    std::unique_ptr<DocEngine> engine =
        OpenEngineForFile(fullPath ? fullPath.get() : path, printPasswordUI.load(), nullptr, true, true);
    // A file that did not open arrives here as a null engine, which PrintEngine turns into a
    // failure. The engine stays owned here until the job has ended.
    return PrintEngine(engine.get(), printerName, display, settings);
}

bool PrintFileToPrinter(DocEngine* engine, const WCHAR* printerName, FailureDisplay display, const WCHAR* settings) {
    BeginFailureReasons();
    return PrintEngine(engine, printerName, display, settings);
}

// The driver; the request's failure reasons were begun by the caller.
static bool PrintEngine(DocEngine* engine, const WCHAR* printerName, FailureDisplay display, const WCHAR* settings) {
    BeginJobReport();
    if (!(PermissionMask & Permission_Print)) {
        RecordFailureReason("printing is not enabled: VrelPrintInit was not called");
        return false;
    }
    // A null engine records only the second reason, while a document that refuses printing records
    // both, the specific one first.
    if (!engine || !engine->PermitsPrinting()) {
        if (engine) RecordFailureReason("the document does not allow printing");
        RecordFailureReason("no document to print");
        ShowPrintProblem(display, "Cannot print this file");
        return false;
    }

    // Declared outside the block below because printerName points into it for the rest of the
    // function.
    OwnedWStr defaultPrinter;
    if (!printerName) {
        defaultPrinter = QueryDefaultPrinter();
        printerName = defaultPrinter.get();
    }
    // OpenPrinterW takes a mutable name; hand it a copy.
    OwnedWStr nameCopy = CopyWStr(printerName);
    // A null copy is an error only when there was a name to copy. Without a default printer both
    // are null, and the failed open below reports that case.
    if (printerName && !nameCopy) {
        RecordFailureReason("out of memory");
        return false;
    }

    PrinterHandle printer;
    if (!OpenPrinterW(nameCopy.get(), &printer.handle, nullptr)) {
        // The open failed, so whatever it left in the handle must not reach ClosePrinter.
        printer.handle = nullptr;
        RecordFailureReason(printerName ? "no printer named " + ToUtf8String(printerName) : "there is no default printer");
        ShowPrintProblem(display, "Printer with given name doesn't exist");
        return false;
    }

    const char* unreadableInfo = "the printer's description could not be read";
    DWORD infoSize = 0;
    // This call passes no buffer and only asks for the size, so its result is not checked. If
    // nothing is reported, infoSize stays 0 and the next test refuses it.
    GetPrinterW(printer.handle, 2, nullptr, 0, &infoSize);
    if (infoSize <= sizeof(PRINTER_INFO_2W)) {
        RecordFailureReason(unreadableInfo);
        return false;
    }
    // One block holds the structure and the strings its pointers lead to, which is why it is
    // larger than the structure and must outlive the job that receives info.
    std::unique_ptr<BYTE, CHeapFree> infoBytes(static_cast<BYTE*>(std::calloc(infoSize, 1)));
    if (!infoBytes) {
        RecordFailureReason("out of memory");
        return false;
    }
    if (!GetPrinterW(printer.handle, 2, infoBytes.get(), infoSize, &infoSize)) {
        RecordFailureReason(unreadableInfo);
        return false;
    }
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(infoBytes.get());

    const char* unreadableSettings = "the printer's settings could not be read";
    // With mode 0 the call returns the bytes needed for the device mode, including the driver's
    // private data behind the public structure. A negative value means failure.
    LONG devModeSize = DocumentPropertiesW(nullptr, printer.handle, nameCopy.get(), nullptr, nullptr, 0);
    if (devModeSize < 0) {
        RecordFailureReason(unreadableSettings);
        return false;
    }
    if (devModeSize < static_cast<LONG>(sizeof(DEVMODEW))) {
        RecordFailureReason(unreadableSettings);
        ShowPrintProblem(display, "Could not obtain Printer properties");
        return false;
    }
    std::unique_ptr<BYTE, CHeapFree> devModeBytes(static_cast<BYTE*>(std::calloc(devModeSize, 1)));
    if (!devModeBytes) {
        RecordFailureReason("out of memory");
        return false;
    }
    auto* devMode = reinterpret_cast<DEVMODEW*>(devModeBytes.get());
    if (DocumentPropertiesW(nullptr, printer.handle, nameCopy.get(), devMode, nullptr, DM_OUT_BUFFER) != IDOK) {
        RecordFailureReason(unreadableSettings);
        ShowPrintProblem(display, "Could not obtain Printer properties");
        return false;
    }
    // A device mode claiming more bytes than the spooler gave would make the job copy past
    // the buffer.
    if (static_cast<LONG>(devMode->dmSize) + devMode->dmDriverExtra > devModeSize ||
        devMode->dmSize < sizeof(DEVMODEW)) {
        RecordFailureReason(unreadableSettings);
        ShowPrintProblem(display, "Could not obtain Printer properties");
        return false;
    }
    // The last call that needs the handle is done, so the spooler handle is not held open through
    // layout and printing.
    printer.Close();

    // Set before the settings are parsed, so that a "paper=" item overrides the sheet taken from
    // the document.
    devMode->dmPaperSize = DocumentPaperCode(*engine);

    PageRangeList ranges;
    PrintOptions options;
    ParseSettingsString(settings, engine->GetPageCount(), ranges, options, *devMode);
    // Laid out for the sheet the settings chose, page ranges count the new pages.
    if (LayOutForPrinter(*engine, nameCopy.get(), devMode, ParseLayoutSettings(settings))) {
        // The parser appends, so the old ranges must go first. With "5-20", a document of 10 pages
        // gives 5 to 10, but after a new layout with 24 pages it gives 5 to 20. The other items
        // are plain assignments and can be applied twice.
        ranges = PageRangeList();
        ParseSettingsString(settings, engine->GetPageCount(), ranges, options, *devMode);
    }

    bool printed;
    {
        // The inner block destroys the job before a failure is recorded or shown, while the
        // engine, info and device mode it was built from still exist.
        PrintJob job(engine, info, devMode, ranges, options);
        printed = RunPrintJob(job);
    }
    if (!printed) {
        RecordFailureReason("the print job failed");
        ShowPrintProblem(display, "Couldn't initialize printer");
    }
    return printed;
}

OwnedWStr QueryDefaultPrinter() {
    WCHAR name[512];
    DWORD count = 512;
    // A name too long for the 512 units makes the call fail, so the caller gets null and never a
    // shortened name.
    if (!GetDefaultPrinterW(name, &count)) return nullptr;
    name[511] = 0;
    return CopyWStr(name);
}

int16_t DocumentPaperCode(DocEngine& engine) {
    RectDbl box = engine.GetPageBox(1);
    float dpi = engine.GetNativeDpi();
    // Scaling by 1/dpi turns native units into inches: at 72 dpi a page of 612 by 792 becomes 8.5
    // by 11, which is classified as Letter.
    RectDbl inches = engine.MapRect(box, 1, 1.0f / dpi, 0, false);
    switch (ClassifySheet(inches.dx, inches.dy)) {
        case SheetKind_A4:
            return DMPAPER_A4;
        case SheetKind_A3:
            return DMPAPER_A3;
        case SheetKind_A5:
            return DMPAPER_A5;
        case SheetKind_Letter:
            return DMPAPER_LETTER;
        case SheetKind_Legal:
            return DMPAPER_LEGAL;
        case SheetKind_Tabloid:
            return DMPAPER_TABLOID;
        case SheetKind_Statement:
            return DMPAPER_STATEMENT;
        default:
            return 0;
    }
}

SheetKind ClassifySheet(double a, double b) {
    static const struct {
        SheetKind kind;
        double shortLo, shortHi, longLo, longHi;
    } sheets[] = {
        {SheetKind_A4, 8.26, 8.28, 11.68, 11.70},        {SheetKind_A3, 11.68, 11.70, 16.53, 16.55},
        {SheetKind_A5, 5.82, 5.85, 8.26, 8.28},          {SheetKind_Letter, 8.49, 8.51, 10.99, 11.01},
        {SheetKind_Legal, 8.49, 8.51, 13.99, 14.01},     {SheetKind_Tabloid, 10.99, 11.01, 16.99, 17.01},
        {SheetKind_Statement, 5.49, 5.51, 8.49, 8.51},
    };
    // Sorting the sides makes orientation irrelevant: 11 by 8.5 gives s = 8.5 and l = 11, the same
    // as 8.5 by 11.
    double s = std::fmin(a, b), l = std::fmax(a, b);
    // fmin/fmax drop a NaN; a NaN side must match no window.
    if (std::isnan(a) || std::isnan(b)) return SheetKind_Other;
    // Both sides must fit, bounds included: the long side of A4 and the short side of A3 share the
    // window 11.68 to 11.70. No two sheets overlap in both sides, so the order of the table does
    // not matter.
    for (const auto& sheet : sheets) {
        if (sheet.shortLo <= s && s <= sheet.shortHi && sheet.longLo <= l && l <= sheet.longHi) return sheet.kind;
    }
    return SheetKind_Other;
}
