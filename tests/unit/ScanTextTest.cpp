// The text pattern language and the binary record layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ScanText.h"
#include "utils/TextUtils.h"

namespace {

// Results of one match with up to two integer outputs.
struct IntMatch {
    bool matched;
    // Distance from the start of the text to the pointer ScanText returned; stays 0 when the match
    // failed.
    size_t consumed;
    int first, second;
};

// Hands ScanText two outputs whatever the pattern, so one table can hold patterns with no, one or
// two numbers. The value -999 marks an output that was not written: "12x" with "%dx%$" gives 12
// and -999.
IntMatch MatchTwoInts(const char* text, const char* pattern) {
    int a = -999, b = -999;
    const char* end = ScanText(text, pattern, &a, &b);
    // A failed match returns null, so the subtraction is done only for a real end pointer.
    return {end != nullptr, end ? static_cast<size_t>(end - text) : 0, a, b};
}

TEST(ScanTextTest, IntegerDirectives) {
    struct Case {
        const char* text;
        const char* pattern;
        IntMatch expected;
    };
    // Two rows show the limits of the number types. %d clamps, so 99999999999 takes all 11
    // characters and yields 2147483647. %u keeps the full 32 bits, so 4294967295 reads as -1
    // through the int output.
    const Case cases[] = {
        {"5-9", "%d-%d%$", {true, 3, 5, 9}},
        {"5-9x", "%d-%d%$", {false, 0, 5, 9}},  // trailing text is refused by %$
        {"12x", "%dx%$", {true, 3, 12, -999}},
        {"", "%u%$", {false, 0, -999, -999}},   // nothing consumed
        {"-7", "%d", {true, 2, -7, -999}},
        {"ff,10", "%x,%x", {true, 5, 255, 16}},
        {"3 pages", "%u", {true, 1, 3, -999}},  // the text need not be used up
        {"99999999999", "%d", {true, 11, 2147483647, -999}},
        {"abc", "%d", {false, 0, -999, -999}},
        {"4294967295", "%u", {true, 10, -1, -999}},
        {"%41", "%%%2x", {true, 3, 0x41, -999}},
        {"%4G", "%%%2x", {false, 0, -999, -999}},  // both characters must convert
        {"%4", "%%%2x", {false, 0, -999, -999}},   // fewer characters than the width
        {"20240131", "%4d%2d", {true, 6, 2024, 1}},
        {"x", "%16d", {false, 0, -999, -999}},     // widths stop at 15
        {"1,2", "%d%?,%d", {true, 3, 1, 2}},
        {"12", "%d%?,%d", {false, 0, 12, -999}},   // the optional comma is absent, nothing else to read
        {"1 2", "%d% %d", {true, 3, 1, 2}},
        {"1  \t2", "%d%_%d", {true, 5, 1, 2}},
        {"12", "%d%_%$", {true, 2, 12, -999}},
        {"1x2", "%d% %d", {false, 0, 1, -999}},
        {"7", "%q", {false, 0, -999, -999}},       // unknown directive
    };
    for (const auto& c : cases) {
        IntMatch got = MatchTwoInts(c.text, c.pattern);
        std::string label = std::string(c.text) + " ~ " + c.pattern;
        EXPECT_EQ(got.matched, c.expected.matched) << label;
        // For a refused row only the refusal counts: the consumed length and outputs listed in it
        // are not compared.
        if (!c.expected.matched) continue;
        EXPECT_EQ(got.consumed, c.expected.consumed) << label;
        EXPECT_EQ(got.first, c.expected.first) << label;
        EXPECT_EQ(got.second, c.expected.second) << label;
    }
}

TEST(ScanTextTest, FloatCharAndStringDirectives) {
    float width = 0, height = 0;
    const char* bbox = "%%BoundingBox: 0 0 595.3 842\nrest";
    // Each %% stands for one percent sign, so four of them match the two that open the line. The
    // closing "% " takes the newline, and the match may end there with "rest" unread.
    EXPECT_NE(ScanText(bbox, "%%%%BoundingBox: 0 0 %f %f% ", &width, &height), nullptr);
    EXPECT_FLOAT_EQ(width, 595.3f);
    EXPECT_FLOAT_EQ(height, 842.0f);
    // The literal 0 in the pattern meets a 1, so the match fails before either number is reached.
    EXPECT_EQ(ScanText("%%BoundingBox: 1 0 2 3\n", "%%%%BoundingBox: 0 0 %f %f% ", &width, &height), nullptr);

    char c = 0;
    EXPECT_NE(ScanText("Q", "%c%$", &c), nullptr);
    EXPECT_EQ(c, 'Q');
    EXPECT_EQ(ScanText("", "%c", &c), nullptr);

    char* key = nullptr;
    char* value = nullptr;
    // %s copies up to the character that follows it in the pattern, here '=', and at the pattern's
    // end takes the rest of the text. The caller owns both copies and releases them with free.
    EXPECT_NE(ScanText("name=value", "%s=%s", &key, &value), nullptr);
    EXPECT_STREQ(key, "name");
    EXPECT_STREQ(value, "value");
    // %S frees what the output held before.
    EXPECT_NE(ScanText("other=x", "%S=", &key), nullptr);
    // key now holds the second string and "name" is already released, so one free for each pointer
    // below is enough.
    EXPECT_STREQ(key, "other");
    std::free(key);
    std::free(value);

    // A missing stop character fails, and a string already made is taken back.
    char* first = nullptr;
    int n = 0;
    // %s has already made "a" when %d fails on 'b'. The output must come back null, or a caller
    // that skips the free after a failure would leak.
    EXPECT_EQ(ScanText("a:b", "%s:%d", &first, &n), nullptr);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(ScanText("abc", "%s;", &first), nullptr);
    EXPECT_EQ(first, nullptr);
}

TEST(ScanTextTest, WideForm) {
    int a = 0, b = 0;
    const WCHAR* text = u"5-9";
    // The wide form also returns a pointer into the caller's own text, here just past the third
    // unit.
    EXPECT_EQ(ScanText(text, u"%d-%d%$", &a, &b), text + 3);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 9);
    const WCHAR* count = u"12x";
    EXPECT_EQ(ScanText(count, u"%dx%$", &a), count + 3);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(ScanText(u"2x3", u"%dx%$", &a), nullptr);
    // A non-breaking space counts as white space in the wide form.
    EXPECT_NE(ScanText(u"1\u00a02", u"%d% %d", &a, &b), nullptr);
    EXPECT_EQ(b, 2);
    WCHAR* word = nullptr;
    EXPECT_NE(ScanText(u"\u00e9t\u00e9|", u"%s|", &word), nullptr);
    EXPECT_TRUE(SameText(word, u"\u00e9t\u00e9"));
    std::free(word);
    // Null text is a failed match, not a crash. The cast selects the wide overload, which a bare
    // nullptr would not settle.
    EXPECT_EQ(ScanText(static_cast<const WCHAR*>(nullptr), u"%d", &a), nullptr);
}

