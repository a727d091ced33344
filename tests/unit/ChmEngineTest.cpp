// CHM help files: small files built in code (uncompressed, as chmlib reads them) for the reader's
// rules, and the corpus's real and crafted files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ChmEngine.h"
#include "ChmFixture.h"
#include "EngineFactory.h"
#include "ebook/BookHelpers.h"
#include "ebook/ChmDoc.h"
#include "utils/TextUtils.h"

namespace {

using namespace chmfixture;

// Fixture for tests that need a help file on disk: each test gets a scratch folder, writes built
// bytes into it and opens them as a book. Files go through the disk because the engine is created
// from a path. The folder and all it holds are removed after the test, also when an assertion
// ended it early.
class ChmFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vrel-chm-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and the
        // folder name is taken from it only after the call succeeded.
        ASSERT_TRUE(mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the path is returned. A name used twice overwrites the earlier file, and folders
    // inside the name are not made.
    std::u16string Write(const std::string& name, const std::string& bytes) {
        std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return ToWideString(path);
    }
    // The file is help.chm on each call, so a second book opened in the same test replaces the
    // first on disk. The locale is handed to the builder; 1033 corresponds to code page 1252.
    std::unique_ptr<ChmBookEngine> Open(const std::vector<ChmObject>& objects, uint32_t lcid = 1033) {
        return ChmBookEngine::CreateFromFile(Write("help.chm", BuildChm(objects, lcid)).c_str());
    }

    std::string folder;
};

// A page without text comes back as null and is turned into an empty string, so callers can search
// the result without a check.
std::string PageText(DocEngine& engine, int pageNo) {
    OwnedWStr text = engine.GetPageText(pageNo, u"\n");
    return text ? ToUtf8String(text.get()) : std::string();
}

// The line feed after each page keeps the last word of one page from joining the first word of the
// next, which would upset searches for words.
std::string AllText(DocEngine& engine) {
    std::string all;
    for (int p = 1; p <= engine.GetPageCount(); p++) all += PageText(engine, p) + "\n";
    return all;
}

// One outline item as plain data. Depth counts from 0 at the top level, and page 0 stands for an
// item that leads to no page; in an expected list a negative page means "do not compare".
struct OutlineLine {
    int depth;
    std::string title;
    int pageNo;
};

// Walks depth first: an item is added, then its children one level deeper, then its next sibling,
// which is the order a reader sees in an opened outline. The recursion goes as deep as the outline
// itself. A null item adds nothing, so leaves and a missing outline need no special case.
void Flatten(OutlineItem* item, int depth, std::vector<OutlineLine>& out) {
    for (; item; item = item->next) {
        out.push_back({depth, ToUtf8String(item->title.get()), item->pageNo});
        Flatten(item->child, depth + 1, out);
    }
}

// The titles are copied into the lines while the root still owns the tree, so the result outlives
// the outline.
std::vector<OutlineLine> Outline(DocEngine& engine) {
    std::vector<OutlineLine> lines;
    std::unique_ptr<OutlineItem> root = engine.GetOutline();
    Flatten(root.get(), 0, lines);
    return lines;
}

// The size check comes first because the loop indexes both lists by the same number. As a fatal
// assertion inside a helper it leaves only this function, and the calling test goes on.
void ExpectOutline(const std::vector<OutlineLine>& got, const std::vector<OutlineLine>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].depth, want[i].depth) << what << " item " << i;
        EXPECT_EQ(got[i].title, want[i].title) << what << " item " << i;
        // A negative page in the expected list leaves the page unchecked, while 0 is compared and
        // demands an item without a page.
        if (want[i].pageNo >= 0) {
            EXPECT_EQ(got[i].pageNo, want[i].pageNo) << what << " item " << i;
        }
    }
}

// ---- tables of the reader ----

TEST(ChmCodePages, LocaleAndCharsetTables) {
    // Several locales share a code page, as 1029, 1038, 1045, 1051 and 1060 do with 1250. The last
    // two rows, 0 and 0xFFFFFFFF, name no language and must fall back to 1252 instead of failing.
    struct Case {
        uint32_t lcid;
        UINT codePage;
    } lcids[] = {{1025, 1256}, {2052, 936}, {1028, 950}, {1029, 1250}, {1032, 1253}, {1037, 1255},
                 {1038, 1250}, {1041, 932}, {1042, 949}, {1045, 1250}, {1049, 1251}, {1051, 1250},
                 {1060, 1250}, {1055, 1254}, {1026, 1251}, {1033, 1252}, {0, 1252},   {0xFFFFFFFF, 1252}};
    for (const Case& c : lcids) EXPECT_EQ(ChmLcidToCodePage(c.lcid), c.codePage) << c.lcid;

    // Names match in any case, and iso-8859-1 is read as its superset 1252. A result of 0 means
    // that the name gives no usable code page, as for utf-16.
    struct Charset {
        const char* name;
        UINT codePage;
    } charsets[] = {{"iso-8859-1", 1252}, {"LATIN1", 1252},  {"windows-1252", 1252}, {"iso-8859-2", 28592},
                    {"cp1251", 1251},     {"koi8-r", 20866}, {"Shift-JIS", 932},     {"X-EUC", 932},
                    {"EUC-KR", 949},      {"big5", 950},     {"gb2312", 936},        {"utf-8", 65001},
                    {"utf-16", 0},        {"", 0}};
    // The name is passed with its length, so the function can be given a piece out of the middle
    // of a page's markup.
    for (const Charset& c : charsets) EXPECT_EQ(ChmCharsetCodePage(c.name, std::strlen(c.name)), c.codePage) << c.name;
}

