// CUPS destinations: capabilities from the printer's attributes, jobs streamed into requests.
#include "platform/CupsPrinter.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Spooler.h"
#include "platform/CupsApi.h"

namespace {

constexpr int kConnectMilliseconds = 5000;

bool IsPrinterUri(const std::string& name) {
    return name.rfind("ipp://", 0) == 0 || name.rfind("ipps://", 0) == 0;
}

// libcups is opened on the first call that needs it; without it only the PDF printer works.
bool CupsLoaded() {
    if (cupsLibrary.Load()) return true;
    SetSpoolerError(std::string("cannot load ") + cupsLibrary.Soname());
    return false;
}

// Without a limit, a printer that stops answering would block the caller for good.
int GiveUpOnTimeout(http_t*, void*) { return 0; }

void ReportCupsFailure(const char* what) {
    // The status text belongs to the call that just failed: take it before the next call.
    std::string text = std::string(what) + ": " + cupsLastErrorString();
    if (std::getenv("VREL_SPOOLER_DEBUG")) std::fprintf(stderr, "spooler: %s\n", text.c_str());
    SetSpoolerError(text);
}

// libcups writes with plain send(): a printer that closed its end would kill the process
// with SIGPIPE. Block it on this thread while talking to the printer and drop what arrived.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }
    ~SigpipeBlock() {
        if (!wasPending) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            timespec zero{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t previous;
    bool wasPending = false;
};

struct DestsDeleter {
    int count;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};
using DestArray = std::unique_ptr<cups_dest_t, DestsDeleter>;

http_t* ConnectTo(cups_dest_t* dest) {
    char resource[1024];
    // A destination made from a URI has only a device URI: without the flag libcups would
    // talk to the local scheduler instead of the printer.
    unsigned flags = cupsGetOption("printer-uri-supported", dest->num_options, dest->options) ? CUPS_DEST_FLAGS_NONE
                                                                                                 : CUPS_DEST_FLAGS_DEVICE;
    http_t* http = cupsConnectDest(dest, flags, kConnectMilliseconds, nullptr, resource,
                                   sizeof(resource), nullptr, nullptr);
    if (!http) {
        ReportCupsFailure("connect");
        return nullptr;
    }
    httpSetTimeout(http, PrinterTimeoutSeconds(), GiveUpOnTimeout, nullptr);
    return http;
}

// The scheduler, with the same limits as a printer: the default connection of libcups waits
// for ever on a scheduler that stopped answering.
struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;

HttpPtr ConnectToScheduler() {
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectMilliseconds, nullptr);
    if (!http) {
        ReportCupsFailure("connecting to the scheduler");
        return nullptr;
    }
    httpSetTimeout(http, PrinterTimeoutSeconds(), GiveUpOnTimeout, nullptr);
    return HttpPtr(http);
}

// Asks the scheduler, within the time limit, whether it has the queue. cupsGetNamedDest
// alone would, for a name the scheduler does not confirm, go on to enumerate printers on a
// connection without a time limit.
bool SchedulerHasQueue(http_t* scheduler, const std::string& queue) {
    char uri[1024];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                         queue.c_str()) != HTTP_URI_STATUS_OK)
        return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t* response = cupsDoRequest(scheduler, request, "/");
    bool found = response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!found) ReportCupsFailure("no such queue");
    ippDelete(response);
    return found;
}

std::string OptionOf(cups_dest_t* dest, const char* name) {
    const char* value = cupsGetOption(name, dest->num_options, dest->options);
    return value ? value : "";
}

bool Contains(ipp_attribute_t* attr, const char* value) { return attr && ippContainsString(attr, value); }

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
    if (IsPrinterUri(name)) {
        printer->dest = cupsGetDestWithURI(nullptr, name.c_str());
    } else {
        std::string queue = name;
        std::string instance;
        size_t slash = name.find('/');
        if (slash != std::string::npos) {
            queue = name.substr(0, slash);
            instance = name.substr(slash + 1);
        }
        HttpPtr scheduler = ConnectToScheduler();
        if (!scheduler || !SchedulerHasQueue(scheduler.get(), queue)) return nullptr;
        printer->dest = cupsGetNamedDest(scheduler.get(), queue.c_str(), instance.empty() ? nullptr : instance.c_str());
    }
    if (!printer->dest) {
        ReportCupsFailure("no such destination");
        return nullptr;
    }
    printer->http = ConnectTo(printer->dest);
    if (!printer->http) return nullptr;
    printer->info = cupsCopyDestInfo(printer->http, printer->dest);
    if (!printer->info) {
        ReportCupsFailure("printer attributes");
        return nullptr;
    }
    printer->capabilities.name = name;
    if (!printer->ReadCapabilities()) return nullptr;
    return printer;
}

CupsPrinter::~CupsPrinter() {
    if (info) cupsFreeDestInfo(info);
    if (http) httpClose(http);
    if (dest) cupsFreeDests(1, dest);
}

