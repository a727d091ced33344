// The print-file driver: sheet matching, paper codes, the order of checks and their messages,
// and whole jobs on the built-in PDF printer read back with MuPDF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "PatternEngine.h"
#include "PdfEngine.h"
#include "PdfFixtures.h"
#include "PrintJob.h"
#include "PrintService.h"
#include "ReadBack.h"
#include "platform/FailureReason.h"
#include "platform/MessageBox.h"
#include "platform/Spooler.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

// Shared by the tests of this file: RecordMessage appends here, SetUp empties it, and the table
// tests that count messages clear it again before a case, or one row's message would be counted
// for the next.
std::vector<std::string> shownMessages;

// Joins caption and text with ": ", so a test compares one string that covers both. The box's
// flags are ignored.
void RecordMessage(const WCHAR* caption, const WCHAR* text, UINT) {
    shownMessages.push_back(ToUtf8String(caption) + ": " + ToUtf8String(text));
}

// Collects message boxes and makes sure printing is enabled, as after VrelPrintInit.
class PrintServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        shownMessages.clear();
        SetMessageBoxSink(RecordMessage);
        // Taken before VrelPrintInit, so TearDown puts back what was there before the test,
        // whatever the init call or the test itself writes to this global.
        savedMask = PermissionMask;
        VrelPrintInit();
        // The test's name is part of the path, which keeps the output of one test out of another's
        // folder.
        dir = std::filesystem::temp_directory_path() /
              ("vrel-print-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An interrupted run can leave its folder behind. Some tests check that no file was
        // written, so they must start from an empty one.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        SetMessageBoxSink(nullptr);
        PermissionMask = savedMask;
        std::filesystem::remove_all(dir);
    }
    // Names the built-in PDF printer together with its output file, here a file in the test's
    // folder. Callers keep the result in a local variable, because they hand on its c_str() or
    // data() and those pointers die with the string.
    std::u16string PdfPrinter(const char* file) { return ToWideString("PDF:" + (dir / file).string()); }
    uint32_t savedMask = 0;
    std::filesystem::path dir;
};

// Ends in the ": " that RecordMessage inserts, so kCaption plus a message text equals one recorded
// entry. The full stop belongs to the caption itself.
const char* kCaption = "Printing problem.: ";

}  // namespace

// Sizes are in inches and match in either order. The rows fix the tolerance at 0.01 inch with the
// limit included: 8.26 and 8.28 still count as A4's 8.27, while 8.2599 and 11.7001 do not. NaN,
// infinite, zero and negative sizes must all end as SheetKind_Other.
TEST(ClassifySheet, Table) {
    const struct {
        double a, b;
        SheetKind kind;
    } cases[] = {
        {8.27, 11.69, SheetKind_A4},     {11.69, 8.27, SheetKind_A4},       {8.26, 11.68, SheetKind_A4},
        {8.28, 11.70, SheetKind_A4},     {8.2599, 11.69, SheetKind_Other},  {8.27, 11.7001, SheetKind_Other},
        {11.69, 16.54, SheetKind_A3},    {5.83, 8.27, SheetKind_A5},        {8.5, 11, SheetKind_Letter},
        {8.5, 14, SheetKind_Legal},      {11, 17, SheetKind_Tabloid},       {17, 11, SheetKind_Tabloid},
        {5.5, 8.5, SheetKind_Statement}, {8.333, 8.333, SheetKind_Other},   {0, 0, SheetKind_Other},
        {NAN, 11.69, SheetKind_Other},   {8.27, NAN, SheetKind_Other},      {-8.27, -11.69, SheetKind_Other},
        {INFINITY, 8.27, SheetKind_Other},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifySheet(c.a, c.b), c.kind) << c.a << " x " << c.b;
}

