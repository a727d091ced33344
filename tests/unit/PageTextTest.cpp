// Page text with character boxes, the address detector and the links it adds, over text laid
// out in code and small PDFs drawn by the engine.
#include "PageText.h"
#include "PdfEngine.h"
#include "PdfFixtures.h"

#include "utils/TextUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text laid out as a monospaced page: each character 6 wide and 10 high, lines 12 apart;
// line feeds get all-zero boxes, as separators do.
struct LaidOutText {
    std::u16string text;
    // One box per UTF-16 unit of the text, at the same index. DetectAddresses receives only a
    // pointer to them, so the two lengths must agree.
    std::vector<RectInt> boxes;
};

LaidOutText LayOut(const std::string& utf8, int indentOfSecondLine = 0) {
    LaidOutText out;
    out.text = ToWideString(utf8);
    int line = 0, column = 0;
    for (char16_t c : out.text) {
        if (c == '\n') {
            // The line feed needs a box too, or the boxes of later characters would slip by one
            // index.
            out.boxes.push_back(RectInt());
            line++;
            column = 0;
            continue;
        }
        // The indent applies to every line after the first: with an indent of 200, the third
        // character of the second line gets x = 200 + 2 * 6 = 212 and y = 12.
        int x = (line > 0 ? indentOfSecondLine : 0) + column * 6;
        out.boxes.push_back(RectInt(x, line * 12, 6, 10));
        column++;
    }
    return out;
}

// Puts a whole result into one string, so that a single comparison checks the number, order and
// spelling of the addresses. Nothing found gives an empty string.
std::string Joined(const AddressList& found) {
    std::string out;
    for (const std::u16string& address : found.addresses) out += (out.empty() ? "" : "|") + ToUtf8String(address);
    return out;
}

