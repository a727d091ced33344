// The Mobipocket engine: "filepos" destinations and links, the outline from the guide's contents,
// cover and layout attributes, encrypted books, the corpus books and damaged copies of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFactory.h"
#include "ImageSetFixtures.h"
#include "MobiEngine.h"
#include "MobiFixtures.h"
#include "ebook/MobiDoc.h"
#include "utils/TextUtils.h"

namespace {

using mobi::BookSpec;

// Opens Mobipocket books through MobiBookEngine and checks pages, destinations, links, outlines
// and drawn instructions. Most books are built in memory by mobi::Build, written to a temporary
// folder by OpenEngine and opened from there; the later tests read corpus files and damaged copies
// of them. PageText, Property, CountOps and OutlineText turn an engine's answers into strings and
// counts that can be compared in one step.
std::unique_ptr<MobiBookEngine> OpenEngine(const imageset::TempDir& dir, const BookSpec& spec,
                                           const char* name = "book.mobi") {
    std::string path = dir.Write(name, mobi::Build(spec));
    return MobiBookEngine::CreateFromFile(ToWideString(path).c_str());
}

std::string PageText(DocEngine* engine, int pageNo) { return ToUtf8String(engine->GetPageText(pageNo, u"\n").get()); }

std::string AllText(DocEngine* engine) {
    std::string text;
    // Pages are numbered from 1, so the page count is itself the last valid number.
    for (int p = 1; p <= engine->GetPageCount(); p++) text += PageText(engine, p);
    return text;
}

std::string Property(DocEngine* engine, DocProperty prop) {
    OwnedWStr value = engine->GetDocProperty(prop);
    return value ? ToUtf8String(value.get()) : "<none>";
}

// The visible instructions of a page, by kind.
int CountOps(const ComposedPage* page, PaintOpKind kind) {
    int n = 0;
    for (const PaintOp& op : page->instructions) n += op.type == kind;
    return n;
}

// Two breaks make three pages. The test looks up positions in this same string, so a change to the
// markup moves the expected offsets with it.
const char kThreePages[] =
    "<html><body><p>Page one</p><mbp:pagebreak/><p>Page two</p><a id=t2></a><p>Second para</p>"
    "<mbp:pagebreak/><p>Page three</p></body></html>";

// A name made of digits is a byte position in the book's HTML. The text has 136 bytes: 136 is
// still accepted and lands at the bottom of the last page, 137 has no destination. A position on a
// page break, here 89, belongs to the page that the break starts. 4294967296000 is 1000 times 2 to
// the 32nd, so a 32-bit reading would wrap to 0 and wrongly give page 1.
TEST(MobiEngine, FileposDestinations) {
    imageset::TempDir dir;
    std::string html = kThreePages;
    auto engine = OpenEngine(dir, mobi::SimpleBook(html));
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 3);
    EXPECT_STREQ((const char*)engine->GetDefaultExt(), (const char*)u".mobi");
    double margin = engine->MarginWidth(), pageHeight = engine->GetPageBox(1).dy;
    struct Case {
        std::string name;
        int page;       // 0: no destination
        double y = -1;  // top of the destination inside the page; -1: below the first line
    } cases[] = {
        {"0", 1, margin},
        {"0000000000", 1, margin},
        {std::to_string(html.find("<p>Page two")), 2, margin},
        {std::to_string(html.find("<mbp:pagebreak/><p>Page three")), 3, margin},
        {std::to_string(html.find("<p>Second para")), 2, -1},
        {std::to_string(html.find("Page three") + 2), 3, margin},  // inside a word: the next one
        {std::to_string(html.find("three") + 2), 3, margin + pageHeight},  // inside the last word
        {std::to_string(html.size()), 3, margin + pageHeight},
        {std::to_string(html.size() + 1), 0},
        {"4294967296000", 0},
        {"-5", 0},
        {"abc", 0},
        {"", 0},
        {"t2", 2, -1},  // anchors by id resolve as in every book
    };
    for (const Case& c : cases) {
        auto dest = engine->ResolveNamedDest(ToWideString(c.name).c_str());
        EXPECT_EQ(dest ? dest->Page() : 0, c.page) << c.name;
        // Names without a destination end here, so the y of their rows is not used.
        if (!dest || !c.page) continue;
        EXPECT_EQ(dest->Kind(), Target_Page) << c.name;
        RectDbl area = dest->Area();
        EXPECT_DOUBLE_EQ(area.x, margin) << c.name;
        // The area is a strip 10 units high that runs from the left margin to the right one,
        // wherever on the line the position lies.
        EXPECT_DOUBLE_EQ(area.dx, engine->GetPageBox(1).dx - 2 * margin) << c.name;
        EXPECT_DOUBLE_EQ(area.dy, 10) << c.name;
        if (c.y >= 0) {
            EXPECT_DOUBLE_EQ(area.y, c.y) << c.name;
        } else {
            // The exact height depends on the font's line spacing, so these rows only ask for a
            // place clearly below the first line and still near the top.
            EXPECT_GT(area.y, margin + 5) << c.name;
            EXPECT_LT(area.y, margin + 100) << c.name;
        }
    }
}

