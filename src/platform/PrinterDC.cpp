// Printer device contexts: device mode → job settings and sheet geometry; blits onto the
// current sheet; the document calls drive the job.
#include "platform/PrinterDC.h"

#include <algorithm>

#include "platform/CupsPrinter.h"
#include "platform/FailureReason.h"
#include "platform/PdfFilePrinter.h"
#include "platform/PrintThreads.h"
#include "platform/PrinterDCTesting.h"

namespace {

// Turns a device mode into job settings, works out the sheet from them and streams drawn sheets
// through an encoder into a job's sink. Create fixes the settings and geometry; BeginDocument
// opens sink and encoder, BeginPage and FinishPage bracket each sheet, and FinishDocument or
// AbortDocument ends the job. The flags documentOpen, pageOpen and failed guard these calls, and
// failed is never cleared, so no document can begin after a failure. The encoder holds the sink's
// raw pointer and is therefore destroyed first.
constexpr int kTechnology = 2;  // GetDeviceCaps index TECHNOLOGY
constexpr int kRasterPrinter = 2;
constexpr int kRasterCaps = 0x0001 | 0x0008 | 0x0080 | 0x0800 | 0x2000;  // bitblt, 64k, DI bitmap, stretchblt, stretchdib

// The private part starts dmSize bytes into the block, right after the public structure. Both
// sizes are checked before the signature is read; null means there is no such part.
const DEVMODE_PRIVATE* PrivatePart(const DEVMODEW* devMode) {
    if (!devMode || devMode->dmSize < sizeof(DEVMODEW) || devMode->dmDriverExtra < sizeof(DEVMODE_PRIVATE)) return nullptr;
    const DEVMODE_PRIVATE* part = (const DEVMODE_PRIVATE*)((const BYTE*)devMode + devMode->dmSize);
    return part->signature == DEVMODE_PRIVATE_SIGNATURE ? part : nullptr;
}

// An inch is 2540 units. Rounds down: A4's width of 21000 at 300 dpi is 2480.3, which gives 2480.
int HundredthsToPixels(int hundredthsOfMm, int dpi) { return (int)((long long)hundredthsOfMm * dpi / 2540); }
// Rounds up, so that a margin in pixels never falls short of the real one: 423 at 300 dpi is
// 49.96, which gives 50.
int HundredthsToPixelsUp(int hundredthsOfMm, int dpi) {
    return (int)(((long long)hundredthsOfMm * dpi + 2539) / 2540);
}

}  // namespace

