// String helpers, TextList/TextBuilder, SplitText, formatting, natural order, Roman numerals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "utils/TextUtils.h"

namespace {

// Strings in these tests are released with std::free, because delete would not match how they are
// freed. Holding them in a unique_ptr also releases them when an ASSERT leaves a test early.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using WideText = std::unique_ptr<WCHAR, FreeDeleter>;
using ByteText = std::unique_ptr<char, FreeDeleter>;

// Labels are built for the null rows too, so null gets a text of its own instead of going into the
// conversion.
std::string Utf8(const WCHAR* s) { return s ? ToUtf8String(s) : std::string("(null)"); }

// Two null pointers count as the same text, yet null is not a suffix of null and never equals a
// real string.
TEST(TextUtilsTest, ComparisonsAndTheirNullRules) {
    struct Case {
        const WCHAR* a;
        const WCHAR* b;
        bool same, sameIgnoringCase, sameIgnoringSpaceAndCase, hasSuffix, hasSuffixIgnoringCase;
    };
    // In the suffix columns a is the text and b the suffix, so the order matters. The column that
    // ignores space passes over leading and inner spaces, so "  a b" equals "AB", but a trailing
    // space still makes a difference on either side.
    const Case cases[] = {
        {nullptr, nullptr, true, true, true, false, false},
        {u"a", nullptr, false, false, false, false, false},
        {u"Abc", u"abc", false, true, true, false, true},
        {u"abc", u"abc", true, true, true, true, true},
        {u"file.PDF", u".pdf", false, false, false, false, true},
        {u"pdf", u"x.pdf", false, false, false, false, false},  // suffix longer than the text
        {u"Times New Roman", u"TIMESNEWROMAN", false, false, true, false, false},
        {u"  a b", u"AB", false, false, true, false, false},
        {u"ab ", u"ab", false, false, false, false, false},  // trailing space on one side only
        {u"ab", u"ab ", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        std::string label = Utf8(c.a) + " / " + Utf8(c.b);
        EXPECT_EQ(SameText(c.a, c.b), c.same) << label;
        EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.sameIgnoringCase) << label;
        EXPECT_EQ(SameTextIgnoringSpaceAndCase(c.a, c.b), c.sameIgnoringSpaceAndCase) << label;
        EXPECT_EQ(HasSuffix(c.a, c.b), c.hasSuffix) << label;
        EXPECT_EQ(HasSuffixIgnoringCase(c.a, c.b), c.hasSuffixIgnoringCase) << label;
    }
    EXPECT_EQ(TextLength(static_cast<const WCHAR*>(nullptr)), 0u);
    EXPECT_TRUE(SameTextIgnoringSpaceAndCase("Courier  new", "COURIERNEW"));
}

TEST(TextUtilsTest, NewStrings) {
    // Copying null gives null, while joining three nulls below gives an empty string. The cast is
    // needed because a bare nullptr carries no character type to choose between wide and narrow
    // text.
    EXPECT_EQ(CopyText(static_cast<const WCHAR*>(nullptr)), nullptr);
    WideText joined(JoinThree(u"a", nullptr, u"c"));
    EXPECT_TRUE(SameText(joined.get(), u"ac"));
    WideText empty(JoinThree(static_cast<const WCHAR*>(nullptr), nullptr, nullptr));
    // The next check reads the first unit, so a null result has to end the test here.
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(empty.get()[0], 0);
    WideText prefix(CopyPrefix(u"abcdef", 3));
    EXPECT_TRUE(SameText(prefix.get(), u"abc"));
    ByteText bytes(JoinThree("x", "y", "z"));
    EXPECT_STREQ(bytes.get(), "xyz");
}

TEST(TextUtilsTest, CollapseSpacesCountsWhatItRemoves) {
    struct Case {
        const char16_t* input;
        const char16_t* expected;
        size_t removed;
    };
    // The first row has 11 units. Five stay as "a b c" and six go: two leading spaces, one from
    // each inner pair and two trailing spaces. Tab and newline together become one space.
    const Case cases[] = {
        {u"  a  b\t\nc  ", u"a b c", 6},
        {u"abc", u"abc", 0},
        {u"   ", u"", 3},
        {u"", u"", 0},
    };
    for (const auto& c : cases) {
        // CollapseSpaces edits its argument in place and a literal must not be written to, so each
        // row works on a copy.
        std::u16string text(c.input);
        EXPECT_EQ(CollapseSpaces(text.data()), c.removed) << Utf8(c.input);
        // The string object keeps its old size() after the edit. Comparing through c_str() stops
        // at the new terminator instead.
        EXPECT_TRUE(SameText(text.c_str(), c.expected)) << Utf8(c.input) << " -> " << Utf8(text.c_str());
    }
}

TEST(TextUtilsTest, SplitTextSkipsEmptyPieces) {
    struct Case {
        const char16_t* text;
        const char16_t* separator;
        std::vector<std::u16string> pieces;
    };
    // Cutting "1-3,,5," at its commas gives four pieces, two of them empty, so two remain. The
    // single colon in "b:c" survives because the separator is matched as a whole.
    const Case cases[] = {
        {u"1-3,,5,", u",", {u"1-3", u"5"}},
        {u",a,", u",", {u"a"}},
        {u"", u",", {}},
        {u"a::b:c", u"::", {u"a", u"b:c"}},
        {u"whole", u";", {u"whole"}},
    };
    for (const auto& c : cases) {
        TextList list;
        // An entry that is already present shows that SplitText appends. Its return value counts
        // only the new pieces, which therefore start at index 1.
        list.AddCopy(u"already there");
        EXPECT_EQ(SplitText(c.text, c.separator, list), c.pieces.size()) << Utf8(c.text);
        // The loop below indexes by the expected count, so a list of the wrong length must stop
        // the test first.
        ASSERT_EQ(list.Size(), c.pieces.size() + 1) << Utf8(c.text);
        for (size_t i = 0; i < c.pieces.size(); i++) EXPECT_EQ(std::u16string(list[i + 1]), c.pieces[i]) << Utf8(c.text);
    }
}

TEST(TextUtilsTest, TextListOwnsAndCopiesItsStrings) {
    TextList list;
    for (int i = 0; i < 40; i++) list.AddOwned(FormatText(u"item %d", i));
    TextList copy(list);
    // Emptying the source before reading the copy proves that the copy has its own strings. Shared
    // pointers would be dangling by now.
    list.Reset();
    ASSERT_EQ(copy.Size(), 40u);
    EXPECT_TRUE(SameText(copy[39], u"item 39"));
    EXPECT_EQ(copy.IndexOfText(u"item 7"), 7);
    // The second argument is the index where the search starts, so starting at 8 misses the match
    // at 7.
    EXPECT_EQ(copy.IndexOfText(u"item 7", 8), -1);
    EXPECT_EQ(copy.IndexOfText(u"nothing"), -1);
    copy.RemoveAt(0);
    EXPECT_TRUE(SameText(copy[0], u"item 1"));
    EXPECT_EQ(copy[copy.Size()], nullptr);  // the list always ends with a null
}

TEST(TextUtilsTest, BuildersStayTerminated) {
    TextBuilder text;
    text.AddLast(u"abc");
    text.AddChar(u'!');
    text.AddFormatted(u"%d-%s", 42, u"x");
    // Two UTF-8 bytes become one wide unit here.
    text.AddUtf8("\xC3\xA9");  // é
    text.AddAndFree(CopyText(u"."));
    EXPECT_TRUE(SameText(text.Text(), u"abc!42-x\u00e9.")) << Utf8(text.Text());
    // Three units are removed from position 0, which takes out "abc". The terminator has to move
    // along with the rest, or the comparison would read old characters at the end.
    text.CloseGapAt(0, 3);
    EXPECT_TRUE(SameText(text.Text(), u"!42-x\u00e9."));

    ByteBuilder bytes;
    bytes.AddLast("n=");
    // One decimal gives "3.1", then zeros fill it up to five characters: "003.1".
    bytes.AddFormatted("%05.1f", 3.14159);
    bytes.AddWide(u"\u20ac");
    EXPECT_STREQ(bytes.Text(), "n=003.1\xE2\x82\xAC");
}

TEST(TextUtilsTest, FormatTextResults) {
    struct Case {
        std::u16string result;
        const char16_t* expected;
    };
    // Frees the formatted text after copying it. A null result turns into "(null)", so it shows up
    // as a mismatch and not as a crash.
    auto Format = [](const WCHAR* format, auto... args) {
        WideText text(FormatText(format, args...));
        return std::u16string(text ? text.get() : u"(null)");
    };
    // A star takes the width from the arguments: 4 and 1 give "   1", and with the minus sign 3
    // and 2 give "2  ".
    const Case cases[] = {
        {Format(u"%s has %d pages", u"doc.pdf", 12), u"doc.pdf has 12 pages"},
        {Format(u"[%5s|%-4s]", u"ab", u"c"), u"[   ab|c   ]"},
        {Format(u"%.2s", u"abcdef"), u"ab"},
        {Format(u"%hs", "narrow"), u"narrow"},
        {Format(u"%c%c", u'\u00e9', u'x'), u"\u00e9x"},
        {Format(u"%x %X %08.3f", 255u, 255u, 2.5), u"ff FF 0002.500"},
        {Format(u"%lld %zu %I64d", -5LL, size_t{7}, 9LL), u"-5 7 9"},
        {Format(u"100%%"), u"100%"},
        {Format(u"%*d|%-*d|", 4, 1, 3, 2), u"   1|2  |"},
        {Format(u"%ls", u"\U0001F600"), u"\U0001F600"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, std::u16string(c.expected)) << Utf8(c.expected);
}

TEST(TextUtilsTest, FormatTextGrowsPastTheStackBuffer) {
    std::string big(5000, 'z');
    ByteText text(FormatText("<%s>", big.c_str()));
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(std::strlen(text.get()), 5002u);
    std::u16string wideBig(3000, u'w');
    WideText wide(FormatText(u"%s%s", wideBig.c_str(), wideBig.c_str()));
    ASSERT_NE(wide.get(), nullptr);
    EXPECT_EQ(TextLength(wide.get()), 6000u);
}

// Growth is by doubling up to 4096, then by 1024, so 5120 follows and not 8192. The loop also
// continues at exactly 5000, since the terminator needs room too.
TEST(TextUtilsTest, FormatBufferSizesDoubleThenGrowBy1024) {
    // A 5000-character result tries 256, 512, 1024, 2048, 4096 and 5120 bytes.
    std::vector<size_t> sizes = {256};
    while (sizes.back() <= 5000) sizes.push_back(NextFormatBufferSize(sizes.back()));
    EXPECT_EQ(sizes, (std::vector<size_t>{256, 512, 1024, 2048, 4096, 5120}));
}

TEST(TextUtilsTest, CollateWithNumbersOrdersNaturally) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    const Case cases[] = {
        {u"img9.png", u"img10.png", -1},
        {u"page2", u"page10", -1},
        {u"B", u"a", 1},
        {u"a", u"B", -1},
        {u"a 1", u"a1", -1},     // a space meets a digit
        {u"x01", u"x1", -1},     // equal numbers: the plain comparison decides
        {u"x1", u"x01", 1},
        {u"same", u"same", 0},
        {u"  lead", u"lead", -1},  // white space skipped, then the tie-break
        {u"abc", u"abcd", -1},
        {u"a-b", u"a_b", -1},
        {u"chapter 2 part 10", u"chapter 2 part 9", 1},
        {u"007", u"7", -1},
        {u"1000", u"999", 1},
    };
    for (const auto& c : cases) {
        int result = CollateWithNumbers(c.a, c.b);
        // Only the sign of the result is fixed by the table, so its size is reduced to -1, 0 or 1.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << Utf8(c.a) << " vs " << Utf8(c.b);
    }
    // "P1" and "p01" are equal by letters and number, so the plain comparison orders them. "p1a"
    // comes next because it has a letter left over, and 2 sorts before 10 by value.
    std::vector<std::string> names = {"p10", "p2", "P1", "p1a", "p01"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CollateWithNumbers(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"P1", "p01", "p1a", "p2", "p10"}));
}

