// CSS reading: rules, declarations, selectors and the merged text-align/text-indent rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "utils/StyleSheet.h"

namespace {

// Checks style reading from its parts up to the finished result. StyleSheetReader steps from rule
// to rule and hands out declarations, SelectorIterator splits a selector list, and StyleRules
// merges whole sheets and resolves markup tags against them. Parsed text arrives as a pointer and
// a length, so it passes through Span, where null becomes an empty string.
std::string Span(const char* s, size_t n) { return s ? std::string(s, n) : std::string(); }

// "selector{prop=value;...}" per rule, with the property id instead of its name.
std::string DescribeSheet(const char* css) {
    std::string out;
    StyleSheetReader reader(css, strlen(css));
    // The cap of 50 rules turns a reader that stops making progress into a failed comparison
    // instead of an endless loop.
    int guard = 0;
    while (reader.NextRuleBlock() && guard++ < 50) {
        out += Span(reader.selector, reader.selectorLength) + "{";
        while (const StyleDeclaration* d = reader.NextDeclaration()) {
            out += std::to_string(d->prop) + "=" + Span(d->value, d->valueLength) + ";";
        }
        out += "}";
    }
    return out;
}

// Unknown names such as bogus and x are kept under id 28. An unclosed quote swallows the closing
// brace and loses its declaration, while a brace missing at the end of the input is accepted. The
// block inside @media is skipped whole and reading goes on at div.
TEST(StyleSheetReader, RulesAndDeclarations) {
    struct Case {
        const char* css;
        std::string described;
    } cases[] = {
        {"p { color: red; text-align: center }",
         "p {0=red;22=center;}"}, // the selector span runs up to the "{"
        {"<!-- h1{margin:0} -->", "h1{8=0;}"},
        {"@charset \"utf-8\"; @import url(x.css);\np{font-size:2em}", "p{4=2em;}"},
        {"a{color : blue}", "a{0=blue;}"},
        {"a{ COLOR:blue; bogus: 1 ; }", "a{0=blue;28=1;}"},
        {"a{color:red /* note */ ;x:y}", "a{0=red;28=y;}"},
        {"a{font-family:\"A;B}\"}", "a{3=\"A;B}\";}"},
        {"a{ {nested; block} text-indent:1em}", "a{24=1em;}"},
        {"@media print { p { color: red } } div{margin:1px}", "@media print {}div{8=1px;}"},
        {"/* c */ p /* d */ {color:red}", "p /* d */ {0=red;}"},
        {"a{color:\"unterminated}", "a{}"},
        {"p{color:red", "p{0=red;}"},
        {"no block here", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeSheet(c.css), c.described) << c.css;
    }
}

// A style attribute has no selector or braces, so NextDeclaration is called straight away, without
// NextRuleBlock before it.
TEST(StyleSheetReader, InlineStyle) {
    const char* style = "text-indent: 2em; text-align:right";
    StyleSheetReader reader(style, strlen(style));
    const StyleDeclaration* d = reader.NextDeclaration();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->prop, StyleProp_TextIndent);
    EXPECT_EQ(Span(d->value, d->valueLength), "2em");
    d = reader.NextDeclaration();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->prop, StyleProp_TextAlign);
    EXPECT_EQ(Span(d->value, d->valueLength), "right");
    EXPECT_FALSE(reader.NextDeclaration());
    EXPECT_FALSE(reader.NextRuleBlock());
}

// A missing tag name counts as the wildcard. Combinators, ids, pseudo-classes, attributes and
// unknown tags give TagId_None but still yield an item, and x.y loses its class along with the
// unknown tag. A comma inside a quoted attribute value doesn't split the list.
TEST(SelectorIterator, Classification) {
    struct Item {
        std::string selector;
        int tag;
        std::string className;
    };
    struct Case {
        const char* text;
        std::vector<Item> items;
    } cases[] = {
        {"p", {{"p", TagId_P, ""}}},
        {"P.note", {{"P.note", TagId_P, "note"}}},
        {".note , *, *.x-y", {{".note", TagId_Wildcard, "note"}, {"*", TagId_Wildcard, ""}, {"*.x-y", TagId_Wildcard, "x-y"}}},
        {"div p, #id, a:hover, @page, p > b", {{"div p", TagId_None, ""}, {"#id", TagId_None, ""}, {"a:hover", TagId_None, ""}, {"@page", TagId_None, ""}, {"p > b", TagId_None, ""}}},
        {"blink, x.y", {{"blink", TagId_None, ""}, {"x.y", TagId_None, ""}}},
        {"a[title=\"x,y\"], b", {{"a[title=\"x,y\"]", TagId_None, ""}, {"b", TagId_B, ""}}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
        SelectorIterator it(c.text, strlen(c.text));
        std::vector<Item> got;
        while (const SelectorItem* item = it.NextSelectorItem()) {
            got.push_back({Span(item->selector, item->selectorLength), item->tag, Span(item->className, item->classNameLength)});
            // Ends the test if the iterator never returns null; the longest list here has five
            // items.
            ASSERT_LT(got.size(), 10u);
        }
        ASSERT_EQ(got.size(), c.items.size()) << c.text;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].selector, c.items[i].selector) << c.text;
            EXPECT_EQ(got[i].tag, c.items[i].tag) << c.text << " #" << i;
            EXPECT_EQ(got[i].className, c.items[i].className) << c.text << " #" << i;
        }
    }
}

