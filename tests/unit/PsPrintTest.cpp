// PostScript and EPS samples printed end to end through VrelPrintFile onto the loopback test
// printer: one sheet per page, and the pixels of printed pages against Ghostscript's own raster
// of the same pages at the printer's resolution. Without Ghostscript nothing is printed.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackPrintTest.h"
#include "PageCompare.h"
#include "PrinterRig.h"
#include "ReadBack.h"
#include "platform/MessageBox.h"
#include "utils/TextUtils.h"

namespace fs = std::filesystem;

namespace {

// RecordMessage has no fixture to write into, so the texts land in this file-level list; SetUp
// empties it, so a test sees only its own boxes.
std::vector<std::string> messages;

void RecordMessage(const WCHAR*, const WCHAR* text, UINT) { messages.push_back(ToUtf8String(text)); }

// The page as Ghostscript rasters it (with the same cropping of encapsulated files as the
// conversion). Ghostscript reads no gzip, so a compressed file is unpacked first.
bool RasterWithGhostscript(const std::string& file, int page, int dpi, const fs::path& work, Image* image) {
    // Any other file goes to Ghostscript under its own path. The length test must come first: with
    // a shorter name, size() - 3 would wrap and compare would throw.
    std::string source = file;
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0) {
        source = (work / "unpacked.ps").string();
        gzFile in = gzopen(file.c_str(), "rb");
        FILE* out = std::fopen(source.c_str(), "wb");
        char chunk[16384];
        // gzread gives 0 at the end and -1 on an error, and either one ends the copy loop.
        int got = 0;
        while (in && out && (got = gzread(in, chunk, sizeof(chunk))) > 0) std::fwrite(chunk, 1, (size_t)got, out);
        if (in) gzclose(in);
        if (out) std::fclose(out);
    }
    std::string png = (work / "reference.png").string();
    std::string pageArg = std::to_string(page);
    // First and last page are the same number, so a single picture comes out and the output name
    // needs no page placeholder.
    return RunAndReadPnm({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-dEPSCrop", "-sDEVICE=png16m",
                          "-r" + std::to_string(dpi), "-dFirstPage=" + pageArg, "-dLastPage=" + pageArg,
                          "-sOutputFile=" + png, "-f", source},
                         png, image);
}

// The picture turned clockwise by a quarter, `quarters` times.
Image TurnedClockwise(const Image& image, int quarters) {
    // Zero or four quarters return the picture unchanged.
    Image turned = image;
    for (int q = 0; q < quarters % 4; q++) {
        Image next;
        next.width = turned.height;
        next.height = turned.width;
        next.rgb.resize(turned.rgb.size());
        // The top row becomes the right-hand column. In a 3x2 picture, which turns into 2x3, pixel
        // (0,0) moves to (1,0) and pixel (2,0) to (1,2).
        for (int y = 0; y < turned.height; y++)
            for (int x = 0; x < turned.width; x++)
                for (int k = 0; k < 3; k++)
                    next.rgb[((size_t)x * next.width + (next.width - 1 - y)) * 3 + k] =
                        turned.rgb[((size_t)y * turned.width + x) * 3 + k];
        turned = std::move(next);
    }
    return turned;
}

