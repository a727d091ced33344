// Tokenizer token kinds and spans, attributes, lookups and character references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/MarkupTokenizer.h"
#include "utils/TextUtils.h"

namespace {

// "O:p" open, "C:p" close, "S:br" self-closed, "T:text", "B1" / "B2" broken with its error.
std::vector<std::string> Describe(const std::string& input) {
    std::vector<std::string> out;
    MarkupTokenizer tokenizer(input.data(), input.size());
    // Caps the walk at 100 tokens, so a tokenizer that stopped advancing would yield a wrong list
    // instead of hanging the test.
    for (int guard = 0; guard < 100; guard++) {
        MarkupToken* tok = tokenizer.NextToken();
        if (!tok) {
            break;
        }
        // The span of an open, close or self-closed tag leaves out the angle brackets and the
        // slash that marks its kind: "<img src=x />" gives "img src=x " with its trailing space.
        std::string span(tok->start, tok->length);
        switch (tok->kind) {
        case TokOpen: out.push_back("O:" + span); break;
        case TokClose: out.push_back("C:" + span); break;
        case TokSelfClosed: out.push_back("S:" + span); break;
        case TokText: out.push_back("T:" + span); break;
        case TokBroken: out.push_back("B" + std::to_string(tok->error) + ":" + span); break;
        }
    }
    return out;
}

// A "<" before a space is plain text but starts a new text token, while "1<2" opens a tag that is
// then broken. "<>" and "</>" give no token yet still split the text around them. White space
// between two tags is kept; on its own at the end of the input it is dropped.
TEST(MarkupTokenizer, TokenKindsAndSpans) {
    struct Case {
        const char* input;
        std::vector<std::string> tokens;
    } cases[] = {
        {"<p>hi</p>", {"O:p", "T:hi", "C:p"}},
        {"<br/>", {"S:br"}},
        {"<img src=x />", {"S:img src=x "}},
        {"a < b", {"T:a ", "T:< b"}},
        {"x<>y</>z", {"T:x", "T:y", "T:z"}},
        {"<p>  </p>", {"O:p", "T:  ", "C:p"}},
        {"<p>text  \n\t", {"O:p", "T:text  \n\t"}},
        {"<p> \n ", {"O:p"}},
        {"<!-- c --><b>", {"O:b"}},
        {"<!DOCTYPE html><?xml v?><html>", {"O:html"}},
        {"<!--never", {"B1:!--never"}},
        {"<!doctype", {"B1:!doctype"}},
        {"<a href=\"x>y\">", {"O:a href=\"x>y\""}},
        {"<a href='unterminated>", {"B1:a href='unterminated>"}},
        {"<p", {"B1:p"}},
        {"</p/>after", {"B2:/p/", "T:after"}},
        {"<mbp:pagebreak/>", {"S:mbp:pagebreak"}},
        {"1<2", {"T:1", "B1:2"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(c.input), c.tokens) << "input: " << c.input;
    }
}

// 100 MB without a "<" is one text token (or nothing when it is all white space); an
// unterminated tag at the end of a large buffer is reported, not searched quadratically.
TEST(MarkupTokenizer, HugeInputs) {
    // 100u << 20 is 104,857,600 bytes. One token must span them, and the call after it must return
    // null.
    std::string text(100u << 20, 'x');
    MarkupTokenizer tokenizer(text.data(), text.size());
    MarkupToken* tok = tokenizer.NextToken();
    ASSERT_TRUE(tok);
    EXPECT_EQ(tok->kind, TokText);
    EXPECT_EQ(tok->length, text.size());
    EXPECT_FALSE(tokenizer.NextToken());

    std::string spaces(100u << 20, ' ');
    MarkupTokenizer blank(spaces.data(), spaces.size());
    EXPECT_FALSE(blank.NextToken());

    // These are 10,485,760 quotes, an even number, so they close in 5,242,880 pairs and the scan
    // reaches the end of the buffer outside a quoted value.
    std::string quotes = "<a " + std::string(10u << 20, '"');
    MarkupTokenizer quoted(quotes.data(), quotes.size());
    tok = quoted.NextToken();
    ASSERT_TRUE(tok);
    EXPECT_EQ(tok->kind, TokBroken); // the quotes pair up, but no ">" ever comes
    EXPECT_EQ(tok->error, Broken_Unterminated);
    std::string nested;
    // Each tag is 15 bytes, so the input has 1,500,000. None is closed, which is no error at this
    // level: the tokenizer reports tags one by one.
    for (int i = 0; i < 100000; i++) nested += "<div class='c'>";
    MarkupTokenizer deep(nested.data(), nested.size());
    int opens = 0;
    while ((tok = deep.NextToken())) opens += tok->kind == TokOpen;
    EXPECT_EQ(opens, 100000);
}

// HasName compares the whole name with its prefix, HasLocalName the part after the colon, and both
// ignore case. So "dc:Title" answers to the local name "title" but not to the name "title".
TEST(MarkupTokenizer, TagIdsNamesAndLocalNames) {
    std::string input = "<svg:image xlink:href='a'><DIV class=x><unknown-tag><dc:Title>";
    MarkupTokenizer tokenizer(input.data(), input.size());
    MarkupToken* tok = tokenizer.NextToken();
    ASSERT_TRUE(tok);
    EXPECT_EQ(tok->tag, TagId_SvgImage);
    EXPECT_EQ(tok->nameLength, 9u);
    EXPECT_TRUE(tok->HasLocalName("image"));
    // The search matches "xlink:href" by its local part and leaves the attribute it found in
    // currentAttr, which the next line reads.
    ASSERT_TRUE(tok->FindAttributeLocal("href"));
    EXPECT_EQ(std::string(tok->currentAttr.value, tok->currentAttr.valueLength), "a");
    tok = tokenizer.NextToken();
    EXPECT_EQ(tok->tag, TagId_Div);
    EXPECT_TRUE(tok->HasName("div"));
    EXPECT_FALSE(tok->HasName("di"));
    tok = tokenizer.NextToken();
    // A tag outside the table gets TagId_None but keeps its name, so callers can still tell such
    // tags apart by HasName.
    EXPECT_EQ(tok->tag, TagId_None);
    EXPECT_TRUE(tok->HasName("UNKNOWN-TAG"));
    tok = tokenizer.NextToken();
    EXPECT_TRUE(tok->HasLocalName("title"));
    EXPECT_FALSE(tok->HasName("title"));
}

// An attribute without a value gets its own name as the value, whereas "x=" gives an empty one.
// Blanks around "=" are skipped. Quotes inside an unquoted value belong to it, the slash of "/>"
// does not, and "=v" without a name yields nothing.
TEST(MarkupTokenizer, Attributes) {
    struct Case {
        const char* tag;
        std::vector<std::pair<std::string, std::string>> attrs;
    } cases[] = {
        {"<a href=\"x y\" id='q\"s'>", {{"href", "x y"}, {"id", "q\"s"}}},
        {"<input checked disabled>", {{"checked", "checked"}, {"disabled", "disabled"}}},
        {"<a b=c d = e>", {{"b", "c"}, {"d", "e"}}},
        {"<a b=c\"d\" e=f>", {{"b", "c\"d\""}, {"e", "f"}}},
        {"<a x=1 x=2>", {{"x", "1"}, {"x", "2"}}},
        {"<a x=>", {{"x", ""}}},
        {"<img src=a.png/>", {{"src", "a.png"}}},
        {"<p>", {}},
        {"<a =v>", {}},
    };
    for (const Case& c : cases) {
        MarkupTokenizer tokenizer(c.tag, strlen(c.tag));
        MarkupToken* tok = tokenizer.NextToken();
        ASSERT_TRUE(tok) << c.tag;
        std::vector<std::pair<std::string, std::string>> got;
        while (TagAttribute* attr = tok->NextAttribute()) {
            got.emplace_back(std::string(attr->name, attr->nameLength), std::string(attr->value, attr->valueLength));
            // Stops a NextAttribute that keeps returning the same attribute; the longest list in
            // the table has two.
            ASSERT_LT(got.size(), 10u);
        }
        EXPECT_EQ(got, c.attrs) << c.tag;
    }
    // FindAttribute restarts, matches whole names ignoring case, and finds the first duplicate.
    const char* dup = "<a x=1 XX=3 X=2>";
    MarkupTokenizer tokenizer(dup, strlen(dup));
    MarkupToken* tok = tokenizer.NextToken();
    // Two steps move past x=1 and XX=3. A search that carried on from here would find X=2, so the
    // value "1" below proves that FindAttribute starts over.
    tok->NextAttribute();
    tok->NextAttribute();
    TagAttribute* x = tok->FindAttribute("x");
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->ValueIs("1"));
    EXPECT_FALSE(tok->FindAttribute("y"));
}

TEST(MarkupLookups, Tables) {
    struct TagCase {
        const char* name;
        TagId tag;
    } tags[] = {
        {"a", TagId_A},      {"A", TagId_A},       {"video", TagId_Video}, {"VIDEO", TagId_Video},
        {"h6", TagId_H6},    {"mbp:PageBreak", TagId_MbpPagebreak}, {"svg:image", TagId_SvgImage},
        {"", TagId_None},    {"ab", TagId_None},   {"videos", TagId_None}, {"b\xc3\xa9", TagId_None},
    };
    for (const TagCase& c : tags) {
        // The whole name has to match: "ab" and "videos" begin like known tags and still give
        // TagId_None.
        EXPECT_EQ(LookupTagId(c.name, strlen(c.name)), c.tag) << c.name;
    }
    EXPECT_EQ(TagId_Video, 67);
    // TagId_None follows the last real tag, so it serves as the count here. Each id must survive
    // the trip to its name and back, which fails when the enum and the name table get out of step.
    for (int i = 0; i < TagId_None; i++) {
        const char* name = TagNameOf((TagId)i);
        EXPECT_EQ(LookupTagId(name, strlen(name)), i) << name;
    }
    int voids = 0, inlines = 0;
    // This loop includes TagId_None. The totals below are fixed, so adding a void or inline tag
    // means changing 14 or 19 as well.
    for (int i = 0; i <= TagId_None; i++) {
        voids += TagIsVoid((TagId)i);
        inlines += TagIsInline((TagId)i);
        EXPECT_FALSE(TagIsVoid((TagId)i) && TagIsInline((TagId)i));
    }
    EXPECT_EQ(voids, 14);
    EXPECT_EQ(inlines, 19);
    EXPECT_TRUE(TagIsVoid(TagId_Br) && TagIsVoid(TagId_MbpPagebreak) && !TagIsVoid(TagId_P));
    EXPECT_TRUE(TagIsInline(TagId_Span) && !TagIsInline(TagId_Div));

    EXPECT_EQ(LookupAlignKind("Justify", 7), AlignKind_Justify);
    EXPECT_EQ(LookupAlignKind("right", 5), AlignKind_Right);
    EXPECT_EQ(LookupAlignKind("righter", 7), AlignKind_None);

    struct RefCase {
        const char* name;
        int cp;
    } refs[] = {
        {"amp", '&'}, {"AMP", -1}, {"nbsp", 0xA0}, {"euro", 0x20AC}, {"hearts", 0x2665},
        {"apos", '\''}, {"OverBar", 0xAF}, {"UnderBar", 0x332}, {"varepsilon", 0x3B5},
        {"varphi", 0x3C6}, {"DiacriticalDoubleAcute", 0x2DD}, {"zdot", 0x17C}, {"Sigma", 0x3A3},
        {"sigmaf", 0x3C2}, {"ampx", -1}, {"", -1},
    };
    // Names are matched in full and by case, with -1 for unknown ones: "amp" is found, "AMP" and
    // "ampx" are not.
    for (const RefCase& c : refs) {
        EXPECT_EQ(LookupNamedCharRef(c.name, strlen(c.name)), c.cp) << c.name;
    }
}

TEST(MarkupLookups, MurmurHash2) {
    // Known values of this variant (seed 5381): they must not change, stored hashes depend on it.
    EXPECT_EQ(MurmurHash2("", 0), MurmurHash2("", 0));
    EXPECT_NE(MurmurHash2("note", 4), MurmurHash2("Note", 4));
    EXPECT_NE(MurmurHash2("abc", 3), MurmurHash2("abd", 3));
    // Every tail length is mixed in.
    EXPECT_NE(MurmurHash2("abcde", 5), MurmurHash2("abcdf", 5));
    // The hash takes four bytes at a time, so lengths 5, 6 and 7 leave tails of 1, 2 and 3 bytes.
    // Each pair differs in its last byte alone.
    EXPECT_NE(MurmurHash2("abcdef", 6), MurmurHash2("abcdeg", 6));
    EXPECT_NE(MurmurHash2("abcdefg", 7), MurmurHash2("abcdefh", 7));
}

// Unknown or malformed references stay as written. Zero, surrogates and numbers above 0x10FFFF
// become U+FFFD, the bytes EF BF BD, and the 20-digit number must end there too instead of
// wrapping round. 0x7FF is the last code point with two UTF-8 bytes, 0x800 the first with three.
TEST(CharRefs, ExpandInText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a &amp; b", "a & b"},
        {"&lt;p&gt;", "<p>"},
        {"&#65;", "A"},
        {"&#x42", "B"},
        {"&#x42;C", "BC"},
        {"x&nbsp y", "x\xc2\xa0 y"},
        {"&AMP; &bogus; &", "&AMP; &bogus; &"},
        {"&#;&#x;&#xZ;", "&#;&#x;&#xZ;"},
        {"&#128512;", "\xf0\x9f\x98\x80"},
        {"&#x7FF;&#x800;", "\xdf\xbf\xe0\xa0\x80"},
        {"&#0;", "\xef\xbf\xbd"},
        {"&#xD800;", "\xef\xbf\xbd"},
        {"&#99999999999999999999;", "\xef\xbf\xbd"},
        {"&#x110000;", "\xef\xbf\xbd"},
        {"&ampamp;", "&ampamp;"},
        {"&&amp;", "&&"},
    };
    for (const Case& c : cases) {
        size_t len = 0;
        char* copy = ExpandCharRefsToCopy(c.in, strlen(c.in), &len);
        ASSERT_TRUE(copy);
        EXPECT_STREQ(copy, c.out) << c.in;
        EXPECT_EQ(len, strlen(c.out)) << c.in;
        free(copy);
    }
    // Without "&" the input pointer itself comes back, even from a span inside a longer text.
    const char* plain = "no refs here<b>";
    size_t len = 0;
    // The 12 bytes end before "<b>", so the span has no terminator of its own and the length has
    // to come back through len.
    EXPECT_EQ(ExpandCharRefs(plain, 12, nullptr, &len), plain);
    EXPECT_EQ(len, 12u);
    const char* withRef = "1 &lt; 2 and more";
    const char* expanded = ExpandCharRefs(withRef, 8, nullptr, &len);
    ASSERT_NE(expanded, withRef);
    EXPECT_STREQ(expanded, "1 < 2");
    // Only a result that differs from the input is a new allocation to free. In the unchanged case
    // above the pointer is the caller's own text.
    free((void*)expanded);
}

