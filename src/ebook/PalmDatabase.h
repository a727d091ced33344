// Palm databases (Mobipocket, PalmDoc and TealDoc books): header, record list, PalmDoc decompressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"
#include "utils/ScanText.h"
#include "utils/TextUtils.h"

// The book formats told apart by the type and creator of the database.
enum PalmDbKind {
    PalmDbKind_Unknown = 0,
    PalmDbKind_Mobipocket = 1,  // "BOOKMOBI"
    PalmDbKind_PalmDoc = 2,     // "TEXtREAd"
    PalmDbKind_TealDoc = 3,     // "TEXtTlDc"
};

// The 8 characters of type and creator (need not be terminated) to a kind.
PalmDbKind PalmDbKindOf(const char* typeCreator);

// Size of the fixed header; the record list follows it, 8 bytes per record.
constexpr size_t kPalmDbHeaderSize = 78;

class PalmDatabase {
public:
    // Null when the file cannot be read or is not a well-formed database.
    static std::unique_ptr<PalmDatabase> OpenFile(const WCHAR* path);
    // Takes ownership of a malloc'd buffer of size bytes (freed also on failure).
    static std::unique_ptr<PalmDatabase> FromBuffer(char* data, size_t size);
    // Copies the bytes.
    static std::unique_ptr<PalmDatabase> FromBytes(const void* bytes, size_t size);
    // The kind named by the file's first bytes; no further check of the database.
    static PalmDbKind SniffFile(const WCHAR* path);

    ~PalmDatabase();
    PalmDatabase(const PalmDatabase&) = delete;
    PalmDatabase& operator=(const PalmDatabase&) = delete;

    // Type and creator, terminated.
    const char* TypeCreator() const { return typeCreator; }
    PalmDbKind Kind() const { return PalmDbKindOf(typeCreator); }
    size_t RecordCount() const { return offsets.size() - 1; }
    // The bytes from the record's offset to the next one's; empty for an index out of range.
    ByteSpan Record(size_t index) const;
    const char* Data() const { return data; }
    size_t Size() const { return size; }

private:
    PalmDatabase() = default;
    bool Parse();

    char* data = nullptr;  // malloc'd, three zero bytes after size
    size_t size = 0;
    char typeCreator[9] = {};
    // One offset per record, then the file size; never decreasing.
    std::vector<uint32_t> offsets;
};

// Largest output one PalmDoc record can produce: no code yields more than 10 bytes from 2.
constexpr size_t PalmDocMaxExpansion(size_t inputSize) { return inputSize * 5; }

// Decompresses one PalmDoc (LZ77) record, appending to out. Back-references reach only into
// what this record produced. False (out holding a partial result) when the data is broken or
// the record would produce more than outputLimit bytes.
bool PalmDocDecompress(ByteSpan input, ByteBuilder& out, size_t outputLimit);
