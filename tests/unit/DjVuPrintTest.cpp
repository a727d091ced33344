// Real DjVu documents printed end to end through VrelPrintFile onto the loopback test printer:
// one sheet per page, and the pixels of the first sheet against ddjvu's render of the page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LoopbackPrintTest.h"
#include "PageCompare.h"
#include "PrinterRig.h"
#include "ReadBack.h"

namespace {

std::string CorpusDjVu(const char* name) { return CorpusFilePath(std::string("djvu/") + name); }

// The page as ddjvu renders it at dpi.
bool RenderWithDdjvu(const std::string& djvu, int page, int dpi, Image* image) {
    std::string out = TempPicturePath(".ppm");
    return RunAndReadPnm({"ddjvu", "-format=ppm", "-scale=" + std::to_string(dpi), "-page=" + std::to_string(page),
                          djvu, out},
                         out, image);
}

class DjVuPrintTest : public LoopbackPrintTest {
protected:
    // Both tests print through this one call, so they share the same trailing arguments and differ
    // just in path and settings.
    static bool Print(const std::string& path, const char* settings, ReceivedJob* job) {
        return PrintOnRig(path, settings, job, nullptr, false, 20);
    }
};

// Each case has to pass three stages in order: the print succeeds, the received document reads
// back into the expected number of sheets, and the first sheet looks like the reference picture.
TEST_F(DjVuPrintTest, SheetsAndPixelsMatchTheReference) {
    struct Case {
        const char* file;
        const char* settings;
        // Sheets left after the settings pick pages: "1-3,odd" narrows pages 1, 2, 3 down to 1 and
        // 3, so 2.
        int sheets;
    } cases[] = {
        {"two-pages-outline-hyperlinks-text.djvu", "", 2},
        {"emerg01-single-page-color.djvu", "", 1},
        {"lizard2002-scanned-letter-2-pages.djvu", "", 2},
        {"djvu2spec-bundled-39-pages-outline-text.djvu", "1-3,odd", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " [" + c.settings + "]");
        ReceivedJob job;
        ASSERT_TRUE(Print(CorpusDjVu(c.file), c.settings, &job));
        std::vector<ReadBackSheet> sheets;
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 300, &sheets)) << job.documentPath;
        // A fatal assert, because sheets[0] is indexed next and an empty list must stop the test
        // here.
        ASSERT_EQ((int)sheets.size(), c.sheets);

        // Every settings string above keeps page 1 as the first page printed, so sheet 0 can be
        // compared with page 1.
        Image sheet = FromSheet(sheets[0]), ref;
        // The reference takes its resolution from the sheet that came back, not from the 300 asked
        // for, so both pictures have the same scale.
        ASSERT_TRUE(RenderWithDdjvu(CorpusDjVu(c.file), 1, sheets[0].dpiX, &ref));
        ExpectSheetShowsReference(sheet, ref, 0.03);
    }
}

// Either outcome is accepted for the broken file, but it must be consistent: success needs a
// readable document with at least one sheet, failure must leave no new job on the rig.
TEST_F(DjVuPrintTest, DocumentCutInHalfPrintsWhatItCanOrFails) {
    std::string source = CorpusDjVu("lizard2003-navm-outline-annotations.djvu");
    FILE* in = std::fopen(source.c_str(), "rb");
    ASSERT_TRUE(in);
    // Caps the read at 200000 bytes. The half is taken from what was read, so at most 100000 bytes
    // reach the cut file.
    std::vector<char> bytes(200000);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    char path[] = "/tmp/vrel-half-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), n / 2), (ssize_t)(n / 2));
    close(fd);
    // mkstemp needs its XXXXXX at the very end of the template, so the extension can be added just
    // afterwards, by renaming.
    std::string named = std::string(path) + ".djvu";
    ASSERT_EQ(std::rename(path, named.c_str()), 0);
    ReceivedJob job;
    // Counted before printing, so that the failure branch can tell a job left behind now from
    // earlier ones.
    size_t before = rig->Jobs().size();
    bool printed = Print(named, "", &job);
    if (printed) {
        std::vector<ReadBackSheet> sheets;
        EXPECT_TRUE(ReadReceivedDocument(job.documentPath, 300, &sheets));
        EXPECT_GE(sheets.size(), 1u);
    } else {
        EXPECT_EQ(rig->Jobs().size(), before);
    }
    // The checks in both branches are EXPECT, so a failed one still lets the file be removed.
    std::remove(named.c_str());
}

}  // namespace