bool CupsPrinter::DefaultDestinationName(std::string* name) {
    if (!CupsLoaded()) return false;
    SigpipeBlock noSigpipe;
    HttpPtr scheduler = ConnectToScheduler();
    if (!scheduler) return false;
    // Not cupsGetNamedDest(NULL): when the scheduler does not answer it goes on to look for
    // printers on its own connection, which has no time limit.
    const char* defaultName = cupsGetDefault2(scheduler.get());
    if (!defaultName) return false;
    std::string queue = defaultName;
    if (!SchedulerHasQueue(scheduler.get(), queue)) return false;
    cups_dest_t* dest = cupsGetNamedDest(scheduler.get(), queue.c_str(), nullptr);
    if (!dest) return false;
    DestArray owner(dest, DestsDeleter{1});
    *name = dest->name;
    if (dest->instance) *name += std::string("/") + dest->instance;
    return true;
}

std::vector<std::string> CupsPrinter::DestinationNames() {
    if (!CupsLoaded()) return {};
    SigpipeBlock noSigpipe;
    HttpPtr scheduler = ConnectToScheduler();
    if (!scheduler) return {};
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(scheduler.get(), &dests);
    DestArray owner(dests, DestsDeleter{count});
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        std::string name = dests[i].name;
        if (dests[i].instance) name += std::string("/") + dests[i].instance;
        names.push_back(name);
    }
    return names;
}

bool CupsPrinter::ReadCapabilities() {
    PrinterCapabilities& caps = capabilities;
    caps.deviceUri = OptionOf(dest, "device-uri");
    if (caps.deviceUri.empty()) caps.deviceUri = OptionOf(dest, "printer-uri-supported");
    caps.makeAndModel = OptionOf(dest, "printer-make-and-model");
    if (caps.makeAndModel.empty() && http && !caps.deviceUri.empty()) {
        // A destination made from a URI carries no description; ask the printer itself.
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, caps.deviceUri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                     "printer-make-and-model");
        ipp_t* response = cupsDoRequest(http, request, "/");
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
        ReportCupsFailure("printer lists no media");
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

// A job on a CUPS destination whose one document is written in pieces as pages are encoded.
class CupsJob : public JobSink {
public:
    CupsJob(CupsPrinter* printer, int jobId) : printer(printer), jobId(jobId) {}
    ~CupsJob() override {
        if (!done) Cancel();
    }

    bool Write(const unsigned char* data, size_t size) override {
        if (failed || done) return false;
        while (size > 0) {
            size_t piece = size > 65536 ? 65536 : size;
            http_status_t status = cupsWriteRequestData(printer->http, (const char*)data, piece);
            if (status != HTTP_STATUS_CONTINUE) {
                ReportCupsFailure("sending document data");
                failed = true;
                return false;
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
        SigpipeBlock noSigpipe;
        ipp_status_t status = cupsFinishDestDocument(printer->http, printer->dest, printer->info);
        if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
            ReportCupsFailure("finishing the document");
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
        httpShutdown(printer->http);
        http_t* other = ConnectTo(printer->dest);
        if (!other) return;
        if (cupsCancelDestJob(other, printer->dest, jobId) > IPP_STATUS_OK_EVENTS_COMPLETE)
            ReportCupsFailure("cancelling the job");
        httpClose(other);
    }

private:
    // Blocked once for the whole job (the job is written on the thread that started it), not
    // around every write: sheets arrive in many pieces.
    SigpipeBlock noSigpipe;
    CupsPrinter* printer;
    int jobId;
    bool failed = false;
    bool done = false;
};

std::unique_ptr<JobSink> CupsPrinter::StartJob(const JobSettings& settings) {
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

    int jobId = 0;
    std::string title = settings.title.empty() ? "document" : settings.title;
    // A printer without a queue of its own says "busy" while it prints another job: wait for
    // it as a scheduler's backend would, up to the time limit.
    ipp_status_t status = IPP_STATUS_ERROR_BUSY;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PrinterTimeoutSeconds());
    for (int attempt = 0;; attempt++) {
        status = cupsCreateDestJob(http, dest, info, &jobId, title.c_str(), optionCount, options);
        if (status != IPP_STATUS_ERROR_BUSY || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 << std::min(attempt, 4), 500)));
    }
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || jobId <= 0) {
        ReportCupsFailure("creating the job");
        return nullptr;
    }
    const char* format = settings.format == DocumentFormat_PwgRaster ? "image/pwg-raster" : "application/pdf";
    http_status_t started = cupsStartDestDocument(http, dest, info, jobId, title.c_str(), format, 0, nullptr, 1);
    if (started != HTTP_STATUS_CONTINUE) {
        ReportCupsFailure("starting the document");
        http_t* other = ConnectTo(dest);
        if (other) {
            cupsCancelDestJob(other, dest, jobId);
            httpClose(other);
        }
        return nullptr;
    }
    return std::unique_ptr<JobSink>(new CupsJob(this, jobId));
}
