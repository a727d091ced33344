// Files, paths and processes over the platform layer's Windows-named calls.
#include "utils/FileUtils.h"

#include <cstdlib>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/FileMapping.h"
#include "platform/Files.h"
#include "platform/Gdi.h"
#include "platform/Process.h"
#include "platform/Stream.h"
#include "utils/ScanText.h"

namespace {

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

// Runs a Windows-style "length query, then fill" call into a new string.
template <typename Call>
WCHAR* QueryPath(Call call) {
    // The sizing call counts the terminator and the filling call does not: a path of 5 units gives
    // n = 6, then got = 5. A got of n or more means the answer outgrew the buffer between the
    // calls, and the result is null.
    DWORD n = call(nullptr, 0);
    if (n == 0) return nullptr;
    auto* buffer = static_cast<WCHAR*>(std::calloc(n, sizeof(WCHAR)));
    if (!buffer) return nullptr;
    DWORD got = call(buffer, n);
    if (got == 0 || got >= n) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

// Unique handle for CreateFileW results.
struct FileHandle {
    HANDLE handle;
    explicit FileHandle(HANDLE h) : handle(h) {}
    ~FileHandle() {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so that is the value to
        // test.
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    bool IsValid() const { return handle != INVALID_HANDLE_VALUE; }
};

// Frees a heap string.
struct HeapText {
    WCHAR* text;
    explicit HeapText(WCHAR* t) : text(t) {}
    ~HeapText() { std::free(text); }
    // Copying is disabled because two owners would free the same string.
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
};

HANDLE OpenForReading(const WCHAR* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads until count bytes or the end; returns the bytes read.
size_t ReadUpTo(HANDLE file, void* buffer, size_t count) {
    size_t total = 0;
    while (total < count) {
        size_t chunk = count - total;
        // ReadFile takes a 32-bit count, so larger reads go in pieces of at most 1 GiB.
        if (chunk > 0x40000000) chunk = 0x40000000;
        DWORD got = 0;
        if (!ReadFile(file, static_cast<char*>(buffer) + total, static_cast<DWORD>(chunk), &got, nullptr)) break;
        // A successful read of 0 bytes is the end of the file. Errors stop the loop too, so
        // callers recognise both by a total below count.
        if (got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace

// ---- paths ----

// On Linux there is no MAX_PATH limit and no 8.3 names, so the long path is the answer at
// any length and never gets a "\\?\" prefix.
WCHAR* ResolveFullPath(const WCHAR* path) {
    if (!path) return nullptr;
    WCHAR* full = QueryPath([path](WCHAR* buffer, DWORD size) { return GetFullPathNameW(path, size, buffer, nullptr); });
    // Each step falls back to the best path so far, so a path that cannot be resolved still gives
    // a string. The caller frees it.
    if (!full) return CopyText(path);
    WCHAR* resolved = QueryPath([full](WCHAR* buffer, DWORD size) { return GetLongPathNameW(full, buffer, size); });
    if (!resolved) return full;
    std::free(full);
    return resolved;
}

WCHAR* ResolveInsideFolder(const WCHAR* path, const WCHAR* folder) {
    // An empty folder is refused; otherwise it would go to ResolveFullPath as a path of its own.
    if (!path || !folder || !*folder) return nullptr;
    WCHAR* full = ResolveFullPath(path);
    WCHAR* base = ResolveFullPath(folder);
    bool inside = false;
    if (full && base) {
        // Trailing slashes are dropped so that the separator can be checked at one known place.
        // For the root "/" the length becomes 0 and the check falls on the path's first character.
        size_t baseLength = TextLength(base);
        while (baseLength > 0 && base[baseLength - 1] == u'/') baseLength--;
        // For the folder "/a/b", "/a/b/c" passes, "/a/bc" fails at the separator, and "/a/b" and
        // "/a/b/" fail on length. The length test comes first so that the comparison stays within
        // full.
        inside = TextLength(full) > baseLength + 1 && std::memcmp(full, base, baseLength * sizeof(WCHAR)) == 0 &&
                 full[baseLength] == u'/';
    }
    std::free(base);
    if (inside) return full;
    std::free(full);
    return nullptr;
}

WCHAR* ShortPathOf(const WCHAR* path) {
    WCHAR* full = ResolveFullPath(path);
    if (!full) return nullptr;
    WCHAR* shortPath = QueryPath([full](WCHAR* buffer, DWORD size) { return GetShortPathNameW(full, buffer, size); });
    // Without a short form the full path is the answer.
    if (!shortPath) return full;
    std::free(full);
    return shortPath;
}

template <typename T>
static const T* LastComponentOfT(const T* path) {
    if (!path) return nullptr;
    const T* last = path;
    for (const T* p = path; *p; p++) {
        // Both separators count. The result points into the argument: "/a/b.txt" gives "b.txt",
        // "/a/b/" gives the empty string at its end.
        if (*p == '/' || *p == '\\') last = p + 1;
    }
    return last;
}
const WCHAR* LastComponentOf(const WCHAR* path) { return LastComponentOfT(path); }
const char* LastComponentOf(const char* path) { return LastComponentOfT(path); }

template <typename T>
static const T* ExtensionOfT(const T* path) {
    if (!path) return nullptr;
    // Searching only the last component keeps a dot in a directory name from counting: "/a.b/c"
    // has no extension.
    const T* name = LastComponentOfT(path);
    const T* dot = nullptr;
    const T* p = name;
    for (; *p; p++) {
        if (*p == '.') dot = p;
    }
    // The dot is part of the result, and the last one wins: "x.tar.gz" gives ".gz". Without a dot
    // the result is the empty string at the end, not null.
    return dot ? dot : p;
}
const WCHAR* ExtensionOf(const WCHAR* path) { return ExtensionOfT(path); }
const char* ExtensionOf(const char* path) { return ExtensionOfT(path); }

WCHAR* DirectoryOf(const WCHAR* path) {
    if (!path) return nullptr;
    const WCHAR* afterSeparator = LastComponentOf(path);
    // No separator at all: the file lies in the current directory.
    if (afterSeparator == path) return CopyText(u".");
    size_t separatorIndex = static_cast<size_t>(afterSeparator - path) - 1;
    // "/x" gives "/"; cutting before the separator would leave an empty string.
    if (separatorIndex == 0) return CopyPrefix(path, 1);
    // "C:\x" gives "C:\", since "C:" alone would mean the drive's current directory.
    if (separatorIndex == 2 && path[1] == u':') return CopyPrefix(path, 3);
    // "\\server" has no parent to cut down to and is returned whole.
    if (separatorIndex == 1 && path[0] == u'\\' && path[1] == u'\\') return CopyText(path);
    return CopyPrefix(path, separatorIndex);
}

WCHAR* CombinePath(const WCHAR* directory, const WCHAR* name) {
    if (!directory && !name) return nullptr;
    if (!directory || !*directory) return CopyText(name);
    // Drops one leading separator, so "/a" and "/b" join to "/a/b"; an absolute name does not
    // replace the directory.
    if (name && IsSeparator(*name)) name++;
    size_t length = TextLength(directory);
    // The directory is not empty here, so length - 1 is a valid index. "a/" and "b" give "a/b",
    // not "a//b".
    bool hasSeparator = IsSeparator(directory[length - 1]);
    return JoinThree(directory, hasSeparator ? nullptr : u"/", name);
}

WCHAR* PathInModuleDir(const WCHAR* name) {
    // The buffer is zeroed and one unit larger than the size passed on, so the path stays
    // terminated even if it fills that size.
    WCHAR modulePath[MAX_PATH + 1] = {};
    if (GetModuleFileNameW(nullptr, modulePath, MAX_PATH) == 0) return nullptr;
    // Without a name the caller gets the module's own path, not its directory.
    if (!name) return CopyText(modulePath);
    WCHAR* directory = DirectoryOf(modulePath);
    WCHAR* result = CombinePath(directory, name);
    std::free(directory);
    return result;
}

// ---- files ----

bool IsRegularFile(const WCHAR* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    // Devices are excluded as well as directories, so "not a directory" alone is not enough to
    // pass.
    return !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool IsDirectory(const WCHAR* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t SizeOfFile(const WCHAR* path) {
    // Failure is -1, because 0 is the size of an empty file.
    if (!path) return -1;
    FileHandle file(OpenForReading(path));
    if (!file.IsValid()) return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.handle, &size)) return -1;
    return size.QuadPart;
}

char* ReadWholeFile(const WCHAR* path, size_t* sizeOut) {
    if (!path) return nullptr;
    FileHandle file(OpenForReading(path));
    if (!file.IsValid()) return nullptr;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.handle, &size) || size.QuadPart < 0) return nullptr;
    uint64_t count = static_cast<uint64_t>(size.QuadPart);
    // Leaves room for the three extra bytes without wrapping around.
    if (count > SIZE_MAX - 3) return nullptr;
    auto* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(count) + 3));
    if (!buffer) return nullptr;
    // A file that became shorter after its size was taken fails here instead of returning a partly
    // filled buffer.
    if (ReadUpTo(file.handle, buffer, static_cast<size_t>(count)) != count) {
        std::free(buffer);
        return nullptr;
    }
    // Three zeros end the content both as 8-bit and as 16-bit text: with 5 bytes read, the aligned
    // unit at offsets 6 and 7 is zero too.
    std::memset(buffer + count, 0, 3);
    if (sizeOut) *sizeOut = static_cast<size_t>(count);
    return buffer;
}

char* ReadWholeFile(const char* utf8Path, size_t* sizeOut) {
    if (!utf8Path) return nullptr;
    std::u16string path = PathFromUtf8(utf8Path);
    return ReadWholeFile(path.c_str(), sizeOut);
}

bool ReadFileStart(const WCHAR* path, void* buffer, size_t count) {
    // A file shorter than count fails, though its bytes are already in the buffer.
    return ReadFileStartUpTo(path, buffer, count) == static_cast<int64_t>(count);
}

int64_t ReadFileStartUpTo(const WCHAR* path, void* buffer, size_t count) {
    // A null buffer is accepted for a count of 0, which then only tests whether the file opens.
    if (!path || (!buffer && count)) return -1;
    FileHandle file(OpenForReading(path));
    if (!file.IsValid()) return -1;
    // A read error after the open shows as a lower count, not as -1.
    return static_cast<int64_t>(ReadUpTo(file.handle, buffer, count));
}

bool WriteWholeFile(const WCHAR* path, const void* bytes, size_t count) {
    if (!path || (!bytes && count)) return false;
    // CREATE_ALWAYS empties an existing file at once, so a failed write leaves a shortened file
    // and not the old content.
    FileHandle file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    size_t total = 0;
    while (total < count) {
        size_t chunk = count - total;
        if (chunk > 0x40000000) chunk = 0x40000000;
        DWORD put = 0;
        // A short write counts as failure; unlike ReadUpTo, this loop does not go on with the
        // rest.
        if (!WriteFile(file.handle, static_cast<const char*>(bytes) + total, static_cast<DWORD>(chunk), &put, nullptr) ||
            put != chunk)
            return false;
        total += chunk;
    }
    return true;
}

int64_t FileModifiedTime(const WCHAR* path) {
    if (!path) return 0;
    FileHandle file(OpenForReading(path));
    if (!file.IsValid()) return 0;
    FILETIME written;
    if (!GetFileTime(file.handle, nullptr, nullptr, &written)) return 0;
    // Joins the two 32-bit halves into one number of 100 ns ticks: high 1 and low 2 give
    // 4294967298. The high half is widened first, or the shift would lose it. 0 means the time
    // could not be read.
    return static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
}

bool FileBeginsWith(const WCHAR* path, const void* bytes, size_t count) {
    if (!bytes) return false;
    char stackBuffer[256];
    // Signatures of up to 256 bytes need no heap; only a longer one is freed below.
    char* buffer = count <= sizeof(stackBuffer) ? stackBuffer : static_cast<char*>(std::malloc(count));
    if (!buffer) return false;
    bool result = ReadFileStart(path, buffer, count) && std::memcmp(buffer, bytes, count) == 0;
    if (buffer != stackBuffer) std::free(buffer);
    return result;
}

WCHAR* MakeTempFile() {
    WCHAR* directory = QueryPath([](WCHAR* buffer, DWORD size) { return GetTempPathW(size, buffer); });
    if (!directory) return nullptr;
    WCHAR name[MAX_PATH] = {};
    // With 0 as the unique number the call picks an unused name and creates the file, so the
    // caller has both the string and an empty file to dispose of.
    UINT ok = GetTempFileNameW(directory, u"PsE", 0, name);
    std::free(directory);
    return ok ? CopyText(name) : nullptr;
}

WCHAR* MakeTempDirectory() {
    WCHAR* directory = QueryPath([](WCHAR* buffer, DWORD size) { return GetTempPathW(size, buffer); });
    if (!directory) return nullptr;
    WCHAR name[MAX_PATH] = {};
    UINT ok = CreateTempDirectoryW(directory, u"PsE", name);
    std::free(directory);
    return ok ? CopyText(name) : nullptr;
}

bool DeleteFileAt(const WCHAR* path) { return path && DeleteFileW(path); }

// Depth-first; links are removed as links, never followed.
static bool DeleteTreeBelow(const WCHAR* directory, int depthLeft) {
    // Bounds the recursion: a directory below the limit is left alone and makes the whole call
    // return false.
    if (depthLeft <= 0) return false;
    HeapText pattern(CombinePath(directory, u"*"));
    if (!pattern.text) return false;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.text, &data);
    // Remembers any failure while the loop goes on, so one stubborn entry does not keep the
    // others.
    bool ok = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // "." and ".." must be skipped, or the recursion would turn to the directory itself
            // and its parent.
            if (SameText(data.cFileName, u".") || SameText(data.cFileName, u"..")) continue;
            HeapText entry(CombinePath(directory, data.cFileName));
            // A linked directory counts as a file here, so DeleteFileW removes the link and its
            // target keeps its content.
            bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                               !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (!entry.text)
                ok = false;
            else if (isDirectory)
                ok = DeleteTreeBelow(entry.text, depthLeft - 1) && ok;
            else
                ok = DeleteFileW(entry.text) && ok;
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }
    // The directory can go only after its entries and after the search is closed. The removal is
    // tried even when ok is already false.
    return RemoveDirectoryW(directory) && ok;
}

bool DeleteDirectoryTree(const WCHAR* path) {
    if (!path || !IsDirectory(path)) return false;
    // The path itself uses the first of the 32 levels, so directories up to 31 levels below it are
    // emptied.
    return DeleteTreeBelow(path, 32);
}

// ---- processes ----

HANDLE StartProcess(const WCHAR* const* argv, const WCHAR* directory, DWORD flags,
                    const WCHAR* const* environmentChanges) {
    return CreateProcessFromArgv(argv, directory, flags, environmentChanges);
}

bool WaitProcessOrKill(HANDLE process, DWORD timeoutMs, DWORD* exitCode) {
    // Waits at most timeoutMs. The handle stays open and remains the caller's to close.
    DWORD waited = WaitForSingleObject(process, timeoutMs);
    bool ended = waited == WAIT_OBJECT_0;
    // Also after a timely end: a group leader's group may still hold what it started.
    TerminateProcess(process, 1);
    // Read after the termination, with 1 reported if no code can be had. The return value, not the
    // code, tells whether the process ended in time.
    DWORD code = 1;
    if (!GetExitCodeProcess(process, &code)) code = 1;
    if (exitCode) *exitCode = code;
    return ended;
}

// ---- streams ----

IStream* StreamFromBytes(const void* bytes, size_t count) {
    if (!bytes) return nullptr;
    // Write takes a 32-bit count; a larger size would be cut by the cast.
    if (count > 0xFFFFFFFFu) return nullptr;
    StreamRef stream;
    // TRUE ties the memory to the stream, which frees it with its last release.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Slot()))) return nullptr;
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes, static_cast<ULONG>(count), &written);
    if (FAILED(hr) || written != count) return nullptr;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Writing left the position at the end, where a reader would get nothing.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return nullptr;
    // The caller receives the reference and must release it.
    return stream.Detach();
}

