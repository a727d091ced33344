// Code-page conversion with the Windows calls' conventions, and charset detection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Files.h"

#include "platform/CodePages.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

// Lets std::unique_ptr release with free() the buffers that the code-page helpers hand out as raw
// pointers.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Follows the two-call convention: the first call has no buffer and returns the number of units
// needed, the second fills a string of just that size. A flag in `flags` goes to both calls, so
// measuring and writing obey the same rules.
std::u16string Decode(const std::string& bytes, UINT codePage, DWORD flags = 0) {
    int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // A failure becomes a visible text, so that a comparison in a test shows it. Empty input ends
    // here as well, because a source length of 0 makes the call return 0; callers with possibly
    // empty bytes must check first.
    if (n <= 0) return u"<fail>";
    std::u16string out(static_cast<size_t>(n), u'\0');
    int written = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    EXPECT_EQ(written, n);
    return out;
}

// The reverse of Decode, with the same measure-then-write pair of calls. `usedDefault` goes to
// both, so what the caller sees afterwards is the result of the writing call.
std::string Encode(const std::u16string& text, UINT codePage, BOOL* usedDefault = nullptr) {
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, usedDefault);
    if (n <= 0) return "<fail>";
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, usedDefault);
    return out;
}

// Hex of bytes or UTF-16 units, for readable failures.
std::string Hex(const std::string& bytes) {
    std::string out;
    char part[8];
    // The loop variable is unsigned on purpose: a negative char would be widened to int and print
    // as FFFFFFC3 instead of C3. "\xC3\xA9" gives "C3 A9 ".
    for (unsigned char b : bytes) snprintf(part, sizeof(part), "%02X ", b), out += part;
    return out;
}
std::string Hex(const std::u16string& units) {
    std::string out;
    char part[8];
    // Works on units, not characters, so U+1F600 prints as "D83D DE00 " and a lone half stays
    // visible in a failure message.
    for (char16_t u : units) snprintf(part, sizeof(part), "%04X ", unsigned(u)), out += part;
    return out;
}

