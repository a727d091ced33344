// Fuzz entry point: the HUFF/CDIC decoder. Byte 0 picks the code tables (even: a fixed table of
// 4-, 8- and 16-bit codes; odd: 1280 bytes of tables from the input), byte 1 the dictionaries'
// code bits, bytes 2-3 the size of the dictionary data (cut in two dictionaries at its middle);
// the rest is one compressed record, decoded with a 4096-byte limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ebook/MobiDoc.h"

namespace {

void PutBe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (24 - 8 * i));
}

std::string FixedTables() {
    std::string t(1280, '\0');
    for (int b = 0; b < 256; b++) {
        uint32_t e = 0;
        if (b >= 0xC0) e = 255u << 8 | 0x80 | 8;            // 8-bit codes
        else if (b >= 0x40) e = (uint32_t)(b >> 4) << 8 | 0x80 | 4;  // 4-bit codes
        else if (b >= 0x10) e = 16;                          // 16-bit codes through the limits
        PutBe32(t, 4 * b, e);
    }
    PutBe32(t, 1024 + 4 * 30, 0x1000);
    PutBe32(t, 1024 + 4 * 31, 0x10FF);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const std::string fixed = FixedTables();
    size_t pos = 4;
    std::string tables = fixed;
    if (data[0] & 1) {
        size_t n = size - pos < 1280 ? size - pos : 1280;
        tables.assign(1280, '\0');
        std::memcpy(&tables[0], data + pos, n);
        pos += n;
    }
    std::string huff = std::string("HUFF", 4) + std::string(20, '\0') + tables;
    PutBe32(huff, 4, 24);
    PutBe32(huff, 8, 24);
    PutBe32(huff, 12, 1048);
    uint32_t bits = data[1] % 17;
    size_t dictBytes = (size_t)data[2] << 8 | data[3];
    if (dictBytes > size - pos) dictBytes = size - pos;
    std::string cdic[2];
    for (int i = 0; i < 2; i++) {
        size_t part = i == 0 ? dictBytes / 2 : dictBytes - dictBytes / 2;
        cdic[i] = std::string("CDIC", 4) + std::string(12, '\0') + std::string((const char*)data + pos, part);
        cdic[i][7] = 16;
        PutBe32(cdic[i], 12, bits);
        pos += part;
    }
    HuffCdicDecoder decoder;
    if (!decoder.LoadHuff(ByteSpan(huff.data(), huff.size()))) std::abort();
    for (const std::string& c : cdic) decoder.AddCdic(ByteSpan(c.data(), c.size()));
    ByteBuilder out;
    bool ok = decoder.Decode(ByteSpan(data + pos, size - pos), out, 4096);
    if (out.Size() > 4096) std::abort();
    // Decoding again reuses the entries expanded the first time and must give the same result.
    ByteBuilder again;
    bool okAgain = decoder.Decode(ByteSpan(data + pos, size - pos), again, 4096);
    if (ok != okAgain || (ok && (again.Size() != out.Size() || std::memcmp(again.Data(), out.Data(), out.Size()) != 0)))
        std::abort();
    return 0;
}
