// vrelprint: prints documents through the library's entry points.
#include <CLI/CLI.hpp>
#include <cstdio>

int main(int argc, char** argv) {
    CLI::App app{"Prints documents of many formats on a printer."};
    app.set_version_flag("--version", VREL_VERSION);
    std::vector<std::string> files;
    app.add_option("files", files, "Documents to print");
    CLI11_PARSE(app, argc, argv);
    std::fprintf(stderr, "vrelprint: the print path is not built yet; nothing was printed\n");
    return 2;
}
