// The print-file driver: sheet matching, paper codes, the order of checks and their messages,
// and whole jobs on the built-in PDF printer read back with MuPDF.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

#include "PatternEngine.h"
#include "PrintService.h"
#include "platform/MessageBox.h"
#include "platform/Spooler.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

std::vector<std::string> shownMessages;

void RecordMessage(const WCHAR* caption, const WCHAR* text, UINT) {
    shownMessages.push_back(ToUtf8String(caption) + ": " + ToUtf8String(text));
}

// Collects message boxes and makes sure printing is enabled, as after VrelPrintInit.
class PrintServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        shownMessages.clear();
        SetMessageBoxSink(RecordMessage);
        savedMask = PermissionMask;
        VrelPrintInit();
        dir = std::filesystem::temp_directory_path() /
              ("vrel-print-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        SetMessageBoxSink(nullptr);
        PermissionMask = savedMask;
        std::filesystem::remove_all(dir);
    }
    std::u16string PdfPrinter(const char* file) { return ToWideString("PDF:" + (dir / file).string()); }
    uint32_t savedMask = 0;
    std::filesystem::path dir;
};

const char* kCaption = "Printing problem.: ";

}  // namespace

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
        PatternEngine engine({PatternPage{c.w, c.h, {}}, PatternPage{612, 792, {}}}, c.dpi);
        EXPECT_EQ(DocumentPaperCode(engine), c.code) << c.w << " x " << c.h << " at " << c.dpi;
    }
}

TEST_F(PrintServiceTest, NothingHappensBeforeInit) {
    PermissionMask = 0x1000000;
    std::u16string printer = PdfPrinter("never.pdf");
    EXPECT_EQ(VrelPrintFile(u"/no/such/file.pdf", printer.c_str(), 1, nullptr), 0);
    PatternEngine engine({PatternPage{}});
    EXPECT_FALSE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, nullptr));
    EXPECT_TRUE(shownMessages.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "never.pdf"));
    EXPECT_TRUE(engine.log->calls.empty());
}

