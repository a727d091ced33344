// vrelprint's main job: print each file through VrelPrintInit/VrelPrintFile and say where it went.
#include "PrintCommand.h"

#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "PasswordFile.h"
#include "PrintJob.h"
#include "PrintService.h"
#include "PrintSettings.h"
#include "platform/FailureReason.h"
#include "platform/JobOptions.h"
#include "platform/Spooler.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

void AddPrintPathOptions(CLI::App& app, PrintPathOptions& options) {
    app.add_option("-p,--printer", options.printer,
                   "Printer: a CUPS queue, an ipp:// or ipps:// URI, PDF or PDF:/path/out.pdf (default: the "
                   "default printer)");
    app.add_option("-s,--settings", options.settings,
                   "Print settings, e.g. \"1-3,5,odd,fit,2x,duplex,monochrome,paper=A4,bin=Tray 2\"; e-books and "
                   "other reflowable documents are laid out for the printer's sheet (layout=sheet, fontsize=11 "
                   "points) unless told layout=book (the document's own page size)");
    app.add_flag("-q,--quiet", options.quiet, "Do not show failures");
    app.add_option("-o,--option", options.jobOptions,
                   "Job attribute for a CUPS printer, as lp -o takes it (number-up=2, page-border=single, "
                   "print-quality=high, finishings=4, output-bin=top, job-hold-until=indefinite, media=A4, ...); "
                   "repeatable. The PDF printer refuses any")
        ->allow_extra_args(false);
    // Read as soon as it is parsed, so that every subcommand's document gets it.
    static std::unique_ptr<FilePasswordUI> passwordUI;
    app.add_option("--password-file", options.passwordFile,
                   "Read the password of encrypted documents from the first line of this file (- for stdin); "
                   "a password is never given on the command line, where other users can read it")
        ->trigger_on_parse()
        ->each([](const std::string& path) {
            std::u16string password;
            std::string reason;
            if (!ReadPasswordFile(path, &password, &reason)) throw CLI::ValidationError("--password-file", reason);
            passwordUI = std::make_unique<FilePasswordUI>(std::move(password));
            SetToolPasswordUI(passwordUI.get());
        });
    app.add_option("-w,--wait", options.waitSeconds,
                   "After sending a job to a printer, wait up to SECONDS for the printer to report it finished, and "
                   "count it printed only when the printer says completed (by default a job counts once the printer "
                   "has accepted its document)")
        ->check(CLI::Range(0.0, 86400.0));
    app.add_option("files", options.files, "Documents to print");
    app.footer(ExitStatusHelp());
}

static bool progressShown = false;

// "2, 5, 7" for the blank-page line.
static std::string PageListText(const std::vector<int>& pages) {
    std::string text;
    for (int page : pages) text += (text.empty() ? "" : ", ") + std::to_string(page);
    return text;
}

// The command-line program, not the library, decides how to talk to its terminal.
static bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) == 1; }

static void ShowPageProgress(int pageNo, int printedSoFar) {
    std::fprintf(stderr, "\r  page %d (%d printed)", pageNo, printedSoFar);
    std::fflush(stderr);
    progressShown = true;
}

// The signal that asked to stop; 0 while none came.
static volatile sig_atomic_t stopSignal = 0;
// Posted by the handler for every stop signal (sem_post is safe there); the watchdog waits on it.
static sem_t stopPosted;

static void OnStopSignal(int signalNumber) {
    stopSignal = signalNumber;
    RequestPrintCancel();
    sem_post(&stopPosted);
}

// Ends the program by the signal, as the default action would have: a shell sees 128 + its number.
[[noreturn]] static void EndBySignal(int signalNumber) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

// How long a cancelled job may take to stop: VREL_STOP_TIMEOUT seconds, 10 by default.
static double StopTimeoutSeconds() {
    if (const char* text = std::getenv("VREL_STOP_TIMEOUT")) {
        char* end = nullptr;
        double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds >= 0 && seconds <= 3600) return seconds;
    }
    return 10.0;
}