// The markup holds one link into the book, one to the web and one to a position past the end of
// the text. The two breaks put the anchor "far" on page 3.
TEST(MobiEngine, FileposLinksBecomeLinkElements) {
    imageset::TempDir dir;
    std::string html = mobi::ResolvePositions(
        "<p>Go <a filepos=@far>over there</a> or <a href=\"http://example.com/\">away</a> or <a filepos=99999999>"
        "nowhere</a>.</p><mbp:pagebreak/><p>x</p><mbp:pagebreak/><a id=far></a><p>Far text</p>",
        {"far"});
    auto engine = OpenEngine(dir, mobi::SimpleBook(html));
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 3);
    std::vector<std::pair<int, std::string>> links;  // destination page (0: web) and its text value
    auto elements = engine->GetPageElements(1);
    ASSERT_TRUE(elements);
    for (auto& element : *elements) {
        // Elements of other kinds are passed over; the pairs that remain follow the order of the
        // links in the text.
        if (element->Kind() != ElementKind_Link) continue;
        NavTarget* dest = element->Destination();
        ASSERT_TRUE(dest);
        OwnedWStr value = dest->TextValue();
        // A page link is recorded by its page with an empty text, a web link as 0 with its
        // address, so one list can check both kinds.
        links.emplace_back(dest->Kind() == Target_Page ? dest->Page() : 0, value ? ToUtf8String(value.get()) : "");
    }
    // The link to a position beyond the text has no element.
    std::vector<std::pair<int, std::string>> expected = {{3, ""}, {0, "http://example.com/"}};
    EXPECT_EQ(links, expected);
}

// Siblings are walked in the loop and children by recursion, with two blanks of indent per level:
// "    Deep p5" is a grandchild. A null item gives an empty string.
std::string OutlineText(OutlineItem* item, int depth = 0) {
    std::string s;
    for (; item; item = item->next) {
        s += std::string(2 * depth, ' ') + ToUtf8String(item->title.get()) + " p" + std::to_string(item->pageNo) + "\n";
        s += OutlineText(item->child, depth + 1);
    }
    return s;
}

