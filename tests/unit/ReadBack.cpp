// PWG raster through libcups' reader; PDF pages through poppler's command-line tools.
#include "ReadBack.h"

#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

extern char** environ;

namespace {

// Runs argv (no shell); true on exit status 0. Standard output goes to *output.
bool RunTool(const std::vector<std::string>& args, std::string* output) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program. The duplicate made as
    // descriptor 1 does not inherit the flag, so standard output stays open there.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the spawn; the list must end with a
    // null pointer.
    for (const std::string& arg : args) argv.push_back((char*)arg.c_str());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH for the program and returns an error number, 0 meaning that it started.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading starts; while it is open, read would never
    // report the end of the output.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while (spawned == 0 && (got = read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)got);
    close(fds[0]);
    int status = 1;
    // Waiting comes after the pipe is drained, because a tool with more output than the pipe holds
    // would block on writing and never exit.
    if (spawned == 0) waitpid(pid, &status, 0);
    if (output) *output = text;
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Accepts only binary PPM with 8-bit samples and fails if the pixel data is shorter than the
// header promises.
bool ReadPpm(const std::string& path, ReadBackSheet* sheet) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 255) return false;
    // Exactly one whitespace byte separates the header from the pixels. The extraction above stops
    // in front of it; left unread, it would shift every sample by one byte.
    in.get();
    sheet->width = width;
    sheet->height = height;
    sheet->rgb.resize((size_t)width * height * 3);
    in.read((char*)sheet->rgb.data(), (std::streamsize)sheet->rgb.size());
    return (size_t)in.gcount() == sheet->rgb.size();
}

}  // namespace

// Gives 0xRRGGBB, so samples 255, 128, 0 become 0xFF8000. Positions outside the sheet read as
// white, which lets callers probe past the edges.
uint32_t ReadBackSheet::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFF;
    const uint8_t* p = &rgb[((size_t)y * width + x) * 3];
    return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
}

// Each header starts a page and its lines must be read completely before the next header. On a
// false result the list may still hold the sheets read before the failure.
bool ReadPwgRaster(const std::string& path, std::vector<ReadBackSheet>* sheets) {
    sheets->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!raster) {
        close(fd);
        return false;
    }
    bool ok = true;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(raster, &header)) {
        ReadBackSheet sheet;
        sheet.width = (int)header.cupsWidth;
        sheet.height = (int)header.cupsHeight;
        sheet.dpiX = (int)header.HWResolution[0];
        sheet.dpiY = (int)header.HWResolution[1];
        sheet.widthPoints = header.PageSize[0];
        sheet.heightPoints = header.PageSize[1];
        sheet.duplex = header.Duplex != 0;
        sheet.tumble = header.Tumble != 0;
        bool rgb = header.cupsColorSpace == CUPS_CSPACE_SRGB || header.cupsColorSpace == CUPS_CSPACE_RGB;
        bool gray = header.cupsColorSpace == CUPS_CSPACE_SW || header.cupsColorSpace == CUPS_CSPACE_W;
        // Only one-byte samples in RGB or gray can be unpacked below. The limits also bound the
        // allocation, and a huge unsigned size that turned negative in the conversion to int is
        // caught by the <= 0 tests.
        if (header.cupsBitsPerColor != 8 || (!rgb && !gray) || sheet.width <= 0 || sheet.height <= 0 ||
            sheet.width > 20000 || sheet.height > 20000) {
            ok = false;
            break;
        }
        sheet.colorSpace = rgb ? "srgb_8" : "sgray_8";
        sheet.rgb.resize((size_t)sheet.width * sheet.height * 3);
        // The buffer follows the line length stated in the header, since the reader has to consume
        // whole lines to stay in step.
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        for (int y = 0; y < sheet.height && ok; y++) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                ok = false;
                break;
            }
            uint8_t* out = &sheet.rgb[(size_t)y * sheet.width * 3];
            for (int x = 0; x < sheet.width; x++) {
                if (rgb) {
                    std::memcpy(out + 3 * x, &line[3 * (size_t)x], 3);
                } else {
                    // Gray is spread over three equal samples, so Pixel and LocateColor work the
                    // same on both kinds of sheet.
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = line[x];
                }
            }
        }
        if (!ok) break;
        sheets->push_back(std::move(sheet));
    }
    // Closing the raster stream does not close the descriptor, so both calls are needed.
    cupsRasterClose(raster);
    close(fd);
    return ok && !sheets->empty();
}

