// vrelprint's main job: print each file through VrelPrintInit/VrelPrintFile and say where it went.
#include "PrintCommand.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "PasswordFile.h"
#include "PrintJob.h"
#include "PrintService.h"
#include "PrintSettings.h"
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
    static std::unique_ptr<FilePasswordUI> passwordUI;    app.add_option("--password-file", options.passwordFile,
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
    app.add_option("files", options.files, "Documents to print");
}

static bool progressShown = false;

// The command-line program, not the library, decides how to talk to its terminal.
static bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) == 1; }

static void ShowPageProgress(int pageNo, int printedSoFar) {
    std::fprintf(stderr, "\r  page %d (%d printed)", pageNo, printedSoFar);
    std::fflush(stderr);
    progressShown = true;
}

int RunPrintPath(const PrintPathOptions& options) {
    VrelPrintInit();
    std::vector<JobOption> jobOptions;
    for (const std::string& text : options.jobOptions) {
        std::vector<JobOption> parsed = ParseJobOptions(text);
        if (parsed.empty()) {
            std::fprintf(stderr, "vrelprint: -o %s is not name=value\n", text.c_str());
            return 2;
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
    for (const std::string& file : options.files) {
        std::u16string path = ToWideString(file);
        SpooledJobInfo before;
        bool hadJob = LastSpooledJob(&before);
        progressShown = false;
        if (passwordUI) passwordUI->Reset();
        SetSpoolerError("");
        int32_t ok = VrelPrintFile(path.c_str(), options.printer.empty() ? nullptr : printer.c_str(),
                                   options.quiet ? 0 : 1, settings.c_str());
        if (progressShown) std::fputc('\n', stderr);
        SpooledJobInfo job;
        bool haveJob = LastSpooledJob(&job);
        bool newJob = haveJob && (!hadJob || job.jobId != before.jobId || job.outputPath != before.outputPath ||
                                  job.printerName != before.printerName);
        if (ok != 1) {
            failures++;
            if (passwordUI && passwordUI->Rejected()) {
                if (!options.quiet) std::fprintf(stderr, "%s: wrong password\n", file.c_str());
                std::printf("%s: not printed (wrong password)\n", file.c_str());
            } else {
                // What the printer said, when it refused the job (options a printer cannot honour...).
                std::string reason = SpoolerLastError();
                if (!options.quiet && !reason.empty()) std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
                std::printf("%s: not printed\n", file.c_str());
            }
        } else if (newJob && !job.outputPath.empty()) {
            std::printf("%s: %d sheet(s) written to %s\n", file.c_str(), job.sheets, job.outputPath.c_str());
        } else if (newJob) {
            std::printf("%s: %d sheet(s) sent to %s as job %d\n", file.c_str(), job.sheets, job.printerName.c_str(),
                        job.jobId);
        } else {
            std::printf("%s: printed\n", file.c_str());
        }
    }
    SetPrintProgressCallback(nullptr);
    SetPrintPasswordUI(nullptr);
    SetExtraJobOptions({});
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