TEST(ScanTextTest, SizedTextIsNotReadPastItsLength) {
    int a = 0;
    const char data[] = {'4', '2', '7'};
    // The array has no terminator and a third digit lies behind the given length. The result must
    // be 42, not 427, and %$ must take the length as the end of the text.
    const char* end = ScanText(data, 2, "%d%$", &a);
    ASSERT_EQ(end, data + 2);
    EXPECT_EQ(a, 42);
    // A run of 300 blanks checks that %_ has no short limit: the match must end at 302, after the
    // two digits.
    std::string longText(300, ' ');
    longText += "17";
    end = ScanText(longText.data(), longText.size(), "%_%d%$", &a);
    EXPECT_EQ(end, longText.data() + longText.size());
    EXPECT_EQ(a, 17);
}

TEST(UnpackRecordTest, LayoutsAndByteOrders) {
    // Each byte is its own offset plus one, so an expected string shows where every output byte
    // came from. Layout "d" at offset 2 reads 03 04 05 06; as a big-endian number it is stored on
    // a little-endian machine as 06 05 04 03.
    const BYTE bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    struct Case {
        const char* layout;
        size_t offset;
        bool bigEndian;
        size_t outputSize;
        bool ok;
        std::string expected;  // the output bytes
    };
    const Case cases[] = {
        {"2w6b", 0, false, 10, true, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10)},
        {"2w6b", 0, true, 10, true, std::string("\x02\x01\x04\x03\x05\x06\x07\x08\x09\x0A", 10)},
        {"2w6b", 0, false, 12, false, ""},  // fewer bytes written than the output holds
        {"2w6b", 0, false, 8, false, ""},   // no room in the output
        {"d", 2, true, 4, true, std::string("\x06\x05\x04\x03", 4)},
        {"q", 0, true, 8, true, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
        {"q", 0, false, 8, true, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"0b1b", 0, false, 2, true, std::string("\x01\x02", 2)},  // counts 0 and 1 mean one
        {"14b", 0, false, 14, true, std::string(reinterpret_cast<const char*>(bytes), 14)},
        {"15b", 0, false, 15, false, ""},  // past the end of the span
        {"w", 13, false, 2, false, ""},
        {"b", 14, false, 1, false, ""},
        {"2z", 0, false, 2, false, ""},    // unknown letter
        {"", 0, false, 0, true, ""},
    };
    for (const auto& c : cases) {
        BYTE output[32];
        // The filler differs from every source byte, so a position that UnpackRecord left
        // unwritten cannot pass as a match.
        std::memset(output, 0xEE, sizeof(output));
        bool ok = UnpackRecord(ByteSpan(bytes, sizeof(bytes)), output, c.outputSize, c.layout, c.offset, c.bigEndian);
        std::string label = std::string(c.layout) + (c.bigEndian ? " BE" : " LE") + " @" + std::to_string(c.offset);
        EXPECT_EQ(ok, c.ok) << label;
        if (ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(output), c.expected.size()), c.expected) << label;
        }
    }
}