TEST(DetectAddressesTest, FindsWhatTheRulesDescribe) {
    struct Case {
        const char* text;
        const char* expected;  // addresses joined with "|", one per rectangle
    };
    const Case cases[] = {
        {"see www.example.com. now", "http://www.example.com"},
        {"(http://a.org/x) and", "http://a.org/x"},
        {"http://a.org/f(1) and", "http://a.org/f(1)"},
        {"https://a.org/b, c", "https://a.org/b"},
        {"is it http://a.org/b?", "http://a.org/b"},
        {"only one: http://a.org/b!.", "http://a.org/b!"},
        {"write to joe.doe@example.com now", "mailto:joe.doe@example.com"},
        {"joe@example.com.", "mailto:joe@example.com"},
        {"joe@localhost here", ""},
        {"@example.com", ""},
        {"www.example is no address", ""},
        {"www. alone", ""},
        {"xhttp://a.com and", ""},
        {"/www.a.com", ""},
        {"mailto:x@y.org go", "mailto:x@y.org"},
        {"mailto:nobody", ""},
        {"said 'http://q.com/a' then", "http://q.com/a"},
        {"said \"http://q.com/a\"b", "http://q.com/a"},
        {"two http://a.org and http://b.org", "http://a.org|http://b.org"},
        {"http://a.org", "http://a.org"},
        {"h", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        LaidOutText laid = LayOut(c.text);
        AddressList found = DetectAddresses(laid.text, laid.boxes.data());
        EXPECT_EQ(Joined(found), c.expected) << "text: " << c.text;
        // Addresses and rectangles are parallel lists, so an address that covers two lines has to
        // be listed twice.
        EXPECT_EQ(found.rects.size(), found.addresses.size()) << c.text;
    }
}

TEST(DetectAddressesTest, RectangleSpansTheAddressCharacters) {
    LaidOutText laid = LayOut("see www.example.com. now");
    AddressList found = DetectAddresses(laid.text, laid.boxes.data());
    // An ASSERT, because the checks below index the first rectangle.
    ASSERT_EQ(found.rects.size(), 1u);
    // "www.example.com" runs from column 4 to column 18.
    EXPECT_EQ(found.rects[0].x0, 24);
    // The last "m" is in column 18 and its box ends at 19 * 6 = 114. The full stop after it, in
    // column 19, must not widen the rectangle.
    EXPECT_EQ(found.rects[0].x1, 19 * 6);
    EXPECT_EQ(found.rects[0].y0, 0);
    // The bottom is that of the 10 high characters, not of the 12 high line step.
    EXPECT_EQ(found.rects[0].y1, 10);
}

TEST(DetectAddressesTest, ContinuesOverLinesOnlyWhereTheNextLineFits) {
    struct Case {
        const char* name;
        const char* text;
        int indent;  // of the second line
        const char* expected;
    };
    // The first two cases share their text and differ only in the indent. The slash is in column
    // 26, so its box covers x 156 to 162: a next line at x = 0 continues the address, one at x =
    // 200 does not. A continued address is expected twice, in full each time, once for each line's
    // rectangle.
    const Case cases[] = {
        {"slash at the line end, next line below", "go http://example.com/path/\nmore.html x", 0,
         "http://example.com/path/more.html|http://example.com/path/more.html"},
        {"next line starts right of the slash", "go http://example.com/path/\nmore.html x", 200,
         "http://example.com/path/"},
        {"letter at the line end", "go http://example.com/path\nmore.html", 0, "http://example.com/path"},
        {"next line is an address of its own", "go http://example.com/\nhttp://b.org", 0,
         "http://example.com/|http://b.org"},
        {"next line starts with a space", "go http://example.com/\n more", 0, "http://example.com/"},
    };
    for (const Case& c : cases) {
        LaidOutText laid = LayOut(c.text, c.indent);
        AddressList found = DetectAddresses(laid.text, laid.boxes.data());
        EXPECT_EQ(Joined(found), c.expected) << c.name;
    }
}

TEST(DetectAddressesTest, NextLineOfAnotherHeightEndsTheAddress) {
    LaidOutText laid = LayOut("go http://example.com/path/\nmore.html x");
    size_t next = laid.text.find(u'\n') + 1;
    // Text and indent are those of the first case in the test above, where the address does
    // continue, so the changed height alone must end it here.
    for (size_t i = next; i < laid.boxes.size(); i++) laid.boxes[i].dy = 20;  // twice the height
    AddressList found = DetectAddresses(laid.text, laid.boxes.data());
    EXPECT_EQ(Joined(found), "http://example.com/path/");
}

TEST(CharBoxTest, RoundsOutwardWithoutGrowingIntegralBoxes) {
    struct Case {
        fz_rect box;
        RectInt expected;
    };
    // In the first case the left and top round down to 0 and 1, the right and bottom up to 4 and
    // 9, which gives size 4 by 8. The third case's literals already become exactly 2 and 6 as
    // floats, so that box must not grow. In the last, corners are limited to plus or minus
    // 536870912, so even the widest box, 1073741824, fits an int; both y values hit the same
    // limit, hence height 0.
    const Case cases[] = {
        {{0.5f, 1.2f, 3.7f, 9.0f}, RectInt(0, 1, 4, 8)},
        {{3.7f, 9.0f, 0.5f, 1.2f}, RectInt(0, 1, 4, 8)},  // corners in either order
        {{2.0000001f, 4.0f, 5.9999999f, 8.0f}, RectInt(2, 4, 4, 4)},
        {{-1.5f, -2.5f, -0.5f, 0.5f}, RectInt(-2, -3, 2, 4)},
        // Far-away glyphs of hostile files stay representable.
        {{-3e9f, 1e20f, 3e9f, 2e20f}, RectInt(-536870912, 536870912, 1073741824, 0)},
    };
    for (const Case& c : cases) {
        RectInt r = CharBoxToRectInt(c.box);
        EXPECT_EQ(r, c.expected) << c.box.x0 << "," << c.box.y0 << "," << c.box.x1 << "," << c.box.y1;
    }
}

// --- text of drawn pages --------------------------------------------------------------------

// A one-page PDF whose content stream is given; F1 is Helvetica, F2 Courier, and F3 Helvetica
// with a ToUnicode map that makes "A" U+1D400 (beyond the BMP), "B" U+0007, "C" U+0009 and "D"
// the lone surrogate U+D800.
std::string TextPdf(const std::string& content) {
    // The object numbers named here must match those added below: 4 is the content stream, 5 to 7
    // are the fonts, and 8 is the map that F3 refers to.
    PdfFixture f = PdfFixture::WithPages(
        {"/MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R >> >>"});
    f.AddStream(4, "", content);
    f.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    f.Add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    f.Add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 8 0 R >>");
    // Targets are UTF-16 code units in hex. D835 DC00 is a surrogate pair: 0x10000 + (0x35 << 10)
    // + 0 = 0x1D400.
    f.AddStream(8, "",
                "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                "1 begincodespacerange <00> <FF> endcodespacerange\n"
                "4 beginbfchar <41> <D835DC00> <42> <0007> <43> <0009> <44> <D800> endbfchar\n"
                "endcmap CMapName currentdict /CMap defineresource pop end end\n");
    return f.Bytes();
}

struct PageTextResult {
    std::string text;
    // One box per UTF-16 unit, while the text above is UTF-8, so indexes agree for ASCII text
    // only: "xA" with F3 and a line feed has 4 boxes but 6 bytes.
    std::vector<RectInt> boxes;
};

// Loads the PDF into an engine of its own and copies out the text and boxes of page 1, so the
// result outlives the engine. A failed load and a null text both give an empty result.
PageTextResult TextOf(const std::string& pdf, const WCHAR* separator = u"\n") {
    PdfEngine engine;
    PageTextResult result;
    if (!engine.LoadFromBytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size())) return result;
    std::unique_ptr<RectInt[]> boxes;
    OwnedWStr text = engine.GetPageText(1, separator, &boxes);
    if (!text) return result;
    std::u16string wide(text.get());
    result.text = ToUtf8String(wide);
    // The box array carries no length of its own; the text's length in UTF-16 units, separators
    // included, is its size.
    result.boxes.assign(boxes.get(), boxes.get() + wide.size());
    return result;
}