// Entries come from the links between the "toc" anchor and the next page break, so the link under
// the heading on page 3 is left out. Each blockquote adds a level. Links without a target or
// without text are dropped, two links to the same place stay separate, and white space in a title
// is folded: "One &amp;\n only" becomes "One & only". The reference type matches in capitals too.
TEST(MobiEngine, OutlineFromTheGuidesContents) {
    imageset::TempDir dir;
    std::string html = mobi::ResolvePositions(
        "<html><head><guide><reference type=\"TOC\" title=\"Contents\" filepos=@toc /></guide></head><body>"
        "<p>Opening words</p><mbp:pagebreak/><a id=toc></a><p>Contents</p>"
        "<p><a filepos=@one>One &amp;\n only</a></p>"
        "<blockquote><a filepos=@half>Half</a> <a filepos=@half>way</a><blockquote><a filepos=@deep>Deep</a>"
        "</blockquote></blockquote><p><a href=\"#x\">By id</a></p>"
        "<a>No target</a><a filepos=@one></a><mbp:pagebreak/>"
        "<a id=one></a><h1>One</h1><p><a filepos=@one>Not in the contents</a></p><mbp:pagebreak/>"
        "<a id=half></a><p>Half</p><mbp:pagebreak/><a id=deep></a><p id=x>Deep</p></body></html>",
        {"toc", "one", "half", "deep"});
    auto engine = OpenEngine(dir, mobi::SimpleBook(html));
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 5);
    ASSERT_TRUE(engine->HasOutline());
    auto outline = engine->GetOutline();
    EXPECT_EQ(OutlineText(outline.get()),
              "One & only p3\n"
              "  Half p4\n"
              "  way p4\n"
              "    Deep p5\n"
              "By id p5\n");

    // A guide without a contents reference, or one pointing past the text: no outline.
    for (const char* reference : {"<reference type=\"text\" filepos=0000000000 />",
                                  "<reference type=\"toc\" filepos=0099999999 />",
                                  "<reference type=\"toc\" filepos=12x />"}) {
        // The first reference has another type, the second points past the text, and "12x" is
        // refused as a whole instead of being read as 12.
        auto plain = OpenEngine(dir, mobi::SimpleBook(std::string("<guide>") + reference + "</guide><p>Text</p>"));
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->HasOutline()) << reference;
        EXPECT_FALSE(plain->GetOutline()) << reference;
    }
}

// The two ways to name a picture count differently. recindex starts at 1, so "00001" is the 40 by
// 30 bitmap in the first extra record. The 201 entry starts at 0, so its 2 is the third record,
// the 120 by 200 bitmap used as the cover.
TEST(MobiEngine, CoverAndLayoutAttributes) {
    imageset::TempDir dir;
    BookSpec spec = mobi::SimpleBook(
        "<p width=\"2em\" height=\"10pt\">Indented</p><hr/><p><img recindex=\"00001\" alt=\"first\"/>"
        "<img recindex=\"0\" alt=\"zero\"/><img recindex=\"7\" alt=\"toolarge\"/><img recindex=\"2\" alt=\"notimage\"/>"
        "<img alt=\"missing\"/></p>");
    spec.extra = {imageset::SolidBmp(40, 30), "FCIS" + std::string(20, '\0'), imageset::SolidBmp(120, 200)};
    spec.firstImage = 0;
    spec.exth = mobi::Exth({{201, mobi::Be32(2)}});
    auto engine = OpenEngine(dir, spec);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 2);
    // The cover stands alone on the first page.
    const ComposedPage* cover = engine->PageAt(1);
    EXPECT_EQ(CountOps(cover, Op_Picture), 1);
    EXPECT_EQ(CountOps(cover, Op_Text), 0);

    const ComposedPage* page = engine->PageAt(2);
    // Of the five img tags only the first resolves. 0 is below the range, 7 lies beyond the three
    // records, 2 names a record that is no image, and the last has no recindex.
    EXPECT_EQ(CountOps(page, Op_Picture), 1);
    EXPECT_EQ(CountOps(page, Op_Rule), 1);
    const PaintOp* indent = nullptr;
    const PaintOp* first = nullptr;
    for (const PaintOp& op : page->instructions) {
        // Only the first space and the first text count: they belong to the indented paragraph
        // that opens the page.
        if (op.type == Op_FixedSpace && !indent) indent = &op;
        if (op.type == Op_Text && !first) first = &op;
    }
    ASSERT_TRUE(indent && first);
    EXPECT_FLOAT_EQ(indent->box.dx, 2 * DefaultReadingFontSize());
    EXPECT_FLOAT_EQ(first->box.x, indent->box.dx);
    EXPECT_FLOAT_EQ(first->box.y, 10);  // the paragraph's height above its first line
    std::string text = PageText(engine.get(), 2);
    // Alternative text stands in for a picture that cannot be drawn, so "first" must not appear
    // while the other four must.
    EXPECT_EQ(text.find("first"), std::string::npos) << text;
    for (const char* alt : {"zero", "toolarge", "notimage", "missing"})
        EXPECT_NE(text.find(alt), std::string::npos) << alt << " in " << text;
}