class PsPrintTest : public LoopbackPrintTest {
protected:
    void SetUp() override {
        LoopbackPrintTest::SetUp();
        // The folder is chosen before TMPDIR is changed below, because temp_directory_path
        // consults that variable. mkdtemp overwrites the X's in place, so work can take the name
        // only afterwards.
        std::string pattern = (fs::temp_directory_path() / "vrel-psprint-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
        fs::create_directories(work / "tmp");
        if (const char* old = std::getenv("TMPDIR")) savedTmpdir = old;
        setenv("TMPDIR", (work / "tmp").c_str(), 1);
        messages.clear();
        SetMessageBoxSink(RecordMessage);
    }
    void TearDown() override {
        SetMessageBoxSink(nullptr);
        // An empty string stands for a variable that was not set, so it is removed rather than set
        // to nothing.
        if (savedTmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", savedTmpdir.c_str(), 1);
        // With an error code remove_all reports trouble there instead of throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    // Looks only at the tmp subfolder that TMPDIR points to; unpacked.ps and reference.png lie one
    // level higher and do not count.
    bool TempFolderIsEmpty() const { return fs::is_empty(work / "tmp"); }

    fs::path work;
    std::string savedTmpdir;
};

TEST_F(PsPrintTest, SheetsAndPixelsMatchGhostscript) {
    struct Case {
        const char* file;
        const char* settings;
        int sheets;
        std::vector<int> comparedPages;  // document pages, printed in order on the sheets compared
        // Zero-based and parallel to comparedPages. With "2-3,20" the sheets hold pages 2, 3 and
        // 20, so pages 3 and 20 are found at indexes 1 and 2.
        std::vector<int> comparedSheets;
    } cases[] = {
        {"ps/a4-20-pages-dsc.ps", "2-3,20", 3, {3, 20}, {1, 2}},
        {"ps/a5-20-pages-dsc.ps", "1-2,20", 3, {1, 20}, {0, 2}},
        {"ps/a4-11-pages.ps.gz", "", 11, {1, 11}, {0, 10}},
        {"ps/escher-one-page.ps", "", 1, {1}, {0}},
        {"eps/tiger.eps", "", 1, {1}, {0}},
        {"eps/golfer.eps", "", 1, {1}, {0}},
        {"eps/plot.eps", "", 1, {1}, {0}},
        {"eps/gnuplot-non-zero-bbox.eps", "", 1, {1}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " [" + c.settings + "]");
        std::string file = CorpusFilePath(c.file);
        ReceivedJob job;
        int result = 0;
        ASSERT_TRUE(PrintOnRig(file, c.settings, &job, &result, true, 30)) << "result " << result;
        EXPECT_TRUE(TempFolderIsEmpty());
        std::vector<ReadBackSheet> sheets;
        // The 300 matters only for a PDF; a raster brings its own resolution. The reference is
        // therefore made at the sheet's dpiX.
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 300, &sheets)) << job.documentPath;
        // Must stop the test on a mismatch, since comparedSheets indexes the vector unchecked
        // below.
        ASSERT_EQ((int)sheets.size(), c.sheets);
        for (size_t i = 0; i < c.comparedPages.size(); i++) {
            SCOPED_TRACE("page " + std::to_string(c.comparedPages[i]));
            const ReadBackSheet& printed = sheets[c.comparedSheets[i]];
            Image sheet = FromSheet(printed), ref;
            ASSERT_TRUE(RasterWithGhostscript(file, c.comparedPages[i], printed.dpiX, work, &ref));
            // The job turns a landscape page onto the portrait sheet (a quarter anticlockwise).
            bool sheetIsPortrait = sheet.height >= sheet.width;
            // Three quarters clockwise equal one anticlockwise. A 3508x2480 reference against a
            // 2480x3508 sheet gives true == true and is turned; when both are upright, false ==
            // true leaves it alone.
            if ((ref.width > ref.height) == sheetIsPortrait) ref = TurnedClockwise(ref, 3);
            ExpectSheetShowsReference(sheet, ref, 0.03);
        }
    }
}

TEST_F(PsPrintTest, WithoutGhostscriptNothingPrints) {
    fs::create_directories(work / "empty-bin");
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Afterwards this pointer only tells whether the variable was set; its text is copied at once,
    // because changing the environment may invalidate what getenv returned.
    const char* savedProgram = std::getenv("VREL_GHOSTSCRIPT");
    std::string savedProgramValue = savedProgram ? savedProgram : "";
    setenv("PATH", (work / "empty-bin").c_str(), 1);
    unsetenv("VREL_GHOSTSCRIPT");
    size_t before = rig->Jobs().size();
    ReceivedJob job;
    // Starts at -1 so that the 0 expected below can only come from the call.
    int result = -1;
    testing::internal::CaptureStderr();
    bool printed = PrintOnRig(CorpusFilePath("eps/tiger.eps"), "", &job, &result, true, 5);
    std::string said = testing::internal::GetCapturedStderr();
    // The environment is put back before the checks, so a failing assertion cannot leave later
    // tests without Ghostscript.
    setenv("PATH", savedPath.c_str(), 1);
    if (savedProgram) setenv("VREL_GHOSTSCRIPT", savedProgramValue.c_str(), 1);
    EXPECT_FALSE(printed);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig->Jobs().size(), before) << "no job reaches the printer";
    EXPECT_NE(said.find("PostScript is unsupported here: no Ghostscript"), std::string::npos) << said;
    // Has to be an ASSERT: back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("Cannot print this file"), std::string::npos) << messages.back();
    EXPECT_TRUE(TempFolderIsEmpty());
}

}  // namespace
