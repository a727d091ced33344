// ZIP writing over zlib: local headers and data as entries come, central directory at the end.
#include "utils/ZipStreamBuilder.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/DosTime.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

// Writes a ZIP front to back without seeking. AddEntry sends a local header, the name and the data
// to the stream and collects the matching directory record in memory; Finish then writes the
// collected records and the end record, so it must come last. bytesWritten links the two, since it
// supplies the offsets stored in the directory. AddDirectory feeds AddFile, which feeds AddEntry,
// and ZipDirectoryToStream runs the whole sequence on a memory stream.
void Put16(uint8_t*& p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p += 2;
}

// Writes the low byte first whatever the machine's own order, and moves p past the field:
// 0x04034B50 becomes 50 4B 03 04.
void Put32(uint8_t*& p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
    p += 4;
}

// Raw deflate into a buffer as large as the data; false when it does not fit (store instead).
bool DeflateInto(const void* data, size_t size, uint8_t* out, size_t* outSize) {
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    // Negative window bits ask for raw deflate without the zlib header and checksum, as ZIP
    // entries require.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    zs.next_in = (Bytef*)data;
    zs.avail_in = (uInt)size;
    zs.next_out = out;
    // Output space equal to the input size makes deflate stop short of Z_STREAM_END when
    // compression would enlarge the data.
    zs.avail_out = (uInt)size;
    int r = deflate(&zs, Z_FINISH);
    *outSize = zs.total_out;
    deflateEnd(&zs);
    return r == Z_STREAM_END;
}

uint32_t DosDateTimeOf(int64_t fileTime) {
    if (fileTime == 0) {
        return 0;
    }
    // A FILETIME is a 64-bit count split into low and high halves. DOS stamps carry no time zone,
    // hence the conversion to local time below.
    FILETIME utc{(DWORD)(uint64_t)fileTime, (DWORD)((uint64_t)fileTime >> 32)};
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
        return 0;
    }
    return ((uint32_t)date << 16) | time;
}

bool IsRelativePath(const WCHAR* path) { return path && path[0] != u'/' && path[0] != u'\\'; }

} // namespace

ZipStreamBuilder::ZipStreamBuilder(IStream* stream) : target(stream) {
    if (target) {
        target->AddRef();
    }
}

ZipStreamBuilder::~ZipStreamBuilder() {
    if (target) {
        target->Release();
    }
}

bool ZipStreamBuilder::WriteAll(const void* data, size_t size) {
    const uint8_t* p = (const uint8_t*)data;
    while (size > 0) {
        // Write takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls.
        ULONG chunk = size > 0x40000000 ? 0x40000000 : (ULONG)size;
        ULONG written = 0;
        HRESULT hr = target->Write(p, chunk, &written);
        // Counted before the check so that a partial write is included as well.
        bytesWritten += written;
        if (FAILED(hr) || written != chunk) {
            return false;
        }
        p += chunk;
        size -= chunk;
    }
    return true;
}

bool ZipStreamBuilder::AddEntry(const char* utf8Name, const void* data, size_t size, uint32_t dosDateTime) {
    // Sizes are 32-bit fields here, and 0xFFFFFFFF is the value that refers readers to ZIP64. Null
    // data is accepted for an empty entry.
    if (!target || !utf8Name || size > 0xFFFFFFFEu || (!data && size)) {
        return false;
    }
    size_t nameLength = strlen(utf8Name);
    if (nameLength > 0xFFFE) {
        return false;
    }
    // The checksum covers the uncompressed data, also when the entry is deflated; for an empty
    // entry it is 0.
    uint32_t crc = size ? (uint32_t)crc32(0, (const Bytef*)data, (uInt)size) : 0;
    // If this allocation fails, the entry is stored uncompressed instead of being refused.
    std::unique_ptr<uint8_t[]> compressed(size ? new (std::nothrow) uint8_t[size] : nullptr);
    size_t compressedSize = 0;
    uint16_t method = 0;
    if (compressed && DeflateInto(data, size, compressed.get(), &compressedSize)) {
        method = 8;
    } else {
        // DeflateInto sets the size even when it fails, so it has to be replaced by the stored
        // size.
        compressedSize = size;
    }
    const void* payload = method == 8 ? (const void*)compressed.get() : data;
    // Taken before the header is written, because WriteAll moves bytesWritten. An offset too large
    // for 32 bits cannot end up in a finished archive, as Finish refuses that total.
    uint32_t headerOffset = (uint32_t)bytesWritten;

    uint8_t local[30];
    uint8_t* p = local;
    Put32(p, 0x04034B50);
    Put16(p, 20);
    Put16(p, 0x0800); // names are UTF-8
    Put16(p, method);
    // Time precedes date in the record, so the low half goes first.
    Put16(p, dosDateTime & 0xFFFF);
    Put16(p, dosDateTime >> 16);
    Put32(p, crc);
    Put32(p, (uint32_t)compressedSize);
    Put32(p, (uint32_t)size);
    Put16(p, (uint32_t)nameLength);
    Put16(p, 0);
    bool ok = WriteAll(local, sizeof(local)) && WriteAll(utf8Name, nameLength) &&
              (compressedSize == 0 || WriteAll(payload, compressedSize));

    uint8_t central[46];
    p = central;
    Put32(p, 0x02014B50);
    Put16(p, 20); // made by: MS-DOS
    Put16(p, 20);
    Put16(p, 0x0800);
    Put16(p, method);
    Put16(p, dosDateTime & 0xFFFF);
    Put16(p, dosDateTime >> 16);
    Put32(p, crc);
    Put32(p, (uint32_t)compressedSize);
    Put32(p, (uint32_t)size);
    Put16(p, (uint32_t)nameLength);
    // No extra field, no comment, disk 0 and no internal attributes; the 32-bit zero after them is
    // the external attributes.
    Put16(p, 0);
    Put16(p, 0);
    Put16(p, 0);
    Put16(p, 0);
    Put32(p, 0);
    Put32(p, headerOffset);
    centralDirectory.insert(centralDirectory.end(), central, central + sizeof(central));
    centralDirectory.insert(centralDirectory.end(), utf8Name, utf8Name + nameLength);
    entryCount++;
    return ok;
}

