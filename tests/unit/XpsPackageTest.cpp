// The XPS package reader: part text, part names, path geometry, FixedPage sizes, the fixed-page
// list with its targets and their areas, fonts, obfuscated font parts and core properties.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "XpsFixtures.h"
#include "XpsPackage.h"
#include "platform/Stream.h"
#include "utils/ArchiveFile.h"
#include "utils/TextUtils.h"

namespace {

using namespace xpsfixture;

// Shared by the whole suite: RecordWarning appends to it and OpenPackage empties it, so it holds
// the messages since the last open. Opening a second package in one test drops the first one's
// warnings, so check them before that.
std::vector<std::string> warnings;

// The context argument is ignored because the list is global, which is why OpenPackage passes null
// for it. The message is copied into a string here, so its pointer need only be valid during the
// call.
void RecordWarning(void*, const char* message) { warnings.emplace_back(message); }

// Clears the list before opening, because the start part, sequence and documents are read during
// Open and warn there. A stream that can't be made gives null, which the callers' ASSERT_TRUE
// turns into a test failure.
std::unique_ptr<XpsPackage> OpenPackage(const Parts& parts) {
    warnings.clear();
    StreamRef stream(ZipStream(parts));
    if (!stream) return nullptr;
    return XpsPackage::Open(OpenZipArchive(stream.Get(), true), RecordWarning, nullptr);
}

// ReadPart hands over a buffer that the caller must release with free. The string is built from
// the length, not up to a terminator, since UTF-16 parts contain zero bytes. "<missing>" keeps an
// unreadable part distinct from an empty one.
std::string PartString(XpsPackage& package, const std::string& name) {
    size_t length = 0;
    char* bytes = package.ReadPart(name, &length);
    if (!bytes) return "<missing>";
    std::string s(bytes, length);
    free(bytes);
    return s;
}

// Maps null to "<null>" so that a property that is absent can be compared in the same table column
// as one that is present, and is not mistaken for an empty string.
std::string Utf8(const WCHAR* text) { return text ? ToUtf8String(text) : std::string("<null>"); }

// The byte-order mark picks the encoding, and the result is UTF-8 without the mark. The UTF-16
// rows give explicit lengths because a plain literal would end at its first zero byte. For example
// FF FE E9 00 is U+00E9, which becomes C3 A9, and in FF FE 78 00 79 the last byte is half a unit
// and is dropped.
TEST(XpsPackageTest, PartTextEncodings) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain UTF-8", "<a/>", "<a/>"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBF<a/>", "<a/>"},
        {"UTF-16 little-endian", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "<a/>"},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0<\0a\0/\0>", 10), "<a/>"},
        {"UTF-16 non-ASCII", std::string("\xFF\xFE\xE9\0", 4), "\xC3\xA9"},
        {"UTF-16 odd trailing byte ignored", std::string("\xFF\xFEx\0y", 5), "x"},
        {"only a mark", "\xFF\xFE", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XpsPartText(c.bytes.data(), c.bytes.size()), c.text) << c.label;
    }
}

