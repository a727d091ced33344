// The XPS engine over packages built in the tests and the corpus: recognition, opening (files,
// folders, streams, OpenXPS, pieces, damaged packages), page boxes, properties, elements and
// their destinations, named targets, the outline, text with detected links, copies and clones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineFactory.h"
#include "XpsEngine.h"
#include "XpsFixtures.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "utils/ArchiveFile.h"
#include "utils/InlineVec.h"
#include "utils/TextUtils.h"

namespace {

using namespace xpsfixture;
using imageset::TempDir;

std::u16string Wide(const std::string& s) { return ToWideString(s); }
// A null text becomes "<null>", so an expected value can tell "no value" apart from an empty
// string.
std::string Utf8(const OwnedWStr& text) { return text ? ToUtf8String(text.get()) : std::string("<null>"); }

// Packs the parts into a ZIP in memory and loads it; null stands for a failed stream or a failed
// load. The local stream handle ends with this call, so the tests rely on the engine to keep
// whatever it needs from it. Tests that want the warnings of a failed load build the engine
// themselves, because here it is destroyed.
std::unique_ptr<XpsDocEngine> OpenParts(const Parts& parts) {
    StreamRef stream(ZipStream(parts));
    auto engine = std::make_unique<XpsDocEngine>();
    if (!stream || !engine->Load(stream.Get())) return nullptr;
    return engine;
}

std::string CorpusXps(const char* name) { return std::string(VREL_CORPUS_DIR) + "/xps/" + name; }

// Matches any part of a recorded warning, case-sensitively, so callers can leave out the variable
// rest of a message.
bool HasWarning(XpsDocEngine& engine, const std::string& text) {
    for (const std::string& w : engine.RecentWarnings())
        if (w.find(text) != std::string::npos) return true;
    return false;
}

// Writes the parts as files below dir.
void WriteTree(const TempDir& dir, const Parts& parts) {
    for (const auto& [name, data] : parts) {
        std::filesystem::path path = std::filesystem::path(dir.path) / name;
        // An ofstream does not create folders, so a part such as "Documents/1/Pages/1.fpage" needs
        // its parents made first.
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps line ends and UTF-16 bytes as they are. The temporary stream closes at
        // the end of the statement, so the file is complete before anything opens it.
        std::ofstream(path, std::ios::binary) << data;
    }
}

// A document outline on the sample: "First" (page 1, target Top) with the child "Second"
// (page 2, target Chapter2), then "Web" (an address).
Parts WithOutline(Parts parts) {
    // The relationships of a part live in "_rels" beside it, and Target is relative to the folder
    // of FixedDoc.fdoc. "Structure/DocStructure.struct" thus resolves to
    // Documents/1/Structure/DocStructure.struct, which must stay the name of the part added next.
    parts.push_back({"Documents/1/_rels/FixedDoc.fdoc.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/documentstructure\" "
                     "Target=\"Structure/DocStructure.struct\" Id=\"S\"/></Relationships>"});
    // Nesting comes only from OutlineLevel: the levels 1, 2, 1 make "Second" a child of "First"
    // and "Web" the next sibling of "First".
    parts.push_back({"Documents/1/Structure/DocStructure.struct",
                     "<DocumentStructure xmlns=\"http://schemas.microsoft.com/xps/2005/06/documentstructure\">"
                     "<DocumentStructure.Outline><DocumentOutline>"
                     "<OutlineEntry OutlineLevel=\"1\" OutlineTarget=\"/Documents/1/Pages/1.fpage#Top\" Description=\"First\"/>"
                     "<OutlineEntry OutlineLevel=\"2\" OutlineTarget=\"/Documents/1/Pages/2.fpage#Chapter2\" "
                     "Description=\"Second\"/>"
                     "<OutlineEntry OutlineLevel=\"1\" OutlineTarget=\"http://example.com/web\" Description=\"Web\"/>"
                     "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>"});
    return parts;
}

// Runs the recognition once by name and once by content, then checks that the factory picks an
// engine to match. The archives have neutral names such as "doc.bin", so the name cannot help when
// the content is asked for.
TEST(XpsEngineTest, Recognition) {
    TempDir dir;
    std::string xps = dir.Write("doc.bin", ZipBytes(SamplePackage()));
    std::string pieces = dir.Write("pieces.bin", ZipBytes(Interleaved(SamplePackage(), "_rels/.rels", 2)));
    // With a count of 1 the relationships part is stored as a single piece, which is the first and
    // the last at once.
    std::string lastOnly = dir.Write("last.bin", ZipBytes(Interleaved(SamplePackage(), "_rels/.rels", 1)));
    std::string zip = dir.Write("other.zip", ZipBytes({{"a.txt", "x"}}));
    std::string text = dir.Write("text.xps", "not a package");
    std::filesystem::create_directories(dir.File("unpacked/_rels"));
    std::ofstream(dir.File("unpacked/_rels/.rels")) << RootRels();
    // Here ".rels" is itself a folder, as unpacking an interleaved package leaves it. It stays
    // empty, so recognition goes by its presence and not by what it holds.
    std::filesystem::create_directories(dir.File("unpacked-pieces/_rels/.rels"));
    std::filesystem::create_directories(dir.File("plain-folder"));
    // With sniff false only the name counts: "a.xps" need not exist, and text.xps passes although
    // it is no package. With sniff true only the content counts, so the same text.xps fails, and
    // so does a path where nothing exists.
    struct Case {
        std::string path;
        bool sniff;
        bool xps;
    } cases[] = {
        {"a.xps", false, true},       {"A.OXPS", false, true},         {"a.xps.pdf", false, false},
        {"xps", false, false},        {xps, true, true},               {pieces, true, true},
        {lastOnly, true, true},       {zip, true, false},              {text, true, false},
        {text, false, true},          {dir.File("unpacked"), true, true}, {dir.File("unpacked") + "/", true, true},
        {dir.File("unpacked-pieces"), true, true}, {dir.File("plain-folder"), true, false},
        {dir.File("missing.xps"), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LooksLikeXps(Wide(c.path).c_str(), c.sniff), c.xps) << c.path << (c.sniff ? " by content" : " by name");
    }
    // A null path is refused in both modes.
    EXPECT_FALSE(LooksLikeXps(nullptr, true));
    EXPECT_FALSE(LooksLikeXps(nullptr, false));

    // The factory: by name, by content under another name, a folder; a broken one opens nothing.
    struct FactoryCase {
        std::string path;
        EngineKind kind;
    } factoryCases[] = {
        {dir.Write("named.xps", ZipBytes(SamplePackage())), EngineKind_Xps},
        {xps, EngineKind_Xps},
        {dir.File("unpacked"), EngineKind_None},  // a folder without pages opens nothing
        {text, EngineKind_None},
    };
    for (const FactoryCase& c : factoryCases) {
        // 99 is not a kind the factory is expected to report, so the next check also proves that
        // kind is written when nothing opens.
        EngineKind kind = (EngineKind)99;
        auto engine = OpenEngineForFile(Wide(c.path).c_str(), nullptr, &kind);
        EXPECT_EQ(kind, c.kind) << c.path;
        EXPECT_EQ(engine != nullptr, c.kind != EngineKind_None) << c.path;
    }
}

TEST(XpsEngineTest, OpeningPackages) {
    // Opening needs a start part, a sequence and at least one page. Broken markup inside a page or
    // in the core properties does not stop it: the page count stays 2 in both cases. The last case
    // adds a second top-level element after the relationships, so that part has no single root.
    struct Case {
        const char* label;
        Parts parts;
        int pages;            // 0: does not open
        const char* warning;  // "" for none expected
    } cases[] = {
        {"XPS", SamplePackage(), 2, ""},
        {"OpenXPS namespaces", ToOpenXps(SamplePackage()), 2, ""},
        {"interleaved pieces everywhere",
         Interleaved(Interleaved(Interleaved(SamplePackage(), "Documents/1/Pages/2.fpage", 4), "FixedDocSeq.fdseq", 2),
                     "_rels/.rels", 3),
         2, ""},
        {"no pages",
         Replacing(SamplePackage(), "Documents/1/FixedDoc.fdoc",
                   std::string("<FixedDocument xmlns=\"") + kXpsNamespace + "\"/>"),
         0, "document has no pages"},
        {"no start part", Replacing(SamplePackage(), "_rels/.rels", "<Relationships/>"), 0, ""},
        {"sequence missing", Without(SamplePackage(), "FixedDocSeq.fdseq"), 0, ""},
        {"page markup broken", Replacing(SamplePackage(), "Documents/1/Pages/1.fpage", "<FixedPage Width=\"1"), 2, ""},
        {"core properties broken", Replacing(SamplePackage(), "docProps/core.xml", "<cp:coreProperties><dc:title>"), 2,
         ""},
        {"relationships without root", Replacing(SamplePackage(), "_rels/.rels", RootRels() + "<extra/>"), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StreamRef stream(ZipStream(c.parts));
        // The engine is built here and not through OpenParts, since its warnings are read even
        // after a load that failed.
        XpsDocEngine engine;
        bool opened = engine.Load(stream.Get());
        EXPECT_EQ(opened, c.pages > 0);
        if (opened) {
            EXPECT_EQ(engine.GetPageCount(), c.pages);
        }
        // An empty string skips the check; it does not demand that the engine has recorded no
        // warnings.
        if (*c.warning) {
            EXPECT_TRUE(HasWarning(engine, c.warning));
        }
    }
    // Bytes that are no package, or a package cut short.
    std::string whole = ZipBytes(SamplePackage());
    // The first half of the archive lacks the central directory, which a ZIP keeps at its end. The
    // last two thirds keep that directory but lose the entries at the front, so its stored offsets
    // no longer fit.
    const std::string damaged[] = {"", "PK\x03\x04", "junk junk junk", whole.substr(0, whole.size() / 2),
                                   whole.substr(whole.size() / 3)};
    for (const std::string& bytes : damaged) {
        StreamRef stream(StreamFromBytes(bytes.data(), bytes.size()));
        XpsDocEngine engine;
        EXPECT_FALSE(engine.Load(stream.Get())) << bytes.size() << " bytes";
    }
    XpsDocEngine none;
    // The casts pick the overload; a bare nullptr would fit both the stream and the path version.
    EXPECT_FALSE(none.Load((IStream*)nullptr));
    EXPECT_FALSE(none.Load((const WCHAR*)nullptr));
    EXPECT_EQ(CreateXpsEngineFromFile(u"/nonexistent/doc.xps"), nullptr);
}

TEST(XpsEngineTest, PageBoxesBeforeAndAfterLoading) {
    // Page sizes are given in 1/96 inch and boxes in points, so each length is multiplied by 0.75:
    // 816 x 1056 becomes 612 x 792, and 100.5 x 200 becomes 75.375 x 150. Fractions are kept, not
    // rounded.
    struct Case {
        const char* label;
        std::string page;
        RectDbl box;
    } cases[] = {
        {"816 x 1056", FixedPage(""), RectDbl(0, 0, 612, 792)},
        {"fractions", FixedPage("", "100.5", "200"), RectDbl(0, 0, 75.375, 150)},
        {"UTF-16 with a declaration",
         Utf16Le("<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n" + FixedPage("", "96", "192")), RectDbl(0, 0, 72, 144)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto engine = OpenParts(Replacing(SamplePackage(), "Documents/1/Pages/2.fpage", c.page));
        ASSERT_TRUE(engine);
        // This call must come before PreloadPage, as it tests the size read from the part alone.
        // The null element list on the next line proves that the page is still unloaded.
        EXPECT_EQ(engine->GetPageBox(2), c.box) << "before loading";
        EXPECT_EQ(engine->GetPageElements(2), nullptr) << "the size did not load the page";
        ASSERT_TRUE(engine->PreloadPage(2));
        EXPECT_EQ(engine->GetPageBox(2), c.box) << "after loading";
    }
    // A start tag longer than the first bytes read of a part is read whole.
    std::string longTag = FixedPage("", "192", "96");
    // The attribute goes in at the first space, ahead of the width and height, which pushes both
    // some 40000 bytes into the part. A reader that stops after a fixed first block would not find
    // them.
    longTag.insert(longTag.find(' '), " xmlns:long=\"urn:" + std::string(40000, 'x') + "\"");
    auto engine = OpenParts(Replacing(SamplePackage(), "Documents/1/Pages/2.fpage", longTag));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetPageBox(2), RectDbl(0, 0, 144, 72));
    // Page numbers run from 1 to the page count, here 2; on either side the box is empty.
    EXPECT_EQ(engine->GetPageBox(0), RectDbl());
    EXPECT_EQ(engine->GetPageBox(3), RectDbl());
    // The page is 144 x 72 points. Zoom 2 makes it 288 x 144, and the turn by 90 degrees swaps the
    // sides to 144 x 288, with the corner still at 0, 0.
    EXPECT_EQ(engine->MapRect(RectDbl(0, 0, 144, 72), 2, 2.0f, 90), RectDbl(0, 0, 144, 288));
    // The last argument asks for the inverse mapping, so there and back must give the start point.
    // The comparison allows for rounding in the zoom and the turn.
    PointDbl back = engine->MapPoint(engine->MapPoint(PointDbl(10, 20), 2, 1.5f, 270), 2, 1.5f, 270, true);
    EXPECT_NEAR(back.x, 10, 1e-4);
    EXPECT_NEAR(back.y, 20, 1e-4);
}

// Spoils the checksum the archive stores for the named part, in its local and central headers.
static void CorruptStoredChecksum(std::string& zip, const std::string& name) {
    for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
        // The third signature byte tells the headers apart. A local header (3) has 30 fixed bytes
        // before the name and its CRC at offset 14; a central one (1) has 46 and 16. Both copies
        // are changed, so it does not matter which one a reader trusts.
        size_t headerSize = signature[2] == 3 ? 30 : 46, crcAt = signature[2] == 3 ? 14 : 16;
        for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
            // Flipping bits with XOR always yields a different byte, whatever the checksum was.
            if (zip.compare(at + headerSize, name.size(), name) == 0) zip[at + crcAt] ^= 0x55;
        }
    }
}

