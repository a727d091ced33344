// Mobipocket books: headers, metadata, text decompression, images, table of contents, layout.
#include "ebook/MobiDoc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ebook/BookHelpers.h"
#include "platform/CodePages.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/MarkupTokenizer.h"
#include "utils/ScanText.h"

namespace {

// Reads a Mobipocket or PalmDOC book from its database records and lays it out. Load takes the
// headers from record 0 first, because they set the compression, encoding, trailing-data flags and
// image range that the later steps use; ReadText then joins the decompressed text records into
// html and converts it to UTF-8. The contents list is searched for on first demand, in the markup
// and failing that in the index records. File positions count bytes of the text before conversion,
// so lookups in html go through the growth table that ConvertText builds. The composer adds the
// format's own tags and attributes to the general layout.
constexpr int kCompressionNone = 1;
constexpr int kCompressionPalmDoc = 2;
constexpr int kCompressionHuffCdic = 17480;
// Not a value a file can hold: the field is read with Be16, which gives 0 to 65535. ReadMobiHeader
// puts it in place of the real method.
constexpr int kCompressionEncrypted = -1;

// Text records promise at most the header's record size once decompressed; this is what
// is allowed when the header says less, and the most it may say.
constexpr size_t kMinTextRecordOutput = 4096;
constexpr size_t kMaxTextRecordOutput = 65536;

// All bits set marks a record number that is absent. It also fails every comparison with the
// record count.
constexpr uint32_t kNoRecord = 0xFFFFFFFF;

// Each byte is widened before the shift, since a first byte of 0x80 or more would otherwise move
// into the sign bit of an int.
uint32_t Be32(const BYTE* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t Be16(const BYTE* p) { return (uint16_t)(p[0] << 8 | p[1]); }

// 32 bits starting at bit `bit` (most significant first); bits past the end read as 0.
uint32_t BitsAt(const BYTE* data, size_t length, size_t bit) {
    size_t byte = bit >> 3;
    uint64_t window = 0;
    // Five bytes are gathered because 32 bits that start inside a byte touch five. For bit 12 the
    // window begins at byte 1 and is shifted right by 4; the cast then drops the 4 leading bits
    // that belong to earlier codes.
    for (size_t i = 0; i < 5; i++) window = window << 8 | (byte + i < length ? data[byte + i] : 0);
    return (uint32_t)(window >> (8 - (bit & 7)));
}

bool StartsWith(ByteSpan span, const char* magic) {
    size_t n = std::strlen(magic);
    return span.size >= n && std::memcmp(span.data, magic, n) == 0;
}

}  // namespace

// ---- HUFF/CDIC ----

bool HuffCdicDecoder::LoadHuff(ByteSpan record) {
    // The record holds 256 entries from byte 24 and 64 limits from byte 1048, hence the least size
    // of 1048 + 4 * 64 = 1304. The offsets stored in the header must match these fixed positions.
    const BYTE* p = record.data;
    if (record.size < 1304 || std::memcmp(p, "HUFF", 4) != 0) return false;
    if (Be32(p + 4) != 24 || Be32(p + 8) != 24 || Be32(p + 12) != 1048) return false;
    for (size_t i = 0; i < 256; i++) codeTable[i] = Be32(p + 24 + 4 * i);
    for (size_t i = 0; i < 64; i++) limitTable[i] = Be32(p + 1048 + 4 * i);
    huffLoaded = true;
    return true;
}

// Dictionaries must be added in record order, because the upper bits of a code select them by
// position. The smallest bit count seen applies to them all.
bool HuffCdicDecoder::AddCdic(ByteSpan record) {
    const BYTE* p = record.data;
    if (dictionaryCount >= kMaxDictionaries || record.size < 16 || std::memcmp(p, "CDIC\0\0\0\x10", 8) != 0)
        return false;
    uint32_t bits = Be32(p + 12);
    // Every entry of the dictionary needs room for its offset.
    if (bits >= 32 || ((uint64_t)1 << bits) >= record.size - 16) return false;
    if (bits < codeBits) codeBits = bits;
    // The dictionary is a pointer into the record, not a copy, so the record's bytes must outlive
    // the decoder.
    dictionaries[dictionaryCount++] = Dictionary{p + 16, record.size - 16};
    return true;
}

// Appends the expanded input to out, adding at most outputLimit bytes. On failure, bytes already
// written stay in out. Expansions cached from earlier records remain usable, as they depend on the
// dictionaries alone.
bool HuffCdicDecoder::Decode(ByteSpan input, ByteBuilder& out, size_t outputLimit) {
    if (!huffLoaded) return false;
    size_t start = out.Size();
    // The limit becomes an absolute end size, held at SIZE_MAX if the sum would overflow. Nested
    // expansions can then share one bound.
    size_t outEnd = outputLimit > SIZE_MAX - start ? SIZE_MAX : start + outputLimit;
    expanding.clear();
    return DecodeBits(input.data, input.size, out, outEnd);
}

// Turns a bit string into dictionary codes and expands each one. ExpandEntry calls back into this
// method for compressed entries, so both recurse on the same output buffer.
bool HuffCdicDecoder::DecodeBits(const BYTE* data, size_t length, ByteBuilder& out, size_t outEnd) {
    const size_t bitCount = length * 8;
    size_t pos = 0;
    while (pos < bitCount) {
        uint32_t value = BitsAt(data, length, pos);
        size_t remaining = bitCount - pos;
        // Zero padding after the last code.
        if (remaining < 8 && value == 0) return true;
        // The next 8 bits pick a table entry: its low 5 bits give a code length, bit 7 says that
        // the length is final, and the upper 24 bits are the base from which the code is
        // subtracted.
        uint32_t entry = codeTable[value >> 24];
        uint32_t codeLength = entry & 0x1F;
        if (codeLength == 0) return false;
        uint32_t code;
        if (entry & 0x80) {
            code = (entry >> 8) - (value >> (32 - codeLength));
        } else {
            // The length in the entry is just a lower bound here. It grows until the leading bits
            // reach the limit for that length: for 9 bits, head is compared with limitTable[16]
            // and the code is limitTable[17] - head. Beyond 32 bits the table would be overrun.
            for (;;) {
                if (codeLength > 32) return false;
                uint32_t head = codeLength == 32 ? value : value >> (32 - codeLength);
                if (head >= limitTable[2 * (codeLength - 1)]) {
                    code = limitTable[2 * (codeLength - 1) + 1] - head;
                    break;
                }
                codeLength++;
            }
        }
        // BitsAt pads with zeros past the end, so a code cut off by the end of the input can still
        // match the tables. This check rejects it.
        if (remaining < codeLength) return false;
        if (!ExpandEntry(code, out, outEnd)) return false;
        pos += codeLength;
    }
    return true;
}

bool HuffCdicDecoder::ExpandEntry(uint32_t code, ByteBuilder& out, size_t outEnd) {
    // The code's upper bits choose the dictionary and its low codeBits bits the entry. With
    // codeBits 10, code 2053 means dictionary 2, entry 5, whose offset stands at bytes 10 and 11.
    // Without dictionaries the next check returns before the shift by codeBits.
    size_t dictIndex = codeBits >= 32 ? 0 : code >> codeBits;
    if (dictIndex >= dictionaryCount) return false;
    const Dictionary& dict = dictionaries[dictIndex];
    size_t entry = code & (((uint32_t)1 << codeBits) - 1);
    if (2 * entry + 2 > dict.length) return false;
    size_t offset = Be16(dict.data + 2 * entry);
    if (offset + 2 > dict.length) return false;
    uint16_t header = Be16(dict.data + offset);
    // The top bit of the entry's header marks literal bytes; the other 15 bits are the length.
    size_t length = header & 0x7FFF;
    if (length > dict.length - offset - 2) return false;
    const BYTE* bytes = dict.data + offset + 2;
    if (header & 0x8000) {
        // Output never grows past outEnd, so this subtraction cannot wrap.
        if (length > outEnd - out.Size()) return false;
        out.AddBytes(bytes, length);
        return true;
    }
    // A compressed entry: expanded once, then reused.
    auto known = expanded.find(code);
    if (known != expanded.end()) {
        if (known->second.length > outEnd - out.Size()) return false;
        out.AddBytes(expansionPool.data() + known->second.offset, known->second.length);
        return true;
    }
    // The stack of codes being expanded bounds the recursion depth, and finding the code already
    // on it means that the entry contains itself, which would never end.
    if (expanding.size() >= kMaxNesting) return false;
    if (std::find(expanding.begin(), expanding.end(), code) != expanding.end()) return false;
    expanding.push_back(code);
    size_t start = out.Size();
    bool ok = DecodeBits(bytes, length, out, outEnd);
    expanding.pop_back();
    if (!ok) return false;
    size_t produced = out.Size() - start;
    // An expansion that would overfill the pool fails the whole decode, even though its bytes are
    // already in out. The pool therefore never exceeds kMaxExpandedBytes.
    if (produced > kMaxExpandedBytes - expansionPool.size()) return false;
    // The pool is addressed by offset because append may move its storage.
    expanded[code] = Expansion{expansionPool.size(), produced};
    expansionPool.append(out.Data() + start, produced);
    return true;
}

// ---- text records ----

int64_t TextRecordSizeWithoutTrailing(ByteSpan record, uint16_t extraDataFlags) {
    // Returns how many leading bytes of a record are text, or -1 if the trailing data does not
    // fit. Each set flag above bit 0 stands for one trailing entry, and these are peeled off from
    // the end.
    size_t n = record.size;
    const BYTE* p = record.data;
    int entries = __builtin_popcount(extraDataFlags >> 1);
    for (int i = 0; i < entries; i++) {
        if (n < 4) return -1;
        // A variable-length size read backwards: the byte with the high bit set is the first.
        size_t size = 0;
        for (size_t k = 0; k < 4; k++) {
            BYTE b = p[n - 1 - k];
            // Final bytes 0x81 0x05 give 5 + (1 << 7) = 133: the last byte holds the lowest 7
            // bits, and the high bit of 0x81 stops the loop. The size counts its own bytes, as n
            // drops by just that amount.
            size |= (size_t)(b & 0x7F) << (7 * k);
            if (b & 0x80) break;
        }
        if (size > n) return -1;
        n -= size;
    }
    // Bit 0 has to be handled last, because its bytes lie in front of the other entries. The low
    // two bits of the final byte count the extra bytes besides itself: a value of 2 removes 3
    // bytes.
    if (extraDataFlags & 1) {
        if (n == 0) return -1;
        size_t extra = (p[n - 1] & 3) + 1;
        if (extra > n) return -1;
        n -= extra;
    }
    return (int64_t)n;
}

// ---- the reader ----

MobiReader::~MobiReader() = default;

std::unique_ptr<MobiReader> MobiReader::OpenFile(const WCHAR* path) {
    auto db = PalmDatabase::OpenFile(path);
    if (!db) return nullptr;
    std::unique_ptr<MobiReader> reader(new MobiReader(std::move(db)));
    if (!reader->Load()) return nullptr;
    return reader;
}

std::unique_ptr<MobiReader> MobiReader::OpenBytes(const void* bytes, size_t size) {
    auto db = PalmDatabase::FromBytes(bytes, size);
    if (!db) return nullptr;
    std::unique_ptr<MobiReader> reader(new MobiReader(std::move(db)));
    if (!reader->Load()) return nullptr;
    return reader;
}

bool MobiReader::AcceptsFile(const WCHAR* path, bool sniff) {
    if (!path) return false;
    if (sniff) return PalmDatabase::SniffFile(path) == PalmDbKind_Mobipocket;
    return HasSuffixIgnoringCase(path, u".mobi") || HasSuffixIgnoringCase(path, u".prc");
}

// Any failure here makes OpenFile and OpenBytes return null, so callers never see a half-loaded
// book.
bool MobiReader::Load() {
    kind = db->Kind();
    if (kind == PalmDbKind_Unknown || db->RecordCount() == 0) return false;
    ByteSpan record0 = db->Record(0);
    if (record0.size < 16) return false;
    const BYTE* r = record0.data;
    compression = Be16(r);
    size_t textLength = Be32(r + 4);
    textRecordCount = Be16(r + 8);
    size_t recordSize = Be16(r + 10);
    if (compression != kCompressionNone && compression != kCompressionPalmDoc && compression != kCompressionHuffCdic)
        return false;
    if (kind == PalmDbKind_Mobipocket && Be16(r + 14) != 0) return false;
    // Record 0 is the header, so a count equal to all records is one too many: with 10 records,
    // the text can fill at most records 1 to 9.
    if (textRecordCount == db->RecordCount()) textRecordCount--;

    uint32_t fdstRecord = kNoRecord;
    // A record 0 of exactly 16 bytes has the PalmDOC header alone. That is enough for the other
    // kinds, but a Mobipocket book needs the longer header.
    if (record0.size == 16) {
        if (kind == PalmDbKind_Mobipocket) return false;
    } else {
        if (!ReadMobiHeader(record0, fdstRecord)) return false;
    }
    if (!ReadText(textLength, recordSize, fdstRecord)) return false;
    return true;
}

// Fields at higher offsets are read only after headerLength shows that they exist, as older books
// have shorter headers. The size check covers the fixed fields, up to the flags at bytes 128 to
// 131.
bool MobiReader::ReadMobiHeader(ByteSpan record0, uint32_t& fdstRecord) {
    const BYTE* r = record0.data;
    if (record0.size <= 131 || std::memcmp(r + 16, "MOBI", 4) != 0) return false;
    const BYTE* m = r + 16;
    // Held in 64 bits so that adding 16 to a huge stored length cannot wrap and pass the check.
    uint64_t headerLength = Be32(m + 4);
    if (16 + headerLength > record0.size) return false;

    // The encryption type of the PalmDOC header, and the DRM record of newer headers.
    bool encrypted = kind == PalmDbKind_Mobipocket && Be16(r + 12) != 0;
    if (headerLength >= 164 && Be32(m + 148) != kNoRecord) encrypted = true;
    if (encrypted) {
        // Replacing the method skips the HUFF tables below and the decompression in ReadText. The
        // book still opens, with its metadata, pictures and a placeholder for text.
        compression = kCompressionEncrypted;
        SetProperty(DocProperty_Unsupported, "DRM", 3);
    }

    textEncoding = Be32(m + 12);
    fileVersion = Be32(m + 20);
    uint32_t firstImage = Be32(m + 92);
    if (firstImage < db->RecordCount()) {
        firstImageRecord = firstImage;
        // Every record from the first image to the end counts as a candidate; ReadImages sorts out
        // the ones that are not pictures.
        imageCount = firstImage == 0 ? 0 : db->RecordCount() - firstImage;
    }
    if (headerLength > 227) extraDataFlags = Be16(m + 226);
    if (headerLength > 231) ncxIndexRecord = Be32(m + 228);
    // Books of the newer format name the record that splits their text into flows.
    if (fileVersion >= 8 && headerLength >= 184) fdstRecord = Be32(m + 176);

    if (compression == kCompressionHuffCdic) {
        size_t huffRecord = Be32(m + 96);
        size_t huffCount = Be32(m + 100);
        if (huffRecord >= db->RecordCount() || huffCount == 0) return false;
        // huffCount includes the HUFF record itself, so one less is the number of dictionaries.
        if (huffCount - 1 > HuffCdicDecoder::kMaxDictionaries) return false;
        if (huffRecord + huffCount > db->RecordCount()) return false;
        huffDecoder = std::make_unique<HuffCdicDecoder>();
        if (!huffDecoder->LoadHuff(db->Record(huffRecord))) return false;
        for (size_t i = 1; i < huffCount; i++) {
            if (!huffDecoder->AddCdic(db->Record(huffRecord + i))) return false;
        }
    }

    uint32_t exthFlags = Be32(m + 112);
    // The metadata block directly follows the MOBI header. It must be read after firstImageRecord
    // is set, because the cover is stored relative to it, and before the full name, because the
    // first title wins.
    if (exthFlags & 0x40) ReadExth(m + headerLength, record0.size - 16 - headerLength);
    // Without a title in the metadata, the book's full name (offset from the start of record 0).
    size_t nameOffset = Be32(m + 68), nameLength = Be32(m + 72);
    if (nameLength && nameOffset <= record0.size && nameLength <= record0.size - nameOffset)
        SetProperty(DocProperty_Title, reinterpret_cast<const char*>(r + nameOffset), nameLength);
    ReadImages();
    return true;
}

void MobiReader::SetProperty(int index, const char* bytes, size_t length) {
    // The first value for a property stays and later ones are dropped. This gives the order of
    // calls its meaning: a title from the metadata block beats the full name.
    for (const auto& entry : properties) {
        if (entry.first == index) return;
    }
    properties.emplace_back(index, std::string(bytes, length));
}

void MobiReader::ReadExth(const BYTE* block, size_t size) {
    if (size < 12 || std::memcmp(block, "EXTH", 4) != 0) return;
    size_t length = Be32(block + 4);
    if (length > size) return;
    uint32_t count = Be32(block + 8);
    size_t pos = 12;
    for (uint32_t i = 0; i < count; i++) {
        // Since pos never passes length, the subtraction cannot wrap; 8 bytes are the type and
        // length fields of a record.
        if (pos > length || length - pos < 8) return;
        uint32_t type = Be32(block + pos);
        size_t recordLength = Be32(block + pos + 4);
        // The stored length includes those 8 bytes. A smaller one would make dataLength wrap, and
        // zero would leave pos in place.
        if (recordLength < 8 || recordLength > length - pos) return;
        const char* data = reinterpret_cast<const char*>(block + pos + 8);
        size_t dataLength = recordLength - 8;
        switch (type) {
            case 100: SetProperty(DocProperty_Author, data, dataLength); break;
            case 101: SetProperty(DocProperty_Publisher, data, dataLength); break;
            case 105: SetProperty(DocProperty_Subject, data, dataLength); break;
            case 106: SetProperty(DocProperty_Created, data, dataLength); break;
            case 108: SetProperty(DocProperty_Creator, data, dataLength); break;
            case 109: SetProperty(DocProperty_Rights, data, dataLength); break;
            case 503: SetProperty(DocProperty_Title, data, dataLength); break;
            case 201:
                // The value must be 4 bytes long. With the first image in record 50, an offset of
                // 3 makes record 53 the cover, and the first such entry is kept.
                if (recordLength == 12 && firstImageRecord != 0 && coverRecord == 0)
                    coverRecord = firstImageRecord + Be32(block + pos + 8);
                break;
            default: break;
        }
        pos += recordLength;
    }
}

void MobiReader::ReadImages() {
    static const char* const kNotImages[] = {"FLIS", "FCIS", "FDST", "DATP", "SRCS", "VIDE"};
    images.clear();
    for (size_t i = 0; i < imageCount; i++) {
        size_t index = firstImageRecord + i;
        if (index >= db->RecordCount()) break;
        ByteSpan record = db->Record(index);
        ImageBytes image;
        // This 4-byte record marks the end of the book's records, so nothing after it is looked
        // at.
        if (record.size == 4 && std::memcmp(record.data, "\xE9\x8E\x0D\x0A", 4) == 0) break;
        bool skipped = record.size == 0;
        for (const char* magic : kNotImages) skipped = skipped || StartsWith(record, magic);
        if (!skipped && ImageKindFromData(record.data, record.size) != ImageKind_Unknown) {
            image.data = reinterpret_cast<const char*>(record.data);
            image.length = record.size;
        }
        // Records that are no picture still get an empty slot, because recindex values count
        // records. Leaving them out would shift every later picture.
        images.push_back(image);
    }
}

// Appends text records 1 to textRecordCount to html in order. One bad record fails the whole book.
bool MobiReader::ReadText(size_t textLength, size_t recordSize, uint32_t fdstRecord) {
    size_t recordLimit = std::clamp(recordSize, kMinTextRecordOutput, kMaxTextRecordOutput);
    size_t totalLimit = std::min(textLength + recordLimit, kMaxTextBytes);
    // Room for what the header promises, as far as the file's bytes can fill it.
    size_t reserve = std::min(textLength, PalmDocMaxExpansion(db->Size()) + recordLimit);
    html.MakeRoomFor(std::min(reserve, totalLimit));
    for (size_t i = 1; i <= textRecordCount; i++) {
        if (compression == kCompressionEncrypted) {
            if (i == 1) html.AddLast("&nbsp;");
            continue;
        }
        ByteSpan record = db->Record(i);
        int64_t size = TextRecordSizeWithoutTrailing(record, extraDataFlags);
        if (size < 0) return false;
        ByteSpan text(record.data, (size_t)size);
        // html never exceeds totalLimit, as each record adds at most this much, so the subtraction
        // cannot wrap.
        size_t limit = std::min(recordLimit, totalLimit - html.Size());
        bool ok = false;
        switch (compression) {
            case kCompressionNone:
                ok = text.size <= limit;
                if (ok) html.AddBytes(text.data, text.size);
                break;
            case kCompressionPalmDoc: ok = PalmDocDecompress(text, html, limit); break;
            case kCompressionHuffCdic: ok = huffDecoder && huffDecoder->Decode(text, html, limit); break;
            default: break;
        }
        if (!ok) return false;
    }
    // The first flow holds the book's markup; later ones (style sheets, pictures as SVG) are
    // not text to be laid out.
    if (fdstRecord != kNoRecord && fdstRecord < db->RecordCount()) {
        ByteSpan fdst = db->Record(fdstRecord);
        if (fdst.size >= 20 && StartsWith(fdst, "FDST") && Be32(fdst.data + 8) >= 1) {
            size_t flowStart = Be32(fdst.data + 12), flowEnd = Be32(fdst.data + 16);
            // Cutting at flowEnd needs a first flow that starts at 0 and ends inside the text;
            // otherwise everything is kept. This has to precede ConvertText, as the flow's bounds
            // count unconverted bytes.
            if (flowStart == 0 && flowEnd <= html.Size()) html.CloseGapAt(flowEnd, html.Size() - flowEnd);
        }
    }
    // A zero byte would end the text early for code that goes by the terminator, as strlen does on
    // the converted text. A space keeps every file position unchanged.
    for (char& c : html) {
        if (c == 0) c = ' ';
    }
    ConvertText();
    return true;
}

// Replaces html by its UTF-8 form and notes how offsets move. If the conversion fails, the
// original bytes stay.
void MobiReader::ConvertText() {
    if (textEncoding == CP_UTF8 || html.IsEmpty()) return;
    char* converted = RecodeToUtf8(html.Text(), textEncoding);
    if (!converted) return;
    size_t convertedLength = std::strlen(converted);
    growth.clear();
    if (convertedLength != html.Size()) {
        // filepos values count bytes of the original text: remember where it grew, as far as
        // each byte converts on its own (single-byte code pages).
        uint32_t extraOf[256] = {};
        bool singleByte = true;
        // Bytes below 0x80 are taken as one byte in UTF-8. Each higher byte is converted alone,
        // and one that yields nothing means that the page is not treated as single-byte, so no
        // table is built.
        for (int b = 0x80; b < 0x100 && singleByte; b++) {
            char byte = (char)b;
            WCHAR* wide = DecodeCodePage(&byte, textEncoding, 1);
            char* utf8 = wide ? EncodeCodePage(wide, CP_UTF8, -1) : nullptr;
            if (utf8 && std::strlen(utf8) >= 1) {
                extraOf[b] = (uint32_t)std::strlen(utf8) - 1;
            } else {
                singleByte = false;
            }
            std::free(utf8);
            std::free(wide);
        }
        uint64_t extra = 0;
        for (size_t i = 0; singleByte && i < html.Size(); i++) {
            uint32_t more = extraOf[(BYTE)html[i]];
            if (!more) continue;
            extra += more;
            // Stored as the position just after the grown byte with the total growth so far. If
            // bytes 10 and 20 each become two bytes, the table is (11, 1), (21, 2).
            growth.emplace_back((uint32_t)(i + 1), (uint32_t)extra);
        }
        // A total that disagrees with the real length shows that the byte-by-byte model does not
        // hold, so the table is dropped and positions pass unchanged.
        if (!singleByte || html.Size() + extra != convertedLength) growth.clear();
    }
    html.ClearToInline();
    html.AddBytes(converted, convertedLength);
    std::free(converted);
}

uint64_t MobiReader::HtmlOffsetOfFilepos(uint64_t filepos) const {
    if (growth.empty() || filepos > UINT32_MAX) return filepos;
    // Finds the last entry at or before filepos. With the table (11, 1), (21, 2), position 10
    // stays 10, 15 becomes 16 and 21 becomes 23. Pairing with UINT32_MAX makes an entry exactly at
    // filepos count.
    auto after = std::upper_bound(growth.begin(), growth.end(), std::make_pair((uint32_t)filepos, UINT32_MAX));
    if (after == growth.begin()) return filepos;
    return filepos + std::prev(after)->second;
}

const ImageBytes* MobiReader::ImageByRecIndex(size_t index) const {
    // Indices start at 1. A slot whose record was no picture gives null, just like an index out of
    // range.
    if (index == 0 || index > images.size()) return nullptr;
    const ImageBytes& image = images[index - 1];
    return image.data ? &image : nullptr;
}

const ImageBytes* MobiReader::CoverImage() const {
    if (coverRecord == 0 || coverRecord < firstImageRecord) return nullptr;
    // Turns the record number back into an index that starts at 1: cover record 53 with first
    // image 50 gives 4, the fourth slot.
    return ImageByRecIndex(coverRecord - firstImageRecord + 1);
}

WCHAR* MobiReader::Property(int index) const {
    for (const auto& entry : properties) {
        if (entry.first != index) continue;
        if (entry.second.empty()) return nullptr;
        // Values are stored as raw bytes and decoded on request, with UTF-8 standing in for an
        // unknown code page. The result is a new string that the caller releases with std::free.
        UINT codePage = textEncoding == CP_UTF8 || !IsValidCodePage(textEncoding) ? CP_UTF8 : textEncoding;
        return DecodeCodePage(entry.second.data(), codePage, (int)entry.second.size());
    }
    return nullptr;
}

// ---- table of contents ----

int64_t MobiReader::FindContentsPosition() {
    MarkupTokenizer parser(html.Text(), html.Size());
    while (MarkupToken* t = parser.NextToken()) {
        if ((t->kind != TokOpen && t->kind != TokSelfClosed) || !t->HasName("reference")) continue;
        TagAttribute* type = t->FindAttribute("type");
        if (!type || !SameTextIgnoringCase(DecodeCharRefs(type->value, type->valueLength).c_str(), "toc")) continue;
        TagAttribute* filepos = t->FindAttribute("filepos");
        unsigned value = 0;
        if (!filepos || !ScanText(filepos->value, filepos->valueLength, "%u%$", &value)) continue;
        uint64_t offset = HtmlOffsetOfFilepos(value);
        // The first reference with a readable position decides. A position beyond the text gives
        // -1, which sends HasContents to the index records.
        return offset < html.Size() ? (int64_t)offset : -1;
    }
    return -1;
}

namespace {

// A variable-length integer read forwards: 7 bits per byte, the byte with the high bit set is
// the last.
bool ReadForwardVarint(const BYTE* p, size_t end, size_t& pos, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 5; i++) {
        if (pos >= end) return false;
        BYTE b = p[pos++];
        // The first byte holds the highest bits: 0x01 0x83 gives (1 << 7) + 3 = 131. Five bytes
        // without an end mark are refused.
        value = value << 7 | (b & 0x7F);
        if (b & 0x80) return true;
    }
    return false;
}

// The tags of an index entry that a table of contents needs.
struct IndexEntryTags {
    bool hasFilepos = false, hasLabel = false;
    uint32_t filepos = 0, labelOffset = 0, depth = 0;
};

// One 4-byte row of the TAGX table. The mask picks bits of the current control byte, and a row
// with endFlag set moves on to the next control byte.
struct TagDescription {
    BYTE tag, valuesPerEntry, mask, endFlag;
};

// Decodes one entry (label, control bytes, tag values) between pos and end.
bool ReadIndexEntry(const BYTE* p, size_t pos, size_t end, const std::vector<TagDescription>& tags,
                    size_t controlByteCount, IndexEntryTags& out) {
    if (pos >= end) return false;
    pos += 1 + p[pos];  // the entry's own name
    if (pos > end || end - pos < controlByteCount) return false;
    const BYTE* control = p + pos;
    pos += controlByteCount;
    struct Header {
        BYTE tag, valuesPerEntry;
        uint32_t valueCount, byteCount;  // one of the two counts
    };
    std::vector<Header> headers;
    size_t controlIndex = 0;
    for (const TagDescription& t : tags) {
        if (t.endFlag) {
            controlIndex++;
            continue;
        }
        if (controlIndex >= controlByteCount || t.mask == 0) return false;
        uint32_t value = control[controlIndex] & t.mask;
        if (!value) continue;
        // All bits of a mask with several bits mean that a byte length follows instead of a value
        // count. With mask 0x0C, control bits 0x04 shift down to one value, while 0x0C reads a
        // length. A mask of one bit can only say one value.
        if (value == t.mask && __builtin_popcount(t.mask) > 1) {
            uint32_t bytes = 0;
            if (!ReadForwardVarint(p, end, pos, bytes)) return false;
            headers.push_back(Header{t.tag, t.valuesPerEntry, 0, bytes});
        } else {
            uint32_t mask = t.mask;
            while (!(mask & 1)) {
                mask >>= 1;
                value >>= 1;
            }
            headers.push_back(Header{t.tag, t.valuesPerEntry, value, 0});
        }
    }
    // The lengths of all tags come before the first value, so the values need this second pass, in
    // the same order. Unused tags must be read too, to move pos past them.
    for (const Header& h : headers) {
        std::vector<uint32_t> values;
        if (h.byteCount) {
            size_t start = pos;
            while (pos - start < h.byteCount) {
                uint32_t v = 0;
                if (!ReadForwardVarint(p, end, pos, v)) return false;
                values.push_back(v);
            }
        } else {
            uint64_t count = (uint64_t)h.valueCount * h.valuesPerEntry;
            if (count > end - pos) return false;  // every value takes at least a byte
            for (uint64_t i = 0; i < count; i++) {
                uint32_t v = 0;
                if (!ReadForwardVarint(p, end, pos, v)) return false;
                values.push_back(v);
            }
        }
        if (values.empty()) continue;
        if (h.tag == 1) out.filepos = values[0], out.hasFilepos = true;
        if (h.tag == 3) out.labelOffset = values[0], out.hasLabel = true;
        if (h.tag == 4) out.depth = values[0];
    }
    return true;
}

}  // namespace

