// Mobipocket books built in code: record 0 with its PalmDOC and MOBI headers and EXTH block,
// text records, and the records after them (images, HUFF, CDIC, index records).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mobi {

inline void PutBe(std::string& s, size_t at, uint64_t value, int bytes) {
    if (s.size() < at + bytes) s.resize(at + bytes, '\0');
    for (int i = 0; i < bytes; i++) s[at + i] = (char)(value >> (8 * (bytes - 1 - i)));
}

inline std::string Be32(uint32_t v) {
    std::string s;
    PutBe(s, 0, v, 4);
    return s;
}

// An EXTH block of (type, data) records.
inline std::string Exth(const std::vector<std::pair<uint32_t, std::string>>& records) {
    std::string body;
    for (const auto& r : records) body += Be32(r.first) + Be32((uint32_t)r.second.size() + 8) + r.second;
    return "EXTH" + Be32((uint32_t)body.size() + 12) + Be32((uint32_t)records.size()) + body;
}

struct BookSpec {
    std::string typeCreator = "BOOKMOBI";
    uint16_t compression = 1;
    std::vector<std::string> text;  // text records as stored
    int64_t textLength = -1;        // -1: the sum of the text records' sizes
    uint16_t recordSize = 4096;
    uint16_t encryption = 0;
    uint16_t reserved = 0;          // the last two bytes of the PalmDOC header
    bool mobiHeader = true;         // false: record 0 is the 16-byte PalmDOC header only
    const char* identifier = "MOBI";
    uint32_t headerLength = 232;
    uint32_t encoding = 65001;
    uint32_t fileVersion = 6;
    uint16_t extraFlags = 0;
    uint32_t drmOffset = 0xFFFFFFFF;
    std::string exth;      // placed after the MOBI header, with the EXTH flag set
    std::string fullName;  // placed after the EXTH block
    // Records after the text; the indices below count in this list (-1: none).
    std::vector<std::string> extra;
    int firstImage = -1;
    int huffRecord = -1;
    uint32_t huffCount = 0;
    int fdstRecord = -1;
    int ncxRecord = -1;
    size_t record0Cut = 0;  // when not 0, record 0 is cut to this size
};

inline std::string Record0(const BookSpec& b) {
    std::string r(16, '\0');
    int64_t textLength = b.textLength;
    if (textLength < 0) {
        textLength = 0;
        for (const auto& t : b.text) textLength += (int64_t)t.size();
    }
    PutBe(r, 0, b.compression, 2);
    PutBe(r, 4, (uint64_t)textLength, 4);
    PutBe(r, 8, b.text.size(), 2);
    PutBe(r, 10, b.recordSize, 2);
    PutBe(r, 12, b.encryption, 2);
    PutBe(r, 14, b.reserved, 2);
    if (!b.mobiHeader) return r;
    auto extraIndex = [&](int i) -> uint32_t { return i < 0 ? 0xFFFFFFFF : (uint32_t)(1 + b.text.size() + i); };
    std::string m(b.headerLength, '\0');
    m.replace(0, 4, b.identifier, 4);
    PutBe(m, 4, b.headerLength, 4);
    PutBe(m, 8, 2, 4);
    PutBe(m, 12, b.encoding, 4);
    PutBe(m, 20, b.fileVersion, 4);
    for (size_t at = 24; at < 64; at += 4) PutBe(m, at, 0xFFFFFFFF, 4);
    PutBe(m, 92, extraIndex(b.firstImage), 4);
    PutBe(m, 96, b.huffRecord < 0 ? 0 : extraIndex(b.huffRecord), 4);
    PutBe(m, 100, b.huffCount, 4);
    PutBe(m, 112, b.exth.empty() ? 0 : 0x40, 4);
    if (b.headerLength >= 164) PutBe(m, 148, b.drmOffset, 4);
    if (b.headerLength >= 184) PutBe(m, 176, extraIndex(b.fdstRecord), 4);
    if (b.headerLength >= 228) PutBe(m, 226, b.extraFlags, 2);
    if (b.headerLength >= 232) PutBe(m, 228, extraIndex(b.ncxRecord), 4);
    m.resize(b.headerLength);
    r += m + b.exth;
    if (!b.fullName.empty()) {
        PutBe(r, 16 + 68, r.size(), 4);
        PutBe(r, 16 + 72, b.fullName.size(), 4);
        r += b.fullName;
    }
    while (r.size() < 132) r += '\0';
    if (b.record0Cut) r.resize(b.record0Cut);
    return r;
}

