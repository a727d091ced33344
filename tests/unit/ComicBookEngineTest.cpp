// Comic-book archives: which entries become pages and in what order, the kinds tried by
// name and signature, the metadata of ComicInfo.xml and ComicBookInfo, real corpus books.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ComicBookEngine.h"
#include "EngineFactory.h"
#include "ImageSetFixtures.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

using imageset::Entries;
using imageset::MakeZip;
using imageset::SolidBmp;
using imageset::TempDir;

// Path of a corpus file, given relative to the corpus directory. The environment variable wins
// over the compiled-in directory unless it is empty; the null test has to come before *dir.
std::string CorpusFile(const std::string& name) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    return std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/" + name;
}

std::unique_ptr<DocEngine> OpenComic(const std::string& path) {
    // The temporary wide string lives until the end of the full expression, so the pointer stays
    // valid for the whole call. The result is null if the file is not accepted as a comic book.
    return OpenComicBookFile(ToWideString(path).c_str());
}

// Turns an absent property into "(none)", which keeps it apart from one that is present but empty.
std::string Property(DocEngine& engine, DocProperty prop) {
    OwnedWStr value = engine.GetDocProperty(prop);
    return value ? ToUtf8String(value.get()) : std::string("(none)");
}

// Pages are told apart by their widths.
std::vector<int> PageWidths(DocEngine& engine) {
    std::vector<int> widths;
    // Pages count from 1. The tests give their pictures different widths, so the resulting list
    // shows both which entries became pages and in what order.
    for (int page = 1; page <= engine.GetPageCount(); page++) widths.push_back((int)engine.GetPageBox(page).dx);
    return widths;
}

TEST(ComicBookEngine, PagesAreImageEntriesInCodeUnitOrder) {
    TempDir dir;
    // The entries that must be left out have widths too (99 and 98), so a wrongly accepted one
    // would show up in the list. The .jpg entries hold bitmap data: the name makes an entry a
    // page, while its size comes from its content.
    Entries entries = {
        {"9.jpg", SolidBmp(9, 4)},           {"10.jpg", SolidBmp(10, 4)},
        {"page.bmp", SolidBmp(12, 4)},       {"Page.bmp", SolidBmp(11, 4)},
        {"__MACOSX/._01.jpg", SolidBmp(99, 4)}, {"sub/.hidden.png", SolidBmp(98, 4)},
        {"Thumbs.db", "x"},                  {"ComicInfo.xml", "<ComicInfo/>"},
        {"notes.txt", "text"},               {"sub/", ""},
    };
    std::string path = dir.Write("book.cbz", MakeZip(entries));
    auto engine = OpenComic(path);
    ASSERT_TRUE(engine);
    // Plain comparison: "10" before "9", upper case before lower case; names that are
    // hidden files or no images are not pages.
    EXPECT_EQ(PageWidths(*engine), (std::vector<int>{10, 9, 11, 12}));
    EXPECT_FALSE(engine->HasLabels());
    EXPECT_STREQ(ToUtf8String(engine->GetDefaultExt()).c_str(), ".cbz");
    // Bitmaps report their size in the header: nothing needed decoding to measure.
    EXPECT_EQ(dynamic_cast<ImageSetEngine*>(engine.get())->CachedPageCount(), 0u);
}

