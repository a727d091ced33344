// PalmDoc and TealDoc databases built in code: kinds, compression, text, TealDoc tags, bookmarks, blank pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BookTestSupport.h"
#include "PalmDocEngine.h"
#include "ebook/PalmTextDoc.h"

using namespace booktest;

namespace {

// Opens PalmDoc and TealDoc databases built in memory and checks which ones are accepted and what
// text, HTML, outline and links come out. Most tests go through PalmDocBookEngine by way of Open;
// the tag test uses PalmTextReader directly, because the exact HTML is visible there before it is
// laid out into pages. The anchors expected in that HTML are the same names that the outline test
// later resolves to page numbers. The last test reads books from the corpus and checks file
// recognition.
std::unique_ptr<PalmDocBookEngine> Open(const std::string& bytes) {
    return PalmDocBookEngine::CreateFromBytes(bytes.data(), bytes.size());
}

TEST(PalmDocEngine, DatabasesAndTheirText) {
    // "abc", then a back-reference 3 back for 6 bytes, then 0xE1: a space and "a".
    std::string lz77 = std::string("abc\x80\x1B\xE1", 6);
    // Record 0 is the PalmDoc header and the text records follow. In the two-record case the
    // header gives a length of 10 while the records hold 12 characters, and all 12 are expected,
    // so the declared length does not cut the text. A count of 9 text records with one present is
    // tolerated too. The bad back-reference 0x80 0x2B means distance 5, with only one byte
    // produced.
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        const char* text;
    } cases[] = {
        {"uncompressed PalmDoc", PalmDoc("Hello\nworld"), true, "Hello\nworld\n"},
        {"TealDoc", PalmDoc("Hello", "TEXtTlDc"), true, "Hello\n"},
        {"compressed", Pdb("TEXtREAd", {PalmDocHeader(2, 11, 1), lz77}), true, "abcabcabc a\n"},
        {"two records", Pdb("TEXtREAd", {PalmDocHeader(1, 10, 2), "first ", "second"}), true, "first second\n"},
        {"zero bytes as spaces", PalmDoc(std::string("a\0b", 3)), true, "a b\n"},
        {"markup characters are text", PalmDoc("a & b < c > d"), true, "a & b < c > d\n"},
        {"carriage returns end lines", PalmDoc("a\rb\r\nc"), true, "a\nb\nc\n"},
        {"more text records than records", Pdb("TEXtREAd", {PalmDocHeader(1, 5, 9), "Hello"}), true, "Hello\n"},
        {"Mobipocket database", PalmDoc("Hello", "BOOKMOBI"), false, ""},
        {"unknown kind", PalmDoc("Hello", "DATAxxxx"), false, ""},
        {"HUFF/CDIC compression", Pdb("TEXtREAd", {PalmDocHeader(17480, 5, 1), "Hello"}), false, ""},
        {"unknown compression", Pdb("TEXtREAd", {PalmDocHeader(3, 5, 1), "Hello"}), false, ""},
        {"short header record", Pdb("TEXtREAd", {std::string(10, '\0'), "Hello"}), false, ""},
        {"back-reference before the text", Pdb("TEXtREAd", {PalmDocHeader(2, 5, 1), std::string("a\x80\x2B", 3)}), false, ""},
        {"literal run past the record", Pdb("TEXtREAd", {PalmDocHeader(2, 5, 1), std::string("\x05" "ab", 3)}), false, ""},
        {"no records", Pdb("TEXtREAd", {}), false, ""},
        {"header only", std::string(40, 'x'), false, ""},
    };
    for (const Case& c : cases) {
        auto engine = Open(c.bytes);
        EXPECT_EQ(engine != nullptr, c.opens) << c.name;
        // Cases that are expected not to open end here; the checks below need an engine.
        if (!engine) continue;
        EXPECT_EQ(AllText(engine.get()), c.text) << c.name;
        EXPECT_EQ(ToUtf8String(engine->GetDefaultExt()), ".pdb") << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Title), "<none>") << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Fonts), "Georgia") << c.name;
    }
}

TEST(PalmDocEngine, TealDocTagsBecomeHtml) {
    // A tag that is unknown, unterminated or lacks a required attribute stays visible as text,
    // with its "<" escaped, while a link into another file and a TEALPAINT tag vanish. FONT 2, 1
    // and 0 give h1, h3 and h5; a missing or empty FONT gives h2. LINKS shows that the whole tag
    // name must match, not just its beginning.
    struct Case {
        std::string text;
        std::string html;
    } cases[] = {
        {"<HEADER TEXT=\"Title\" FONT=2>", "<h1>Title</h1>"},
        {"<HEADER TEXT=\"Small\" FONT=0 ALIGN=CENTER>", "<h5>Small</h5>"},
        {"<HEADER TEXT=\"Mid\" FONT=1>", "<h3>Mid</h3>"},
        {"<HEADER TEXT=\"Plain\">", "<h2>Plain</h2>"},
        {"<HEADER TEXT=\"Plain\" FONT=\"\">", "<h2>Plain</h2>"},
        {"<HEADER FONT=2>", "&lt;HEADER FONT=2>"},
        {"<BOOKMARK NAME=\"First &amp; best\">x", "<a name=ToC!Entry!1>x"},
        {"<BOOKMARK NAME=\"\">x", "&lt;BOOKMARK NAME=\"\">x"},
        {"a<HRULE>b", "a<hr>b"},
        {"a<hrule>b", "a<hr>b"},
        {"<LABEL NAME=\"here\">", "<a name=\"here\">"},
        {"<LINK TEXT=\"go\" TAG=\"here\">", "<a href=\"#here\">go</a>"},
        {"<LINK TEXT='say \"hi\"' TAG=\"here\">", "<a href=\"#here\">say &quot;hi&quot;</a>"},
        {"<LINK TEXT=\"go\" TAG=\"here\" FILE=\"other\">.", "."},
        {"<LINK TEXT=\"go\">", "&lt;LINK TEXT=\"go\">"},
        {"<TEALPAINT SRC=\"pic\" X=1>.", "."},
        {"<LINKS TEXT=\"go\" TAG=\"x\">", "&lt;LINKS TEXT=\"go\" TAG=\"x\">"},
        {"<b>bold</b>", "&lt;b>bold&lt;/b>"},
        {"<HRULE", "&lt;HRULE"},
        {"<HEADER TEXT=\"" + std::string(5000, 'x') + "\">", "&lt;HEADER TEXT=\"" + std::string(5000, 'x') + "\">"},
        {"line\nnext", "line\n<br>next"},
    };
    for (const Case& c : cases) {
        std::string bytes = PalmDoc(c.text, "TEXtTlDc");
        auto reader = PalmTextReader::OpenBytes(bytes.data(), bytes.size());
        ASSERT_TRUE(reader) << c.text;
        EXPECT_EQ(std::string(reader->Html(), reader->HtmlLength()), c.html) << c.text;
    }
}