// Page size divided by the file's resolution gives the inches to classify: 595 / 72 = 8.26 and 842
// / 72 = 11.69 make A4, and so do 2480 / 300 = 8.27 and 3508 / 300 = 11.69. A 600 x 600 page is
// 8.33 inches square, matches no paper and gives 0.
TEST(DocumentPaperCode, FirstPageDecides) {
    const struct {
        double w, h;
        float dpi;
        int16_t code;
    } cases[] = {
        {595, 842, 72, DMPAPER_A4},  {842, 595, 72, DMPAPER_A4},     {612, 792, 72, DMPAPER_LETTER},
        {600, 600, 72, 0},           {612, 1008, 72, DMPAPER_LEGAL}, {396, 612, 72, DMPAPER_STATEMENT},
        {2480, 3508, 300, DMPAPER_A4},  // pixels at the file's resolution
        {842, 1191, 72, DMPAPER_A3}, {420, 595, 72, DMPAPER_A5},    {792, 1224, 72, DMPAPER_TABLOID},
    };
    for (const auto& c : cases) {
        // The second page is Letter in all rows, so code that looked at a later page would return
        // Letter's code for the A4, A3 or A5 rows and fail.
        PatternEngine engine({PatternPage{c.w, c.h, {}}, PatternPage{612, 792, {}}}, c.dpi);
        EXPECT_EQ(DocumentPaperCode(engine), c.code) << c.w << " x " << c.h << " at " << c.dpi;
    }
}

TEST_F(PrintServiceTest, NothingHappensBeforeInit) {
    // SetUp has already called VrelPrintInit, so the mask is overwritten here to get back to a
    // state in which printing is refused. TearDown restores it.
    PermissionMask = 0x1000000;
    std::u16string printer = PdfPrinter("never.pdf");
    // The file does not exist and messages are switched on, yet none may appear: the permission
    // check has to come before the attempt to open the document.
    EXPECT_EQ(VrelPrintFile(u"/no/such/file.pdf", printer.c_str(), 1, nullptr), 0);
    PatternEngine engine({PatternPage{}});
    EXPECT_FALSE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, nullptr));
    EXPECT_TRUE(shownMessages.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "never.pdf"));
    // An empty log shows that the refused job rendered nothing on the engine it was given.
    EXPECT_TRUE(engine.log->calls.empty());
}

// One row for each point at which the driver gives up. The message is the general text for the
// user and is shared by several causes; the reason kept for the caller tells them apart, as with
// the three rows that all say "Couldn't initialize printer".
TEST_F(PrintServiceTest, FailuresAndTheirMessages) {
    std::u16string pdf = PdfPrinter("out.pdf");
    PatternEngine good({PatternPage{}});
    PatternEngine forbidden({PatternPage{}});
    forbidden.printingPermitted = false;
    PatternEngine noClone({PatternPage{}});
    noClone.cloneFails = true;
    // Pages 2 and 4 both exist among eleven, so "2,4,odd" fails because the parity filter removes
    // them, not because the range lies outside the document.
    PatternEngine eleven(std::vector<PatternPage>(11, PatternPage{}));
    const struct {
        const char* name;
        DocEngine* engine;
        const WCHAR* printer;
        const WCHAR* settings;
        const char* message;
        // Compared as a prefix, since the scheduler's reason goes on with details that depend on
        // the machine.
        const char* reasonStart;  // the failure reason kept for the caller begins so
    } cases[] = {
        {"no engine", nullptr, pdf.c_str(), nullptr, "Cannot print this file", "no document to print"},
        {"printing forbidden", &forbidden, pdf.c_str(), nullptr, "Cannot print this file",
         "the document does not allow printing"},
        // No scheduler runs for the unit tests: the queue cannot be looked up.
        {"unknown queue", &good, u"no-such-queue-here", nullptr, "Printer with given name doesn't exist",
         "the print scheduler at "},
        {"PDF printer in a missing folder", &good, u"PDF:/no/such/folder/out.pdf", nullptr,
         "Printer with given name doesn't exist", "there is no folder /no/such/folder for the PDF file"},
        {"engine cannot be cloned", &noClone, pdf.c_str(), nullptr, "Couldn't initialize printer",
         "the document could not be opened a second time for the job"},
        {"odd pages among even ones", &eleven, pdf.c_str(), u"2,4,odd", "Couldn't initialize printer",
         "no page matches the settings"},
        {"even pages of one", &good, pdf.c_str(), u"even", "Couldn't initialize printer",
         "no page matches the settings"},
    };
    for (const auto& c : cases) {
        // The display mode may change the message box and nothing else: the return value and the
        // stored reason have to be the same in both rounds.
        for (FailureDisplay display : {FailureDisplay::Silent, FailureDisplay::Show}) {
            shownMessages.clear();
            EXPECT_FALSE(PrintFileToPrinter(c.engine, c.printer, display, c.settings)) << c.name;
            // rfind with position 0 can match at index 0 or not at all, which makes it a
            // starts-with test.
            EXPECT_EQ(LastFailureReason().rfind(c.reasonStart, 0), 0u) << c.name << ": " << LastFailureReason();
            if (display == FailureDisplay::Show) {
                // Fatal on purpose: with an empty list the next line would index past its end.
                ASSERT_EQ(shownMessages.size(), 1u) << c.name;
                EXPECT_EQ(shownMessages[0], std::string(kCaption) + c.message) << c.name;
            } else {
                EXPECT_TRUE(shownMessages.empty()) << c.name;
            }
            // Holds for the late failures too. A job that cannot clone its engine or that selects
            // no page must leave no empty or partial PDF in the folder.
            EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.name << ": something was written";
        }
    }
}

