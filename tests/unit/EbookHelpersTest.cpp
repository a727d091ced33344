// The e-book readers' shared helpers: path resolution, data URLs, text decoding, the page transform, outlines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "EbookEngine.h"
#include "utils/TextUtils.h"

namespace {

// Takes ownership of a malloc'ed result and frees it. Null becomes the text "<null>", so an
// unexpected failure shows up as a readable mismatch instead of a crash.
std::string TakeString(char* s) {
    if (!s) return "<null>";
    std::string result(s);
    std::free(s);
    return result;
}

// A relative URL replaces what follows the last "/" of the base, and then "." and ".." are folded:
// "../img/a.png" against the folder "book/text/" drops "text" and gives "book/img/a.png". A bare
// "#note" keeps the file and replaces an old fragment. Absolute paths and URLs with a scheme come
// back unchanged.
TEST(ResolveRelativePath, Table) {
    struct Case {
        const char* url;
        const char* base;
        const char* expected;
    } cases[] = {
        {"../img/a.png", "book/text/ch1.html", "book/img/a.png"},
        {"#note", "book/text/ch1.html", "book/text/ch1.html#note"},
        {"#note", "book/text/ch1.html#old", "book/text/ch1.html#note"},
        {"ch2.html#x", "book/text/ch1.html", "book/text/ch2.html#x"},
        {"./ch2.html", "text/ch1.html", "text/ch2.html"},
        {"a/./b/../c.png", "x/y.html", "x/a/c.png"},
        {"../../up.png", "a/b/c.html", "up.png"},
        {"img.png", "ch1.html", "img.png"},
        // A "#" before the last "/" of base: the folder is taken before the "#".
        {"img.png", "text/ch1.html#a/b", "text/img.png"},
        {"/abs/x.png", "text/ch1.html", "/abs/x.png"},
        {"http://example.com/a", "text/ch1.html", "http://example.com/a"},
        {"mailto:someone", "text/ch1.html", "mailto:someone"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TakeString(ResolveRelativePath(c.url, c.base)), c.expected) << c.url << " against " << c.base;
    }
}

// Blanks and line breaks inside base64 are skipped and missing padding is accepted, but a foreign
// character such as "*" fails the whole payload. A URL without a comma has no payload and gives
// null.
TEST(DataUrlPayload, Table) {
    struct Case {
        const char* url;
        bool ok;
        std::string payload;
    } cases[] = {
        {"data:image/png;base64,SGVsbG8=", true, "Hello"},
        {"data:image/png;base64,SGVs\nbG8gd29y bGQ=", true, "Hello world"},
        {"data:text/plain;base64,SGk", true, "Hi"},
        {"data:text/plain;base64,S*Gk", false, ""},
        // Short header: not treated as base64, and no percent-decoding either.
        {"x;base64,SGk=", true, "SGk="},
        {"data:text/plain,a%20b", true, "a%20b"},
        {"data:text/plain", false, ""},
    };
    for (const Case& c : cases) {
        size_t len = 0;
        char* data = DataUrlPayload(c.url, &len);
        EXPECT_EQ(data != nullptr, c.ok) << c.url;
        if (data) {
            // Built from pointer and length, so the comparison does not depend on a terminating
            // zero. The buffer is the caller's to free.
            EXPECT_EQ(std::string(data, len), c.payload) << c.url;
            std::free(data);
        }
    }
}

// 65001 is the UTF-8 code page, and 0 means that no usable encoding was found. A declaration that
// names utf-16 also gives 65001: it could be read as single bytes, so the text cannot really be
// UTF-16.
TEST(XmlDeclCodePage, Table) {
    struct Case {
        const char* text;
        UINT codePage;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", 65001},
        {"<?xml version='1.0' encoding='utf-16'?>", 65001},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 1251},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", 1252},
        {"<?xml version=\"1.0\" encoding=\"koi8-r\"?>", 0},
        {"<?xml version=\"1.0\"?>", 0},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"", 0},  // declaration never ends
        {"<html>", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlDeclCodePage(c.text), c.codePage) << c.text;
}

// The literals are split after some hex escapes because an escape takes in every hex digit that
// follows: without the gap, "\xFE" and "A" would merge into one.
TEST(TextBytesToUtf8, Table) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, since UTF-16 text contains zero bytes. The first
        // row is FF FE, 41 00, E9 00: six bytes that a C string would cut at the first zero.
        std::string bytes;
        // Set for the windows-1251 row, where the encoding is taken from the XML declaration. The
        // bytes CF F0 E8 become three two-byte letters, while the declaration itself is carried
        // over unchanged.
        bool xmlHint;
        std::string utf8;
    } cases[] = {
        {"UTF-16LE with BOM", std::string("\xFF\xFE" "A\0\xE9\0", 6), false, "A\xC3\xA9"},
        {"UTF-16BE with BOM", std::string("\xFE\xFF\0A\0\xE9", 6), false, "A\xC3\xA9"},
        {"UTF-8 with BOM", "\xEF\xBB\xBFh\xC3\xA9", false, "h\xC3\xA9"},
        {"valid UTF-8 kept", "caf\xC3\xA9", false, "caf\xC3\xA9"},
        {"declared windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><p>\xCF\xF0\xE8</p>", true,
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><p>\xD0\x9F\xD1\x80\xD0\xB8</p>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TakeString(TextBytesToUtf8(c.bytes.data(), c.bytes.size(), c.xmlHint)), c.utf8) << c.name;
    }
    // Latin-1 text without any marker: whatever the detector guesses, the result is valid
    // UTF-8 and keeps the letters.
    std::string latin1 = "Voil\xE0 une phrase fran\xE7" "aise tr\xE8s ordinaire, pour le d\xE9tecteur.";
    std::string utf8 = TakeString(TextBytesToUtf8(latin1.data(), latin1.size(), false));
    std::u16string wide = ToWideString(utf8);
    // U+FFFD stands for input that could not be decoded, so finding it would mean that a letter
    // was lost.
    EXPECT_EQ(wide.find(u'\uFFFD'), std::u16string::npos) << utf8;
    EXPECT_NE(utf8.find("Voil"), std::string::npos);
    // Lone bytes such as E0 and E7 are not valid UTF-8 here, so output equal to the input would
    // mean that no conversion took place.
    EXPECT_NE(utf8, latin1);
}