TEST(XpsEngineTest, PagesTheRendererCannotDraw) {
    // MuPDF never finishes such a page: it is not loaded, the others draw, nothing hangs.
    std::string glyphs = "<Glyphs Fill=\"#FF000000\" FontUri=\"/Resources/none.ttf\" FontRenderingEmSize=\"20\" "
                         "OriginX=\"96\" OriginY=\"96\" UnicodeString=\"ab\" Indices=\"12.5\"/>";
    // The same glyphs are reached in two ways: directly in the page, and through a resource
    // dictionary that the page only names. The check before loading has to follow that reference.
    Parts direct = Replacing(SamplePackage(), "Documents/1/Pages/1.fpage", FixedPage(glyphs));
    Parts remote = Replacing(SamplePackage(), "Documents/1/Pages/1.fpage",
                             FixedPage("<FixedPage.Resources><ResourceDictionary Source=\"../Dict.dict\"/>"
                                       "</FixedPage.Resources>"));
    // The page lies in Documents/1/Pages, so its "../Dict.dict" leads to this name.
    remote.push_back({"Documents/1/Dict.dict",
                      std::string("<ResourceDictionary xmlns=\"") + kXpsNamespace + "\"><Canvas x:Key=\"c\">" + glyphs +
                          "</Canvas></ResourceDictionary>"});
    // A page whose stored checksum is wrong cannot be read here, while MuPDF draws it unread.
    std::string crc = ZipBytes(SamplePackage());
    CorruptStoredChecksum(crc, "Documents/1/Pages/1.fpage");
    StreamRef crcStream(StreamFromBytes(crc.data(), crc.size()));
    XpsDocEngine crcEngine;
    // The package as a whole still opens; the bad checksum costs only page 1, and page 2 loads as
    // usual.
    ASSERT_TRUE(crcEngine.Load(crcStream.Get()));
    EXPECT_FALSE(crcEngine.PreloadPage(1));
    EXPECT_TRUE(HasWarning(crcEngine, "cannot check part '/Documents/1/Pages/1.fpage' of page 1"));
    EXPECT_TRUE(crcEngine.PreloadPage(2));

    // A stray number follows the closing Z, which takes no arguments, so the path data cannot be
    // parsed to its end.
    Parts geometry = Replacing(SamplePackage(), "Documents/1/Pages/1.fpage",
                               FixedPage("<Canvas Clip=\"M 0,0 L 10,0 L 10,10 Z 5\"/>"));
    struct Case {
        const Parts* parts;
        const char* warning;
    } cases[] = {
        {&direct, "Glyphs Indices that cannot be drawn on page 1"},
        {&remote, "Glyphs Indices that cannot be drawn on page 1"},
        {&geometry, "path geometry that cannot be drawn on page 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        auto engine = OpenParts(*c.parts);
        ASSERT_TRUE(engine);
        // The size is known although the page is refused, since it comes from the page's start tag
        // and not from a loaded page.
        EXPECT_EQ(engine->GetPageBox(1), RectDbl(0, 0, 612, 792));
        EXPECT_FALSE(engine->PreloadPage(1));
        EXPECT_EQ(engine->RenderPageBitmap(1, 0.5f, 0), nullptr);
        EXPECT_EQ(engine->GetPageText(1, u"\n"), nullptr);
        EXPECT_TRUE(HasWarning(*engine, c.warning));
        // Refusing page 1 must not harm the rest of the document: page 2 still renders from the
        // same engine.
        EXPECT_TRUE(engine->RenderPageBitmap(2, 0.5f, 0));
    }

    // A fuzzer's find, cut down: relationships whose stored checksum is wrong, which MuPDF follows
    // and the package cannot read, lead to a page whose curve lacks its points. The package then
    // lists no page to check, so none is loaded.
    std::string unlisted = ZipBytes(Replacing(SamplePackage(), "Documents/1/Pages/1.fpage",
                                              FixedPage("<Path Fill=\"#000000\" Data=\" C 386.32,162.988\"/>")));
    CorruptStoredChecksum(unlisted, "_rels/.rels");
    StreamRef unlistedStream(StreamFromBytes(unlisted.data(), unlisted.size()));
    XpsDocEngine unlistedEngine;
    // Loading succeeds because the renderer reads the relationships in spite of the checksum. The
    // refusal comes only when a page is asked for.
    ASSERT_TRUE(unlistedEngine.Load(unlistedStream.Get()));
    EXPECT_FALSE(unlistedEngine.PreloadPage(1));
    EXPECT_EQ(unlistedEngine.RenderPageBitmap(1, 0.5f, 0), nullptr);

    // A fuzzer's find: a text page whose Indices end in stray bytes.
    auto found = CreateXpsEngineFromFile(
        Wide(std::string(VREL_SOURCE_DIR) + "/tests/data/fuzz/xps/glyph-indices-endless-loop.xps").c_str());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->RenderPageBitmap(1, 0.2f, 0), nullptr);
    // The results are ignored on purpose. These pages may draw or be refused; what matters is that
    // each call returns.
    for (int pageNo = 2; pageNo <= found->GetPageCount(); pageNo++) {
        found->RenderPageBitmap(pageNo, 0.2f, 0);
        found->GetPageText(pageNo, u"\n");
    }
}

