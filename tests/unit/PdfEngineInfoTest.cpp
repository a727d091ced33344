// Document-wide answers of the PDF engine: labels, properties, fonts, outline, layout hint.
#include "PdfEngine.h"
#include "PdfFixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Widens byte by byte, with no decoding, so it is right for ASCII text only. The paths and labels
// passed through it here must stay ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Null and empty text both come out as "", so a test that must tell a missing answer from an empty
// one has to look at the pointer first. Units of 128 and up become '?', which makes an unexpected
// non-ASCII character show up in a failed comparison.
std::string Narrow(const OwnedWStr& s) {
    std::string out;
    for (const WCHAR* p = s.get(); p && *p; p++) out += *p < 128 ? (char)*p : '?';
    return out;
}

// The environment variable is read on each call and wins over the compiled-in folder of the same
// name. A variable that is set but empty counts as unset.
std::string CorpusPath(const char* name) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    std::string base = dir && *dir ? dir : VREL_CORPUS_DIR;
    return base + "/pdf/" + name;
}

// A failed load comes back as null instead of a half-usable engine, so callers test the pointer
// before they ask for anything.
std::unique_ptr<PdfEngine> OpenPath(const std::string& path) {
    auto engine = std::make_unique<PdfEngine>();
    std::u16string wide = Wide(path);
    if (!engine->Load(wide.c_str(), nullptr)) return nullptr;
    return engine;
}

// The temporary file is handed to the caller through the out parameter, because it has to outlive
// this function. Tests declare that pointer before the engine, so the engine is destroyed first
// and the file after it.
std::unique_ptr<PdfEngine> OpenFixture(const PdfFixture& fixture, const char* name, std::unique_ptr<TempPdfFile>* file) {
    *file = std::make_unique<TempPdfFile>(name, fixture.Bytes());
    return OpenPath((*file)->path);
}

// Pages count from 1 while the vector counts from 0, so labels[0] belongs to page 1.
std::vector<std::string> LabelsOf(PdfEngine& engine) {
    std::vector<std::string> labels;
    for (int i = 1; i <= engine.GetPageCount(); i++) labels.push_back(Narrow(engine.GetLabelForPage(i)));
    return labels;
}

// Each row builds a fresh document from its /Nums text and checks the labels of all its pages. In
// "unsorted ranges", key 0 covers pages 1 and 2 with i and ii, and key 2 restarts at 1 on page 3,
// although the keys are written the other way round.
TEST(PdfLabels, Ranges) {
    struct Case {
        const char* name;
        int pages;
        // Keys are zero-based page indices and /St is the first number of the range. "1 << /S /D
        // /St 10 >>" therefore leaves page 1 with an empty label and gives 10 to page 2. The key
        // 0.6 takes effect on page 2, so it is rounded to 1 and not cut down to 0.
        std::string nums;  // the /Nums array of the catalogue's /PageLabels
        // False where the labels would only repeat the page numbers. "start below 1" is such a
        // row, because /St 0 is taken as 1.
        bool hasLabels;
        // Repeated labels get a numbered suffix that avoids labels already in use. In "unique
        // skips taken" the raw labels are x, x and x.1; page 2 cannot become x.1 because page 3
        // has it, so it becomes x.2. Letters repeat after the 26th: 28 is 26 + 2, the second
        // letter twice, hence bb.
        std::vector<std::string> labels;
    } cases[] = {
        {"plain decimal from 1", 3, "0 << /S /D >>", false, {"1", "2", "3"}},
        {"roman from 4", 3, "0 << /S /r /St 4 >>", true, {"iv", "v", "vi"}},
        {"upper roman", 3, "0 << /S /R /St 1999 >>", true, {"MCMXCIX", "MM", "MMI"}},
        {"prefix only made unique", 3, "0 << /P (Cover) >>", true, {"Cover", "Cover.1", "Cover.2"}},
        {"two ranges both giving 1", 2, "0 << /S /D >> 1 << /S /D >>", true, {"1", "1.1"}},
        {"letters", 2, "0 << /S /a /St 28 >>", true, {"bb", "cc"}},
        {"letters wrap", 2, "0 << /S /A /St 26 >>", true, {"Z", "AA"}},
        {"decimal with prefix", 2, "0 << /S /D /P (A-) /St 7 >>", true, {"A-7", "A-8"}},
        {"unsorted ranges", 4, "2 << /S /D >> 0 << /S /r >>", true, {"i", "ii", "1", "2"}},
        {"starts late", 3, "1 << /S /D /St 10 >>", true, {"", "10", "11"}},
        {"range past the end", 2, "0 << /S /D >> 5 << /S /r >>", true, {"1", "2"}},
        {"negative key skipped", 2, "-3 << /S /r >> 0 << /S /D /St 5 >>", true, {"5", "6"}},
        {"start below 1", 2, "0 << /S /D /St 0 >>", false, {"1", "2"}},
        {"real key", 2, "0.6 << /S /D >> 0 << /S /r >>", true, {"i", "1"}},
        {"unique skips taken", 3, "0 << /P (x) >> 2 << /P (x.1) >>", true, {"x", "x.2", "x.1"}},
    };
    for (const Case& c : cases) {
        // One dictionary per page, so the row's page count alone sets the length of the document.
        std::vector<std::string> dicts(c.pages, "/MediaBox [0 0 10 10]");
        PdfFixture f = PdfFixture::WithPages(dicts, "/PageLabels << /Nums [" + c.nums + "] >>");
        std::unique_ptr<TempPdfFile> file;
        auto engine = OpenFixture(f, "labels.pdf", &file);
        // A failed ASSERT leaves the whole test, so the later rows do not run; the row name tells
        // which one stopped it.
        ASSERT_NE(engine, nullptr) << c.name;
        // A single decimal range from 1 counts as no labels, whatever else follows past the end.
        EXPECT_EQ(engine->HasLabels(), c.hasLabels) << c.name;
        // Comparing whole vectors checks the page count along with the labels.
        EXPECT_EQ(LabelsOf(*engine), c.labels) << c.name;
    }
}

