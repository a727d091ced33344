// Comparing printed sheets with reference renders: images, content boxes, block mismatches.
#include "PageCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Gdi.h"

std::vector<uint8_t> PageBitmapPixels(const PageBitmap& bmp) {
    std::vector<uint8_t> px((size_t)bmp.size.dx * bmp.size.dy * 4);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bmp.size.dx;
    // A negative height makes GetDIBits deliver the top row first; a positive one would turn the
    // picture upside down.
    info.bmiHeader.biHeight = -bmp.size.dy;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row takes exactly width * 4 bytes without padding, which is what the buffer
    // size above counts on.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    int lines = GetDIBits(dc, bmp.bitmap, 0, bmp.size.dy, px.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    // After a short read the remaining rows would still be zero and pass for black, so the whole
    // result is dropped.
    if (lines != bmp.size.dy) px.clear();
    return px;
}

bool ReadPnm(const std::string& path, Image* image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image->width >> image->height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow a first pixel whose value happens to be that of a space or line feed.
    in.get();
    if ((magic != "P6" && magic != "P5") || maxValue != 255 || image->width <= 0 || image->height <= 0) return false;
    size_t pixels = (size_t)image->width * image->height;
    std::vector<uint8_t> raw(magic == "P6" ? pixels * 3 : pixels);
    in.read(reinterpret_cast<char*>(raw.data()), (std::streamsize)raw.size());
    if (in.gcount() != (std::streamsize)raw.size()) return false;
    if (magic == "P6") {
        image->rgb = std::move(raw);
    } else {
        image->rgb.resize(pixels * 3);
        for (size_t i = 0; i < pixels; i++) image->rgb[3 * i] = image->rgb[3 * i + 1] = image->rgb[3 * i + 2] = raw[i];
    }
    return true;
}

bool ReadPng(const std::string& path, Image* image) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it. With
    // no background given below, transparent pixels blend onto the buffer's zeros, that is, onto
    // black.
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    image->width = (int)png.width;
    image->height = (int)png.height;
    image->rgb = std::move(pixels);
    return image->width > 0 && image->height > 0;
}

Image FromSheet(const ReadBackSheet& sheet) {
    Image image;
    image.width = sheet.width;
    image.height = sheet.height;
    image.rgb = sheet.rgb;
    return image;
}

bool RunAndReadPnm(const std::vector<std::string>& argv, const std::string& outputPath, Image* image) {
    std::vector<char*> args;
    // The pointers refer to argv's own strings, and execvp needs the null entry that follows them.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit keeps the child from running the test process's
        // exit handlers or flushing its copied output, and 127 makes the parent report failure.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (ReadPnm(outputPath, image) || ReadPng(outputPath, image));
    std::remove(outputPath.c_str());
    return ok;
}

bool DrawWithMutool(const std::string& document, int page, int dpi, Image* image, int rotation) {
    std::string out = TempPicturePath(".pnm");
    return RunAndReadPnm({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-R", std::to_string(rotation), "-c",
                          "rgb", "-o", out, document, std::to_string(page)},
                         out, image);
}

// mkstemp writes the name into the array and wants the six X's at its end, so the suffix is
// appended afterwards. An empty string means no name could be made.
std::string TempPicturePath(const char* suffix) {
    char path[] = "/tmp/vrel-picture-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return std::string();
    close(fd);
    std::remove(path);
    return std::string(path) + suffix;
}

Box ContentBox(const Image& image) {
    // Starts inside out so that the first dark pixel sets all four sides. With no dark pixel the
    // width stays negative, which ExpectSheetShowsReference rejects.
    Box box{image.width, image.height, 0, 0};
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            if (image.Grey(x, y) < 160) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                // Right and bottom are exclusive: a single dark pixel at x = 5 gives left 5, right
                // 6 and width 1.
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

double MeanGrey(const Image& image, double left, double top, double right, double bottom) {
    // Keeps at least one column, so the division below never meets zero: with width 100, left 99.6
    // and right 99.9 give columns 99 to 100. The image itself must not be empty.
    int x0 = std::clamp((int)left, 0, image.width - 1), x1 = std::clamp((int)right, x0 + 1, image.width);
    int y0 = std::clamp((int)top, 0, image.height - 1), y1 = std::clamp((int)bottom, y0 + 1, image.height);
    long sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) sum += image.Grey(x, y);
    return (double)sum / ((long)(x1 - x0) * (y1 - y0));
}

double MismatchShare(const Image& sheet, const Box& sheetBox, const Image& ref, const Box& refBox) {
    // Both sides of sheetBox must be non-zero here.
    double sx = (double)refBox.Width() / sheetBox.Width(), sy = (double)refBox.Height() / sheetBox.Height();
    const int block = 8;
    long compared = 0, mismatched = 0;
    // Only whole blocks count: content 20 pixels wide is compared over its first 16 columns.
    for (int y = sheetBox.top; y + block <= sheetBox.bottom; y += block) {
        for (int x = sheetBox.left; x + block <= sheetBox.right; x += block) {
            double ours = MeanGrey(sheet, x, y, x + block, y + block);
            // With sx = 1.25, a block 80 pixels into the sheet's content starts 100 pixels into
            // the reference's and spans 10 pixels there.
            double rx = refBox.left + (x - sheetBox.left) * sx, ry = refBox.top + (y - sheetBox.top) * sy;
            double theirs = MeanGrey(ref, rx, ry, rx + block * sx, ry + block * sy);
            compared++;
            mismatched += std::abs(ours - theirs) > 32;
        }
    }
    // Content too small for one block counts as a full mismatch instead of a perfect match.
    return compared ? (double)mismatched / compared : 1.0;
}

void ExpectSheetShowsReference(const Image& sheet, const Image& ref, double maxMismatch) {
    Box sheetBox = ContentBox(sheet), refBox = ContentBox(ref);
    ASSERT_GT(sheetBox.Width(), 0);
    ASSERT_GT(refBox.Width(), 0);
    double scale = (double)sheetBox.Width() / refBox.Width();
    EXPECT_GT(scale, 0.85);
    EXPECT_LT(scale, 1.02);
    // The scale comes from the widths alone, so this catches uneven stretching. A reference 1000
    // high at scale 0.95 must print 950 high, give or take 14.
    EXPECT_NEAR(sheetBox.Height(), refBox.Height() * scale, 4 + refBox.Height() * 0.01);
    EXPECT_LT(MismatchShare(sheet, sheetBox, ref, refBox), maxMismatch)
        << "scale " << scale << " sheet box " << sheetBox.left << "," << sheetBox.top << " " << sheetBox.Width() << "x"
        << sheetBox.Height() << " ref box " << refBox.left << "," << refBox.top << " " << refBox.Width() << "x"
        << refBox.Height() << " sheet " << sheet.width << "x" << sheet.height;
}
