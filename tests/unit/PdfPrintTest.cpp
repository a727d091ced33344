// Real-world PDFs printed end to end through VrelPrintFile onto the loopback test printer: the
// job's sheets, sizes and settings, and its pixels against mutool draw of the same pages.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "PageCompare.h"
#include "PrinterRig.h"
#include "ReadBack.h"
#include "platform/MessageBox.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

std::vector<std::string> messages;

void RecordMessage(const WCHAR*, const WCHAR* text, UINT) { messages.push_back(ToUtf8String(text)); }

std::string CorpusPdf(const char* name) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    return std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/pdf/" + name;
}

// The page as mutool draws it at dpi (binary PPM through a pipe-free temporary file).
bool DrawWithMutool(const std::string& pdf, int page, int dpi, Image* image) {
    char path[] = "/tmp/vrel-mutool-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::string out = std::string(path) + ".pnm";
    pid_t pid = fork();
    if (pid == 0) {
        std::string r = std::to_string(dpi), p = std::to_string(page);
        execlp("mutool", "mutool", "draw", "-q", "-r", r.c_str(), "-c", "rgb", "-o", out.c_str(), pdf.c_str(), p.c_str(),
               (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(path);
    bool ok = ReadPnm(out, image);
    std::remove(out.c_str());
    return ok;
}

class PdfPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig = new PrinterRig();
        started = rig->StartPrinter();
        UseCupsServer("localhost:1");  // no scheduler: nothing but the rig's printer
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << rig->error;
        VrelPrintInit();
        messages.clear();
        SetMessageBoxSink(RecordMessage);
    }
    void TearDown() override { SetMessageBoxSink(nullptr); }

    // VrelPrintFile onto the rig's printer; the job the printer recorded for it.
    bool Print(const std::string& path, const char* settings, ReceivedJob* job, int* result) {
        size_t before = rig->Jobs().size();
        std::u16string file = ToWideString(path), printer = ToWideString(rig->uri), options = ToWideString(settings);
        *result = VrelPrintFile(reinterpret_cast<const VrelChar*>(file.c_str()),
                                reinterpret_cast<const VrelChar*>(printer.c_str()), 1,
                                reinterpret_cast<const VrelChar*>(options.c_str()));
        if (*result != 1 || !rig->WaitForJobs(before + 1, 20)) return false;
        *job = rig->Jobs().back();
        return true;
    }

    static PrinterRig* rig;
    static bool started;
};

PrinterRig* PdfPrintTest::rig = nullptr;
bool PdfPrintTest::started = false;

TEST_F(PdfPrintTest, SheetsSizesAndPixels) {
    struct Case {
        const char* file;
        const char* settings;
        int sheets;
        double sheetWidth, sheetHeight;  // points; the paper that fits the first page
        int comparePage;                 // page compared with mutool on the first sheet; 0: none
        const char* copies;              // the job's copies attribute ("" when not sent)
    } cases[] = {
        {"plain-text-pdftex.pdf", "", 1, 595.3, 841.9, 1, ""},
        {"scanned-with-ocr-text.pdf", "", 1, 612, 792, 1, ""},
        {"cropbox-on-rotated-pages.pdf", "", 8, 0, 0, 0, ""},
        {"cropbox-on-rotated-pages.pdf", "2-5,odd", 2, 0, 0, 0, ""},
        {"linearized-30-pages.pdf", "3,2x", 1, 0, 0, 3, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " [" + c.settings + "]");
        ReceivedJob job;
        int result = 0;
        ASSERT_TRUE(Print(CorpusPdf(c.file), c.settings, &job, &result)) << "result " << result;
        std::vector<ReadBackSheet> sheets;
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 300, &sheets)) << job.documentPath;
        EXPECT_EQ((int)sheets.size(), c.sheets);
        if (*c.copies) {
            EXPECT_EQ(job.Attribute("copies"), c.copies);
        }
        if (c.sheetWidth > 0 && !sheets.empty()) {
            EXPECT_NEAR(sheets[0].widthPoints, c.sheetWidth, 2.0);
            EXPECT_NEAR(sheets[0].heightPoints, c.sheetHeight, 2.0);
        }
        if (!c.comparePage || sheets.empty()) continue;
        Image sheet = FromSheet(sheets[0]), ref;
        ASSERT_TRUE(DrawWithMutool(CorpusPdf(c.file), c.comparePage, sheets[0].dpiX, &ref));
        Box sheetBox = ContentBox(sheet), refBox = ContentBox(ref);
        ASSERT_GT(sheetBox.Width(), 0);
        ASSERT_GT(refBox.Width(), 0);
        // Placed as the job places pages: one scale for both sides, content centred or kept.
        double scale = (double)sheetBox.Width() / refBox.Width();
        EXPECT_GT(scale, 0.85);
        EXPECT_LT(scale, 1.02);
        EXPECT_NEAR(sheetBox.Height(), refBox.Height() * scale, 4 + refBox.Height() * 0.01);
        EXPECT_LT(MismatchShare(sheet, sheetBox, ref, refBox), 0.02) << "scale " << scale << " sheet box " << sheetBox.left << "," << sheetBox.top << " " << sheetBox.Width() << "x" << sheetBox.Height() << " ref box " << refBox.left << "," << refBox.top << " " << refBox.Width() << "x" << refBox.Height() << " sheet " << sheet.width << "x" << sheet.height;
    }
}

TEST_F(PdfPrintTest, RefusedFiles) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"aes128-printing-prohibited.pdf", "Cannot print this file"},
        {"aes256-r6-ext8-empty-user-no-print.pdf", "Cannot print this file"},
        {"encrypted-user-password-openpassword.pdf", nullptr},  // needs a password nobody gives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        size_t before = rig->Jobs().size();
        ReceivedJob job;
        int result = -1;
        messages.clear();
        EXPECT_FALSE(Print(CorpusPdf(c.file), "", &job, &result));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rig->Jobs().size(), before) << "no job reaches the printer";
        if (c.message) {
            ASSERT_FALSE(messages.empty());
            EXPECT_NE(messages.back().find(c.message), std::string::npos) << messages.back();
        }
    }
}

} // namespace
