// The Mobipocket reader on books built in code: trailing entries, HUFF/CDIC on a small
// dictionary, headers that fail the book, metadata, cover, images, code pages, encryption.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "DocEngine.h"
#include "ImageSetFixtures.h"
#include "MobiFixtures.h"
#include "ebook/MobiDoc.h"
#include "utils/TextUtils.h"

namespace {

using mobi::BookSpec;
using mobi::Build;
using mobi::Cdic;
using mobi::Entry;
using mobi::Huff;
using mobi::PutBe;
using mobi::Terminal;

// Builds strings byte by byte from integers, so zero bytes and values above 0x7F can sit anywhere.
// A plain string literal would be cut at its first zero when converted to std::string.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += (char)v;
    return s;
}

// Serializes the spec and hands the bytes to the reader. The buffer is destroyed on return while
// the tests go on using the reader, so the reader must not depend on that memory afterwards. A
// null result means that the book was refused.
std::unique_ptr<MobiReader> Open(const BookSpec& spec) {
    std::string bytes = Build(spec);
    return MobiReader::OpenBytes(bytes.data(), bytes.size());
}

// Takes the explicit length instead of stopping at a terminator, so a zero byte left in the text
// would show up in a comparison.
std::string Html(const MobiReader& r) { return std::string(r.Html(), r.HtmlLength()); }

std::string PropertyOf(const MobiReader& r, int index) {
    WCHAR* value = r.Property(index);
    if (!value) return "<none>";
    std::string utf8 = ToUtf8String(value);
    std::free(value);
    return utf8;
}

// Each set flag bit above bit 0 stands for one entry at the record's end. The entry's size is read
// backwards, seven bits per byte up to a byte with the high bit set, and includes the size bytes
// themselves: "Hello", 'x', 0x82 is 7 bytes, the entry takes 2 and 5 remain. Bit 0 adds multibyte
// overlap: the low two bits of the last byte, plus one, are removed, so 0x01 removes 2 bytes and
// 0x00 removes 1.
TEST(MobiTrailingEntries, Table) {
    struct Case {
        const char* what;
        std::string record;
        // Only the number of set bits above bit 0 matters, not their positions: 0x0006 and 0x0104
        // both mean two entries and give the same result on the same record.
        uint16_t flags;
        // The length of the text that remains, or -1 when the trailing data cannot be valid. An
        // empty record with bit 0 set is such a failure and does not count as empty text.
        int64_t size;
    } cases[] = {
        {"none", "Hello", 0x0000, 5},
        {"one entry of two bytes", "Hello" + Bytes({'x', 0x82}), 0x0002, 5},
        // 130 = 0x81 (first, high bit set) then 0x02.
        {"two-byte size", "H" + std::string(128, 'x') + Bytes({0x81, 0x02}), 0x0002, 1},
        {"two entries", "Hello" + Bytes({0x81}) + Bytes({'y', 0x82}), 0x0006, 5},
        {"entries counted by their set bits", "Hello" + Bytes({0x81}) + Bytes({'y', 0x82}), 0x0104, 5},
        {"entry larger than the record", "Hello" + Bytes({0x87}), 0x0002, -1},
        {"entry in a record under 4 bytes", Bytes({'a', 0x81}), 0x0002, -1},
        {"size read from 4 bytes at most", "Hello" + Bytes({0x01, 0x01, 0x01, 0x01}), 0x0002, -1},
        {"multibyte count of 1", "Hell" + Bytes({0xC3, 0x01}), 0x0001, 4},
        {"multibyte count of 0", "Hello" + Bytes({0x00}), 0x0001, 5},
        {"multibyte beyond the record", Bytes({0x03}), 0x0001, -1},
        {"multibyte on an empty record", "", 0x0001, -1},
        // Flags 0x0003: the entry comes off first, then the multibyte bytes.
        {"multibyte and one entry", "Hello" + Bytes({0xC3, 0x01}) + Bytes({'z', 'z', 0x83}), 0x0003, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextRecordSizeWithoutTrailing(ByteSpan(c.record.data(), c.record.size()), c.flags), c.size) << c.what;
    }
}

// ---- HUFF/CDIC on a small dictionary ----