TEST(XpsEngineTest, Properties) {
    // Opens each package and compares the properties as text, with "<null>" for one that has no
    // value. In the second case the core properties part is still in the package, but no
    // relationship leads to it, so nothing is read from it.
    struct Case {
        const char* label;
        Parts parts;
        const char* title;
        const char* author;
        const char* created;
    } cases[] = {
        {"trimmed title", SamplePackage(), "Sample Title", "Test Writer", "2024-01-02T03:04:05Z"},
        {"no core-properties relationship", Replacing(SamplePackage(), "_rels/.rels", RootRels()), "<null>", "<null>",
         "<null>"},
        {"OpenXPS", ToOpenXps(SamplePackage()), "Sample Title", "Test Writer", "2024-01-02T03:04:05Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto engine = OpenParts(c.parts);
        ASSERT_TRUE(engine);
        EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Title)), c.title);
        EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Author)), c.author);
        EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Created)), c.created);
        EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Subject)), "<null>");
        EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Producer)), "<null>");
        EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Fonts)), "<null>");  // no text, no fonts
    }
    // The markup ends inside a start tag. The document still opens, the trouble is recorded as a
    // warning, and the title has no value.
    auto broken = OpenParts(Replacing(SamplePackage(), "docProps/core.xml", "<cp:coreProperties><dc:title"));
    ASSERT_TRUE(broken);
    EXPECT_TRUE(HasWarning(*broken, "Couldn't load document properties"));
    EXPECT_EQ(Utf8(broken->GetDocProperty(DocProperty_Title)), "<null>");

    // Corpus fonts: one line per font with its part, in natural order.
    auto engine = CreateXpsEngineFromFile(Wide(CorpusXps("office-text-4-fonts.xps")).c_str());
    ASSERT_TRUE(engine);
    // Two of the lines are both "Aptos Regular" and differ only in their part, so fonts with equal
    // names are not merged.
    EXPECT_EQ(Utf8(engine->GetDocProperty(DocProperty_Fonts)),
              "Aptos Bold (2B6D30FE-2857-7BE6-8635-2A72642C3567.odttf)\n"
              "Aptos Italic (2D353D72-6F19-7ED4-9D74-C6746E1EF976.odttf)\n"
              "Aptos Regular (46CB04D7-2484-638C-0915-450F2425C103.odttf)\n"
              "Aptos Regular (730D6ABA-677F-1EDB-E543-DB1768255E28.odttf)");
}

