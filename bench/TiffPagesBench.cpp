// TiffPagesBench: opening and printing TIFFs of 1 250 to 20 000 one-pixel pages, against
// libtiff's own tools on the same files; time per page must stay flat as pages grow.
//
//   build/release/bench/TiffPagesBench [MAX_PAGES]   (default 20000; not part of CI)
//
// "open" is what `vrelprint info` does (open the file, measure every page); its peer is
// `tiffinfo`, which reads every directory. "print" is VrelPrintFile onto the built-in PDF
// printer; its peer is `tiff2pdf`, which writes every page into a PDF.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/unit/ImageSetFixtures.h"
#include "EngineFactory.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program (no shell) with its output thrown into `sink`; the wall time, -1 on failure.
double TimeProgram(std::vector<std::string> args, const std::string& sink) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, sink.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 1;
    bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
              waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok ? Seconds(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int maxPages = argc > 1 ? std::atoi(argv[1]) : 20000;
    char pattern[] = "/tmp/vrel-tiffbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern;
    setenv("CUPS_SERVER", "localhost:1", 1);  // the PDF printer needs no scheduler
    VrelPrintInit();
    std::printf("pages | open (ours) | tiffinfo | ours/peer | print (ours) | tiff2pdf | ours/peer | print ms/page\n");
    for (int pages = 1250; pages <= maxPages; pages *= 2) {
        std::string tiff = dir + "/pages-" + std::to_string(pages) + ".tif";
        {
            std::ofstream out(tiff, std::ios::binary);
            out << imageset::TinyPagesTiff(pages);
        }
        std::u16string wide = ToWideString(tiff);

        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<DocEngine> engine = OpenEngineForFile(wide.c_str());
        for (int pageNo = 1; engine && pageNo <= engine->GetPageCount(); pageNo++) engine->GetPageBox(pageNo);
        double open = engine ? Seconds(start) : -1;
        engine.reset();
        double info = TimeProgram({"tiffinfo", tiff}, dir + "/peer.out");

        std::u16string printer = ToWideString("PDF:" + dir + "/printed.pdf");
        start = std::chrono::steady_clock::now();
        bool printed = VrelPrintFile(wide.c_str(), printer.c_str(), 0, nullptr) == 1;
        double print = printed ? Seconds(start) : -1;
        double peer = TimeProgram({"tiff2pdf", "-o", dir + "/peer.pdf", tiff}, dir + "/peer.out");

        std::printf("%d | %.3f s | %.3f s | %.2f | %.2f s | %.2f s | %.2f | %.3f\n", pages, open, info, open / info,
                    print, peer, print / peer, print * 1000 / pages);
        std::fflush(stdout);
        std::remove(tiff.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