// Byte b in F0..FF is an 8-bit code for entry 255 - b; 20..2F a 4-bit code for entry 3;
// 10..1F starts a 16-bit code read through the limit table; 30 names the second
// dictionary, 31 a third that does not exist.
std::string SampleHuff() {
    std::map<int, uint32_t> codes;
    // A code's entry is the largest code minus the code itself, so codes count downwards: 0xFD
    // gives 255 - 253 = entry 2. Bytes that get no value in this map stay 0 in the table, which is
    // a code length of 0 that the decoder has to reject.
    for (int b = 0xF0; b <= 0xFF; b++) codes[b] = Terminal(255, 8);
    // The code is the upper four bits, here 2, and 5 - 2 = 3. The lower four bits belong to the
    // next code, so sixteen table slots share one value.
    for (int b = 0x20; b <= 0x2F; b++) codes[b] = Terminal(5, 4);
    // Without the 0x80 bit the value is not final: 16 is the length at which the search in the
    // limit table begins.
    for (int b = 0x10; b <= 0x1F; b++) codes[b] = 16;
    // 0x130 - 0x30 = 256, the first entry after the 256 of the first dictionary, which makes it
    // entry 0 of the second.
    codes[0x30] = Terminal(0x130, 8);
    // 0x231 - 0x31 = 512, which would be entry 0 of a third dictionary.
    codes[0x31] = Terminal(0x231, 8);
    // The limits for length n are the pair at 2 * (n - 1) and the slot after it, so 16 bits uses
    // slots 30 and 31. With 0x1014 as the largest code, 0x1014 gives entry 0 and 0x1013 gives
    // entry 1.
    return Huff(codes, {{2 * 15, 0x1000}, {2 * 15 + 1, 0x1014}});
}

std::string SampleCdic() {
    // The high bit marks bytes that are copied as they are. An entry without it holds codes that
    // are decoded in turn, which is what makes nested and circular entries possible.
    const uint16_t lit = 0x8000;
    // The order of this list matters. Entry 0 is written first and so serves the indices that are
    // not listed. Entry 6 is written last, so that its claimed 100 bytes reach beyond the data;
    // entries added after it could fill that space and turn the failure into a success.
    std::vector<Entry> entries = {
        {0, lit | 3, "Hel"},
        {1, lit | 2, "lo"},
        {2, 2, Bytes({0xFF, 0xFE})},  // "Hello", itself compressed
        {3, lit | 1, " "},
        {4, 1, Bytes({0xFB})},        // names itself
        {7, 2, Bytes({0xFD, 0xFD})},  // entry 2 twice
        {8, 1, Bytes({0x00})},        // a code of length 0
        {9, 1, Bytes({0xF5})},        // 9 and 10 name each other
        {10, 1, Bytes({0xF6})},
        {6, lit | 100, "ab"},         // runs past the end of the dictionary
    };
    // Entry 5 has no data but gets the offset 0xFFF0, far outside this record. Code 0xFA reaches
    // it, as 255 - 250 = 5.
    return Cdic(entries, 8, {{5, 0xFFF0}});
}

