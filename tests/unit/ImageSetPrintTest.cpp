// Images, image folders and comic books printed end to end through VrelPrintFile onto the
// loopback test printer: one sheet per page, and the first sheet's pixels against ImageMagick's
// (or the JPEG XR reference decoder's) picture of the same image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageSetFixtures.h"
#include "LoopbackPrintTest.h"
#include "PageCompare.h"
#include "PrinterRig.h"
#include "ReadBack.h"
#include "utils/TextUtils.h"

namespace {

std::string CorpusFile(const std::string& name) { return CorpusFilePath(name); }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The reference picture: ImageMagick's first frame flattened onto white. `entry` names a
// member of an archive to take the picture from; JPEG XR goes through its reference decoder.
// Scaled by `percent` with ImageMagick's filter, so that blocks compare at the sheet's resolution.
bool ReferenceImage(const std::string& file, const std::string& entry, double percent, Image* image) {
    imageset::TempDir dir;
    std::string ppm = dir.File("ref.ppm"), source = file;
    if (!entry.empty()) {
        source = dir.File("entry");
        if (std::system(("bsdtar -xOf " + Quoted(file) + " " + Quoted(entry) + " > " + Quoted(source)).c_str()) != 0)
            return false;
    } else if (HasSuffixIgnoringCase(file.c_str(), ".jxr") || HasSuffixIgnoringCase(file.c_str(), ".wdp")) {
        std::string link = dir.File("in.jxr");
        source = dir.File("decoded.bmp");
        if (symlink(file.c_str(), link.c_str()) != 0 ||
            std::system(("JxrDecApp -i " + Quoted(link) + " -o " + Quoted(source) + " >/dev/null").c_str()) != 0)
            return false;
    }
    std::string command = "convert " + Quoted(source + "[0]") +
                          " -strip -background white -alpha remove -alpha off -resize " + std::to_string(percent) +
                          "% -depth 8 ppm:" + Quoted(ppm);
    return std::system(command.c_str()) == 0 && ReadPnm(ppm, image);
}

// The image turned by a quarter, clockwise or not.
Image Turned(const Image& in, bool clockwise) {
    Image out;
    out.width = in.height;
    out.height = in.width;
    out.rgb.resize(in.rgb.size());
    for (int y = 0; y < in.height; y++) {
        for (int x = 0; x < in.width; x++) {
            int nx = clockwise ? in.height - 1 - y : y, ny = clockwise ? x : in.width - 1 - x;
            for (int c = 0; c < 3; c++)
                out.rgb[((size_t)ny * out.width + nx) * 3 + c] = in.rgb[((size_t)y * in.width + x) * 3 + c];
        }
    }
    return out;
}

class ImageSetPrintTest : public LoopbackPrintTest {
protected:
    static bool Print(const std::string& path, const char* settings, ReceivedJob* job) {
        return PrintOnRig(path, settings, job);
    }
};

TEST_F(ImageSetPrintTest, SheetsAndPixelsMatchTheReference) {
    imageset::TempDir folder;
    // A folder of three corpus images; natural order puts "2 ..." before "10 ...". Copies, not
    // links: a folder's links that lead out of it are not followed.
    std::filesystem::copy_file(CorpusFile("webp/lossy-vp8.webp"), folder.File("10 photo.webp"));
    std::filesystem::copy_file(CorpusFile("png/photo-16bit-icc.png"), folder.File("2 photo.png"));
    std::filesystem::copy_file(CorpusFile("jpeg/baseline-ijg-testorig.jpg"), folder.File("3.jpg"));
    struct Case {
        std::string file;
        const char* settings;
        int sheets;
        std::string reference;  // file of the first page's picture
        std::string entry;      // its archive member, if any
    } cases[] = {
        {CorpusFile("bmp/rgb24.bmp"), "", 1, "", ""},
        {CorpusFile("gif/hopper-static.gif"), "", 1, "", ""},
        {CorpusFile("gif/animated-5-frames.gif"), "1-2", 2, "", ""},
        {CorpusFile("jpeg/baseline-ijg-testorig.jpg"), "", 1, "", ""},
        {CorpusFile("jp2/test-card-lossless.jp2"), "", 1, "", ""},
        {CorpusFile("jxr/microscopy-tile-lossy.jxr"), "", 1, "", ""},
        {CorpusFile("png/palette-basn3p08.png"), "", 1, "", ""},
        {CorpusFile("tga/grey-rle-cbw8.tga"), "", 1, "", ""},
        // Its second directory holds EXIF data, not a page.
        {CorpusFile("tiff/two-pages-lzw.tif"), "", 1, "", ""},
        {CorpusFile("tiff/multipage-3-frames.tiff"), "", 3, "", ""},
        {CorpusFile("bmp/pal8-top-down.bmp"), "", 1, "", ""},
        {CorpusFile("webp/lossy-with-alpha.webp"), "", 1, "", ""},
        {folder.path, "", 3, CorpusFile("png/photo-16bit-icc.png"), ""},
        {CorpusFile("cbz/captain-science-001-comicinfo.cbz"), "", 5, CorpusFile("cbz/captain-science-001-comicinfo.cbz"),
         "Captain Science 001/CaptainScience#1_01.jpg"},
        {CorpusFile("cbr/captain-science-001-rar5.cbr"), "2-3", 2, CorpusFile("cbz/captain-science-001-comicinfo.cbz"),
         "Captain Science 001/CaptainScience#1_02.jpg"},
        {CorpusFile("cb7/captain-science-001.cb7"), "odd", 3, CorpusFile("cb7/captain-science-001.cb7"),
         "Captain Science 001/CaptainScience#1_01.jpg"},
        {CorpusFile("cbt/captain-science-001-xz.cbt"), "5", 1, CorpusFile("cbt/captain-science-001-xz.cbt"),
         "Captain Science 001/CaptainScience#1_05.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " [" + c.settings + "]");
        ReceivedJob job;
        ASSERT_TRUE(Print(c.file, c.settings, &job));
        std::vector<ReadBackSheet> sheets;
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 300, &sheets)) << job.documentPath;
        ASSERT_EQ((int)sheets.size(), c.sheets);

        Image sheet = FromSheet(sheets[0]), ref;
        const std::string& refFile = c.reference.empty() ? c.file : c.reference;
        ASSERT_TRUE(ReferenceImage(refFile, c.entry, 100, &ref));
        Box sheetBox = ContentBox(sheet), refBox = ContentBox(ref);
        ASSERT_GT(sheetBox.Width(), 0);
        ASSERT_GT(refBox.Width(), 0);
        // Landscape pictures are turned onto portrait paper by the job's placement.
        bool turnedOnPaper = (sheetBox.Width() > sheetBox.Height()) != (refBox.Width() > refBox.Height());
        double scale = (double)sheetBox.Width() / (turnedOnPaper ? refBox.Height() : refBox.Width());
        ASSERT_TRUE(ReferenceImage(refFile, c.entry, 100 * scale, &ref));
        if (turnedOnPaper) ref = Turned(ref, false);
        refBox = ContentBox(ref);
        double mismatch = MismatchShare(sheet, sheetBox, ref, refBox);
        if (turnedOnPaper) {
            Image other = Turned(Turned(ref, true), true);
            mismatch = std::min(mismatch, MismatchShare(sheet, sheetBox, other, ContentBox(other)));
        }
        // One scale for both directions: the picture keeps its proportions on paper.
        EXPECT_NEAR(sheetBox.Height(), refBox.Height(), 4 + refBox.Height() * 0.02);
        EXPECT_NEAR(sheetBox.Width(), refBox.Width(), 4 + refBox.Width() * 0.02);
        EXPECT_LT(mismatch, 0.05) << "scale " << scale << (turnedOnPaper ? ", turned" : "");
    }
}

TEST_F(ImageSetPrintTest, DamagedPagesPrintBlankAndTheJobGoesOn) {
    imageset::TempDir dir;
    std::string good = imageset::SolidBmp(60, 40, 0x000000);
    std::string path = dir.Write("damaged.cbz", imageset::MakeZip({{"1.bmp", good}, {"2.bmp", good.substr(0, 30)},
                                                                   {"3.bmp", good}}));
    ReceivedJob job;
    ASSERT_TRUE(Print(path, "", &job));
    std::vector<ReadBackSheet> sheets;
    ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 150, &sheets));
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_GT(LocateColor(sheets[0], 0x000000, 40).count, 0);
    EXPECT_EQ(LocateColor(sheets[1], 0x000000, 40).count, 0);
    EXPECT_GT(LocateColor(sheets[2], 0x000000, 40).count, 0);
}

}  // namespace