// Inches become points at 72 to the inch, so 0.5in gives 36pt; em, pt and px keep their number. A
// number without a unit, a unit without a number and a percentage are refused.
TEST(StyleRules, LengthParser) {
    struct Case {
        const char* value;
        LengthUnit unit;
        float number;
    } cases[] = {
        {"1.5em", LengthUnit_Em, 1.5f}, {"0.5in", LengthUnit_Pt, 36.0f}, {"12pt", LengthUnit_Pt, 12.0f},
        {"10px", LengthUnit_Px, 10.0f}, {"-2em", LengthUnit_Em, -2.0f},  {"3%", LengthUnit_None, 0},
        {"em", LengthUnit_None, 0},     {"5", LengthUnit_None, 0},
    };
    for (const Case& c : cases) {
        // The odd start value shows that a refused length also sets the number to 0.
        float n = -99;
        EXPECT_EQ(ParseStyleLength(c.value, strlen(c.value), &n), c.unit) << c.value;
        EXPECT_FLOAT_EQ(n, c.number) << c.value;
    }
}

TEST(StyleRules, MergeAndResolve) {
    StyleRules rules;
    const char* sheet1 = "p { text-align: center; text-indent: 1em } .note { text-align: right } body { text-indent: 3px }";
    const char* sheet2 = "p { text-indent: 2em } div p { text-align: left } P.note, *.lead { text-indent: 0.5in }";
    rules.MergeStyleSheet(sheet1, strlen(sheet1));
    // The div p selector is neither a single tag nor a class, so it adds no rule: p keeps its
    // centre alignment and the count below stays at five.
    rules.MergeStyleSheet(sheet2, strlen(sheet2));

    const TagStyle* p = rules.FindRule(TagId_P, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->textAlign, AlignKind_Center); // kept: the later rule leaves it unset
    EXPECT_EQ(p->textIndentUnit, LengthUnit_Em); // replaced by the later rule
    EXPECT_FLOAT_EQ(p->textIndent, 2.0f);
    EXPECT_EQ(rules.rules.size(), 5u); // p, .note, body, p.note, *.lead

    // Styles are put together property by property. On p with class note, the alignment comes from
    // .note and the 36pt indent from p.note, which outranks the 2em of p. The body rule is the
    // fallback, hence 3px on a bare div, and a style attribute outranks the sheets.
    struct Case {
        const char* tag;
        AlignKind align;
        LengthUnit unit;
        float indent;
    } cases[] = {
        {"<p>", AlignKind_Center, LengthUnit_Em, 2.0f},
        {"<p class=note>", AlignKind_Right, LengthUnit_Pt, 36.0f},
        {"<div class=\"lead\">", AlignKind_None, LengthUnit_Pt, 36.0f},
        {"<div>", AlignKind_None, LengthUnit_Px, 3.0f},
        {"<p style='text-align:justify;text-indent:4pt'>", AlignKind_Justify, LengthUnit_Pt, 4.0f},
        {"<span class='note other'>", AlignKind_Right, LengthUnit_Px, 3.0f},  // each class brings its rules
    };
    for (const Case& c : cases) {
        MarkupTokenizer tokenizer(c.tag, strlen(c.tag));
        MarkupToken* tok = tokenizer.NextToken();
        ASSERT_TRUE(tok);
        TagStyle s = rules.ResolveTagStyle(tok);
        EXPECT_EQ(s.textAlign, c.align) << c.tag;
        EXPECT_EQ(s.textIndentUnit, c.unit) << c.tag;
        EXPECT_FLOAT_EQ(s.textIndent, c.indent) << c.tag;
    }
}

} // namespace