// The third argument of VrelPrintFile switches the messages. Of the three failing calls the first
// two pass 1 and the last passes 0, hence three results of 0 but two recorded messages.
TEST_F(PrintServiceTest, UnreadableFileThroughTheEntryPoint) {
    std::u16string pdf = PdfPrinter("out.pdf");
    std::filesystem::path junk = dir / "junk.bin";
    {
        FILE* f = std::fopen(junk.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("\x01\x02 not a document of any kind \x03", f);
        // Closing flushes the text to disk, so the bytes are there before the entry point opens
        // the file.
        std::fclose(f);
    }
    std::u16string junkPath = ToWideString(junk.string());
    EXPECT_EQ(VrelPrintFile(junkPath.c_str(), pdf.c_str(), 1, nullptr), 0);
    // A null path is treated like an unreadable file: result 0 and the same message.
    EXPECT_EQ(VrelPrintFile(nullptr, pdf.c_str(), 1, nullptr), 0);
    EXPECT_EQ(VrelPrintFile(u"/no/such/document.pdf", pdf.c_str(), 0, u"1-3"), 0);
    ASSERT_EQ(shownMessages.size(), 2u);
    EXPECT_EQ(shownMessages[0], std::string(kCaption) + "Cannot print this file");
    EXPECT_EQ(shownMessages[1], std::string(kCaption) + "Cannot print this file");
}

// ---- whole jobs on the built-in PDF printer ---------------------------------------------

namespace {

// A sheet of the written PDF (read back at 72 dpi, so pixels are points) and the boxes of
// the pattern drawn on it.
struct PrintedSheet {
    double widthPt = 0, heightPt = 0;
    // A count of 0 means the colour was not found on the sheet, and the edges of such a box must
    // not be used.
    PixelBox content, marker;
    // Smallest box around both colours. A box without pixels is left out, as its edges would
    // distort the union. If both are empty the result has count 0, which is how a blank sheet is
    // recognised.
    PixelBox Ink() const {
        if (!content.count) return marker;
        if (!marker.count) return content;
        return PixelBox{std::min(content.left, marker.left), std::min(content.top, marker.top),
                        std::max(content.right, marker.right), std::max(content.bottom, marker.bottom),
                        content.count + marker.count};
    }
};

// Builds 0xRRGGBB with no red, the page's own green and full blue. The green part tells pages
// apart, and the missing red keeps the content distinct from the 0xFF0000 marker.
uint32_t ContentColour(int pageNo) { return 0x0000FF | (uint32_t(PatternEngine::GreenOfPage(pageNo)) << 8); }

// `pageOf(i)` tells which page sheet i should show.
template <typename PageOf>
std::vector<PrintedSheet> ReadPrintedPdf(const std::string& path, PageOf pageOf) {
    // Stays empty when the file cannot be read, so callers notice it through their check of the
    // sheet count and must make that check before they index.
    std::vector<PrintedSheet> result;
    std::vector<ReadBackSheet> sheets;
    if (!ReadPdfPages(path, 72, &sheets)) return result;
    for (size_t i = 0; i < sheets.size(); i++) {
        PrintedSheet sheet;
        sheet.widthPt = sheets[i].widthPoints;
        sheet.heightPt = sheets[i].heightPoints;
        // Searched in the colour of the page expected here. If another page was printed on this
        // sheet, that shows as a low or zero count rather than as an error.
        sheet.content = LocateColor(sheets[i], ContentColour(pageOf(i)), 6);
        sheet.marker = LocateColor(sheets[i], 0xFF0000, 40);
        result.push_back(sheet);
    }
    return result;
}

// For jobs whose sheets should show page 1. On a sheet of another page the content colour may be
// missing, but the red marker still gives it some ink.
std::vector<PrintedSheet> ReadPrintedPdf(const std::string& path) {
    return ReadPrintedPdf(path, [](size_t) { return 1; });
}

}  // namespace

// Ranges are walked as written and the parity filter then drops pages without reordering:
// "5-3,odd" gives 5, 4, 3 and then 5, 3, and "2,6-5,even" gives 2, 6, 5 and then 2, 6. A page
// named twice prints twice, and null settings print the whole document.
TEST_F(PrintServiceTest, RangesAndParityGiveSheetsInOrder) {
    std::vector<PatternPage> pages(6, PatternPage{595, 842, {}});
    PatternEngine engine(pages);
    const struct {
        const WCHAR* settings;
        std::vector<int> pages;
    } cases[] = {
        {u"5-3,odd", {5, 3}},
        {u"5-3", {5, 4, 3}},
        {u"2,6-5,even", {2, 6}},
        {u"1-3,1", {1, 2, 3, 1}},
        {nullptr, {1, 2, 3, 4, 5, 6}},
    };
    int index = 0;
    for (const auto& c : cases) {
        std::string file = "job" + std::to_string(index++) + ".pdf";
        std::u16string printer = PdfPrinter(file.c_str());
        ASSERT_TRUE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, c.settings)) << file;
        std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / file).string(), [&](size_t i) {
            // The file is read before the sheet count is checked, so a job with too many sheets
            // asks for an index past the list. Page 0 answers for those, and the count check below
            // then reports the error.
            return i < c.pages.size() ? c.pages[i] : 0;
        });
        ASSERT_EQ(sheets.size(), c.pages.size()) << file;
        for (size_t i = 0; i < sheets.size(); i++) {
            // The whole sheet shows the expected page's colour.
            EXPECT_GT(sheets[i].content.count, 500 * 700) << file << " sheet " << i << " should be page " << c.pages[i];
        }
    }
    EXPECT_TRUE(shownMessages.empty());
}

