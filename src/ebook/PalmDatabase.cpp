// The Palm database reader and the PalmDoc LZ77 decompressor.
#include "ebook/PalmDatabase.h"

#include <cstdlib>
#include <cstring>

#include "utils/FileUtils.h"

// Turns a Palm database into byte spans, one per record, and expands compressed text records.
// OpenFile and FromBytes both end in FromBuffer, which owns the buffer from then on and hands out
// a database only after Parse has checked the header and built the offset table. Record relies on
// that table alone, and its spans point into the buffer, so they must not outlive the database.
// PalmDocDecompress stands apart: it keeps no state and works on whatever span it is given.
PalmDbKind PalmDbKindOf(const char* typeCreator) {
    if (!typeCreator) return PalmDbKind_Unknown;
    if (std::memcmp(typeCreator, "BOOKMOBI", 8) == 0) return PalmDbKind_Mobipocket;
    if (std::memcmp(typeCreator, "TEXtREAd", 8) == 0) return PalmDbKind_PalmDoc;
    if (std::memcmp(typeCreator, "TEXtTlDc", 8) == 0) return PalmDbKind_TealDoc;
    return PalmDbKind_Unknown;
}

namespace {

#pragma pack(push, 1)
// Packed to match the bytes in the file: with normal alignment the 78 bytes would be rounded up to
// 80. The fields follow the format string in Parse (32b, 2w, 6d, 8b, 2d, w), so a change to one
// needs the other.
struct PdbHeader {
    char name[32];
    uint16_t attributes;
    uint16_t version;
    uint32_t createTime;
    uint32_t modifyTime;
    uint32_t backupTime;
    uint32_t modificationNumber;
    uint32_t appInfoOffset;
    uint32_t sortInfoOffset;
    char typeCreator[8];
    uint32_t uniqueIdSeed;
    uint32_t nextRecordList;
    uint16_t recordCount;
};
#pragma pack(pop)
static_assert(sizeof(PdbHeader) == kPalmDbHeaderSize);

uint32_t BigEndian32(const BYTE* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

}  // namespace

PalmDatabase::~PalmDatabase() { std::free(data); }

std::unique_ptr<PalmDatabase> PalmDatabase::OpenFile(const WCHAR* path) {
    size_t fileSize = 0;
    char* bytes = ReadWholeFile(path, &fileSize);
    if (!bytes) return nullptr;
    return FromBuffer(bytes, fileSize);
}

std::unique_ptr<PalmDatabase> PalmDatabase::FromBuffer(char* buffer, size_t bufferSize) {
    std::unique_ptr<PalmDatabase> db(new PalmDatabase());
    db->data = buffer;
    db->size = bufferSize;
    // On failure db goes out of scope here and its destructor frees the buffer, so callers must
    // not.
    if (!buffer || !db->Parse()) return nullptr;
    return db;
}

std::unique_ptr<PalmDatabase> PalmDatabase::FromBytes(const void* bytes, size_t count) {
    if (!bytes && count) return nullptr;
    char* copy = static_cast<char*>(std::malloc(count + 3));
    if (!copy) return nullptr;
    if (count) std::memcpy(copy, bytes, count);
    std::memset(copy + count, 0, 3);
    return FromBuffer(copy, count);
}

PalmDbKind PalmDatabase::SniffFile(const WCHAR* path) {
    // Type and creator sit at bytes 60 to 67, after 32 + 2 * 2 + 6 * 4 bytes of other fields, so
    // 68 bytes are enough.
    char header[68];
    if (!ReadFileStart(path, header, sizeof(header))) return PalmDbKind_Unknown;
    return PalmDbKindOf(header + 60);
}

bool PalmDatabase::Parse() {
    // Offsets are 32-bit: a larger file cannot be a database.
    if (size < kPalmDbHeaderSize || size > UINT32_MAX) return false;
    PdbHeader header;
    if (!UnpackRecord(ByteSpan(data, size), &header, sizeof(header), "32b2w6d8b2dw", 0, true)) return false;
    if (header.recordCount == 0) return false;
    std::memcpy(typeCreator, header.typeCreator, 8);
    typeCreator[8] = 0;

    const BYTE* bytes = reinterpret_cast<const BYTE*>(data);
    offsets.reserve(header.recordCount + 1u);
    for (size_t i = 0; i < header.recordCount; i++) {
        size_t entry = kPalmDbHeaderSize + i * 8;
        // A record list cut short by the end of the file reads as zero offsets.
        offsets.push_back(entry + 4 <= size ? BigEndian32(bytes + entry) : 0);
    }
    // The closing offset gives the last record an end. With the check below that offsets never
    // fall, it also keeps every record inside the buffer; equal neighbours are allowed and make an
    // empty record.
    offsets.push_back(static_cast<uint32_t>(size));
    for (size_t i = 1; i < offsets.size(); i++) {
        if (offsets[i] < offsets[i - 1]) return false;
    }
    return true;
}

ByteSpan PalmDatabase::Record(size_t index) const {
    if (index >= RecordCount()) return ByteSpan();
    return ByteSpan(data + offsets[index], offsets[index + 1] - offsets[index]);
}

bool PalmDocDecompress(ByteSpan input, ByteBuilder& out, size_t outputLimit) {
    const size_t start = out.Size();
    const BYTE* src = input.data;
    const BYTE* end = src ? src + input.size : src;
    // The input bounds what a record can expand to, so reserving it all is safe.
    size_t room = PalmDocMaxExpansion(input.size);
    out.MakeRoomFor(start + (room < outputLimit ? room : outputLimit));
    auto produced = [&]() { return out.Size() - start; };
    while (src < end) {
        BYTE c = *src++;
        if (c == 0 || (c >= 9 && c <= 127)) {
            if (produced() >= outputLimit) return false;
            out.AddChar(static_cast<char>(c));
        } else if (c <= 8) {
            if ((size_t)(end - src) < c || produced() + c > outputLimit) return false;
            out.AddBytes(src, c);
            src += c;
        } else if (c >= 192) {
            if (produced() + 2 > outputLimit) return false;
            out.AddChar(' ');
            // Clearing the top bit gives the character: 0xE1 yields a space and 'a'.
            out.AddChar(static_cast<char>(c ^ 0x80));
        } else {
            if (src == end) return false;
            unsigned pair = (unsigned)c << 8 | *src++;
            // The top two bits only mark the code. For the bytes 0x80 0x0B, pair is 0x800B:
            // distance 1 and length 3 + 3 = 6, so the last byte is repeated six times.
            size_t distance = (pair >> 3) & 0x7FF;
            size_t length = (pair & 7) + 3;
            if (distance == 0 || distance > produced() || produced() + length > outputLimit) return false;
            // Byte by byte: a copy may overlap what it produces.
            for (size_t i = 0; i < length; i++) out.AddChar(out.At(out.Size() - distance));
        }
    }
    return true;
}