// The table follows SampleHuff's numbering, where an 8-bit code b from 0xF0 up names entry 255 -
// b. The padding cases differ by one bit: after the 4-bit code in 0x20 the remaining bits are zero
// and are ignored, while in 0x21 the remaining 0001 begins a 16-bit code that the input cannot
// complete, so decoding fails.
TEST(HuffCdicDecoder, SmallDictionary) {
    std::string huff = SampleHuff(), cdic = SampleCdic(), second = Cdic({{0, 0x8003, "Two"}}, 8);
    struct Case {
        const char* what;
        std::string input;
        // The most bytes the output may hold. Entry 2 expands to the five bytes of "Hello", so a
        // limit of 5 succeeds and 4 fails; two of them need 10 and fail at 9.
        size_t limit;
        bool ok;
        std::string output;
    } cases[] = {
        {"literal entry", Bytes({0xFF}), 100, true, "Hel"},
        {"two literals", Bytes({0xFF, 0xFE}), 100, true, "Hello"},
        {"compressed entry", Bytes({0xFD}), 100, true, "Hello"},
        {"compressed entry reused", Bytes({0xF8, 0xF8}), 100, true, "HelloHelloHelloHello"},
        {"4-bit code, zero padding", Bytes({0x20}), 100, true, " "},
        {"code running past the end", Bytes({0x21}), 100, false, ""},
        {"16-bit code from the limits", Bytes({0x10, 0x14}), 100, true, "Hel"},
        {"16-bit code, next entry", Bytes({0x10, 0x13}), 100, true, "lo"},
        {"second dictionary", Bytes({0x30}), 100, true, "Two"},
        {"missing dictionary", Bytes({0x31}), 100, false, ""},
        {"entry expanding itself", Bytes({0xFB}), 100, false, ""},
        {"two entries naming each other", Bytes({0xF6}), 100, false, ""},
        {"entry offset outside", Bytes({0xFA}), 100, false, ""},
        {"entry past the dictionary", Bytes({0xF9}), 100, false, ""},
        {"zero code length inside an entry", Bytes({0xF7}), 100, false, ""},
        {"zero code length", Bytes({0x00}), 100, false, ""},
        {"empty record", "", 100, true, ""},
        {"limit reached exactly", Bytes({0xFD}), 5, true, "Hello"},
        {"compressed entry over the limit", Bytes({0xFD}), 4, false, ""},
        {"literals over the limit", Bytes({0xFF, 0xFE, 0xFF}), 7, false, ""},
        {"reused entry over the limit", Bytes({0xFD, 0xFD}), 9, false, ""},
    };
    for (const Case& c : cases) {
        // A new decoder for each input, so that nothing kept from an earlier expansion can
        // influence the next case. Reuse of an entry is tested inside a single input instead.
        HuffCdicDecoder decoder;
        ASSERT_TRUE(decoder.LoadHuff(ByteSpan(huff.data(), huff.size())));
        // The order of the AddCdic calls numbers the entries: this dictionary takes 0 to 255 and
        // the next one starts at 256. Swapping them would change what each code means.
        ASSERT_TRUE(decoder.AddCdic(ByteSpan(cdic.data(), cdic.size())));
        ASSERT_TRUE(decoder.AddCdic(ByteSpan(second.data(), second.size())));
        ByteBuilder out;
        bool ok = decoder.Decode(ByteSpan(c.input.data(), c.input.size()), out, c.limit);
        EXPECT_EQ(ok, c.ok) << c.what;
        // After a failure the output may hold a partial result, so its content is compared only on
        // success.
        if (ok && c.ok) {
            EXPECT_EQ(std::string(out.Text(), out.Size()), c.output) << c.what;
        }
        // Checked for failed decodes too: the limit bounds what is written, not just what is
        // reported. For "literals over the limit" the full text would be 3 + 2 + 3 = 8 bytes
        // against a limit of 7.
        EXPECT_LE(out.Size(), c.limit) << c.what;
    }
}