TEST_F(PrintServiceTest, PlacementOnTheSheet) {
    // The built-in printer's sheet is the document's paper (page 1 picks it) with no margins.
    const struct {
        const char* name;
        PatternPage page;
        const WCHAR* settings;
        double sheetW, sheetH;  // points
        // Examples on the A4 sheet: a 200 x 300 page at real size starts at (595 - 200) / 2 = 198
        // and (842 - 300) / 2 = 271. With "fit" the zoom is the smaller of 595 / 200 and 842 /
        // 300, that is 2.81, so the page becomes 561 wide and starts at (595 - 561) / 2 = 17. The
        // box's count is not compared.
        PixelBox ink;           // expected ink box, points
        bool markerTopLeft;     // red marker at the ink's top-left (else bottom-left: turned 270)
    } cases[] = {
        {"A4 portrait fills the A4 sheet", {595, 842, {}}, nullptr, 595.3, 841.9, {0, 0, 595, 842, 0}, true},
        {"landscape A4 is turned onto the portrait sheet", {842, 595, {}}, nullptr, 595.3, 841.9, {0, 0, 595, 842},
         false},
        {"noscale small page sits in the corner", {200, 300, {}}, u"noscale,paper=A4", 595.3, 841.9,
         {0, 0, 200, 300, 0}, true},
        {"shrink small page is centred at real size", {200, 300, {}}, u"paper=A4", 595.3, 841.9,
         {198, 271, 398, 571, 0}, true},
        {"fit small page fills the sheet", {200, 300, {}}, u"fit,paper=A4", 595.3, 841.9, {17, 0, 578, 842, 0},
         true},
    };
    int index = 0;
    for (const auto& c : cases) {
        PatternEngine engine({c.page});
        std::string file = "place" + std::to_string(index++) + ".pdf";
        std::u16string printer = PdfPrinter(file.c_str());
        ASSERT_TRUE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, c.settings)) << c.name;
        std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / file).string());
        ASSERT_EQ(sheets.size(), 1u) << c.name;
        const PrintedSheet& s = sheets[0];
        EXPECT_NEAR(s.widthPt, c.sheetW, 1.5) << c.name;
        EXPECT_NEAR(s.heightPt, c.sheetH, 1.5) << c.name;
        PixelBox ink = s.Ink();
        EXPECT_NEAR(ink.left, c.ink.left, 2) << c.name;
        EXPECT_NEAR(ink.top, c.ink.top, 2) << c.name;
        EXPECT_NEAR(ink.right, c.ink.right, 2) << c.name;
        EXPECT_NEAR(ink.bottom, c.ink.bottom, 2) << c.name;
        // Without marker pixels the comparisons below would work on a meaningless box.
        ASSERT_GT(s.marker.count, 0) << c.name;
        EXPECT_NEAR(s.marker.left, ink.left, 2) << c.name;
        // The ink box looks the same for a page turned by 90 or by 270 degrees; the corner in
        // which the marker lands tells which one it was.
        if (c.markerTopLeft) {
            EXPECT_NEAR(s.marker.top, ink.top, 2) << c.name;
        } else {
            EXPECT_NEAR(s.marker.bottom, ink.bottom, 2) << c.name;
        }
    }
}

