// Read access to ZIP, RAR, 7z and tar archives: listing, lookup by name, extraction into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ResourceCaps.h"
#include "platform/WinTypes.h"

class IStream;
class ArchiveReader;
typedef struct ar_stream_s ar_stream;
typedef struct ar_archive_s ar_archive;

enum ArchiveFormat {
    ArchiveFormat_Zip, // every compression method we can read (comic books, zipped FictionBook)
    ArchiveFormat_ZipDeflatedOnly, // stored and deflated entries only (EPUB, XPS)
    ArchiveFormat_Rar,
    ArchiveFormat_7z,
    ArchiveFormat_Tar, // also compressed tar (gzip, bzip2, xz)
};

struct ArchiveEntry {
    WCHAR* name = nullptr; // owned; empty for entries without a name
    uint32_t nameHash = 0; // MurmurHash2 of the case-folded name
};

// Complete after construction; not thread-safe: the owner serialises all use of one archive.
// An archive that does not open has no entries (callers treat that as "another format").
class ArchiveFile {
  public:
    virtual ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    size_t EntryCount() const { return entries.size(); }
    // Owned by the archive; null for an index out of range.
    const WCHAR* EntryName(size_t index) const;
    // "/"-separated name as stored, compared ignoring ASCII case; -1 when not found.
    int64_t IndexOfName(const WCHAR* name) const;
    // New malloc'd buffer (free with free) followed by three zero bytes; *outLength excludes them.
    // Null on failure or for an index out of range (-1 included).
    char* ExtractEntry(int64_t index, size_t* outLength = nullptr);
    char* ExtractEntryByName(const WCHAR* name, size_t* outLength = nullptr);
    // At most maxLength bytes from the entry's start, as ExtractEntry (entries read through a
    // fallback come whole). For reading headers without inflating whole entries.
    char* ExtractEntryStart(int64_t index, size_t maxLength, size_t* outLength = nullptr);
    // New malloc'd NUL-terminated comment, or null when there is none (or it is empty).
    char* GlobalComment();
    // Entries whose unpacked size passes `limit` fail to extract, before any of their data is
    // inflated when the archive declares the size (as the formats here do). kMaxArchiveEntryBytes
    // by default.
    void SetEntrySizeLimit(size_t limit) { entrySizeLimit = limit; }

  protected:
    explicit ArchiveFile(ArchiveFormat format);
    // Opens with unarr and lists; then lists through libarchive what unarr could not.
    void OpenPath(const WCHAR* path);
    void OpenMemory(char* bytes, size_t size); // takes the malloc'd bytes
    void ListWithUnarr();
    // Appends the libarchive entries beyond those already listed, with offset -1.
    void ListWithReader();
    void AppendEntry(const WCHAR* name, int64_t offset); // copies the name
    // Reads entries unarr cannot; the base uses libarchive where the format has a reader.
    virtual char* ExtractFallback(size_t index, size_t* outLength);
    // The comment of an archive unarr could not open; the base has none.
    virtual char* CommentFallback() { return nullptr; }
    char* ExtractWithReader(size_t index, size_t* outLength);
    bool UnarrListedAll() const;

    ArchiveFormat format;
    std::vector<ArchiveEntry> entries;
    std::vector<int64_t> entryOffsets; // -1: read through the fallback
    ar_stream* stream = nullptr;
    ar_archive* archive = nullptr;
    std::string utf8Path; // empty when opened from memory
    char* memoryData = nullptr; // bytes behind a memory stream, alive as long as the archive
    size_t memorySize = 0;
    std::unique_ptr<ArchiveReader> reader; // libarchive, created on first need
    bool readerTried = false;
    size_t entrySizeLimit = kMaxArchiveEntryBytes;

    friend std::unique_ptr<ArchiveFile> OpenArchiveFile(const WCHAR* path, ArchiveFormat format);
    friend std::unique_ptr<ArchiveFile> OpenArchiveFile(IStream* stream, ArchiveFormat format);
};

// Never null (short of memory); check EntryCount(). RAR goes through RarArchiveFile.
std::unique_ptr<ArchiveFile> OpenArchiveFile(const WCHAR* path, ArchiveFormat format);
// Reads the stream's whole content from its start; the stream is not kept.
std::unique_ptr<ArchiveFile> OpenArchiveFile(IStream* stream, ArchiveFormat format);

inline std::unique_ptr<ArchiveFile> OpenZipArchive(const WCHAR* path, bool deflatedOnly) {
    return OpenArchiveFile(path, deflatedOnly ? ArchiveFormat_ZipDeflatedOnly : ArchiveFormat_Zip);
}
inline std::unique_ptr<ArchiveFile> OpenZipArchive(IStream* stream, bool deflatedOnly) {
    return OpenArchiveFile(stream, deflatedOnly ? ArchiveFormat_ZipDeflatedOnly : ArchiveFormat_Zip);
}
inline std::unique_ptr<ArchiveFile> OpenRarArchive(const WCHAR* path) { return OpenArchiveFile(path, ArchiveFormat_Rar); }
inline std::unique_ptr<ArchiveFile> OpenRarArchive(IStream* stream) { return OpenArchiveFile(stream, ArchiveFormat_Rar); }
inline std::unique_ptr<ArchiveFile> Open7zArchive(const WCHAR* path) { return OpenArchiveFile(path, ArchiveFormat_7z); }
inline std::unique_ptr<ArchiveFile> Open7zArchive(IStream* stream) { return OpenArchiveFile(stream, ArchiveFormat_7z); }
inline std::unique_ptr<ArchiveFile> OpenTarArchive(const WCHAR* path) { return OpenArchiveFile(path, ArchiveFormat_Tar); }
inline std::unique_ptr<ArchiveFile> OpenTarArchive(IStream* stream) { return OpenArchiveFile(stream, ArchiveFormat_Tar); }

// Hash of a name with A-Z lowered and every unit from 0x80 up folded to 0x80.
uint32_t ArchiveNameHash(const WCHAR* name);
