// Spooler calls (printers, device modes, capabilities) with their Windows layouts, over CUPS
// and the built-in PDF printer.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Gdi.h"
#include "platform/WinTypes.h"

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

// The device mode as the spooler hands it out: a 220-byte fixed part (the printer half of
// the display/printer union only), followed by dmDriverExtra driver-private bytes.
typedef struct _devicemodeW {
    WCHAR dmDeviceName[CCHDEVICENAME];  // truncated to 31 units; CreateDCW takes the full name
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;         // size of the fixed part: 220
    WORD dmDriverExtra;  // bytes after the fixed part
    DWORD dmFields;      // DM_* bits: the fields this printer honours
    SHORT dmOrientation;
    SHORT dmPaperSize;
    SHORT dmPaperLength;  // tenths of a millimetre; used for the media when dmPaperSize is 0
    SHORT dmPaperWidth;   // tenths of a millimetre
    SHORT dmScale;
    SHORT dmCopies;
    SHORT dmDefaultSource;  // 1-based index into the DC_BINS list; 0 lets the printer choose
    SHORT dmPrintQuality;   // x resolution in dpi
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    WCHAR dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmNup;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;
static_assert(sizeof(DEVMODEW) == 220, "DEVMODEW must keep the Windows layout");
static_assert(offsetof(DEVMODEW, dmFields) == 72 && offsetof(DEVMODEW, dmColor) == 92 &&
                  offsetof(DEVMODEW, dmFormName) == 102 && offsetof(DEVMODEW, dmBitsPerPel) == 168,
              "DEVMODEW field offsets must match Windows");

#define DM_SPECVERSION 0x0401

// dmFields bits.
#define DM_ORIENTATION 0x00000001L
#define DM_PAPERSIZE 0x00000002L
#define DM_PAPERLENGTH 0x00000004L
#define DM_PAPERWIDTH 0x00000008L
#define DM_SCALE 0x00000010L
#define DM_COPIES 0x00000100L
#define DM_DEFAULTSOURCE 0x00000200L
#define DM_PRINTQUALITY 0x00000400L
#define DM_COLOR 0x00000800L
#define DM_DUPLEX 0x00001000L
#define DM_YRESOLUTION 0x00002000L
#define DM_TTOPTION 0x00004000L
#define DM_COLLATE 0x00008000L
#define DM_FORMNAME 0x00010000L
#define DM_MEDIATYPE 0x02000000L

#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2

// Paper codes; sizes without a code are listed by DC_PAPERS as DMPAPER_USER + n.
#define DMPAPER_LETTER 1
#define DMPAPER_LETTERSMALL 2
#define DMPAPER_TABLOID 3
#define DMPAPER_LEDGER 4
#define DMPAPER_LEGAL 5
#define DMPAPER_STATEMENT 6
#define DMPAPER_EXECUTIVE 7
#define DMPAPER_A3 8
#define DMPAPER_A4 9
#define DMPAPER_A4SMALL 10
#define DMPAPER_A5 11
#define DMPAPER_B4 12
#define DMPAPER_B5 13
#define DMPAPER_USER 256

// Bin codes. This layer numbers a printer's media sources 1, 2, 3... in the order the
// printer lists them (DC_BINS); the Windows names are kept for callers that compare.
#define DMBIN_UPPER 1
#define DMBIN_ONLYONE 1
#define DMBIN_LOWER 2
#define DMBIN_MIDDLE 3
#define DMBIN_MANUAL 4
#define DMBIN_ENVELOPE 5
#define DMBIN_ENVMANUAL 6
#define DMBIN_AUTO 7
#define DMBIN_TRACTOR 8
#define DMBIN_SMALLFMT 9
#define DMBIN_LARGEFMT 10
#define DMBIN_LARGECAPACITY 11
#define DMBIN_CASSETTE 14
#define DMBIN_FORMSOURCE 15
#define DMBIN_USER 256

#define DMDUP_SIMPLEX 1
#define DMDUP_VERTICAL 2
#define DMDUP_HORIZONTAL 3

#define DMCOLOR_MONOCHROME 1
#define DMCOLOR_COLOR 2

// The driver-private bytes this layer puts after the fixed part of its device modes.
#define DEVMODE_PRIVATE_SIGNATURE 0x4D445256u
typedef struct _DEVMODE_PRIVATE {
    DWORD signature;        // DEVMODE_PRIVATE_SIGNATURE
    WORD version;           // 1
    WORD documentFormat;    // 0: the printer's best, 1: PWG raster, 2: PDF
    DWORD reserved[2];
} DEVMODE_PRIVATE;

#define DMCOLLATE_FALSE 0
#define DMCOLLATE_TRUE 1

// Level-2 printer information: a 136-byte fixed part (64-bit layout); the strings and the
// device mode it points to follow it in the same buffer.
typedef struct _PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;  // the full name to pass to CreateDCW
    LPWSTR pShareName;
    LPWSTR pPortName;    // the device URI
    LPWSTR pDriverName;  // make and model
    LPWSTR pComment;
    LPWSTR pLocation;
    LPDEVMODEW pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;
static_assert(sizeof(PRINTER_INFO_2W) == 136, "PRINTER_INFO_2W must keep the 64-bit Windows layout");

// Level-4 information from EnumPrintersW: the name only.
typedef struct _PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W;

#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040

#define PRINTER_STATUS_PAUSED 0x00000001
#define PRINTER_STATUS_ERROR 0x00000002
#define PRINTER_STATUS_OFFLINE 0x00000080
#define PRINTER_STATUS_PRINTING 0x00000400

#define PRINTER_ENUM_DEFAULT 0x00000001
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_CONNECTIONS 0x00000004

typedef struct _PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPDEVMODEW pDevMode;
    DWORD DesiredAccess;
} PRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

