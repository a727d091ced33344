// vrelprint: prints documents through the library's entry points.
#include "Commands.h"
#include <cstdio>

int main(int argc, char** argv) {
    CLI::App app{"Prints documents of many formats on a printer."};
    app.set_version_flag("--version", VREL_VERSION);
    std::vector<std::string> files;
    app.add_option("files", files, "Documents to print");
    int exitStatus = 0;
    for (auto& setup : RegisteredCommands()) setup(app, &exitStatus);
    CLI11_PARSE(app, argc, argv);
    if (app.get_subcommands().size() > 0) return exitStatus;
    std::fprintf(stderr, "vrelprint: the print path is not built yet; nothing was printed\n");
    return 2;
}