// A cancelled job stops at its next sheet or printer wait; one stuck inside a library (a page
// that never finishes drawing) would keep the program alive. The watchdog ends the program
// when the stop time-out has passed or a second signal comes, removing unfinished outputs.
static void WatchStopSignals(bool quiet) {
    double limit = StopTimeoutSeconds();
    auto watch = [limit, quiet] {
        while (sem_wait(&stopPosted) != 0) {
        }
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += (time_t)limit;
        deadline.tv_nsec += (long)((limit - (double)(time_t)limit) * 1e9);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        bool again = false;
        while (!again) {
            if (sem_clockwait(&stopPosted, CLOCK_MONOTONIC, &deadline) == 0) again = true;
            else if (errno == ETIMEDOUT) break;
        }
        RemoveUnfinishedOutputs();
        int signalNumber = stopSignal;
        if (!quiet) {
            std::fprintf(stderr, again ? "\nvrelprint: stopped at the second signal\n"
                                       : "\nvrelprint: the job did not stop within %g s of the signal\n",
                         limit);
        }
        EndBySignal(signalNumber);
    };
    // Without the thread a stop signal still cancels the job; only the time-out is lost.
    try {
        std::thread(watch).detach();
    } catch (...) {
    }
}

// SIGTERM and SIGINT let the job in progress cancel itself, within the stop time-out.
static void CatchStopSignals(bool quiet) {
    sem_init(&stopPosted, 0, 0);
    WatchStopSignals(quiet);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// What the printer said about a job it accepted, after the report's "accepted as job N";
// false when the job did not complete.
static bool ReportJobEnd(const SpooledJobInfo& job, double seconds) {
    SpooledJobStatus status;
    if (!WaitForSpooledJob(job, seconds, &status)) {
        std::printf(" (the printer does not report the job's state)\n");
        return true;
    }
    if (status.state == SpooledJobState_Completed) {
        std::printf(", completed\n");
        return true;
    }
    std::string reasons = status.reasons.empty() ? "" : " (" + status.reasons + ")";
    if (status.state >= SpooledJobState_Stopped) {
        std::printf(", %s%s\n", SpooledJobStateName(status.state), reasons.c_str());
    } else if (status.state == SpooledJobState_Unknown) {
        std::printf(", then the printer forgot it before it finished\n");
    } else {
        std::printf(", still %s after %g s%s\n", SpooledJobStateName(status.state), seconds, reasons.c_str());
    }
    return false;
}

// The printer's device mode as the print will start from it; empty when it cannot be had.
static std::vector<BYTE> PrinterDevMode(const std::string& printerName) {
    std::u16string name = ToWideString(printerName);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(printerName.empty() ? nullptr : name.data(), &printer, nullptr)) return {};
    LONG size = DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0);
    std::vector<BYTE> devMode(size >= (LONG)sizeof(DEVMODEW) ? (size_t)size : 0);
    if (!devMode.empty() &&
        DocumentPropertiesW(nullptr, printer, nullptr, (DEVMODEW*)devMode.data(), nullptr, DM_OUT_BUFFER) != IDOK)
        devMode.clear();
    ClosePrinter(printer);
    return devMode;
}

// The settings grammar ignores what it does not understand, as designed; the person who typed
// the settings hears about every such item.
static void WarnAboutIgnoredSettings(const PrintPathOptions& options) {
    if (options.settings.empty()) return;
    std::u16string settings = ToWideString(options.settings);
    // Bin names are the printer's own: ask it only when the settings name a bin.
    std::string lower = options.settings;
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    std::vector<BYTE> devMode;
    if (lower.find("bin=") != std::string::npos) devMode = PrinterDevMode(options.printer);
    const DEVMODEW* dm = devMode.empty() ? nullptr : (const DEVMODEW*)devMode.data();
    for (const IgnoredSetting& item : FindIgnoredSettings(settings.c_str(), dm)) {
        std::fprintf(stderr, "warning: setting \"%s\" ignored: %s\n", ToUtf8String(item.item.c_str()).c_str(),
                     item.why);
    }
}