TEST(PalmDocEngine, BookmarksAreTheOutlineAndLabelsLinkTargets) {
    std::string text = "<BOOKMARK NAME=\"Start\">Intro <LINK TEXT=\"to the end\" TAG=\"end\">\n";
    // These lines push the ending off page 1, so that the first and last targets lie on different
    // pages.
    for (int i = 0; i < 80; i++) text += "Line " + std::to_string(i) + "\n";
    text += "<HEADER TEXT=\"Last part\" FONT=2><BOOKMARK NAME=\"Ending &amp; more\"><LABEL NAME=\"end\">The end.\n";
    auto engine = Open(PalmDoc(text, "TEXtTlDc"));
    ASSERT_TRUE(engine);
    int last = engine->GetPageCount();
    // With a single page, every destination would be page 1 and the checks below could not tell a
    // right target from a wrong one.
    ASSERT_GE(last, 2);
    EXPECT_TRUE(engine->HasOutline());
    auto outline = engine->GetOutline();
    // The entity in the second bookmark's name must arrive decoded, as a plain ampersand.
    EXPECT_EQ(OutlineText(outline.get()), "Start @1\nEnding & more @" + std::to_string(last) + "\n");
    ASSERT_TRUE(outline && outline->Destination());
    EXPECT_EQ(outline->Destination()->Page(), 1);
    // Bookmarks are numbered from 1 in text order, so this anchor is the one for "Start".
    auto dest = engine->ResolveNamedDest(u"ToC!Entry!1");
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->Page(), 1);
    auto links = engine->GetPageElements(1);
    ASSERT_EQ(links->size(), 1u);
    // The link on page 1 points forward to a label on the last page, so resolving it needs the
    // text beyond its own page.
    EXPECT_EQ((*links)[0]->Destination()->Page(), last);
    EXPECT_NE(PageText(engine.get(), last).find("Last part\n"), std::string::npos);

    auto plain = Open(PalmDoc("no bookmarks"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->HasOutline());
}

TEST(PalmDocEngine, BlankPagesAreDropped) {
    auto engine = Open(PalmDoc(std::string(300, '\n') + "text\n"));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetPageCount(), 1);
    EXPECT_EQ(AllText(engine.get()), "text\n");
    // With nothing but line ends no page is left after the blank ones are dropped, and creation
    // fails instead of giving an engine with no pages.
    EXPECT_FALSE(Open(PalmDoc(std::string(300, '\n'))));
}

TEST(PalmDocEngine, CorpusBooksAndNames) {
    for (const char* file : {"palmdoc/calibre-lorem-ipsum.pdb", "palmdoc/calibre-0.8.57-lorem-ipsum.pdb"}) {
        std::u16string path = Wide(CorpusPath(file));
        auto engine = PalmDocBookEngine::CreateFromFile(path.c_str());
        ASSERT_TRUE(engine) << file;
        EXPECT_NE(AllText(engine.get()).find("Lorem ipsum dolor sit amet, consectetur adipiscing elit."), std::string::npos)
            << file;
        EXPECT_FALSE(engine->HasOutline()) << file;
        // Passing true tests a file that exists, whereas the table below passes false with made-up
        // paths, so there the answer has to come from the name alone.
        EXPECT_TRUE(PalmDocBookEngine::AcceptsFile(path.c_str(), true)) << file;
        auto clone = engine->CloneEngine();
        ASSERT_TRUE(clone) << file;
        EXPECT_EQ(clone->GetPageCount(), engine->GetPageCount()) << file;
    }
    struct Case {
        // The extension is compared without regard to case, and only the last one counts:
        // "a.pdb.txt" is refused.
        const char16_t* path;
        bool byName;
    } names[] = {{u"/d/a.pdb", true}, {u"/d/a.PRC", true}, {u"/d/a.mobi", false}, {u"/d/a.pdb.txt", false}};
    for (const Case& c : names) EXPECT_EQ(PalmDocBookEngine::AcceptsFile(c.path, false), c.byName) << ToUtf8String(c.path);
    EXPECT_FALSE(PalmDocBookEngine::AcceptsFile(Wide(CorpusPath("text/latin1.txt")).c_str(), true));
}

}  // namespace