struct ExpectedElement {
    ElementKind kind;
    RectDbl area;
    TargetKind target;
    int targetPage;
    RectDbl targetArea;
    const char* value;
};

// Compares one element of page 1 with its expectation. An ASSERT in here leaves only this helper,
// so the calling test goes on with its next element.
void ExpectElement(PageItem& item, const ExpectedElement& e) {
    EXPECT_EQ(item.Kind(), e.kind);
    EXPECT_EQ(item.Page(), 1);
    EXPECT_EQ(item.Area(), e.area);
    EXPECT_EQ(Utf8(item.TextValue()), e.value);
    NavTarget* dest = item.Destination();
    // Images have no destination, so the target fields of their expectation are not looked at.
    if (e.kind == ElementKind_Image) {
        EXPECT_EQ(dest, nullptr);
        return;
    }
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->Kind(), e.target);
    EXPECT_EQ(dest->Page(), e.targetPage);
    EXPECT_EQ(dest->Area(), e.targetArea);
}

// All four coordinates hold the "no area" marker. This is not the same as an empty RectDbl(): web
// addresses and links to a page without a "#" give this value, while a link with an unknown or
// empty name gives the empty one.
const RectDbl kKeepView(kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate);
// Areas are in points, as x, y, width and height. The target is the area on page 2 that the name
// Chapter2 stands for.
const ExpectedElement kLinkA = {ElementKind_Link, RectDbl(72, 216, 144, 72), Target_Page, 2, RectDbl(72, 144, 144, 72),
                                "<null>"};
