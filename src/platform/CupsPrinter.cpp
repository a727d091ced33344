// CUPS destinations: capabilities from the printer's attributes, jobs streamed into requests.
#include "platform/CupsPrinter.h"
#include "platform/JobOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/FailureReason.h"
#include "platform/SigpipeBlock.h"
#include "platform/Spooler.h"
#include "platform/CupsApi.h"

namespace {

constexpr int kConnectMilliseconds = 5000;
// libcups asks its time-out callback after each tick without progress; the callback decides
// from the clock of the exchange whether the printer has been silent too long.
constexpr double kTickSeconds = 0.25;
// A printer that just stayed silent for the whole limit gets only this long to take a cancel.
constexpr double kCancelGraceSeconds = 1;

bool IsPrinterUri(const std::string& name) {
    return name.rfind("ipp://", 0) == 0 || name.rfind("ipps://", 0) == 0;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

// Who a failure is about, as a user names it: "the printer at ipp://..." or "the print
// queue NAME".
std::string SubjectOf(const std::string& name) {
    if (IsPrinterUri(name)) return "the printer at " + name;
    return "the print queue " + name;
}

// "localhost:631", or the socket's path for a local scheduler.
std::string SchedulerSubject() {
    std::string server = cupsServer();
    return "the print scheduler at " + (server.rfind('/', 0) == 0 ? server : server + ":" + std::to_string(ippPort()));
}

struct DestsDeleter {
    int count;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};
using DestArray = std::unique_ptr<cups_dest_t, DestsDeleter>;

std::string OptionOf(cups_dest_t* dest, const char* name) {
    const char* value = cupsGetOption(name, dest->num_options, dest->options);
    return value ? value : "";
}

// The URI requests about the destination name: the scheduler's queue, or the printer itself.
std::string PrinterUriOf(cups_dest_t* dest) {
    std::string uri = OptionOf(dest, "printer-uri-supported");
    return uri.empty() ? OptionOf(dest, "device-uri") : uri;
}

bool Contains(ipp_attribute_t* attr, const char* value) { return attr && ippContainsString(attr, value); }

}  // namespace

// Whether a job's own connections give up when printing is interrupted (a cancel must not).
enum Interruption { Interruption_Stops, Interruption_Ignored };

// One connection to a printer or scheduler, with the clock of the exchange in progress: every
// wait on it ends once the other side has been silent for the limit (or printing was
// interrupted), whichever of libcups' loops is waiting.
class PrinterLink {
public:
    // `resource` (may be null) gets the printer's path on its server.
    static std::unique_ptr<PrinterLink> ToDestination(cups_dest_t* dest, std::string* resource,
                                                      Interruption interruption, double limit) {
        std::unique_ptr<PrinterLink> link(new PrinterLink(interruption, limit));
        char path[1024] = "";
        // A destination made from a URI has only a device URI: without the flag libcups would
        // talk to the local scheduler instead of the printer.
        unsigned flags = cupsGetOption("printer-uri-supported", dest->num_options, dest->options)
                             ? CUPS_DEST_FLAGS_NONE
                             : CUPS_DEST_FLAGS_DEVICE;
        int connectMilliseconds = std::min(kConnectMilliseconds, std::max(1, (int)(limit * 1000)));
        link->http = cupsConnectDest(dest, flags, connectMilliseconds, nullptr, path, sizeof(path), nullptr, nullptr);
        // libcups hands back a connection that did not connect (and calls every refusal "Host
        // is down"): that printer cannot be reached now, whatever the next request would say.
        if (link->http && httpGetFd(link->http) < 0) return nullptr;
        if (!link->http) return nullptr;
        link->Arm();
        if (resource) *resource = path;
        return link;
    }
    // The scheduler, with the same limits as a printer: the default connection of libcups
    // waits for ever on a scheduler that stopped answering.
    static std::unique_ptr<PrinterLink> ToScheduler() {
        std::unique_ptr<PrinterLink> link(new PrinterLink(Interruption_Stops, PrinterTimeoutSeconds()));
        link->http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                  kConnectMilliseconds, nullptr);
        if (!link->http) return nullptr;
        link->Arm();
        return link;
    }
    ~PrinterLink() {
        if (http) httpClose(http);
    }
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;