bool ZipStreamBuilder::AddFile(const WCHAR* path, const WCHAR* nameInArchive) {
    size_t size = 0;
    char* data = ReadWholeFile(path, &size);
    if (!data) {
        return false;
    }
    uint32_t dosDateTime = DosDateTimeOf(FileModifiedTime(path));
    // "docs/a.txt" keeps its folder, while "/tmp/a.txt" becomes "a.txt".
    const WCHAR* name = nameInArchive ? nameInArchive : (IsRelativePath(path) ? path : LastComponentOf(path));
    std::string utf8 = ToUtf8String(name);
    for (char& c : utf8) {
        if (c == '\\') {
            c = '/';
        }
    }
    bool ok = AddEntry(utf8.c_str(), data, size, dosDateTime);
    // The buffer can go now, as AddEntry has written the data out and keeps only the directory
    // record.
    free(data);
    return ok;
}

bool ZipStreamBuilder::AddDirectory(const WCHAR* dir) {
    if (!dir) {
        return false;
    }
    size_t dirLength = TextLength(dir);
    // Trailing separators are dropped so that the name starts right after one separator:
    // "/tmp/book/" has length 9, and "/tmp/book/a/b.txt" is packed as "a/b.txt".
    while (dirLength > 1 && (dir[dirLength - 1] == u'/' || dir[dirLength - 1] == u'\\')) {
        dirLength--;
    }
    DirWalker walker(dir, true);
    for (const WCHAR* file = walker.Start(); file; file = walker.Advance()) {
        // The length test keeps the comparison within file. The separator test tells "/tmp/book/x"
        // from "/tmp/bookmark/x", which shares the same first 9 characters.
        bool inside = TextLength(file) > dirLength + 1 && memcmp(file, dir, dirLength * sizeof(WCHAR)) == 0 &&
                      (file[dirLength] == u'/' || file[dirLength] == u'\\');
        if (!inside) {
            return false;
        }
        // A symbolic link that leads out of the folder is no part of the packed document.
        WCHAR* target = ResolveInsideFolder(file, dir);
        // Remembered before the path is freed. Such a link is passed over without failing the
        // whole folder.
        bool linkedOut = target == nullptr;
        free(target);
        if (!linkedOut && !AddFile(file, file + dirLength + 1)) {
            return false;
        }
    }
    return true;
}

bool ZipStreamBuilder::Finish() {
    // 0xFFFF entries and the offset 0xFFFFFFFF are ZIP64 markers, so at most 65534 entries fit.
    if (!target || bytesWritten >= 0xFFFFFFFFu || entryCount >= 0xFFFF) {
        return false;
    }
    // Saved first, since writing the directory moves bytesWritten past its start.
    uint32_t directoryOffset = (uint32_t)bytesWritten;
    if (!centralDirectory.empty() && !WriteAll(centralDirectory.data(), centralDirectory.size())) {
        return false;
    }
    uint8_t end[22];
    uint8_t* p = end;
    Put32(p, 0x06054B50);
    Put16(p, 0);
    Put16(p, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single-part file.
    Put16(p, entryCount);
    Put16(p, entryCount);
    Put32(p, (uint32_t)centralDirectory.size());
    Put32(p, directoryOffset);
    Put16(p, 0);
    return WriteAll(end, sizeof(end));
}

IStream* ZipDirectoryToStream(const WCHAR* dir) {
    if (!dir || !IsDirectory(dir)) {
        return nullptr;
    }
    IStream* stream = nullptr;
    // TRUE makes the stream free its memory block on the last Release.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) {
        return nullptr;
    }
    bool ok;
    {
        // The inner scope ends the builder and its reference, so the Release below frees a failed
        // stream, and on success the caller holds the only reference.
        ZipStreamBuilder builder(stream);
        ok = builder.AddDirectory(dir) && builder.Finish();
    }
    if (!ok) {
        stream->Release();
        return nullptr;
    }
    return stream;
}
