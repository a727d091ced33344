// How a device mode is resolved against what a printer offers: only the fields the printer
// honours count, values it cannot take fall back to its defaults, and the document format
// is the best the printer accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/PrinterCapabilities.h"
#include "platform/PrinterDC.h"
#include "platform/PrinterDCTesting.h"
#include "platform/Spooler.h"

namespace {

// Builds the printer that the cases below start from and then alter. Paper sizes are in hundredths
// of a millimetre, so A4 is 21000 by 29700. The order of the lists matters: A4 comes first and is
// the expected default, defaultPaper = 1 selects Letter, and bins are reported by their index.
// Fields not set here, such as the resolution and the raster colour types, keep the defaults of
// PrinterCapabilities.
PrinterCapabilities OfficePrinter() {
    PrinterCapabilities caps;
    caps.name = "office";
    PaperInfo a4{DMPAPER_A4, "A4", "iso_a4_210x297mm", 21000, 29700, 300, 400, 500, 600};
    PaperInfo letter{DMPAPER_LETTER, "Letter", "na_letter_8.5x11in", 21590, 27940, 300, 400, 500, 600};
    // This paper has no standard code, so a device mode reaches it through DMPAPER_USER.
    PaperInfo postcard{DMPAPER_USER, "jpn_hagaki_100x148mm", "jpn_hagaki_100x148mm", 10000, 14800, 0, 0, 0, 0};
    caps.papers = {a4, letter, postcard};
    caps.bins = {"auto", "tray-1", "tray-2"};
    caps.duplex = true;
    caps.color = true;
    caps.orientationSupported = true;
    caps.maxCopies = 99;
    // Both formats are accepted, so a case expecting raster also shows that raster is preferred
    // when nothing asks for PDF.
    caps.acceptsPwgRaster = true;
    caps.acceptsPdf = true;
    return caps;
}

// A device mode as a driver lays it out: the public DEVMODEW with the private part directly behind
// it in one block. The constructor fills in a plain A4, portrait, single-copy, simplex colour job,
// and each case changes only what it is about.
struct DevModeBuffer {
    DevModeBuffer() {
        // Zeroing comes first because later results depend on it: dmDefaultSource stays 0, which
        // leaves the bin to the printer, and the paper width and length stay 0, meaning no size is
        // given.
        std::memset(bytes, 0, sizeof(bytes));
        dm()->dmSize = sizeof(DEVMODEW);
        // The private part counts only if this size covers it; one case below shortens it to 4.
        dm()->dmDriverExtra = sizeof(DEVMODE_PRIVATE);
        // The bits say which fields are meant. Those for paper width, paper length and resolution
        // are left out, yet the case that gives a size without a paper code still expects that
        // size to be used.
        dm()->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR | DM_DUPLEX;
        dm()->dmOrientation = DMORIENT_PORTRAIT;
        dm()->dmPaperSize = DMPAPER_A4;
        dm()->dmCopies = 1;
        dm()->dmColor = DMCOLOR_COLOR;
        dm()->dmDuplex = DMDUP_SIMPLEX;
        DEVMODE_PRIVATE* part = (DEVMODE_PRIVATE*)(bytes + sizeof(DEVMODEW));
        part->signature = DEVMODE_PRIVATE_SIGNATURE;
        part->version = 1;
    }
    DEVMODEW* dm() { return (DEVMODEW*)bytes; }
    DEVMODE_PRIVATE* part() { return (DEVMODE_PRIVATE*)(bytes + sizeof(DEVMODEW)); }
    // The byte array is read through structure pointers, so it needs an alignment that suits them.
    alignas(8) BYTE bytes[sizeof(DEVMODEW) + sizeof(DEVMODE_PRIVATE)];
};

// Each row names a change to the printer, a change to the device mode and the settings expected
// from the two together. A bin of -1 means that none was chosen; otherwise it is an index from 0,
// so dmDefaultSource 3 becomes 2, the last of the three bins, and 4 falls back to -1.
TEST(JobSettingsTest, DeviceModeAgainstCapabilities) {
    struct Case {
        const char* what;
        std::function<void(PrinterCapabilities&)> printer;
        std::function<void(DevModeBuffer&)> devMode;
        std::string paper;
        int copies, duplex, bin;
        bool monochrome, landscape;
        DocumentFormat format;
    } cases[] = {
        {"defaults", [](PrinterCapabilities&) {}, [](DevModeBuffer&) {}, "A4", 1, DMDUP_SIMPLEX, -1, false, false,
         DocumentFormat_PwgRaster},
        {"copies beyond the printer's limit", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) { b.dm()->dmCopies = 500; }, "A4", 99, DMDUP_SIMPLEX, -1, false, false,
         DocumentFormat_PwgRaster},
        {"duplex on a simplex printer", [](PrinterCapabilities& c) { c.duplex = false; },
         [](DevModeBuffer& b) { b.dm()->dmDuplex = DMDUP_VERTICAL; }, "A4", 1, DMDUP_SIMPLEX, -1, false, false,
         DocumentFormat_PwgRaster},
        {"duplex without its field bit", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) {
             // The value is valid and the printer can do duplex, so only the cleared bit can make
             // the result simplex.
             b.dm()->dmDuplex = DMDUP_HORIZONTAL;
             b.dm()->dmFields &= ~DM_DUPLEX;
         },
         "A4", 1, DMDUP_SIMPLEX, -1, false, false, DocumentFormat_PwgRaster},
        {"duplex value out of range", [](PrinterCapabilities&) {}, [](DevModeBuffer& b) { b.dm()->dmDuplex = 7; },
         "A4", 1, DMDUP_SIMPLEX, -1, false, false, DocumentFormat_PwgRaster},
        {"colour asked of a monochrome printer", [](PrinterCapabilities& c) { c.color = false; },
         [](DevModeBuffer&) {}, "A4", 1, DMDUP_SIMPLEX, -1, true, false, DocumentFormat_PwgRaster},
        {"bins are numbered from 1", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) { b.dm()->dmDefaultSource = 3; }, "A4", 1, DMDUP_SIMPLEX, 2, false, false,
         DocumentFormat_PwgRaster},
        {"bin 0 lets the printer choose", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) { b.dm()->dmDefaultSource = 0; }, "A4", 1, DMDUP_SIMPLEX, -1, false, false,
         DocumentFormat_PwgRaster},
        {"bin past the last", [](PrinterCapabilities&) {}, [](DevModeBuffer& b) { b.dm()->dmDefaultSource = 4; },
         "A4", 1, DMDUP_SIMPLEX, -1, false, false, DocumentFormat_PwgRaster},
        {"paper the printer lacks: its default", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) { b.dm()->dmPaperSize = DMPAPER_A3; }, "A4", 1, DMDUP_SIMPLEX, -1, false, false,
         DocumentFormat_PwgRaster},
        {"paper by its user code", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) { b.dm()->dmPaperSize = DMPAPER_USER; }, "jpn_hagaki_100x148mm", 1, DMDUP_SIMPLEX, -1,
         false, false, DocumentFormat_PwgRaster},
        {"no paper code: the size, turned", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) {
             // The device mode gives sizes in tenths of a millimetre: 2794 by 2159 is 27940 by
             // 21590 in the units of the paper list. That is Letter with its sides swapped, so it
             // has to match either way round, and landscape stays false.
             b.dm()->dmPaperSize = 0;
             b.dm()->dmPaperWidth = 2794;
             b.dm()->dmPaperLength = 2159;
         },
         "Letter", 1, DMDUP_SIMPLEX, -1, false, false, DocumentFormat_PwgRaster},
        {"no paper code, no size", [](PrinterCapabilities& c) { c.defaultPaper = 1; },
         [](DevModeBuffer& b) { b.dm()->dmPaperSize = 0; }, "Letter", 1, DMDUP_SIMPLEX, -1, false, false,
         DocumentFormat_PwgRaster},
        {"landscape", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) { b.dm()->dmOrientation = DMORIENT_LANDSCAPE; }, "A4", 1, DMDUP_SIMPLEX, -1, false, true,
         DocumentFormat_PwgRaster},
        {"landscape on a printer that cannot turn", [](PrinterCapabilities& c) { c.orientationSupported = false; },
         [](DevModeBuffer& b) { b.dm()->dmOrientation = DMORIENT_LANDSCAPE; }, "A4", 1, DMDUP_SIMPLEX, -1, false,
         false, DocumentFormat_PwgRaster},
        {"PDF only", [](PrinterCapabilities& c) { c.acceptsPwgRaster = false; }, [](DevModeBuffer&) {}, "A4", 1,
         DMDUP_SIMPLEX, -1, false, false, DocumentFormat_Pdf},
        {"raster without a usable colour type", [](PrinterCapabilities& c) { c.rasterRgb = c.rasterGray = false; },
         [](DevModeBuffer&) {}, "A4", 1, DMDUP_SIMPLEX, -1, false, false, DocumentFormat_Pdf},
        {"PDF asked in the private part", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) { b.part()->documentFormat = DocumentFormat_Pdf; }, "A4", 1, DMDUP_SIMPLEX, -1, false,
         false, DocumentFormat_Pdf},
        {"private part with a foreign signature is ignored", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) {
             b.part()->documentFormat = DocumentFormat_Pdf;
             // The format is still a valid request for PDF, so getting raster shows that the
             // signature is checked before the rest of the part is used.
             b.part()->signature = 0x12345678;
         },
         "A4", 1, DMDUP_SIMPLEX, -1, false, false, DocumentFormat_PwgRaster},
        {"private part cut off is ignored", [](PrinterCapabilities&) {},
         [](DevModeBuffer& b) {
             b.part()->documentFormat = DocumentFormat_Pdf;
             // The bytes are still in the buffer, but the declared size ends before the whole
             // private part, so its format must not be used.
             b.dm()->dmDriverExtra = 4;
         },
         "A4", 1, DMDUP_SIMPLEX, -1, false, false, DocumentFormat_PwgRaster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh printer and device mode for each row keep one case's changes out of the next.
        // Both changes have to be made before the settings are resolved.
        PrinterCapabilities caps = OfficePrinter();
        c.printer(caps);
        DevModeBuffer buffer;
        c.devMode(buffer);
        JobSettings settings = ResolveJobSettings(caps, buffer.dm());
        EXPECT_EQ(settings.paper.name, c.paper);
        EXPECT_EQ(settings.copies, c.copies);
        EXPECT_EQ(settings.duplex, c.duplex);
        EXPECT_EQ(settings.bin, c.bin);
        EXPECT_EQ(settings.monochrome, c.monochrome);
        EXPECT_EQ(settings.landscape, c.landscape);
        EXPECT_EQ(settings.format, c.format);
    }
}