const ExpectedElement kLinkB = {ElementKind_Link, RectDbl(288, 216, 144, 72), Target_Web, 0, kKeepView,
                                "http://example.com/page"};
const ExpectedElement kImage = {ElementKind_Image, RectDbl(72, 432, 72, 72), Target_None, 0, RectDbl(), "<null>"};

TEST(XpsEngineTest, PageElementsAndDestinations) {
    auto engine = OpenParts(SamplePackage());
    ASSERT_TRUE(engine);
    // Both calls must stay ahead of PreloadPage, because they show that asking for elements does
    // not load a page by itself.
    EXPECT_EQ(engine->GetPageElements(1), nullptr) << "only loaded pages have elements";
    EXPECT_EQ(engine->GetElementAt(1, PointDbl(100, 250)), nullptr);
    ASSERT_TRUE(engine->PreloadPage(1));

    std::unique_ptr<PageItemList> elements = engine->GetPageElements(1);
    ASSERT_TRUE(elements);
    // The order of the list is tested too: link B comes before link A, and the image follows the
    // links.
    const ExpectedElement order[] = {kLinkB, kLinkA, kImage};
    // An ASSERT, because the loop indexes the expected order by the same count and the picture is
    // then taken from index 2.
    ASSERT_EQ(elements->size(), std::size(order));
    for (size_t i = 0; i < elements->size(); i++) {
        SCOPED_TRACE(i);
        ExpectElement(*(*elements)[i], order[i]);
    }
    std::unique_ptr<PageBitmap> picture = (*elements)[2]->Picture();
    ASSERT_TRUE(picture);
    // This is the size of the picture itself, not the 72 x 72 points it covers on the page.
    EXPECT_EQ(picture->size, SizeInt(64, 64));

    // The first two points lie exactly on corners: the top left of link A, and the bottom right of
    // link B at 288 + 144 = 432 and 216 + 72 = 288. The last point is clear of all three elements.
    struct Point {
        PointDbl pt;
        const ExpectedElement* element;  // null: none
    } points[] = {
        {PointDbl(72, 216), &kLinkA},  // edges count
        {PointDbl(432, 288), &kLinkB},
        {PointDbl(100, 450), &kImage},
        {PointDbl(500, 700), nullptr},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(testing::Message() << p.pt.x << "," << p.pt.y);
        std::unique_ptr<PageItem> item = engine->GetElementAt(1, p.pt);
        ASSERT_EQ(item != nullptr, p.element != nullptr);
        if (item) ExpectElement(*item, *p.element);
    }
}