// A relative reference replaces the last segment of the base: from /Documents/1/Pages/1.fpage the
// three ".." steps leave Pages, 1 and Documents, giving /Resources/f.odttf. Further ".." steps
// stop at the root, a backslash counts as a slash, and a fragment is kept. An empty or
// fragment-only reference refers to the base part itself, not to its folder.
TEST(XpsPackageTest, PartNamesResolve) {
    struct Case {
        const char* base;
        const char* reference;
        const char* resolved;
    } cases[] = {
        {"/Documents/1/FixedDoc.fdoc", "Pages/1.fpage", "/Documents/1/Pages/1.fpage"},
        {"/Documents/1/Pages/1.fpage", "../../../Resources/f.odttf", "/Resources/f.odttf"},
        {"/Documents/1/Pages/1.fpage", "/Resources/f.odttf", "/Resources/f.odttf"},
        {"/Documents/1/Pages/1.fpage", "./2.fpage#Chapter2", "/Documents/1/Pages/2.fpage#Chapter2"},
        {"/a.fdseq", "../../../x", "/x"},
        {"/", "docProps/core.xml", "/docProps/core.xml"},
        {"/a/b", "c\\d", "/a/c/d"},
        {"/a/b", "", "/a/b"},
        {"/Documents/1/Pages/1.fpage", "#Top", "/Documents/1/Pages/1.fpage#Top"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveXpsPartName(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
    }
}

// The box covers control points, not the exact curve: the cubic row reaches only y = -7.5 but is
// expected to give -10. The arc row likewise spans -5 to 5, both sides of the chord. In
// "M10,10l5,5h10v-20" the points are (10,10), (15,15), (25,15) and (25,-5), hence 10,-5,25,15. A
// point that is not a finite number adds nothing, and without one complete point there are no
// bounds.
TEST(XpsPackageTest, PathDataBounds) {
    struct Case {
        const char* data;
        bool found;
        double x0, y0, x1, y1;
    } cases[] = {
        {"M 0,0 L 10,0 L 10,5 Z", true, 0, 0, 10, 5},
        {"F1 M 5,5 L 15,25", true, 5, 5, 15, 25},
        {"M10,10l5,5h10v-20", true, 10, -5, 25, 15},
        {"M 0,0 10,0 10,10", true, 0, 0, 10, 10},  // pairs after a move are lines
        {"m 1,1 2,2 z m 1,1 1,1", true, 1, 1, 3, 3},  // after z the figure starts at 1,1 again
        {"M 0,0 C 0,-10 20,-10 20,0", true, 0, -10, 20, 0},
        {"M 0,0 Q 5,20 10,0 S 20,-20 30,0", true, 0, -20, 30, 20},
        {"M 0,0 A 5,5 0 0 1 10,0", true, 0, -5, 10, 5},  // a half circle over its chord
        {"M -1e1,0 H 1.5e1", true, -10, 0, 15, 0},
        {"{StaticResource geometry}", false, 0, 0, 0, 0},
        {"10,10 20,20", false, 0, 0, 0, 0},
        {"M 1", false, 0, 0, 0, 0},
        {"M 3,4 L nan,7", true, 3, 4, 3, 4},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        double b[4] = {0, 0, 0, 0};
        bool found = XpsPathDataBounds(c.data, b);
        EXPECT_EQ(found, c.found);
        // Without bounds the box has no agreed content, so only the return value is checked. A
        // mismatch between the two flags has already been reported above.
        if (!found || !c.found) continue;
        EXPECT_DOUBLE_EQ(b[0], c.x0);
        EXPECT_DOUBLE_EQ(b[1], c.y0);
        EXPECT_DOUBLE_EQ(b[2], c.x1);
        EXPECT_DOUBLE_EQ(b[3], c.y1);
    }
}

// The first element must be a FixedPage, whatever its prefix or letter case, and only an XML
// declaration and white space come before it in the accepted rows. Its tag must be closed by ">",
// so a cut-off tag is not found. A size that is absent or not a number is reported as 0 while the
// tag still counts as found, so callers must check both.
TEST(XpsPackageTest, FixedPageStartTags) {
    struct Case {
        const char* text;
        bool found;
        double width, height;
    } cases[] = {
        {"<FixedPage Width=\"816\" Height=\"1056\">", true, 816, 1056},
        {"<?xml version=\"1.0\"?>\r\n<FixedPage Height='10.5' Width='20'/>", true, 20, 10.5},
        {"<x:fixedpage xmlns:x=\"urn:x\" Width=\"1\" Height=\"2\">", true, 1, 2},
        {"<FixedPage Width=\"wide\" Height=\"2\">", true, 0, 2},
        {"<FixedPage>", true, 0, 0},
        {"<Canvas Width=\"1\" Height=\"2\">", false, 0, 0},
        {"text<FixedPage Width=\"1\" Height=\"2\">", false, 0, 0},
        {"</FixedPage>", false, 0, 0},
        {"<FixedPageX Width=\"1\" Height=\"2\">", false, 0, 0},
        {"<FixedPage Width=\"1\" Height=\"2\"", false, 0, 0},  // cut off
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1 proves that the function itself writes the 0 expected for an absent or
        // unreadable size.
        double w = -1, h = -1;
        bool found = XpsFixedPageSize(c.text, strlen(c.text), &w, &h);
        EXPECT_EQ(found, c.found);
        if (!found || !c.found) continue;
        EXPECT_DOUBLE_EQ(w, c.width);
        EXPECT_DOUBLE_EQ(h, c.height);
    }
}

// Each "false" row sends MuPDF 1.21's glyph parser (mutool draw included) into an endless,
// allocating loop; each "true" row it gets through.
TEST(XpsPackageTest, GlyphIndicesTheRendererGetsThrough) {
    // True means only that parsing ends, not that the text is well formed: "()" and "(1:2" pass. A
    // fraction or exponent is accepted in an advance or offset but not in the glyph index, so
    // "1,2.5e3" passes and "12.5" does not, and a space before an index fails too. unicodeLength
    // is the length of the accompanying string, against which huge cluster counts are refused.
    struct Case {
        const char* indices;
        size_t unicodeLength;
        bool drawable;
    } cases[] = {
        {",55.283;,32.135;,32.407;", 3, true},
        {"(1:2)3;(2:1)1;2", 5, true},
        {"(1)3", 1, true},
        {"(1:2", 1, true},
        {"()", 1, true},
        {"(1:2)(1:1)", 3, true},
        {"1,2.5e3", 1, true},
        {"1,+.5,-2,5.", 1, true},
        {"1,5E2,,", 1, true},
        {"1,2,3,4,5;", 1, true},
        {";;;", 0, true},
        {"", 0, true},
        {"12.5", 1, false},
        {"a", 1, false},
        {",47.\xEF\xBF\xBD", 1, false},
        {" 1", 1, false},
        {"1; 2", 2, false},
        {"-1", 1, false},
        {"(a:b)", 1, false},
        {"1,2e", 1, false},
        {"1,e5", 1, false},
        {"1,+", 1, false},
        {"1,.", 1, false},
        {"1,5e+", 1, false},
        {"1,2.5.5", 1, false},
        {"1,2,3,4;x", 1, false},
        {"(1:99999999)", 5, false},  // a hundred million glyphs from one cluster
        {"(99999999:1)", 5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XpsIndicesAreDrawable(c.indices, c.unicodeLength), c.drawable) << c.indices;
    }
    // Null stands for an element without the attribute and is judged like the empty string.
    EXPECT_TRUE(XpsIndicesAreDrawable(nullptr, 0));
}

// As above for path geometry: "false" rows never finish in MuPDF 1.21, "true" rows do.
TEST(XpsPackageTest, PathGeometryTheRendererGetsThrough) {
    // What matters is whether numbers are left over at the end of the text. "L 1,1 2" ends on half
    // a pair and fails, while "L 1,1 2 M 0,0" passes, as the letter is taken for the missing
    // number and 0,0 makes another pair. "-1-1" and "1.5.5" each read as a single number, so they
    // also leave half a pair. A number after Z belongs to no command and fails.
    struct Case {
        const char* data;
        bool drawable;
    } cases[] = {
        {"M 0,0 C 1,1 2,2 3,3", true},
        {"M 0,0 H", true},
        {"M 0,0 V L 1,1", true},  // V takes the letter for its number
        {"M 0,0 L 1,1 2 M 0,0", true},
        {"M 0,0 L 1,1 x", true},
        {"M 0,0 L 1 1 x 2", true},
        {"M 0,0 L 1,1 Z M 0,0", true},
        {"M 0,0 L 1,1 Zx", true},
        {"F 1 2 M 0,0 L 1,1", true},
        {"5 M 0,0 L 1,1", true},
        {"M0,0L1,1", true},
        {"M 0,0 L 1,,1", true},
        {"M 0,0 L 1e,1", true},
        {"{StaticResource geometry}", true},
        {"", true},
        {"M 0,0 C 1,1 2,2 3", false},
        {"M 0,0 C 1 L 2,2", false},
        {"M 0", false},
        {"M 0,0 L 1,1 2", false},
        {"M 0,0 Q 1,1 2", false},
        {"M 0,0 S 1,1 2", false},
        {"M 0,0 A 1,1 0 0 1 2,2 3", false},
        {"M 0,0 L 1,1 Z 5", false},
        {"M 0,0 z 1,1", false},
        {"M 0,0 L -1-1", false},
        {"M 0,0 L 1.5.5", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XpsGeometryIsDrawable(c.data), c.drawable) << c.data;
    }
    EXPECT_TRUE(XpsGeometryIsDrawable(nullptr));
}

// Each row stores the same document differently, and all must give identical pages, sizes and
// targets. The UTF-16 row picks parts by position, [2] being FixedDoc.fdoc and [3] page 1, so
// reordering SamplePackage would break it.
TEST(XpsPackageTest, PagesTargetsAndSizesInEveryPackaging) {
    struct Case {
        const char* label;
        Parts parts;
    } cases[] = {
        {"XPS", SamplePackage()},
        {"OpenXPS", ToOpenXps(SamplePackage())},
        {"interleaved page and document",
         Interleaved(Interleaved(SamplePackage(), "Documents/1/Pages/1.fpage", 5), "Documents/1/FixedDoc.fdoc", 3)},
        {"UTF-16 parts", Replacing(Replacing(SamplePackage(), "Documents/1/FixedDoc.fdoc",
                                             Utf16Le(SamplePackage()[2].second)),
                                   "Documents/1/Pages/1.fpage", Utf16Le(SamplePackage()[3].second))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto package = OpenPackage(c.parts);
        ASSERT_TRUE(package);
        ASSERT_EQ(package->PageCount(), 2u);
        EXPECT_EQ(package->PagePartName(0), "/Documents/1/Pages/1.fpage");
        EXPECT_EQ(package->PagePartName(1), "/Documents/1/Pages/2.fpage");
        // An index past the last page is a valid question, answered with an empty name, and below
        // with an empty size.
        EXPECT_EQ(package->PagePartName(2), "");
        // Sizes come back in points while the markup uses 1/96 inch: 816 x 72 / 96 = 612 and 1056
        // x 72 / 96 = 792.
        SizeDbl size = package->QuickPageSize(0);
        EXPECT_DOUBLE_EQ(size.dx, 612);
        EXPECT_DOUBLE_EQ(size.dy, 792);
        EXPECT_TRUE(package->QuickPageSize(2).IsEmpty());
        // ReadPart returns the stored bytes undecoded. In the UTF-16 row a zero byte follows each
        // letter, so the search would fail without XpsPartText.
        std::string page = PartString(*package, "/Documents/1/Pages/1.fpage");
        EXPECT_NE(XpsPartText(page.data(), page.size()).find("NavigateUri"), std::string::npos);
        // In the interleaved row no archive entry has this name, only its pieces, yet the part
        // must be reported as present.
        EXPECT_TRUE(package->HasPart("/Documents/1/Pages/1.fpage"));

        ASSERT_EQ(package->LinkTargets().size(), 2u);
        // Targets are stored under the full page part name plus fragment, in document order,
        // whereas FindTarget below is given the bare name, matched with its letter case.
        EXPECT_EQ(package->LinkTargets()[0].name, "/Documents/1/Pages/1.fpage#Top");
        EXPECT_EQ(package->LinkTargets()[0].pageIndex, 0);
        EXPECT_EQ(package->LinkTargets()[1].name, "/Documents/1/Pages/2.fpage#Chapter2");
        EXPECT_EQ(package->LinkTargets()[1].pageIndex, 1);
        const XpsLinkTarget* chapter = package->FindTarget("Chapter2");
        ASSERT_TRUE(chapter);
        // (96, 192) + 192 x 96 in 1/96 inch.
        EXPECT_EQ(package->TargetArea(*chapter), RectDbl(72, 144, 144, 72));
        EXPECT_EQ(package->FindTarget("chapter2"), nullptr);
        // The streamed warnings[0] is evaluated only when the check fails, so the empty list is
        // not indexed on success.
        EXPECT_TRUE(warnings.empty()) << warnings[0];
    }
}

// An incomplete set of pieces makes the whole part unreadable instead of yielding shortened text.
// Both a gap in the numbering and a missing ".last.piece" count, and the package itself still
// opens.
TEST(XpsPackageTest, DamagedPieces) {
    Parts parts = Interleaved(SamplePackage(), "Documents/1/Pages/1.fpage", 4);
    auto package = OpenPackage(Without(parts, "Documents/1/Pages/1.fpage/[1].piece"));
    ASSERT_TRUE(package);
    EXPECT_EQ(PartString(*package, "/Documents/1/Pages/1.fpage"), "<missing>");
    EXPECT_TRUE(package->QuickPageSize(0).IsEmpty());
    auto unfinished = OpenPackage(Without(parts, "Documents/1/Pages/1.fpage/[3].last.piece"));
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(PartString(*unfinished, "/Documents/1/Pages/1.fpage"), "<missing>");
}

// A broken page list does not stop the package from opening: it gives fewer pages, or none, and
// usually a warning. A PageContent without a source is skipped and the next one still counts,
// leaving 1 page. A page whose part is absent stays in the list without a warning, so PageCount
// does not promise that each page can be read.
TEST(XpsPackageTest, PageListProblems) {
    struct Case {
        const char* label;
        Parts parts;
        size_t pages;
        const char* warning;  // "" for none
    } cases[] = {
        {"no start part", Replacing(SamplePackage(), "_rels/.rels", "<Relationships/>"), 0,
         "cannot find fixed document sequence start part"},
        {"no relationships part", Without(SamplePackage(), "_rels/.rels"), 0,
         "cannot find fixed document sequence start part"},
        {"sequence missing", Without(SamplePackage(), "FixedDocSeq.fdseq"), 0, "cannot read fixed document sequence"},
        {"document missing", Without(SamplePackage(), "Documents/1/FixedDoc.fdoc"), 0, "cannot read fixed document"},
        {"page without source",
         Replacing(SamplePackage(), "Documents/1/FixedDoc.fdoc",
                   "<FixedDocument><PageContent/><PageContent Source=\"Pages/2.fpage\"/></FixedDocument>"),
         1, "missing attribute source for PageContent"},
        {"page part missing", Without(SamplePackage(), "Documents/1/Pages/1.fpage"), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto package = OpenPackage(c.parts);
        ASSERT_TRUE(package);
        EXPECT_EQ(package->PageCount(), c.pages);
        if (*c.warning) {
            ASSERT_FALSE(warnings.empty());
            // Only the first warning is compared, and only as a substring, so the text around it
            // may change.
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
    // Bytes that are not a ZIP archive give no package at all, unlike the rows above, which give
    // one with few or no pages. The temporary StreamRef lives until the end of the full
    // expression, so the stream outlasts both calls.
    EXPECT_EQ(XpsPackage::Open(OpenZipArchive(StreamRef(StreamFromBytes("junk", 4)).Get(), true)), nullptr);
}

// Areas are in points, so 96 units become 72. Advances are hundredths of the em size: at size 96,
// ",100;,50" is 96 + 48 = 144 units, or 108 points. Without advances each character counts as half
// an em, so "abcd" is 192 units, or 144 points. The text box runs from one em above the baseline
// to 0.2 em below it, 115.2 units or 86.4 points.
TEST(XpsPackageTest, TargetAreasFromMarkup) {
    struct Case {
        const char* label;
        std::string body;
        RectDbl area;  // points
    } cases[] = {
        {"path", "<Path Name=\"T\" Data=\"M 96,96 L 192,192\"/>", RectDbl(72, 72, 72, 72)},
        {"own render transform", "<Path Name=\"T\" RenderTransform=\"2,0,0,2,96,0\" Data=\"M 0,0 L 96,96\"/>",
         RectDbl(72, 0, 144, 144)},
        {"nested canvases",
         "<Canvas RenderTransform=\"1,0,0,1,96,0\"><Canvas><Canvas.RenderTransform><MatrixTransform "
         "Matrix=\"1,0,0,1,0,96\"/></Canvas.RenderTransform><Path Name=\"T\" Data=\"M 0,0 L 96,96\"/></Canvas></Canvas>",
         RectDbl(72, 72, 72, 72)},
        {"path geometry",
         "<Path Name=\"T\"><Path.Data><PathGeometry Transform=\"1,0,0,1,96,96\"><PathFigure StartPoint=\"0,0\">"
         "<PolyLineSegment Points=\"96,0 96,96\"/></PathFigure></PathGeometry></Path.Data></Path>",
         RectDbl(72, 72, 72, 72)},
        {"named canvas covers its content",
         "<Canvas Name=\"T\" RenderTransform=\"1,0,0,1,0,96\"><Path Data=\"M 0,0 L 96,0\"/>"
         "<Path Data=\"M 192,96 L 192,192\"/></Canvas>",
         RectDbl(0, 72, 144, 144)},
        {"glyphs with advances", "<Glyphs Name=\"T\" OriginX=\"96\" OriginY=\"192\" FontRenderingEmSize=\"96\" "
                                 "UnicodeString=\"ab\" Indices=\",100;,50\"/>",
         RectDbl(72, 72, 108, 86.4)},
        {"glyphs without advances", "<Glyphs Name=\"T\" OriginX=\"0\" OriginY=\"96\" FontRenderingEmSize=\"96\" "
                                    "UnicodeString=\"abcd\"/>",
         RectDbl(0, 0, 144, 86.4)},
        {"element without geometry", "<Path Name=\"T\" Data=\"{StaticResource g}\"/>", RectDbl()},
        {"no element of that name", "<Path Name=\"Other\" Data=\"M 0,0 L 96,96\"/>", RectDbl()},
        {"name differs in case", "<Path Name=\"t\" Data=\"M 0,0 L 96,96\"/>", RectDbl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Parts parts = Replacing(SamplePackage(), "Documents/1/Pages/2.fpage", FixedPage(c.body));
        // parts[2] is the fixed document. Its link target is renamed to match the elements in the
        // table, as FindTarget looks in the document's list and not in the page markup.
        ReplaceAll(parts[2].second, "Chapter2", "T");
        auto package = OpenPackage(parts);
        ASSERT_TRUE(package);
        const XpsLinkTarget* target = package->FindTarget("T");
        // The target exists even in the rows whose page has no matching element. Those rows show
        // it in the area, which is then empty.
        ASSERT_TRUE(target);
        RectDbl area = package->TargetArea(*target);
        // The tolerance absorbs rounding in values such as 86.4, which have no exact binary form.
        EXPECT_NEAR(area.x, c.area.x, 1e-9);
        EXPECT_NEAR(area.y, c.area.y, 1e-9);
        EXPECT_NEAR(area.dx, c.area.dx, 1e-9);
        EXPECT_NEAR(area.dy, c.area.dy, 1e-9);
    }
}

// Uses are merged by part, face and style, in order of first appearance. The relative and the
// absolute A.odttf resolve to one name, and "None" equals no simulation, so four references to A
// and B leave three entries. "#2" becomes the face index, while loadedName carries the style
// suffix instead. References to resources and elements without a font are skipped.
TEST(XpsPackageTest, FontsOfAPage) {
    std::string body =
        "<Glyphs FontUri=\"../../../Resources/A.odttf\" StyleSimulations=\"None\" OriginX=\"0\" OriginY=\"0\"/>"
        "<Canvas><Glyphs FontUri=\"/Resources/A.odttf\" OriginX=\"0\" OriginY=\"0\"/>"
        "<Glyphs FontUri=\"/Resources/A.odttf\" StyleSimulations=\"BoldSimulation\"/></Canvas>"
        "<Glyphs FontUri=\"/Resources/B.ttc#2\" StyleSimulations=\"BoldItalicSimulation\"/>"
        "<Glyphs FontUri=\"{StaticResource f}\"/><Glyphs/>";
    auto package = OpenPackage(Replacing(SamplePackage(), "Documents/1/Pages/1.fpage", FixedPage(body)));
    ASSERT_TRUE(package);
    std::vector<XpsFontUse> fonts = package->FontsOfPage(0);
    struct Expected {
        const char* partName;
        int face;
        const char* loadedName;
    } expected[] = {
        {"/Resources/A.odttf", 0, "/Resources/A.odttf"},
        {"/Resources/A.odttf", 0, "/Resources/A.odttf#Bold"},
        {"/Resources/B.ttc", 2, "/Resources/B.ttc#BoldItalic"},
    };
    ASSERT_EQ(fonts.size(), std::size(expected));
    for (size_t i = 0; i < fonts.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fonts[i].partName, expected[i].partName);
        EXPECT_EQ(fonts[i].faceIndex, expected[i].face);
        EXPECT_EQ(fonts[i].loadedName, expected[i].loadedName);
    }
    EXPECT_TRUE(package->FontsOfPage(1).empty());
    EXPECT_TRUE(package->FontsOfPage(7).empty());
}

TEST(XpsPackageTest, ObfuscatedFontParts) {
    // The key is the GUID's bytes from the last pair of hex digits to the first.
    const std::string guid = "00112233-4455-6677-8899-AABBCCDDEEFF";
    // Forty distinct bytes, eight more than get scrambled, so the comparison also shows that bytes
    // 32 to 39 are left alone.
    std::string font(40, '\0');
    for (size_t i = 0; i < font.size(); i++) font[i] = (char)i;
    std::string obfuscated = font;
    const uint8_t key[16] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88,
                             0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    // The 16-byte key is applied twice, over the first 32 bytes: byte 1 becomes 0x01 ^ 0xEE =
    // 0xEF. XOR undoes itself, so reading with the same key restores the font.
    for (int i = 0; i < 32; i++) obfuscated[i] = (char)(obfuscated[i] ^ key[i % 16]);
    Parts parts = SamplePackage();
    // The key is taken from the part's own name, so renaming this part would make the font
    // unreadable. The .ttf part next to it must come back unchanged.
    parts.push_back({"Resources/" + guid + ".odttf", obfuscated});
    parts.push_back({"Resources/plain.ttf", font});
    parts.push_back({"Resources/short.odttf", font});
    auto package = OpenPackage(parts);
    ASSERT_TRUE(package);
    // The second name is wrapped in std::string because a braced list in a range-for needs
    // elements of one type.
    for (const std::string& name : {"/Resources/" + guid + ".odttf", std::string("/Resources/plain.ttf")}) {
        size_t length = 0;
        char* bytes = package->ReadFontPart(name, &length);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(std::string(bytes, length), font) << name;
        free(bytes);
    }
    size_t length = 0;
    // An .odttf name without a GUID gives no key. The bytes are still returned, with a warning, so
    // a non-null result does not prove that a usable font was read.
    char* unnamed = package->ReadFontPart("/Resources/short.odttf", &length);
    ASSERT_TRUE(unnamed);
    free(unnamed);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.back().find("cannot extract GUID"), std::string::npos);
    EXPECT_EQ(package->ReadFontPart("/Resources/none.ttf"), nullptr);
}

// There are three outcomes: properties, none because the package declares none, and failure
// because a needed part can't be parsed. Only direct children of the root count, the first
// non-empty one wins, and white space around it is trimmed. A field with child elements is dropped
// with a warning while the others are kept, as the subject "kept" shows.
TEST(XpsPackageTest, CoreProperties) {
    struct Case {
        const char* label;
        Parts parts;
        bool present;
        bool failed;
        const char* title;
        const char* creator;
        const char* subject;
        const char* created;
        const char* modified;
        const char* warning;
    } cases[] = {
        {"trimmed title with a prefix", SamplePackage(), true, false, "Sample Title", "Test Writer", "<null>",
         "2024-01-02T03:04:05Z", "<null>", ""},
        {"no core-properties relationship", Replacing(SamplePackage(), "_rels/.rels", RootRels()), false, false,
         "<null>", "<null>", "<null>", "<null>", "<null>", ""},
        {"relationships root missing", Replacing(SamplePackage(), "_rels/.rels", "<Other/>"), false, true, "<null>",
         "<null>", "<null>", "<null>", "<null>", "couldn't parse part '/_rels/.rels'"},
        {"relationships broken", Replacing(SamplePackage(), "_rels/.rels", "<Relationships <"), false, true, "<null>",
         "<null>", "<null>", "<null>", "<null>", "couldn't parse part '/_rels/.rels'"},
        {"properties part missing", Without(SamplePackage(), "docProps/core.xml"), false, true, "<null>", "<null>",
         "<null>", "<null>", "<null>", "couldn't parse part '/docProps/core.xml'"},
        {"first non-empty field wins, references decoded",
         Replacing(SamplePackage(), "docProps/core.xml",
                   CoreProperties("<dc:title/><dc:title></dc:title><dc:title>A &amp; B &#233;</dc:title>"
                                  "<dc:title>Second</dc:title><dc:subject>\t S \r\n</dc:subject>"
                                  "<dcterms:modified>m</dcterms:modified>")),
         true, false, "A & B \xC3\xA9", "<null>", "S", "<null>", "m", ""},
        {"non-text content",
         Replacing(SamplePackage(), "docProps/core.xml",
                   CoreProperties("<dc:title><b>x</b></dc:title><dc:creator>a<i/>b</dc:creator>"
                                  "<dc:subject>kept</dc:subject>")),
         true, false, "<null>", "<null>", "kept", "<null>", "<null>", "non-text content for property dc:title"},
        {"nested properties are not fields",
         Replacing(SamplePackage(), "docProps/core.xml",
                   CoreProperties("<x:group><dc:title>inner</dc:title></x:group>")),
         true, false, "<null>", "<null>", "<null>", "<null>", "<null>", ""},
        {"UTF-16 properties", Replacing(SamplePackage(), "docProps/core.xml", Utf16Le(CoreProperties("<dc:title>W</dc:title>"))),
         true, false, "W", "<null>", "<null>", "<null>", "<null>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto package = OpenPackage(c.parts);
        ASSERT_TRUE(package);
        // Opening a package with damaged relationships can already have warned about the start
        // part. Those messages are dropped so that warnings[0] comes from ReadCoreProperties.
        warnings.clear();
        // Starts as the opposite of the expected value, so the check passes only if the call sets
        // the flag, on success as well as on failure.
        bool failed = !c.failed;
        auto props = package->ReadCoreProperties(&failed);
        EXPECT_EQ(props != nullptr, c.present);
        EXPECT_EQ(failed, c.failed);
        if (props) {
            EXPECT_EQ(Utf8(props->title.get()), c.title);
            EXPECT_EQ(Utf8(props->creator.get()), c.creator);
            EXPECT_EQ(Utf8(props->subject.get()), c.subject);
            EXPECT_EQ(Utf8(props->created.get()), c.created);
            EXPECT_EQ(Utf8(props->modified.get()), c.modified);
        }
        if (*c.warning) {
            ASSERT_FALSE(warnings.empty());
            // Compared in full, unlike in PageListProblems. The non-text row has two damaged
            // fields, and the first in document order, the title, must be reported first.
            EXPECT_EQ(warnings[0], c.warning);
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
    }
}

} // namespace