TEST(ComicBookEngine, RefusesPackagesAndArchivesWithoutImages) {
    TempDir dir;
    // The first two archives contain a good picture and are refused all the same because of an
    // entry whose name begins with _rels/.rels. In the second it stands after the picture, so the
    // check must not end at the first image found.
    struct Case {
        const char* name;
        Entries entries;
    } cases[] = {
        {"package.cbz", {{"_rels/.rels", "<Relationships/>"}, {"page.png", SolidBmp(4, 4)}}},
        {"package2.cbz", {{"page.png", SolidBmp(4, 4)}, {"_rels/.rels.extra", "x"}}},
        {"text-only.cbz", {{"readme.txt", "no pictures"}, {"ComicInfo.xml", "<ComicInfo/>"}}},
        {"empty.cbz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write(c.name, MakeZip(c.entries));
        EXPECT_FALSE(OpenComic(path));
        EngineKind kind = EngineKind_None;
        auto any = OpenEngineForFile(ToWideString(path).c_str(), nullptr, &kind);
        // Some other engine may take the file, or none; the one thing excluded is that the factory
        // opens it as a comic book after all.
        EXPECT_NE(kind, EngineKind_ComicBook);
    }
    // A real XPS document renamed .cbz is no comic book.
    std::string renamed = dir.File("tiger.cbz");
    // A link gives the document a misleading name without copying it. symlink returns 0 on
    // success, and without the link the refusal below would prove nothing.
    ASSERT_EQ(symlink(CorpusFile("xps/ghostscript-tiger.xps").c_str(), renamed.c_str()), 0);
    EXPECT_FALSE(OpenComic(renamed));
    // Not an archive at all, or cut short.
    std::string zip = MakeZip({{"a.bmp", SolidBmp(4, 4)}});
    EXPECT_FALSE(OpenComic(dir.Write("garbage.cbz", std::string(3000, 'Z'))));
    // A ZIP archive has its central directory at the end, so keeping the first third loses the
    // list of entries.
    EXPECT_FALSE(OpenComic(dir.Write("cut.cbz", zip.substr(0, zip.size() / 3))));
    EXPECT_FALSE(OpenComic(dir.File("missing.cbz")));
}

TEST(ComicBookEngine, KindFollowsSignatureWhenTheNameMisleads) {
    TempDir dir;
    // The corpus file, the misleading name it is linked under, and the extension that must be
    // reported. The last follows the real kind of archive: a RAR file called really-rar.cbz
    // answers ".cbr".
    struct Case {
        const char* corpus;
        const char* linkName;
        const char* ext;
    } cases[] = {
        {"cbr/captain-science-001-rar5.cbr", "really-rar.cbz", ".cbr"},
        {"cb7/captain-science-001.cb7", "really-7z.cbz", ".cb7"},
        {"cbz/captain-science-001-comicinfo.cbz", "really-zip.cbr", ".cbz"},
        {"cb7/captain-science-001.cb7", "no-extension", ".cb7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkName);
        std::string link = dir.File(c.linkName);
        ASSERT_EQ(symlink(CorpusFile(c.corpus).c_str(), link.c_str()), 0);
        auto engine = OpenComic(link);
        // Must stop here on failure, because the lines below dereference the engine.
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->GetPageCount(), 5);
        EXPECT_STREQ(ToUtf8String(engine->GetDefaultExt()).c_str(), c.ext);
    }
}

TEST(ComicBookEngine, NameAndContentTests) {
    struct Case {
        const char16_t* path;
        bool byName;
    } cases[] = {
        {u"a.cbz", true},  {u"A.CBR", true}, {u"a.cb7", true},  {u"a.cbt", true},    {u"a.zip", true},
        {u"a.rar", true},  {u"a.7z", true},  {u"a.TAR", true},  {u"a.fb2.zip", false}, {u"a.FB2.ZIP", false},
        {u"a.epub", false}, {u"a.cbzx", false}, {u"cbz", false}, {u"a.tar.gz", false},
    };
    // The test looks at the end of the name, ignoring case. ".fb2.zip" is an exception to ".zip",
    // "a.tar.gz" ends in an extension that is not listed, and a bare "cbz" has no dot and so no
    // extension.
    for (const Case& c : cases) EXPECT_EQ(IsComicBookFileName(c.path), c.byName) << ToUtf8String(c.path);

    TempDir dir;
    // Signature tests. The RAR strings carry explicit lengths because they contain zero bytes.
    // "rar-other" differs from the RAR 5 signature in one byte, "short" ends before a signature
    // could be complete, and a ZIP file is not matched by this function.
    struct Content {
        const char* name;
        std::string bytes;
        bool matches;
    } contents[] = {
        {"rar4", std::string("Rar!\x1A\x07\x00", 7) + "rest", true},
        {"rar5", std::string("Rar!\x1A\x07\x01\x00", 8) + "rest", true},
        {"rar-other", std::string("Rar!\x1A\x07\x02\x00", 8), false},
        {"7z", std::string("7z\xBC\xAF\x27\x1C", 6), true},
        {"zip", MakeZip({{"a.bmp", SolidBmp(2, 2)}}), false},
        {"short", "Ra", false},
    };
    for (const Content& c : contents) {
        // The files are written without an extension, so the answer can come from the bytes alone.
        std::string path = dir.Write(c.name, c.bytes);
        EXPECT_EQ(IsComicBookFileContent(ToWideString(path).c_str()), c.matches) << c.name;
    }
}

// The visitor fed by a ComicInfo.xml text, then optionally by a ComicBookInfo JSON text.
struct Metadata {
    std::string title, authors, date, subject, creator;
};

// Feeds both sources to one visitor, XML first, so that the JSON text adds to what the XML has
// set. An empty string skips its source.
Metadata ReadMetadata(const std::string& xml, const std::string& json) {
    ComicInfoVisitor visitor;
    if (!xml.empty()) ReadComicInfoXml(xml.data(), xml.size(), &visitor);
    if (!json.empty()) ParseJson(json.c_str(), &visitor);
    auto text = [](const OwnedWStr& s) { return s ? ToUtf8String(s.get()) : std::string("(none)"); };
    // The braces fill Metadata by position: the order here has to follow the declaration of its
    // members, and since all are strings the compiler would not notice a swap.
    return {text(visitor.title), text(visitor.AuthorList()), text(visitor.publicationDate), text(visitor.subject),
            text(visitor.creator)};
}

TEST(ComicInfoVisitor, MetadataFromComicInfoAndComicBookInfo) {
    struct Case {
        const char* what;
        // The date is put together from two values in either order. The year adds "/2001" at the
        // end and the month goes in front, so both orders give "3/2001", a year alone stays
        // "/2001" and a month alone "12".
        std::string xml, json;
        // In the JSON rows the value of "primary" completes a person, be it true or false. "Lost"
        // has none before the next person arrives and is dropped, while "Bo" with false is kept. A
        // name that comes again is listed once: Ann, Bo, Ann gives "Ann, Bo".
        Metadata expected;
    } cases[] = {
        {"month then year", "<ComicInfo><Month>3</Month><Year>2001</Year></ComicInfo>", "",
         {"(none)", "(none)", "3/2001", "(none)", "(none)"}},
        {"year then month", "<ComicInfo><Year>2001</Year><Month>3</Month></ComicInfo>", "",
         {"(none)", "(none)", "3/2001", "(none)", "(none)"}},
        {"year alone", "<ComicInfo><Year>2001</Year></ComicInfo>", "", {"(none)", "(none)", "/2001", "(none)", "(none)"}},
        {"month alone", "<ComicInfo><Month>12</Month></ComicInfo>", "", {"(none)", "(none)", "12", "(none)", "(none)"}},
        {"same writer and penciller", "<ComicInfo><Writer>Ann Lee</Writer><Penciller>Ann Lee</Penciller></ComicInfo>",
         "", {"(none)", "Ann Lee", "(none)", "(none)", "(none)"}},
        {"two people in tag order",
         "<ComicInfo><Penciller>Bo</Penciller><Writer>Ann</Writer></ComicInfo>", "",
         {"(none)", "Bo, Ann", "(none)", "(none)", "(none)"}},
        {"tags ignore case but not length; references resolved",
         "<comicinfo><TITLE>Tom &amp; Jerry &#233;</TITLE><Titles>no</Titles><summary>Plot</summary></comicinfo>", "",
         {"Tom & Jerry \xC3\xA9", "(none)", "(none)", "Plot", "(none)"}},
        {"a tag without text is skipped", "<ComicInfo><Title/><Writer><b>x</b></Writer><Title></Title></ComicInfo>",
         "", {"(none)", "(none)", "(none)", "(none)", "(none)"}},
        {"comment: a second person not primary still becomes an author", "",
         R"({"appID":"Tagger/1","lastModified":"2020","ComicBookInfo/1.0":{"title":"T","publicationYear":1999,
             "credits":[{"person":"Ann","primary":true},{"person":"Bo","primary":false},{"person":"Ann","primary":true}]}})",
         {"T", "Ann, Bo", "/1999", "(none)", "Tagger/1"}},
        {"comment: a person without primary is dropped when the next one comes", "",
         R"({"ComicBookInfo/1.0":{"credits":[{"person":"Lost"},{"person":"Kept","primary":true}]}})",
         {"(none)", "Kept", "(none)", "(none)", "(none)"}},
        {"comment: wrong value types are ignored", "",
         R"({"appID":7,"ComicBookInfo/1.0":{"title":true,"publicationYear":"1999","publicationMonth":4}})",
         {"(none)", "(none)", "4", "(none)", "(none)"}},
        {"both: the comment adds to the XML", "<ComicInfo><Title>X</Title><Writer>W</Writer></ComicInfo>",
         R"({"appID":"App","ComicBookInfo/1.0":{"publicationYear":2000}})", {"X", "W", "/2000", "(none)", "App"}},
        {"XML cut inside a tag keeps what came before", "<ComicInfo><Title>A</Title><Writer>B</Writer><Year", "",
         {"A", "B", "(none)", "(none)", "(none)"}},
    };
    for (const Case& c : cases) {
        // Adds the description of the row to failures, since several rows differ in a single
        // field.
        SCOPED_TRACE(c.what);
        Metadata m = ReadMetadata(c.xml, c.json);
        EXPECT_EQ(m.title, c.expected.title);
        EXPECT_EQ(m.authors, c.expected.authors);
        EXPECT_EQ(m.date, c.expected.date);
        EXPECT_EQ(m.subject, c.expected.subject);
        EXPECT_EQ(m.creator, c.expected.creator);
    }
}