// Laid out again for a sheet, the cover still comes first and positions still find their pages;
// a clone keeps the sheet's layout.
TEST(MobiEngine, LaidOutAgainForASheet) {
    imageset::TempDir dir;
    std::string html = "<p>";
    // 600 words make 3,000 characters, enough for the small sheet to need more pages than the book
    // layout did.
    for (int i = 0; i < 600; i++) html += "word ";
    html += "</p><p>Last words</p>";
    BookSpec spec = mobi::SimpleBook(html);
    spec.extra = {imageset::SolidBmp(60, 90)};
    spec.firstImage = 0;
    spec.exth = mobi::Exth({{201, mobi::Be32(0)}});
    auto engine = OpenEngine(dir, spec);
    ASSERT_TRUE(engine);
    int bookPages = engine->GetPageCount();
    ASSERT_TRUE(engine->LayOutPages(SizeDbl(4, 5), 14));
    int sheetPages = engine->GetPageCount();
    EXPECT_GT(sheetPages, bookPages);
    // The sheet is given in inches, so 4 becomes four times the engine's own dots per inch.
    EXPECT_NEAR(engine->GetPageBox(1).dx, 4 * engine->GetNativeDpi(), 1e-6);
    EXPECT_EQ(CountOps(engine->PageAt(1), Op_Picture), 1);
    EXPECT_EQ(CountOps(engine->PageAt(1), Op_Text), 0);
    auto last = engine->ResolveNamedDest(ToWideString(std::to_string(html.find("<p>Last"))).c_str());
    ASSERT_TRUE(last);
    // The position has to be looked up in the new layout; a page number kept from the first one
    // would be too small.
    EXPECT_EQ(last->Page(), sheetPages);
    EXPECT_NE(PageText(engine.get(), sheetPages).find("Last words"), std::string::npos);
    auto clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetPageCount(), sheetPages);
}

// Lengths come out in points: half an inch is 36, and a pixel counts as one point, so 4px is 4. An
// em is the reading font size. A negative length, an unsupported unit such as cm, or a number
// without a unit gives no space at all.
TEST(MobiEngine, LengthsOfParagraphAttributes) {
    imageset::TempDir dir;
    float em = DefaultReadingFontSize();
    struct Case {
        const char* attributes;
        float indent;  // 0: none
        float lead;
    } cases[] = {
        {"width=\"1.5em\" height=\"2em\"", 1.5f * em, 2 * em},
        {"width=\"0.5in\" height=\"4px\"", 36, 4},
        {"width=\"12pt\"", 12, 0},
        {"width=\"0pt\" height=\"1em\"", 0, em},
        {"width=\"-3pt\" height=\"3cm\"", 0, 0},
        {"width=\"3\"", 0, 0},
    };
    for (const Case& c : cases) {
        auto engine = OpenEngine(dir, mobi::SimpleBook(std::string("<p ") + c.attributes + ">Word</p>"));
        ASSERT_TRUE(engine) << c.attributes;
        // y stays at -1 until the first text instruction is met, so a page without text cannot
        // pass as one with a lead of 0.
        float indent = 0, y = -1;
        for (const PaintOp& op : engine->PageAt(1)->instructions) {
            if (op.type == Op_FixedSpace) indent = op.box.dx;
            if (op.type == Op_Text && y < 0) y = op.box.y;
        }
        EXPECT_FLOAT_EQ(indent, c.indent) << c.attributes;
        EXPECT_FLOAT_EQ(y, c.lead) << c.attributes;
    }
}

