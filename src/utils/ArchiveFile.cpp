// ArchiveFile over unarr, with libarchive for the formats and entries Debian's unarr lacks.
#include "utils/ArchiveFile.h"

#include <unarr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ArchiveReader.h"
#include "platform/LibraryStderr.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/MarkupTokenizer.h"
#include "utils/RarArchive.h"
#include "utils/TextUtils.h"

namespace {

// Extraction reads in growing steps, so that memory follows the data that really arrives.
constexpr size_t kFirstChunk = 1 << 20;

// Lowers A-Z only. The hash and the name comparison both use it, so names that compare equal also
// hash equal.
inline WCHAR FoldAscii(WCHAR c) { return (c >= u'A' && c <= u'Z') ? (WCHAR)(c + 32) : c; }

bool SameNameIgnoringAsciiCase(const WCHAR* a, const WCHAR* b) {
    for (;; a++, b++) {
        if (FoldAscii(*a) != FoldAscii(*b)) {
            return false;
        }
        // Both units are equal here, so a zero in one means both names end together.
        if (!*a) {
            return true;
        }
    }
}

// Stands in for a missing name, so that lookups can read entry names as strings; freed like any
// other name.
WCHAR* EmptyWide() { return (WCHAR*)calloc(1, sizeof(WCHAR)); }

ArchiveReaderFormat ReaderFormatOf(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat_Rar: return ArchiveReaderFormat_Rar;
    case ArchiveFormat_Tar: return ArchiveReaderFormat_Tar;
    default: return ArchiveReaderFormat_7z;
    }
}

} // namespace

uint32_t ArchiveNameHash(const WCHAR* name) {
    if (!name) {
        // Null hashes like the empty name, whose length is also 0.
        return MurmurHash2("", 0);
    }
    size_t len = TextLength(name);
    uint8_t small[256];
    std::unique_ptr<uint8_t[]> big;
    uint8_t* folded = small;
    // The folded copy holds one byte per unit, so names of up to 256 units need no heap.
    if (len > sizeof(small)) {
        big.reset(new uint8_t[len]);
        folded = big.get();
    }
    for (size_t i = 0; i < len; i++) {
        WCHAR c = name[i];
        // All units from 0x80 up become one value, so names differing only there share a hash.
        // IndexOfName settles such collisions by comparing the names themselves.
        folded[i] = c >= 0x80 ? 0x80 : (uint8_t)FoldAscii(c);
    }
    return MurmurHash2(folded, len);
}

ArchiveFile::ArchiveFile(ArchiveFormat fmt) : format(fmt) {
    // unarr prints debug lines ("Skipping directory entry ...") and warnings about damaged
    // data on stderr, with no switch to turn them off: that is not for our users' terminal.
    static const bool unarrSilenced = SilenceLibraryStderr("libunarr.so");
    (void)unarrSilenced;
}

ArchiveFile::~ArchiveFile() {
    // The order matters: the unarr archive reads through the stream, and stream and reader may
    // both read from memoryData, so the bytes are freed after them.
    if (archive) {
        ar_close_archive(archive);
    }
    if (stream) {
        ar_close(stream);
    }
    reader.reset();
    free(memoryData);
    for (ArchiveEntry& e : entries) {
        free(e.name);
    }
}

// Keeps entries and entryOffsets the same length; extraction uses one index for both. A name that
// cannot be copied becomes empty instead of dropping the entry, which would shift the indexes
// after it.
void ArchiveFile::AppendEntry(const WCHAR* name, int64_t offset) {
    ArchiveEntry e;
    e.name = name ? CopyText(name) : EmptyWide();
    if (!e.name) {
        e.name = EmptyWide();
    }
    e.nameHash = ArchiveNameHash(e.name);
    entries.push_back(e);
    entryOffsets.push_back(offset);
}

namespace {

bool StartsWithRar5Signature(ar_stream* stream) {
    static const char kRar5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    char head[8] = {};
    bool rar5 = ar_seek(stream, 0, SEEK_SET) && ar_read(stream, head, sizeof(head)) == sizeof(head) &&
                std::memcmp(head, kRar5, sizeof(head)) == 0;
    // Rewinds whatever the outcome, so that unarr starts parsing at the first byte.
    ar_seek(stream, 0, SEEK_SET);
    return rar5;
}

}  // namespace

