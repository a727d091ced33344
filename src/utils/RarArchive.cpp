// RAR archives: unarr, the optional UnRAR library, and libarchive for RAR 5 without it.
#include "utils/RarArchive.h"
#include "utils/RarArchiveTesting.h"

#include <unarr.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "platform/DynamicLibrary.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

// Process-wide and never unloaded; filled by the first thread that needs it.
struct UnrarFunctions {
    // Set before the attempt, so a library that is missing or lacks a function is not looked for
    // again on each use.
    bool loadTried = false;
    unrar::RAROpenArchiveExFn openArchiveEx = nullptr;
    unrar::RARReadHeaderExFn readHeaderEx = nullptr;
    unrar::RARProcessFileFn processFile = nullptr;
    unrar::RARCloseArchiveFn closeArchive = nullptr;
    // Resolved last, and only after the other four, so a non-null value here means the whole table
    // is filled.
    unrar::RARGetDllVersionFn getDllVersion = nullptr;
    bool pathOverridden = false;
    std::u16string overridePath;
};
UnrarFunctions gUnrar;

// Fills the table at most once. An early return leaves getDllVersion null, which IsUsable reads as
// "no library".
void LoadUnrarFunctions() {
    if (gUnrar.loadTried || gUnrar.getDllVersion) {
        return;
    }
    gUnrar.loadTried = true;
    WCHAR* libraryPath = nullptr;
    if (gUnrar.pathOverridden) {
        // An override with an empty path means no library at all: libraryPath stays null and the
        // next test ends the load.
        libraryPath = gUnrar.overridePath.empty() ? nullptr : CopyText(gUnrar.overridePath.c_str());
    } else {
        libraryPath = PathInModuleDir(u"libunrar.so");
    }
    if (!libraryPath || !IsRegularFile(libraryPath)) {
        free(libraryPath);
        return;
    }
    HMODULE module = LoadLibraryW(libraryPath);
    free(libraryPath);
    if (!module) {
        return;
    }
    // Each lookup depends on the one before it. If RARProcessFile is missing, for example,
    // closeArchive and getDllVersion stay null too, so testing getDllVersion alone is enough to
    // know that all five can be called.
    gUnrar.openArchiveEx = (unrar::RAROpenArchiveExFn)GetProcAddress(module, "RAROpenArchiveEx");
    if (gUnrar.openArchiveEx) {
        gUnrar.readHeaderEx = (unrar::RARReadHeaderExFn)GetProcAddress(module, "RARReadHeaderEx");
    }
    if (gUnrar.readHeaderEx) {
        gUnrar.processFile = (unrar::RARProcessFileFn)GetProcAddress(module, "RARProcessFile");
    }
    if (gUnrar.processFile) {
        gUnrar.closeArchive = (unrar::RARCloseArchiveFn)GetProcAddress(module, "RARCloseArchive");
    }
    if (gUnrar.closeArchive) {
        gUnrar.getDllVersion = (unrar::RARGetDllVersionFn)GetProcAddress(module, "RARGetDllVersion");
    }
}

// The Linux build of the library takes 32-bit wchar_t names (UTF-32).
std::wstring ToLibraryWide(const WCHAR* text) {
    // A surrogate pair becomes one element: D83D DE00 is pushed as the single value 0x1F600, and i
    // moves on by the length of the decoded character.
    std::wstring out;
    size_t n = TextLength(text);
    for (size_t i = 0; i < n;) {
        DecodedChar c = DecodeUtf16Char(text + i, n - i);
        out.push_back((wchar_t)c.codePoint);
        i += c.length;
    }
    return out;
}

// File name of a header as UTF-16 with "/" separators.
std::u16string HeaderName(const unrar::RARHeaderDataEx& header) {
    std::u16string out;
    // The bound is the size of the FileNameW array, so a name that fills it without a terminator
    // still ends there.
    for (size_t i = 0; i < 1024 && header.FileNameW[i]; i++) {
        char32_t c = (char32_t)header.FileNameW[i];
        if (c == '\\') c = '/';
        char16_t units[2];
        // Characters above U+FFFF need two units, hence the buffer of two; the encoder's return
        // value says how many to append.
        out.append(units, EncodeUtf16Char(c, units));
    }
    return out;
}