// The one codec: each ill-formed UTF-8 sequence is replaced as one unit (its maximal subpart)
// in text, and carried byte by byte as U+DC80..U+DCFF in file names.
TEST(CodecTest, IllFormedUtf8InTextAndInFileNames) {
    // One input with both of its decodings. `escaped` has one unit for each ill-formed byte, while
    // `text` may have fewer: the two bytes E2 82 before an "x" are one U+FFFD in `text` but DCE2
    // DC82 in `escaped`.
    struct Case {
        std::string bytes;
        std::u16string text;     // Utf8Errors_Replace
        std::u16string escaped;  // Utf8Errors_EscapeBytes
    };
    // Some literals are split, as in "a\xFF" "b", because a hex escape would otherwise swallow the
    // following "b" as one more digit. The last row passes lengths, since a string built from a
    // bare literal would end at its zero. E0 80 AF yields three replacements because 80 cannot
    // follow E0, so no two of these bytes form the start of a valid sequence.
    const Case cases[] = {
        {"plain", u"plain", u"plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e9\u20ac\U0001F600", u"\u00e9\u20ac\U0001F600"},
        {"a\xFF" "b", u"a\uFFFDb", u"a\xDCFF" u"b"},
        {"\xC3", u"\uFFFD", u"\xDCC3"},                                     // cut at the end
        {"\xE2\x82" "x", u"\uFFFDx", u"\xDCE2\xDC82x"},                     // one subpart of two bytes
        {"\xF0\x9F\x98", u"\uFFFD", u"\xDCF0\xDC9F\xDC98"},
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", u"\xDCE0\xDC80\xDCAF"},  // overlong: E0 takes A0..BF only
        {"\xC0\xAF", u"\uFFFD\uFFFD", u"\xDCC0\xDCAF"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
        {"\x80\x80", u"\uFFFD\uFFFD", u"\xDC80\xDC80"},                     // stray continuations
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        EXPECT_EQ(Hex(Utf8ToUtf16(c.bytes)), Hex(c.text));
        EXPECT_EQ(Hex(Utf8ToUtf16(c.bytes, Utf8Errors_EscapeBytes)), Hex(c.escaped));
        EXPECT_EQ(Hex(Utf16ToUtf8(c.escaped, Utf8Errors_EscapeBytes)), Hex(c.bytes));  // the bytes come back
        // The count has to agree with the units that decoding really yields, a surrogate pair
        // counting as two.
        EXPECT_EQ(Utf16LengthOfUtf8(c.bytes), c.text.size());
        // Validity is derived from the expected text, which works as long as no row holds a
        // properly encoded U+FFFD (EF BF BD). Such a row would be valid UTF-8 and yet contain the
        // character searched for here.
        EXPECT_EQ(IsValidUtf8(c.bytes), c.text.find(u'\uFFFD') == std::u16string::npos);
        // The Windows call and the string helpers take the same rule.
        if (!c.bytes.empty()) {
            // Needs the check for empty bytes around it, since Decode answers "<fail>" for empty
            // input.
            EXPECT_EQ(Hex(Decode(c.bytes, CP_UTF8)), Hex(c.text));
        }
        EXPECT_EQ(Hex(ToWideString(c.bytes)), Hex(c.text));
    }
}

TEST(CodecTest, UnpairedSurrogatesInUtf16) {
    struct Case {
        std::u16string units;
        std::string text;     // Utf8Errors_Replace
        std::string escaped;  // Utf8Errors_EscapeBytes
    };
    // An escape is a lone unit DC80..DCFF whose low byte is the original byte, so DC80 becomes 80
    // again. Pairing has to be tried before that: D83D DC80 is U+1F480 and must encode as F0 9F 92
    // 80, although its second unit lies in the escape range.
    const Case cases[] = {
        {u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {u"a\xD800z", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz"},
        {u"\xDC80\xDCFF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\x80\xFF"},  // the escapes of bytes 80 and FF
        {u"\xDC7F", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},                   // below the escapes
        {u"\xD83D\xDC80", "\xF0\x9F\x92\x80", "\xF0\x9F\x92\x80"},  // a trail half in a pair is no escape
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // halves in the wrong order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.units));
        EXPECT_EQ(Hex(Utf16ToUtf8(c.units)), Hex(c.text));
        EXPECT_EQ(Hex(Utf16ToUtf8(c.units, Utf8Errors_EscapeBytes)), Hex(c.escaped));
        EXPECT_EQ(Hex(Encode(c.units, CP_UTF8)), Hex(c.text));
        EXPECT_EQ(Hex(ToUtf8String(c.units)), Hex(c.text));
    }
}

// Every byte string survives the file-name trip, whatever it holds.
TEST(CodecTest, FileNameBytesRoundTrip) {
    std::string all;
    // Zero is left out because the names travel as zero-terminated strings. The pool of the random
    // samples holds no zero either, so c_str() covers a whole sample.
    for (int b = 1; b < 256; b++) all += char(b);
    // The fixed seed makes the 500 samples the same in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    std::vector<std::string> samples = {all};
    for (int n = 0; n < 500; n++) {
        std::string sample;
        for (int k = 0; k < 12; k++) {
            // A linear congruential generator; the unsigned arithmetic wraps by definition. The
            // pick below shifts by 16 because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 1103515245 + 12345;
            // Mostly bytes that start or continue sequences, so that near-valid forms come up.
            static const unsigned char kPool[] = {'a', 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
            sample += char(kPool[(seed >> 16) % sizeof(kPool)]);
        }
        samples.push_back(sample);
    }
    for (const std::string& bytes : samples) {
        std::u16string name = PathFromUtf8(bytes.c_str());
        ASSERT_EQ(Hex(PathToUtf8(name.c_str())), Hex(bytes));
        // Text decoding of the same bytes replaces instead, and never yields more units.
        EXPECT_LE(Utf8ToUtf16(bytes).size(), name.size());
    }
}

TEST(CodecTest, SingleCharacters) {
    struct Case {
        std::string bytes;
        char32_t codePoint;
        // The number of bytes consumed, for bad input too: a cut E2 82 is reported as one invalid
        // character of length 2. It is not 0 in any row, so a loop that advances by it moves on.
        size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},      {"\xC3\xA9", 0xE9, 2, true}, {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xC3", 0xFFFD, 1, false}, {"\xE2\x82", 0xFFFD, 2, false}, {"\xF5", 0xFFFD, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        DecodedChar d = DecodeUtf8Char(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(d.codePoint, c.codePoint);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.valid, c.valid);
    }
    // Encoding writes what cannot be encoded as U+FFFD.
    char bytes[4];
    char16_t units[2];
    // The return value is the number of bytes written, and the check below builds its string from
    // that length instead of relying on a terminator.
    EXPECT_EQ(EncodeUtf8Char(0xD800, bytes), 3u);
    EXPECT_EQ(Hex(std::string(bytes, 3)), Hex("\xEF\xBF\xBD"));
    // 0x110000 is one past the last code point, 0x10FFFF. It is replaced by a single unit and not
    // split into a pair.
    EXPECT_EQ(EncodeUtf16Char(0x110000, units), 1u);
    EXPECT_EQ(units[0], 0xFFFD);
    // This call leaves D83D DE00 in `units`, which the two decoding checks after it read back, so
    // the order of these lines matters.
    EXPECT_EQ(EncodeUtf16Char(0x1F600, units), 2u);
    EXPECT_EQ(DecodeUtf16Char(units, 2).codePoint, char32_t(0x1F600));
    EXPECT_FALSE(DecodeUtf16Char(units, 1).valid);  // the pair cut in half
}

TEST(CodePagesTest, RoundTripsThroughEveryNamedCodePage) {
    struct Case {
        UINT codePage;
        std::string bytes;
        std::u16string text;
    };
    // Each row is used in both directions, so its bytes must be the very ones the encoder picks
    // for the text, not merely bytes that decode to it.
    const Case cases[] = {
        {65001, "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c"},
        {1252, "caf\xE9 \x80\x93", u"caf\u00e9 \u20ac\u201c"},
        {1250, "\x8A\xE8", u"\u0160\u010d"},
        {1251, "\xCF\xF0\xE8", u"\u041f\u0440\u0438"},
        {1253, "\xC1\xE2", u"\u0391\u03b2"},
        {1254, "\xD0\xFE", u"\u011e\u015f"},
        {1255, "\xF9\xEC", u"\u05e9\u05dc"},
        {1256, "\xC7\xE1", u"\u0627\u0644"},
        {1257, "\xC0\xE8", u"\u0104\u010d"},
        {1258, "\xC3\xE0", u"\u0102\u00e0"},
        {874, "\xA1\xD2", u"\u0e01\u0e32"},
        {932, "\x93\xFA\x96\x7B\x8C\xEA", u"\u65e5\u672c\u8a9e"},
        {936, "\xD6\xD0\xCE\xC4", u"\u4e2d\u6587"},
        {949, "\xC7\xD1\xB1\xDB", u"\ud55c\uae00"},
        {950, "\xA4\xA4\xA4\xE5", u"\u4e2d\u6587"},
        {20866, "\xF0\xD2\xC9", u"\u041f\u0440\u0438"},
        {28592, "\xA9\xE8", u"\u0160\u010d"},
        {CP_ACP, "\xE9", u"\u00e9"},  // the system ANSI code page is 1252
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.bytes, c.codePage), c.text) << "code page " << c.codePage;
        EXPECT_EQ(Encode(c.text, c.codePage), c.bytes) << "code page " << c.codePage;
    }
    EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePagesTest, InvalidBytesAreReplacedOrRefused) {
    struct Case {
        UINT codePage;
        std::string bytes;
        std::u16string lenient;  // without MB_ERR_INVALID_CHARS
    };
    // In the row with 81 20 only the lead byte is replaced: the space that cannot be its trail is
    // kept as a character of its own, and decoding goes on with "x".
    const Case cases[] = {
        {65001, "a\xFF" "b", u"a\uFFFDb"},
        {65001, "\xF0\x9F\x98", u"\uFFFD"},               // truncated four-byte sequence
        {932, "\x93", u"\uFFFD"},                          // lead byte without its trail
        {932, "a\xFF" "b", u"a\uFFFDb"},
        {936, "\xD6", u"\uFFFD"},
        {936, "\x81\x20x", u"\uFFFD x"},                   // a lead byte followed by a non-trail byte
        {1252, "\x81\x8D", u"\u0081\u008d"},               // unassigned bytes keep their C1 codes
        {20127, "a\xC0", u"a\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.bytes, c.codePage), c.lenient) << c.codePage << " " << c.bytes;
        // Clears any older error, so that the code read after the call must come from this call.
        SetLastError(0);
        // Strict mode refuses already while measuring, with no buffer given. This holds for the
        // 1252 row too: bytes that leniently become U+0081 and U+008D are an error here.
        EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                      nullptr, 0),
                  0)
            << c.codePage;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.codePage;
    }
}

TEST(CodePagesTest, UnmappableCharactersUseTheDefaultCharacter) {
    BOOL usedDefault = FALSE;
    EXPECT_EQ(Encode(u"a\u4e2d", 1252, &usedDefault), "a?");
    EXPECT_TRUE(usedDefault);
    usedDefault = FALSE;
    EXPECT_EQ(Encode(u"\U0001F600!", 932, &usedDefault), "?!");  // a pair counts as one character
    EXPECT_TRUE(usedDefault);
    // Starts at the opposite of the expected value, so the check passes only if the call really
    // writes FALSE.
    usedDefault = TRUE;
    EXPECT_EQ(Encode(u"plain", 1252, &usedDefault), "plain");
    EXPECT_FALSE(usedDefault);
    // A trail half without its lead. The length of 2 passed below leaves the final zero out of the
    // conversion.
    const WCHAR lone[] = {u'x', 0xDC00, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, nullptr, 0, nullptr, nullptr), 0);
}