TEST(ChmFileNames, NameAndContentTests) {
    // The ending decides, in any case: Help.CHM passes, while .chm followed by another extension
    // does not. A null path is refused, not dereferenced.
    EXPECT_TRUE(ChmBookEngine::AcceptsFile(u"/x/Help.CHM", false));
    EXPECT_FALSE(ChmBookEngine::AcceptsFile(u"/x/help.chm.txt", false));
    EXPECT_FALSE(ChmBookEngine::AcceptsFile(nullptr, false));
}

// ---- opening ----

TEST_F(ChmFiles, HomePageRules) {
    // Record 2 of #SYSTEM names the home page and record 3 the title. The #WINDOWS case is left
    // empty here and filled in below by its position, so a case added before it would shift the
    // index 3 used there.
    struct Case {
        const char* name;
        std::vector<ChmObject> objects;
        bool opens;
        const char* firstText;  // what the first page starts with
    } cases[] = {
        {"home page from #SYSTEM",
         {{"/#SYSTEM", SystemFile({{2, Text("start.htm")}})},
          {"/start.htm", Page("Start page")},
          {"/index.html", Page("Index page")}},
         true,
         "Start page"},
        {"no home page named: /index.html",
         {{"/#SYSTEM", SystemFile({{3, Text("T")}})}, {"/index.html", Page("Index page")}},
         true,
         "Index page"},
        {"a missing home page: the last existing default wins",
         {{"/#SYSTEM", SystemFile({{2, Text("gone.htm")}})},
          {"/index.htm", Page("Index htm")},
          {"/default.html", Page("Default html")}},
         true,
         "Default html"},
        {"home page named in #WINDOWS", {}, true, "Window home"},
        {"no home page at all", {{"/#SYSTEM", SystemFile({{3, Text("T")}})}, {"/other.htm", Page("x")}}, false, ""},
        {"no #SYSTEM", {{"/index.html", Page("Index page")}}, false, ""},
    };
    // #WINDOWS: count, entry size, then entries whose home offset (0x68) points into #STRINGS.
    std::string strings = std::string(1, '\0') + "win.htm" + std::string(1, '\0') + "Window Title" + std::string(1, '\0');
    // The strings above start with a zero byte, so "win.htm" lies at offset 1 and, after its 7
    // letters and their terminator, "Window Title" at offset 9. Offset 0 therefore reads as an
    // empty string.
    std::string windows;
    PutLe(windows, 1, 4);
    // The entry size written here must match the length of the entry string below, since the
    // reader finds its way through the table by it.
    PutLe(windows, 196, 4);
    std::string entry(196, '\0');
    // Stores a 32-bit number low byte first at a fixed place in the entry, overwriting the zeros
    // there without changing its length.
    auto put = [&entry](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) entry[at + i] = (char)((v >> (8 * i)) & 0xFF);
    };
    // Offset 9 is the window's title and offset 1, stored in the next line, its home page.
    put(0x14, 9);
    put(0x68, 1);
    put(0x60, 5000);  // past the end of #STRINGS: nothing
    windows += entry;
    // #SYSTEM names other.htm here and that page exists, so the case passes only if the page named
    // in #WINDOWS is preferred.
    cases[3].objects = {{"/#SYSTEM", SystemFile({{2, Text("other.htm")}})},
                        {"/#WINDOWS", windows},
                        {"/#STRINGS", strings},
                        {"/win.htm", Page("Window home")},
                        {"/other.htm", Page("Other")}};
    for (const Case& c : cases) {
        std::unique_ptr<ChmBookEngine> engine = Open(c.objects);
        // Compares both ways: a file that should not open fails the test if it does. The cases
        // meant to stay closed are then skipped, as they have no page to read.
        ASSERT_EQ(engine != nullptr, c.opens) << c.name;
        if (!engine) continue;
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test.
        EXPECT_EQ(PageText(*engine, 1).rfind(c.firstText, 0), 0u) << c.name << ": " << PageText(*engine, 1);
    }
    // This file's #SYSTEM has no title record, so the title can only come from the #WINDOWS entry.
    std::unique_ptr<ChmBookEngine> windowed = Open(cases[3].objects);
    ASSERT_TRUE(windowed);
    EXPECT_EQ(ToUtf8String(windowed->GetDocProperty(DocProperty_Title).get()), "Window Title");
}