// The capabilities give the defaults and the device mode overrides them where its dmFields bit is
// set; copies and a paper given by its size are judged by their values alone. caps.papers must
// have an entry at defaultPaper, the last resort for the paper.
JobSettings ResolveJobSettings(const PrinterCapabilities& caps, const DEVMODEW* dm) {
    JobSettings settings;
    DWORD fields = dm ? dm->dmFields : 0;
    settings.landscape = caps.defaultLandscape;
    if (fields & DM_ORIENTATION) settings.landscape = dm->dmOrientation == DMORIENT_LANDSCAPE;
    // A printer that takes no orientation keeps its default, whatever the device mode asked for;
    // the PDF printer is exempt.
    if (!caps.orientationSupported && !caps.isPdfPrinter) settings.landscape = caps.defaultLandscape;

    const PaperInfo* paper = nullptr;
    if (dm && (fields & DM_PAPERSIZE) && dm->dmPaperSize != 0) {
        // A code the printer does not list ends in the default paper below; the width and length
        // are not tried then.
        paper = caps.FindPaperByCode((WORD)dm->dmPaperSize);
    } else if (dm && dm->dmPaperWidth > 0 && dm->dmPaperLength > 0) {
        // No paper code: the size itself (tenths of a millimetre) picks the paper.
        int width = dm->dmPaperWidth * 10, length = dm->dmPaperLength * 10;
        paper = caps.FindPaperBySize(width, length);
        // Only the PDF printer takes a size it does not list, from 10 mm a side. It is stored
        // portrait with no margins: 3000 by 2000 tenths becomes 20000 by 30000, and only
        // settings.landscape turns the sheet.
        if (!paper && caps.isPdfPrinter && width >= 1000 && length >= 1000) {
            settings.paper.name = "Custom";
            settings.paper.width = std::min(width, length);
            settings.paper.length = std::max(width, length);
            settings.paper.pwgName = "custom_" + std::to_string(settings.paper.width) + "x" + std::to_string(settings.paper.length);
        }
    }
    // A width of 0 means that no custom size was set above.
    if (!paper && settings.paper.width == 0) paper = &caps.papers[caps.defaultPaper];
    if (paper) settings.paper = *paper;

    if (dm && dm->dmCopies > 1) settings.copies = std::min<int>(dm->dmCopies, caps.maxCopies);
    if (caps.collate && dm && (fields & DM_COLLATE)) settings.collated = dm->dmCollate != DMCOLLATE_FALSE;
    if (caps.duplex) {
        settings.duplex = caps.defaultDuplex;
        // A value outside the DMDUP_* range leaves the printer's default in place.
        if (dm && (fields & DM_DUPLEX) && dm->dmDuplex >= DMDUP_SIMPLEX && dm->dmDuplex <= DMDUP_HORIZONTAL)
            settings.duplex = dm->dmDuplex;
    }
    settings.monochrome = !caps.color || caps.defaultMonochrome;
    if (caps.color && dm && (fields & DM_COLOR)) settings.monochrome = dm->dmColor == DMCOLOR_MONOCHROME;
    // Bin numbers start at 1 and the index at 0: source 2 gives bin 1. Numbers past the list leave
    // -1.
    if (dm && (fields & DM_DEFAULTSOURCE) && dm->dmDefaultSource >= 1 && dm->dmDefaultSource <= (int)caps.bins.size())
        settings.bin = dm->dmDefaultSource - 1;

    settings.dpiX = caps.dpiX;
    settings.dpiY = caps.dpiY;
    // Only the PDF printer draws at any resolution; a real printer takes the ones it lists.
    if (caps.isPdfPrinter && dm && (fields & DM_PRINTQUALITY) && dm->dmPrintQuality >= 72 && dm->dmPrintQuality <= 1200) {
        // One quality value sets both axes unless a valid vertical one follows. The negative
        // DMRES_* values fail the range test and leave the printer's own resolution.
        settings.dpiX = dm->dmPrintQuality;
        settings.dpiY = settings.dpiX;
        if ((fields & DM_YRESOLUTION) && dm->dmYResolution >= 72 && dm->dmYResolution <= 1200)
            settings.dpiY = dm->dmYResolution;
    }
    settings.rasterRgb = caps.rasterRgb;
    settings.rasterGray = caps.rasterGray;
    if (caps.isPdfPrinter) {
        settings.format = DocumentFormat_Pdf;
    } else {
        const DEVMODE_PRIVATE* part = PrivatePart(dm);
        int wanted = part ? (int)part->documentFormat : (int)DocumentFormat_Auto;
        // An explicit wish is taken here without asking whether the printer accepts it;
        // BeginDocument can still turn PDF into raster. Without a wish, raster wins if the printer
        // takes it in at least one colour type.
        if (wanted == DocumentFormat_PwgRaster || wanted == DocumentFormat_Pdf) {
            settings.format = (DocumentFormat)wanted;
        } else if (caps.acceptsPwgRaster && (caps.rasterRgb || caps.rasterGray)) {
            settings.format = DocumentFormat_PwgRaster;
        } else {
            settings.format = DocumentFormat_Pdf;
        }
    }
    return settings;
}

PrinterDC::PrinterDC() = default;

// Destroying the context with a document still open cancels its job.
PrinterDC::~PrinterDC() { Discard(); }