// An encrypted book still opens and its metadata can be read, but its text is replaced by a single
// page of blanks and the unsupported property says why.
TEST(MobiEngine, EncryptedBookShowsOneBlankPage) {
    imageset::TempDir dir;
    BookSpec spec = mobi::SimpleBook("<p>Secret words</p>");
    spec.drmOffset = 0;
    spec.exth = mobi::Exth({{100, "Someone"}});
    auto engine = OpenEngine(dir, spec);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetPageCount(), 1);
    EXPECT_EQ(Property(engine.get(), DocProperty_Unsupported), "DRM");
    EXPECT_EQ(Property(engine.get(), DocProperty_Author), "Someone");
    // Copied into a string in the same statement, because the owner that GetPageText returns is
    // destroyed at the end of it.
    std::u16string text = engine->GetPageText(1, u"\n").get();
    for (char16_t c : text) EXPECT_TRUE(c == u'\u00A0' || c == u'\n' || c == u' ') << (int)c;
    EXPECT_FALSE(engine->HasOutline());
}

TEST(MobiEngine, OnlyMobipocketDatabasesAndTheFactory) {
    imageset::TempDir dir;
    BookSpec palmDoc = mobi::SimpleBook("Plain text");
    palmDoc.typeCreator = "TEXtREAd";
    palmDoc.mobiHeader = false;
    // The container is the same kind of database, but its type and missing header mark it as plain
    // PalmDoc text, which this engine refuses.
    EXPECT_FALSE(OpenEngine(dir, palmDoc, "text.prc"));

    struct Case {
        const char* name;
        bool palm;  // a PalmDoc database instead of a Mobipocket book
        bool acceptedByName;
        bool mobipocket;  // opened as a Mobipocket book by the factory
    } cases[] = {
        {"book.mobi", false, true, true},   {"BOOK.PRC", false, true, true},  {"book.azw3", false, false, true},
        {"book.bin", false, false, true},   {"text.prc", true, true, false},  {"book.epub", false, false, true},
    };
    for (const Case& c : cases) {
        std::string path = dir.Write(c.name, mobi::Build(c.palm ? palmDoc : mobi::SimpleBook("<p>Hi</p>")));
        std::u16string wide = ToWideString(path);
        // With false only the name decides: .mobi and .prc in either case, but not .azw3. So
        // "text.prc" is accepted here although its content is not a Mobipocket book.
        EXPECT_EQ(MobiBookEngine::AcceptsFile(wide.c_str(), false), c.acceptedByName) << c.name;
        // With true only the content decides, so a book named "book.epub" is accepted and
        // "text.prc" is not.
        EXPECT_EQ(MobiBookEngine::AcceptsFile(wide.c_str(), true), !c.palm) << c.name;
        EngineKind kind = EngineKind_None;
        auto engine = OpenEngineForFile(wide.c_str(), nullptr, &kind);
        // The factory goes by content too: the misleading .epub and .bin names still lead to this
        // engine.
        EXPECT_EQ(kind == EngineKind_Mobipocket, c.mobipocket) << c.name;
        if (c.mobipocket && engine) {
            auto clone = engine->CloneEngine();
            ASSERT_TRUE(clone) << c.name;
            EXPECT_EQ(clone->GetPageCount(), engine->GetPageCount()) << c.name;
        }
    }
}

std::string CorpusPath(const char* file) { return std::string(VREL_CORPUS_DIR) + "/mobi/" + file; }