HRESULT ReadStreamAll(IStream* stream, char** bufferOut, size_t* sizeOut) {
    if (!stream) return E_INVALIDARG;
    STATSTG stat;
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    // The largest size accepted, 0xFFFFFFFC, plus the three zero bytes is 0xFFFFFFFF, so the
    // allocation size fits 32 bits.
    if (stat.cbSize.u.HighPart != 0 || stat.cbSize.u.LowPart > 0xFFFFFFFC) return E_OUTOFMEMORY;
    ULONG size = stat.cbSize.u.LowPart;
    auto* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 3, 1));
    if (!buffer) return E_OUTOFMEMORY;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // The caller's position does not matter, but it is not restored: afterwards the stream stands
    // at its end.
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (SUCCEEDED(hr)) hr = stream->Read(buffer, size, &got);
    // Fewer bytes than Stat announced is an error even when Read succeeded; STG_E_READFAULT then
    // replaces the success code.
    if (FAILED(hr) || got != size) {
        std::free(buffer);
        return FAILED(hr) ? hr : STG_E_READFAULT;
    }
    if (bufferOut) {
        *bufferOut = buffer;
    } else {
        // Without bufferOut the content is still read, and only its size is reported.
        std::free(buffer);
    }
    if (sizeOut) *sizeOut = size;
    return S_OK;
}

