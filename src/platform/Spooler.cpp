// The spooler calls: printer handles, level-2 information, device modes and capabilities,
// answered from CUPS destinations or the built-in PDF printer.
#include "platform/Spooler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/CupsPrinter.h"
#include "platform/FailureReason.h"
#include "platform/PdfFilePrinter.h"
#include "platform/PrinterCapabilities.h"
#include "platform/PrinterDC.h"

namespace {

// Answers Windows-style printer calls by turning a printer's reported capabilities into the
// structures those calls return. OpenPrinterW fetches the capabilities once and keeps them in a
// handle, from which GetPrinterW and DocumentPropertiesW answer until ClosePrinter frees it.
// DeviceCapabilitiesW takes a device name instead and goes through a short-lived cache shared by
// the threads. Variable-size results are built by running the same layout code twice, first to
// measure and then to write. The last spooled job is kept per thread, while the cancel request is
// one flag for the whole process.
constexpr DWORD kHandleMagic = 0x50525448u;
// Capabilities are asked for several times while one job is set up (open, bins, DC); a
// short memory saves the round trips without hiding a printer's change for long.
constexpr auto kCapabilitiesLifetime = std::chrono::seconds(3);

// What a HANDLE from OpenPrinterW points to. The capabilities are a snapshot taken at opening, so
// a handle kept open does not see later changes of the printer.
struct PrinterHandle {
    DWORD magic = kHandleMagic;
    PrinterCapabilities capabilities;
};

// Not recursive: FetchCapabilities, ResolveDeviceName and HandleOf lock it themselves, so a caller
// must not hold it when calling them.
std::mutex spoolerLock;  // guards the three tables below
std::set<PrinterHandle*> openHandles;
// The time comes from the steady clock, so setting the system's wall clock neither prolongs nor
// expires an entry.
struct CachedCapabilities {
    std::chrono::steady_clock::time_point fetched;
    PrinterCapabilities capabilities;
};
std::map<std::string, CachedCapabilities> capabilitiesCache;
// A device mode holds only 31 units of the name; full names opened here, to find them again.
std::set<std::string> knownNames;

// Each thread sees only the job it recorded itself; empty until RecordSpooledJob has run on that
// thread.
thread_local std::optional<SpooledJobInfo> lastJob;

// Returns a copy of a fresh cache entry or asks the printer. The lock is released while the
// printer is asked, so a slow one does not hold up other threads; two threads may then query the
// same name, and the later result replaces the earlier. A failure is not cached, so the next call
// asks again.
bool FetchCapabilities(const std::string& name, PrinterCapabilities* out) {
    {
        std::lock_guard<std::mutex> guard(spoolerLock);
        auto found = capabilitiesCache.find(name);
        if (found != capabilitiesCache.end()) {
            // The comparison is strict: an entry fetched at 0 s still serves at 2.9 s, and at 3.0
            // s it is dropped and fetched anew.
            if (std::chrono::steady_clock::now() - found->second.fetched < kCapabilitiesLifetime) {
                *out = found->second.capabilities;
                return true;
            }
            capabilitiesCache.erase(found);
        }
    }
    if (PdfFilePrinter::IsPdfPrinterName(name)) {
        std::unique_ptr<PdfFilePrinter> printer = PdfFilePrinter::Open(name);
        if (!printer) return false;
        *out = printer->Capabilities();
    } else {
        std::unique_ptr<CupsPrinter> printer = CupsPrinter::Open(name);
        if (!printer) return false;
        *out = printer->Capabilities();
    }
    std::lock_guard<std::mutex> guard(spoolerLock);
    capabilitiesCache[name] = CachedCapabilities{std::chrono::steady_clock::now(), *out};
    knownNames.insert(name);
    return true;
}

// A name cut to the device mode's 31 units stands for the one full name opened before that
// starts with it.
std::string ResolveDeviceName(const std::string& name) {
    std::u16string wide = SpoolerWideFromUtf8(name);
    // CCHDEVICENAME is 32 with the terminator, so only a name of exactly 31 units can have been
    // cut by CopyName. Shorter or longer ones are returned as they are.
    if (wide.size() != CCHDEVICENAME - 1) return name;
    std::lock_guard<std::mutex> guard(spoolerLock);
    std::string match;
    for (const std::string& known : knownNames) {
        if (known.size() > name.size() && known.compare(0, name.size(), name) == 0) {
            // Two longer names share this beginning, so picking one could print on the wrong
            // printer; the name goes back unchanged.
            if (!match.empty() && match != known) return name;  // ambiguous
            match = known;
        }
    }
    return match.empty() ? name : match;
}

std::string DefaultPrinterName() {
    std::string name;
    if (CupsPrinter::DefaultDestinationName(&name)) return name;
    return "PDF";
}

PrinterHandle* HandleOf(HANDLE handle) {
    std::lock_guard<std::mutex> guard(spoolerLock);
    PrinterHandle* printer = (PrinterHandle*)handle;
    // Membership in openHandles is tested before magic is read, so a pointer that is not in the
    // set is rejected without being dereferenced.
    if (!printer || !openHandles.count(printer) || printer->magic != kHandleMagic) return nullptr;
    return printer;
}

// The one source of the DM_* bits: DC_FIELDS reports them, default device modes carry them, and
// MergeDevMode uses them to drop input the printer does not honour. Collation is offered only
// together with multiple copies.
DWORD FieldsOf(const PrinterCapabilities& caps) {
    DWORD fields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_PRINTQUALITY | DM_YRESOLUTION |
                   DM_COLOR | DM_FORMNAME;
    if (caps.maxCopies > 1) fields |= DM_COPIES;
    if (caps.maxCopies > 1 && caps.collate) fields |= DM_COLLATE;
    if (!caps.bins.empty()) fields |= DM_DEFAULTSOURCE;
    if (caps.duplex) fields |= DM_DUPLEX;
    return fields;
}

// Cuts the text to units - 1 and always terminates it: 40 units into a 32-unit field leave 31 and
// a zero. `units` must be at least 1, or the subtraction wraps around.
void CopyName(WCHAR* out, size_t units, const std::string& text) {
    std::u16string wide = SpoolerWideFromUtf8(text);
    size_t n = std::min(wide.size(), units - 1);
    std::memcpy(out, wide.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

// 220 bytes of fixed part plus 16 private bytes, 236 in all. Buffers passed to FillDefaultDevMode
// must hold this much, not just sizeof(DEVMODEW).
constexpr LONG kDevModeSize = sizeof(DEVMODEW) + sizeof(DEVMODE_PRIVATE);

void FillDefaultDevMode(const PrinterCapabilities& caps, DEVMODEW* dm) {
    std::memset(dm, 0, kDevModeSize);
    CopyName(dm->dmDeviceName, CCHDEVICENAME, caps.name);
    dm->dmSpecVersion = DM_SPECVERSION;
    dm->dmDriverVersion = 1;
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = sizeof(DEVMODE_PRIVATE);
    dm->dmFields = FieldsOf(caps);
    dm->dmOrientation = caps.defaultLandscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    // Relies on defaultPaper being a valid index into papers.
    const PaperInfo& paper = caps.papers[caps.defaultPaper];
    dm->dmPaperSize = (SHORT)paper.code;
    // Paper sizes are held in hundredths of a millimetre and the device mode wants tenths: an A4
    // width of 21000 becomes 2100.
    dm->dmPaperWidth = (SHORT)(paper.width / 10);
    dm->dmPaperLength = (SHORT)(paper.length / 10);
    dm->dmScale = 100;
    dm->dmCopies = 1;
    dm->dmDefaultSource = 0;
    dm->dmPrintQuality = (SHORT)caps.dpiX;
    dm->dmYResolution = (SHORT)caps.dpiY;
    dm->dmColor = caps.color && !caps.defaultMonochrome ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    dm->dmDuplex = (SHORT)(caps.duplex ? caps.defaultDuplex : DMDUP_SIMPLEX);
    dm->dmCollate = DMCOLLATE_TRUE;
    CopyName(dm->dmFormName, CCHFORMNAME, paper.name);
    DEVMODE_PRIVATE* part = (DEVMODE_PRIVATE*)((BYTE*)dm + sizeof(DEVMODEW));
    part->signature = DEVMODE_PRIVATE_SIGNATURE;
    part->version = 1;
    part->documentFormat = 0;
}

// The fields the input sets and the printer honours replace the defaults.
void MergeDevMode(const PrinterCapabilities& caps, const DEVMODEW* in, DEVMODEW* out) {
    // A missing input, or one with a shorter fixed part than ours, is ignored as a whole and the
    // defaults stand.
    if (!in || in->dmSize < sizeof(DEVMODEW)) return;
    // `out` must already hold the printer's defaults, because its dmFields says what the printer
    // honours. A duplex setting sent to a printer without duplex is dropped here.
    DWORD fields = in->dmFields & out->dmFields;
    if (fields & DM_ORIENTATION) out->dmOrientation = in->dmOrientation;
    if (fields & DM_PAPERSIZE) out->dmPaperSize = in->dmPaperSize;
    if (fields & DM_PAPERLENGTH) out->dmPaperLength = in->dmPaperLength;
    if (fields & DM_PAPERWIDTH) out->dmPaperWidth = in->dmPaperWidth;
    // DM_COPIES survives the mask only when maxCopies is above 1, so the clamp's bounds are in
    // order. With a maximum of 99, a request for 0 gives 1 and one for 500 gives 99.
    if (fields & DM_COPIES) out->dmCopies = (SHORT)std::clamp<int>(in->dmCopies, 1, caps.maxCopies);
    if (fields & DM_DEFAULTSOURCE) out->dmDefaultSource = in->dmDefaultSource;
    if (fields & DM_COLOR) out->dmColor = in->dmColor;
    if (fields & DM_DUPLEX) out->dmDuplex = in->dmDuplex;
    if (fields & DM_COLLATE) out->dmCollate = in->dmCollate;
    if (in->dmDriverExtra >= sizeof(DEVMODE_PRIVATE)) {
        // The private bytes start after the input's own dmSize, which may exceed ours. Another
        // driver's bytes fail the signature test and are left out.
        const DEVMODE_PRIVATE* from = (const DEVMODE_PRIVATE*)((const BYTE*)in + in->dmSize);
        if (from->signature == DEVMODE_PRIVATE_SIGNATURE)
            ((DEVMODE_PRIVATE*)((BYTE*)out + sizeof(DEVMODEW)))->documentFormat = from->documentFormat;
    }
}

// Packs UTF-16 strings after a fixed part; returns the total size.
class BlockWriter {
public:
    // With `write` false nothing is stored and the returned pointers are null; only the offset
    // advances. Making the same calls in both passes gives the same size, so the measured size
    // fits the written block.
    BlockWriter(BYTE* base, size_t fixedSize, bool write) : base(base), offset(fixedSize), write(write) {}
    LPWSTR String(const std::string& text) {
        std::u16string wide = SpoolerWideFromUtf8(text);
        // Rounds up to an even offset, as UTF-16 units need. From offset 136, "PDF" takes 8 bytes
        // with its terminator and ends at 144.
        offset = (offset + 1) & ~(size_t)1;
        LPWSTR at = write ? (LPWSTR)(base + offset) : nullptr;
        if (write) {
            std::memcpy(at, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        }
        offset += (wide.size() + 1) * sizeof(WCHAR);
        return at;
    }
    BYTE* Bytes(size_t size, size_t alignment) {
        // The mask works only for an alignment that is a power of two: with 8, offset 150 becomes
        // 152. The result is aligned relative to `base`, so the buffer itself must be aligned too.
        offset = (offset + alignment - 1) & ~(alignment - 1);
        BYTE* at = write ? base + offset : nullptr;
        offset += size;
        return at;
    }
    size_t Size() const { return offset; }

private:
    BYTE* base;
    size_t offset;
    bool write;
};

// A null buffer only measures. The pointers it writes lead into the caller's buffer, so the block
// cannot be moved or copied elsewhere and still be used.
size_t BuildPrinterInfo2(const PrinterCapabilities& caps, BYTE* buffer) {
    bool write = buffer != nullptr;
    PRINTER_INFO_2W* info = (PRINTER_INFO_2W*)buffer;
    BlockWriter block(buffer, sizeof(PRINTER_INFO_2W), write);
    PRINTER_INFO_2W fixed{};
    fixed.pPrinterName = block.String(caps.name);
    fixed.pShareName = block.String("");
    fixed.pPortName = block.String(caps.deviceUri);
    fixed.pDriverName = block.String(caps.makeAndModel);
    fixed.pComment = block.String(caps.info);
    fixed.pLocation = block.String(caps.location);
    fixed.pSepFile = block.String("");
    fixed.pPrintProcessor = block.String("vrelprint");
    fixed.pDatatype = block.String("RAW");
    fixed.pParameters = block.String("");
    BYTE* devMode = block.Bytes(kDevModeSize, 8);
    if (write) {
        FillDefaultDevMode(caps, (DEVMODEW*)devMode);
        fixed.pDevMode = (LPDEVMODEW)devMode;
        bool network = caps.name.rfind("ipp", 0) == 0;
        fixed.Attributes = (network ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL) |
                           (caps.isDefault ? PRINTER_ATTRIBUTE_DEFAULT : 0);
        fixed.Priority = 1;
        fixed.DefaultPriority = 1;
        fixed.Status = caps.printerState == 5 ? PRINTER_STATUS_PAUSED
                       : caps.printerState == 4 ? PRINTER_STATUS_PRINTING
                                                : 0;
        // The fixed part is gathered in a local and copied last, once the strings and the device
        // mode have their places.
        std::memcpy(info, &fixed, sizeof(fixed));
    }
    return block.Size();
}

// Writes `count` fixed-width names (units each, zero-padded) for DeviceCapabilitiesW.
void WriteNames(LPWSTR output, size_t units, const std::vector<std::string>& names) {
    // Slot i starts at i * units, so with 64 units the third name starts at unit 128. The output
    // must have room for names.size() * units.
    for (size_t i = 0; i < names.size(); i++) {
        WCHAR* slot = output + i * units;
        std::u16string wide = SpoolerWideFromUtf8(names[i]);
        size_t n = std::min(wide.size(), units);  // a full-width name has no terminator, as on Windows
        std::memset(slot, 0, units * sizeof(WCHAR));
        std::memcpy(slot, wide.data(), n * sizeof(WCHAR));
    }
}

// What people call a tray: the IPP keyword "tray-2" shows as "Tray 2", "large-capacity" as
// "Large Capacity", the way printer drivers name their bins.
std::vector<std::string> BinDisplayNames(const std::vector<std::string>& keywords) {
    std::vector<std::string> names;
    for (const std::string& keyword : keywords) {
        std::string name;
        bool wordStart = true;
        for (char c : keyword) {
            if (c == '-' || c == '_') {
                name += ' ';
                wordStart = true;
                continue;
            }
            name += wordStart && c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
            wordStart = false;
        }
        // One name per keyword in the same order, so that the DC_BINNAMES entry at i belongs to
        // bin number i + 1 of DC_BINS.
        names.push_back(name);
    }
    return names;
}

}  // namespace

void RecordSpooledJob(const SpooledJobInfo& info) { lastJob = info; }

bool LastSpooledJob(SpooledJobInfo* info) {
    if (!lastJob) return false;
    if (info) *info = *lastJob;
    return true;
}

namespace {
// Set from signal handlers: a lock-free atomic store is all they may do.
std::atomic<bool> printCancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only store lock-free");
}  // namespace

void RequestPrintCancel() { printCancelRequested.store(true); }
bool PrintCancelRequested() { return printCancelRequested.load(); }

bool WaitForSpooledJob(const SpooledJobInfo& job, double seconds, SpooledJobStatus* status) {
    // Reset first, so that the early return for a PDF printer or a job without an id leaves the
    // state Unknown rather than an old value.
    if (status) *status = SpooledJobStatus();
    if (job.jobId <= 0 || PdfFilePrinter::IsPdfPrinterName(job.printerName)) return false;
    SpooledJobStatus seen;
    bool known = CupsPrinter::WaitForJob(job.printerName, job.jobId, seconds, &seen);
    if (status) *status = seen;
    return known;
}

const char* SpooledJobStateName(SpooledJobState state) {
    switch (state) {
    case SpooledJobState_Pending: return "pending";
    case SpooledJobState_Held: return "held";
    case SpooledJobState_Processing: return "processing";
    case SpooledJobState_Stopped: return "stopped";
    case SpooledJobState_Canceled: return "canceled";
    case SpooledJobState_Aborted: return "aborted";
    case SpooledJobState_Completed: return "completed";
    default: return "unknown";
    }
}

BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, LPPRINTER_DEFAULTSW) {
    if (!printer) return FALSE;
    *printer = nullptr;
    std::string name = printerName ? SpoolerUtf8FromWide(printerName) : DefaultPrinterName();
    if (name.empty()) {
        RecordFailureReason("no printer name was given");
        return FALSE;
    }
    std::unique_ptr<PrinterHandle> handle(new PrinterHandle());
    if (!FetchCapabilities(name, &handle->capabilities)) {
        RecordFailureReason("no printer named " + name);
        return FALSE;
    }
    // A URI is never the scheduler's default; asking would cost a round trip per open.
    bool isUri = name.rfind("ipp://", 0) == 0 || name.rfind("ipps://", 0) == 0;
    // Set on the handle's own copy, so the cached capabilities are not changed. A null name was
    // resolved from the default above and needs no second lookup.
    handle->capabilities.isDefault = !printerName || (!isUri && DefaultPrinterName() == name);
    std::lock_guard<std::mutex> guard(spoolerLock);
    // Inserted before release(): should the insertion throw, the unique_ptr still owns the handle
    // and frees it.
    openHandles.insert(handle.get());
    *printer = handle.release();
    return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
    PrinterHandle* handle = HandleOf(printer);
    if (!handle) return FALSE;
    {
        std::lock_guard<std::mutex> guard(spoolerLock);
        openHandles.erase(handle);
    }
    handle->magic = 0;
    delete handle;
    return TRUE;
}

BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD bufferSize, DWORD* needed) {
    PrinterHandle* handle = HandleOf(printer);
    if (!handle || level != 2) return FALSE;
    // Measures and writes from the same snapshot, so both passes agree. *needed is set on success
    // as well, but stays untouched for an invalid handle or another level.
    size_t size = BuildPrinterInfo2(handle->capabilities, nullptr);
    if (needed) *needed = (DWORD)size;
    if (!buffer || bufferSize < size) return FALSE;
    BuildPrinterInfo2(handle->capabilities, buffer);
    return TRUE;
}

LONG DocumentPropertiesW(HWND, HANDLE printer, LPWSTR, PDEVMODEW output, PDEVMODEW input, DWORD mode) {
    PrinterHandle* handle = HandleOf(printer);
    if (!handle) return -1;
    // The size answer takes precedence: a null `output` gives 236 whatever the mode. A mode
    // without DM_OUT_BUFFER then returns IDOK and writes nothing.
    if (mode == 0 || !output) return kDevModeSize;
    if (!(mode & DM_OUT_BUFFER)) return IDOK;
    FillDefaultDevMode(handle->capabilities, output);
    if (mode & DM_IN_BUFFER) MergeDevMode(handle->capabilities, input, output);
    return IDOK;
}

int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR, WORD capability, LPWSTR output, const DEVMODEW*) {
    if (!device) return -1;
    PrinterCapabilities caps;
    // `device` may come from a device mode's dmDeviceName, so a cut name is completed before the
    // lookup.
    if (!FetchCapabilities(ResolveDeviceName(SpoolerUtf8FromWide(device)), &caps)) return -1;
    int count = 0;
    switch (capability) {
    case DC_FIELDS: return (int)FieldsOf(caps);
    case DC_PAPERS:
        count = (int)caps.papers.size();
        for (int i = 0; output && i < count; i++) ((WORD*)output)[i] = caps.papers[i].code;
        return count;
    case DC_PAPERNAMES: {
        std::vector<std::string> names;
        for (const PaperInfo& paper : caps.papers) names.push_back(paper.name);
        if (output) WriteNames(output, CCHPAPERNAME, names);
        return (int)names.size();
    }
    case DC_PAPERSIZE:
        count = (int)caps.papers.size();
        for (int i = 0; output && i < count; i++) {
            POINT* sizes = (POINT*)output;
            sizes[i].x = caps.papers[i].width / 10;
            sizes[i].y = caps.papers[i].length / 10;
        }
        return count;
    case DC_BINS:
        count = (int)caps.bins.size();
        // Numbers from 1, because 0 in dmDefaultSource leaves the choice to the printer.
        for (int i = 0; output && i < count; i++) ((WORD*)output)[i] = (WORD)(i + 1);
        return count;
    case DC_BINNAMES:
        if (output) WriteNames(output, CCHBINNAME, BinDisplayNames(caps.bins));
        return (int)caps.bins.size();
    case DC_DUPLEX: return caps.duplex ? 1 : 0;
    case DC_COPIES: return caps.maxCopies;
    case DC_COLLATE: return caps.maxCopies > 1 && caps.collate ? 1 : 0;
    case DC_COLORDEVICE: return caps.color ? 1 : 0;
    case DC_ORIENTATION: return caps.orientationSupported || caps.isPdfPrinter ? 90 : 0;
    case DC_ENUMRESOLUTIONS:
        if (output) {
            ((LONG*)output)[0] = caps.dpiX;
            ((LONG*)output)[1] = caps.dpiY;
        }
        // One x/y pair is reported, the printer's dpiX and dpiY.
        return 1;
    case DC_SIZE: return sizeof(DEVMODEW);
    case DC_EXTRA: return sizeof(DEVMODE_PRIVATE);
    case DC_VERSION: return DM_SPECVERSION;
    case DC_DRIVER: return 1;
    case DC_TRUETYPE: return 0;
    default: return -1;
    }
}

BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* count) {
    if (!count) return FALSE;
    std::u16string name = SpoolerWideFromUtf8(DefaultPrinterName());
    // Counts the terminator: "PDF" needs 4, so a *count of 3 returns FALSE and becomes 4.
    DWORD required = (DWORD)name.size() + 1;
    if (!buffer || *count < required) {
        *count = required;
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), required * sizeof(WCHAR));
    *count = required;
    return TRUE;
}

BOOL EnumPrintersW(DWORD, LPWSTR, DWORD level, BYTE* buffer, DWORD bufferSize, DWORD* needed, DWORD* returned) {
    if (level != 4) return FALSE;
    std::vector<std::string> names = CupsPrinter::DestinationNames();
    names.push_back("PDF");
    std::string defaultName = DefaultPrinterName();
    // The array of fixed structures comes first and the strings follow it. On 64-bit, with queues
    // "Office" and "PDF": 2 * 24 = 48, plus 14 and 8 bytes of text, makes 70 needed.
    size_t fixedSize = names.size() * sizeof(PRINTER_INFO_4W);
    BlockWriter measure(nullptr, fixedSize, false);
    for (const std::string& name : names) measure.String(name);
    if (needed) *needed = (DWORD)measure.Size();
    if (returned) *returned = 0;
    if (!buffer || bufferSize < measure.Size()) return FALSE;
    BlockWriter block(buffer, fixedSize, true);
    PRINTER_INFO_4W* infos = (PRINTER_INFO_4W*)buffer;
    for (size_t i = 0; i < names.size(); i++) {
        infos[i].pPrinterName = block.String(names[i]);
        infos[i].pServerName = nullptr;
        infos[i].Attributes = PRINTER_ATTRIBUTE_LOCAL | (names[i] == defaultName ? PRINTER_ATTRIBUTE_DEFAULT : 0);
    }
    if (returned) *returned = (DWORD)names.size();
    return TRUE;
}

HDC CreateDCW(LPCWSTR, LPCWSTR device, LPCWSTR, const DEVMODEW* devMode) {
    if (!device) return nullptr;
    std::string name = ResolveDeviceName(SpoolerUtf8FromWide(device));
    std::unique_ptr<PrinterDC> dc = PrinterDC::Create(name, devMode);
    if (!dc) return nullptr;
    {
        std::lock_guard<std::mutex> guard(spoolerLock);
        // Remembered only once the DC exists, so that a later call with this name cut to 31 units
        // finds the full one.
        knownNames.insert(name);
    }
    return dc.release();
}