TEST(ComicInfoVisitor, StopsOnceEverythingIsKnown) {
    // A fresh visitor; its state decides when parsing ends, so it must not be shared with other
    // texts.
    ComicInfoVisitor visitor;
    // Title, an author, an application and a date with a slash after its first character:
    // the rest is not read ("/2001" alone does not count).
    const char* json = R"({"appID":"A","ComicBookInfo/1.0":{"title":"T","credits":[{"person":"P","primary":true}],
        "publicationYear":2001,"publicationMonth":5,"title":"Later"}, "unparsed": )";
    // The text breaks off after "unparsed" with no value, so a parser that read to the end would
    // find it malformed. Success shows that the visitor ended the parse earlier: after the year
    // the date is "/2001", which is not enough, and the month then makes it "5/2001".
    EXPECT_TRUE(ParseJson(json, &visitor));
    // The second title comes after the stopping point and must not replace the first.
    EXPECT_EQ(ToUtf8String(visitor.title.get()), "T");
    EXPECT_EQ(ToUtf8String(visitor.publicationDate.get()), "5/2001");
}

TEST(ComicBookEngine, PropertiesFromTheArchiveComment) {
    TempDir dir;
    // The JSON goes into the comment of the archive itself, not into an entry. The month stands
    // before the year here, and the result is still "7/1969".
    std::string comment =
        R"({"appID":"ComicTagger/1.0","lastModified":"2021-02-03 04:05:06",
            "ComicBookInfo/1.0":{"title":"Moon","publicationMonth":7,"publicationYear":1969,
            "credits":[{"person":"Neil","role":"Writer","primary":true}]}})";
    std::string path = dir.Write("commented.cbz", MakeZip({{"p1.bmp", SolidBmp(5, 5)}}, comment));
    auto engine = OpenComic(path);
    ASSERT_TRUE(engine);
    EXPECT_EQ(Property(*engine, DocProperty_Title), "Moon");
    EXPECT_EQ(Property(*engine, DocProperty_Author), "Neil");
    EXPECT_EQ(Property(*engine, DocProperty_Created), "7/1969");
    // The modification date is handed on as written, without being parsed or put into another
    // form.
    EXPECT_EQ(Property(*engine, DocProperty_Modified), "2021-02-03 04:05:06");
    EXPECT_EQ(Property(*engine, DocProperty_Creator), "ComicTagger/1.0");
    EXPECT_EQ(Property(*engine, DocProperty_Rights), "(none)");

    // A malformed comment leaves the properties absent, and the book still opens.
    std::string bad = dir.Write("bad-comment.cbz", MakeZip({{"p1.bmp", SolidBmp(5, 5)}}, "{\"appID\":"));
    // The comment breaks off right after a key, so there is no value to store.
    auto plain = OpenComic(bad);
    ASSERT_TRUE(plain);
    EXPECT_EQ(Property(*plain, DocProperty_Creator), "(none)");
}