// The ranges sit in leaves at different depths, and the walk has to gather them all: key 0 from
// object 21 and key 2 from object 23, one level further down.
TEST(PdfLabels, NumberTreeWithKidsAndCycles) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 10 10]", "/MediaBox [0 0 10 10]", "/MediaBox [0 0 10 10]"},
                                         "/PageLabels 20 0 R");
    // The third kid is the node itself. A walk that followed it blindly would never come back.
    f.Add(20, "<< /Kids [21 0 R 22 0 R 20 0 R] >>");
    f.Add(21, "<< /Nums [0 << /S /r >>] >>");
    f.Add(22, "<< /Kids [23 0 R] >>");
    f.Add(23, "<< /Nums [2 << /P (end) >>] >>");
    std::unique_ptr<TempPdfFile> file;
    auto engine = OpenFixture(f, "labeltree.pdf", &file);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(LabelsOf(*engine), (std::vector<std::string>{"i", "ii", "end"}));
}

// The six pages are labelled i, ii, iii, iv, 1 and 2. A label beats a page number, so "2" leads to
// page 6 and "1" to page 5. Text that is no label falls back to its leading digits: "7b" gives 7.
TEST(PdfLabels, LookupBothWays) {
    PdfFixture f = PdfFixture::WithPages(std::vector<std::string>(6, "/MediaBox [0 0 10 10]"),
                                         "/PageLabels << /Nums [0 << /S /r >> 4 << /S /D >>] >>");
    std::unique_ptr<TempPdfFile> file;
    auto engine = OpenFixture(f, "lookup.pdf", &file);
    ASSERT_NE(engine, nullptr);
    struct Case {
        const char16_t* label;
        // 0 means no page was found. The fallback number is not checked against the document: "12"
        // gives 12 although there are six pages, so a caller must do its own range check.
        int page;
    } cases[] = {{u"iv", 4}, {u"2", 6}, {u"12", 12}, {u"x", 0}, {u"1", 5}, {u"", 0}, {u"7b", 7}};
    for (const Case& c : cases) EXPECT_EQ(engine->GetPageForLabel(c.label), c.page);
    // A page number outside the document is answered with the number itself as text, not with
    // null.
    EXPECT_EQ(Narrow(engine->GetLabelForPage(0)), "0");
    EXPECT_EQ(Narrow(engine->GetLabelForPage(99)), "99");

    // Without any labels both directions work on plain page numbers, and trailing letters are
    // ignored as before.
    auto plain = OpenPath(CorpusPath("plain-text-pdftex.pdf"));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->HasLabels());
    EXPECT_EQ(Narrow(plain->GetLabelForPage(3)), "3");
    EXPECT_EQ(plain->GetPageForLabel(u"12a"), 12);
}