TEST(XpsEngineTest, LinkTargetsWithoutElementsOrNames) {
    // Links to a declared target without a measurable element, to a name no target has, to a
    // page without a target, and with an empty name.
    std::string page1 = FixedPage(
        "<Path Data=\"M 0,0 L 96,0 L 96,96 Z\" Fill=\"#000000\" FixedPage.NavigateUri=\"#Chapter2\"/>"
        "<Path Data=\"M 0,96 L 96,96 L 96,192 Z\" Fill=\"#000000\" FixedPage.NavigateUri=\"#Nowhere\"/>"
        "<Path Data=\"M 0,192 L 96,192 L 96,288 Z\" Fill=\"#000000\" FixedPage.NavigateUri=\"/Documents/1/Pages/2.fpage\"/>"
        "<Path Data=\"M 0,288 L 96,288 L 96,384 Z\" Fill=\"#000000\" FixedPage.NavigateUri=\"/Documents/1/Pages/2.fpage#\"/>");
    Parts parts = Replacing(SamplePackage(), "Documents/1/Pages/1.fpage", page1);
    // Page 2 becomes empty and measures 960 x 480, which is 720 x 360 points. Chapter2 thus has no
    // element left to measure, and its link falls back to the whole page.
    parts = Replacing(parts, "Documents/1/Pages/2.fpage", FixedPage("", "960", "480"));
    auto engine = OpenParts(parts);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->PreloadPage(1));
    // The four triangles are 96 units high, or 72 points, so they start at y = 0, 72, 144 and 216.
    // Each point lies 20 points below the top of its link.
    struct Case {
        PointDbl pt;
        TargetKind kind;
        int page;
        RectDbl area;
    } cases[] = {
        {PointDbl(50, 20), Target_Page, 2, RectDbl(0, 0, 720, 360)},  // whole page: no element named so
        {PointDbl(50, 92), Target_Page, 1, RectDbl()},  // no target of that name: the link's own page
        {PointDbl(50, 164), Target_Page, 2, kKeepView},
        {PointDbl(50, 236), Target_Page, 2, RectDbl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt.y);
        std::unique_ptr<PageItem> item = engine->GetElementAt(1, c.pt);
        ASSERT_TRUE(item);
        NavTarget* dest = item->Destination();
        ASSERT_TRUE(dest);
        EXPECT_EQ(dest->Kind(), c.kind);
        EXPECT_EQ(dest->Page(), c.page);
        EXPECT_EQ(dest->Area(), c.area);
    }
}

TEST(XpsEngineTest, NamedDestinations) {
    auto engine = OpenParts(SamplePackage());
    ASSERT_TRUE(engine);
    // A name must match everything after the "#", so "pter2" finds nothing. One leading "#" may be
    // given or left out. "2.fpage#Chapter2" is looked up as "#2.fpage#Chapter2", which ends no
    // target.
    struct Case {
        const char16_t* name;
        int page;  // 0: not found
        RectDbl area;
    } cases[] = {
        {u"chapter2", 2, RectDbl(72, 144, 144, 72)},  // the end of "...2.fpage#Chapter2", any case
        {u"#CHAPTER2", 2, RectDbl(72, 144, 144, 72)},
        {u"Top", 1, RectDbl(72, 72, 72, 36)},
        {u"pter2", 0, RectDbl()},
        {u"2.fpage#Chapter2", 0, RectDbl()},  // a "#" goes in front
        {u"", 0, RectDbl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8String(c.name));
        std::unique_ptr<NavTarget> dest = engine->ResolveNamedDest(c.name);
        ASSERT_EQ(dest != nullptr, c.page > 0);
        if (!dest) continue;
        EXPECT_EQ(dest->Kind(), Target_Page);
        EXPECT_EQ(dest->Page(), c.page);
        EXPECT_EQ(dest->Area(), c.area);
    }
    EXPECT_EQ(engine->ResolveNamedDest(nullptr), nullptr);
}

// Without a structure part there is no outline at all. With one, the tree is checked by its links,
// and the missing siblings at the end show that no entries were added.
TEST(XpsEngineTest, Outline) {
    auto plain = OpenParts(SamplePackage());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->HasOutline());
    EXPECT_EQ(plain->GetOutline(), nullptr);

    auto engine = OpenParts(WithOutline(SamplePackage()));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->HasOutline());
    std::unique_ptr<OutlineItem> outline = engine->GetOutline();
    ASSERT_TRUE(outline);
    struct Expected {
        OutlineItem* item;
        const char* title;
        int id;
        int page;
        TargetKind kind;
        RectDbl area;
    };
    OutlineItem* first = outline.get();
    // The table below follows child and next, so both must be there before it is built.
    ASSERT_TRUE(first->child);
    ASSERT_TRUE(first->next);
    // The ids count the entries in reading order, a child before the next sibling of its parent.
    // An address has no page, hence page 0.
    const Expected expected[] = {
        {first, "First", 1, 1, Target_Page, RectDbl(72, 72, 72, 36)},
        {first->child, "Second", 2, 2, Target_Page, RectDbl(72, 144, 144, 72)},
        {first->next, "Web", 3, 0, Target_Web, kKeepView},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.title);
        EXPECT_EQ(ToUtf8String(e.item->title.get()), e.title);
        EXPECT_EQ(e.item->id, e.id);
        EXPECT_EQ(e.item->pageNo, e.page);
        NavTarget* dest = e.item->Destination();
        ASSERT_TRUE(dest);
        EXPECT_EQ(dest->Kind(), e.kind);
        EXPECT_EQ(dest->Page(), e.page);
        EXPECT_EQ(dest->Area(), e.area);
    }
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_EQ(first->child->next, nullptr);
    EXPECT_EQ(Utf8(first->next->Destination()->TextValue()), "http://example.com/web");
}