    // Starts the clock for one exchange and hands out the connection for it.
    http_t* Begin() {
        since = std::chrono::steady_clock::now();
        timedOut = false;
        interrupted = false;
        return http;
    }
    http_t* Http() const { return http; }
    double Limit() const { return limit; }
    bool TimedOut() const { return timedOut; }
    bool Interrupted() const { return interrupted; }

    // Why the last exchange with `subject` failed: the interruption, the time limit, or
    // "<subject> <failed>: " and libcups' own status text (read at once: the next call
    // replaces it).
    std::string Failure(const std::string& subject, const std::string& failed) const {
        if (interrupted) return "printing was interrupted";
        if (timedOut) return subject + " did not answer within " + SecondsText(limit) + " s";
        std::string text = subject + " " + failed;
        const char* why = cupsLastErrorString();
        // A connection the other side dropped can leave libcups' last status at "Success".
        if (why && *why && std::strcmp(why, "Success") != 0 && std::strcmp(why, "successful-ok") != 0) {
            text += std::string(": ") + why;
        } else {
            text += ": the connection was lost";
        }
        return text;
    }

private:
    PrinterLink(Interruption interruption, double limit) : interruption(interruption), limit(limit) {}
    void Arm() { httpSetTimeout(http, std::min(kTickSeconds, limit), KeepWaiting, this); }
    static int KeepWaiting(http_t*, void* data) {
        PrinterLink* link = static_cast<PrinterLink*>(data);
        if (link->interruption == Interruption_Stops && PrintCancelRequested()) {
            link->interrupted = true;
            return 0;
        }
        std::chrono::duration<double> silent = std::chrono::steady_clock::now() - link->since;
        if (silent.count() >= link->limit) {
            link->timedOut = true;
            return 0;
        }
        return 1;
    }

    http_t* http = nullptr;
    Interruption interruption;
    double limit;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    bool timedOut = false;
    bool interrupted = false;
};

namespace {

void ReportFailure(const std::string& text) {
    if (std::getenv("VREL_SPOOLER_DEBUG")) std::fprintf(stderr, "spooler: %s\n", text.c_str());
    RecordFailureReason(text);
}

// libcups is opened on the first call that needs it; without it only the PDF printer works.
bool CupsLoaded() {
    if (cupsLibrary.Load()) return true;
    ReportFailure(std::string("the CUPS library ") + cupsLibrary.Soname() + " cannot be loaded");
    return false;
}

// Asks the scheduler, within the time limit, whether it has the queue. cupsGetNamedDest
// alone would, for a name the scheduler does not confirm, go on to enumerate printers on a
// connection without a time limit.
bool SchedulerHasQueue(PrinterLink& scheduler, const std::string& queue) {
    char uri[1024];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                         queue.c_str()) != HTTP_URI_STATUS_OK)
        return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t* response = cupsDoRequest(scheduler.Begin(), request, "/");
    bool found = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!response) {
        ReportFailure(scheduler.Failure(SchedulerSubject(), "did not answer"));
    } else if (!found) {
        ReportFailure(scheduler.Failure(SchedulerSubject(), "has no queue named " + queue));
    }
    ippDelete(response);
    return found;
}