TEST(ComicBookEngine, CorpusBooks) {
    // Expected values for one corpus book. "(none)" stands for a property the engine does not
    // report, in the way Property spells it.
    struct Case {
        const char* file;
        int pages;
        const char* ext;
        const char* title;
        const char* author;
        const char* created;
        const char* creator;
    } cases[] = {
        {"cbz/captain-science-001-comicinfo.cbz", 5, ".cbz", "The Beginning; The End", "Joe Orlando, Wally Wood",
         "11/1950", "(none)"},
        {"cbz/macos-resource-fork-entries.cbz", 2, ".cbz", "(none)", "(none)", "(none)", "(none)"},
        {"cbr/captain-science-001-rar5.cbr", 5, ".cbr", "The Beginning; The End", "Joe Orlando, Wally Wood",
         "11/1950", "comicbox dev"},
        {"cbr/captain-science-001-rar5-cbi-comment-only.cbr", 5, ".cbr", "The Beginning", "Joe Orlando", "11/1950",
         "comicbox dev"},
        // Their ComicInfo.xml sits in a subfolder, where it is not looked for.
        {"cb7/captain-science-001.cb7", 5, ".cb7", "(none)", "(none)", "(none)", "(none)"},
        {"cbt/captain-science-001-xz.cbt", 5, ".cbt", "(none)", "(none)", "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EngineKind kind = EngineKind_None;
        // Goes through the factory rather than OpenComic, so that the choice of the engine is
        // checked along with its results.
        auto engine = OpenEngineForFile(ToWideString(CorpusFile(c.file)).c_str(), nullptr, &kind);
        ASSERT_TRUE(engine);
        EXPECT_EQ(kind, EngineKind_ComicBook);
        // Fatal, because the loop below asks for pages up to this count.
        ASSERT_EQ(engine->GetPageCount(), c.pages);
        EXPECT_STREQ(ToUtf8String(engine->GetDefaultExt()).c_str(), c.ext);
        EXPECT_EQ(Property(*engine, DocProperty_Title), c.title);
        EXPECT_EQ(Property(*engine, DocProperty_Author), c.author);
        EXPECT_EQ(Property(*engine, DocProperty_Created), c.created);
        EXPECT_EQ(Property(*engine, DocProperty_Creator), c.creator);
        EXPECT_EQ(engine->GetPageBox(1), RectDbl(0, 0, 114, 160));
        EXPECT_EQ(engine->GetPageBox(2), RectDbl(0, 0, 110, 160));
        for (int page = 1; page <= c.pages; page++) {
            // Half size and turned by 90 degrees, so width and height change places: the first
            // page, 114 by 160, becomes 80 by 57. The tolerance of one pixel leaves room for
            // rounding.
            auto bitmap = engine->RenderPageBitmap(page, 0.5f, 90, nullptr, RenderPurpose_Print, nullptr);
            ASSERT_TRUE(bitmap) << "page " << page;
            RectDbl box = engine->GetPageBox(page);
            EXPECT_NEAR(bitmap->size.dx, box.dy * 0.5, 1.0);
            EXPECT_NEAR(bitmap->size.dy, box.dx * 0.5, 1.0);
        }
        // The clone is made after the original has rendered its pages and must still report the
        // full book.
        auto clone = engine->CloneEngine();
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetPageCount(), c.pages);
    }
}