// Exactly one of pdfPrinter and cupsPrinter is set in the result, and BeginDocument relies on
// that. Null also comes back when the margins leave nothing to print on.
std::unique_ptr<PrinterDC> PrinterDC::Create(const std::string& printerName, const DEVMODEW* devMode) {
    std::unique_ptr<PrinterDC> dc(new PrinterDC());
    if (PdfFilePrinter::IsPdfPrinterName(printerName)) {
        dc->pdfPrinter = PdfFilePrinter::Open(printerName);
        if (!dc->pdfPrinter) return nullptr;
        dc->capabilities = dc->pdfPrinter->Capabilities();
    } else {
        dc->cupsPrinter = CupsPrinter::Open(printerName);
        if (!dc->cupsPrinter) return nullptr;
        dc->capabilities = dc->cupsPrinter->Capabilities();
    }
    dc->settings = ResolveJobSettings(dc->capabilities, devMode);
    const JobSettings& s = dc->settings;
    const PaperInfo& paper = s.paper;
    int width = HundredthsToPixels(paper.width, s.dpiX), height = HundredthsToPixels(paper.length, s.dpiY);
    int left = HundredthsToPixelsUp(paper.left, s.dpiX), right = HundredthsToPixelsUp(paper.right, s.dpiX);
    int top = HundredthsToPixelsUp(paper.top, s.dpiY), bottom = HundredthsToPixelsUp(paper.bottom, s.dpiY);
    // Past this test both printable extents are above zero.
    if (width <= left + right || height <= top + bottom) return nullptr;
    dc->sheet.dpiX = s.dpiX;
    dc->sheet.dpiY = s.dpiY;
    dc->sheet.landscape = s.landscape;
    double paperWidthPoints = paper.width * 72.0 / 2540, paperLengthPoints = paper.length * 72.0 / 2540;
    dc->sheet.widthPoints = s.landscape ? paperLengthPoints : paperWidthPoints;
    dc->sheet.heightPoints = s.landscape ? paperWidthPoints : paperLengthPoints;
    if (s.landscape) {
        // Turned a quarter to the left: the paper's bottom margin is now on the left, its left
        // margin at the top.
        dc->sheet.width = height;
        dc->sheet.height = width;
        // The resolutions turn with the sheet, whose x axis now runs along the paper's length: 600
        // by 1200 dpi becomes 1200 by 600.
        dc->sheet.dpiX = s.dpiY;
        dc->sheet.dpiY = s.dpiX;
        dc->offsetX = bottom;
        dc->offsetY = left;
        dc->printableWidth = height - top - bottom;
        dc->printableHeight = width - left - right;
    } else {
        dc->sheet.width = width;
        dc->sheet.height = height;
        dc->offsetX = left;
        dc->offsetY = top;
        dc->printableWidth = width - left - right;
        dc->printableHeight = height - top - bottom;
    }
    return dc;
}

int PrinterDC::DeviceCaps(int index) const {
    switch (index) {
    case kTechnology: return kRasterPrinter;
    // Pixels times 25.4 / dpi in whole numbers, rounded down: 2480 pixels at 300 dpi give 209 mm.
    case HORZSIZE: return (int)((long long)printableWidth * 254 / (sheet.dpiX * 10));
    case VERTSIZE: return (int)((long long)printableHeight * 254 / (sheet.dpiY * 10));
    case HORZRES: return printableWidth;
    case VERTRES: return printableHeight;
    case BITSPIXEL: return 24;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return kRasterCaps;
    case LOGPIXELSX: return sheet.dpiX;
    case LOGPIXELSY: return sheet.dpiY;
    case PHYSICALWIDTH: return sheet.width;
    case PHYSICALHEIGHT: return sheet.height;
    case PHYSICALOFFSETX: return offsetX;
    case PHYSICALOFFSETY: return offsetY;
    default: return 0;
    }
}