inline std::string Database(const std::string& typeCreator, const std::vector<std::string>& records) {
    std::string db(78 + 8 * records.size(), '\0');
    db.replace(0, 9, "Mobi test");
    db.replace(60, 8, typeCreator.data(), 8);
    PutBe(db, 76, records.size(), 2);
    for (size_t i = 0; i < records.size(); i++) {
        PutBe(db, 78 + 8 * i, db.size(), 4);
        db += records[i];
    }
    return db;
}

inline std::string Build(const BookSpec& b) {
    std::vector<std::string> records{Record0(b)};
    records.insert(records.end(), b.text.begin(), b.text.end());
    records.insert(records.end(), b.extra.begin(), b.extra.end());
    return Database(b.typeCreator, records);
}

// A book of one uncompressed text record.
inline BookSpec SimpleBook(const std::string& html) {
    BookSpec b;
    b.text = {html};
    return b;
}

// "filepos" values are ten digits in these books, so that a position can be written before
// the text it points to is known.
inline std::string Filepos(size_t position) {
    std::string digits = std::to_string(position);
    return std::string(10 - digits.size(), '0') + digits;
}

// Replaces each placeholder "@NAME" by the ten-digit position of the tag "<a id=NAME>" in the
// finished text.
inline std::string ResolvePositions(std::string html, const std::vector<std::string>& names) {
    // First every placeholder grows to the width of a position, so that nothing moves after.
    for (const std::string& name : names) {
        std::string placeholder = "@" + name;
        for (size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at + 10))
            html.insert(at + placeholder.size(), 10 - placeholder.size(), '@');
    }
    for (const std::string& name : names) {
        std::string placeholder = "@" + name + std::string(9 - name.size(), '@');
        std::string position = Filepos(html.find("<a id=" + name + ">"));
        for (size_t at; (at = html.find(placeholder)) != std::string::npos;) html.replace(at, 10, position);
    }
    return html;
}

// A HUFF record: the 256-entry code table and the 64-entry limit table.
inline std::string Huff(const std::map<int, uint32_t>& codes, const std::map<int, uint32_t>& limits) {
    std::string h = "HUFF" + mobi::Be32(24) + mobi::Be32(24) + mobi::Be32(1048);
    h.resize(1304, '\0');
    for (const auto& c : codes) PutBe(h, 24 + 4 * c.first, c.second, 4);
    for (const auto& l : limits) PutBe(h, 1048 + 4 * l.first, l.second, 4);
    return h;
}

struct Entry {
    int index;
    uint16_t header;  // 0x8000 = literal, low 15 bits = length
    std::string bytes;
};

// A CDIC record of 2^bits entries; entries not listed point at the first one written.
inline std::string Cdic(const std::vector<Entry>& entries, uint32_t bits, const std::map<int, uint16_t>& offsets = {}) {
    size_t count = (size_t)1 << bits;
    std::string data(2 * count, '\0');
    std::map<int, size_t> at;
    for (const Entry& e : entries) {
        at[e.index] = data.size();
        PutBe(data, data.size(), e.header, 2);
        data += e.bytes;
    }
    for (size_t i = 0; i < count; i++) {
        auto o = offsets.find((int)i);
        size_t offset = o != offsets.end() ? o->second : at.count((int)i) ? at[(int)i] : at.begin()->second;
        PutBe(data, 2 * i, offset, 2);
    }
    return "CDIC" + mobi::Be32(16) + mobi::Be32((uint32_t)entries.size()) + mobi::Be32(bits) + data;
}

// A code-table value for a code of `length` bits whose largest code is `maxCode`.
inline uint32_t Terminal(uint32_t maxCode, uint32_t length) { return maxCode << 8 | 0x80 | length; }

}  // namespace mobi