TEST(ComicBookEngine, DamagedPageIsBlankAndOthersRender) {
    TempDir dir;
    std::string bmp = SolidBmp(8, 6);
    // 20 bytes are enough for the 14-byte file header of a bitmap but end inside the width field,
    // which starts at offset 18. The entry still counts as a page, because its name qualifies it.
    std::string path = dir.Write("damaged.cbz", MakeZip({{"1.bmp", bmp.substr(0, 20)}, {"2.bmp", bmp}}));
    auto engine = OpenComic(path);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 2);
    // Rendering a damaged page gives null and leaves the engine usable, as the second page shows.
    EXPECT_FALSE(engine->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr));
    EXPECT_FALSE(engine->PreloadPage(1));
    auto good = engine->RenderPageBitmap(2, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size, SizeInt(8, 6));
    // Conversion needs every page.
    std::string pdf = dir.File("out.pdf");
    // One bad page makes the whole conversion fail, and no partial file may remain under the
    // target name.
    EXPECT_FALSE(engine->WriteAsPdf(ToWideString(pdf).c_str()));
    EXPECT_FALSE(IsRegularFile(ToWideString(pdf).c_str()));
}

TEST(ComicBookEngine, MeasuringNeverEvictsCachedPages) {
    TempDir dir;
    Entries entries;
    // Adding 100 gives all names the same number of digits, p101 to p114. Code-unit order then
    // equals numeric order, and page n has the width 10 + n.
    for (int i = 1; i <= 14; i++) entries.push_back({"p" + std::to_string(100 + i) + ".bmp", SolidBmp(10 + i, 5)});
    auto engine = OpenComic(dir.Write("many.cbz", MakeZip(entries)));
    ASSERT_TRUE(engine);
    auto* set = dynamic_cast<ImageSetEngine*>(engine.get());
    ASSERT_TRUE(set);
    for (int page = 1; page <= 10; page++) ASSERT_TRUE(engine->PreloadPage(page));
    // Measures all 14 pages while 10 are cached. If measuring the other four put them into the
    // cache, pages loaded above could be pushed out, which the count and the lookups below would
    // reveal.
    for (int page = 1; page <= 14; page++) EXPECT_EQ(engine->GetPageBox(page).dx, 10 + page);
    EXPECT_EQ(set->CachedPageCount(), 10u);
    for (int page = 1; page <= 10; page++) {
        CachedPage* cached = set->LookupPage(page, true);
        EXPECT_TRUE(cached) << "page " << page << " was evicted";
        // A page that has been looked up is given back before the next one is asked for.
        set->ReleasePage(cached);
    }
}

