// What a printer offers (papers, bins, duplex, colour, resolution), shared by the CUPS
// printers, the built-in PDF printer and the printer DC.
#pragma once

#include <string>
#include <vector>

#include "platform/Spooler.h"
#include "platform/WinTypes.h"

// One paper size. Lengths are in hundredths of a millimetre (IPP's unit), portrait.
struct PaperInfo {
    WORD code = 0;       // DMPAPER_* for the standard sizes, DMPAPER_USER + n for others
    std::string name;    // "A4", "Letter"... for the standard sizes, the PWG name otherwise
    std::string pwgName; // PWG self-describing name, e.g. "iso_a4_210x297mm"
    int width = 0;
    int length = 0;
    int left = 0, right = 0, top = 0, bottom = 0;  // unprintable margins
};

enum DocumentFormat { DocumentFormat_Auto = 0, DocumentFormat_PwgRaster = 1, DocumentFormat_Pdf = 2 };

struct PrinterCapabilities {
    std::string name;  // the full printer name as given to OpenPrinterW (UTF-8)
    std::string deviceUri;
    std::string makeAndModel;
    std::string info;
    std::string location;
    bool isPdfPrinter = false;
    bool isDefault = false;
    int printerState = 3;  // IPP printer-state: 3 idle, 4 processing, 5 stopped

    std::vector<PaperInfo> papers;
    int defaultPaper = 0;  // index into papers
    std::vector<std::string> bins;  // media-source keywords; bin number = index + 1
    bool duplex = false;
    bool color = false;
    bool defaultMonochrome = false;
    int defaultDuplex = 1;      // DMDUP_*
    bool defaultLandscape = false;
    bool orientationSupported = false;
    int dpiX = 300, dpiY = 300;
    int maxCopies = 1;
    // Copies can be asked for collated (1 2 3, 1 2 3) or not (1 1, 2 2, 3 3):
    // multiple-document-handling offers both.
    bool collate = false;
    bool printScalingNone = false;  // the printer takes print-scaling=none

    bool acceptsPwgRaster = false;
    bool acceptsPdf = false;
    bool rasterRgb = true;   // srgb_8 accepted
    bool rasterGray = true;  // sgray_8 accepted

    const PaperInfo* FindPaperByCode(int code) const;
    // Within a millimetre either way, portrait or landscape.
    const PaperInfo* FindPaperBySize(int width, int length) const;
};

// The standard sizes this system names (DMPAPER code, display name, PWG name, size).
struct StandardPaper {
    WORD code;
    const char* name;
    const char* pwgName;
    int width;
    int length;
};
const StandardPaper* StandardPaperBySize(int width, int length);
const StandardPaper* StandardPaperByCode(int code);
extern const StandardPaper kStandardPapers[7];

// What one job asks for, resolved from a device mode against the printer's capabilities.
struct JobSettings {
    std::string title;
    PaperInfo paper;
    bool landscape = false;
    int copies = 1;
    bool collated = true;  // with several copies: whole sets one after the other
    int duplex = DMDUP_SIMPLEX;  // DMDUP_*
    bool monochrome = false;
    int bin = -1;  // index into PrinterCapabilities::bins; -1 lets the printer choose
    DocumentFormat format = DocumentFormat_Pdf;  // never Auto here
    bool rasterRgb = true;   // raster colour types the printer takes
    bool rasterGray = true;
    int dpiX = 300, dpiY = 300;
};

// Where a job's encoded bytes go: a CUPS job's document or a PDF file.
class JobSink {
public:
    virtual ~JobSink() = default;
    // False when the spooler refused the data; the job is then lost.
    virtual bool Write(const unsigned char* data, size_t size) = 0;
    // Closes the document; false when the spooler did not accept it.
    virtual bool Finish(SpooledJobInfo* info) = 0;
    virtual void Cancel() = 0;
};

// Internal to the spooler modules. Through the code-page codec; ill-formed text replaced.
std::string SpoolerUtf8FromWide(const WCHAR* text);
std::u16string SpoolerWideFromUtf8(const std::string& text);
void RecordSpooledJob(const SpooledJobInfo& info);