TEST(PageTextTest, ConvertsCharactersByTheTextRules) {
    struct Case {
        const char* name;
        const char* content;
        const char* expected;
    };
    // A Td of 0 -20 starts a new line, and a change of font within a line starts a new span. The
    // bytes F0 9D 90 80 are U+1D400 in UTF-8. The last case puts its text at coordinates beyond
    // the range of an int and still expects the characters.
    const Case cases[] = {
        {"two lines, separator after each", "BT /F1 12 Tf 10 150 Td (ab) Tj 0 -20 Td (cd) Tj ET", "ab\ncd\n"},
        {"trailing space of a line dropped", "BT /F1 12 Tf 10 150 Td (ab ) Tj 0 -20 Td (cd) Tj ET", "ab\ncd\n"},
        {"two spaces in a row make one", "BT /F1 12 Tf 10 150 Td (a  b) Tj ET", "a b\n"},
        {"spans of one line joined by a space", "BT /F1 12 Tf 10 150 Td (Hello) Tj /F2 12 Tf (World) Tj ET",
         "Hello World\n"},
        {"control character becomes ?", "BT /F3 12 Tf 10 150 Td (xBy) Tj ET", "x?y\n"},
        {"tab is whitespace", "BT /F3 12 Tf 10 150 Td (xCy) Tj ET", "x y\n"},
        {"character beyond the BMP", "BT /F3 12 Tf 10 150 Td (xA) Tj ET", "x\xF0\x9D\x90\x80\n"},
        {"lone surrogate becomes ?", "BT /F3 12 Tf 10 150 Td (xDy) Tj ET", "x?y\n"},
        {"no text", "0 0 1 rg 10 10 50 50 re f", ""},
        {"text far off the page", "BT /F1 12 Tf 1 0 0 1 -3000000000 9000000000 Tm (ab) Tj ET", "ab\n"},
    };
    for (const Case& c : cases) {
        PageTextResult r = TextOf(TextPdf(c.content));
        EXPECT_EQ(r.text, c.expected) << c.name;
    }
}