TEST(TextUtilsTest, RomanNumerals) {
    struct Case {
        int n;
        const char16_t* expected;  // null: no numeral
    };
    // 1994 is built as M, CM, XC and IV. Zero and negative numbers give null, but there is no
    // upper limit at 3999: 4000 simply repeats M four times.
    const Case cases[] = {{1994, u"MCMXCIV"}, {0, nullptr},  {-3, nullptr}, {1, u"I"},       {4, u"IV"},
                          {9, u"IX"},         {14, u"XIV"},  {40, u"XL"},   {3999, u"MMMCMXCIX"}, {4000, u"MMMM"}};
    for (const auto& c : cases) {
        WideText numeral(RomanNumeralOf(c.n));
        if (!c.expected) {
            EXPECT_EQ(numeral.get(), nullptr) << c.n;
        } else {
            EXPECT_TRUE(SameText(numeral.get(), c.expected)) << c.n << " -> " << Utf8(numeral.get());
        }
    }
}

TEST(TextUtilsTest, Utf8ToWideFixedFallsBackToTheFirst256Bytes) {
    WCHAR buffer[kWideFixedUnits];
    std::string fits(511, 'a');
    EXPECT_EQ(Utf8ToWideFixed(fits.c_str(), fits.size(), buffer), 511u);
    // With 511 units written, the terminator lands at index 511, so the buffer must have room for
    // at least 512.
    EXPECT_EQ(buffer[511], 0);
    // Too long for the buffer: the conversion fails and only 256 bytes are taken.
    std::string longText(2000, 'b');
    EXPECT_EQ(Utf8ToWideFixed(longText.c_str(), longText.size(), buffer), 256u);
    EXPECT_EQ(buffer[256], 0);
    // The size argument counts bytes and the result counts wide units, hence 3 in and 2 out.
    EXPECT_EQ(Utf8ToWideFixed("h\xC3\xA9", 3, buffer), 2u);
    EXPECT_TRUE(SameText(buffer, u"h\u00e9"));
    EXPECT_EQ(Utf8ToWideFixed(nullptr, 0, buffer), 0u);
}

TEST(TextUtilsTest, Utf8RoundTripsAndReplacesInvalidInput) {
    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", u"\u20ac \U0001F600"},
        {"bad\xFF", u"bad\uFFFD"},
        {"\xC3", u"\uFFFD"},                      // truncated sequence
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToWideString(c.utf8), c.wide) << c.utf8;
        // Replaced input cannot come back: 0xFF turns into U+FFFD, which is written as three other
        // bytes. Only rows without a replacement are converted back.
        if (c.wide.find(u'\uFFFD') == std::u16string::npos) {
            EXPECT_EQ(ToUtf8String(c.wide), c.utf8);
        }
    }
    // A lone surrogate becomes U+FFFD in UTF-8.
    EXPECT_EQ(ToUtf8String(std::u16string(u"a\xD800z")), "a\xEF\xBF\xBDz");
    ByteText utf8(ToUtf8(u"caf\u00e9"));
    EXPECT_STREQ(utf8.get(), "caf\xC3\xA9");
    WideText wide(ToWide(""));
    ASSERT_NE(wide.get(), nullptr);
    EXPECT_EQ(wide.get()[0], 0);
}

}  // namespace