TEST_F(PrintServiceTest, PdfPagesPrintAsLargeAsTheyAreDrawn) {
    // Pages of 150 x 200 units of 2 points (/UserUnit 2) filled with the content colour, with
    // the red marker in their top-left corner: the whole page reaches the sheet, at its real size.
    const std::string page = "0 0.2235 1 rg 0 0 150 200 re f 1 0 0 rg 0 190 10 10 re f";
    // The same drawing moved up by 100 units, to lie inside a crop box that starts at y = 100.
    // PDF's y axis points up, so the marker at y 290 to 300 is at the top. The green 0.2235 is 57
    // of 255, close to the green that ReadPrintedPdf looks for on page 1.
    const std::string cropped = "0 0.2235 1 rg 0 100 150 200 re f 1 0 0 rg 0 290 10 10 re f";
    const struct {
        const char* name;
        std::string page, content;
        const WCHAR* settings;
        double sheetW, sheetH;
        // The page is 150 x 2 = 300 by 200 x 2 = 400 points. Fitted to A4 the width decides: 595 /
        // 300 = 1.98, the height becomes 794, and centring leaves (842 - 794) / 2 = 24 points
        // above and below. If /UserUnit were ignored, the "noscale" rows would measure 150 x 200.
        PixelBox ink;
    } cases[] = {
        {"fit", "/MediaBox [0 0 150 200] /UserUnit 2", page, u"fit,paper=A4", 595.3, 841.9, {0, 24, 595, 818}},
        {"actual size", "/MediaBox [0 0 150 200] /UserUnit 2", page, u"noscale,paper=A3", 841.9, 1190.6,
         {0, 0, 300, 400}},
        {"crop box", "/MediaBox [0 0 300 300] /CropBox [0 100 150 300] /UserUnit 2.0", cropped, u"noscale,paper=A3",
         841.9, 1190.6, {0, 0, 300, 400}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page refers to its content as object 10, so the stream added next must carry the
        // same number.
        PdfFixture fixture = PdfFixture::WithPages({c.page + " /Contents 10 0 R"});
        fixture.AddStream(10, "", c.content);
        // Declared before the engine and therefore destroyed after it, so the source file outlives
        // the engine that loaded it. The index is raised further down, once the output name has
        // used it too.
        TempPdfFile source("userunit" + std::to_string(index) + ".pdf", fixture.Bytes());
        PdfEngine engine;
        ASSERT_TRUE(engine.Load(source.WidePath().c_str(), nullptr));
        std::string file = "userunit" + std::to_string(index++) + ".printed.pdf";
        std::u16string printer = PdfPrinter(file.c_str());
        ASSERT_TRUE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, c.settings));
        std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / file).string());
        ASSERT_EQ(sheets.size(), 1u);
        const PrintedSheet& s = sheets[0];
        EXPECT_NEAR(s.widthPt, c.sheetW, 1.5);
        EXPECT_NEAR(s.heightPt, c.sheetH, 1.5);
        PixelBox ink = s.Ink();
        EXPECT_NEAR(ink.left, c.ink.left, 2);
        EXPECT_NEAR(ink.top, c.ink.top, 2);
        EXPECT_NEAR(ink.right, c.ink.right, 2);
        EXPECT_NEAR(ink.bottom, c.ink.bottom, 2);
        ASSERT_GT(s.marker.count, 0);
        EXPECT_NEAR(s.marker.left, ink.left, 2);
        EXPECT_NEAR(s.marker.top, ink.top, 2);
    }
}