TEST_F(ChmFiles, PagesOnceInContentsOrderThenTheRest) {
    // The contents name b.htm twice, once with an anchor and once in capitals, and leave out
    // a.htm, z.htm and d.html. The home page a.htm must still come first and the unlisted pages
    // last.
    std::string toc = Sitemap("<UL>" + TocItem("Two", "b.htm#part") + TocItem("Web", "http://example.com/a.htm") +
                              TocItem("One again", "B.HTM") + TocItem("Three", "c.htm") + "</UL>");
    std::unique_ptr<ChmBookEngine> engine =
        Open({{"/#SYSTEM", SystemFile({{0, Text("toc.hhc")}, {2, Text("a.htm")}})},
              {"/toc.hhc", toc},
              {"/a.htm", Page("<p>Alpha page</p>")},
              {"/z.htm", Page("<p>Zulu page</p>")},
              {"/b.htm", Page("<p>Bravo page</p>")},
              {"/c.htm", Page("<p>Charlie page</p>")},
              {"/d.html", Page("<p>Delta page</p>")},
              {"/notes.txt", "not a page"}});
    ASSERT_TRUE(engine);
    std::string text = AllText(*engine);
    // Zulu stands before Delta because z.htm precedes d.html among the objects given to the
    // builder: the pages outside the contents are not sorted by name.
    std::vector<std::string> order = {"Alpha", "Bravo", "Charlie", "Zulu", "Delta"};
    size_t at = 0;
    for (const std::string& word : order) {
        // Each search starts where the previous word was found, so a word that occurs only earlier
        // in the text counts as missing. This is what checks the order.
        size_t found = text.find(word, at);
        ASSERT_NE(found, std::string::npos) << word << " missing or out of order in:\n" << text;
        at = found;
    }
    for (const std::string& word : order) {
        // Looks again from one character past the first hit. The order check above has already
        // made sure that there is a first hit.
        EXPECT_EQ(text.find(word, text.find(word) + 1), std::string::npos) << word << " appears twice";
    }
    EXPECT_EQ(text.find("not a page"), std::string::npos);
    // The page named twice with different case stands once, and both entries reach it.
    std::vector<OutlineLine> outline = Outline(*engine);
    // The web address keeps its place among the four entries, so the two entries for b.htm are
    // items 0 and 2.
    ASSERT_EQ(outline.size(), 4u);
    EXPECT_EQ(outline[0].pageNo, outline[2].pageNo);
    EXPECT_EQ(outline[1].pageNo, 0) << "a web address has no page";
}

TEST_F(ChmFiles, SitemapShapes) {
    // Help files nest their lists in two ways. Here the inner list follows the item as a sibling,
    // in the next string it lies inside the item's LI, and both must give the same tree.
    std::string nested = "<UL>" + TocItem("A", "a.htm") + "<UL>" + TocItem("A1", "a.htm") + TocItem("A2", "a.htm") +
                         "</UL>" + TocItem("B", "a.htm") + "</UL>";
    std::string inside = "<UL><LI>" + SitemapObject({{"Name", "A"}, {"Local", "a.htm"}}) + "<UL>" +
                         TocItem("A1", "a.htm") + TocItem("A2", "a.htm") + "</UL></LI>" + TocItem("B", "a.htm") + "</UL>";
    // Without any list the objects are taken as flat top-level items. B has no Local and so must
    // come out with page 0.
    std::string flat = SitemapObject({{"Name", "A"}, {"Local", "a.htm"}}) + SitemapObject({{"Name", "B"}});
    // In the index the Keyword is the title, not the Name: the first object becomes "one" and not
    // "First". An object with two Name and Local pairs becomes a parent "two" with the children X
    // and Y. The whole index hangs under an added "Index" item after the contents, and its lines
    // are expected with page 0.
    std::string index = "<UL>" + std::string("<LI>") +
                        SitemapObject({{"Keyword", "one"}, {"Name", "First"}, {"Local", "a.htm"}}) + "<LI>" +
                        SitemapObject({{"Keyword", "two"}, {"Name", "X"}, {"Local", "a.htm"}, {"Name", "Y"},
                                       {"Local", "b.htm"}}) +
                        "</UL>";
    struct Case {
        const char* name;
        std::string toc;
        std::string index;
        std::vector<OutlineLine> want;
    } cases[] = {
        {"list following the item", Sitemap(nested), "", {{0, "A", 1}, {1, "A1", 1}, {1, "A2", 1}, {0, "B", 1}}},
        {"list inside the item", Sitemap(inside), "", {{0, "A", 1}, {1, "A1", 1}, {1, "A2", 1}, {0, "B", 1}}},
        {"no list: every sitemap object", Sitemap(flat), "", {{0, "A", 1}, {0, "B", 0}}},
        {"index after the contents",
         Sitemap("<UL>" + TocItem("A", "a.htm") + "</UL>"),
         Sitemap(index),
         {{0, "A", 1}, {0, "Index", 0}, {1, "one", 0}, {1, "two", 0}, {2, "X", 0}, {2, "Y", 0}}},
    };
    for (const Case& c : cases) {
        std::vector<SystemRecord> system = {{0, Text("toc.hhc")}, {2, Text("a.htm")}};
        // Record 1 names the index file. It is added only together with the file itself, so the
        // other cases have neither.
        if (!c.index.empty()) system.push_back({1, Text("index.hhk")});
        std::vector<ChmObject> objects = {{"/#SYSTEM", SystemFile(system)},
                                          {"/toc.hhc", c.toc},
                                          {"/a.htm", Page("Alpha")},
                                          {"/b.htm", Page("Bravo")}};
        if (!c.index.empty()) objects.push_back({"/index.hhk", c.index});
        std::unique_ptr<ChmBookEngine> engine = Open(objects);
        ASSERT_TRUE(engine) << c.name;
        EXPECT_TRUE(engine->HasOutline()) << c.name;
        ExpectOutline(Outline(*engine), c.want, c.name);
    }
}