TEST(PageTextTest, BoxesFollowTheCharacters) {
    PageTextResult r = TextOf(TextPdf("BT /F1 12 Tf 10 150 Td (Hello) Tj /F2 12 Tf (World) Tj ET"), u"\r\n");
    ASSERT_EQ(r.text, "Hello World\r\n");
    // The text is plain ASCII, so its byte count equals its UTF-16 length: 5 + 1 + 5 + 2 = 13. The
    // fixed indexes below, up to 12, depend on it.
    ASSERT_EQ(r.boxes.size(), r.text.size());
    // Characters sit on the baseline 50 points below the top, left to right.
    for (size_t i = 0; i + 1 < 5; i++) EXPECT_LT(r.boxes[i].x, r.boxes[i + 1].x) << i;
    EXPECT_EQ(r.boxes[0].x, 10);
    EXPECT_GT(r.boxes[0].dy, 0);
    // The span space: right after "o", half its width, its top and height.
    const RectInt& o = r.boxes[4];
    // Index 5 is the space that the PDF does not contain, placed between the two spans. Its width
    // is an integer half, so an odd width rounds down.
    EXPECT_EQ(r.boxes[5], RectInt(o.x + o.dx, o.y, o.dx / 2, o.dy));
    // Separator characters have all-zero boxes.
    EXPECT_EQ(r.boxes[11], RectInt());
    EXPECT_EQ(r.boxes[12], RectInt());

    PageTextResult wide = TextOf(TextPdf("BT /F3 12 Tf 10 150 Td (xA) Tj ET"));
    ASSERT_EQ(wide.boxes.size(), 4u);  // x, two surrogate units, line feed
    EXPECT_EQ(wide.boxes[1], wide.boxes[2]) << "both halves of a surrogate pair share one box";
}

// --- links added for detected addresses -------------------------------------------------------

std::vector<std::string> LinkValues(PdfEngine& engine, int pageNo) {
    std::vector<std::string> values;
    engine.PreloadPage(pageNo);
    std::unique_ptr<PageItemList> items = engine.GetPageElements(pageNo);
    // A page without an element list yields no values, which fails the comparison in the test
    // below, since each of its cases expects at least two links.
    if (!items) return values;
    for (auto& item : *items)
        if (item->Kind() == ElementKind_Link) {
            OwnedWStr value = item->TextValue();
            // A link without a value stays in the list as an empty string, so it still shows up in
            // the comparison instead of vanishing.
            values.push_back(value ? ToUtf8String(value.get()) : "");
        }
    return values;
}

TEST(DetectedLinksTest, AddsLinksOnlyWhereNoLinkCoversTheAddress) {
    const char* content = "BT /F1 12 Tf 10 150 Td (see www.example.com. now) Tj 0 -40 Td (mail joe@example.org) Tj ET";
    struct Case {
        const char* name;
        const char* annots;
        std::vector<std::string> expected;  // link values as listed: the last link first
    };
    // The first line's baseline is at y = 150 and the second's at 110. Both link rectangles span y
    // 130 to 170, so they can only touch the web address, and the mail address must be found each
    // time. The narrow rectangle, x 30 to 40, covers too little of the web address to suppress its
    // link, so both links are expected there.
    const Case cases[] = {
        {"no links of its own", "", {"http://www.example.com", "mailto:joe@example.org"}},
        {"a link over the web address",
         "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 130 300 170] /A << /S /URI /URI (http://other.org) >> >>]",
         {"http://other.org", "mailto:joe@example.org"}},
        {"a link over a tenth of it only",
         "/Annots [<< /Type /Annot /Subtype /Link /Rect [30 130 40 170] /A << /S /URI /URI (http://other.org) >> >>]",
         {"http://other.org", "http://www.example.com", "mailto:joe@example.org"}},
    };
    for (const Case& c : cases) {
        PdfFixture f = PdfFixture::WithPages(
            {std::string("/MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> ") + c.annots});
        f.AddStream(4, "", content);
        f.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        // Declared before the engine and therefore destroyed after it, so the bytes passed to
        // LoadFromBytes stay valid for as long as the engine exists.
        std::string pdf = f.Bytes();
        PdfEngine engine;
        ASSERT_TRUE(engine.LoadFromBytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size())) << c.name;
        EXPECT_EQ(LinkValues(engine, 1), c.expected) << c.name;
    }
}

} // namespace
