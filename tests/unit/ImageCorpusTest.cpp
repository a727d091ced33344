// Every sample image decodes to the size, frame count and pixels that a reference decoder gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "ImageTestSupport.h"
#include "utils/ImageDecoding.h"

using namespace Gdiplus;
using namespace imagetest;

namespace {

// TGA attributes type 2 says the alpha bits carry no alpha; ImageMagick uses them anyway.
// ImageMagick garbles the OS/2 2.x BMP (MuPDF reads it right, checked by eye): size only.
enum ReferenceFlags { Reference_IgnoreAlpha = 1, Reference_Unreliable = 2 };

struct CorpusCase {
    const char* path;
    INT width, height;  // of the first frame
    UINT frames;
    const GUID* dimension;
    double tolerance;  // mean absolute difference per channel against the reference
    int flags = 0;
};

// Lossless formats must match exactly (up to rounding); lossy ones within decoder differences.
const CorpusCase kCorpus[] = {
    {"bmp/pal4-rle.bmp", 127, 64, 1, &FrameDimensionPage, 0.01},
    {"bmp/pal8-os2-v2.bmp", 127, 64, 1, &FrameDimensionPage, 0.01, Reference_Unreliable},
    {"bmp/pal8-top-down.bmp", 127, 64, 1, &FrameDimensionPage, 0.01},
    {"bmp/rgb24.bmp", 127, 64, 1, &FrameDimensionPage, 0.01},
    {"bmp/rgba32-v5-alpha.bmp", 127, 64, 1, &FrameDimensionPage, 0.6},
    {"gif/animated-5-frames.gif", 800, 600, 5, &FrameDimensionTime, 0.01},
    {"gif/hopper-static.gif", 128, 128, 1, &FrameDimensionTime, 0.01},
    {"jpeg/arithmetic-coded-ijg.jpg", 227, 149, 1, &FrameDimensionPage, 1.5},
    {"jpeg/baseline-ijg-testorig.jpg", 227, 149, 1, &FrameDimensionPage, 1.5},
    {"jpeg/cmyk-adobe.jpg", 100, 100, 1, &FrameDimensionPage, 3.0},
    {"jpeg/cmyk-mozilla-256.jpg", 256, 256, 1, &FrameDimensionPage, 3.0},
    {"jpeg/progressive-mozilla.jpg", 32, 32, 1, &FrameDimensionPage, 1.5},
    {"jp2/balloon.jp2", 2717, 3701, 1, &FrameDimensionPage, 1.0},
    {"jp2/grey-16bit.jp2", 64, 64, 1, &FrameDimensionPage, 1.0},
    {"jp2/test-card-lossless.jp2", 640, 480, 1, &FrameDimensionPage, 0.01},
    {"jxr/microscopy-tile-lossy.jxr", 587, 246, 1, &FrameDimensionPage, 1.0},
    {"jxr/red-as-hd-photo.wdp", 10, 10, 1, &FrameDimensionPage, 1.0},
    {"jxr/stripes-100x100.jxr", 100, 100, 1, &FrameDimensionPage, 1.0},
    // These PNGs carry gAMA 1.0: libpng's power curve and ImageMagick's sRGB curve differ by a unit.
    {"png/palette-basn3p08.png", 32, 32, 1, &FrameDimensionPage, 1.0},
    {"png/photo-16bit-icc.png", 149, 227, 1, &FrameDimensionPage, 0.6},
    {"png/rgb-16bit-basn2c16.png", 32, 32, 1, &FrameDimensionPage, 1.0},
    {"png/rgba-8bit-basn6a08.png", 32, 32, 1, &FrameDimensionPage, 1.5},
    {"png/trns-chunk-tbrn2c08.png", 32, 32, 1, &FrameDimensionPage, 1.0},
    {"tga/colormapped-uncompressed-ucm8.tga", 128, 128, 1, &FrameDimensionPage, 0.01},
    {"tga/grey-raw-top-left-gimp.tga", 200, 32, 1, &FrameDimensionPage, 0.01},
    {"tga/grey-rle-cbw8.tga", 128, 128, 1, &FrameDimensionPage, 0.01},
    {"tga/rle32-no-footer-bottom-left.tga", 75, 70, 1, &FrameDimensionPage, 0.6},
    {"tga/truecolor-16bit-utc16.tga", 128, 128, 1, &FrameDimensionPage, 0.6, Reference_IgnoreAlpha},
    {"tga/truecolor-32bit-alpha-utc32.tga", 128, 128, 1, &FrameDimensionPage, 0.6, Reference_IgnoreAlpha},
    {"tiff/fax-g4-3-pages.tiff", 3307, 4677, 3, &FrameDimensionPage, 0.01},
    {"tiff/multipage-3-frames.tiff", 10, 10, 3, &FrameDimensionPage, 0.01},
    // One directory (plus EXIF); ImageMagick's second frame is a Photoshop layer, not a page.
    {"tiff/two-pages-lzw.tif", 800, 600, 1, &FrameDimensionPage, 0.6},
    {"webp/animated-lossless-3-frames.webp", 64, 63, 1, &FrameDimensionPage, 0.01},
    {"webp/lossless-vec-2-0.webp", 128, 128, 1, &FrameDimensionPage, 0.01},
    {"webp/lossless-vp8l.webp", 1000, 307, 1, &FrameDimensionPage, 0.6},
    {"webp/lossy-vp8.webp", 128, 128, 1, &FrameDimensionPage, 0.6},
    {"webp/lossy-with-alpha.webp", 1000, 307, 1, &FrameDimensionPage, 0.6},
};

// The reference pixels of one frame, flattened onto white, as ImageMagick decodes them (JPEG XR
// through jxrlib's own command-line decoder first, which ImageMagick cannot read).
std::vector<BYTE> ReferenceRgb(const std::string& path, UINT frame, bool jxr, int flags) {
    std::string source = path;
    std::string temp;
    if (jxr) {
        char name[] = "/tmp/vrel-jxr-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return {};
        close(fd);
        temp = std::string(name) + ".tif";
        CommandOutput("/usr/bin/JxrDecApp -i '" + path + "' -o '" + temp + "' >/dev/null 2>&1");
        unlink(name);
        source = temp;
    }
    std::vector<BYTE> rgb = CommandOutput("/usr/bin/convert '" + source + "[" + std::to_string(frame) +
                                          "]' -auto-orient -coalesce -colorspace sRGB " + (flags & Reference_IgnoreAlpha ? "-alpha off " : "") + "-background white -alpha remove -alpha off -depth 8 rgb:- "
                                          "2>/dev/null");
    if (!temp.empty()) unlink(temp.c_str());
    return rgb;
}

}  // namespace