TEST(HuffCdicDecoder, RecordChecks) {
    std::string huff = SampleHuff();
    // The broken records are made from a working one with a single change, so a refusal can be
    // traced to that field. A complete record is 1048 + 64 * 4 = 1304 bytes, which makes 1303 the
    // longest one that is too short.
    struct HuffCase {
        const char* what;
        std::string record;
        bool ok;
    } huffCases[] = {
        {"well formed", huff, true},
        {"too short", huff.substr(0, 1303), false},
        {"wrong magic", "HUFX" + huff.substr(4), false},
        {"wrong table offset", huff.substr(0, 12) + mobi::Be32(1000) + huff.substr(16), false},
        {"wrong header length", huff.substr(0, 4) + mobi::Be32(28) + huff.substr(8), false},
    };
    for (const HuffCase& c : huffCases) {
        HuffCdicDecoder decoder;
        EXPECT_EQ(decoder.LoadHuff(ByteSpan(c.record.data(), c.record.size())), c.ok) << c.what;
    }
    // With 4 code bits there are 16 entries, and their two-byte offsets alone take 32 bytes. A
    // record with just 17 bytes after the header is still accepted, so a successful AddCdic does
    // not promise that the offset table is complete; entry lookups have to check their own bounds.
    std::string small = Cdic({{0, 0x8001, "a"}}, 4);  // 16 + 32 + 3 bytes
    struct CdicCase {
        const char* what;
        std::string record;
        bool ok;
    } cdicCases[] = {
        {"well formed", small, true},
        {"header length 20", small.substr(0, 4) + mobi::Be32(20) + small.substr(8), false},
        {"too short", small.substr(0, 15), false},
        // 2^bits must stay below the dictionary's size.
        {"16 entries in 16 bytes", small.substr(0, 16 + 16), false},
        {"16 entries in 17 bytes", small.substr(0, 16 + 17), true},
        {"32 code bits", small.substr(0, 12) + mobi::Be32(32) + small.substr(16), false},
    };
    for (const CdicCase& c : cdicCases) {
        HuffCdicDecoder decoder;
        EXPECT_EQ(decoder.AddCdic(ByteSpan(c.record.data(), c.record.size())), c.ok) << c.what;
    }
    HuffCdicDecoder full;
    // Fills the decoder to its limit with ASSERT, so that the refusal below can only come from the
    // count and not from an earlier failure.
    for (size_t i = 0; i < HuffCdicDecoder::kMaxDictionaries; i++) {
        ASSERT_TRUE(full.AddCdic(ByteSpan(small.data(), small.size())));
    }
    EXPECT_FALSE(full.AddCdic(ByteSpan(small.data(), small.size())));
    // Without a HUFF table nothing decodes.
    ByteBuilder out;
    // The dictionaries are all loaded here, which leaves the absent HUFF table as the reason for
    // the failure.
    EXPECT_FALSE(full.Decode(ByteSpan("\xFF", 1), out, 100));
}

// ---- books ----

// A HUFF/CDIC book of two text records whose HUFF record is followed by `cdicCount` copies of
// the sample dictionary.
BookSpec HuffBook(size_t cdicCount) {
    BookSpec b;
    b.compression = 17480;
    // The first record decodes to "Hel", "lo" and " ", the second to "Two" by way of the second
    // dictionary.
    b.text = {Bytes({0xFF, 0xFE, 0x20}), Bytes({0x30})};
    // The length of the decoded text, 6 + 3. It has to be set by hand, because the default would
    // sum the stored sizes and give 3 + 1 = 4.
    b.textLength = 9;
    b.extra.push_back(SampleHuff());
    // The dictionary at position 1 differs from the others, since code 0x30 in the text names
    // entry 256 and expects "Two" there. With fewer than two dictionaries that code would lead
    // nowhere.
    for (size_t i = 0; i < cdicCount; i++) b.extra.push_back(i == 1 ? Cdic({{0, 0x8003, "Two"}}, 8) : SampleCdic());
    b.huffRecord = 0;
    // The count covers the HUFF record itself as well as the dictionaries behind it, hence the
    // plus one.
    b.huffCount = (uint32_t)cdicCount + 1;
    return b;
}