TEST(UnpackRecordTest, PalmDatabaseHeaderLayout) {
    // 32-byte name, attributes and version, six dates/ids, type and creator, two ids, one word.
    BYTE header[78] = {};
    std::memcpy(header, "BookName", 8);
    // Type and creator start at 60: 32 bytes of name, two words (4) and six double words (24) come
    // before them.
    std::memcpy(header + 60, "BOOKMOBI", 8);
    header[76] = 0x00;
    header[77] = 0x05;  // record count 5, big-endian
#pragma pack(push, 1)
    struct PalmHeader {
        char name[32];
        uint16_t attributes, version;
        uint32_t created, modified, backedUp, modificationNumber, appInfo, sortInfo;
        char type[4], creator[4];
        uint32_t uniqueIdSeed, nextRecordList;
        uint16_t recordCount;
    } parsed;
#pragma pack(pop)
    // UnpackRecord writes its fields without gaps, so the structure must be packed. With normal
    // alignment it would be padded at the end to 80 bytes.
    static_assert(sizeof(PalmHeader) == 78);
    // The layout adds up to 32 + 4 + 24 + 8 + 8 + 2 = 78, which must equal the output size
    // exactly, or the call fails.
    ASSERT_TRUE(UnpackRecord(ByteSpan(header, sizeof(header)), &parsed, sizeof(parsed), "32b2w6d8b2dw", 0, true));
    EXPECT_EQ(std::string(parsed.name), "BookName");
    // The four characters have no terminator and creator follows directly, so the length is given.
    EXPECT_EQ(std::string(parsed.type, 4), "BOOK");
    EXPECT_EQ(parsed.recordCount, 5);
}

}  // namespace
