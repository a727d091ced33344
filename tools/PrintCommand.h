// The print path of vrelprint: printing files through the library's entry points.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

struct PrintPathOptions {
    std::string printer;   // empty: the default printer
    std::string settings;  // the print-settings string, empty for none
    bool quiet = false;    // do not show failures
    double waitSeconds = 0;  // > 0: wait that long for the printer to report each job's end
    std::vector<std::string> files;
};

// Adds -p, -s, -q, -w and the file arguments to the top-level command.
void AddPrintPathOptions(CLI::App& app, PrintPathOptions& options);
// Prints every file, one report line each on stdout; 0 only when all printed. SIGTERM or
// SIGINT cancels the job in progress, then ends the program by that signal.
int RunPrintPath(const PrintPathOptions& options);