// A JPEG header whose frame size comes after `padding` bytes of application segments; there
// is no picture data behind it, so only the header can tell the size.
std::string JpegHeaderAfterSegments(int width, int height, size_t padding) {
    std::string jpeg = "\xFF\xD8";
    while (padding > 0) {
        // A JPEG segment stores its length in 16 bits, so the padding is cut into pieces that stay
        // below that limit: 300000 bytes become five segments of 60000, and no padding gives no
        // segment.
        size_t piece = std::min<size_t>(padding, 60000);
        jpeg += "\xFF\xE1";
        // The length is stored high byte first and counts its own two bytes: 60000 bytes of
        // payload are written as 60002, EA 62.
        jpeg += (char)((piece + 2) >> 8);
        jpeg += (char)((piece + 2) & 0xFF);
        jpeg += std::string(piece, 'x');
        padding -= piece;
    }
    // The explicit length is needed because of the zero byte in the literal. The segment length
    // 0x11 is 17: two bytes for itself, one for the precision, four for the size, one for the
    // number of components and nine for the three components.
    jpeg += std::string("\xFF\xC0\x00\x11\x08", 5);
    // Height comes before width in a frame header. For 1234 by 567 the bytes are 02 37 and then 04
    // D2.
    jpeg += (char)(height >> 8);
    jpeg += (char)(height & 0xFF);
    jpeg += (char)(width >> 8);
    jpeg += (char)(width & 0xFF);
    jpeg += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 12);
    return jpeg;
}