TEST(MobiReader, BooksThatOpenAndBooksThatFail) {
    BookSpec good = mobi::SimpleBook("<p>Hello</p>");
    struct Case {
        const char* what;
        BookSpec spec;
        bool opens;
        std::string html;  // when it opens
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the good book and applies one change, so cases cannot
    // affect each other. The html argument is left out for books that must fail.
    auto add = [&](const char* what, auto change, bool opens, std::string html = "") {
        BookSpec spec = good;
        change(spec);
        cases.push_back({what, spec, opens, html});
    };
    add("plain book", [](BookSpec&) {}, true, "<p>Hello</p>");
    add("PalmDoc database without MOBI header", [](BookSpec& b) { b.typeCreator = "TEXtREAd", b.mobiHeader = false; },
        true, "<p>Hello</p>");
    add("TealDoc database", [](BookSpec& b) { b.typeCreator = "TEXtTlDc", b.mobiHeader = false; }, true,
        "<p>Hello</p>");
    // The same 16-byte record 0 that is enough for the two TEXt types above is refused under
    // BOOKMOBI.
    add("Mobipocket without MOBI header", [](BookSpec& b) { b.mobiHeader = false; }, false);
    // Differs from the accepted type only in letter case, so the comparison must be exact.
    add("unknown type and creator", [](BookSpec& b) { b.typeCreator = "BOOKmobi"; }, false);
    add("unknown compression", [](BookSpec& b) { b.compression = 3; }, false);
    add("reserved bytes set", [](BookSpec& b) { b.reserved = 1; }, false);
    // Record0 pads to at least 132 bytes, and this cut leaves one byte less than that.
    add("record 0 of 131 bytes", [](BookSpec& b) { b.record0Cut = 131; }, false);
    add("no MOBI identifier", [](BookSpec& b) { b.identifier = "MOBX"; }, false);
    // The header claims 232 bytes after the 16 of the PalmDOC header, so it would end at 248,
    // beyond the 200 bytes that are left.
    add("header longer than record 0", [](BookSpec& b) { b.record0Cut = 200; }, false);
    // The pair 0x80 0x10 is a copy from 2 bytes back with length 3. The source overlaps the
    // output, so "ab" grows to "ababa" only if bytes are copied one at a time. The text length is
    // set to 5, because the stored record has 4 bytes.
    add("PalmDoc text", [](BookSpec& b) { b.compression = 2, b.text = {"ab\x80\x10"}, b.textLength = 5; }, true,
        "ababa");
    // 0x18 in place of 0x10 raises the distance to 3 while only two bytes have been written.
    add("PalmDoc copy beyond the output", [](BookSpec& b) { b.compression = 2, b.text = {"ab\x80\x18"}; }, false);
    // The byte 0x05 announces five literal bytes, but two follow.
    add("PalmDoc literal run cut", [](BookSpec& b) { b.compression = 2, b.text = {"ab\x05xy"}; }, false);
    add("records beyond the promised text", [](BookSpec& b) {
            b.text = {std::string(4096, 'a'), std::string(4096, 'b')}, b.textLength = 10;
        }, false);
    add("record beyond the record size", [](BookSpec& b) { b.text = {std::string(5000, 'a')}; }, false);
    // 0x9F declares an entry of 31 bytes in a record of 6. The failure of one record's trailing
    // data fails the whole book.
    add("trailing entry beyond the record", [](BookSpec& b) {
            b.headerLength = 232, b.extraFlags = 2, b.text = {"Hello" + Bytes({0x9F})};
        }, false);
    // The first record loses 3 bytes and then 2, the second loses 1 and then 1, leaving 5 + 3 = 8
    // bytes of text. Stripping happens per record; otherwise the remains would end up in the
    // middle of the joined text.
    add("trailing entries stripped", [](BookSpec& b) {
            b.extraFlags = 3;
            b.text = {"Hello" + Bytes({0xC3, 0x01}) + Bytes({'z', 'z', 0x83}), "!!!" + Bytes({0x00, 0x81})};
            b.textLength = 8;
        }, true, "Hello!!!");
    // The flags field ends at byte 228 of the MOBI header, so at length 200 Record0 does not write
    // it and the reader must treat it as absent. The 0x81 then stays as part of the text.
    add("header too short for the extra data flags", [](BookSpec& b) {
            b.headerLength = 200, b.extraFlags = 3, b.text = {"Hello" + Bytes({0x81})};
        }, true, "Hello" + Bytes({0x81}));
    add("zero bytes become spaces", [](BookSpec& b) { b.text = {std::string("a\0b", 3)}; }, true, "a b");
    BookSpec huff = HuffBook(2);
    cases.push_back({"HUFF/CDIC text", huff, true, "Hello Two"});
    BookSpec fortyDictionaries = HuffBook(40);
    cases.push_back({"40 CDIC records", fortyDictionaries, false, ""});
    // The HUFF record is record 3, after record 0 and two text records, and the book ends with
    // record 5. A count of 4 asks for records 3 to 6.
    BookSpec missingCdic = HuffBook(2);
    missingCdic.huffCount = 4;
    cases.push_back({"HUFF count beyond the file", missingCdic, false, ""});
    BookSpec badCdic = HuffBook(2);
    // In the extra list the HUFF record is at 0 and the dictionaries follow, so 2 is the second
    // dictionary.
    badCdic.extra[2] = "CDIX" + badCdic.extra[2].substr(4);
    cases.push_back({"bad CDIC record", badCdic, false, ""});
    BookSpec badHuff = HuffBook(2);
    badHuff.extra[0].resize(1000);
    cases.push_back({"bad HUFF record", badHuff, false, ""});
    BookSpec badHuffText = HuffBook(2);
    badHuffText.text[1] = Bytes({0x31});
    cases.push_back({"HUFF text naming a missing dictionary", badHuffText, false, ""});

    for (const Case& c : cases) {
        auto reader = Open(c.spec);
        EXPECT_EQ(reader != nullptr, c.opens) << c.what;
        if (reader && c.opens) {
            EXPECT_EQ(Html(*reader), c.html) << c.what;
        }
    }
}

// Each input stops at a later stage: nothing at all, fewer bytes than the 78-byte database header,
// a header with no records, and a record 0 one byte short of the 16-byte PalmDOC header.
TEST(MobiReader, NotADatabase) {
    EXPECT_FALSE(MobiReader::OpenBytes("", 0));
    EXPECT_FALSE(MobiReader::OpenBytes("BOOKMOBI", 8));
    std::string noRecords = mobi::Database("BOOKMOBI", {});
    EXPECT_FALSE(MobiReader::OpenBytes(noRecords.data(), noRecords.size()));
    std::string shortRecord0 = mobi::Database("BOOKMOBI", {std::string(15, '\0')});
    EXPECT_FALSE(MobiReader::OpenBytes(shortRecord0.data(), shortRecord0.size()));
}

// The byte positions in the broken blocks follow from the layout. The block header takes 12 bytes
// and a record is type, length, data, with the length including its own 8-byte header. The first
// record's length is therefore at 16, and after the 12 bytes of {100, "Kept"} the second one's is
// at 28. A length of 7 cannot even cover the record header.
TEST(MobiReader, Metadata) {
    struct Case {
        const char* what;
        std::string exth;
        std::string fullName;
        std::map<int, std::string> expected;
    } cases[] = {
        {"every slot",
         mobi::Exth({{503, "The Title"}, {100, "An Author"}, {101, "A Publisher"}, {105, "Subject"},
                     {106, "2020-01-02"}, {108, "Maker 1.0"}, {109, "Rights"}, {113, "ignored"}}),
         "",
         {{DocProperty_Title, "The Title"}, {DocProperty_Author, "An Author"}, {DocProperty_Publisher, "A Publisher"},
          {DocProperty_Subject, "Subject"}, {DocProperty_Created, "2020-01-02"}, {DocProperty_Creator, "Maker 1.0"},
          {DocProperty_Rights, "Rights"}, {DocProperty_Modified, "<none>"}, {DocProperty_Unsupported, "<none>"}}},
        {"first of two titles wins", mobi::Exth({{503, "First"}, {503, "Second"}, {100, "A"}, {100, "B"}}), "",
         {{DocProperty_Title, "First"}, {DocProperty_Author, "A"}}},
        {"title from the metadata before the full name", mobi::Exth({{503, "Meta"}}), "Full Name",
         {{DocProperty_Title, "Meta"}}},
        {"full name without metadata", "", "Full Name", {{DocProperty_Title, "Full Name"}}},
        // A record longer than the block: what came before it stays, nothing after.
        {"broken record", mobi::Exth({{100, "Kept"}, {503, "Lost"}}).replace(28, 4, mobi::Be32(999)), "",
         {{DocProperty_Author, "Kept"}, {DocProperty_Title, "<none>"}}},
        {"block longer than record 0",
         "EXTH" + mobi::Be32(5000) + mobi::Be32(1) + mobi::Be32(100) + mobi::Be32(9) + "X", "",
         {{DocProperty_Author, "<none>"}}},
        {"record shorter than its header", mobi::Exth({{100, "A"}}).replace(16, 4, mobi::Be32(7)), "",
         {{DocProperty_Author, "<none>"}}},
    };
    for (const Case& c : cases) {
        BookSpec spec = mobi::SimpleBook("<p>x</p>");
        spec.exth = c.exth;
        spec.fullName = c.fullName;
        auto reader = Open(spec);
        // Broken metadata must not stop the book from opening; only the affected properties are
        // lost.
        ASSERT_TRUE(reader) << c.what;
        for (const auto& [index, value] : c.expected) {
            EXPECT_EQ(PropertyOf(*reader, index), value) << c.what << " " << index;
        }
    }
}

// Image numbers are record positions and not a count of usable pictures. Records that are not
// images keep their number but yield null, so that the numbers in the markup still point to the
// right record: "second" is the fifth record and is found at 5, although it is only the second
// picture.
TEST(MobiReader, ImagesByRecordAndCover) {
    BookSpec spec = mobi::SimpleBook("<p>x</p>");
    std::string first = imageset::SolidBmp(2, 2), second = imageset::SolidBmp(3, 1), late = imageset::SolidBmp(1, 1);
    spec.extra = {first, "FLIS" + std::string(32, '\0'), "not an image at all", "", second,
                  "\xE9\x8E\x0D\x0A", late};
    spec.firstImage = 0;
    struct Case {
        size_t recIndex;
        const std::string* expected;  // null: no image
    } cases[] = {{0, nullptr}, {1, &first}, {2, nullptr}, {3, nullptr}, {4, nullptr}, {5, &second},
                 {6, nullptr}, {7, nullptr}, {100, nullptr}};
    // The cover offset counts from 0 while recindex counts from 1, so offset 4 and recindex 5 name
    // the same record. Offset 1 hits the FLIS record and 9 lies beyond the list.
    for (uint32_t coverOffset : {4u, 1u, 9u}) {
        spec.exth = mobi::Exth({{201, mobi::Be32(coverOffset)}});
        auto reader = Open(spec);
        ASSERT_TRUE(reader);
        // The five records before the end marker, including the empty one. The valid bitmap after
        // the marker must stay unreachable, which is why recindex 7 gives null.
        EXPECT_EQ(reader->ImageCount(), 5u);  // the end marker ends the list
        for (const Case& c : cases) {
            const ImageBytes* image = reader->ImageByRecIndex(c.recIndex);
            EXPECT_EQ(image != nullptr, c.expected != nullptr) << "recindex " << c.recIndex;
            if (image && c.expected) {
                EXPECT_EQ(std::string(image->data, image->length), *c.expected) << "recindex " << c.recIndex;
            }
        }
        const ImageBytes* cover = reader->CoverImage();
        if (coverOffset == 4) {
            ASSERT_TRUE(cover);
            EXPECT_EQ(std::string(cover->data, cover->length), second);
        } else {
            EXPECT_FALSE(cover) << "cover offset " << coverOffset;  // not an image / beyond the list
        }
    }
    // Without a first image record, a cover record means nothing.
    spec.firstImage = -1;
    // Offset 0 would name a valid bitmap if the first image were set, so the missing cover is due
    // to the absent image index alone.
    spec.exth = mobi::Exth({{201, mobi::Be32(0)}});
    auto reader = Open(spec);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->CoverImage());
    EXPECT_EQ(reader->ImageCount(), 0u);
}