TEST_F(ChmFiles, HostileSitemapNestingStaysBounded) {
    std::string deep;
    // No list is ever closed, so each of the 5000 items would lie one level deeper than the one
    // before. Opening the book, building the outline and the recursive flattening must all get
    // through this; how many levels survive is left open.
    for (int i = 0; i < 5000; i++) deep += "<UL>" + TocItem("x", "a.htm");
    std::unique_ptr<ChmBookEngine> engine = Open({{"/#SYSTEM", SystemFile({{0, Text("toc.hhc")}, {2, Text("a.htm")}})},
                                                  {"/toc.hhc", Sitemap(deep)},
                                                  {"/a.htm", Page("Alpha")}});
    ASSERT_TRUE(engine);
    EXPECT_FALSE(Outline(*engine).empty());
}

TEST_F(ChmFiles, RussianLocaleDecodesPathsAndNames) {
    // "Глава" (chapter) in code page 1251, as a file name and a sitemap name.
    const std::string chapter1251 = "\xC3\xEB\xE0\xE2\xE0";
    // The same word in UTF-8. The archive stores its object names in UTF-8, while #SYSTEM and the
    // sitemap hold code page 1251 bytes, so a name must be converted before the object can be
    // found.
    const std::string chapterUtf8 = "\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0";
    std::string toc = Sitemap("<UL>" + TocItem(chapter1251, chapter1251 + ".htm") + "</UL>");
    // The locale is given twice, in record 4 of #SYSTEM and to the builder as 1049, which the code
    // page table maps to 1251.
    std::unique_ptr<ChmBookEngine> engine = Open(
        {{"/#SYSTEM", SystemFile({{4, Lcid(1049)}, {0, Text("toc.hhc")}, {2, Text(chapter1251 + ".htm")}, {3, Text(chapter1251)}})},
         {"/toc.hhc", toc},
         {"/" + chapterUtf8 + ".htm", Page("<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>")}},  // "Привет"
        1049);
    ASSERT_TRUE(engine);
    EXPECT_EQ(ToUtf8String(engine->GetDocProperty(DocProperty_Title).get()), chapterUtf8);
    std::vector<OutlineLine> outline = Outline(*engine);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ(outline[0].title, chapterUtf8);
    // Page 1 shows that the converted path in the sitemap met the UTF-8 object name; a failed
    // match would give page 0.
    EXPECT_EQ(outline[0].pageNo, 1);
    // The page names no charset itself, so its 1251 bytes become readable only through the file's
    // locale.
    EXPECT_NE(PageText(*engine, 1).find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), std::string::npos)
        << PageText(*engine, 1);
}

TEST_F(ChmFiles, PageCharsetFromItsMetaTag) {
    std::string head = "<meta http-equiv=\"content-type\" content=\"text/html; charset=Windows-1251\">";
    // Three sources of a page's encoding: a.htm names Windows-1251 in its meta tag, b.htm begins
    // with a UTF-8 byte order mark, and c.htm has neither and falls back to the file's code page.
    // The byte E9 in c.htm is an accented e in 1252 and must come out as C3 A9.
    std::unique_ptr<ChmBookEngine> engine =
        Open({{"/#SYSTEM", SystemFile({{2, Text("a.htm")}})},
              {"/a.htm", Page("<p>\xCF\xF0\xE8\xE2\xE5\xF2 caf\xE9</p>", head)},
              {"/b.htm", "\xEF\xBB\xBF" + Page("<p>Bom caf\xC3\xA9</p>")},
              {"/c.htm", Page("<p>Plain caf\xE9</p>")}});
    ASSERT_TRUE(engine);
    std::string text = AllText(*engine);
    EXPECT_NE(text.find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), std::string::npos) << text;
    EXPECT_NE(text.find("Bom caf\xC3\xA9"), std::string::npos) << text;
    EXPECT_NE(text.find("Plain caf\xC3\xA9"), std::string::npos) << "the CHM's own code page (1252): " << text;
}