TEST(PdfLabels, CorpusFiles) {
    auto engine = OpenPath(CorpusPath("page-labels-roman-and-prefix.pdf"));
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->HasLabels());
    std::vector<std::string> labels = LabelsOf(*engine);
    // Pages 1-2 carry an empty prefix only, pages 3-7 lowercase roman numerals.
    EXPECT_EQ(labels[0], "");
    // The second empty label is made unique like any other, so the suffix stands alone after an
    // empty text.
    EXPECT_EQ(labels[1], ".1");
    EXPECT_EQ(labels[2], "i");
    // Labels are unique after loading.
    std::set<std::string> unique(labels.begin(), labels.end());
    EXPECT_EQ(unique.size(), labels.size());
    // Unique labels make the round trip exact. Even the empty label finds page 1 here, because a
    // page really carries it; in LookupBothWays no page does, and the same lookup gives 0.
    for (size_t i = 0; i < labels.size(); i++) EXPECT_EQ(engine->GetPageForLabel(Wide(labels[i]).c_str()), (int)i + 1);
}

// Info values come as direct strings, as references and as wrong types, and each has its own
// expected outcome.
TEST(PdfProperties, InformationEntries) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 10 10]"});
    // The doubled backslashes reach the PDF as the escapes \001 and \t. The control character
    // comes back as a space while the tab is kept. The hex string starts with the byte order mark
    // FEFF, so it is read as UTF-16 and gives "Prod".
    f.Add(20, "<< /Title (A\\001title\\tx) /Author 21 0 R /Subject 22 0 R /Creator 7 /Producer <FEFF00500072006F0064> "
              "/CreationDate (D:20200101120000Z) /Copyright (C) >>");
    f.Add(21, "(Indirect author)");
    // A number where a string belongs, reached by reference; /Creator holds one directly. Both
    // give empty text and not null, since the entry does exist.
    f.Add(22, "42");
    // The dictionary is found only through the trailer, so object 20 would be ignored without this
    // reference.
    f.SetTrailerExtra("/Info 20 0 R");
    std::unique_ptr<TempPdfFile> file;
    auto engine = OpenFixture(f, "info.pdf", &file);
    ASSERT_NE(engine, nullptr);
    struct Case {
        DocProperty prop;
        const char* value;  // null: no answer
    } cases[] = {
        {DocProperty_Title, "A title\tx"},    {DocProperty_Author, "Indirect author"},
        {DocProperty_Subject, ""},            {DocProperty_Creator, ""},
        {DocProperty_Producer, "Prod"},       {DocProperty_Created, "D:20200101120000Z"},
        {DocProperty_Modified, nullptr},      {DocProperty_Rights, "C"},
        {DocProperty_Unsupported, nullptr},   {DocProperty_PdfVersion, "1.7"},
        {DocProperty_FileStructure, nullptr}, {(DocProperty)99, nullptr},
    };
    for (const Case& c : cases) {
        OwnedWStr value = engine->GetDocProperty(c.prop);
        // Narrow would turn null into "", so a missing entry is checked on the pointer itself.
        if (!c.value) EXPECT_EQ(value, nullptr) << c.prop;
        else EXPECT_EQ(Narrow(value), c.value) << c.prop;
    }
}

// These answers do not come from the Info dictionary but from the catalogue, the file's version
// and its structure.
TEST(PdfProperties, DerivedEntries) {
    // Of the three output intents, the two whose /S starts with GTS_ are reported, without that
    // prefix and in array order; /Other is passed over. An empty /XFA array is already enough for
    // the XFA answer.
    PdfFixture f = PdfFixture::WithPages(
        {"/MediaBox [0 0 10 10]"},
        "/MarkInfo << /Marked true >> /AcroForm << /XFA [] >> /OutputIntents [<< /S /GTS_PDFX >> << /S /Other >> << /S /GTS_PDFA1 >>]");
    // InformationEntries leaves the fixture's version alone and gets 1.7, so 1.4 shows that the
    // answer follows the file.
    f.SetVersion("1.4");
    std::unique_ptr<TempPdfFile> file;
    auto engine = OpenFixture(f, "derived.pdf", &file);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(Narrow(engine->GetDocProperty(DocProperty_FileStructure)), "tagged,PDFX,PDFA1");
    EXPECT_EQ(Narrow(engine->GetDocProperty(DocProperty_Unsupported)), "XFA");
    EXPECT_EQ(Narrow(engine->GetDocProperty(DocProperty_PdfVersion)), "1.4");
    EXPECT_EQ(engine->GetDocProperty(DocProperty_Title), nullptr) << "no Info dictionary";

    auto linearized = OpenPath(CorpusPath("linearized-30-pages.pdf"));
    ASSERT_NE(linearized, nullptr);
    EXPECT_TRUE(linearized->IsLinearized());
    // Called with position 0, rfind can match at the very start only. The result is 0 when the
    // text begins with "linearized", whatever entries follow it.
    EXPECT_EQ(Narrow(linearized->GetDocProperty(DocProperty_FileStructure)).rfind("linearized", 0), 0u);
    auto plain = OpenPath(CorpusPath("plain-text-pdftex.pdf"));
    EXPECT_FALSE(plain->IsLinearized());

    auto extension = OpenPath(CorpusPath("aes256-r6-ext8-empty-user-no-print.pdf"));
    ASSERT_NE(extension, nullptr);
    // An extension level is appended to the base version and does not replace it.
    EXPECT_EQ(Narrow(extension->GetDocProperty(DocProperty_PdfVersion)), "1.7 Adobe Extension Level 8");
}