// Only a "%" followed by two hex digits is decoded. A cut or malformed escape stays as it is, so
// "100%" and "%zz" survive. Decoding works on bytes, which lets three escapes form one UTF-8
// character.
TEST(UrlDecode, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%20b", "a b"}, {"%E2%80%94", "\xE2\x80\x94"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%4", "%4"}, {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.in, std::strlen(c.in)), c.out) << c.in;
}

// After turning, the page is shifted back so that no coordinate is negative. At zoom 2 and 90
// degrees a point (x, y) goes to (400 - 2y, 2x): (0, 0) lands at (400, 0) and (100, 200) at (0,
// 200). Angles wrap around, so -90 equals 270 and 450 equals 90.
TEST(PageMatrix, QuarterTurnsMapThePageOntoThePositiveQuadrant) {
    SizeDbl page(100, 200);
    struct Case {
        int rotation;
        PointDbl origin;  // where the page's (0, 0) lands
        PointDbl corner;  // where (100, 200) lands
    } cases[] = {
        {0, {0, 0}, {200, 400}},      {90, {400, 0}, {0, 200}},   {180, {200, 400}, {0, 0}},
        {270, {0, 200}, {400, 0}},    {-90, {0, 200}, {400, 0}},  {450, {400, 0}, {0, 200}},
    };
    for (const Case& c : cases) {
        PageTransform m = PageMatrix(2.0f, c.rotation, page);
        PointDbl a = m.Apply(PointDbl(0, 0)), b = m.Apply(PointDbl(100, 200));
        EXPECT_NEAR(a.x, c.origin.x, 1e-9) << c.rotation;
        EXPECT_NEAR(a.y, c.origin.y, 1e-9) << c.rotation;
        EXPECT_NEAR(b.x, c.corner.x, 1e-9) << c.rotation;
        EXPECT_NEAR(b.y, c.corner.y, 1e-9) << c.rotation;
        // Invert changes the transform in place, so it works on a copy and m stays usable for the
        // round trip.
        PageTransform inverse = m;
        ASSERT_TRUE(inverse.Invert());
        PointDbl back = inverse.Apply(m.Apply(PointDbl(30, 70)));
        EXPECT_NEAR(back.x, 30, 1e-9);
        EXPECT_NEAR(back.y, 70, 1e-9);
    }
}

TEST(OutlineCollector, LevelsAndOpenState) {
    // Without an engine every internal target stays unresolved (page 0).
    OutlineCollector collector(nullptr);
    collector.AddEntry(u"One", nullptr, 1);
    collector.AddEntry(u"One.A", nullptr, 2);
    collector.AddEntry(u"Too deep", nullptr, 5);  // attaches to the deepest last item
    collector.AddEntry(u"One.B", nullptr, 2);
    collector.AddEntry(u"Web", u"https://example.com/", 1);
    // Ownership of the whole tree passes to the caller. The plain pointers taken from it below are
    // valid as long as root is.
    std::unique_ptr<OutlineItem> root = collector.TakeOutline();
    ASSERT_TRUE(root);
    EXPECT_EQ(std::u16string(root->title.get()), u"One");
    EXPECT_TRUE(root->open);
    ASSERT_TRUE(root->child);
    EXPECT_EQ(std::u16string(root->child->title.get()), u"One.A");
    ASSERT_TRUE(root->child->child);
    EXPECT_EQ(std::u16string(root->child->child->title.get()), u"Too deep");
    // One.B returns to level 2 after the deeper entry and becomes the next sibling of One.A, not a
    // child of it.
    ASSERT_TRUE(root->child->next);
    EXPECT_EQ(std::u16string(root->child->next->title.get()), u"One.B");
    OutlineItem* web = root->next;
    ASSERT_TRUE(web);
    ASSERT_TRUE(web->Destination());
    EXPECT_EQ(web->Destination()->Kind(), Target_Web);
    EXPECT_EQ(web->pageNo, 0);
    // Ids follow the order in which entries were added, across levels: Web is the fifth. A web
    // target has no page, hence page 0 above.
    EXPECT_EQ(web->id, 5);

    // Three top-level entries without children: none of them is marked open, unlike One in the
    // outline before.
    OutlineCollector three(nullptr);
    for (const char16_t* t : {u"a", u"b", u"c"}) three.AddEntry(t, nullptr, 1);
    std::unique_ptr<OutlineItem> closed = three.TakeOutline();
    for (OutlineItem* it = closed.get(); it; it = it->next) EXPECT_FALSE(it->open);
}

TEST(OutlineCollector, HostileDepthDoesNotRecurseWithoutBound) {
    OutlineCollector collector(nullptr);
    // Each entry asks for one level more than the last, so an unlimited collector would build a
    // chain 200000 items deep.
    for (int i = 1; i <= 200000; i++) collector.AddEntry(u"x", nullptr, i);
    std::unique_ptr<OutlineItem> root = collector.TakeOutline();
    int depth = 0;
    // A loop along the first children, because measuring the depth recursively could itself
    // exhaust the stack.
    for (OutlineItem* it = root.get(); it; it = it->child) depth++;
    EXPECT_LE(depth, 64);
    root.reset();  // must not overflow the stack
}

} // namespace