// Fills ncxEntries from a header record, the index records after it and the label records after
// those. A malformed index record ends the reading but keeps earlier entries; an entry with an
// unusable label is just skipped.
void MobiReader::ReadNcxIndex() {
    const size_t recordCount = db->RecordCount();
    if (ncxIndexRecord >= recordCount) return;
    ByteSpan header = db->Record(ncxIndexRecord);
    const BYTE* h = header.data;
    if (header.size < 56 || !StartsWith(header, "INDX")) return;
    size_t headerLength = Be32(h + 4);
    size_t indexRecords = Be32(h + 24);
    UINT encoding = Be32(h + 28);
    size_t cncxRecords = Be32(h + 52);
    if (headerLength > header.size || header.size - headerLength < 12 || indexRecords > recordCount ||
        cncxRecords > recordCount)
        return;
    const BYTE* tagx = h + headerLength;
    size_t tagxLength = Be32(tagx + 4);
    size_t controlByteCount = Be32(tagx + 8);
    if (std::memcmp(tagx, "TAGX", 4) != 0 || tagxLength < 12 || tagxLength > header.size - headerLength ||
        controlByteCount > 8)
        return;
    std::vector<TagDescription> tags;
    for (size_t i = 12; i + 4 <= tagxLength; i += 4) {
        tags.push_back(TagDescription{tagx[i], tagx[i + 1], tagx[i + 2], tagx[i + 3]});
    }
    // Label records come after the header record and all index records: with the header in record
    // 100 and 2 index records, labels start at 103.
    size_t firstCncx = ncxIndexRecord + 1 + indexRecords;
    UINT labelCodePage = encoding == CP_UTF8 || !IsValidCodePage(encoding) ? CP_UTF8 : encoding;
    for (size_t r = 0; r < indexRecords; r++) {
        ByteSpan record = db->Record(ncxIndexRecord + 1 + r);
        const BYTE* p = record.data;
        if (record.size < 28 || !StartsWith(record, "INDX")) return;
        size_t idxt = Be32(p + 20);
        size_t count = Be32(p + 24);
        if (idxt > record.size || record.size - idxt < 4 || std::memcmp(p + idxt, "IDXT", 4) != 0 ||
            count > (record.size - idxt - 4) / 2)
            return;
        for (size_t i = 0; i < count; i++) {
            size_t start = Be16(p + idxt + 4 + 2 * i);
            // An entry ends where the next one starts; the last ends at the IDXT table, which
            // follows the entries.
            size_t end = i + 1 < count ? Be16(p + idxt + 6 + 2 * i) : idxt;
            IndexEntryTags entry;
            if (start >= end || end > idxt || !ReadIndexEntry(p, start, end, tags, controlByteCount, entry)) return;
            if (!entry.hasFilepos || !entry.hasLabel) continue;
            // The upper 16 bits of a label offset select the label record and the lower 16 the
            // position in it: 0x00010020 is byte 32 of the second one.
            size_t cncx = firstCncx + (entry.labelOffset >> 16);
            if ((entry.labelOffset >> 16) >= cncxRecords || cncx >= recordCount) continue;
            ByteSpan labels = db->Record(cncx);
            size_t pos = entry.labelOffset & 0xFFFF;
            uint32_t length = 0;
            if (!ReadForwardVarint(labels.data, labels.size, pos, length) || length > labels.size - pos) continue;
            WCHAR* title = length ? DecodeCodePage(reinterpret_cast<const char*>(labels.data + pos), labelCodePage,
                                                   (int)length)
                                  : nullptr;
            if (!title) continue;
            ncxEntries.push_back(NcxEntry{std::u16string(title), entry.filepos, entry.depth});
            std::free(title);
        }
    }
}