TEST(MobiEngine, CorpusBooks) {
    struct Case {
        const char* file;
        int pages;
        const char* title;
        const char* author;
        bool pictures;
        bool coverPage;
        const char* outline;
    } cases[] = {
        {"calibre-lorem-ipsum.azw3", 2, "Unknown", "Unknown", false, false, ""},
        {"calibre-lorem-ipsum.mobi", 2, "Unknown", "Unknown", false, false, ""},
        {"libmobi-cp1252-palmdoc.mobi", 18, "Libmobi test sample", "Bartek Fabiszewski", true, true,
         "\"Main page\" p2\n\"Libmobi public header\" p4\n"},
        {"libmobi-huff-cdic.mobi", 26, "Libmobi", "Bartek Fabiszewski", true, true,
         "\"Main page\" p2\n\"Libmobi public header\" p4\n"},
        {"libmobi-ncx.mobi", 3, "libmobi ncx test", "<none>", false, false,
         "Test chapter 1 p1\nTest chapter 2 p2\n  Test subchapter 2-1 p3\n  Test subchapter 2-2 p3\n"},
    };
    for (const Case& c : cases) {
        std::u16string path = ToWideString(CorpusPath(c.file));
        EXPECT_TRUE(MobiBookEngine::AcceptsFile(path.c_str(), true)) << c.file;
        auto engine = MobiBookEngine::CreateFromFile(path.c_str());
        ASSERT_TRUE(engine) << c.file;
        EXPECT_EQ(engine->GetPageCount(), c.pages) << c.file;
        EXPECT_EQ(Property(engine.get(), DocProperty_Title), c.title) << c.file;
        EXPECT_EQ(Property(engine.get(), DocProperty_Author), c.author) << c.file;
        int pictures = 0;
        // Counted over the whole book, since a picture may stand on any page; the cover check
        // below looks at page 1 alone.
        for (int p = 1; p <= engine->GetPageCount(); p++) pictures += CountOps(engine->PageAt(p), Op_Picture);
        EXPECT_EQ(pictures > 0, c.pictures) << c.file;
        if (c.coverPage) {
            EXPECT_EQ(CountOps(engine->PageAt(1), Op_Picture), 1) << c.file;
            EXPECT_EQ(CountOps(engine->PageAt(1), Op_Text), 0) << c.file;
        }
        // An empty expected outline stands for a book without one: the test looks at the first
        // character of the string.
        EXPECT_EQ(engine->HasOutline(), *c.outline != 0) << c.file;
        auto outline = engine->GetOutline();
        EXPECT_EQ(OutlineText(outline.get()), c.outline) << c.file;
    }
}

