// Single HTML files in scratch folders: head properties, pictures only from the page's folder, links, style sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "BookTestSupport.h"
#include "HtmlEngine.h"

using namespace booktest;

namespace {

// Wide() makes a temporary that lives until the call ends, so the engine must not need the pointer
// later. A failed open gives null, which is why the tests assert the result before using it.
std::unique_ptr<HtmlBookEngine> OpenHtml(const std::string& path) { return HtmlBookEngine::CreateFromFile(Wide(path).c_str()); }

// Each row supplies markup for the head and the four properties it should yield. The first row
// also fixes clean-up: entities are resolved and surrounding white space is trimmed, so "  Fish
// &amp; Chips\n" becomes "Fish & Chips".
TEST(HtmlEngine, PropertiesComeFromTheHead) {
    struct Case {
        const char* name;
        // Goes between the page's own head tags. The last row closes the head early, so its late
        // meta follows a paragraph and must be ignored.
        std::string head;
        const char* title;
        const char* author;
        const char* copyright;
        const char* date;
    } cases[] = {
        {"all four",
         "<title>  Fish &amp; Chips\n</title><meta name=\"AUTHOR\" content=\"A. Cook &lt;a@b&gt;\">"
         "<meta name=\"copyright\" content=\"(c) 2020\"><meta name=\"date\" content=\"2020-05-01\">",
         "Fish & Chips", "A. Cook <a@b>", "(c) 2020", "2020-05-01"},
        {"first value wins", "<meta name=author content=One><meta name=author content=Two><title>A</title><title>B</title>",
         "A", "One", "<none>", "<none>"},
        {"names compared whole", "<meta name=\"authors\" content=\"x\"><meta name=\"date-issued\" content=\"y\">", "<none>",
         "<none>", "<none>", "<none>"},
        {"nothing after the first paragraph", "<title>T</title></head><p>Text</p><meta name=author content=Late>", "T",
         "<none>", "<none>", "<none>"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        // Every row rewrites the same page.html. The engine is local to the loop body, so it is
        // destroyed before the next row overwrites the file.
        auto engine = OpenHtml(dir.Write("page.html", "<html><head>" + c.head + "</head><body><p>Body</p></body></html>"));
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Title), c.title) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Author), c.author) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Rights), c.copyright) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Created), c.date) << c.name;
    }
}

// A picture is placed if its address, once decoded and with links followed, still lies in the
// page's folder; data URLs carry their own bytes. Anything else falls back to the alt text.
TEST(HtmlEngine, PicturesOnlyFromThePagesFolderAndBelow) {
    ScratchDir dir;
    // The same bytes are used for all the files, so a refusal comes from where a picture lies and
    // not from what it holds.
    std::string picture = BmpBytes(16, 8, 0);
    dir.Write("site/a.bmp", picture);
    dir.Write("site/img/b.bmp", picture);
    std::string outside = dir.Write("outside.bmp", picture);
    // This overload throws if the link cannot be made, so the test fails here rather than passing
    // because link.bmp is absent.
    std::filesystem::create_symlink(outside, dir.path + "/site/link.bmp");
    std::filesystem::create_symlink(dir.path + "/site/img", dir.path + "/site/inner");
    struct Case {
        std::string src;
        bool placed;
    } cases[] = {
        {"a.bmp", true},
        {"img/b.bmp", true},
        {"./img/../a.bmp", true},
        {"a%2Ebmp", true},
        {"inner/b.bmp", true},  // a link that stays inside the folder
        {"data:image/bmp;base64," + Base64(picture), true},
        {"../outside.bmp", false},
        {"img/../../outside.bmp", false},
        {"..%2Foutside.bmp", false},
        {outside, false},
        {"link.bmp", false},  // a link that leads out of the folder
        {"file://" + outside, false},
        {"http://127.0.0.1:9/a.bmp", false},
        {"missing.bmp", false},
    };
    for (const Case& c : cases) {
        // The page is written into site, which makes site the folder that addresses are resolved
        // against and confined to.
        std::string page = dir.Write("site/page.html", "<p>Before</p><img src=\"" + c.src + "\" alt=\"ALT\"><p>After</p>");
        auto engine = OpenHtml(page);
        ASSERT_TRUE(engine) << c.src;
        // The picture count and the text are checked together: "a.bmp" gives one picture and no
        // ALT line, while "../outside.bmp" gives none and ALT on a line between the paragraphs.
        EXPECT_EQ(CountOps(engine->PageAt(1), Op_Picture), c.placed ? 1u : 0u) << c.src;
        EXPECT_EQ(AllText(engine.get()), c.placed ? "Before\nAfter\n" : "Before\nALT\nAfter\n") << c.src;
    }
}