// Folds A-Z only; other letters must match exactly. Separators are not folded here, which is why
// HeaderName has already turned "\" into "/".
bool SameIgnoringAsciiCase(const std::u16string& a, const WCHAR* b) {
    size_t n = TextLength(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Collects what the library unpacks. The limit starts at 0 and is raised to the announced size
// once the wanted entry is found, so no data is accepted before that.
struct ExtractSink {
    std::vector<char> data;
    uint64_t limit;
};

// Called by the library with each unpacked piece: p1 is the address of the bytes and p2 their
// count. Returning -1 makes the library abort, and ExtractEntry then sees a failed result.
int ExtractCallback(unsigned int msg, unrar::LPARAM_T userData, unrar::LPARAM_T p1, unrar::LPARAM_T p2) {
    if (msg != unrar::UCM_PROCESSDATA || p2 < 0) {
        return -1; // volumes and passwords stop the operation
    }
    ExtractSink* sink = (ExtractSink*)userData;
    // Checked before the insert, so the vector never grows past the limit. With a limit of 10 and
    // 8 bytes held, a piece of 2 is taken and a piece of 3 aborts.
    if (sink->data.size() + (uint64_t)p2 > sink->limit) {
        return -1; // more data than the header announced
    }
    // An exception must not travel through the library's own frames, so running out of memory is
    // reported as an abort.
    try {
        const char* bytes = (const char*)p1;
        sink->data.insert(sink->data.end(), bytes, bytes + p2);
    } catch (...) {
        return -1;
    }
    return 1;
}

// Opens the archive for reading headers and data. The sink may be null for listing; otherwise it
// must outlive the handle, because the library keeps its address for the callback. The caller
// closes a non-null result with closeArchive.
void* OpenWithLibrary(const std::wstring& archiveName, ExtractSink* sink) {
    unrar::RAROpenArchiveDataEx open;
    // The zeroes matter: without a sink they leave the callback null, and the library also looks
    // at the comment buffer fields.
    memset(&open, 0, sizeof(open));
    open.ArcNameW = (wchar_t*)archiveName.c_str();
    open.OpenMode = unrar::RAR_OM_EXTRACT;
    if (sink) {
        open.Callback = ExtractCallback;
        open.UserData = (unrar::LPARAM_T)sink;
    }
    void* handle = gUnrar.openArchiveEx(&open);
    if (handle && open.OpenResult != 0) {
        gUnrar.closeArchive(handle);
        return nullptr;
    }
    return handle;
}

} // namespace

// The table is shared, so UnrarLibrary objects that already exist become unusable as well, until a
// new one is constructed and loads again.
void SetUnrarLibraryPathForTesting(const WCHAR* path) {
    gUnrar = UnrarFunctions();
    gUnrar.pathOverridden = true;
    gUnrar.overridePath = path ? std::u16string(path) : std::u16string();
}

UnrarLibrary::UnrarLibrary() { LoadUnrarFunctions(); }

// The null test comes first because the version function can be called only when the load
// succeeded.
bool UnrarLibrary::IsUsable() const { return gUnrar.getDllVersion && gUnrar.getDllVersion() >= 6; }

// Walks the headers from the start and appends those past the current end of the list. With 3
// entries already listed, headers 0 to 2 are passed over and header 3 is the first one added. This
// relies on the earlier entries being in the same archive order.
void UnrarLibrary::ListEntries(const WCHAR* archivePath, std::vector<ArchiveEntry>& entries) {
    if (!IsUsable() || !archivePath) {
        return;
    }
    void* handle = OpenWithLibrary(ToLibraryWide(archivePath), nullptr);
    if (!handle) {
        return;
    }
    unrar::RARHeaderDataEx* header = new unrar::RARHeaderDataEx;
    memset(header, 0, sizeof(*header));
    for (size_t number = 0; gUnrar.readHeaderEx(handle, header) == 0; number++) {
        if (number == entries.size()) {
            std::u16string name = HeaderName(*header);
            ArchiveEntry e;
            e.name = CopyText(name.c_str());
            if (e.name) {
                e.nameHash = ArchiveNameHash(e.name);
                entries.push_back(e);
            }
        }
        // The library moves to the next header only after the current entry has been processed, so
        // even listed entries need this skip.
        if (gUnrar.processFile(handle, unrar::RAR_SKIP, nullptr, nullptr) != 0) {
            break;
        }
    }
    delete header;
    gUnrar.closeArchive(handle);
}

// Finds the entry by name, not by index, and unpacks the first header that matches. The result is
// handed out only when the library reports success and the byte count equals the announced size.
char* UnrarLibrary::ExtractEntry(const WCHAR* archivePath, const WCHAR* entryName, size_t* outLength,
                                 size_t sizeLimit) {
    if (!IsUsable() || !archivePath || !entryName) {
        return nullptr;
    }
    ExtractSink sink;
    sink.limit = 0;
    void* handle = OpenWithLibrary(ToLibraryWide(archivePath), &sink);
    if (!handle) {
        return nullptr;
    }
    std::unique_ptr<unrar::RARHeaderDataEx> header(new unrar::RARHeaderDataEx);
    memset(header.get(), 0, sizeof(*header));
    bool ok = false;
    size_t size = 0;
    while (gUnrar.readHeaderEx(handle, header.get()) == 0) {
        if (!SameIgnoringAsciiCase(HeaderName(*header), entryName)) {
            if (gUnrar.processFile(handle, unrar::RAR_SKIP, nullptr, nullptr) != 0) {
                break;
            }
            continue;
        }
        // A non-zero high half means 4 GiB or more, which is refused whatever sizeLimit is.
        // Passing this test also means that size + 3 below starts from a 32-bit value.
        if (header->UnpSizeHigh == 0 && header->UnpSize <= sizeLimit) {
            size = header->UnpSize;
            sink.limit = size;
            try {
                // Reserves at most 16 MiB up front, since the size is just the header's claim;
                // larger entries grow as data arrives. A failed reservation is ignored because the
                // callback reports real memory shortage itself.
                sink.data.reserve(size < (1u << 24) ? size : (1u << 24));
            } catch (...) {
            }
            // The test operation unpacks and verifies the entry without writing a file; the bytes
            // arrive through ExtractCallback.
            int result = gUnrar.processFile(handle, unrar::RAR_TEST, nullptr, nullptr);
            ok = result == 0 && sink.data.size() == size;
        }
        // Leaves after the first match, successful or not, so later entries of the same name are
        // not tried.
        break;
    }
    gUnrar.closeArchive(handle);
    if (!ok) {
        return nullptr;
    }
    // An empty entry still yields a buffer holding just the three zero bytes, so null always means
    // failure.
    char* buffer = (char*)malloc(size + 3);
    if (!buffer) {
        return nullptr;
    }
    if (size) {
        memcpy(buffer, sink.data.data(), size);
    }
    memset(buffer + size, 0, 3);
    if (outLength) {
        *outLength = size;
    }
    return buffer;
}

RarArchiveFile::RarArchiveFile(const WCHAR* archivePath) : ArchiveFile(ArchiveFormat_Rar) {
    // Copied before the fallback runs: ListFallback, ExtractFallback and CommentFallback all take
    // a null path to mean that there is no file to open.
    path = archivePath ? CopyText(archivePath) : nullptr;
    OpenPath(archivePath);
    if (!UnarrListedAll()) {
        ListFallback();
    }
}

// Leaves path null, and that is what keeps the UnRAR library out of listing and extraction for
// archives in memory.
RarArchiveFile::RarArchiveFile(char* bytes, size_t size) : ArchiveFile(ArchiveFormat_Rar) {
    OpenMemory(bytes, size);
    if (!UnarrListedAll()) {
        ListFallback();
    }
}

RarArchiveFile::~RarArchiveFile() {
    unrarLibrary.reset();
    free(path);
}

// Completes a listing that unarr did not finish. The UnRAR library's result is kept if it added
// entries or the list now counts as complete; otherwise libarchive takes over.
void RarArchiveFile::ListFallback() {
    if (path) {
        if (!unrarLibrary) {
            unrarLibrary = std::make_unique<UnrarLibrary>();
        }
        if (unrarLibrary->IsUsable()) {
            size_t before = entries.size();
            unrarLibrary->ListEntries(path, entries);
            // Keeps entryOffsets parallel to entries. The new ones get -1, the same mark that
            // ExtractFallback sets.
            entryOffsets.resize(entries.size(), -1);
            if (entries.size() > before || UnarrListedAll()) {
                return;
            }
        }
    }
    // Without a usable UnRAR library libarchive reads RAR 4 and RAR 5.
    ListWithReader();
}

char* RarArchiveFile::ExtractFallback(size_t index, size_t* outLength) {
    if (index >= entries.size()) {
        return nullptr;
    }
    entryOffsets[index] = -1; // later reads of this entry come here at once
    if (path) {
        if (!unrarLibrary) {
            unrarLibrary = std::make_unique<UnrarLibrary>();
        }
        if (unrarLibrary->IsUsable()) {
            // This answer is final, null included: with a usable UnRAR library, libarchive is not
            // tried for the entry.
            return unrarLibrary->ExtractEntry(path, entries[index].name, outLength, entrySizeLimit);
        }
    }
    return ExtractWithReader(index, outLength);
}

namespace {

// RAR 5 variable-length integers: 7 bits per byte, at most 10 bytes.
bool ReadVint(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
    // Low groups come first: the bytes 0x80 0x02 give 0 + (2 << 7) = 256. Input that ends, or ten
    // bytes in a row with the high bit set, gives false with p already moved on.
    uint64_t v = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
        uint8_t b = *p++;
        v |= (uint64_t)(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Enough for the main header, a comment of up to 256 KiB and a quick-open header.
constexpr size_t kCommentProbeSize = 320 * 1024;

} // namespace

// Walks the blocks after the signature: checksum, header size, header, then optional data. It
// passes over the main header and service headers with other names, and stops at the comment or at
// anything malformed.
char* Rar5StoredComment(const uint8_t* data, size_t size) {
    static const uint8_t signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    if (!data || size < 8 || memcmp(data, signature, 8) != 0) {
        return nullptr;
    }
    const uint8_t* end = data + size;
    const uint8_t* p = data + 8;
    for (int block = 0; block < 8 && end - p > 4; block++) {
        uint32_t storedCrc = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        p += 4;
        const uint8_t* sizeStart = p;
        uint64_t headerSize = 0, type = 0, flags = 0, extraSize = 0, dataSize = 0;
        // The size counts the bytes after the size field itself, so it is compared with what
        // remains once the field has been read.
        if (!ReadVint(p, end, &headerSize) || headerSize > (uint64_t)(end - p) || headerSize == 0) {
            return nullptr;
        }
        const uint8_t* headerEnd = p + headerSize;
        // The checksum covers the size field as well as the header, hence the start at sizeStart
        // and not at p.
        if ((uint32_t)crc32(0, sizeStart, (uInt)(headerEnd - sizeStart)) != storedCrc) {
            return nullptr;
        }
        if (!ReadVint(p, headerEnd, &type) || !ReadVint(p, headerEnd, &flags)) {
            return nullptr;
        }
        // The extra size is not used, but it must be read to bring p to the data size or the
        // type-specific fields behind it.
        if ((flags & 1) && !ReadVint(p, headerEnd, &extraSize)) {
            return nullptr;
        }
        if ((flags & 2) && !ReadVint(p, headerEnd, &dataSize)) {
            return nullptr;
        }
        // The data must lie wholly inside the buffer. This covers the copy of the comment and the
        // step to the next block, and it also means that a comment cut off by the probe size gives
        // null.
        if (dataSize > (uint64_t)(end - headerEnd)) {
            return nullptr;
        }
        if (type == 3) {
            uint64_t fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, hostOs = 0, nameLength = 0;
            if (!ReadVint(p, headerEnd, &fileFlags) || !ReadVint(p, headerEnd, &unpacked) ||
                !ReadVint(p, headerEnd, &attributes)) {
                return nullptr;
            }
            // Two optional four-byte fields, each announced by its own flag bit: fileFlags of 6
            // skips 8 bytes. The skip can pass headerEnd, so the next test checks p before
            // anything is read.
            p += ((fileFlags & 2) ? 4 : 0) + ((fileFlags & 4) ? 4 : 0);
            if (p > headerEnd || !ReadVint(p, headerEnd, &compression) || !ReadVint(p, headerEnd, &hostOs) ||
                !ReadVint(p, headerEnd, &nameLength) || nameLength > (uint64_t)(headerEnd - p)) {
                return nullptr;
            }
            bool isComment = nameLength == 3 && memcmp(p, "CMT", 3) == 0;
            // Bits 7 to 9 hold the compression method and 0 means stored. A value of 0x80 gives
            // method 1, so such a comment is not returned.
            bool stored = ((compression >> 7) & 7) == 0;
            if (isComment) {
                if (!stored || unpacked != dataSize || dataSize == 0) {
                    return nullptr; // compressed comments are left alone
                }
                char* comment = (char*)malloc((size_t)dataSize + 1);
                if (!comment) {
                    return nullptr;
                }
                memcpy(comment, headerEnd, (size_t)dataSize);
                comment[dataSize] = 0;
                return comment;
            }
        } else if (type != 1) {
            return nullptr; // files, encryption or the end: the comment would have come first
        }
        // The next block starts after this one's data, not straight after its header.
        p = headerEnd + dataSize;
    }
    return nullptr;
}

// Bytes held in memory are parsed in place; for a file, just the first kCommentProbeSize bytes are
// read. A shorter file is fine, since the parser gets the count actually read.
char* RarArchiveFile::CommentFallback() {
    if (memoryData) {
        return Rar5StoredComment((const uint8_t*)memoryData, memorySize);
    }
    if (!path) {
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> start(new (std::nothrow) uint8_t[kCommentProbeSize]);
    if (!start) {
        return nullptr;
    }
    int64_t got = ReadFileStartUpTo(path, start.get(), kCommentProbeSize);
    if (got <= 0) {
        return nullptr;
    }
    return Rar5StoredComment(start.get(), (size_t)got);
}