bool MobiReader::HasContents() {
    // Runs once even if several threads ask together. After it, contentsPosition and ncxEntries
    // are no longer changed here, so WalkContents reads them without a lock.
    std::call_once(contentsOnce, [this] {
        contentsPosition = FindContentsPosition();
        if (contentsPosition < 0) ReadNcxIndex();
    });
    return contentsPosition >= 0 || !ncxEntries.empty();
}

bool MobiReader::WalkContents(OutlineCollector& builder) {
    if (!HasContents()) return false;
    if (contentsPosition < 0) {
        for (const NcxEntry& entry : ncxEntries) {
            std::u16string target = ToWideString(std::to_string(entry.filepos));
            // Depth 0 becomes level 1. The cap at 64 also keeps a huge stored depth from
            // overflowing the int.
            int level = entry.depth < 64 ? (int)entry.depth + 1 : 64;
            builder.AddEntry(entry.title.c_str(), target.c_str(), level);
        }
        return true;
    }
    // Parsing starts at the contents and runs to the next page break, a broken token or the end of
    // the text. List and blockquote nesting gives the level, and each link becomes an entry.
    MarkupTokenizer parser(html.Text() + contentsPosition, html.Size() - (size_t)contentsPosition);
    int level = 0;
    bool pending = false;
    std::string title;
    std::u16string target;
    while (MarkupToken* t = parser.NextToken()) {
        if (t->kind == TokBroken || t->tag == TagId_MbpPagebreak) break;
        if (t->kind == TokText) {
            if (!pending) continue;
            // A link's text may arrive in pieces, split by inner tags. They are joined with a
            // space, and surplus spaces are collapsed when the link closes.
            if (!title.empty()) title += ' ';
            title += DecodeCharRefs(t->start, t->length);
            continue;
        }
        if (t->tag == TagId_Blockquote || t->tag == TagId_Ol || t->tag == TagId_Ul) {
            if (t->kind == TokOpen) level++;
            if (t->kind == TokClose && level > 0) level--;
        } else if (t->tag == TagId_A && t->kind == TokOpen && !pending) {
            TagAttribute* attr = t->FindAttribute("filepos");
            if (!attr) attr = t->FindAttribute("href");
            if (!attr) continue;
            target = ToWideString(DecodeCharRefs(attr->value, attr->valueLength));
            title.clear();
            pending = true;
        } else if (t->tag == TagId_A && t->kind == TokClose && pending) {
            std::u16string wideTitle = ToWideString(title);
            CollapseSpaces(wideTitle.data());
            // The string is trimmed to its terminator after the spaces were collapsed in place;
            // otherwise the old length would remain and the check for an empty title would fail.
            wideTitle.resize(TextLength(wideTitle.c_str()));
            // Nesting starts at the top level of the outline.
            if (!wideTitle.empty()) builder.AddEntry(wideTitle.c_str(), target.c_str(), level + 1);
            pending = false;
        }
    }
    return true;
}