// DocumentPropertiesW modes.
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_IN_BUFFER DM_MODIFY
#define DM_IN_PROMPT DM_PROMPT
#define DM_OUT_BUFFER DM_COPY
#define DM_OUT_DEFAULT DM_UPDATE

#define IDOK 1
#define IDCANCEL 2

// DeviceCapabilitiesW queries. Buffers: DC_BINS WORD[n]; DC_BINNAMES WCHAR[n][24];
// DC_PAPERS WORD[n]; DC_PAPERNAMES WCHAR[n][64]; DC_PAPERSIZE POINT[n] in tenths of a
// millimetre; DC_ENUMRESOLUTIONS LONG[n][2]. The count is returned; -1 on failure.
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_FILEDEPENDENCIES 14
#define DC_TRUETYPE 15
#define DC_PAPERNAMES 16
#define DC_ORIENTATION 17
#define DC_COPIES 18
#define DC_COLLATE 22
#define DC_MANUFACTURER 23
#define DC_MODEL 24
#define DC_COLORDEVICE 32

#define CCHBINNAME 24
#define CCHPAPERNAME 64

// A printer name is a CUPS queue ("name" or "name/instance"), an ipp:// or ipps:// URI, or
// the built-in PDF printer: "PDF" (writes "<document name>.printed.pdf" in the current
// folder, never over an existing file) or "PDF:/path/out.pdf". A null name opens the default
// printer. The handle is closed with ClosePrinter.
BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, LPPRINTER_DEFAULTSW defaults);
BOOL ClosePrinter(HANDLE printer);
// Level 2 only. With too small a buffer: FALSE and *needed set to the size required.
BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD bufferSize, DWORD* needed);
// mode 0: the size of the full device mode (fixed part + private bytes). DM_OUT_BUFFER: the
// printer's defaults (merged with `input` when DM_IN_BUFFER is set) into `output`; IDOK.
// Negative on failure. `window` must be null: this layer never prompts.
LONG DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR deviceName, PDEVMODEW output, PDEVMODEW input,
                         DWORD mode);
// `output` null: only the count. `port` is ignored.
int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW* devMode);
// The CUPS default destination, else "PDF". *count is in UTF-16 units including the
// terminator; too small a buffer gives FALSE with *count set to the size needed.
BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* count);
// Level 4 only: CUPS destinations, then the built-in "PDF" printer.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, BYTE* buffer, DWORD bufferSize, DWORD* needed,
                   DWORD* returned);
// A printer DC for `device` (a printer name as for OpenPrinterW) set up from `devMode`
// (null: the printer's defaults). Deleted with DeleteDC.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode);

// Not in the Windows interface: where the last document ended by EndDoc on this thread went,
// for the command line's report. False when no document was spooled yet.
struct SpooledJobInfo {
    std::string printerName;  // UTF-8
    int jobId = 0;            // CUPS job id; 0 for the PDF printer
    std::string outputPath;   // the file the PDF printer wrote; empty for CUPS
    int sheets = 0;
};
bool LastSpooledJob(SpooledJobInfo* info);

// Why a spooler call failed is recorded with RecordFailureReason (platform/FailureReason.h).

// Not in the Windows interface: asks every print job in progress, on any thread, to stop as
// soon as it can: a CUPS job is cancelled on the printer, a PDF file is not written, and no
// new document starts. Safe to call from a signal handler; it lasts until the process ends.
void RequestPrintCancel();
bool PrintCancelRequested();
// Not in the Windows interface: removes the unfinished output files of the jobs in progress,
// for a program that ends without waiting for them (a job stuck in a page that never ends).
// Not for a signal handler; the jobs fail if they go on.
void RemoveUnfinishedOutputs();

// Not in the Windows interface: what a printer reports about a job it accepted.
enum SpooledJobState {
    SpooledJobState_Unknown = 0,     // the printer does not tell (or no longer knows the job)
    SpooledJobState_Pending = 3,     // IPP job-state values
    SpooledJobState_Held = 4,
    SpooledJobState_Processing = 5,
    SpooledJobState_Stopped = 6,
    SpooledJobState_Canceled = 7,
    SpooledJobState_Aborted = 8,
    SpooledJobState_Completed = 9,
};
struct SpooledJobStatus {
    SpooledJobState state = SpooledJobState_Unknown;
    std::string reasons;  // job-state-reasons and job-state-message, comma-separated
};
// Asks the printer of a job LastSpooledJob reported for its state until the job has ended
// (canceled, aborted, completed or stopped), the printer stays silent for the printer time
// limit, or `seconds` have passed; the last state seen is in *status. False when no state
// could be had at all (the PDF printer has none).
bool WaitForSpooledJob(const SpooledJobInfo& job, double seconds, SpooledJobStatus* status);
const char* SpooledJobStateName(SpooledJobState state);