// The destination a printer name stands for (free with cupsFreeDests(1, ...)), or null.
cups_dest_t* FindDestination(const std::string& name) {
    cups_dest_t* dest = nullptr;
    if (IsPrinterUri(name)) {
        dest = cupsGetDestWithURI(nullptr, name.c_str());
    } else {
        std::string queue = name;
        std::string instance;
        size_t slash = name.find('/');
        if (slash != std::string::npos) {
            queue = name.substr(0, slash);
            instance = name.substr(slash + 1);
        }
        std::unique_ptr<PrinterLink> scheduler = PrinterLink::ToScheduler();
        if (!scheduler) {
            ReportFailure(SchedulerSubject() + " cannot be reached");
            return nullptr;
        }
        if (!SchedulerHasQueue(*scheduler, queue)) return nullptr;
        dest = cupsGetNamedDest(scheduler->Begin(), queue.c_str(), instance.empty() ? nullptr : instance.c_str());
    }
    if (!dest) ReportFailure(SubjectOf(name) + (IsPrinterUri(name) ? " is not a printer address" : " cannot be found"));
    return dest;
}

std::unique_ptr<PrinterLink> ConnectTo(cups_dest_t* dest, const std::string& name, std::string* resource,
                                       Interruption interruption, double limit) {
    std::unique_ptr<PrinterLink> link = PrinterLink::ToDestination(dest, resource, interruption, limit);
    if (!link) ReportFailure(SubjectOf(name) + " cannot be reached");
    return link;
}

}  // namespace

double PrinterTimeoutSeconds() {
    const char* text = std::getenv("VREL_PRINTER_TIMEOUT");
    if (text) {
        double seconds = std::atof(text);
        if (seconds > 0) return seconds;
    }
    return 30.0;
}

std::unique_ptr<CupsPrinter> CupsPrinter::Open(const std::string& name) {
    if (name.empty() || !CupsLoaded()) return nullptr;
    SigpipeBlock noSigpipe;
    std::unique_ptr<CupsPrinter> printer(new CupsPrinter());
    printer->subject = SubjectOf(name);
    printer->dest = FindDestination(name);
    if (!printer->dest) return nullptr;
    printer->link = ConnectTo(printer->dest, name, &printer->resource, Interruption_Stops, PrinterTimeoutSeconds());
    if (!printer->link) return nullptr;
    printer->info = cupsCopyDestInfo(printer->link->Begin(), printer->dest);
    if (!printer->info) {
        ReportFailure(printer->link->Failure(printer->subject, "did not describe itself"));
        return nullptr;
    }
    printer->capabilities.name = name;
    if (!printer->ReadCapabilities()) return nullptr;
    return printer;
}

CupsPrinter::~CupsPrinter() {
    if (info) cupsFreeDestInfo(info);
    link.reset();
    if (dest) cupsFreeDests(1, dest);
}

bool CupsPrinter::DefaultDestinationName(std::string* name) {
    SigpipeBlock noSigpipe;
    // Having no default (or no scheduler) is an answer, not a failure.
    IgnoredFailures noDefaultIsFine;
    if (!CupsLoaded()) return false;
    std::unique_ptr<PrinterLink> scheduler = PrinterLink::ToScheduler();
    if (!scheduler) return false;
    // Not cupsGetNamedDest(NULL): when the scheduler does not answer it goes on to look for
    // printers on its own connection, which has no time limit.
    const char* defaultName = cupsGetDefault2(scheduler->Begin());
    if (!defaultName) return false;
    std::string queue = defaultName;
    if (!SchedulerHasQueue(*scheduler, queue)) return false;
    cups_dest_t* dest = cupsGetNamedDest(scheduler->Begin(), queue.c_str(), nullptr);
    if (!dest) return false;
    DestArray owner(dest, DestsDeleter{1});
    *name = dest->name;
    if (dest->instance) *name += std::string("/") + dest->instance;
    return true;
}

std::vector<std::string> CupsPrinter::DestinationNames() {
    SigpipeBlock noSigpipe;
    IgnoredFailures noSchedulerMeansNoQueues;
    if (!CupsLoaded()) return {};
    std::unique_ptr<PrinterLink> scheduler = PrinterLink::ToScheduler();
    if (!scheduler) return {};
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(scheduler->Begin(), &dests);
    DestArray owner(dests, DestsDeleter{count});
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        std::string name = dests[i].name;
        if (dests[i].instance) name += std::string("/") + dests[i].instance;
        names.push_back(name);
    }
    return names;
}