bool ReadPdfPages(const std::string& path, int dpi, std::vector<ReadBackSheet>* sheets) {
    sheets->clear();
    std::string info;
    // The page range makes pdfinfo print a size line for each page instead of a single one for the
    // document.
    if (!RunTool({"pdfinfo", "-f", "1", "-l", "100000", path}, &info)) return false;
    std::vector<std::pair<double, double>> sizes;
    size_t at = 0;
    while ((at = info.find("Page ", at)) != std::string::npos) {
        int page = 0;
        double w = 0, h = 0;
        // A blank in the format matches any run of spaces, so "Page    1 size: 595 x 842 pts"
        // yields {595, 842}. Other text beginning with "Page " fails to match and is skipped.
        if (std::sscanf(info.c_str() + at, "Page %d size: %lf x %lf", &page, &w, &h) == 3) sizes.push_back({w, h});
        at += 5;
    }
    if (sizes.empty()) return false;
    char pattern[] = "/tmp/vrel-readback-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    std::string dir = pattern;
    bool ok = RunTool({"pdftoppm", "-r", std::to_string(dpi), path, dir + "/page"}, nullptr);
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ppm") == 0) files.push_back(name);
        }
        closedir(d);
    }
    // page-1.ppm ... page-9.ppm, or page-01.ppm... when there are more: same width, so sort works
    std::sort(files.begin(), files.end());
    // Sizes and pictures are paired by index, so their counts must agree before any is read.
    ok = ok && files.size() == sizes.size();
    for (size_t i = 0; ok && i < files.size(); i++) {
        ReadBackSheet sheet;
        ok = ReadPpm(dir + "/" + files[i], &sheet);
        sheet.dpiX = sheet.dpiY = dpi;
        sheet.widthPoints = sizes[i].first;
        sheet.heightPoints = sizes[i].second;
        sheet.colorSpace = "pdf";
        sheets->push_back(std::move(sheet));
    }
    // rmdir removes only an empty folder, so the pictures go first; this also runs when a step
    // above failed.
    for (const std::string& name : files) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
    return ok && !sheets->empty();
}

bool ReadReceivedDocument(const std::string& path, int pdfDpi, std::vector<ReadBackSheet>* sheets) {
    // A missing or very short file leaves zeros here, fails the PDF comparison and is left to the
    // raster reader to reject.
    char magic[5] = {0};
    std::ifstream in(path, std::ios::binary);
    in.read(magic, 4);
    if (std::memcmp(magic, "%PDF", 4) == 0) return ReadPdfPages(path, pdfDpi, sheets);
    return ReadPwgRaster(path, sheets);
}

// The box is half-open: a single match at (10, 20) gives left 10, top 20, right 11, bottom 21.
// Tolerance applies to each channel separately, so 0xFF0000 with tolerance 8 accepts 250, 5, 0.
PixelBox LocateColor(const ReadBackSheet& sheet, uint32_t rgb, int tolerance) {
    PixelBox box;
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Starting at the far edges lets the first match pull left and top in through min.
    box.left = sheet.width;
    box.top = sheet.height;
    for (int y = 0; y < sheet.height; y++) {
        const uint8_t* p = &sheet.rgb[(size_t)y * sheet.width * 3];
        for (int x = 0; x < sheet.width; x++, p += 3) {
            if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance) {
                box.count++;
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
        }
    }
    // Without a match left and top would still hold the sheet's size, so the box returns to its
    // default.
    if (box.count == 0) box = PixelBox();
    return box;
}

// An empty result means that a tool or the page count failed; a page without images is a 0 entry.
std::vector<int> PdfImagesPerPage(const std::string& path) {
    std::string list;
    std::vector<int> perPage;
    if (!RunTool({"pdfinfo", path}, &list)) return perPage;
    int pages = 0;
    size_t at = list.find("Pages:");
    if (at == std::string::npos || std::sscanf(list.c_str() + at, "Pages: %d", &pages) != 1 || pages <= 0) return perPage;
    if (!RunTool({"pdfimages", "-list", path}, &list)) return perPage;
    // Sized by page count so pages without images keep their place: rows for pages 1, 1 and 3 of a
    // three-page file give {2, 0, 1}.
    perPage.assign((size_t)pages, 0);
    size_t start = 0;
    int lineNumber = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        // The last line may lack a newline and then runs to the end of the text.
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (++lineNumber <= 2) continue;  // the heading and its rule
        int page = 0;
        if (std::sscanf(line.c_str(), "%d", &page) == 1 && page >= 1 && page <= pages) perPage[(size_t)page - 1]++;
    }
    return perPage;
}