// A page of text in a font taken from a corpus document, with web addresses in it.
Parts WithTextPage(const std::string& text) {
    auto corpus = OpenZipArchive(Wide(CorpusXps("office-3-pages-docstructure.xps")).c_str(), true);
    const char* fontName = "Resources/48230029-18BE-6784-E14A-6C3DD62CAE72.odttf";
    size_t length = 0;
    char* font = corpus->ExtractEntryByName(Wide(fontName).c_str(), &length);
    Parts parts = SamplePackage();
    // Without the font the sample comes back unchanged, and page 2 then has no text.
    if (!font) return parts;
    // Font bytes may contain zeros, so the length is passed along. The part keeps its name,
    // because fonts of this type are decoded with the GUID in their file name.
    parts.push_back({fontName, std::string(font, length)});
    // The string above holds its own copy, so the extracted buffer can go.
    free(font);
    return Replacing(parts, "Documents/1/Pages/2.fpage",
                     FixedPage(std::string("<Glyphs Fill=\"#FF000000\" FontUri=\"/") + fontName +
                               "\" FontRenderingEmSize=\"20\" OriginX=\"96\" OriginY=\"96\" UnicodeString=\"" + text +
                               "\"/><Path Data=\"M 96,110 L 200,110 L 200,130 Z\" Fill=\"#000000\" "
                               "FixedPage.NavigateUri=\"http://covered.example.org/\"/>"));
}

TEST(XpsEngineTest, TextAndDetectedLinks) {
    auto engine = OpenParts(WithTextPage("Go to www.example.com now"));
    ASSERT_TRUE(engine);
    std::unique_ptr<RectInt[]> boxes;
    // There is one box for each character of the text, separators included.
    OwnedWStr text = engine->GetPageText(2, u"\n", &boxes);
    ASSERT_TRUE(text);
    EXPECT_EQ(Utf8(text), "Go to www.example.com now\n");
    ASSERT_TRUE(boxes);
    EXPECT_GT(boxes[0].dx, 0);
    EXPECT_EQ(boxes[25], RectInt());  // the separator

    // No PreloadPage is needed here, since fetching the text has already loaded the page.
    std::unique_ptr<PageItemList> elements = engine->GetPageElements(2);
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 2u);
    // The document's link comes last in the list; the detected one is put in front of it.
    PageItem* detected = (*elements)[1].get();
    EXPECT_EQ(Utf8(detected->TextValue()), "http://www.example.com");
    ASSERT_TRUE(detected->Destination());
    EXPECT_EQ(detected->Destination()->Kind(), Target_Web);
    // The line starts at 96 units, which is 72 points, so the link must begin well to the right of
    // that.
    EXPECT_GT(detected->Area().x, 72 + 20);  // after "Go to "
    EXPECT_EQ(Utf8((*elements)[0]->TextValue()), "http://covered.example.org/");

    // Corpus text, with line breaks as asked.
    auto corpus = CreateXpsEngineFromFile(Wide(CorpusXps("office-3-pages-docstructure.xps")).c_str());
    ASSERT_TRUE(corpus);
    // The separator follows every line, the last one included.
    EXPECT_EQ(Utf8(corpus->GetPageText(1, u"|")), "Attachment Test|Rajiv|");
    // The document has three pages, and a page number beyond the last gives null, not an empty
    // text.
    EXPECT_EQ(corpus->GetPageText(4, u"\n"), nullptr);
}

