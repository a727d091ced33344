// Stand-in for the optional, non-free UnRAR library, built by the tests from its documented
// interface (the real library cannot be installed here). It serves RAR archives through
// libarchive. RARGetDllVersion answers $VREL_UNRAR_STANDIN_VERSION (default 9), and
// StandInCallCount tells the tests how often the archive was opened through it.
#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CodePages.h"
#include "utils/RarArchive.h"

using namespace unrar;

namespace {

int gOpenCount = 0;

struct StandInArchive {
    struct archive* reader = nullptr;
    struct archive_entry* entry = nullptr;
    UNRARCALLBACK callback = nullptr;
    LPARAM_T userData = 0;
};

// The library's wchar_t is UTF-32 on Linux; the conversions go through the program's codec.
std::string Utf8Of(const wchar_t* w) {
    std::string out;
    for (; w && *w; w++) {
        char bytes[4];
        out.append(bytes, EncodeUtf8Char((char32_t)*w, bytes));
    }
    return out;
}

void WideOf(const char* utf8, wchar_t* out, size_t room) {
    size_t n = 0, length = strlen(utf8);
    for (size_t i = 0; i < length && n + 1 < room;) {
        DecodedChar c = DecodeUtf8Char(utf8 + i, length - i);
        i += c.length;
        // The real library reports Windows-style separators.
        out[n++] = c.codePoint == '/' ? L'\\' : (wchar_t)c.codePoint;
    }
    out[n] = 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int StandInCallCount() { return gOpenCount; }

__attribute__((visibility("default"))) int RARGetDllVersion() {
    const char* v = getenv("VREL_UNRAR_STANDIN_VERSION");
    return v ? atoi(v) : 9;
}

__attribute__((visibility("default"))) void* RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
    gOpenCount++;
    StandInArchive* a = new StandInArchive;
    a->reader = archive_read_new();
    archive_read_support_format_rar(a->reader);
    archive_read_support_format_rar5(a->reader);
    std::string path = Utf8Of(data->ArcNameW);
    if (archive_read_open_filename(a->reader, path.c_str(), 65536) != ARCHIVE_OK) {
        archive_read_free(a->reader);
        delete a;
        data->OpenResult = 15; // ERAR_EOPEN
        return nullptr;
    }
    a->callback = data->Callback;
    a->userData = data->UserData;
    data->OpenResult = 0;
    return a;
}

__attribute__((visibility("default"))) int RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
    StandInArchive* a = (StandInArchive*)handle;
    for (;;) {
        int r = archive_read_next_header(a->reader, &a->entry);
        if (r == ARCHIVE_EOF) {
            return 10; // ERAR_END_ARCHIVE
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            return 12; // ERAR_BAD_DATA
        }
        if (archive_entry_filetype(a->entry) == AE_IFREG) {
            break;
        }
    }
    memset(header, 0, sizeof(*header));
    const char* name = archive_entry_pathname_utf8(a->entry);
    WideOf(name ? name : "", header->FileNameW, 1024);
    uint64_t size = (uint64_t)archive_entry_size(a->entry);
    header->UnpSize = (unsigned int)size;
    header->UnpSizeHigh = (unsigned int)(size >> 32);
    return 0;
}

__attribute__((visibility("default"))) int RARProcessFile(void* handle, int operation, char*, char*) {
    StandInArchive* a = (StandInArchive*)handle;
    if (operation == RAR_SKIP) {
        return archive_read_data_skip(a->reader) == ARCHIVE_OK ? 0 : 12;
    }
    char buffer[8192];
    for (;;) {
        la_ssize_t n = archive_read_data(a->reader, buffer, sizeof(buffer));
        if (n < 0) {
            return 12;
        }
        if (n == 0) {
            return 0;
        }
        if (a->callback && a->callback(UCM_PROCESSDATA, a->userData, (LPARAM_T)buffer, (LPARAM_T)n) == -1) {
            return 255; // ERAR_UNKNOWN: the caller stopped the operation
        }
    }
}

__attribute__((visibility("default"))) int RARCloseArchive(void* handle) {
    StandInArchive* a = (StandInArchive*)handle;
    archive_read_free(a->reader);
    delete a;
    return 0;
}

} // extern "C"