BOOL PrinterDC::StretchFromBitmap(const GdiBitmap& source, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY,
                                  int dstW, int dstH, DWORD rop) {
    // Drawing works only between BeginPage and FinishPage, and only as a plain copy.
    if (!pageOpen || failed || !encoder || rop != SRCCOPY) return FALSE;
    // DC coordinates start at the printable area; the encoder's at the sheet's corner.
    return encoder->Draw(source, srcX, srcY, srcW, srcH, dstX + offsetX, dstY + offsetY, dstW, dstH,
                         stretchMode == HALFTONE)
               ? TRUE
               : FALSE;
}

int PrinterDC::BeginDocument(const DOCINFOW* info) {
    if (documentOpen || failed) return -1;
    if (PrintCancelRequested()) {
        RecordFailureReason("printing was interrupted before the document started");
        return -1;
    }
    settings.title = info ? SpoolerUtf8FromWide(info->lpszDocName) : std::string();
    if (cupsPrinter) {
        const PrinterCapabilities& caps = capabilities;
        // Must come before StartJob: the job receives these settings, and the encoder below is
        // chosen by the same format.
        if (settings.format == DocumentFormat_Pdf && !caps.acceptsPdf && caps.acceptsPwgRaster) {
            settings.format = DocumentFormat_PwgRaster;
        }
        sink = cupsPrinter->StartJob(settings);
    } else {
        sink = pdfPrinter->StartJob(settings);
    }
    if (!sink) return -1;
    // Sheets are encoded on threads of their own while the job draws the next ones.
    int encoders = PlanPrintThreadsForSheet(sheet.width, sheet.height).encoders;
    encoder = settings.format == DocumentFormat_PwgRaster ? NewRasterPageEncoder(sink.get(), sheet, settings, encoders)
                                                          : NewPdfPageEncoder(sink.get(), sheet, encoders);
    // A job without an encoder could never be filled, so it is cancelled at once.
    if (!encoder) {
        sink->Cancel();
        sink.reset();
        return -1;
    }
    // Set only when sink and encoder both exist, which lets the page calls use the encoder without
    // testing it.
    documentOpen = true;
    sheets = 0;
    return 1;
}

int PrinterDC::BeginPage() {
    if (!documentOpen || failed) return -1;
    // A second call on an open page succeeds without starting another sheet.
    if (pageOpen) return 1;
    if (!encoder->BeginSheet()) {
        failed = true;
        return -1;
    }
    pageOpen = true;
    return 1;
}

int PrinterDC::FinishPage() {
    if (!documentOpen || !pageOpen || failed) return -1;
    pageOpen = false;
    // An interrupted job ends at the next sheet: the caller aborts, which cancels the job.
    if (PrintCancelRequested()) {
        RecordFailureReason("printing was interrupted after " + std::to_string(sheets) + " sheet(s)");
        // documentOpen stays true, so that AbortDocument still works after a failed sheet.
        failed = true;
        return -1;
    }
    if (!encoder->EndSheet()) {
        failed = true;
        return -1;
    }
    sheets++;
    return 1;
}

int PrinterDC::FinishDocument() {
    if (!documentOpen || failed) return -1;
    // Ends a page the caller left open. If that fails, the document stays open for AbortDocument
    // or the destructor to cancel.
    if (pageOpen && FinishPage() <= 0) return -1;
    // The encoder finishes and is destroyed before the sink is closed, because it writes through
    // the sink.
    bool ok = encoder->Finish();
    encoder.reset();
    SpooledJobInfo info;
    if (ok) ok = sink->Finish(&info);
    if (!ok) {
        sink->Cancel();
        sink.reset();
        documentOpen = false;
        failed = true;
        return -1;
    }
    sink.reset();
    documentOpen = false;
    info.sheets = sheets;
    RecordSpooledJob(info);
    return 1;
}

int PrinterDC::AbortDocument() {
    if (!documentOpen) return -1;
    Discard();
    return 1;
}

// Leaves failed as it is: after an abort without a failure, a new document can begin.
void PrinterDC::Discard() {
    // Cancel first: the encoder's trailer, written as it is destroyed, then goes nowhere.
    if (sink) sink->Cancel();
    encoder.reset();
    sink.reset();
    documentOpen = false;
    pageOpen = false;
}
