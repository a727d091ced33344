// libarchive behind ArchiveReader.
#include "platform/ArchiveReader.h"

#include "platform/ArchiveApi.h"

#include <cstdlib>
#include <cstring>

namespace {

// Lets ArchivePtr free the handle on every return path of List and Extract.
struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// Growth step while reading an entry: memory follows the data that really arrives, so an entry
// that claims gigabytes in a small file costs no more than what it decompresses to.
constexpr size_t kFirstChunk = 1 << 20;

} // namespace

// Gives a fresh handle positioned before the first header, or null. The caller owns it. List and
// Extract each open their own, because an archive is read forward as a stream.
struct archive* ArchiveReader::OpenArchive() const {
    if (!archiveLibrary.Load()) {
        return nullptr;
    }
    struct archive* a = archive_read_new();
    if (!a) {
        return nullptr;
    }
    // Only the chosen format is enabled, so the stored format decides what can be opened; tar also
    // gets its compression filters.
    switch (format) {
    case ArchiveReaderFormat_7z:
        archive_read_support_format_7zip(a);
        break;
    case ArchiveReaderFormat_Rar:
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        break;
    case ArchiveReaderFormat_Tar:
        archive_read_support_format_tar(a);
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_filter_zstd(a);
        break;
    }
    // A non-null data pointer selects the memory source; otherwise the file is read from path in
    // 64 KiB blocks.
    int r = data ? archive_read_open_memory(a, data, dataSize) : archive_read_open_filename(a, path.c_str(), 64 * 1024);
    if (r != ARCHIVE_OK) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

bool ArchiveReader::List() {
    ArchivePtr a(OpenArchive());
    if (!a) {
        return false;
    }
    struct archive_entry* entry = nullptr;
    // Counts all headers, including those not listed. For a folder, a.txt, a link and b.txt,
    // entries holds the two files and headerNumbers holds 1 and 3.
    size_t number = 0;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            break; // keep what was listed before the damage
        }
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const char* name = archive_entry_pathname_utf8(entry);
            // The UTF-8 form can be null when the name cannot be converted; then the name is taken
            // as stored.
            if (!name) {
                name = archive_entry_pathname(entry);
            }
            Entry e;
            e.name = name ? name : "";
            // -1 marks an unknown size, which Extract checks against the data only through
            // sizeLimit.
            e.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
            entries.push_back(std::move(e));
            headerNumbers.push_back(number);
        }
        number++;
    }
    return true;
}

std::unique_ptr<ArchiveReader> ArchiveReader::OpenFile(const char* utf8Path, ArchiveReaderFormat format) {
    if (!utf8Path) {
        return nullptr;
    }
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
    reader->path = utf8Path;
    reader->format = format;
    if (!reader->List()) {
        return nullptr;
    }
    return reader;
}

std::unique_ptr<ArchiveReader> ArchiveReader::OpenMemory(const void* data, size_t size, ArchiveReaderFormat format) {
    if (!data) {
        return nullptr;
    }
    std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
    // Only the pointer is kept, so the caller's memory must stay valid for as long as Extract may
    // be called.
    reader->data = data;
    reader->dataSize = size;
    reader->format = format;
    if (!reader->List()) {
        return nullptr;
    }
    return reader;
}

int64_t ArchiveReader::IndexOfName(const std::string& name) const {
    // With duplicate names the first entry wins.
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].name == name) {
            return (int64_t)i;
        }
    }
    return -1;
}

// Reopens the archive, walks to the entry's header and reads its data into a growing malloc
// buffer, which the caller must release with free. Any failure gives null and leaves outLength
// untouched.
char* ArchiveReader::Extract(size_t index, size_t* outLength, size_t sizeLimit) {
    if (index >= entries.size() || (entries[index].size >= 0 && (uint64_t)entries[index].size > sizeLimit)) {
        return nullptr;
    }
    ArchivePtr a(OpenArchive());
    if (!a) {
        return nullptr;
    }
    struct archive_entry* entry = nullptr;
    size_t wanted = headerNumbers[index];
    // Runs wanted + 1 times, so the last header read is the wanted one. Reaching the end early
    // counts as failure.
    for (size_t number = 0; number <= wanted; number++) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            return nullptr;
        }
    }
    int64_t declared = entries[index].size;
    // Matters where size_t is 32 bits: sizes of 2 GiB and more are refused before the casts below
    // could cut them.
    if (declared > (int64_t)(SIZE_MAX / 2)) {
        return nullptr;
    }
    size_t capacity = declared >= 0 && (size_t)declared < kFirstChunk ? (size_t)declared : kFirstChunk;
    // The 3 extra bytes, here and at realloc, are for the zeros written at the end and are not
    // part of capacity.
    char* buffer = (char*)malloc(capacity + 3);
    if (!buffer) {
        return nullptr;
    }
    size_t length = 0;
    for (;;) {
        // Also taken when the declared size is exactly filled: 100 bytes grow to 101, and the next
        // read must then return 0. This keeps the read size above 0, so a result of 0 means the
        // end of the data.
        if (length == capacity) {
            size_t grown = capacity * 2 + 4096;
            if (declared >= 0 && grown > (size_t)declared) {
                grown = (size_t)declared + 1; // one more byte shows a lying size
            }
            char* bigger = (char*)realloc(buffer, grown + 3);
            if (!bigger) {
                free(buffer);
                return nullptr;
            }
            buffer = bigger;
            capacity = grown;
        }
        la_ssize_t n = archive_read_data(a.get(), buffer + length, capacity - length);
        if (n < 0) {
            free(buffer);
            return nullptr;
        }
        if (n == 0) {
            break;
        }
        length += (size_t)n;
        // Checked after each read, so an entry with an unknown size is stopped soon after passing
        // the limit.
        if ((declared >= 0 && length > (size_t)declared) || length > sizeLimit) {
            free(buffer);
            return nullptr;
        }
    }
    // Less data than declared means a truncated entry, which is refused rather than returned in
    // part.
    if (declared >= 0 && length != (size_t)declared) {
        free(buffer);
        return nullptr;
    }
    // Three zeros end the data as bytes and also as 16-bit units, even when the length is odd.
    memset(buffer + length, 0, 3);
    if (outLength) {
        *outLength = length;
    }
    return buffer;
}