int RunPrintPath(const PrintPathOptions& options) {
    VrelPrintInit();
    CatchStopSignals(options.quiet);
    WarnAboutIgnoredSettings(options);
    std::vector<JobOption> jobOptions;
    for (const std::string& text : options.jobOptions) {
        std::vector<JobOption> parsed = ParseJobOptions(text);
        if (parsed.empty()) {
            std::fprintf(stderr, "vrelprint: -o %s is not name=value\n", text.c_str());
            return ToolExit_Usage;
        }
        jobOptions.insert(jobOptions.end(), parsed.begin(), parsed.end());
    }
    SetExtraJobOptions(jobOptions);
    FilePasswordUI* passwordUI = ToolPasswordUI();
    SetPrintPasswordUI(passwordUI);
    if (StandardErrorIsTerminal()) SetPrintProgressCallback(ShowPageProgress);
    std::u16string printer = ToWideString(options.printer);
    // Reflowable documents are laid out for the sheet unless the settings say otherwise.
    std::string chosen = options.settings;
    if (ParseLayoutSettings(ToWideString(chosen).c_str()).layout == PageLayout_Book &&
        chosen.find("layout=") == std::string::npos && chosen.find("LAYOUT=") == std::string::npos)
        chosen += chosen.empty() ? "layout=sheet" : ",layout=sheet";
    std::u16string settings = ToWideString(chosen);
    int failures = 0;
    ToolExit firstFailure = ToolExit_Done;
    int withBlankPages = 0;
    for (const std::string& file : options.files) {
        if (stopSignal) break;
        std::u16string path = ToWideString(file);
        SpooledJobInfo before;
        bool hadJob = LastSpooledJob(&before);
        progressShown = false;
        if (passwordUI) passwordUI->Reset();
        int32_t ok = VrelPrintFile(path.c_str(), options.printer.empty() ? nullptr : printer.c_str(),
                                   options.quiet ? 0 : 1, settings.c_str());
        if (progressShown) std::fputc('\n', stderr);
        SpooledJobInfo job;
        bool haveJob = LastSpooledJob(&job);
        bool newJob = haveJob && (!hadJob || job.jobId != before.jobId || job.outputPath != before.outputPath ||
                                  job.printerName != before.printerName);
        if (ok != 1) {
            failures++;
            if (firstFailure == ToolExit_Done) firstFailure = ExitStatusForLastFailure();
            if (firstFailure == ToolExit_Done) firstFailure = ToolExit_NotDone;
            if (passwordUI && passwordUI->Rejected()) {
                if (!options.quiet) std::fprintf(stderr, "%s: wrong password\n", file.c_str());
                std::printf("%s: not printed (wrong password)\n", file.c_str());
            } else {
                std::printf("%s: not printed\n", file.c_str());
                // After the failure line the library showed: why, as the spooler or driver said it.
                std::string reason = LastFailureReason();
                if (!options.quiet && !reason.empty()) std::fprintf(stderr, "reason: %s\n", reason.c_str());
            }
        } else if (newJob && !job.outputPath.empty()) {
            std::printf("%s: %d sheet(s) written to %s\n", file.c_str(), job.sheets, job.outputPath.c_str());
        } else if (newJob) {
            // The printer answered the document's request: that, not the sending, is reported.
            std::printf("%s: %d sheet(s) sent to %s, accepted as job %d", file.c_str(), job.sheets,
                        job.printerName.c_str(), job.jobId);
            if (options.waitSeconds > 0) {
                std::fflush(stdout);
                if (!ReportJobEnd(job, options.waitSeconds)) {
                    failures++;
                    if (firstFailure == ToolExit_Done) firstFailure = ToolExit_NotDone;
                }
            } else {
                std::printf("\n");
            }
        } else {
            std::printf("%s: printed\n", file.c_str());
        }
        const std::vector<int>& blank = LastJobBlankPages();
        if (ok == 1 && !blank.empty()) {
            withBlankPages++;
            if (!options.quiet) {
                std::fprintf(stderr, "%s: %s %s came out blank: %s could not be drawn\n", file.c_str(),
                             blank.size() == 1 ? "page" : "pages", PageListText(blank).c_str(),
                             blank.size() == 1 ? "it" : "they");
            }
        }
    }
    SetPrintProgressCallback(nullptr);
    SetPrintPasswordUI(nullptr);
    SetExtraJobOptions({});
    std::fflush(stdout);
    if (stopSignal) {
        // The job is cancelled and its partial output removed: now end as the signal asked.
        std::fflush(stderr);
        EndBySignal(stopSignal);
    }
    if (failures > 0) return firstFailure;
    return withBlankPages > 0 ? ToolExit_Incomplete : ToolExit_Done;
}