TEST_F(ChmFiles, TopicNumbersAndLinks) {
    // The leading zero byte puts "b.htm" at offset 1, the offset that topic 42 refers to below.
    std::string strings = std::string(1, '\0') + "b.htm" + std::string(1, '\0');
    std::string ivb;
    // The table begins with the length of its entries in bytes: two entries of 8 bytes, each a
    // topic number followed by an offset into #STRINGS. So 7 points to 9999, and 42 to offset 1.
    PutLe(ivb, 16, 4);
    PutLe(ivb, 7, 4);
    PutLe(ivb, 9999, 4);  // past #STRINGS
    PutLe(ivb, 42, 4);
    PutLe(ivb, 1, 4);
    std::string a = Page("<p>Alpha</p><p><a href=\"b.htm\">to bravo</a> <a href=\"files/data.bin\">the data</a> "
                         "<a href=\"missing.bin\">nothing</a></p>");
    std::unique_ptr<ChmBookEngine> engine = Open({{"/#SYSTEM", SystemFile({{2, Text("a.htm")}})},
                                                  {"/#IVB", ivb},
                                                  {"/#STRINGS", strings},
                                                  {"/a.htm", a},
                                                  {"/b.htm", Page("<p>Bravo</p>")},
                                                  {"/files/data.bin", "DATA"}});
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 2);
    std::unique_ptr<NavTarget> topic = engine->ResolveNamedDest(u"42");
    // Resolved in steps: 42 gives offset 1, that gives "b.htm", and that is the second page. Topic
    // 7 fails at the second step and 43, which is not in the table, at the first.
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->Page(), 2);
    EXPECT_FALSE(engine->ResolveNamedDest(u"7")) << "a topic whose string lies past #STRINGS";
    EXPECT_FALSE(engine->ResolveNamedDest(u"43"));

    std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
    ASSERT_TRUE(items);
    std::vector<std::string> kinds;
    // The flags are needed because the loop's checks would also pass on a page with no links at
    // all.
    bool sawFile = false, sawPage = false;
    for (auto& item : *items) {
        if (item->Kind() != ElementKind_Link) continue;
        NavTarget* dest = item->Destination();
        ASSERT_TRUE(dest);
        if (dest->Kind() == Target_Page) {
            EXPECT_EQ(dest->Page(), 2);
            sawPage = true;
        }
        if (dest->Kind() == Target_Attachment) {
            EXPECT_EQ(ToUtf8String(dest->TextValue().get()), "data.bin");
            // Each call replaces what was received before, so the comparison below holds only if
            // the whole object arrives in a single call.
            struct Receiver : AttachmentReceiver {
                std::string got;
                bool ReceiveBytes(const uint8_t* data, size_t length) override {
                    got.assign(reinterpret_cast<const char*>(data), length);
                    return true;
                }
            } receiver;
            EXPECT_TRUE(dest->SaveAttachment(receiver));
            EXPECT_EQ(receiver.got, "DATA");
            sawFile = true;
        }
    }
    EXPECT_TRUE(sawPage);
    EXPECT_TRUE(sawFile);
}

TEST_F(ChmFiles, PicturesAndStyleSheetsRelativeToThePage) {
    // A 2x2 24-bit BMP.
    std::string bmp = "BM";
    PutLe(bmp, 70, 4);
    PutLe(bmp, 0, 4);
    PutLe(bmp, 54, 4);
    PutLe(bmp, 40, 4);
    PutLe(bmp, 2, 4);
    PutLe(bmp, 2, 4);
    PutLe(bmp, 1, 2);
    PutLe(bmp, 24, 2);
    PutLe(bmp, 0, 4);
    // The size of the pixel data: a row of 2 pixels takes 6 bytes and is padded to 8, and there
    // are 2 rows.
    PutLe(bmp, 16, 4);
    bmp.append(24, '\0');
    bmp.append(16, '\0');
    // 38 bytes of header fields and 40 zeros make 78, cut here to the 70 announced at the start:
    // 54 bytes of headers and 16 of pixels. Only zeros are cut off.
    bmp.resize(70, '\0');
    // The page lies in /html, so the first picture is found only if ".." is resolved against that
    // folder and %20 is turned into a space. The second does not exist and must be replaced by its
    // alt text.
    std::string page = Page("<p>Look:</p><img src=\"../pics/dot%20one.bmp\" alt=\"ALT\"><img src=\"none.bmp\" alt=\"Fallback\">");
    std::unique_ptr<ChmBookEngine> engine = Open({{"/#SYSTEM", SystemFile({{2, Text("html/a.htm")}})},
                                                  {"/html/a.htm", page},
                                                  {"/pics/dot one.bmp", bmp}});
    ASSERT_TRUE(engine);
    std::string text = PageText(*engine, 1);
    EXPECT_NE(text.find("Fallback"), std::string::npos) << text;
    EXPECT_EQ(text.find("ALT"), std::string::npos) << "the picture was found, its alt text is not laid out";
    std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
    ASSERT_TRUE(items);
    int images = 0;
    for (auto& item : *items) images += item->Kind() == ElementKind_Image;
    EXPECT_EQ(images, 1);
}

