// RAR archives: unarr, the optional UnRAR library, and libarchive for RAR 5 without it.
#include "utils/RarArchive.h"

#include <unarr.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

// Process-wide and never unloaded; filled by the first thread that needs it.
struct UnrarFunctions {
    bool loadTried = false;
    unrar::RAROpenArchiveExFn openArchiveEx = nullptr;
    unrar::RARReadHeaderExFn readHeaderEx = nullptr;
    unrar::RARProcessFileFn processFile = nullptr;
    unrar::RARCloseArchiveFn closeArchive = nullptr;
    unrar::RARGetDllVersionFn getDllVersion = nullptr;
    bool pathOverridden = false;
    std::u16string overridePath;
};
UnrarFunctions gUnrar;

void LoadUnrarFunctions() {
    if (gUnrar.loadTried || gUnrar.getDllVersion) {
        return;
    }
    gUnrar.loadTried = true;
    WCHAR* libraryPath = nullptr;
    if (gUnrar.pathOverridden) {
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

// The Linux build of the library takes 32-bit wchar_t names.
std::wstring ToLibraryWide(const WCHAR* text) {
    std::wstring out;
    for (const WCHAR* p = text; p && *p; p++) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            p++;
        }
        out.push_back((wchar_t)c);
    }
    return out;
}

// File name of a header as UTF-16 with "/" separators.
std::u16string HeaderName(const unrar::RARHeaderDataEx& header) {
    std::u16string out;
    size_t n = 0;
    while (n < 1024 && header.FileNameW[n]) {
        n++;
    }
    for (size_t i = 0; i < n; i++) {
        uint32_t c = (uint32_t)header.FileNameW[i];
        if (c == '\\') {
            c = '/';
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back((char16_t)(0xD800 + (c >> 10)));
            out.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(c > 0xFFFF ? u'?' : (char16_t)c);
        }
    }
    return out;
}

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

struct ExtractSink {
    std::vector<char> data;
    uint64_t limit;
};

int ExtractCallback(unsigned int msg, unrar::LPARAM_T userData, unrar::LPARAM_T p1, unrar::LPARAM_T p2) {
    if (msg != unrar::UCM_PROCESSDATA || p2 < 0) {
        return -1; // volumes and passwords stop the operation
    }
    ExtractSink* sink = (ExtractSink*)userData;
    if (sink->data.size() + (uint64_t)p2 > sink->limit) {
        return -1; // more data than the header announced
    }
    try {
        const char* bytes = (const char*)p1;
        sink->data.insert(sink->data.end(), bytes, bytes + p2);
    } catch (...) {
        return -1;
    }
    return 1;
}

void* OpenWithLibrary(const std::wstring& archiveName, ExtractSink* sink) {
    unrar::RAROpenArchiveDataEx open;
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

void SetUnrarLibraryPathForTesting(const WCHAR* path) {
    gUnrar = UnrarFunctions();
    gUnrar.pathOverridden = true;
    gUnrar.overridePath = path ? std::u16string(path) : std::u16string();
}

UnrarLibrary::UnrarLibrary() { LoadUnrarFunctions(); }

bool UnrarLibrary::IsUsable() const { return gUnrar.getDllVersion && gUnrar.getDllVersion() >= 6; }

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
        if (gUnrar.processFile(handle, unrar::RAR_SKIP, nullptr, nullptr) != 0) {
            break;
        }
    }
    delete header;
    gUnrar.closeArchive(handle);
}

char* UnrarLibrary::ExtractEntry(const WCHAR* archivePath, const WCHAR* entryName, size_t* outLength) {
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
        if (header->UnpSizeHigh == 0) {
            size = header->UnpSize;
            sink.limit = size;
            try {
                sink.data.reserve(size < (1u << 24) ? size : (1u << 24));
            } catch (...) {
            }
            int result = gUnrar.processFile(handle, unrar::RAR_TEST, nullptr, nullptr);
            ok = result == 0 && sink.data.size() == size;
        }
        break;
    }
    gUnrar.closeArchive(handle);
    if (!ok) {
        return nullptr;
    }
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
    path = archivePath ? CopyText(archivePath) : nullptr;
    OpenPath(archivePath);
    if (!UnarrListedAll()) {
        ListFallback();
    }
}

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

void RarArchiveFile::ListFallback() {
    if (path) {
        if (!unrarLibrary) {
            unrarLibrary = std::make_unique<UnrarLibrary>();
        }
        if (unrarLibrary->IsUsable()) {
            size_t before = entries.size();
            unrarLibrary->ListEntries(path, entries);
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
            return unrarLibrary->ExtractEntry(path, entries[index].name, outLength);
        }
    }
    return ExtractWithReader(index, outLength);
}