// The sheet follows the document's first page unless a known paper name says otherwise; an
// unknown or empty name is ignored instead of falling back to the printer's default (A4).
TEST_F(PrintServiceTest, OnlyAKnownPaperNameChangesTheSheet) {
    // The document is Letter, 612 x 792 points, so a fallback to A4 would show up as 595.3 x
    // 841.9. In the last row the unknown B5 must not undo the A5 named before it.
    const struct {
        const WCHAR* settings;
        double sheetW, sheetH;  // points
    } cases[] = {
        {nullptr, 612, 792},
        {u"paper=iso_b5", 612, 792},
        {u"paper=", 612, 792},
        {u"paper=A5", 419.5, 595.3},
        {u"paper=A5,paper=B5", 419.5, 595.3},
    };
    int index = 0;
    for (const auto& c : cases) {
        PatternEngine engine({PatternPage{612, 792, {}}});
        std::string file = "paper" + std::to_string(index++) + ".pdf";
        std::u16string printer = PdfPrinter(file.c_str());
        ASSERT_TRUE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, c.settings)) << file;
        std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / file).string());
        ASSERT_EQ(sheets.size(), 1u) << file;
        EXPECT_NEAR(sheets[0].widthPt, c.sheetW, 1.5) << file;
        EXPECT_NEAR(sheets[0].heightPt, c.sheetH, 1.5) << file;
    }
}

TEST_F(PrintServiceTest, RenderFallsBackToCoarserBitmaps) {
    // At the PDF printer's 300 dpi the full zoom is 300/72; the page renders only at an
    // eighth of it or less, and must still cover the whole sheet.
    PatternEngine engine({PatternPage{595, 842, {}}});
    // The limit is a seventh of the full zoom, between the quarter that must fail and the eighth
    // that must succeed. In numbers: 4.17, 2.08 and 1.04 are above 0.595, and 0.52 is below it. A
    // limit of exactly an eighth would hang on float rounding.
    engine.failAboveZoom = 300.0f / 72 / 7;
    std::u16string printer = PdfPrinter("fallback.pdf");
    ASSERT_TRUE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, nullptr));
    std::vector<RenderCall> calls = engine.log->calls;
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); i++) {
        // The zoom halves with each try, so multiplying try i by 2 to the power i has to lead back
        // to the first zoom.
        EXPECT_NEAR(calls[i].zoom * (1 << i), calls[0].zoom, 1e-4) << i;
        EXPECT_EQ(calls[i].succeeded, i == 3) << i;
    }
    std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / "fallback.pdf").string());
    ASSERT_EQ(sheets.size(), 1u);
    // The small bitmap must be stretched to the sheet. Drawn pixel for pixel it would cover about
    // 595 / 8 = 74 points of the width.
    PixelBox ink = sheets[0].Ink();
    EXPECT_NEAR(ink.left, 0, 2);
    EXPECT_NEAR(ink.top, 0, 2);
    // One pixel of the eighth-size bitmap covers 8 printer pixels, 8 / 300 x 72 = 1.9 points, so
    // rounding by a single pixel moves the far edges noticeably.
    EXPECT_NEAR(ink.right, 595, 3);
    EXPECT_NEAR(ink.bottom, 842, 3);

}

