// The print path of vrelprint: printing files through the library's entry points.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "ToolSupport.h"

struct PrintPathOptions {
    std::string printer;   // empty: the default printer
    std::string settings;  // the print-settings string, empty for none
    bool quiet = false;    // do not show failures
    std::vector<std::string> jobOptions;  // "-o name=value": IPP job attributes, as lp takes them
    std::string passwordFile;             // "-" for stdin; empty for none
    double waitSeconds = 0;  // > 0: wait that long for the printer to report each job's end
    std::vector<std::string> files;
};

// Adds -p, -s, -q, -w, the file arguments and the exit statuses' help to the top-level command.
void AddPrintPathOptions(CLI::App& app, PrintPathOptions& options);
// Prints every file, one report line each on stdout; failures and their reasons, and pages
// that came out blank, on stderr. Returns a ToolExit. SIGTERM or SIGINT cancels the job in
// progress, then ends the program by that signal (after VREL_STOP_TIMEOUT seconds or a second
// signal, whether or not the job has stopped).
int RunPrintPath(const PrintPathOptions& options);