bool CupsPrinter::WaitForJob(const std::string& name, int jobId, double seconds, SpooledJobStatus* status) {
    SigpipeBlock noSigpipe;
    *status = SpooledJobStatus();
    if (!CupsLoaded()) return false;
    cups_dest_t* dest = FindDestination(name);
    if (!dest) return false;
    DestArray owner(dest, DestsDeleter{1});
    std::string resource;
    std::unique_ptr<PrinterLink> link = ConnectTo(dest, name, &resource, Interruption_Stops, PrinterTimeoutSeconds());
    if (!link) return false;
    std::string uri = PrinterUriOf(dest);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(std::max(0.0, seconds)));
    bool known = false;
    for (;;) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        static const char* const kWanted[] = {"job-state", "job-state-reasons", "job-state-message"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
        ipp_t* response = cupsDoRequest(link->Begin(), request, resource.c_str());
        ipp_attribute_t* state = response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr;
        if (!state || ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            // A printer may forget a finished job; what was seen last stands.
            if (!known) ReportFailure(link->Failure(SubjectOf(name), "told nothing about job " + std::to_string(jobId)));
            ippDelete(response);
            if (known && status->state < SpooledJobState_Stopped) status->state = SpooledJobState_Unknown;
            break;
        }
        known = true;
        status->state = (SpooledJobState)ippGetInteger(state, 0);
        status->reasons.clear();
        if (ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < ippGetCount(reasons); i++) {
                const char* reason = ippGetString(reasons, i, nullptr);
                if (!reason || !std::strcmp(reason, "none")) continue;
                if (!status->reasons.empty()) status->reasons += ", ";
                status->reasons += reason;
            }
        }
        if (ipp_attribute_t* message = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT)) {
            const char* text = ippGetString(message, 0, nullptr);
            if (text && *text) status->reasons += (status->reasons.empty() ? "" : ", ") + std::string(text);
        }
        ippDelete(response);
        if (status->state >= SpooledJobState_Stopped) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline || PrintCancelRequested()) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                  std::chrono::milliseconds(250)));
    }
    return known;
}