// Leaves archive null when there is no stream or unarr does not take the format. The other methods
// read that null as "use the fallback".
void ArchiveFile::ListWithUnarr() {
    if (!stream) {
        return;
    }
    switch (format) {
    case ArchiveFormat_Zip: archive = ar_open_zip_archive(stream, false); break;
    case ArchiveFormat_ZipDeflatedOnly: archive = ar_open_zip_archive(stream, true); break;
    case ArchiveFormat_Rar:
        // This unarr reads RAR 4 only and complains on stderr about RAR 5: leave those to the
        // fallbacks without asking it.
        if (!StartsWithRar5Signature(stream)) archive = ar_open_rar_archive(stream);
        break;
    case ArchiveFormat_7z:
        // Built without 7z support, unarr always fails here (loudly); the fallback reads 7z.
        break;
    case ArchiveFormat_Tar: archive = ar_open_tar_archive(stream); break;
    }
    if (!archive) {
        return;
    }
    // Stops at the archive's end or at the first entry unarr cannot parse; UnarrListedAll tells
    // the two apart afterwards. Entries listed before a failure stay, and ListWithReader continues
    // after them.
    while (ar_parse_entry(archive)) {
        const char* name = ar_entry_get_name(archive);
        WCHAR* wide = name ? ToWide(name) : nullptr;
        ArchiveEntry e;
        e.name = wide ? wide : EmptyWide();
        e.nameHash = ArchiveNameHash(e.name);
        entries.push_back(e);
        // The offset lets ExtractEntry jump straight back to this entry later.
        entryOffsets.push_back(ar_entry_get_offset(archive));
    }
}

bool ArchiveFile::UnarrListedAll() const { return archive && ar_at_eof(archive); }

void ArchiveFile::OpenPath(const WCHAR* path) {
    utf8Path = path ? ToUtf8String(path) : std::string();
    if (!utf8Path.empty()) {
        // A path that is null, empty or cannot be opened leaves stream null, and the archive ends
        // up without unarr entries.
        stream = ar_open_file(utf8Path.c_str());
    }
    ListWithUnarr();
}

void ArchiveFile::OpenMemory(char* bytes, size_t size) {
    // Ownership passes here even if unarr later rejects the data: the destructor frees the bytes,
    // and the libarchive reader may still need them.
    memoryData = bytes;
    memorySize = size;
    if (bytes) {
        stream = ar_open_memory(memoryData, memorySize);
    }
    ListWithUnarr();
}

void ArchiveFile::ListWithReader() {
    // Set before opening, so that a failed open is not repeated for each entry.
    if (!readerTried) {
        readerTried = true;
        ArchiveReaderFormat rf = ReaderFormatOf(format);
        if (!utf8Path.empty()) {
            reader = ArchiveReader::OpenFile(utf8Path.c_str(), rf);
        } else if (memoryData) {
            reader = ArchiveReader::OpenMemory(memoryData, memorySize, rf);
        }
    }
    if (!reader) {
        return;
    }
    const auto& list = reader->Entries();
    // Starts at the count already listed, which relies on both libraries giving entries in the
    // same order. If unarr listed 3 and libarchive finds 5, those at 3 and 4 are appended.
    for (size_t i = entries.size(); i < list.size(); i++) {
        WCHAR* wide = ToWide(list[i].name.c_str());
        AppendEntry(wide, -1);
        free(wide);
    }
}

char* ArchiveFile::ExtractWithReader(size_t index, size_t* outLength) {
    // Reached without ListWithReader when unarr listed everything but failed on an entry's data,
    // so the reader may have to be opened here.
    if (!readerTried) {
        readerTried = true;
        ArchiveReaderFormat rf = ReaderFormatOf(format);
        reader = !utf8Path.empty() ? ArchiveReader::OpenFile(utf8Path.c_str(), rf)
                                   : (memoryData ? ArchiveReader::OpenMemory(memoryData, memorySize, rf) : nullptr);
    }
    if (!reader || index >= entries.size()) {
        return nullptr;
    }
    // Without unarr every entry came from libarchive in its order; entries unarr listed but
    // cannot unpack are looked up by name.
    int64_t at = !archive ? (int64_t)index : reader->IndexOfName(ToUtf8String(entries[index].name));
    if (at < 0) {
        return nullptr;
    }
    return reader->Extract((size_t)at, outLength, entrySizeLimit);
}

char* ArchiveFile::ExtractFallback(size_t index, size_t* outLength) {
    // unarr is complete for ZIP here; tar and 7z have libarchive behind them.
    if (format == ArchiveFormat_Tar || format == ArchiveFormat_7z) {
        return ExtractWithReader(index, outLength);
    }
    return nullptr;
}

const WCHAR* ArchiveFile::EntryName(size_t index) const {
    return index < entries.size() ? entries[index].name : nullptr;
}

int64_t ArchiveFile::IndexOfName(const WCHAR* name) const {
    if (!name) {
        return -1;
    }
    // The hash comparison skips most names cheaply. With duplicate names the first entry wins.
    uint32_t hash = ArchiveNameHash(name);
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].nameHash == hash && SameNameIgnoringAsciiCase(entries[i].name, name)) {
            return (int64_t)i;
        }
    }
    return -1;
}

