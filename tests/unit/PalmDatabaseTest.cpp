// Palm database parsing and the PalmDoc decompressor, on databases and records made here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ebook/PalmDatabase.h"

namespace {

// Builds small Palm databases in memory and checks how PalmDatabase parses them, then feeds
// hand-written records to PalmDocDecompress. BuildDatabase lays out a valid header, record list
// and records, with PutBigEndian32 writing the offsets; the malformed cases start from such a
// valid image and patch or cut it. The decompressor tests need no database: they pass raw bytes, a
// ByteBuilder and an output limit, then look at what was appended to the builder.
void PutBigEndian32(std::string& s, size_t at, uint32_t v) {
    s[at] = (char)(v >> 24);
    s[at + 1] = (char)(v >> 16);
    s[at + 2] = (char)(v >> 8);
    s[at + 3] = (char)v;
}

// A database with the given records laid out one after another behind the record list.
std::string BuildDatabase(const std::string& typeCreator, const std::vector<std::string>& records) {
    std::string db(kPalmDbHeaderSize + 8 * records.size(), '\0');
    db.replace(0, 8, "TestBook");
    // Eight bytes are read from typeCreator whatever it holds, so it must be at least that long;
    // the explicit length lets NUL bytes through.
    db.replace(60, 8, typeCreator.data(), 8);
    db[76] = (char)(records.size() >> 8);
    db[77] = (char)records.size();
    for (size_t i = 0; i < records.size(); i++) {
        // The offset is taken before the record is appended, so it equals the size of everything
        // laid out so far. With a header of H bytes, the records "first", "" and "third record"
        // get H + 24, H + 29 and H + 29: an empty record shares its offset with the next one.
        PutBigEndian32(db, kPalmDbHeaderSize + 8 * i, (uint32_t)db.size());
        db += records[i];
    }
    return db;
}

std::string SpanText(ByteSpan span) { return std::string(reinterpret_cast<const char*>(span.data), span.size); }

TEST(PalmDatabase, KindFromTypeAndCreator) {
    struct Case {
        const char* typeCreator;
        PalmDbKind kind;
    } cases[] = {
        {"BOOKMOBI", PalmDbKind_Mobipocket}, {"TEXtREAd", PalmDbKind_PalmDoc}, {"TEXtTlDc", PalmDbKind_TealDoc},
        {"BOOKmobi", PalmDbKind_Unknown},    {"TEXtREAD", PalmDbKind_Unknown}, {"\0\0\0\0\0\0\0\0", PalmDbKind_Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PalmDbKindOf(c.typeCreator), c.kind) << c.typeCreator;
        // The explicit length keeps NUL bytes, where a plain conversion from const char* would
        // stop. A database of unknown kind must still parse; it is Kind() that tells the caller
        // what it got.
        std::string db = BuildDatabase(std::string(c.typeCreator, 8), {"x"});
        auto parsed = PalmDatabase::FromBytes(db.data(), db.size());
        ASSERT_TRUE(parsed) << c.typeCreator;
        EXPECT_EQ(parsed->Kind(), c.kind) << c.typeCreator;
    }
}

TEST(PalmDatabase, RecordsSpanToTheNextOffset) {
    std::string db = BuildDatabase("TEXtREAd", {"first", "", "third record"});
    auto parsed = PalmDatabase::FromBytes(db.data(), db.size());
    ASSERT_TRUE(parsed);
    EXPECT_STREQ(parsed->TypeCreator(), "TEXtREAd");
    ASSERT_EQ(parsed->RecordCount(), 3u);
    EXPECT_EQ(SpanText(parsed->Record(0)), "first");
    EXPECT_EQ(SpanText(parsed->Record(1)), "");
    EXPECT_EQ(SpanText(parsed->Record(2)), "third record");
    // An index past the last record yields an empty span, not a failure. SIZE_MAX is tried as well
    // because index + 1 wraps to 0 there, which would defeat a bounds check written with that sum.
    EXPECT_EQ(parsed->Record(3).size, 0u);
    EXPECT_EQ(parsed->Record(SIZE_MAX).size, 0u);
}

TEST(PalmDatabase, MalformedHeadersAndOffsets) {
    const std::string good = BuildDatabase("BOOKMOBI", {"aaaa", "bbbb", "cccc"});
    const size_t list = kPalmDbHeaderSize;
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        size_t recordCount;
    };
    std::vector<Case> cases;
    cases.push_back({"well formed", good, true, 3});
    // The record count sits in bytes 76 and 77, so this cut loses its low half.
    cases.push_back({"77 bytes", good.substr(0, 77), false, 0});
    {
        std::string s = good.substr(0, kPalmDbHeaderSize);
        s[76] = s[77] = 0;
        cases.push_back({"no records", s, false, 0});
    }
    {
        std::string s = good;
        PutBigEndian32(s, list + 8, 0);  // record 1 starts before record 0
        cases.push_back({"decreasing offset", s, false, 0});
    }
    {
        std::string s = good;
        PutBigEndian32(s, list + 16, (uint32_t)s.size() + 1);  // last record beyond the file
        cases.push_back({"offset beyond the file", s, false, 0});
    }
    {
        std::string s = good;
        // Read as a signed 32-bit number this offset would be -1 and pass a check against the file
        // size alone.
        PutBigEndian32(s, list + 8, 0xFFFFFFFF);
        cases.push_back({"huge offset", s, false, 0});
    }
    {
        // The record list is cut short: missing entries read as zero, which only an
        // all-zero list before them survives.
        std::string s = good.substr(0, kPalmDbHeaderSize + 2);
        // The two list bytes that survive are the high half of a small offset and thus zero, so
        // all three offsets read as 0 and never decrease.
        cases.push_back({"record list cut short", s, true, 3});
        std::string t = good.substr(0, kPalmDbHeaderSize + 8 + 4);
        // Record 1's offset is still complete here, but record 2's reads as 0 and so falls below
        // it. Both real offsets also lie beyond the shortened file.
        cases.push_back({"cut after a real offset", t, false, 0});
    }
    {
        std::string s = good;
        PutBigEndian32(s, list + 8, 0);
        PutBigEndian32(s, list, 0);
        // Offsets 0, 0 and the untouched third one do not decrease, so the database is accepted
        // even though two records start inside the header.
        cases.push_back({"equal offsets", s, true, 3});
    }
    for (const Case& c : cases) {
        auto parsed = PalmDatabase::FromBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(parsed != nullptr, c.ok) << c.what;
        if (parsed && c.ok) {
            EXPECT_EQ(parsed->RecordCount(), c.recordCount) << c.what;
            // Every record lies inside the file.
            for (size_t i = 0; i < parsed->RecordCount(); i++) {
                ByteSpan r = parsed->Record(i);
                EXPECT_LE((const char*)r.data + r.size, parsed->Data() + parsed->Size()) << c.what << " record " << i;
            }
        }
    }
}