// ---- text ----

UINT GuessCodePage(const void* bytes, size_t count) {
    // 0 means no guess.
    if (!bytes || count == 0) return 0;
    return DetectCodePage(bytes, count > 0x7FFFFFFF ? 0x7FFFFFFF : count);
}

WCHAR* DecodeFileRef(const WCHAR* reference) {
    WCHAR* copy = CopyText(reference);
    if (!copy) return nullptr;
    // The fragment or query is cut before unescaping, so an escaped "#" survives: "a%23b.png#top"
    // becomes "a%23b.png" and then "a#b.png".
    for (WCHAR* p = copy; *p; p++) {
        if (*p == u'#' || *p == u'?') {
            *p = 0;
            break;
        }
    }
    UnescapePercentInPlace(copy);
    return copy;
}

void UnescapePercentInPlace(WCHAR* text) {
    // Text without "%" is left untouched and needs no conversion.
    if (!text || !FindChar(text, u'%')) return;
    // Escapes stand for bytes, and several can form one character: "%C3%A9" has to be joined as
    // UTF-8 before it becomes "é".
    char* utf8 = ToUtf8(text);
    if (!utf8) return;
    // Reads and writes the same buffer; out never overtakes in, since an escape takes more bytes
    // than the one it yields.
    char* out = utf8;
    for (const char* in = utf8; *in;) {
        unsigned value = 0;
        const char* after = *in == '%' ? ScanText(in, "%%%2x", &value) : nullptr;
        // A "%00" would cut the string short: kept as it is.
        if (after && value != 0) {
            *out++ = static_cast<char>(value);
            in = after;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    // Never longer than the original: each escape shrinks three bytes to one.
    size_t capacity = TextLength(text) + 1;
    // The -1 makes the call convert the terminator too, so a successful result ends the text by
    // itself.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, static_cast<int>(capacity));
    if (n <= 0) text[0] = 0;
    std::free(utf8);
}

// ---- bitmaps ----

HBITMAP CreateDibSection32(int dx, int dy, HANDLE* mappingSlot) {
    if (dx <= 0 || dy <= 0) return nullptr;
    // Four bytes per pixel, so rows need no padding: 100 x 50 takes 20000 bytes. Even two maximal
    // ints do not overflow the 64-bit product.
    uint64_t bytes = static_cast<uint64_t>(dx) * static_cast<uint64_t>(dy) * 4;
    if (bytes > 0xFFFFFFFFu) return nullptr;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = dx;
    // A negative height makes the rows run from top to bottom.
    info.bmiHeader.biHeight = -dy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
    HANDLE section = nullptr;
    if (mappingSlot) {
        // An empty slot receives a new mapping, while a filled one is used as it is and must be
        // large enough for the bitmap. Either way the mapping belongs to the caller, also when the
        // bitmap cannot be created.
        if (!*mappingSlot) {
            *mappingSlot = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              info.bmiHeader.biSizeImage, nullptr);
            if (!*mappingSlot) return nullptr;
        }
        section = *mappingSlot;
    }
    void* bits = nullptr;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, section, 0);
}