// ---- layout ----

void MobiComposer::PlaceCover(const ImageBytes& cover) {
    // The page break follows just when the picture was placed, so a cover that cannot be shown
    // leaves no empty first page.
    if (PlacePicture(cover)) BreakPage();
}

float MobiComposer::ReadLength(MarkupToken* token, const char* attrName) {
    TagAttribute* attr = token->FindAttribute(attrName);
    if (!attr) return 0;
    const char* s = attr->value;
    size_t n = attr->valueLength;
    float value = 0;
    // Results are in points: "2em" is twice the current font size, "0.5in" gives 36, and px counts
    // the same as pt. A number without a unit, or with another one, gives 0.
    if (ScanText(s, n, "%fem", &value)) return value * CurrentFontSize();
    if (ScanText(s, n, "%fin", &value)) return value * 72;
    if (ScanText(s, n, "%fpt", &value)) return value;
    if (ScanText(s, n, "%fpx", &value)) return value;
    return 0;
}

void MobiComposer::OnTag(MarkupToken* token) {
    switch (token->tag) {
        case TagId_A:
            if (!TrackOpenTags(token)) return;
            if (token->kind == TokOpen) {
                StartLink(token, token->FindAttribute("filepos") ? "filepos" : "href");
            } else if (token->kind == TokClose) {
                EndLink();
            }
            if (token->kind != TokClose) AddAnchorFromAttributes(token, false);
            return;
        case TagId_Blockquote:
        case TagId_P:
            // The general handling goes first, so that width and height act on the paragraph it
            // has begun. A missing height sets lineLead to 0, which clears the value of the
            // paragraph before.
            PageComposer::OnTag(token);
            if (token->kind == TokOpen) {
                float indent = ReadLength(token, "width");
                if (indent > 0) StartParagraph(indent);
                lineLead = ReadLength(token, "height");
            }
            return;
        case TagId_Hr:
            if (!TrackOpenTags(token)) return;
            // Pending text has to be set before the blank line and the rule, or it would come out
            // below them.
            CommitLine(false);
            AddBlankLine(baseLineHeight);
            PlaceRule();
            if (token->kind != TokClose) AddAnchorFromAttributes(token, false);
            return;
        case TagId_MbpPagebreak:
            if (!TrackOpenTags(token)) return;
            BreakPage();
            if (token->kind != TokClose) AddAnchorFromAttributes(token, false);
            return;
        default: PageComposer::OnTag(token); return;
    }
}

void MobiComposer::OnImageTag(MarkupToken* token) {
    if (token->kind == TokClose) return;
    const ImageBytes* image = nullptr;
    unsigned index = 0;
    TagAttribute* attr = token->FindAttribute("recindex");
    // Pictures are named by recindex, not by a path. If the number is unreadable or its slot is
    // empty, image stays null and the alt text is laid out instead.
    if (attr && doc && ScanText(attr->value, attr->valueLength, "%u%$", &index)) image = doc->ImageByRecIndex(index);
    if (!image || !PlacePicture(*image)) LayOutAttributeText(token, "alt");
}