TEST(CodePagesTest, LengthConventions) {
    // -1: the terminating zero is converted and counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    WCHAR small[2];
    SetLastError(0);
    // "abc" with its zero needs four units and there is room for two. The result is 0, not the
    // number of units that would have fitted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A length of 0 is refused, unlike -1, which asks for the terminator to be found. A null
    // source is refused as well, whatever length comes with it.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", 3, nullptr, 0), 0);  // unknown code page
    EXPECT_FALSE(IsValidCodePage(12345));
    EXPECT_TRUE(IsValidCodePage(936));
}

TEST(CodePagesTest, DecodeAndRecodeHelpers) {
    // The helpers return buffers that the caller owns and must free, hence the deleter. Without a
    // length argument they take the whole zero-terminated string.
    std::unique_ptr<WCHAR, FreeDeleter> wide(DecodeCodePage("\x93\xFA\x96\x7B", 932));
    EXPECT_TRUE(SameText(wide.get(), u"\u65e5\u672c"));
    std::unique_ptr<char, FreeDeleter> sjis(EncodeCodePage(u"\u65e5\u672c", 932));
    EXPECT_STREQ(sjis.get(), "\x93\xFA\x96\x7B");
    // Goes by way of UTF-16: D6 D0 in code page 936 is U+4E2D, which is E4 B8 AD in UTF-8.
    std::unique_ptr<char, FreeDeleter> utf8(RecodeToUtf8("\xD6\xD0", 936));
    EXPECT_STREQ(utf8.get(), "\xE4\xB8\xAD");
    std::unique_ptr<char, FreeDeleter> copy(RecodeToUtf8("\xE4\xB8\xAD", CP_UTF8));
    EXPECT_STREQ(copy.get(), "\xE4\xB8\xAD");
    EXPECT_EQ(DecodeCodePage("", CP_UTF8, 0), nullptr);  // zero units are a failure
    EXPECT_EQ(DecodeCodePage(nullptr, CP_UTF8), nullptr);
}