std::string ReadBytes(const std::string& path) {
    // Binary mode keeps every byte as it is in the file, which the offsets read below depend on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Damaged copies of every corpus book either fail to open or open and lay out; records whose
// offsets no longer grow fail the book.
TEST(MobiEngine, DamagedCorpusBooksFailCleanly) {
    imageset::TempDir dir;
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated. One
    // generator serves all five books in turn, so changing the rounds or the order of files
    // changes the damage done to later books.
    std::mt19937 random(15);
    for (const char* file : {"calibre-lorem-ipsum.azw3", "calibre-lorem-ipsum.mobi", "libmobi-cp1252-palmdoc.mobi",
                             "libmobi-huff-cdic.mobi", "libmobi-ncx.mobi"}) {
        const std::string book = ReadBytes(CorpusPath(file));
        ASSERT_GT(book.size(), 200u) << file;
        // The record count is stored high byte first at bytes 76 and 77: 01 02 would mean 258. The
        // casts keep bytes above 127 from turning negative.
        size_t records = (uint8_t)book[76] << 8 | (uint8_t)book[77];
        // The record table starts at byte 78 with 8 bytes per record, of which the first four are
        // the offset, high byte first. Record 2 is thus read from bytes 94 to 97.
        auto offsetAt = [&](const std::string& b, size_t i) {
            uint32_t v = 0;
            for (size_t k = 0; k < 4; k++) v = v << 8 | (uint8_t)b[78 + 8 * i + k];
            return v;
        };
        struct Variant {
            std::string what;
            std::string bytes;
            bool mustFail;
        };
        std::vector<Variant> variants;
        // The cuts leave, in turn, the header without its table, the table without data,
        // everything before record 1, half the file, all but the last record and one byte, and all
        // but the final byte.
        for (size_t cut : {(size_t)78, (size_t)78 + 8 * records, (size_t)offsetAt(book, 1), book.size() / 2,
                           (size_t)offsetAt(book, records - 1) - 1, book.size() - 1}) {
            // Cut before the last record starts: its offset lies beyond the new end.
            bool beforeLast = cut < offsetAt(book, records - 1);
            variants.push_back({"cut at " + std::to_string(cut), book.substr(0, cut), beforeLast});
        }
        {
            std::string swapped = book;
            // Exchanges bytes 86 to 89 with 94 to 97, the offsets of records 1 and 2. If both were
            // equal the swap would change nothing, so failure is demanded only when they differ.
            std::swap_ranges(swapped.begin() + 78 + 8, swapped.begin() + 78 + 12, swapped.begin() + 78 + 16);
            variants.push_back({"records 1 and 2 swapped", swapped, offsetAt(book, 1) != offsetAt(book, 2)});
            std::string reversed = book;
            // Offsets are read from the untouched book, not from the copy being written; otherwise
            // the second half would pick up values already replaced.
            for (size_t i = 0; i < records; i++)
                mobi::PutBe(reversed, 78 + 8 * i, offsetAt(book, records - 1 - i), 4);
            variants.push_back({"offsets reversed", reversed, true});
            std::string huge = book;
            mobi::PutBe(huge, 78 + 8 * (records / 2), 0xFFFFFFFF, 4);
            variants.push_back({"one offset beyond the file", huge, true});
            std::string zero = book;
            mobi::PutBe(zero, 78, 0, 4);  // record 0 starts at the header
            // The offsets still grow from 0 upwards, so the book may open with a wrong record 0;
            // either outcome is accepted.
            variants.push_back({"record 0 at offset 0", zero, false});
        }
        for (int i = 0; i < 24; i++) {
            std::string flipped = book;
            // Bytes of record 0 and the text records, where the headers and the compressed text are.
            size_t end = std::min(book.size(), (size_t)offsetAt(book, std::min(records - 1, (size_t)4)));
            // Each byte is combined with a value from 1 to 255 and never 0, so every hit changes
            // the byte it lands on.
            for (int k = 0; k < 4; k++) flipped[random() % end] ^= (char)(1 + random() % 255);
            variants.push_back({"bytes changed, round " + std::to_string(i), flipped, false});
        }
        // Each book has 34 variants: six cuts, four damaged tables and 24 rounds of changed bytes.
        // Those not marked as sure to fail may open or be refused, as long as neither crashes.
        for (const Variant& v : variants) {
            auto reader = MobiReader::OpenBytes(v.bytes.data(), v.bytes.size());
            if (v.mustFail) {
                EXPECT_FALSE(reader) << file << ": " << v.what;
            }
            if (!reader) continue;
            EXPECT_LE(reader->HtmlLength(), MobiReader::kMaxTextBytes);
            // What opens also lays out, and its pages draw.
            std::string path = dir.Write("damaged.mobi", v.bytes);
            auto engine = MobiBookEngine::CreateFromFile(ToWideString(path).c_str());
            // The engine may still refuse bytes that the reader took, for instance when the damage
            // changed what kind of book it is.
            if (!engine) continue;
            auto bitmap = engine->RenderPageBitmap(1, 0.25f, 0);
            EXPECT_TRUE(bitmap) << file << ": " << v.what;
            // The outline and the text of damaged books have no expected value; the calls only
            // have to return.
            engine->GetOutline();
            AllText(engine.get());
        }
    }
}

}  // namespace