// Topics, pictures, style sheets and links that name files beside the help file, above it, or
// inside another help file: only objects of this file are ever read.
TEST_F(ChmFiles, ReferencesOutsideTheHelpFileReadNothing) {
    // The files really exist beside the help file, so a reference that was followed would bring in
    // the word SECRET or a picture instead of quietly failing.
    Write("secret.htm", Page("<p>SECRET beside</p>"));
    Write("secret.bmp", "BM not even a picture");
    Write("secret.css", "p { text-align: right }");
    Write("other.chm", BuildChm({{"/#SYSTEM", SystemFile({{2, Text("secret.htm")}})},
                                 {"/secret.htm", Page("<p>SECRET in another file</p>")}}));
    // The same outside files named in many ways: climbing paths with slashes, backslashes or
    // percent codes, absolute paths, file addresses, a drive letter, and the two forms that name
    // an object inside another help file.
    const std::vector<std::string> targets = {
        "/../../" + folder + "/secret.htm",
        "../../../../../../.." + folder + "/secret.htm",
        folder + "/secret.htm",
        "file://" + folder + "/secret.htm",
        "file:" + folder + "/secret.htm",
        "..\\..\\..\\..\\..\\..\\secret.htm",
        "///" + folder + "/secret.htm",
        "%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e" + folder + "/secret.htm",
        "ms-its:" + folder + "/other.chm::/secret.htm",
        "mk:@MSITStore:" + folder + "/other.chm::/secret.htm",
        "C:\\secret.htm",
    };
    std::string list = "<UL>";
    std::string body = "<p>Home page</p>";
    int n = 0;
    for (const std::string& target : targets) {
        std::string number = std::to_string(++n);
        list += TocItem("Entry " + number, target);
        // Each target ends in "htm", so exchanging the last three letters gives the matching
        // picture and style sheet. One target thus tests the contents, a picture, a style sheet
        // and a link.
        std::string picture = target.substr(0, target.size() - 3) + "bmp";
        std::string sheet = target.substr(0, target.size() - 3) + "css";
        body += "<link rel=\"stylesheet\" href=\"" + sheet + "\"><p><img src=\"" + picture + "\" alt=\"missing" +
                number + "\"> <a href=\"" + target + "\">link" + number + "</a></p>";
    }
    list += "</UL>";
    std::unique_ptr<ChmBookEngine> engine = Open({{"/#SYSTEM", SystemFile({{0, Text("toc.hhc")}, {2, Text("a.htm")}})},
                                                  {"/toc.hhc", Sitemap(list)},
                                                  {"/a.htm", Page(body)}});
    ASSERT_TRUE(engine);
    // The outline's targets must not become pages of the book either, which leaves the home page
    // alone.
    EXPECT_EQ(engine->GetPageCount(), 1);
    std::string text = AllText(*engine);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    for (int i = 1; i <= n; i++) {
        // No picture was found anywhere: each stands as its alt text.
        EXPECT_NE(text.find("missing" + std::to_string(i) + " link" + std::to_string(i)), std::string::npos)
            << targets[i - 1] << " in:\n" << text;
    }
    // Every entry is listed and none reaches a page: there is only the home page, outside them.
    std::vector<OutlineLine> outline = Outline(*engine);
    ASSERT_EQ(outline.size(), targets.size());
    for (const OutlineLine& line : outline) EXPECT_EQ(line.pageNo, 0) << line.title;
    // Links to other files are only web addresses (with a scheme); none is an attachment.
    std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
    ASSERT_TRUE(items);
    for (auto& item : *items) {
        NavTarget* dest = item->Destination();
        // Links without a destination are accepted, since they lead nowhere; the checks below
        // concern the rest.
        if (item->Kind() != ElementKind_Link || !dest) continue;
        OwnedWStr value = dest->TextValue();
        std::string target = value ? ToUtf8String(value.get()) : "";
        EXPECT_EQ(dest->Kind(), Target_Web) << target;
        EXPECT_NE(target.find(':'), std::string::npos) << target;
    }
}

TEST_F(ChmFiles, DamagedFilesFailCleanly) {
    std::string good = BuildChm({{"/#SYSTEM", SystemFile({{2, Text("a.htm")}})}, {"/a.htm", Page("Alpha")}});
    // The cuts fall at growing depths: before the header ends, after the two headers of 0x60 and
    // 0x54 bytes and 100 bytes of the directory, and 10 bytes before the end of the file.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"signature only", "ITSF"},
        {"header only", good.substr(0, 0x60)},
        {"cut in the directory", good.substr(0, 0x60 + 0x54 + 100)},
        {"cut in the content", good.substr(0, good.size() - 10)},
    };
    std::string bad = good;
    bad[0x60 + 0x54 + 20 + 1] = (char)0x7F;  // first name length far past the chunk
    cases.push_back({"name past the chunk", bad});
    for (const auto& c : cases) {
        std::u16string path = Write("damaged.chm", c.second);
        std::unique_ptr<ChmBookEngine> engine = ChmBookEngine::CreateFromFile(path.c_str());
        // Both outcomes are allowed, as a file cut near its end may still hold a readable home
        // page. What counts is that opening does not crash and that an opened book has at least
        // one page.
        if (engine) {
            EXPECT_GE(engine->GetPageCount(), 1) << c.first;
        }
    }
    // The same two objects undamaged do open, so a refusal above is due to the damage and not to
    // the content.
    EXPECT_TRUE(Open({{"/#SYSTEM", SystemFile({{2, Text("a.htm")}})}, {"/a.htm", Page("Alpha")}}));
}

TEST_F(ChmFiles, CircularChunkChainIsListedOnce) {
    std::vector<ChmObject> objects = {{"/#SYSTEM", SystemFile({{2, Text("a.htm")}})},
                                      {"/a.htm", Page("Alpha")},
                                      {"/b.htm", Page("Bravo")}};
    // The file is written directly because Open has no argument for the chunk chain. Following the
    // circle without noticing would never end or would list b.htm again, which the search for a
    // second "Bravo" would show.
    std::u16string path = Write("circle.chm", BuildChm(objects, 1033, Chain_Circles));
    std::unique_ptr<ChmBookEngine> engine = ChmBookEngine::CreateFromFile(path.c_str());
    ASSERT_TRUE(engine);
    std::string text = AllText(*engine);
    EXPECT_NE(text.find("Bravo"), std::string::npos);
    EXPECT_EQ(text.find("Bravo", text.find("Bravo") + 1), std::string::npos);
}