// Four fonts are reachable: three from page 1 and one inside a form. Object 20 is used by both
// pages but must be listed once, and the lines come sorted by name, not in the order of the
// resources.
TEST(PdfProperties, FontList) {
    PdfFixture f = PdfFixture::WithPages(
        {"/MediaBox [0 0 10 10] /Resources << /Font << /F1 20 0 R /F2 21 0 R /F3 22 0 R >> /XObject << /X 24 0 R >> >>",
         "/MediaBox [0 0 10 10] /Resources << /Font << /F1 20 0 R >> >>"});
    // The subset tag ABCDEF+ is dropped from the listed name, and WinAnsiEncoding is shortened to
    // Ansi.
    f.Add(20, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial /Encoding /WinAnsiEncoding /FontDescriptor 23 0 R >>");
    // With no /BaseFont, the name is taken from /Name. A Type3 font counts as embedded without a
    // font file, as its glyphs are drawn by procedures in the document itself.
    f.Add(21, "<< /Type /Font /Subtype /Type3 /Name /Stamp /CharProcs << >> >>");
    // The type shown for a composite font is that of its descendant, object 25: CIDFontType2
    // becomes "TrueType (CID)".
    f.Add(22, "<< /Type /Font /Subtype /Type0 /BaseFont /Ming /Encoding /Identity-H /DescendantFonts [25 0 R] >>");
    // The font file, object 26, is an empty stream, so "embedded" rests on the /FontFile2 entry
    // and not on usable font data.
    f.AddStream(23, "/Type /FontDescriptor /FontName /ABCDEF+Arial /FontFile2 26 0 R", "");
    // Helvetica is named only in this form's own resources. It would be missing from the list if
    // the walk stopped at the page's fonts.
    f.Add(24, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /F4 27 0 R >> >> /Length 0 >>\nstream\n\nendstream");
    f.Add(25, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Ming >>");
    f.AddStream(26, "", "");
    f.Add(27, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >>");
    std::unique_ptr<TempPdfFile> file;
    auto engine = OpenFixture(f, "fonts.pdf", &file);
    ASSERT_NE(engine, nullptr);
    std::string first = Narrow(engine->GetDocProperty(DocProperty_Fonts));
    EXPECT_EQ(first,
              "Arial (TrueType; Ansi; embedded)\n"
              "Helvetica (Type1; Roman)\n"
              "Ming (TrueType (CID); Identity-H)\n"
              "Stamp (Type3; embedded)");
    // Asking twice gives the same list: the marks of the first walk are cleared.
    EXPECT_EQ(Narrow(engine->GetDocProperty(DocProperty_Fonts)), first);

    auto plain = OpenPath(CorpusPath("plain-text-pdftex.pdf"));
    ASSERT_NE(plain, nullptr);
    std::string fonts = Narrow(plain->GetDocProperty(DocProperty_Fonts));
    // The bracket is left open in the search text because an encoding or "embedded" may follow the
    // type.
    EXPECT_NE(fonts.find("(Type1"), std::string::npos) << fonts;
}

// The hint combines two facts. The low digit is the layout: 1 for two columns starting left, 2 for
// pairs starting right, whether pages or columns. 0x10 is added for right-to-left reading, so the
// second row gives 0x10 + 2 = 0x12.
TEST(PdfProperties, LayoutHint) {
    struct Case {
        const char* catalog;
        int hint;
    } cases[] = {
        {"", 0},
        {"/PageLayout /TwoPageRight /ViewerPreferences << /Direction /R2L >>", 0x12},
        {"/PageLayout /TwoColumnLeft", 1},
        {"/PageLayout /TwoColumnRight", 2},
        {"/PageLayout /SinglePage /ViewerPreferences << /Direction /L2R >>", 0},
        {"/ViewerPreferences << /Direction /R2L >>", 0x10},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TempPdfFile> file;
        auto engine = OpenFixture(PdfFixture::WithPages({"/MediaBox [0 0 10 10]"}, c.catalog), "layout.pdf", &file);
        ASSERT_NE(engine, nullptr) << c.catalog;
        EXPECT_EQ(engine->GetLayoutHint(), c.hint) << c.catalog;
    }
}

// Outline entries and embedded files end up in one tree, with the files following the last
// top-level entry as its siblings.
TEST(PdfOutline, OutlineAndAttachments) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 10 10]", "/MediaBox [0 0 10 10]"},
                                         "/Outlines 20 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 30 0 R (b.bin) 32 0 R (none) 34 0 R] >> >>");
    f.Add(20, "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 2 >>");
    // Objects 3 and 4 are the two pages. The control character in the title becomes a space, hence
    // the expected "One " with a trailing blank.
    f.Add(21, "<< /Title (One\\001) /Parent 20 0 R /Next 22 0 R /Dest [3 0 R /XYZ 0 0 0] /First 23 0 R /Last 23 0 R /Count 1 >>");
    f.Add(22, "<< /Title (Two) /Parent 20 0 R /Prev 21 0 R /Dest [4 0 R /Fit] >>");
    f.Add(23, "<< /Title (Child) /Parent 21 0 R /A << /S /URI /URI (http://example.com/) >> >>");
    // The title shown is a.txt, so the longer /UF name is not the one used.
    f.Add(30, "<< /Type /Filespec /F (a.txt) /UF (a-long.txt) /EF << /F 31 0 R >> >>");
    f.AddStream(31, "/Type /EmbeddedFile", "hello");
    // The stream hangs under /DOS instead of /F and must be found all the same.
    f.Add(32, "<< /Type /Filespec /F (b.bin) /EF << /DOS 33 0 R >> >>");
    f.AddStream(33, "/Type /EmbeddedFile", "bytes");
    // With no /EF there is nothing to open, so this file must not appear among the entries.
    f.Add(34, "<< /Type /Filespec /F (none.txt) >>");
    std::unique_ptr<TempPdfFile> file;
    auto engine = OpenFixture(f, "outline.pdf", &file);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->HasOutline());
    std::unique_ptr<OutlineItem> root = engine->GetOutline();
    ASSERT_NE(root, nullptr);
    struct Expect {
        std::string title;
        // 0 for an entry that does not lead to a page of this document, such as the web link and
        // the attachments.
        int page;
        // Ids follow reading order, a child before its parent's next sibling: One is 1, Child is 2
        // and Two is 3. The attachments continue with 4 and 5.
        int id;
        TargetKind kind;
    };
    std::vector<Expect> got;
    // Looking one level down and at the first child only is enough here, because the fixture has a
    // single nested entry.
    for (OutlineItem* item = root.get(); item; item = item->next) {
        got.push_back({Narrow(CopyWStr(item->title.get())), item->pageNo, item->id, item->Destination()->Kind()});
        if (item->child)
            got.push_back({Narrow(CopyWStr(item->child->title.get())), item->child->pageNo, item->child->id,
                           item->child->Destination()->Kind()});
    }
    std::vector<Expect> want = {
        {"One ", 1, 1, Target_Page},     {"Child", 0, 2, Target_Web},          {"Two", 2, 3, Target_Page},
        {"a.txt", 0, 4, Target_Attachment}, {"b.bin", 0, 5, Target_Attachment},
    };
    // This has to be an ASSERT, since the loop below indexes both lists by the same number.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].title, want[i].title) << i;
        EXPECT_EQ(got[i].page, want[i].page) << i;
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
    }
    EXPECT_EQ(Narrow(root->child->Destination()->TextValue()), "http://example.com/");

    std::unique_ptr<TempPdfFile> bare;
    auto none = OpenFixture(PdfFixture::WithPages({"/MediaBox [0 0 10 10]"}), "nooutline.pdf", &bare);
    EXPECT_FALSE(none->HasOutline());
    // No outline means a null root, not an empty item, so callers check before walking.
    EXPECT_EQ(none->GetOutline(), nullptr);
}