// ---- DirWalker ----

DirWalker::DirWalker(const WCHAR* start, bool recurse) : recursive(recurse), startDirectory(CopyText(start)) {}

DirWalker::~DirWalker() {
    EndSearch();
    std::free(startDirectory);
    std::free(currentDirectory);
    std::free(currentFile);
}

void DirWalker::EndSearch() {
    if (searchHandle) FindClose(searchHandle);
    // Null marks "no search open", so ending twice closes the handle once.
    searchHandle = nullptr;
}

bool DirWalker::StartSearch(const WCHAR* directory) {
    // One search is open at a time; moving to another directory closes the previous one.
    EndSearch();
    size_t length = TextLength(directory);
    bool endsInSeparator = length > 0 && IsSeparator(directory[length - 1]);
    WCHAR* pattern = JoinThree(directory, endsInSeparator ? u"*" : u"/*", nullptr);
    if (!pattern) return false;
    HANDLE handle = FindFirstFileW(pattern, &findData);
    std::free(pattern);
    if (handle == INVALID_HANDLE_VALUE) return false;
    searchHandle = handle;
    // Changed only after a successful open. Advance builds full paths from it, because the search
    // returns bare names.
    ReplaceText(&currentDirectory, directory);
    return true;
}

const WCHAR* DirWalker::Start() {
    // Drops what an earlier walk left, so Start can be called again for a fresh walk.
    pendingDirectories.Reset();
    std::free(currentFile);
    currentFile = nullptr;
    valid = startDirectory && StartSearch(startDirectory);
    if (!valid) return nullptr;
    return Advance();
}