// The LZX parameters of the compressed section, which chmlib trusts: a zero divisor, gigantic
// frames or windows, compressed frames longer than the buffer chmlib reads them into (32 KiB
// and 6 KiB). Each book's home page lies in the compressed section.
TEST_F(ChmFiles, HostileCompressionParametersAreNotUsed) {
    // Values for the two tables that describe the compressed section. Rows that leave out the last
    // members get 64 compressed bytes and a single frame. With version 2 the window size counts
    // units of 0x8000 bytes, so 0x10000 means 2 GB; with version 1 it is in bytes.
    struct Params {
        const char* name;
        uint32_t version, resetInterval, windowSize, windowsPerReset;
        uint64_t uncompressed, blockLength;
        uint64_t compressed = 64;
        uint64_t secondFrame = 0;  // offset of a second frame, 0 for one frame
    } cases[] = {
        {"no windows per reset", 2, 2, 2, 0, 0x8000, 0x8000},
        {"frame of 4 GB", 2, 2, 2, 1, 0x8000, 0xFFFFFF00},
        {"window of 2 GB", 2, 0x10000, 0x10000, 1, 0x8000, 0x8000},
        {"zero window", 1, 0x8000, 0, 1, 0x8000, 0x8000},
        {"uncompressed length past the frames", 2, 2, 2, 1, 0x800000000, 0x8000},
        {"last frame of 48 KiB compressed", 2, 2, 2, 1, 0x8000, 0x8000, 0xC000},
        {"first of two frames 40 KiB compressed", 2, 2, 2, 1, 0x10000, 0x8000, 0xB000, 0xA000},
    };
    for (const Params& c : cases) {
        std::string control;
        // The number of 32-bit values that follow: the LZXC mark, four parameters and a closing
        // zero.
        PutLe(control, 6, 4);
        control += "LZXC";
        PutLe(control, c.version, 4);
        PutLe(control, c.resetInterval, 4);
        PutLe(control, c.windowSize, 4);
        PutLe(control, c.windowsPerReset, 4);
        PutLe(control, 0, 4);
        std::string reset;
        PutLe(reset, 2, 4);
        PutLe(reset, c.secondFrame ? 2 : 1, 4);  // frames
        PutLe(reset, 8, 4);
        // Where the frame offsets begin: four 4-byte and three 8-byte fields come before them, 40
        // bytes in all.
        PutLe(reset, 0x28, 4);
        PutLe(reset, c.uncompressed, 8);
        PutLe(reset, c.compressed, 8);
        PutLe(reset, c.blockLength, 8);
        PutLe(reset, 0, 8);  // the first frame's offset
        // A frame's compressed length is the distance to the next offset or to the end. With
        // 0xA000 here and 0xB000 in total, the first frame takes 40 KiB and the second 4 KiB.
        if (c.secondFrame) PutLe(reset, c.secondFrame, 8);
        // The content object really holds 0xC000 bytes, as many as the largest compressed length
        // in the table, so the long frames are not refused merely because the data is too short.
        std::unique_ptr<ChmBookEngine> engine = Open(
            {{"/#SYSTEM", SystemFile({{2, Text("a.htm")}})},
             {"::DataSpace/Storage/MSCompressed/ControlData", control},
             {"::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable",
              reset},
             {"::DataSpace/Storage/MSCompressed/Content", std::string(0xC000, '\x55')},
             {"/a.htm", "", 1, 0, 100}});
        // Once the parameters are refused, the home page's bytes cannot be had, and a file without
        // a readable home page does not open as a book.
        EXPECT_FALSE(engine) << c.name << ": the home page cannot be read";
    }
}

// ---- the corpus ----

std::u16string CorpusFile(const char* name) {
    // The environment variable, if set and not empty, takes precedence over the folder compiled
    // in. Whether the file exists is not checked here.
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    std::string base = dir && *dir ? dir : VREL_CORPUS_DIR;
    return ToWideString(base + "/chm/" + name);
}

TEST(ChmCorpus, CraftedFilesDoNotOpen) {
    for (const char* name : {"libmspack-encints-64bit.chm", "libmspack-namelen-bounds.chm"}) {
        std::u16string path = CorpusFile(name);
        EXPECT_FALSE(ChmBookEngine::CreateFromFile(path.c_str())) << name;
        // Tried through the factory as well, so that no other engine takes the file after the CHM
        // engine has refused it.
        std::unique_ptr<DocEngine> any = OpenEngineForFile(path.c_str(), nullptr, nullptr, true, true);
        EXPECT_FALSE(any) << name;
    }
}

TEST(ChmCorpus, ObjectsClaimingHugeSizesAreNotRead) {
    // The file's directory lists objects of up to 2^35 bytes in a 4 KB file; without a #SYSTEM
    // it does not open as a book, but the reader must not try to read them either.
    std::u16string path = CorpusFile("libmspack-encints-64bit.chm");
    EXPECT_FALSE(ChmReader::Open(path.c_str()));
}

