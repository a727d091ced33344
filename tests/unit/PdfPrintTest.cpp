// Real-world PDFs printed end to end through VrelPrintFile onto the loopback test printer: the
// job's sheets, sizes and settings, and its pixels against mutool draw of the same pages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackPrintTest.h"
#include "PageCompare.h"
#include "PrinterRig.h"
#include "ReadBack.h"
#include "platform/MessageBox.h"
#include "utils/TextUtils.h"

namespace {

std::vector<std::string> messages;

void RecordMessage(const WCHAR*, const WCHAR* text, UINT) { messages.push_back(ToUtf8String(text)); }

std::string CorpusPdf(const char* name) { return CorpusFilePath(std::string("pdf/") + name); }

class PdfPrintTest : public LoopbackPrintTest {
protected:
    void SetUp() override {
        LoopbackPrintTest::SetUp();
        messages.clear();
        SetMessageBoxSink(RecordMessage);
    }
    void TearDown() override { SetMessageBoxSink(nullptr); }

    // With messages shown, so that refusals can be read back.
    static bool Print(const std::string& path, const char* settings, ReceivedJob* job, int* result) {
        return PrintOnRig(path, settings, job, result, true, 20);
    }
};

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
        ExpectSheetShowsReference(sheet, ref, 0.02);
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