TEST(ComicBookEngine, LargePagesAreMeasuredFromTheirHeaders) {
    TempDir dir;
    std::string large = SolidBmp(400, 300);  // well beyond the bytes read for a header
    struct Case {
        const char* name;
        std::string bytes;
        // The size the page must report, in pixels with the origin at zero.
        RectDbl box;
    };
    const Case cases[] = {
        {"1.bmp", large, RectDbl(0, 0, 400, 300)},
        // Cut short: the header still tells the size.
        {"2.bmp", large.substr(0, 100000), RectDbl(0, 0, 400, 300)},
        {"3.bmp", SolidBmp(20, 10), RectDbl(0, 0, 20, 10)},
        // The frame header far behind the first bytes read: the prefix grows to reach it.
        {"4.jpg", JpegHeaderAfterSegments(1234, 567, 5000), RectDbl(0, 0, 1234, 567)},
        {"5.jpg", JpegHeaderAfterSegments(2000, 3000, 300000), RectDbl(0, 0, 2000, 3000)},
        // Exactly as long as the first prefix, header at its very end.
        {"6.jpg", JpegHeaderAfterSegments(77, 88, 4096 - 2 - 4 - 4 - 19 - 2).substr(0, 4096), RectDbl(0, 0, 77, 88)},
        // Beyond every prefix: the whole entry decides (no picture, no size).
        {"7.jpg", JpegHeaderAfterSegments(50, 60, 1200000), RectDbl(0, 0, 50, 60)},
    };
    Entries entries;
    // The names begin with rising digits, so sorting keeps the order of the table and page i + 1
    // belongs to cases[i].
    for (const Case& c : cases) entries.push_back({c.name, c.bytes});
    auto engine = OpenComic(dir.Write("large.cbz", MakeZip(entries)));
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), (int)std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        RectDbl box = engine->GetPageBox((int)i + 1);
        EXPECT_EQ(box, cases[i].box) << cases[i].name << ": " << box.dx << " x " << box.dy;
    }
    // Only the first page is rendered, as it has a complete picture behind its header. A quarter
    // of 400 by 300 is 100 by 75.
    auto bitmap = engine->RenderPageBitmap(1, 0.25f, 0, nullptr, RenderPurpose_Print, nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->size, SizeInt(100, 75));
}

TEST(ComicBookEngine, OpensFromAStreamAndClonesIt) {
    // The entries are stored in the order b, a, and the pages must come out as a, b: sorting
    // applies to streams as well as to files.
    std::string zip = MakeZip({{"b.bmp", SolidBmp(7, 3)}, {"a.bmp", SolidBmp(6, 3)}},
                              R"({"ComicBookInfo/1.0":{"title":"Streamed"}})");
    IStream* stream = StreamFromBytes(zip.data(), zip.size());
    ASSERT_TRUE(stream);
    // Declared before the engine and the clone, so it is destroyed after both.
    StreamRef ref(stream);
    auto engine = OpenComicBookStream(stream);
    ASSERT_TRUE(engine);
    // A book opened from a stream has no path, so neither loading its bytes nor cloning it can go
    // back to a file name.
    EXPECT_EQ(engine->GetFilePath(), nullptr);
    EXPECT_EQ(PageWidths(*engine), (std::vector<int>{6, 7}));
    EXPECT_EQ(Property(*engine, DocProperty_Title), "Streamed");
    size_t size = 0;
    OwnedBytes bytes = engine->LoadFileBytes(&size);
    ASSERT_TRUE(bytes);
    // Built with an explicit size because an archive contains zero bytes. The whole archive must
    // come back unchanged.
    EXPECT_EQ(std::string((const char*)bytes.get(), size), zip);
    auto clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    EXPECT_EQ(PageWidths(*clone), (std::vector<int>{6, 7}));

    std::string junk(500, 'j');
    IStream* bad = StreamFromBytes(junk.data(), junk.size());
    StreamRef badRef(bad);
    EXPECT_FALSE(OpenComicBookStream(bad));
}

TEST(ComicBookEngine, WritesPdfWithPropertiesAndEveryPage) {
    TempDir dir;
    std::string pdf = dir.File("book.pdf");
    auto engine = OpenComic(CorpusFile("cbr/captain-science-001-rar5.cbr"));
    ASSERT_TRUE(engine);
    // Fatal on failure, as everything after it reads the written file.
    ASSERT_TRUE(engine->WriteAsPdf(ToWideString(pdf).c_str()));
    EngineKind kind = EngineKind_None;
    // Opening the result again checks the pages and properties as stored in the PDF, not as held
    // by the first engine.
    auto back = OpenEngineForFile(ToWideString(pdf).c_str(), nullptr, &kind);
    ASSERT_TRUE(back);
    EXPECT_EQ(kind, EngineKind_Pdf);
    EXPECT_EQ(back->GetPageCount(), 5);
    EXPECT_EQ(Property(*back, DocProperty_Title), "The Beginning; The End");
    EXPECT_EQ(Property(*back, DocProperty_Author), "Joe Orlando, Wally Wood");
    // 96 pixels to the inch: 114 pixels are 85.5 points.
    EXPECT_NEAR(back->GetPageBox(1).dx, 85.5, 0.01);
}