TEST(CodePagesTest, CharsetNames) {
    struct Case {
        const char* name;
        UINT codePage;
    };
    // 0 stands for a name without a usable code page, and an empty or null name gives the same
    // answer. Spelling varies on purpose, as in "UTF-8" and "utf8".
    const Case cases[] = {{"UTF-8", 65001},       {"utf8", 65001},  {"Shift_JIS", 932}, {"windows-1251", 1251},
                          {"GB2312", 936},        {"Big5", 950},    {"EUC-KR", 949},    {"KOI8-R", 20866},
                          {"ISO-8859-2", 28592},  {"cp1252", 1252}, {"ASCII", 20127},   {"no-such-charset", 0},
                          {"EUC-TW", 51950},      {"MAC-CENTRALEUROPE", 10029},     {"VISCII", 0},
                          {"", 0},                {nullptr, 0}};
    // The message replaces a null name, because a null char pointer must not be streamed.
    for (const auto& c : cases) EXPECT_EQ(CodePageFromCharsetName(c.name), c.codePage) << (c.name ? c.name : "(null)");
}

TEST(CodePagesTest, GuessCodePageRecognisesCommonEncodings) {
    const std::string russian =
        "\xcf\xf0\xe8\xe2\xe5\xf2, \xfd\xf2\xee \xef\xf0\xee\xf1\xf2\xee\xe9 \xf2\xe5\xea\xf1\xf2 \xed\xe0 "
        "\xf0\xf3\xf1\xf1\xea\xee\xec \xff\xe7\xfb\xea\xe5. \xcc\xfb \xef\xf0\xee\xe2\xe5\xf0\xff\xe5\xec, "
        "\xea\xe0\xea \xf0\xe0\xe1\xee\xf2\xe0\xe5\xf2 \xee\xef\xf0\xe5\xe4\xe5\xeb\xe5\xed\xe8\xe5 "
        "\xea\xee\xe4\xe8\xf0\xee\xe2\xea\xe8 \xf2\xe5\xea\xf1\xf2\xe0.";
    EXPECT_EQ(GuessCodePage(russian.data(), russian.size()), 1251u);
    std::string utf8;
    // The literal is split after \x9F so that the "e" of the word is not read as a hex digit.
    // Eight repetitions give the detector plenty of multi-byte sequences.
    for (int i = 0; i < 8; i++) utf8 += "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, sch\xC3\xB6n \xE2\x80\x94 ";
    EXPECT_EQ(GuessCodePage(utf8.data(), utf8.size()), 65001u);
    EXPECT_EQ(GuessCodePage(nullptr, 10), 0u);
    EXPECT_EQ(GuessCodePage("", 0), 0u);
}

// Text with one Windows-1252 ellipsis among Dutch words: uchardet takes it for a DOS code page
// (IBM852), in which 0x85 is a letter; the guess must be a Windows code page, where it is "…".
TEST(CodePagesTest, GuessNamesWindowsCodePagesNotDosOnes) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    // The environment variable takes precedence over the directory compiled in; set but empty, it
    // counts as not set.
    std::ifstream in(std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/text/windows-1252-dutch.txt", std::ios::binary);
    // The extra parentheses round the first argument keep this from being parsed as the
    // declaration of a function.
    std::string dutch((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the string empty and ends the test here, before a guess
    // is made from nothing.
    ASSERT_FALSE(dutch.empty());
    UINT codePage = GuessCodePage(dutch.data(), dutch.size());
    // A range and not just 1252, because plain Dutch text fits several of these code pages. What
    // counts is the meaning of byte 85, which is decoded next.
    EXPECT_TRUE(codePage >= 1250 && codePage <= 1258) << codePage;
    WCHAR ellipsis = 0;
    ASSERT_EQ(MultiByteToWideChar(codePage, 0, "\x85", 1, &ellipsis, 1), 1);
    EXPECT_EQ(ellipsis, u'\u2026');
}

}  // namespace
