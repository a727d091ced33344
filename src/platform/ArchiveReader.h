// Archive reading through libarchive, for the formats Debian's unarr lacks (7z, RAR 5, RAR
// entries it cannot unpack, compressed tar).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum ArchiveReaderFormat {
    ArchiveReaderFormat_7z,
    ArchiveReaderFormat_Rar, // RAR 4 and RAR 5
    ArchiveReaderFormat_Tar, // plain or gzip/bzip2/xz/zstd-compressed
};

// Lists the regular files of an archive once; extraction re-reads the archive up to the entry
// (libarchive reads forward only). Not thread-safe.
class ArchiveReader {
  public:
    struct Entry {
        std::string name; // UTF-8
        int64_t size; // -1 when the archive does not say
    };

    // Null when the data is not an archive of that format.
    static std::unique_ptr<ArchiveReader> OpenFile(const char* utf8Path, ArchiveReaderFormat format);
    // The bytes are borrowed and must outlive the reader.
    static std::unique_ptr<ArchiveReader> OpenMemory(const void* data, size_t size, ArchiveReaderFormat format);

    const std::vector<Entry>& Entries() const { return entries; }
    // Index of the first entry with exactly that name, or -1.
    int64_t IndexOfName(const std::string& name) const;
    // New malloc'd buffer holding the entry followed by three zero bytes, or null; null also
    // for an entry that declares or yields more than `sizeLimit` bytes (nothing is inflated
    // for one that declares it).
    char* Extract(size_t index, size_t* outLength, size_t sizeLimit = SIZE_MAX);

  private:
    ArchiveReader() = default;
    struct archive* OpenArchive() const;
    bool List();

    std::string path;
    const void* data = nullptr;
    size_t dataSize = 0;
    ArchiveReaderFormat format = ArchiveReaderFormat_7z;
    std::vector<Entry> entries;
    std::vector<size_t> headerNumbers; // position of each listed entry among all headers
};