TEST_F(PrintServiceTest, FailuresAndTheirMessages) {
    std::u16string pdf = PdfPrinter("out.pdf");
    PatternEngine good({PatternPage{}});
    PatternEngine forbidden({PatternPage{}});
    forbidden.printingPermitted = false;
    PatternEngine noClone({PatternPage{}});
    noClone.cloneFails = true;
    const struct {
        const char* name;
        DocEngine* engine;
        const WCHAR* printer;
        const char* message;
    } cases[] = {
        {"no engine", nullptr, pdf.c_str(), "Cannot print this file"},
        {"printing forbidden", &forbidden, pdf.c_str(), "Cannot print this file"},
        {"unknown queue", &good, u"no-such-queue-here", "Printer with given name doesn't exist"},
        {"PDF printer in a missing folder", &good, u"PDF:/no/such/folder/out.pdf",
         "Printer with given name doesn't exist"},
        {"engine cannot be cloned", &noClone, pdf.c_str(), "Couldn't initialize printer"},
    };
    for (const auto& c : cases) {
        for (FailureDisplay display : {FailureDisplay::Silent, FailureDisplay::Show}) {
            shownMessages.clear();
            EXPECT_FALSE(PrintFileToPrinter(c.engine, c.printer, display, nullptr)) << c.name;
            if (display == FailureDisplay::Show) {
                ASSERT_EQ(shownMessages.size(), 1u) << c.name;
                EXPECT_EQ(shownMessages[0], std::string(kCaption) + c.message) << c.name;
            } else {
                EXPECT_TRUE(shownMessages.empty()) << c.name;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}

TEST_F(PrintServiceTest, UnreadableFileThroughTheEntryPoint) {
    std::u16string pdf = PdfPrinter("out.pdf");
    std::filesystem::path junk = dir / "junk.bin";
    {
        FILE* f = std::fopen(junk.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("\x01\x02 not a document of any kind \x03", f);
        std::fclose(f);
    }
    std::u16string junkPath = ToWideString(junk.string());
    EXPECT_EQ(VrelPrintFile(junkPath.c_str(), pdf.c_str(), 1, nullptr), 0);
    EXPECT_EQ(VrelPrintFile(nullptr, pdf.c_str(), 1, nullptr), 0);
    EXPECT_EQ(VrelPrintFile(u"/no/such/document.pdf", pdf.c_str(), 0, u"1-3"), 0);
    ASSERT_EQ(shownMessages.size(), 2u);
    EXPECT_EQ(shownMessages[0], std::string(kCaption) + "Cannot print this file");
    EXPECT_EQ(shownMessages[1], std::string(kCaption) + "Cannot print this file");
}

// ---- whole jobs on the built-in PDF printer ---------------------------------------------

namespace {

struct PrintedSheet {
    double widthPt = 0, heightPt = 0;
    // Bounding box of non-white pixels and of red (marker) pixels, in points from the top left.
    fz_rect ink = fz_empty_rect, marker = fz_empty_rect;
    int centreGreen = -1;  // green channel at the centre of the ink
};

void Widen(fz_rect& r, float x, float y) {
    if (fz_is_empty_rect(r)) {
        r = fz_make_rect(x, y, x + 1, y + 1);
        return;
    }
    r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
    r.x1 = std::max(r.x1, x + 1), r.y1 = std::max(r.y1, y + 1);
}

// Renders every sheet of the PDF at 72 dpi and measures the drawn pattern.
std::vector<PrintedSheet> ReadPrintedPdf(const std::string& path) {
    std::vector<PrintedSheet> sheets;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return sheets;
    fz_register_document_handlers(ctx);
    fz_document* doc = nullptr;
    fz_pixmap* pix = nullptr;
    fz_var(doc);
    fz_var(pix);
    fz_try(ctx) {
        doc = fz_open_document(ctx, path.c_str());
        int n = fz_count_pages(ctx, doc);
        for (int i = 0; i < n; i++) {
            fz_page* page = fz_load_page(ctx, doc, i);
            fz_rect bounds = fz_bound_page(ctx, page);
            fz_drop_page(ctx, page);
            pix = fz_new_pixmap_from_page_number(ctx, doc, i, fz_identity, fz_device_rgb(ctx), 0);
            sheets.emplace_back();
            PrintedSheet& sheet = sheets.back();
            sheet.widthPt = bounds.x1 - bounds.x0;
            sheet.heightPt = bounds.y1 - bounds.y0;
            int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix), stride = fz_pixmap_stride(ctx, pix);
            unsigned char* s = fz_pixmap_samples(ctx, pix);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    unsigned char* p = s + y * stride + x * 3;
                    if (p[0] < 200 || p[1] < 200 || p[2] < 200) Widen(sheet.ink, x, y);
                    if (p[0] > 200 && p[1] < 60 && p[2] < 60) Widen(sheet.marker, x, y);
                }
            }
            if (!fz_is_empty_rect(sheet.ink)) {
                int cx = static_cast<int>((sheet.ink.x0 + sheet.ink.x1) / 2);
                int cy = static_cast<int>((sheet.ink.y0 + sheet.ink.y1) / 2);
                sheet.centreGreen = s[cy * stride + cx * 3 + 1];
            }
            fz_drop_pixmap(ctx, pix);
            pix = nullptr;
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
        sheets.clear();
    }
    fz_drop_context(ctx);
    return sheets;
}

}  // namespace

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
        std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / file).string());
        ASSERT_EQ(sheets.size(), c.pages.size()) << file;
        for (size_t i = 0; i < sheets.size(); i++) {
            EXPECT_NEAR(sheets[i].centreGreen, PatternEngine::GreenOfPage(c.pages[i]), 3) << file << " sheet " << i;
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
        fz_rect ink;            // expected ink box, points
        bool markerTopLeft;     // red marker at the ink's top-left (else bottom-left: turned 270)
    } cases[] = {
        {"A4 portrait fills the A4 sheet", {595, 842, {}}, nullptr, 595.3, 841.9, {0, 0, 595, 842}, true},
        {"landscape A4 is turned onto the portrait sheet", {842, 595, {}}, nullptr, 595.3, 841.9, {0, 0, 595, 842},
         false},
        {"noscale small page sits in the corner", {200, 300, {}}, u"noscale,paper=A4", 595.3, 841.9,
         {0, 0, 200, 300}, true},
        {"shrink small page is centred at real size", {200, 300, {}}, u"paper=A4", 595.3, 841.9,
         {197.6, 271, 397.6, 571}, true},
        {"fit small page fills the sheet", {200, 300, {}}, u"fit,paper=A4", 595.3, 841.9, {17.6, 0, 578.7, 842},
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
        EXPECT_NEAR(s.ink.x0, c.ink.x0, 2) << c.name;
        EXPECT_NEAR(s.ink.y0, c.ink.y0, 2) << c.name;
        EXPECT_NEAR(s.ink.x1, c.ink.x1, 2) << c.name;
        EXPECT_NEAR(s.ink.y1, c.ink.y1, 2) << c.name;
        ASSERT_FALSE(fz_is_empty_rect(s.marker)) << c.name;
        EXPECT_NEAR(s.marker.x0, s.ink.x0, 2) << c.name;
        if (c.markerTopLeft)
            EXPECT_NEAR(s.marker.y0, s.ink.y0, 2) << c.name;
        else
            EXPECT_NEAR(s.marker.y1, s.ink.y1, 2) << c.name;
    }
}

TEST_F(PrintServiceTest, RenderFallsBackToCoarserBitmaps) {
    // At the PDF printer's 300 dpi the full zoom is 300/72; the page renders only at an
    // eighth of it or less, and must still cover the whole sheet.
    PatternEngine engine({PatternPage{595, 842, {}}});
    engine.failAboveZoom = 300.0f / 72 / 7;
    std::u16string printer = PdfPrinter("fallback.pdf");
    ASSERT_TRUE(PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Show, nullptr));
    std::vector<RenderCall> calls = engine.log->calls;
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_NEAR(calls[i].zoom * (1 << i), calls[0].zoom, 1e-4) << i;
        EXPECT_EQ(calls[i].succeeded, i == 3) << i;
    }
    std::vector<PrintedSheet> sheets = ReadPrintedPdf((dir / "fallback.pdf").string());
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_NEAR(sheets[0].ink.x0, 0, 2);
    EXPECT_NEAR(sheets[0].ink.y0, 0, 2);
    EXPECT_NEAR(sheets[0].ink.x1, 595, 3);
    EXPECT_NEAR(sheets[0].ink.y1, 842, 3);

    // A page that renders at no zoom at all stays blank, and the job still succeeds.
    PatternEngine never({PatternPage{595, 842, {}}, PatternPage{595, 842, {}}});
    never.failAboveZoom = 0;
    std::u16string blank = PdfPrinter("blank.pdf");
    ASSERT_TRUE(PrintFileToPrinter(&never, blank.c_str(), FailureDisplay::Show, nullptr));
    EXPECT_EQ(never.log->calls.size(), 10u);  // 1, 1/2, 1/4, 1/8, 1/16 for each page
    sheets = ReadPrintedPdf((dir / "blank.pdf").string());
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_TRUE(fz_is_empty_rect(sheets[0].ink));
}