// A filepos counts bytes of the stored text, while the reader's HTML is UTF-8, so a position has
// to be moved by the number of two-byte characters before it. The zero byte is appended as a char,
// because a literal would end there; it becomes one space and moves nothing.
TEST(MobiReader, CodePageTextAndFilepos) {
    // "é" is one byte in Windows-1252 and two in UTF-8: positions after it move by one.
    std::string text = std::string("<p>caf\xE9") + '\0' + "ok</p><p>\xE9t\xE9</p><a id=end>";
    BookSpec spec = mobi::SimpleBook(text);
    spec.encoding = 1252;
    spec.exth = mobi::Exth({{100, "Andr\xE9"}});
    auto reader = Open(spec);
    ASSERT_TRUE(reader);
    EXPECT_EQ(Html(*reader), "<p>caf\xC3\xA9 ok</p><p>\xC3\xA9t\xC3\xA9</p><a id=end>");
    EXPECT_EQ(PropertyOf(*reader, DocProperty_Author), "Andr\xC3\xA9");
    struct Case {
        // The three accented bytes are at 6, 17 and 19. A position on such a byte is not moved by
        // it, but the next one is: 6 stays 6 and 7 becomes 8. After the last one the shift is 3,
        // so the end at 34 becomes 37, and positions beyond the end keep that shift.
        uint64_t filepos, offset;
    } cases[] = {{0, 0}, {6, 6}, {7, 8}, {11, 12}, {17, 18}, {18, 20}, {19, 21}, {20, 23}, {34, 37}, {1000, 1003}};
    for (const Case& c : cases) EXPECT_EQ(reader->HtmlOffsetOfFilepos(c.filepos), c.offset) << c.filepos;

    // A code page that does not exist: the bytes stay as they are.
    spec.encoding = 4711;
    reader = Open(spec);
    ASSERT_TRUE(reader);
    EXPECT_EQ(Html(*reader), std::string("<p>caf\xE9 ok</p><p>\xE9t\xE9</p><a id=end>"));
    // Without a conversion no byte changes its width, so positions map to themselves; under code
    // page 1252 the same 19 became 21.
    EXPECT_EQ(reader->HtmlOffsetOfFilepos(19), 19u);
}

