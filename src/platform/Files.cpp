// Files, directories and paths over POSIX, with the Windows calls' results and errors.
#include "platform/Files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePages.h"


namespace {

// Owns one open descriptor and closes it on destruction. The file position lives in the
// descriptor, so reads, writes and seeks through the same handle all move it.
class FileObject : public KernelObject {
public:
    explicit FileObject(int descriptor) : KernelObject(Kind_File), fd(descriptor) {}
    ~FileObject() override {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// Owns the directory stream of one search. The stream's read position is the search's whole
// progress, so each call to FillFindData carries on where the one before stopped.
class SearchObject : public KernelObject {
public:
    SearchObject(DIR* d, std::string directory, std::string namePattern)
        : KernelObject(Kind_Search), dir(d), directoryPath(std::move(directory)), pattern(std::move(namePattern)) {}
    ~SearchObject() override {
        if (dir) closedir(dir);
    }
    DIR* dir;
    // Empty for the root directory: FillFindData joins with "/", and "" + "/" + "etc" gives
    // "/etc".
    std::string directoryPath;
    std::string pattern;  // empty: every entry
};

// Several errno values share one Windows code, so the exact cause is lost here. Values not listed
// come out as ERROR_INVALID_PARAMETER.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
        default: return ERROR_INVALID_PARAMETER;
    }
}

// Call it straight after the failed system call, before anything else can change errno. It returns
// FALSE so that callers can fail in one expression.
BOOL FailWithErrno() {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
}

FILETIME ToFileTime(int64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

// For a link, `st` must already describe the target, while `isLink` says that the path itself was
// a link. `name` is the last path component and may be null, which skips the hidden test.
DWORD AttributesOf(const struct stat& st, bool isLink, const char* name) {
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DEVICE;  // FIFOs, sockets, devices: never read as documents
    }
    // A link to a directory is a reparse point, so that walks do not loop; a link to a file
    // behaves as the file.
    if (isLink && S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (name && name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
    // Looks at the mode bits alone: the file is read-only when nobody has write permission,
    // whoever is asking.
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL stands for "no other attribute", so it is never combined with one.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return attributes;
}

// Copies `text` into a caller's buffer with the Windows length convention: the length
// without terminator when it fits, else the size needed including the terminator.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD bufferLength) {
    if (text.size() + 1 > 0xFFFFFFFFu) return 0;
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    // Callers tell the two results apart by comparing with the buffer length. "/tmp" in a buffer
    // of 4 returns 5 and writes nothing; in a buffer of 5 it returns 4.
    if (!buffer || bufferLength < needed) return needed;
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return needed - 1;
}

// "." and ".." folded, repeated "/" collapsed; `path` is absolute.
std::string FoldDots(const std::string& path) {
    // Works on the text alone, so links are not followed and nothing needs to exist.
    // "/a/./b/../c//" collects a and b, drops b, adds c and gives "/a/c/".
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    if (result.empty()) result = "/";
    // A trailing slash is kept, since GetFullPathNameW takes it to mean that there is no file
    // part.
    if (path.size() > 1 && path.back() == '/' && result != "/") result += "/";
    return result;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
        // ERANGE means the buffer was too short, so it doubles and tries again; once a buffer
        // above 1 MiB has failed, the search ends. An empty result means failure.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// Moves the search to its next matching entry and describes it in `data`. FindFirstFileW and
// FindNextFileW both rely on it to set the last error when it returns false.
bool FillFindData(SearchObject* search, WIN32_FIND_DATAW* data) {
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it first is what tells the two apart.
        errno = 0;
        struct dirent* entry = readdir(search->dir);
        if (!entry) {
            SetLastError(errno ? ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
            return false;
        }
        // With FNM_PERIOD a wildcard does not match a leading dot: "*.pdf" passes over
        // ".draft.pdf". An empty pattern skips this test, so dot files, "." and ".." are returned
        // too. Matching is case-sensitive.
        if (!search->pattern.empty() && fnmatch(search->pattern.c_str(), entry->d_name, FNM_PERIOD) != 0) continue;
        std::string full = search->directoryPath + "/" + entry->d_name;
        struct stat st;
        bool isLink = false;
        if (lstat(full.c_str(), &st) != 0) continue;  // vanished meanwhile
        // lstat shows that the entry is a link, then stat fetches what it points to. Both are
        // needed: size and times come from the target, the reparse flag from the link.
        if (S_ISLNK(st.st_mode)) {
            isLink = true;
            struct stat target;
            if (stat(full.c_str(), &target) == 0) {
                st = target;
            } else {
                // Replacing the whole mode also clears the permission bits, so a dangling link is
                // reported as read-only as well, and its size as 0.
                st.st_mode = S_IFCHR;  // dangling link: reported as a device, never opened
            }
        }
        std::memset(data, 0, sizeof(*data));
        data->dwFileAttributes = AttributesOf(st, isLink, entry->d_name);
        int64_t modified = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        data->ftLastWriteTime = ToFileTime(modified);
        // The creation time is filled from st_ctim, which is the last change of the inode: a chmod
        // or a rename moves it too.
        data->ftCreationTime = ToFileTime(FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
        data->ftLastAccessTime = ToFileTime(FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec));
        // st_size is taken for regular files alone; directories and devices report 0.
        uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
        std::u16string name = PathFromUtf8(entry->d_name);
        // Cut so that the name and its terminator stay inside the fixed cFileName array.
        if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
        std::memcpy(data->cFileName, name.data(), name.size() * sizeof(WCHAR));
        data->cFileName[name.size()] = 0;
        return true;
    }
}

}  // namespace

// File names on Linux are bytes: the codec's escape rule carries those that are not UTF-8.
std::string PathToUtf8(LPCWSTR path) {
    // A null path becomes an empty string, which the system calls then reject as not found.
    if (!path) return std::string();
    return Utf16ToUtf8(std::u16string_view(path), Utf8Errors_EscapeBytes);
}

std::u16string PathFromUtf8(const char* path) {
    if (!path) return std::u16string();
    return Utf8ToUtf16(std::string_view(path), Utf8Errors_EscapeBytes);
}

int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    // FILETIME counts 100 ns ticks from 1601, and 11644473600 seconds lie between that and 1970.
    // One second and 500 ns after the Unix epoch gives 116444736010000005.
    return (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
}

// Opens or creates a regular file and hands back a handle that owns the descriptor; the caller
// ends it with CloseHandle. Share mode, security, flags and template are ignored, so no sharing
// rule is enforced between openers. Failure is INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC | O_NONBLOCK;
    bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
    // Access with neither GENERIC_READ nor GENERIC_WRITE opens for reading.
    flags |= (reading && writing) ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
        case OPEN_EXISTING: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    std::string utf8 = PathToUtf8(path);
    // O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused.
    int fd = ::open(utf8.c_str(), flags, 0666);
    if (fd < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // The check is on the open descriptor, so it concerns the very object that was opened. A
    // directory opens for reading without error and is turned away here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Non-blocking mode was wanted for the open alone; it is cleared so that later reads and
    // writes are ordinary blocking ones.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return new FileObject(fd);
}

// Reads until `count` bytes have arrived or the file ends. The end of the file is a success with a
// smaller count, so callers detect it by a count of 0, as CopyFileW does.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* countRead, void*) {
    auto* object = static_cast<FileObject*>(ObjectOfHandle(file, KernelObject::Kind_File));
    if (countRead) *countRead = 0;
    if (!object || (!buffer && count)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD total = 0;
    while (total < count) {
        ssize_t n = ::read(object->fd, static_cast<char*>(buffer) + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error are already in the buffer and the position has moved
            // past them, so their number is still reported.
            if (countRead) *countRead = total;
            return FailWithErrno();
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (countRead) *countRead = total;
    return TRUE;
}

// Carries on after short writes, so TRUE means that all `count` bytes were accepted. On failure
// the count says how many went out before it.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* countWritten, void*) {
    auto* object = static_cast<FileObject*>(ObjectOfHandle(file, KernelObject::Kind_File));
    if (countWritten) *countWritten = 0;
    if (!object || (!buffer && count)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD total = 0;
    while (total < count) {
        ssize_t n = ::write(object->fd, static_cast<const char*>(buffer) + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (countWritten) *countWritten = total;
            return FailWithErrno();
        }
        total += static_cast<DWORD>(n);
    }
    if (countWritten) *countWritten = total;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    auto* object = static_cast<FileObject*>(ObjectOfHandle(file, KernelObject::Kind_File));
    struct stat st;
    if (!object || !size) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fstat(object->fd, &st) != 0) return FailWithErrno();
    size->QuadPart = st.st_size;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
    auto* object = static_cast<FileObject*>(ObjectOfHandle(file, KernelObject::Kind_File));
    // The three methods are numbered 0 to 2 and DWORD is unsigned, so one comparison rejects every
    // other value.
    if (!object || method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    // A distance of 0 with FILE_CURRENT just asks for the position. Seeking past the end succeeds
    // without growing the file; a target before the start fails.
    off_t position = lseek(object->fd, distance.QuadPart, whence);
    if (position < 0) return FailWithErrno();
    if (newPosition) newPosition->QuadPart = position;
    return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    auto* object = static_cast<FileObject*>(ObjectOfHandle(file, KernelObject::Kind_File));
    struct stat st;
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fstat(object->fd, &st) != 0) return FailWithErrno();
    // Each output is optional. The creation time is st_ctim, as in directory searches, so both
    // report the same value for a file.
    if (creation) *creation = ToFileTime(FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
    if (lastAccess) *lastAccess = ToFileTime(FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec));
    if (lastWrite) *lastWrite = ToFileTime(FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    return TRUE;
}

// Lends the descriptor: it still belongs to the handle, must not be closed by the caller and ends
// with the handle. Returns -1 when the handle is not a file.
int DescriptorOfFile(HANDLE file) {
    auto* object = static_cast<FileObject*>(ObjectOfHandle(file, KernelObject::Kind_File));
    return object ? object->fd : -1;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

// The level argument is ignored: `info` must point to a WIN32_FILE_ATTRIBUTE_DATA whatever it
// says.
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS, void* info) {
    if (!path || !*path || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string utf8 = PathToUtf8(path);
    struct stat st;
    if (lstat(utf8.c_str(), &st) != 0) return FailWithErrno();
    bool isLink = S_ISLNK(st.st_mode);
    // Overwrites `st` with the target's data. A dangling link fails here, whereas a directory
    // search lists it as a device.
    if (isLink && stat(utf8.c_str(), &st) != 0) return FailWithErrno();
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    // Only the last component decides whether the file is hidden: "/home/.cache/a.pdf" is not,
    // although its folder is.
    const char* name = std::strrchr(utf8.c_str(), '/');
    data->dwFileAttributes = AttributesOf(st, isLink, name ? name + 1 : utf8.c_str());
    data->ftCreationTime = ToFileTime(FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
    data->ftLastAccessTime = ToFileTime(FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec));
    data->ftLastWriteTime = ToFileTime(FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string utf8 = PathToUtf8(path);
    struct stat st;
    // lstat does not follow links, so a link to a directory passes this test and the link itself
    // is removed. If lstat fails, unlink below fails too and supplies the error.
    if (lstat(utf8.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ::unlink(utf8.c_str()) == 0 ? TRUE : FailWithErrno();
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
    // The source is opened first, so that a missing or unreadable source neither creates nor
    // truncates the target.
    HANDLE source = CreateFileW(existing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return FALSE;
    HANDLE destination = CreateFileW(target, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (destination == INVALID_HANDLE_VALUE) {
        CloseHandle(source);
        return FALSE;
    }
    std::vector<char> buffer(1 << 16);
    BOOL ok = TRUE;
    // Copies in pieces of up to 64 KiB until a read returns nothing. An empty source thus gives an
    // empty target.
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            ok = FALSE;
            break;
        }
        if (got == 0) break;
        if (!WriteFile(destination, buffer.data(), got, &put, nullptr) || put != got) {
            ok = FALSE;
            break;
        }
    }
    CloseHandle(source);
    CloseHandle(destination);
    // Removes the incomplete target so that it cannot be taken for a finished copy. With
    // `failIfExists` false, the previous content was already gone when the target was opened.
    if (!ok) ::unlink(PathToUtf8(target).c_str());
    return ok;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
    if (!existing || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string to = PathToUtf8(target);
    // rename would replace an existing target without a word, so its presence is tested first and
    // reported as an error.
    if (::access(to.c_str(), F_OK) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    return ::rename(PathToUtf8(existing).c_str(), to.c_str()) == 0 ? TRUE : FailWithErrno();
}

BOOL CreateDirectoryW(LPCWSTR path, void*) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::mkdir(PathToUtf8(path).c_str(), 0777) == 0) return TRUE;
    // Handled apart because the shared table turns EEXIST into ERROR_FILE_EXISTS, while callers of
    // this function get ERROR_ALREADY_EXISTS.
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    return FailWithErrno();
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    if (!path) return FALSE;
    // rmdir removes empty directories only; one with entries makes the call fail.
    return ::rmdir(PathToUtf8(path).c_str()) == 0 ? TRUE : FailWithErrno();
}

// Makes a path absolute by text alone: the file need not exist and links stay as they are.
// GetLongPathNameW is the one that asks the file system.
DWORD GetFullPathNameW(LPCWSTR path, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string utf8 = PathToUtf8(path);
    if (utf8[0] != '/') {
        std::string cwd = CurrentDirectory();
        if (cwd.empty()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        utf8 = cwd + "/" + utf8;
    }
    std::u16string full = PathFromUtf8(FoldDots(utf8).c_str());
    DWORD result = CopyOut(full, buffer, bufferLength);
    // `filePart` points into the caller's buffer, so it is set only when the text was really
    // copied there; otherwise it is left untouched. For "/tmp/a.pdf" it points at "a.pdf", for
    // "/tmp/" it is null.
    if (filePart && buffer && result < bufferLength) {
        size_t slash = full.rfind(u'/');
        *filePart = (slash == std::u16string::npos || slash + 1 == full.size()) ? nullptr : buffer + slash + 1;
    }
    return result;
}

DWORD GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD bufferLength) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The path must exist: realpath follows every link and fails on a missing component. Given
    // null it allocates the result, which has to be freed here.
    char* resolved = ::realpath(PathToUtf8(path).c_str(), nullptr);
    if (!resolved) {
        FailWithErrno();
        return 0;
    }
    std::u16string full = PathFromUtf8(resolved);
    ::free(resolved);
    return CopyOut(full, buffer, bufferLength);
}

DWORD GetShortPathNameW(LPCWSTR path, LPWSTR buffer, DWORD bufferLength) {
    // There are no separate short names here, so the resolved full path serves for both.
    return GetLongPathNameW(path, buffer, bufferLength);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) return 0;
    return CopyOut(PathFromUtf8(cwd.c_str()), buffer, bufferLength);
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    const char* dir = ::getenv("TMPDIR");
    std::string path = (dir && *dir) ? dir : "/tmp";
    // Callers append a file name directly, so the result must end in a slash. Whether the
    // directory exists is not checked.
    if (path.back() != '/') path += '/';
    return CopyOut(PathFromUtf8(path.c_str()), buffer, bufferLength);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes) {
    struct statvfs info;
    if (!directory || ::statvfs(PathToUtf8(directory).c_str(), &info) != 0) {
        FailWithErrno();
        return FALSE;
    }
    // statvfs counts blocks in units of f_frsize; f_bsize is used when a file system leaves that
    // at 0. With a unit of 4096, 1000 blocks are 4096000 bytes.
    ULONGLONG unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    // f_bavail leaves out the blocks reserved for privileged users and f_bfree includes them, so
    // this figure can be lower than the total free space.
    if (freeToCaller) freeToCaller->QuadPart = unit * info.f_bavail;
    if (totalBytes) totalBytes->QuadPart = unit * info.f_blocks;
    if (totalFreeBytes) totalFreeBytes->QuadPart = unit * info.f_bfree;
    return TRUE;
}

namespace {

// "<dir>/<prefix>XXXXXX", the template mkstemp and mkdtemp fill in.
std::string TempNameTemplate(LPCWSTR directory, LPCWSTR prefix) {
    std::string path = PathToUtf8(directory);
    // An empty directory means the current one; without this, back() would be called on an empty
    // string. "/tmp" with prefix "ab" gives "/tmp/abXXXXXX".
    if (path.empty()) path = ".";
    if (path.back() != '/') path += '/';
    path += PathToUtf8(prefix);
    path += "XXXXXX";
    return path;
}

// Hands out the name of what was just created, or removes it again when the name is too long.
UINT StoreTempName(const std::string& path, LPWSTR buffer, int (*remove)(const char*)) {
    // `remove` must suit what was created: unlink for a file, rmdir for a directory. `buffer` must
    // have room for MAX_PATH units, because no length is passed in.
    std::u16string wide = PathFromUtf8(path.c_str());
    if (wide.size() >= MAX_PATH) {
        remove(path.c_str());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    CopyOut(wide, buffer, MAX_PATH);
    return 1;
}

}  // namespace

// On success the file exists, empty and closed, which keeps its name reserved; deleting it is up
// to the caller. The number argument is ignored, and the result is 1 rather than a unique number.
UINT GetTempFileNameW(LPCWSTR directory, LPCWSTR prefix, UINT, LPWSTR buffer) {
    if (!directory || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = TempNameTemplate(directory, prefix);
    // mkstemp picks a free name and creates the file in one step, writing the chosen letters over
    // the X's in `path` itself.
    int fd = ::mkstemp(path.data());
    if (fd < 0) {
        FailWithErrno();
        return 0;
    }
    ::close(fd);
    return StoreTempName(path, buffer, ::unlink);
}

UINT CreateTempDirectoryW(LPCWSTR directory, LPCWSTR prefix, LPWSTR buffer) {
    if (!directory || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = TempNameTemplate(directory, prefix);
    // Like mkstemp, this rewrites the X's in place. The new directory is accessible to its owner
    // alone.
    if (!::mkdtemp(path.data())) {
        FailWithErrno();
        return 0;
    }
    return StoreTempName(path, buffer, ::rmdir);
}

// The module argument is ignored: the answer is always the binary that holds this function, be it
// a shared library or the program itself.
DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD bufferLength) {
    Dl_info info;
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&GetModuleFileNameW), &info) && info.dli_fname && std::strchr(info.dli_fname, '/')) {
        // A library loaded by a relative path is named relative to the directory of that time.
        char* resolved = ::realpath(info.dli_fname, nullptr);
        path = resolved ? resolved : info.dli_fname;
        ::free(resolved);
    } else {
        // Linked into the program itself: dladdr names it only as it was started.
        std::vector<char> link(PATH_MAX + 1);
        // readlink does not terminate what it writes, so the path is built from the returned
        // length.
        ssize_t n = ::readlink("/proc/self/exe", link.data(), PATH_MAX);
        if (n <= 0) return 0;
        path.assign(link.data(), static_cast<size_t>(n));
    }
    std::u16string wide = PathFromUtf8(path.c_str());
    if (!buffer || bufferLength == 0) return 0;
    // Truncated and terminated when too long, as the Windows call does.
    size_t n = wide.size() < bufferLength ? wide.size() : bufferLength - 1;
    std::memcpy(buffer, wide.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    // A cut path is still returned, with the count of units copied; this error is what marks it as
    // incomplete.
    if (n < wide.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(n);
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string utf8 = PathToUtf8(pattern);
    // Both separators are accepted, so patterns built with a backslash before the file name work
    // too. The directory part itself is not converted.
    size_t split = utf8.find_last_of("/\\");
    std::string directory = split == std::string::npos ? "." : utf8.substr(0, split);
    std::string namePattern = split == std::string::npos ? utf8 : utf8.substr(split + 1);
    if (directory.empty()) directory = "/";
    // In Windows patterns "*.*" means every name, even one without a dot, which fnmatch would not
    // match. Both forms therefore become the empty pattern.
    if (namePattern == "*" || namePattern == "*.*") namePattern.clear();
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new SearchObject(dir, directory == "/" ? "" : directory, namePattern);
    if (!FillFindData(search, data)) {
        // The error is saved before the search is deleted, as closing the directory could disturb
        // it. Finding nothing at all is ERROR_FILE_NOT_FOUND; ERROR_NO_MORE_FILES is left to
        // FindNextFileW.
        DWORD error = GetLastError();
        delete search;
        SetLastError(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    return search;
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
    auto* object = static_cast<SearchObject*>(ObjectOfHandle(search, KernelObject::Kind_Search));
    if (!object || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return FillFindData(object, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE search) {
    // The kind is checked first so that a file or mapping handle passed by mistake is refused
    // rather than closed.
    if (!ObjectOfHandle(search, KernelObject::Kind_Search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(search);
}


// The caller closes the stream with fclose. A failed open returns null with the cause in errno;
// the Windows last error is not set.
FILE* OpenFileStream(LPCWSTR path, const char* mode) {
    if (!path || !mode) return nullptr;
    std::string fullMode = mode;
    fullMode += "e";  // close on exec: children never inherit our files
    return std::fopen(PathToUtf8(path).c_str(), fullMode.c_str());
}

// Finds out by trying whether a path can be read. `why` is written only for PathState_Unreadable
// and must not be null.
PathState ProbePathForReading(LPCWSTR path, std::string* why) {
    std::string name = PathToUtf8(path);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        // stat follows links, so a dangling link counts as missing, as does a path that runs
        // through a plain file.
        if (errno == ENOENT || errno == ENOTDIR) return PathState_Missing;
        *why = std::strerror(errno);
        return PathState_Unreadable;
    }
    if (S_ISDIR(info.st_mode)) {
        // Opening the folder checks that it may be listed, which stat alone does not show.
        DIR* dir = ::opendir(name.c_str());
        if (!dir) {
            *why = std::strerror(errno);
            return PathState_Unreadable;
        }
        ::closedir(dir);
        return PathState_Folder;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "it is not a regular file";
        return PathState_Unreadable;
    }
    // The path may have become something else since stat; O_NONBLOCK keeps the open from hanging
    // on a FIFO, and O_NOCTTY from adopting a terminal.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return PathState_Unreadable;
    }
    char byte = 0;
    ssize_t got = 0;
    // An open can succeed where reading fails, so one byte is actually read. Getting none without
    // an error means the file is empty.
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    // Kept aside because close may overwrite errno before the message is made.
    int readError = errno;
    ::close(fd);
    if (got < 0) {
        *why = std::strerror(readError);
        return PathState_Unreadable;
    }
    return got == 0 ? PathState_Empty : PathState_Readable;
}
