// vrelprint's main job: print each file through VrelPrintInit/VrelPrintFile and say where it went.
#include "PrintCommand.h"

#include <unistd.h>

#include <cstdio>

#include "PrintJob.h"
#include "PrintSettings.h"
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
        int32_t ok = VrelPrintFile(path.c_str(), options.printer.empty() ? nullptr : printer.c_str(),
                                   options.quiet ? 0 : 1, settings.c_str());
        if (progressShown) std::fputc('\n', stderr);
        SpooledJobInfo job;
        bool haveJob = LastSpooledJob(&job);
        bool newJob = haveJob && (!hadJob || job.jobId != before.jobId || job.outputPath != before.outputPath ||
                                  job.printerName != before.printerName);
        if (ok != 1) {
            failures++;
            std::printf("%s: not printed\n", file.c_str());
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
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