// Either a DRM offset other than 0xFFFFFFFF or a nonzero encryption type marks the book as
// encrypted; an offset of 0 counts too. Such a book still opens, with placeholder text and
// readable metadata, so that a caller can tell the user why nothing is shown.
TEST(MobiReader, EncryptedBooksAreNotDecoded) {
    struct Case {
        const char* what;
        uint32_t drmOffset;
        uint16_t encryption;
        uint16_t compression;
    } cases[] = {
        {"DRM record", 0, 0, 2},
        {"encryption type 2", 0xFFFFFFFF, 2, 2},
        {"encrypted HUFF/CDIC text, no dictionaries needed", 400, 0, 17480},
    };
    for (const Case& c : cases) {
        BookSpec spec;
        // As PalmDoc data this begins with a copy from 16 bytes back into empty output, which
        // fails. A reader that tried to decode it would refuse the book instead of opening it.
        spec.text = {"\x80\x80 garbage that would not decompress", "more"};
        spec.compression = c.compression;
        spec.drmOffset = c.drmOffset;
        spec.encryption = c.encryption;
        spec.exth = mobi::Exth({{503, "Locked"}});
        auto reader = Open(spec);
        ASSERT_TRUE(reader) << c.what;
        // Reported in place of the stored compression, whichever value the book carries.
        EXPECT_EQ(reader->Compression(), -1) << c.what;
        EXPECT_EQ(Html(*reader), "&nbsp;") << c.what;
        EXPECT_EQ(PropertyOf(*reader, DocProperty_Unsupported), "DRM") << c.what;
        EXPECT_EQ(PropertyOf(*reader, DocProperty_Title), "Locked") << c.what;
    }
}