TEST_F(PrintServiceTest, PagesThatCannotBeDrawn) {
    // A page that renders at no zoom at all stays blank and the job goes on; a job in which
    // no page at all could be drawn is no print and fails with its reason.
    const PatternPage good{595, 842, {}};
    PatternPage bad = good;
    bad.undrawable = true;
    const struct {
        const char* name;
        std::vector<PatternPage> pages;
        const WCHAR* settings;
        bool printed;
        // Page numbers, not sheet positions, in printing order: "3-1" reports 3 before 1.
        std::vector<int> blankPages;
        const char* reason;  // of a failed job
    } cases[] = {
        {"one of three pages", {good, bad, good}, nullptr, true, {2}, nullptr},
        {"two of three, backwards", {bad, good, bad}, u"3-1", true, {3, 1}, nullptr},
        {"every page", {bad, bad}, nullptr, false, {1, 2}, "none of the 2 pages could be drawn"},
        {"the only page", {bad}, nullptr, false, {1}, "the page could not be drawn"},
        {"the only page selected", {good, bad, good}, u"2", false, {2}, "the page could not be drawn"},
    };
    int index = 0;
    for (const auto& c : cases) {
        shownMessages.clear();
        PatternEngine engine(c.pages);
        std::string file = "blank" + std::to_string(index++) + ".pdf";
        std::u16string printer = PdfPrinter(file.c_str());
        EXPECT_EQ(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, c.settings), c.printed) << c.name;
        // Checked ahead of the split by outcome, because a failed job also has to report the pages
        // it could not draw.
        EXPECT_EQ(LastJobBlankPages(), c.blankPages) << c.name;
        if (!c.printed) {
            EXPECT_EQ(LastFailureReason(), c.reason) << c.name;
            EXPECT_EQ(shownMessages, std::vector<std::string>{std::string(kCaption) + "Couldn't initialize printer"})
                << c.name;
            // The failure is known only after rendering was tried, and still no PDF with blank
            // sheets may remain under the requested name.
            EXPECT_FALSE(std::filesystem::exists(dir / file)) << c.name;
            continue;
        }
        EXPECT_TRUE(shownMessages.empty()) << c.name;
        // Blank pages alone are no failure: a job that printed leaves the reason empty.
        EXPECT_EQ(LastFailureReason(), "") << c.name;
        std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / file).string());
        ASSERT_EQ(sheets.size(), c.pages.size()) << c.name;
        // Each blank sheet has nothing on it; every 1, 1/2 ... 1/16 render of it was tried.
        for (int blank : c.blankPages) {
            // Turns a page number into a sheet index. For "3-1" page 3 is on sheet 3 - 3 = 0 and
            // page 1 on sheet 3 - 1 = 2; without settings page 2 is on sheet 1. This works because
            // the printed rows print the whole document; a printed row that selects some pages
            // would need another mapping.
            size_t sheet = c.settings ? c.pages.size() - blank : blank - 1;  // "3-1" prints backwards
            EXPECT_EQ(sheets[sheet].Ink().count, 0) << c.name << " page " << blank;
            size_t tries = 0;
            // The log holds the calls for all pages, failed ones included, so they are filtered by
            // page number; a matching call adds 1.
            for (const RenderCall& call : engine.log->calls) tries += call.pageNo == blank;
            EXPECT_EQ(tries, 5u) << c.name << " page " << blank;
        }
    }
}

// Goes through VrelPrintFile, so opening and decrypting the file are covered as well. A document
// encrypted with an empty user password prints, while one that needs a password and one that
// prohibits printing are refused with the same message. "even" on 30 pages gives 15 sheets, and
// "5-3,odd" gives pages 5 and 3.
TEST_F(PrintServiceTest, CorpusDocumentsOnThePdfPrinter) {
    const struct {
        const char* file;
        const WCHAR* settings;
        int result;
        size_t sheets;
        double sheetW, sheetH;  // points; the paper page 1 matches
        const char* message;    // shown on failure
    } cases[] = {
        {"pdf/page-labels-11-pages.pdf", u"5-3,odd", 1, 2, 612, 792, nullptr},
        {"pdf/linearized-30-pages.pdf", u"even", 1, 15, 612, 792, nullptr},
        {"pdf/rotate-90-inherited.pdf", nullptr, 1, 1, 612, 792, nullptr},  // landscape page, portrait sheet
        {"pdf/damaged-broken-xref.pdf", nullptr, 1, 1, 612, 792, nullptr},
        {"pdf/encrypted-rc4-40-empty-user-password.pdf", u"1", 1, 1, 595.3, 841.9, nullptr},
        {"pdf/encrypted-user-password-openpassword.pdf", nullptr, 0, 0, 0, 0, "Cannot print this file"},
        {"pdf/aes128-printing-prohibited.pdf", nullptr, 0, 0, 0, 0, "Cannot print this file"},
    };
    int index = 0;
    for (const auto& c : cases) {
        std::filesystem::path file = std::filesystem::path(VREL_CORPUS_DIR) / c.file;
        if (!std::filesystem::exists(file)) {
            // Not fatal: a missing sample fails the test, but the remaining rows still run.
            ADD_FAILURE() << "missing sample " << file;
            continue;
        }
        shownMessages.clear();
        std::string out = "corpus" + std::to_string(index++) + ".pdf";
        std::u16string printer = PdfPrinter(out.c_str());
        std::u16string path = ToWideString(file.string());
        EXPECT_EQ(VrelPrintFile(path.c_str(), printer.c_str(), 1, c.settings), c.result) << c.file;
        if (c.message) {
            ASSERT_EQ(shownMessages.size(), 1u) << c.file;
            EXPECT_EQ(shownMessages[0], std::string(kCaption) + c.message) << c.file;
            EXPECT_FALSE(std::filesystem::exists(dir / out)) << c.file;
            continue;
        }
        EXPECT_TRUE(shownMessages.empty()) << c.file;
        std::vector<ReadBackSheet> sheets;
        // Sheet count and paper size are all that is checked here, so a coarse 20 dpi is enough
        // and keeps the read-back of many pages quick.
        ASSERT_TRUE(ReadPdfPages((dir / out).string(), 20, &sheets)) << c.file;
        ASSERT_EQ(sheets.size(), c.sheets) << c.file;
        EXPECT_NEAR(sheets[0].widthPoints, c.sheetW, 1.5) << c.file;
        EXPECT_NEAR(sheets[0].heightPoints, c.sheetH, 1.5) << c.file;
    }
}