TEST(XpsEngineTest, FoldersCopiesAndClones) {
    TempDir dir;
    Parts parts = SamplePackage();
    // The temporary folder itself becomes the unpacked package, with its relationships directly
    // below it.
    WriteTree(dir, parts);
    EngineKind kind = EngineKind_None;
    auto folderEngine = OpenEngineForFile(Wide(dir.path).c_str(), nullptr, &kind);
    ASSERT_TRUE(folderEngine);
    EXPECT_EQ(kind, EngineKind_Xps);
    EXPECT_EQ(folderEngine->GetPageCount(), 2);
    EXPECT_EQ(Utf8(folderEngine->GetDocProperty(DocProperty_Title)), "Sample Title");
    // The folder's bytes are the ZIP it was packed into, which opens again.
    size_t size = 0;
    OwnedBytes bytes = folderEngine->LoadFileBytes(&size);
    ASSERT_TRUE(bytes);
    ASSERT_GT(size, 4u);
    // "PK" opens every ZIP entry header, so this shows that the folder was packed and not just
    // read file by file.
    EXPECT_EQ(std::string((const char*)bytes.get(), 2), "PK");
    StreamRef repacked(StreamFromBytes(bytes.get(), size));
    EXPECT_TRUE(CreateXpsEngineFromStream(repacked.Get()));

    // Copies hold the document's bytes as they are, whether annotations are asked for or not.
    std::string xps = ZipBytes(parts);
    // This file and the copies below land in the same folder, but only after its bytes were taken
    // above, so they cannot end up in the repacked package.
    std::string path = dir.Write("doc.xps", xps);
    auto engine = CreateXpsEngineFromFile(Wide(path).c_str());
    ASSERT_TRUE(engine);
    InlineVec<UserAnnotation> annotations;
    UserAnnotation highlight;
    highlight.kind = UserAnnotation_Highlight;
    highlight.pageNo = 1;
    highlight.rect = RectDbl(0, 0, 100, 100);
    highlight.color[0] = 255, highlight.color[3] = 128;
    annotations.AddLast(highlight);
    engine->SetUserAnnotations(&annotations);
    // The highlight is already set on the engine here, and still the copy must equal the source
    // byte for byte, even when annotations are asked for.
    for (bool withAnnotations : {false, true}) {
        std::string copy = dir.File(withAnnotations ? "copy-annotated.xps" : "copy.xps");
        ASSERT_TRUE(engine->WriteCopyTo(Wide(copy).c_str(), withAnnotations));
        std::ifstream in(copy, std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, xps) << copy;
    }
    EXPECT_FALSE(engine->WriteCopyTo(nullptr, false));
    EXPECT_TRUE(engine->CanAnnotate(false));
    EXPECT_FALSE(engine->CanAnnotate(true));

    // Clones from a path and from a stream; the annotations travel along and are drawn.
    StreamRef stream(ZipStream(parts));
    auto streamEngine = CreateXpsEngineFromStream(stream.Get());
    ASSERT_TRUE(streamEngine);
    streamEngine->SetUserAnnotations(&annotations);
    // Both ways of opening must give clones that work alone, but only the one opened from a path
    // has a path to hand on.
    for (DocEngine* source : {engine.get(), streamEngine.get()}) {
        std::unique_ptr<DocEngine> clone = source->CloneEngine();
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetPageCount(), 2);
        std::unique_ptr<PageBitmap> plain = clone->RenderPageBitmap(2, 0.25f, 0);
        std::unique_ptr<PageBitmap> marked = clone->RenderPageBitmap(1, 0.25f, 0);
        ASSERT_TRUE(plain && marked);
        // Page 1 at a quarter of its size: 612 * 0.25 = 153 and 792 * 0.25 = 198.
        EXPECT_EQ(marked->size, SizeInt(153, 198));
        EXPECT_EQ(clone->GetFilePath() != nullptr, source == engine.get());
    }
    // A clone of a clone opens with what the first clone shares, after both sources are gone.
    std::unique_ptr<DocEngine> clone = streamEngine->CloneEngine();
    ASSERT_TRUE(clone);
    streamEngine.reset();
    std::unique_ptr<DocEngine> again = clone->CloneEngine();
    // The first clone goes before the second is used, so the checks below fail if the second
    // merely borrows from it.
    clone.reset();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetPageCount(), 2);
    std::unique_ptr<PageBitmap> marked = again->RenderPageBitmap(1, 0.25f, 0);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->size, SizeInt(153, 198));
}

TEST(XpsEngineTest, RenderingAndContentBoxes) {
    auto engine = OpenParts(SamplePackage());
    ASSERT_TRUE(engine);
    // At half size the page is 306 x 396. A quarter turn either way swaps the sides to 396 x 306,
    // and a half turn leaves them as they are.
    struct Case {
        float zoom;
        int rotation;
        SizeInt size;
    } cases[] = {{1.0f, 0, SizeInt(612, 792)}, {0.5f, 90, SizeInt(396, 306)}, {0.5f, -90, SizeInt(396, 306)},
                 {0.5f, 180, SizeInt(306, 396)}};
    for (const Case& c : cases) {
        std::unique_ptr<PageBitmap> bitmap = engine->RenderPageBitmap(1, c.zoom, c.rotation);
        ASSERT_TRUE(bitmap) << c.zoom << " " << c.rotation;
        EXPECT_EQ(bitmap->size, c.size) << c.zoom << " " << c.rotation;
    }
    // The part is given in page points, before the zoom: 144 x 72 at zoom 2 gives a bitmap of 288
    // x 144.
    RectDbl part(72, 216, 144, 72);
    std::unique_ptr<PageBitmap> clip = engine->RenderPageBitmap(1, 2.0f, 0, &part);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->size, SizeInt(288, 144));
    EXPECT_EQ(engine->RenderPageBitmap(3, 1.0f, 0), nullptr);
    // This would be 612000 x 792000 pixels, about 485 billion, far more than the limit even at one
    // byte each.
    EXPECT_EQ(engine->RenderPageBitmap(1, 1000.0f, 0), nullptr) << "bitmaps beyond 2 GiB are refused";
    // Page 1 draws from (72, 72) to (432, 504); page 2 from (72, 144) to (216, 216).
    EXPECT_EQ(engine->GetContentBox(1), RectDbl(72, 72, 360, 432));
    // The box holds a corner and a size, so an extent from (72, 144) to (216, 216) is 144 wide and
    // 72 high.
    EXPECT_EQ(engine->GetContentBox(2), RectDbl(72, 144, 144, 72));
    EXPECT_EQ(engine->GetContentBox(3), RectDbl());
    // The picture covers 72 x 72 of 612 x 792 points, about one percent.
    EXPECT_TRUE(engine->HasClipShortcut(1)) << "its picture covers little of the page";
    // This depends on the rendering above, which leaves display lists in the cache. Only a lower
    // bound is tested, so the number kept may change.
    EXPECT_GE(engine->CachedDisplayListCount(), 1u);
}

} // namespace