TEST(MobiReader, NewerBooksKeepOnlyTheirMarkupFlow) {
    BookSpec spec = mobi::SimpleBook("<p>Text</p>p { color: red }");
    spec.fileVersion = 8;
    // Long enough for the field at 176 that holds the flow table's record; Record0 writes it only
    // for headers of at least 184 bytes.
    spec.headerLength = 248;
    // Two flows given by start and end: 0 to 11 is the markup "<p>Text</p>", and 11 to 27 is the
    // 16-byte style rule that must not appear in the HTML.
    std::string fdst = "FDST" + mobi::Be32(12) + mobi::Be32(2) + mobi::Be32(0) + mobi::Be32(11) + mobi::Be32(11) +
                       mobi::Be32(27);
    spec.extra = {fdst};
    spec.fdstRecord = 0;
    auto reader = Open(spec);
    ASSERT_TRUE(reader);
    EXPECT_EQ(Html(*reader), "<p>Text</p>");
    // A flow table that does not fit the text is not used.
    spec.extra[0].replace(16, 4, mobi::Be32(1000));
    // The replaced value is the end of the first flow, now 1000 in a text of 27 bytes. The book
    // still opens, but keeps its whole text, style rule included.
    reader = Open(spec);
    ASSERT_TRUE(reader);
    EXPECT_EQ(Html(*reader), "<p>Text</p>p { color: red }");
}

}  // namespace