// A copy code is two bytes: after the top two bits are dropped, the low three bits plus 3 are the
// length and the rest is the distance. For 0x80 0x10 that is distance 2 and length 3, which turns
// "ab" into "ababa".
TEST(PalmDocDecompress, HandMadeRecords) {
    struct Case {
        const char* what;
        std::string input;
        size_t limit;
        bool ok;
        std::string output;  // when ok
    } cases[] = {
        {"literals", "Hello", 100, true, "Hello"},
        {"zero byte is literal", std::string("a\0b", 3), 100, true, std::string("a\0b", 3)},
        {"literal run of 3", std::string("\x03\xC1\x80\xFF", 4), 100, true, "\xC1\x80\xFF"},
        {"literal run of 8", std::string("\x08" "abcdefgh", 9), 100, true, "abcdefgh"},
        {"literal run past the end", std::string("\x04" "abc", 4), 100, false, ""},
        {"space and char", "\xE1\xE2", 100, true, " a b"},
        // 0x80 0x1B: distance 3, length 6 -> overlapping copy of "abc".
        {"overlapping copy", std::string("abc\x80\x1B", 5), 100, true, "abcabcabc"},
        // 0x80 0x0F: distance 1, length 10 (the longest copy).
        {"longest copy", std::string("x\x80\x0F", 3), 100, true, "xxxxxxxxxxx"},
        // 0xBF 0xFF: distance 2047, beyond the 3 bytes produced.
        {"distance beyond output", std::string("abc\xBF\xFF", 5), 100, false, ""},
        {"distance 0", std::string("abc\x80\x03", 5), 100, false, ""},
        {"copy before the start", std::string("\x80\x08", 2), 100, false, ""},
        {"distance exactly the output", std::string("ab\x80\x10", 4), 100, true, "ababa"},
        {"copy cut by the end", std::string("abc\x80", 4), 100, false, ""},
        {"empty record", "", 100, true, ""},
        {"limit reached exactly", "abcd", 4, true, "abcd"},
        {"literal over the limit", "abcde", 4, false, ""},
        {"run over the limit", std::string("\x05" "abcde", 6), 4, false, ""},
        {"space pair over the limit", "abc\xE1", 4, false, ""},
        {"copy over the limit", std::string("ab\x80\x10", 4), 4, false, ""},
    };
    for (const Case& c : cases) {
        ByteBuilder out;
        // In "copy before the start" the distance is 1 with no output yet; measured against the
        // whole builder it would wrongly reach the colon of the prefix.
        out.AddLast("prefix:");  // what came before must neither be reached nor changed
        bool ok = PalmDocDecompress(ByteSpan(c.input.data(), c.input.size()), out, c.limit);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(std::string(out.Text(), 7), "prefix:") << c.what;
        if (ok && c.ok) {
            EXPECT_EQ(std::string(out.Text() + 7, out.Size() - 7), c.output) << c.what;
        }
        // Checked for failed calls too, so whatever a rejected record left behind also stays
        // within the limit, which counts only the bytes added by this call.
        EXPECT_LE(out.Size() - 7, c.limit) << c.what;
    }
}

TEST(PalmDocDecompress, ExpansionStaysWithinItsBound) {
    // The densest code: back-references of length 10 from 2 bytes each.
    std::string input = "x";
    for (int i = 0; i < 1000; i++) input += "\x80\x0F";
    ByteBuilder out;
    // SIZE_MAX as the limit leaves the input alone to bound the output: 2001 bytes become 1 + 1000
    // * 10 = 10001. Adding anything to such a limit would wrap.
    ASSERT_TRUE(PalmDocDecompress(ByteSpan(input.data(), input.size()), out, SIZE_MAX));
    EXPECT_EQ(out.Size(), 1u + 10000u);
    EXPECT_LE(out.Size(), PalmDocMaxExpansion(input.size()));
}

}  // namespace