const WCHAR* DirWalker::Advance() {
    // The string returned last time dies here, so callers copy a path they want to keep.
    std::free(currentFile);
    currentFile = nullptr;
    while (valid && !currentFile) {
        // findData already holds an entry not yet examined, from StartSearch or from the step at
        // the end of the previous round.
        const WCHAR* name = findData.cFileName;
        DWORD attributes = findData.dwFileAttributes;
        bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isDirectory) {
            bool isDotEntry = SameText(name, u".") || SameText(name, u"..");
            // Linked directories are not entered: a link to a parent would never end.
            if (recursive && !isDotEntry && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                // Subdirectories are only noted here, so a directory's files all come before those
                // of its subdirectories.
                pendingDirectories.AddOwned(CombinePath(currentDirectory, name));
            }
        } else if (!(attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY |
                                   FILE_ATTRIBUTE_REPARSE_POINT))) {
            currentFile = CombinePath(currentDirectory, name);
        }
        // Steps on even when a file was just found; the loop condition then ends the round with
        // the next entry waiting.
        if (FindNextFileW(searchHandle, &findData)) continue;
        EndSearch();
        bool started = false;
        // Takes the directory noted last first, and passes over those that cannot be opened.
        while (!started && !pendingDirectories.IsEmpty()) {
            WCHAR* next = pendingDirectories.PopLast();
            started = StartSearch(next);
            std::free(next);
        }
        // The walk is over, but a file found in this round is still returned; the next call gives
        // null.
        if (!started) valid = false;
    }
    return currentFile;
}