TEST_F(PrintServiceTest, LandscapeDeviceModeTurnsTheSheet) {
    // A job built straight from a device mode that asks for landscape A4: a landscape page
    // then lies on the sheet as it is, a portrait page is turned by 90 degrees.
    std::u16string printer = PdfPrinter("landscape.pdf");
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(printer.data(), &handle, nullptr));
    // With mode 0 the call returns the size in bytes that the printer's device mode needs. It can
    // exceed sizeof(DEVMODEW), because a driver may append private data, so the structure lives in
    // a byte vector of that size and not in a plain local.
    LONG size = DocumentPropertiesW(nullptr, handle, printer.data(), nullptr, nullptr, 0);
    ASSERT_GE(size, static_cast<LONG>(sizeof(DEVMODEW)));
    std::vector<uint8_t> bytes(size);
    auto* devMode = reinterpret_cast<DEVMODEW*>(bytes.data());
    ASSERT_EQ(DocumentPropertiesW(nullptr, handle, printer.data(), devMode, nullptr, DM_OUT_BUFFER), IDOK);
    ClosePrinter(handle);
    // dmFields tells which members are valid. Without these two bits the orientation and paper
    // size set below could be ignored; the |= keeps the bits the printer filled in.
    devMode->dmFields |= DM_ORIENTATION | DM_PAPERSIZE;
    devMode->dmOrientation = DMORIENT_LANDSCAPE;
    devMode->dmPaperSize = DMPAPER_A4;

    PRINTER_INFO_2W info = {};
    // Points into `printer`, just as devMode points into `bytes`, so both must stay alive and
    // unchanged until the job has run.
    info.pPrinterName = printer.data();
    PatternEngine engine({PatternPage{842, 595, {}}, PatternPage{595, 842, {}}});
    PageRangeList ranges;
    // Page numbers count from 1 and the end is included, so this selects both pages.
    ranges.AddLast(PageRange{1, 2});
    // Building the job by hand skips PrintFileToPrinter and its settings, so orientation and paper
    // come from the device mode above.
    PrintJob job(&engine, &info, devMode, ranges, PrintOptions{});
    ASSERT_TRUE(RunPrintJob(job));
    std::vector<RenderCall> calls = engine.log->calls;
    // Pages render on several threads: the log is in the order they finished.
    std::stable_sort(calls.begin(), calls.end(), [](const RenderCall& a, const RenderCall& b) { return a.pageNo < b.pageNo; });
    // One call for each page means both rendered at the first try; a retry at a coarser zoom would
    // add calls and shift the indices used below.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rotation, 0);
    EXPECT_EQ(calls[1].rotation, 90);

    // Sheet 0 shows page 1 and sheet 1 shows page 2, so each is searched in its own page's colour.
    std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / "landscape.pdf").string(), [](size_t i) {
        return static_cast<int>(i) + 1;
    });
    ASSERT_EQ(sheets.size(), 2u);
    for (const PrintedSheet& s : sheets) {
        // A4 with its sides swapped: the sheet itself is landscape, not a portrait sheet with
        // turned content.
        EXPECT_NEAR(s.widthPt, 841.9, 1.5);
        EXPECT_NEAR(s.heightPt, 595.3, 1.5);
    }
    // Page 1 fills the sheet with its marker at the top left; page 2, turned clockwise,
    // has its marker at the top right of the drawing.
    PixelBox first = sheets[0].Ink(), second = sheets[1].Ink();
    EXPECT_NEAR(first.right - first.left, 842, 3);
    EXPECT_NEAR(sheets[0].marker.left, first.left, 2);
    EXPECT_NEAR(sheets[0].marker.top, first.top, 2);
    EXPECT_NEAR(sheets[1].marker.right, second.right, 2);
    EXPECT_NEAR(sheets[1].marker.top, second.top, 2);
}