bool CupsPrinter::ReadCapabilities() {
    PrinterCapabilities& caps = capabilities;
    // The calls below read the attributes already fetched; only the make-and-model request
    // below talks to the printer.
    http_t* http = link->Begin();
    caps.deviceUri = OptionOf(dest, "device-uri");
    if (caps.deviceUri.empty()) caps.deviceUri = OptionOf(dest, "printer-uri-supported");
    caps.makeAndModel = OptionOf(dest, "printer-make-and-model");
    if (caps.makeAndModel.empty() && http && !caps.deviceUri.empty()) {
        // A destination made from a URI carries no description; ask the printer itself.
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, caps.deviceUri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                     "printer-make-and-model");
        ipp_t* response = cupsDoRequest(link->Begin(), request, resource.c_str());
        ipp_attribute_t* attr = ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT);
        if (attr && ippGetString(attr, 0, nullptr)) caps.makeAndModel = ippGetString(attr, 0, nullptr);
        ippDelete(response);
    }
    caps.info = OptionOf(dest, "printer-info");
    caps.location = OptionOf(dest, "printer-location");
    std::string state = OptionOf(dest, "printer-state");
    if (!state.empty()) caps.printerState = std::atoi(state.c_str());

    // Papers: one entry per size; the first entry of a size wins unless it is borderless.
    int mediaCount = cupsGetDestMediaCount(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    int userCode = DMPAPER_USER;
    for (int i = 0; i < mediaCount; i++) {
        cups_size_t size;
        if (!cupsGetDestMediaByIndex(http, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size)) continue;
        if (size.width <= 0 || size.length <= 0) continue;
        bool borderless = size.left == 0 && size.right == 0 && size.top == 0 && size.bottom == 0;
        PaperInfo* existing = nullptr;
        for (PaperInfo& paper : caps.papers) {
            if (paper.width == size.width && paper.length == size.length) existing = &paper;
        }
        if (existing && (borderless || existing->left || existing->right || existing->top || existing->bottom)) continue;
        PaperInfo paper;
        paper.pwgName = size.media;
        paper.width = size.width;
        paper.length = size.length;
        paper.left = size.left;
        paper.right = size.right;
        paper.top = size.top;
        paper.bottom = size.bottom;
        if (const StandardPaper* standard = StandardPaperBySize(size.width, size.length)) {
            paper.code = standard->code;
            paper.name = standard->name;
        } else {
            paper.name = size.media;
        }
        if (existing) {
            paper.code = existing->code;
            *existing = paper;
        } else {
            if (!paper.code) paper.code = (WORD)userCode++;
            caps.papers.push_back(paper);
        }
    }
    if (caps.papers.empty()) {
        ReportFailure(subject + " lists no paper sizes");
        return false;
    }

    // cupsGetDestMediaDefault ignores the printer's own default: read media-default / media-col-default.
    caps.defaultPaper = 0;
    if (ipp_attribute_t* media = cupsFindDestDefault(http, dest, info, "media")) {
        const char* keyword = ippGetString(media, 0, nullptr);
        for (size_t i = 0; keyword && i < caps.papers.size(); i++) {
            if (caps.papers[i].pwgName == keyword) caps.defaultPaper = (int)i;
        }
        if (pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr) {
            for (size_t i = 0; i < caps.papers.size(); i++) {
                if (caps.papers[i].width == pwg->width && caps.papers[i].length == pwg->length) caps.defaultPaper = (int)i;
            }
        }
    } else if (ipp_attribute_t* col = cupsFindDestDefault(http, dest, info, "media-col")) {
        ipp_t* collection = ippGetCollection(col, 0);
        ipp_attribute_t* sizeAttr = collection ? ippFindAttribute(collection, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
        ipp_t* sizeCol = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
        if (sizeCol) {
            ipp_attribute_t* x = ippFindAttribute(sizeCol, "x-dimension", IPP_TAG_INTEGER);
            ipp_attribute_t* y = ippFindAttribute(sizeCol, "y-dimension", IPP_TAG_INTEGER);
            for (size_t i = 0; x && y && i < caps.papers.size(); i++) {
                if (caps.papers[i].width == ippGetInteger(x, 0) && caps.papers[i].length == ippGetInteger(y, 0))
                    caps.defaultPaper = (int)i;
            }
        }
    }

    if (ipp_attribute_t* sources = cupsFindDestSupported(http, dest, info, "media-source")) {
        for (int i = 0; i < ippGetCount(sources); i++) {
            if (const char* keyword = ippGetString(sources, i, nullptr)) caps.bins.push_back(keyword);
        }
    }

    ipp_attribute_t* sides = cupsFindDestSupported(http, dest, info, "sides");
    caps.duplex = Contains(sides, "two-sided-long-edge") || Contains(sides, "two-sided-short-edge");
    if (ipp_attribute_t* sidesDefault = cupsFindDestDefault(http, dest, info, "sides")) {
        const char* value = ippGetString(sidesDefault, 0, nullptr);
        if (value && !std::strcmp(value, "two-sided-long-edge")) caps.defaultDuplex = DMDUP_VERTICAL;
        if (value && !std::strcmp(value, "two-sided-short-edge")) caps.defaultDuplex = DMDUP_HORIZONTAL;
    }

    ipp_attribute_t* colorModes = cupsFindDestSupported(http, dest, info, "print-color-mode");
    caps.color = Contains(colorModes, "color");
    caps.defaultMonochrome = !caps.color;
    if (ipp_attribute_t* colorDefault = cupsFindDestDefault(http, dest, info, "print-color-mode")) {
        const char* value = ippGetString(colorDefault, 0, nullptr);
        if (value && (!std::strcmp(value, "monochrome") || !std::strcmp(value, "process-monochrome")))
            caps.defaultMonochrome = true;
    }

    ipp_attribute_t* orientations = cupsFindDestSupported(http, dest, info, "orientation-requested");
    caps.orientationSupported = orientations != nullptr;
    if (ipp_attribute_t* orientation = cupsFindDestDefault(http, dest, info, "orientation-requested")) {
        caps.defaultLandscape = ippGetInteger(orientation, 0) == IPP_ORIENT_LANDSCAPE;
    }

    if (ipp_attribute_t* copies = cupsFindDestSupported(http, dest, info, "copies")) {
        int upper = 1;
        if (ippGetValueTag(copies) == IPP_TAG_RANGE) {
            ippGetRange(copies, 0, &upper);
        } else if (ippGetValueTag(copies) == IPP_TAG_INTEGER) {
            upper = ippGetInteger(copies, 0);
        }
        caps.maxCopies = upper > 0 ? upper : 1;
    }

    ipp_attribute_t* handling = cupsFindDestSupported(http, dest, info, "multiple-document-handling");
    caps.collate = Contains(handling, "separate-documents-collated-copies") &&
                   Contains(handling, "separate-documents-uncollated-copies");

    caps.printScalingNone = Contains(cupsFindDestSupported(http, dest, info, "print-scaling"), "none");

    ipp_attribute_t* formats = cupsFindDestSupported(http, dest, info, "document-format");
    caps.acceptsPwgRaster = Contains(formats, "image/pwg-raster");
    caps.acceptsPdf = Contains(formats, "application/pdf");
    if (ipp_attribute_t* types = cupsFindDestSupported(http, dest, info, "pwg-raster-document-type")) {
        caps.rasterRgb = Contains(types, "srgb_8");
        caps.rasterGray = Contains(types, "sgray_8");
    }

    // The resolution must be one the raster format takes when raster is what we send.
    int xdpi = 0, ydpi = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    if (ipp_attribute_t* resolution = cupsFindDestDefault(http, dest, info, "printer-resolution")) {
        xdpi = ippGetResolution(resolution, 0, &ydpi, &units);
    }
    ipp_attribute_t* rasterResolutions = cupsFindDestSupported(http, dest, info, "pwg-raster-document-resolution");
    if (rasterResolutions && ippGetCount(rasterResolutions) > 0) {
        bool listed = false;
        for (int i = 0; i < ippGetCount(rasterResolutions); i++) {
            int y = 0;
            ipp_res_t u = IPP_RES_PER_INCH;
            int x = ippGetResolution(rasterResolutions, i, &y, &u);
            if (x == xdpi && y == ydpi && u == units) listed = true;
        }
        if (!listed) xdpi = ippGetResolution(rasterResolutions, 0, &ydpi, &units);
    }
    if (units == IPP_RES_PER_CM) {
        xdpi = (int)(xdpi * 2.54 + 0.5);
        ydpi = (int)(ydpi * 2.54 + 0.5);
    }
    if (xdpi >= 72 && xdpi <= 2400 && ydpi >= 72 && ydpi <= 2400) {
        caps.dpiX = xdpi;
        caps.dpiY = ydpi;
    }
    return true;
}

// Cancels the job on a connection of its own; empty when that worked, else why it did not.
// `used` is the connection the job was on: a printer that has just been silent on it for the
// whole limit would not take the cancel either, so it gets a moment, not the limit again.
std::string CancelJob(cups_dest_t* dest, const std::string& subject, int jobId, const PrinterLink& used) {
    double limit = used.TimedOut() ? std::min(kCancelGraceSeconds, used.Limit()) : PrinterTimeoutSeconds();
    std::unique_ptr<PrinterLink> other = PrinterLink::ToDestination(dest, nullptr, Interruption_Ignored, limit);
    if (!other) return subject + " cannot be reached to cancel job " + std::to_string(jobId);
    if (cupsCancelDestJob(other->Begin(), dest, jobId) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return other->Failure(subject, "did not cancel job " + std::to_string(jobId));
    return "";
}

// A job on a CUPS destination whose one document is written in pieces as pages are encoded.
// It counts as spooled only when the printer's answer to the document's own request says so.
class CupsJob : public JobSink {
public:
    CupsJob(CupsPrinter* printer, int jobId) : printer(printer), jobId(jobId) {}
    ~CupsJob() override {
        if (!done) Cancel();
    }

    bool Write(const unsigned char* data, size_t size) override {
        if (failed || done) return false;
        while (size > 0) {
            if (PrintCancelRequested()) return Fail("printing was interrupted");
            size_t piece = size > 65536 ? 65536 : size;
            http_status_t status = cupsWriteRequestData(printer->link->Begin(), (const char*)data, piece);
            if (status != HTTP_STATUS_CONTINUE) {
                PrinterLink& link = *printer->link;
                if (link.TimedOut() || link.Interrupted() || status == HTTP_STATUS_ERROR)
                    return Fail(link.Failure(printer->subject, "stopped taking the job's data"));
                // The printer answered before the document was complete: it will not take it.
                return Fail(printer->subject + " refused the job before its data was complete (" + httpStatus(status) +
                            ")");
            }
            data += piece;
            size -= piece;
        }
        return true;
    }

    bool Finish(SpooledJobInfo* result) override {
        if (done) return false;
        if (failed) {
            Cancel();
            return false;
        }
        if (PrintCancelRequested()) {
            Fail("printing was interrupted");
            Cancel();
            return false;
        }
        SigpipeBlock noSigpipe;
        // The answer to the request that carried the document is the printer's word that it
        // has the job; cupsFinishDestDocument would report an answer that never came as success.
        PrinterLink& link = *printer->link;
        ipp_t* response = cupsGetResponse(link.Begin(), printer->resource.c_str());
        ipp_status_t status = response ? ippGetStatusCode(response) : IPP_STATUS_ERROR_INTERNAL;
        std::string message;
        if (response) {
            ipp_attribute_t* text = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
            message = text && ippGetString(text, 0, nullptr) ? ippGetString(text, 0, nullptr) : ippErrorString(status);
        }
        ippDelete(response);
        if (!response) {
            Fail(link.TimedOut() || link.Interrupted()
                     ? link.Failure(printer->subject, "did not confirm the job")
                     : printer->subject + " closed the connection without confirming the job");
            Cancel();
            return false;
        }
        if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
            Fail(printer->subject + " refused the job: " + message);
            Cancel();
            return false;
        }
        done = true;
        if (result) {
            result->printerName = printer->capabilities.name;
            result->jobId = jobId;
            result->outputPath.clear();
        }
        return true;
    }

    void Cancel() override {
        if (done) return;
        done = true;
        SigpipeBlock noSigpipe;
        // The document request may be half sent: drop that connection and cancel on a new one.
        httpShutdown(printer->link->Http());
        // Only the reason of a job that failed for no other reason: the first one is kept.
        std::string why = CancelJob(printer->dest, printer->subject, jobId, *printer->link);
        if (!why.empty()) ReportFailure(why);
    }

private:
    // Records why the job failed; false, for the caller to return.
    bool Fail(const std::string& why) {
        failed = true;
        ReportFailure(why);
        return false;
    }

    // Blocked once for the whole job (written on the thread that started it), not around
    // every write: a sheet arrives in many pieces.
    SigpipeBlock noSigpipe;
    CupsPrinter* printer;
    int jobId;
    bool failed = false;
    bool done = false;
};

std::unique_ptr<JobSink> CupsPrinter::StartJob(const JobSettings& settings) {
    if (PrintCancelRequested()) {
        ReportFailure("printing was interrupted");
        return nullptr;
    }
    SigpipeBlock noSigpipe;
    const PrinterCapabilities& caps = capabilities;
    cups_option_t* options = nullptr;
    int optionCount = 0;
    struct OptionsDeleter {
        cups_option_t** options;
        int* count;
        ~OptionsDeleter() { cupsFreeOptions(*count, *options); }
    } freeOptions{&options, &optionCount};

    char number[32];
    if (caps.maxCopies > 1 && settings.copies > 1) {
        std::snprintf(number, sizeof(number), "%d", settings.copies);
        optionCount = cupsAddOption("copies", number, optionCount, &options);
        if (caps.collate) {
            optionCount = cupsAddOption("multiple-document-handling",
                                        settings.collated ? "separate-documents-collated-copies"
                                                          : "separate-documents-uncollated-copies",
                                        optionCount, &options);
        }
    }
    if (caps.duplex) {
        const char* sides = settings.duplex == DMDUP_VERTICAL     ? "two-sided-long-edge"
                            : settings.duplex == DMDUP_HORIZONTAL ? "two-sided-short-edge"
                                                                  : "one-sided";
        optionCount = cupsAddOption("sides", sides, optionCount, &options);
    }
    optionCount = cupsAddOption("print-color-mode", settings.monochrome || !caps.color ? "monochrome" : "color",
                                optionCount, &options);
    if (caps.orientationSupported) {
        optionCount = cupsAddOption("orientation-requested", settings.landscape ? "4" : "3", optionCount, &options);
    }
    if (caps.printScalingNone) optionCount = cupsAddOption("print-scaling", "none", optionCount, &options);
    // media-source goes inside media-col: the scheduler drops it at the top level.
    std::string mediaCol = "{media-size={x-dimension=" + std::to_string(settings.paper.width) +
                           " y-dimension=" + std::to_string(settings.paper.length) + "}" +
                           " media-bottom-margin=" + std::to_string(settings.paper.bottom) +
                           " media-left-margin=" + std::to_string(settings.paper.left) +
                           " media-right-margin=" + std::to_string(settings.paper.right) +
                           " media-top-margin=" + std::to_string(settings.paper.top);
    if (settings.bin >= 0 && settings.bin < (int)caps.bins.size()) mediaCol += " media-source=" + caps.bins[settings.bin];
    mediaCol += "}";
    optionCount = cupsAddOption("media-col", mediaCol.c_str(), optionCount, &options);
    for (const JobOption& extra : ExtraJobOptions())
        optionCount = cupsAddOption(extra.name.c_str(), extra.value.c_str(), optionCount, &options);

    int jobId = 0;
    std::string title = settings.title.empty() ? "document" : settings.title;
    // A printer without a queue of its own says "busy" while it prints another job: wait for
    // it as a scheduler's backend would, up to the time limit.
    ipp_status_t status = IPP_STATUS_ERROR_BUSY;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PrinterTimeoutSeconds());
    for (int attempt = 0;; attempt++) {
        status = cupsCreateDestJob(link->Begin(), dest, info, &jobId, title.c_str(), optionCount, options);
        if (status != IPP_STATUS_ERROR_BUSY || std::chrono::steady_clock::now() >= deadline || PrintCancelRequested())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 << std::min(attempt, 4), 500)));
    }
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || jobId <= 0) {
        ReportFailure(link->Failure(subject, "refused the job"));
        return nullptr;
    }
    const char* format = settings.format == DocumentFormat_PwgRaster ? "image/pwg-raster" : "application/pdf";
    http_status_t started = cupsStartDestDocument(link->Begin(), dest, info, jobId, title.c_str(), format, 0, nullptr, 1);
    if (started != HTTP_STATUS_CONTINUE) {
        ReportFailure(link->Failure(subject, "refused the job"));
        httpShutdown(link->Http());
        std::string why = CancelJob(dest, subject, jobId, *link);
        if (!why.empty()) ReportFailure(why);
        return nullptr;
    }
    return std::unique_ptr<JobSink>(new CupsJob(this, jobId));
}