TEST(PdfOutline, HostileOutlines) {
    // Entries that lead back to themselves end; an entry that fails to load loses nothing
    // (the sanitizer build sees a leak).
    struct Case {
        const char* label;
        // Object number and body. Object 20 is the outline root that the catalogue refers to.
        std::vector<std::pair<int, const char*>> objects;
    } cases[] = {
        {"siblings in a ring",
         {{20, "<< /First 21 0 R /Last 22 0 R >>"},
          {21, "<< /Title (a) /Parent 20 0 R /Next 22 0 R /Dest [3 0 R /Fit] >>"},
          {22, "<< /Title (b) /Parent 20 0 R /Next 21 0 R /Dest [3 0 R /Fit] >>"}}},
        {"an entry its own child",
         {{20, "<< /First 21 0 R /Last 21 0 R >>"},
          {21, "<< /Title (a) /Parent 20 0 R /First 21 0 R /Last 21 0 R /Count 1 >>"}}},
        {"a child that is the root",
         {{20, "<< /First 21 0 R /Last 21 0 R >>"}, {21, "<< /Title (a) /Parent 20 0 R /First 20 0 R >>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 10 10]"}, "/Outlines 20 0 R");
        for (const auto& object : c.objects) f.Add(object.first, object.second);
        std::unique_ptr<TempPdfFile> file;
        auto engine = OpenFixture(f, "hostile-outline.pdf", &file);
        ASSERT_NE(engine, nullptr);
        // The result is dropped on purpose: the check is that the call returns at all and frees
        // what it built.
        engine->GetOutline();
    }
    // This sample lies in the source tree, so VREL_CORPUS_DIR does not affect it.
    auto found = OpenPath(std::string(VREL_SOURCE_DIR) + "/tests/data/fuzz/pdf/outline-entry-fails-to-load.pdf");
    ASSERT_NE(found, nullptr);
    // Opening the document succeeds although its outline cannot be built; the failure shows only
    // as a null outline.
    EXPECT_EQ(found->GetOutline(), nullptr);
}

TEST(PdfOutline, CorpusOutlines) {
    auto engine = OpenPath(CorpusPath("outline-and-internal-links.pdf"));
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->HasOutline());
    auto outline = engine->GetOutline();
    int items = 0, withPage = 0;
    // The stack holds the first item of each level still to be visited, and the inner loop follows
    // the siblings. The pointers only borrow from the outline, which must stay alive during the
    // walk. A null outline would leave both counts at 0 and fail the check for more than one item.
    std::vector<OutlineItem*> stack{outline.get()};
    while (!stack.empty()) {
        OutlineItem* item = stack.back();
        stack.pop_back();
        for (; item; item = item->next) {
            items++;
            // The condition counts as 1 or 0, so withPage equals items only if every entry leads
            // to an existing page.
            withPage += item->pageNo >= 1 && item->pageNo <= engine->GetPageCount();
            if (item->child) stack.push_back(item->child);
        }
    }
    EXPECT_GT(items, 1);
    EXPECT_EQ(withPage, items);

    auto attached = OpenPath(CorpusPath("embedded-file-attachment.pdf"));
    ASSERT_NE(attached, nullptr);
    EXPECT_TRUE(attached->HasOutline());
    auto list = attached->GetOutline();
    bool foundAttachment = false;
    // Looking at the top level is enough, because attachments are added there and not below
    // another entry.
    for (OutlineItem* item = list.get(); item; item = item->next)
        foundAttachment |= item->Destination()->Kind() == Target_Attachment;
    EXPECT_TRUE(foundAttachment);
}

TEST(PdfEngineConstants, SmallAnswers) {
    std::unique_ptr<TempPdfFile> file;
    auto engine = OpenFixture(PdfFixture::WithPages({"/MediaBox [0 0 10 10]"}), "consts.pdf", &file);
    ASSERT_NE(engine, nullptr);
    // PDF user space has 72 units to the inch by default.
    EXPECT_EQ(engine->GetNativeDpi(), 72.0f);
    EXPECT_EQ(std::u16string(engine->GetDefaultExt()), u".pdf");
    EXPECT_FALSE(engine->IsImageSet());
    EXPECT_FALSE(engine->IsPasswordLocked());
    // The fixture is not encrypted, so no permission flags restrict it.
    EXPECT_TRUE(engine->PermitsPrinting());
    EXPECT_TRUE(engine->PermitsCopying());
    EXPECT_TRUE(engine->PreloadPage(1));
    // The document has one page, so page 2 is refused with false.
    EXPECT_FALSE(engine->PreloadPage(2));
}

} // namespace
