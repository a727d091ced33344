// vrel-readback: what a printer received, for shell tests. Prints each sheet's size and the
// box of each asked-for colour.
//   vrel-readback FILE [--dpi N] [--tolerance N] [RRGGBB...]
// Output, one line each:  sheets N
//                         sheet I WIDTHxHEIGHT dpi X Y points W H space S
//                         color I RRGGBB LEFT TOP RIGHT BOTTOM COUNT   (all 0 when absent)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../unit/ReadBack.h"

int main(int argc, char** argv) {
    std::string path;
    int dpi = 300, tolerance = 40;
    std::vector<uint32_t> colors;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--dpi" && i + 1 < argc) {
            dpi = std::atoi(argv[++i]);
        } else if (arg == "--tolerance" && i + 1 < argc) {
            tolerance = std::atoi(argv[++i]);
        } else if (path.empty()) {
            path = arg;
        } else {
            colors.push_back((uint32_t)std::strtoul(arg.c_str(), nullptr, 16));
        }
    }
    if (path.empty() || dpi < 10 || dpi > 1200) {
        std::fprintf(stderr, "usage: vrel-readback FILE [--dpi N] [--tolerance N] [RRGGBB...]\n");
        return 2;
    }
    std::vector<ReadBackSheet> sheets;
    if (!ReadReceivedDocument(path, dpi, &sheets)) {
        std::fprintf(stderr, "vrel-readback: %s is neither readable PWG raster nor PDF\n", path.c_str());
        return 1;
    }
    std::printf("sheets %zu\n", sheets.size());
    for (size_t i = 0; i < sheets.size(); i++) {
        const ReadBackSheet& sheet = sheets[i];
        std::printf("sheet %zu %dx%d dpi %d %d points %.2f %.2f space %s\n", i + 1, sheet.width, sheet.height,
                    sheet.dpiX, sheet.dpiY, sheet.widthPoints, sheet.heightPoints, sheet.colorSpace.c_str());
        for (uint32_t color : colors) {
            PixelBox box = LocateColor(sheet, color, tolerance);
            std::printf("color %zu %06X %d %d %d %d %ld\n", i + 1, color, box.left, box.top, box.right, box.bottom,
                        box.count);
        }
    }
    return 0;
}