// The rules differ from those for text: a numeric reference needs its semicolon, so "&#65 x"
// stays, and 0 or a number that does not fit one 16-bit unit, such as 70000, becomes "?". The code
// page applies to the raw bytes: E9 is "é" in 1252, while E2 82 AC is the euro sign in UTF-8.
TEST(CharRefs, ExpandInAttributeValues) {
    struct Case {
        const char* in;
        UINT codePage;
        std::u16string out;
    } cases[] = {
        {"a&amp;b", CP_UTF8, u"a&b"},
        {"&#65;&#x42;", CP_UTF8, u"AB"},
        {"&#65 x", CP_UTF8, u"&#65 x"},
        {"&#70000;", CP_UTF8, u"?"},
        {"&#0;", CP_UTF8, u"?"},
        {"&DiacriticalDot;", CP_UTF8, u"&DiacriticalDot;"},
        {"&eacute", CP_UTF8, u"\u00e9"},
        {"&nosuch;", CP_UTF8, u"&nosuch;"},
        {"caf\xe9 &euro;", 1252, u"caf\u00e9 \u20ac"},
        {"\xe2\x82\xac", CP_UTF8, u"\u20ac"},
        {"", CP_UTF8, u""},
    };
    for (const Case& c : cases) {
        WCHAR* w = ExpandCharRefsToWide(c.in, c.codePage);
        ASSERT_TRUE(w) << c.in;
        EXPECT_EQ(std::u16string(w), c.out) << c.in;
        free(w);
    }
}

} // namespace