char* ArchiveFile::ExtractEntry(int64_t index, size_t* outLength) {
    // Also catches the -1 that IndexOfName returns, which is how ExtractEntryByName reports an
    // unknown name.
    if (index < 0 || (uint64_t)index >= entries.size()) {
        return nullptr;
    }
    size_t i = (size_t)index;
    if (!archive || entryOffsets[i] == -1) {
        return ExtractFallback(i, outLength);
    }
    // ar_parse_entry_at clears unarr's end-of-archive flag itself.
    if (!ar_parse_entry_at(archive, entryOffsets[i])) {
        return ExtractFallback(i, outLength);
    }
    size_t size = ar_entry_get_size(archive);
    // Refused by the size the archive declares, before anything is inflated; unarr inflates
    // no more than that size. The fallbacks would read the same entry: they are not asked.
    if (size >= SIZE_MAX - 2 || size > entrySizeLimit) {
        return nullptr;
    }
    // An empty entry gets capacity 0 and a 3-byte buffer, skips the loop and returns a valid
    // buffer of length 0.
    size_t capacity = size < kFirstChunk ? size : kFirstChunk;
    char* buffer = (char*)malloc(capacity + 3);
    if (!buffer) {
        return nullptr;
    }
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        if (done == capacity) {
            // Doubles until the rest fits: a 5 MiB entry grows through 1, 2, 4 and then 5 MiB.
            // Comparing with size - capacity keeps the doubling from overflowing or passing size.
            size_t grown = capacity > (size - capacity) ? size : capacity * 2;
            char* bigger = (char*)realloc(buffer, grown + 3);
            if (!bigger) {
                ok = false;
                break;
            }
            buffer = bigger;
            capacity = grown;
        }
        size_t step = capacity - done;
        // Successive calls continue where the last one stopped, so each step fills exactly the
        // newly grown part.
        if (!ar_entry_uncompress(archive, buffer + done, step)) {
            ok = false;
            break;
        }
        done += step;
    }
    if (!ok) {
        free(buffer);
        // The partial data is dropped and the fallback reads the entry from its start.
        return ExtractFallback(i, outLength);
    }
    memset(buffer + size, 0, 3);
    if (outLength) {
        *outLength = size;
    }
    return buffer;
}

char* ArchiveFile::ExtractEntryStart(int64_t index, size_t maxLength, size_t* outLength) {
    if (index < 0 || (uint64_t)index >= entries.size()) {
        return nullptr;
    }
    size_t i = (size_t)index;
    if (!archive || entryOffsets[i] == -1 || !ar_parse_entry_at(archive, entryOffsets[i])) {
        // The entry comes whole here, so the returned length can exceed maxLength.
        return ExtractEntry(index, outLength);
    }
    size_t size = ar_entry_get_size(archive);
    size_t count = size < maxLength ? size : maxLength;
    // Zeroed memory supplies the three bytes after the data. An entry of 10000 bytes with
    // maxLength 512 gives a 515-byte buffer and a length of 512.
    char* buffer = (char*)calloc(count + 3, 1);
    if (!buffer) {
        return nullptr;
    }
    if (count > 0 && !ar_entry_uncompress(archive, buffer, count)) {
        free(buffer);
        return nullptr;
    }
    if (outLength) {
        *outLength = count;
    }
    return buffer;
}

char* ArchiveFile::ExtractEntryByName(const WCHAR* name, size_t* outLength) {
    return ExtractEntry(IndexOfName(name), outLength);
}

char* ArchiveFile::GlobalComment() {
    if (!archive) {
        return CommentFallback();
    }
    // A null buffer asks only for the size; the second call must then deliver exactly that many
    // bytes.
    size_t size = ar_get_global_comment(archive, nullptr, 0);
    if (size == 0 || size == SIZE_MAX) {
        return nullptr;
    }
    char* comment = (char*)malloc(size + 1);
    if (!comment) {
        return nullptr;
    }
    if (ar_get_global_comment(archive, comment, size) != size) {
        free(comment);
        return nullptr;
    }
    comment[size] = 0;
    return comment;
}

std::unique_ptr<ArchiveFile> OpenArchiveFile(const WCHAR* path, ArchiveFormat format) {
    if (format == ArchiveFormat_Rar) {
        return std::make_unique<RarArchiveFile>(path);
    }
    // Plain new, because the constructor is protected and this friend function may call it while
    // make_unique may not.
    std::unique_ptr<ArchiveFile> archive(new ArchiveFile(format));
    // For 7z this lists nothing, so the reader always runs below. A plain tar that unarr read to
    // its end skips it.
    archive->OpenPath(path);
    // unarr here has no 7z and reads only plain tar: libarchive lists the rest.
    if ((format == ArchiveFormat_7z || format == ArchiveFormat_Tar) && !archive->UnarrListedAll()) {
        archive->ListWithReader();
    }
    return archive;
}

std::unique_ptr<ArchiveFile> OpenArchiveFile(IStream* stream, ArchiveFormat format) {
    char* bytes = nullptr;
    size_t size = 0;
    if (stream && FAILED(ReadStreamAll(stream, &bytes, &size))) {
        // A failed read continues with no bytes and yields an archive without entries, not a null
        // pointer.
        bytes = nullptr;
        size = 0;
    }
    if (format == ArchiveFormat_Rar) {
        return std::make_unique<RarArchiveFile>(bytes, size);
    }
    std::unique_ptr<ArchiveFile> archive(new ArchiveFile(format));
    // Hands over the malloc'd bytes; they must not be freed here.
    archive->OpenMemory(bytes, size);
    if ((format == ArchiveFormat_7z || format == ArchiveFormat_Tar) && !archive->UnarrListedAll()) {
        archive->ListWithReader();
    }
    return archive;
}