TEST(HtmlEngine, LinksToOtherFilesOpenThem) {
    ScratchDir dir;
    auto engine = OpenHtml(dir.Write("page.html", "<p><a href=\"other.html#part\">one</a> <a href=\"notes.txt\">two</a> "
                                                  "<a href=\"#here\">three</a> <a href=\"https://example.com/x\">four</a> "
                                                  "<a href=\"#nowhere\">five</a></p><p id=\"here\">Here.</p>"));
    ASSERT_TRUE(engine);
    struct Expected {
        // The href as written, fragment included. The target splits it: "other.html#part" becomes
        // value "other.html" and name "#part", with the hash kept.
        const char* text;
        TargetKind kind;
        const char* value;
        const char* name;
        // Page number for a link within the document, 0 for the other kinds. "#here" gives 1
        // because its paragraph is on the first page.
        int page;
    } expected[] = {
        {"other.html#part", Target_OpenFile, "other.html", "#part", 0},
        {"notes.txt", Target_OpenFile, "notes.txt", "<none>", 0},
        {"#here", Target_Page, "<none>", "<none>", 1},
        {"https://example.com/x", Target_Web, "https://example.com/x", "<none>", 0},
    };
    auto elements = engine->GetPageElements(1);
    // Must stop the test on a mismatch, since the loop indexes elements by the expected count.
    // Rows are matched by position, so they stand in the order of the links.
    ASSERT_EQ(elements->size(), std::size(expected));  // the unresolvable "#nowhere" makes none
    for (size_t i = 0; i < std::size(expected); i++) {
        PageItem* link = (*elements)[i].get();
        NavTarget* dest = link->Destination();
        ASSERT_TRUE(dest) << expected[i].text;
        auto text = [](OwnedWStr s) { return s ? ToUtf8String(s.get()) : std::string("<none>"); };
        EXPECT_EQ(text(link->TextValue()), expected[i].text);
        EXPECT_EQ(dest->Kind(), expected[i].kind) << expected[i].text;
        EXPECT_EQ(text(dest->TextValue()), expected[i].value) << expected[i].text;
        EXPECT_EQ(text(dest->TargetName()), expected[i].name) << expected[i].text;
        EXPECT_EQ(dest->Page(), expected[i].page) << expected[i].text;
    }
}

// Whether a sheet was applied is read from the layout: its text-indent puts one fixed space before
// the paragraph, and without it there is none.
TEST(HtmlEngine, StyleSheetsFromLinkedFilesAndDataUrls) {
    ScratchDir dir;
    // Both files hold the same rule, so the "../outside.css" row can differ from the first row
    // only through the file's location.
    dir.Write("site/indent.css", "p { text-indent: 40px }");
    dir.Write("outside.css", "p { text-indent: 40px }");
    struct Case {
        const char* name;
        std::string link;
        bool indented;
    } cases[] = {
        {"beside the page", "<link rel=\"stylesheet\" href=\"indent.css\">", true},
        {"without rel", "<link href=\"indent.css\">", true},
        {"data URL", "<link rel=\"stylesheet\" href=\"data:text/css,p{text-indent:40px}\">", true},
        {"outside the folder", "<link rel=\"stylesheet\" href=\"../outside.css\">", false},
        {"not a style sheet", "<link rel=\"icon\" href=\"indent.css\">", false},
    };
    for (const Case& c : cases) {
        auto engine = OpenHtml(dir.Write("site/page.html", "<head>" + c.link + "</head><p>Indented text</p>"));
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(CountOps(engine->PageAt(1), Op_FixedSpace), c.indented ? 1u : 0u) << c.name;
    }
}

TEST(HtmlEngine, PageAndEngineFacts) {
    ScratchDir dir;
    auto engine = OpenHtml(dir.Write("page.htm", "<p>x</p>"));
    ASSERT_TRUE(engine);
    RectDbl content = engine->GetContentBox(1);
    // The tolerance demands double precision: 38.4 rounded to a float is already about 1.5e-6 off
    // and would fail.
    EXPECT_NEAR(content.x, 38.4, 1e-9);
    EXPECT_NEAR(content.y, 38.4, 1e-9);
    EXPECT_NEAR(content.dx, 717.12, 1e-9);
    EXPECT_NEAR(content.dy, 1045.728, 1e-9);
    EXPECT_EQ(engine->GetLayoutHint(), 0);
    // The default extension is fixed and does not follow the opened file, which is named page.htm
    // here.
    EXPECT_EQ(ToUtf8String(engine->GetDefaultExt()), ".html");
    EXPECT_FALSE(engine->HasOutline());
    // A file that does not exist yields null, not an engine without pages.
    EXPECT_FALSE(HtmlBookEngine::CreateFromFile(Wide(dir.path + "/missing.html").c_str()));
    auto clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    // Reading the text shows that the clone has loaded the page itself, not merely that an object
    // was returned.
    EXPECT_EQ(AllText(clone.get()), "x\n");
}

TEST(HtmlEngine, CorpusPages) {
    struct Case {
        const char* file;
        const char* title;
        // Searched for in the text of the whole document, so it may fall on any page, whereas the
        // picture count below covers page 1 alone.
        const char* sentence;
        size_t pictures;
    } cases[] = {
        {"html/complex-structure-fr.html", "Complex Document Structure", "This text comes after a line break.", 0},
        {"html/html-4.01-strict.html", "Untitled Document", "This is some text in a paragraph tag", 0},
        {"html/xhtml-1.0-strict.html", "Untitled Document", "A bit more text, and...", 0},
        {"html/msword-mac/html-msword-mac.htm", "Heading 1", "This is a footnote.", 1},
    };
    for (const Case& c : cases) {
        auto engine = OpenHtml(CorpusPath(c.file));
        ASSERT_TRUE(engine) << c.file;
        EXPECT_EQ(Property(engine.get(), DocProperty_Title), c.title) << c.file;
        EXPECT_NE(AllText(engine.get()).find(c.sentence), std::string::npos) << c.file;
        EXPECT_EQ(CountOps(engine->PageAt(1), Op_Picture), c.pictures) << c.file;
    }
}

}  // namespace