// A page entry that would inflate past what any picture can need (here 2 GiB of zeros packed
// into 2 MB) is refused from its declared size: nothing of it is inflated, however often the
// print path measures the page and retries it at coarser zooms; the other page prints.
TEST(ComicBookEngine, EntryPastTheCapIsRefusedBeforeItIsInflated) {
    TempDir dir;
    std::string zip = imageset::ZerosZip("1.png", 0x80000000u, {{"2.bmp", SolidBmp(8, 6)}});
    // Makes sure that the zeros were really packed. The limit on bytes read further down is a
    // fraction of the archive size and would say little about an archive stored at full length.
    ASSERT_LT(zip.size(), 4u << 20);
    std::string path = dir.Write("bomb.cbz", zip);
    auto engine = OpenComic(path);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 2);
    // The peak is reset and the starting values are taken after opening, so the cost of listing
    // the entries is not counted.
    imageset::ResetPeakMemory();
    long memoryBefore = imageset::PeakMemoryKiB();
    uint64_t readBefore = imageset::BytesReadSoFar();
    // Runs five times, with factors 1, 2, 4, 8 and 16, as a print path would that retries at
    // coarser zooms. The box must stay empty and the bitmap null each time.
    for (int factor = 1; factor < 32; factor *= 2) {
        EXPECT_TRUE(engine->GetPageBox(1).IsEmpty());
        EXPECT_FALSE(engine->RenderPageBitmap(1, 1.0f / factor, 0, nullptr, RenderPurpose_Print, nullptr));
    }
    // The packed zeros make up nearly the whole archive, so reading them even once would exceed an
    // eighth of its size.
    EXPECT_LT(imageset::BytesReadSoFar() - readBefore, zip.size() / 8) << "the packed entry was read";
    // The counter is in KiB, so the limit is 64 MiB, far below the 2 GiB the entry declares.
    EXPECT_LT(imageset::PeakMemoryKiB() - memoryBefore, 64 * 1024) << "KiB more at the peak";
    auto good = engine->RenderPageBitmap(2, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size, SizeInt(8, 6));
}

// A page that cannot be measured (its entry is damaged past its header) is extracted to be
// measured once, not each time the print path asks for its box.
TEST(ComicBookEngine, UnmeasurablePageIsExtractedOnce) {
    TempDir dir;
    // 32 MiB of zeros: no header tells a size, decoding fails.
    std::string zip = imageset::ZerosZip("1.png", 32u << 20, {{"2.bmp", SolidBmp(8, 6)}});
    std::string path = dir.Write("damaged.cbz", zip);
    auto engine = OpenComic(path);
    ASSERT_TRUE(engine);
    uint64_t readBefore = imageset::BytesReadSoFar();
    EXPECT_TRUE(engine->GetPageBox(1).IsEmpty());
    // The cost of one extraction, used as the yardstick for the total below.
    uint64_t once = imageset::BytesReadSoFar() - readBefore;
    // Five more rounds, each asking for the box and for a bitmap. Both must keep failing, with the
    // earlier failure remembered.
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(engine->GetPageBox(1).IsEmpty());
        EXPECT_FALSE(engine->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr));
    }
    uint64_t all = imageset::BytesReadSoFar() - readBefore;
    // Guards the comparison that follows: if the first measurement had read next to nothing, a
    // limit of three times that amount would mean little.
    EXPECT_GT(once, 16u * 1024) << "the first measurement extracts the entry";
    // One extraction to measure and one to decode come to about twice `once`. Extracting again in
    // each of the five rounds would bring at least six times as much.
    EXPECT_LT(all, 3 * once) << "measured and decoded once each";
}

} // namespace