TEST(ChmCorpus, BookOpensInContentsOrderWithTextAndPictures) {
    std::u16string path = CorpusFile("svn-book.chm");
    EngineKind kind = EngineKind_None;
    std::unique_ptr<DocEngine> engine = OpenEngineForFile(path.c_str(), nullptr, &kind, true, true);
    ASSERT_TRUE(engine);
    EXPECT_EQ(kind, EngineKind_Chm);
    // The fourth argument switches CHM support on; with it off, the same file must not be opened
    // in some other way.
    EXPECT_FALSE(OpenEngineForFile(path.c_str(), nullptr, nullptr, false, true)) << "CHM disabled";
    EXPECT_GT(engine->GetPageCount(), 300);
    EXPECT_EQ(ToUtf8String(engine->GetDocProperty(DocProperty_Title).get()), "Version Control with Subversion");
    // The width of A4, 8.27 inches, at 96 units an inch.
    EXPECT_EQ(engine->GetPageBox(1).dx, 793.92);

    // The table of contents' pages come in its order.
    std::vector<OutlineLine> outline = Outline(*engine);
    ASSERT_GT(outline.size(), 100u);
    int last = 0;
    for (const OutlineLine& line : outline) {
        // The contents end at the added "Index" item, and what follows is not bound to the order
        // of the pages.
        if (line.title == "Index") break;
        // Equal pages are allowed, since several headings can stand on one page. After the first
        // real page, an item with page 0 would fail here too.
        ASSERT_GE(line.pageNo, last) << line.title;
        last = line.pageNo;
    }
    struct Sample {
        const char* sentence;
        const char* heading;  // an outline item on the sentence's page
    } samples[] = {
        {"This chapter is a short, casual introduction to Subversion.", "1. Fundamental Concepts"},
        {"Subversion is a centralized system for sharing information.", "The Repository"},
        {"So why is this interesting?", "The Repository"},
    };
    std::string previous;
    int previousPage = 0;
    for (const Sample& s : samples) {
        int page = 0;
        for (const OutlineLine& line : outline) {
            // The loop does not stop at a match, so if a heading occurs more than once, its last
            // place in the outline is used.
            if (line.title == s.heading) page = line.pageNo;
        }
        ASSERT_GT(page, 0) << s.heading;
        // The sentence may lie beyond the heading's page, so the next page is searched as well.
        std::string text = PageText(*engine, page) + PageText(*engine, page + 1);
        std::string flat;
        // Line ends depend on the layout; as spaces they let a sentence broken over two lines
        // match.
        for (char c : text) flat += c == '\n' ? ' ' : c;
        EXPECT_NE(flat.find(s.sentence), std::string::npos) << s.sentence << " on page " << page;
        EXPECT_GE(page, previousPage) << s.sentence;
        previousPage = page;
    }
    // Chapter 1's diagram.
    int chapter = 0;
    for (const OutlineLine& line : outline) {
        if (line.title == "The Repository") chapter = line.pageNo;
    }
    std::unique_ptr<PageItemList> items = engine->GetPageElements(chapter);
    ASSERT_TRUE(items);
    int images = 0;
    for (auto& item : *items) {
        if (item->Kind() != ElementKind_Image) continue;
        images++;
        // Fetching the picture makes the engine decode it, so an image that is listed but
        // unreadable is caught.
        std::unique_ptr<PageBitmap> picture = item->Picture();
        ASSERT_TRUE(picture);
        EXPECT_GT(picture->size.dx, 100);
    }
    EXPECT_GE(images, 1);
}

TEST(ChmCorpus, ClonesAndThreadsRenderTheSamePages) {
    std::u16string path = CorpusFile("svn-book.chm");
    std::unique_ptr<ChmBookEngine> engine = ChmBookEngine::CreateFromFile(path.c_str());
    ASSERT_TRUE(engine);
    std::unique_ptr<DocEngine> clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetPageCount(), engine->GetPageCount());
    std::vector<std::thread> threads;
    // Sized before the threads start and not changed afterwards: each thread writes only its own
    // string, so no lock is needed.
    std::vector<std::string> texts(8);
    for (int i = 0; i < 8; i++) {
        // The number is captured by value, because the loop changes its variable while the threads
        // are running.
        threads.emplace_back([&, i] {
            // Odd threads use the clone and even ones the original, and each pair shares a page:
            // threads 0 and 1 take page 17, 6 and 7 page 20. So each engine serves four threads at
            // once. The cast gives both branches the same type.
            DocEngine& e = i % 2 ? *clone : static_cast<DocEngine&>(*engine);
            std::unique_ptr<PageBitmap> bitmap = e.RenderPageBitmap(17 + i / 2, 0.5f, 0);
            // A failed rendering leaves an empty text, which the comparison below reports, since
            // test checks are kept out of the threads.
            texts[i] = bitmap ? PageText(e, 17 + i / 2) : "";
        });
    }
    // The texts may be read only after all threads have ended.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; i += 2) {
        EXPECT_FALSE(texts[i].empty());
        EXPECT_EQ(texts[i], texts[i + 1]);
    }
}

} // namespace
