// XPS documents printed end to end through VrelPrintFile onto the loopback test printer: every
// corpus document and a package built here in the OpenXPS namespaces, one sheet per page, each
// sheet's pixels against mutool draw of the same page at the printer's resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackPrintTest.h"
#include "PageCompare.h"
#include "PrinterRig.h"
#include "ReadBack.h"
#include "XpsFixtures.h"

namespace {

class XpsPrintTest : public LoopbackPrintTest {};

TEST_F(XpsPrintTest, EveryPageMatchesTheReference) {
    imageset::TempDir dir;
    std::string openXps =
        dir.Write("openxps.oxps", xpsfixture::ZipBytes(xpsfixture::ToOpenXps(xpsfixture::SamplePackage())));
    struct Case {
        std::string file;
        int sheets;
        double sheetWidth, sheetHeight;  // points: the paper that fits the first page
    } cases[] = {
        {CorpusFilePath("xps/ghostscript-tiger.xps"), 1, 612, 792},
        {CorpusFilePath("xps/office-3-pages-docstructure.xps"), 3, 595.3, 841.9},  // 10 x 7.5 in: A4 turned
        {CorpusFilePath("xps/office-text-4-fonts.xps"), 1, 595.3, 841.9},
        {openXps, 2, 612, 792},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ReceivedJob job;
        int result = 0;
        ASSERT_TRUE(PrintOnRig(c.file, "", &job, &result, false, 20)) << "result " << result;
        std::vector<ReadBackSheet> sheets;
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 300, &sheets)) << job.documentPath;
        ASSERT_EQ((int)sheets.size(), c.sheets);
        EXPECT_NEAR(sheets[0].widthPoints, c.sheetWidth, 2.0);
        EXPECT_NEAR(sheets[0].heightPoints, c.sheetHeight, 2.0);
        for (int page = 1; page <= c.sheets; page++) {
            SCOPED_TRACE(page);
            Image sheet = FromSheet(sheets[page - 1]), ref;
            // A landscape page goes onto a portrait sheet turned by 270 degrees.
            ASSERT_TRUE(DrawWithMutool(c.file, page, sheets[page - 1].dpiX, &ref));
            if (ref.width > ref.height && sheet.width < sheet.height) {
                ASSERT_TRUE(DrawWithMutool(c.file, page, sheets[page - 1].dpiX, &ref, 270));
            }
            ExpectSheetShowsReference(sheet, ref, 0.02);
        }
    }
}

TEST_F(XpsPrintTest, BrokenPackagesPrintNothing) {
    imageset::TempDir dir;
    std::string whole = xpsfixture::ZipBytes(xpsfixture::SamplePackage());
    const std::string files[] = {
        dir.Write("cut.xps", whole.substr(0, whole.size() / 2)),
        dir.Write("empty.xps", ""),
        dir.Write("nopages.xps",
                  xpsfixture::ZipBytes(xpsfixture::Without(xpsfixture::SamplePackage(), "FixedDocSeq.fdseq"))),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        size_t before = rig->Jobs().size();
        ReceivedJob job;
        int result = -1;
        EXPECT_FALSE(PrintOnRig(file, "", &job, &result, false, 1));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rig->Jobs().size(), before) << "no job reaches the printer";
    }
}

} // namespace