// The PDF printer takes any page size given by size alone, and any resolution it is asked for.
TEST(JobSettingsTest, PdfPrinterCustomSizeAndResolution) {
    PrinterCapabilities caps = OfficePrinter();
    caps.isPdfPrinter = true;
    DevModeBuffer buffer;
    buffer.dm()->dmPaperSize = 0;
    // 600 points are 600 / 72 x 25.4 = 211.67 mm, rounded to 2117 tenths of a millimetre. The
    // resolved paper is in hundredths, hence 21170 below.
    buffer.dm()->dmPaperWidth = 2117;  // 600 x 600 points
    buffer.dm()->dmPaperLength = 2117;
    // The resolution bits are not in the buffer's usual mask and have to be added for the two
    // values to count.
    buffer.dm()->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    buffer.dm()->dmPrintQuality = 150;
    buffer.dm()->dmYResolution = 150;
    JobSettings settings = ResolveJobSettings(caps, buffer.dm());
    EXPECT_EQ(settings.paper.width, 21170);
    EXPECT_EQ(settings.paper.length, 21170);
    EXPECT_EQ(settings.dpiX, 150);
    EXPECT_EQ(settings.dpiY, 150);
    // The printer description also accepts PWG raster, but a PDF printer has to get PDF.
    EXPECT_EQ(settings.format, DocumentFormat_Pdf);
    // A real printer keeps its own resolution.
    caps.isPdfPrinter = false;
    // The same device mode on an ordinary printer: no listed paper is 21170 square, so the default
    // A4 is used, and the requested 150 dpi gives way to the printer's 300.
    settings = ResolveJobSettings(caps, buffer.dm());
    EXPECT_EQ(settings.dpiX, 300);
    EXPECT_EQ(settings.paper.name, "A4");
}

}  // namespace
