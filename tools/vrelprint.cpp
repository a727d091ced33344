// vrelprint: prints documents through the library's entry points.
#include <cstdio>
#include <cstdlib>

#include "Commands.h"
#include "PrintCommand.h"

int main(int argc, char** argv) {
    // With TZ unset the C library looks at /etc/localtime again on every local-time
    // conversion (archive readers convert each entry's date): naming that same file once
    // spares a file-system lookup per entry and changes no time.
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
    CLI::App app{"Prints documents of many formats on a printer.\n"
                 "  vrelprint [-p PRINTER] [-s SETTINGS] [-q] FILE..."};
    app.set_version_flag("--version", VREL_VERSION);
    PrintPathOptions printOptions;
    AddPrintPathOptions(app, printOptions);
    // A subcommand or flag that ran stores its status here; -1 means none did.
    int exitStatus = -1;
    for (auto& setup : RegisteredCommands()) setup(app, &exitStatus);
    CLI11_PARSE(app, argc, argv);
    if (exitStatus >= 0) return exitStatus;
    if (!app.get_subcommands().empty()) return 0;
    if (printOptions.files.empty()) {
        std::fputs(app.help().c_str(), stderr);
        return ToolExit_Usage;
    }
    return RunPrintPath(printOptions);
}