TEST(ImageCorpus, DecodesLikeReferenceDecoder) {
    for (const CorpusCase& c : kCorpus) {
        SCOPED_TRACE(c.path);
        std::string path = CorpusDir() + "/" + c.path;
        std::vector<BYTE> bytes = ReadBytes(path);
        ASSERT_FALSE(bytes.empty());
        Size sniffed = ImageSizeFromData(bytes.data(), bytes.size());
        EXPECT_EQ(sniffed.Width, c.width);
        EXPECT_EQ(sniffed.Height, c.height);
        std::unique_ptr<Bitmap> bitmap(DecodeImageBytes(bytes.data(), bytes.size()));
        EXPECT_TRUE(bitmap);
        if (!bitmap) continue;
        EXPECT_EQ(INT(bitmap->GetWidth()), c.width);
        EXPECT_EQ(INT(bitmap->GetHeight()), c.height);
        UINT frames = bitmap->GetFrameCount(c.dimension);
        EXPECT_EQ(frames, c.frames);
        bool jxr = std::string(c.path).rfind("jxr/", 0) == 0;
        for (UINT f = 0; f < frames; f++) {
            SCOPED_TRACE("frame " + std::to_string(f));
            // Frames are selected on a 32-bit ARGB copy, as the image engines do.
            std::unique_ptr<Bitmap> copy(
                bitmap->Clone(0, 0, INT(bitmap->GetWidth()), INT(bitmap->GetHeight()), PixelFormat32bppARGB));
            ASSERT_TRUE(copy);
            ASSERT_EQ(copy->SelectActiveFrame(c.dimension, f), Ok);
            if (c.flags & Reference_Unreliable) continue;
            std::vector<BYTE> ours = FlattenedRgb(*copy);
            std::vector<BYTE> reference = ReferenceRgb(path, f, jxr, c.flags);
            ASSERT_EQ(ours.size(), reference.size());
            EXPECT_LE(MeanAbsoluteDifference(ours, reference), c.tolerance);
        }
    }
}
