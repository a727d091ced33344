// The print path of vrelprint: printing files through the library's entry points.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

struct PrintPathOptions {
    std::string printer;   // empty: the default printer
    std::string settings;  // the print-settings string, empty for none
    bool quiet = false;    // do not show failures
    std::vector<std::string> jobOptions;  // "-o name=value": IPP job attributes, as lp takes them
    std::string passwordFile;             // "-" for stdin; empty for none
    std::vector<std::string> files;
};

// Adds -p, -s, -q and the file arguments to the top-level command.
void AddPrintPathOptions(CLI::App& app, PrintPathOptions& options);
// Prints every file, one report line each on stdout; 0 only when all printed.
int RunPrintPath(const PrintPathOptions& options);
