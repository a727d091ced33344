// IStream implementations: a growable memory stream and a file stream.
#include "platform/Stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/Files.h"

namespace {

// Streams live on 64-bit positions; a single Read/Write moves at most 4 GB (ULONG).
HRESULT NewPosition(uint64_t current, uint64_t size, LARGE_INTEGER move, DWORD origin, uint64_t* out) {
    // The base is signed so that a negative move can go back from the current position or the end:
    // size 100 with STREAM_SEEK_END and -30 gives 70.
    int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(current); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(size); break;
        default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    // Rejects a sum outside 0 to INT64_MAX, such as -101 from an end of 100, before *out is
    // written, so a failed seek leaves the stream where it was. A target past the size passes,
    // since size serves only as a base.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    *out = static_cast<uint64_t>(target);
    return S_OK;
}

// The data of a memory stream, shared by its clones.
struct MemoryData {
    BYTE* bytes = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;
    ~MemoryData() { std::free(bytes); }
    // Capacity starts at 4096 and doubles until it fits, so 5000 bytes get 8192. The limit of 2^40
    // bytes is checked first, which also keeps the doubling from overflowing. The logical size is
    // left to Resize.
    bool Reserve(uint64_t needed) {
        if (needed <= capacity) return true;
        if (needed > (static_cast<uint64_t>(1) << 40)) return false;
        uint64_t newCapacity = capacity ? capacity : 4096;
        while (newCapacity < needed) newCapacity *= 2;
        auto* grown = static_cast<BYTE*>(std::realloc(bytes, static_cast<size_t>(newCapacity)));
        // A failed realloc leaves the old block valid, so bytes and capacity are replaced only
        // after this check and the data survives.
        if (!grown) return false;
        bytes = grown;
        capacity = newCapacity;
        return true;
    }
    bool Resize(uint64_t newSize) {
        if (!Reserve(newSize)) return false;
        // Shrinking keeps the block and its old bytes, and realloc does not clear new ones, so
        // growth has to zero the range itself. This must run while size still holds the old value.
        if (newSize > size) std::memset(bytes + size, 0, static_cast<size_t>(newSize - size));
        size = newSize;
        return true;
    }
};

// Each instance has its own position and reference count over a MemoryData that clones share, so a
// Write or SetSize through one is seen by the others.
class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::shared_ptr<MemoryData> d) : data(std::move(d)) {}
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        // The decremented value is kept in a local because the object may be gone after the
        // delete; with an atomic counter just one caller can see it reach 0.
        ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* countRead) override {
        if (countRead) *countRead = 0;
        if (!buffer && count) return STG_E_INVALIDPOINTER;
        // The position can lie past the end after a Seek or after a clone shrinks the data; the
        // test stops the unsigned subtraction from wrapping. With size 10, position 8 and count 5,
        // n becomes 2.
        uint64_t available = position < data->size ? data->size - position : 0;
        ULONG n = available < count ? static_cast<ULONG>(available) : count;
        // An empty stream may have no block yet, so memcpy is skipped when there is nothing to
        // copy.
        if (n) std::memcpy(buffer, data->bytes + position, n);
        position += n;
        if (countRead) *countRead = n;
        return S_OK;
    }
    HRESULT Write(const void* buffer, ULONG count, ULONG* countWritten) override {
        if (countWritten) *countWritten = 0;
        if (!buffer && count) return STG_E_INVALIDPOINTER;
        // An empty write returns before any resizing, so it does not extend the stream even when
        // the position is past the end.
        if (count == 0) return S_OK;
        uint64_t end = position + count;
        // Resize also fills a gap left by seeking: size 10, position 20 and count 4 zero bytes 10
        // to 23, then the copy overwrites 20 to 23. On failure neither data nor position has
        // changed.
        if (end > data->size && !data->Resize(end)) return STG_E_MEDIUMFULL;
        // data->bytes has to be read after Resize, which may have moved the block.
        std::memcpy(data->bytes + position, buffer, count);
        position = end;
        if (countWritten) *countWritten = count;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        uint64_t target;
        HRESULT hr = NewPosition(position, data->size, move, origin, &target);
        if (FAILED(hr)) return hr;
        position = target;
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER newSize) override {
        return data->Resize(newSize.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        // A memory stream has no name or times, so those fields stay zero and pwcsName stays null
        // whatever the flag says.
        std::memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = data->size;
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }
    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        auto* clone = new (std::nothrow) MemoryStream(data);
        if (!clone) return E_OUTOFMEMORY;
        clone->position = position;
        *out = clone;
        return S_OK;
    }

private:
    ~MemoryStream() override = default;
    // Starts at 1: the creator owns the first reference and does not call AddRef for it.
    std::atomic<ULONG> references{1};
    std::shared_ptr<MemoryData> data;
    uint64_t position = 0;
};

// Owns fd and closes it when the last FileStream sharing it is deleted.
struct Descriptor {
    int fd;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor() { ::close(fd); }
};

// Keeps its own position and passes it to pread and pwrite, leaving the descriptor's file offset
// unused; this lets clones share one Descriptor without moving each other.
class FileStream final : public IStream {
public:
    FileStream(std::shared_ptr<Descriptor> d, std::u16string p, bool writable)
        : file(std::move(d)), path(std::move(p)), canWrite(writable) {}
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* countRead) override {
        if (countRead) *countRead = 0;
        if (!buffer && count) return STG_E_INVALIDPOINTER;
        ULONG total = 0;
        while (total < count) {
            // One pread may return less than asked, so the loop continues at position + total
            // until count is reached or 0 marks the end of the file. The position moves only after
            // the loop, so a read error leaves it unchanged.
            ssize_t n = ::pread(file->fd, static_cast<char*>(buffer) + total, count - total,
                                static_cast<off_t>(position + total));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return STG_E_READFAULT;
            if (n == 0) break;
            total += static_cast<ULONG>(n);
        }
        position += total;
        if (countRead) *countRead = total;
        return S_OK;
    }
    HRESULT Write(const void* buffer, ULONG count, ULONG* countWritten) override {
        if (countWritten) *countWritten = 0;
        if (!canWrite) return STG_E_ACCESSDENIED;
        if (!buffer && count) return STG_E_INVALIDPOINTER;
        ULONG total = 0;
        while (total < count) {
            ssize_t n = ::pwrite(file->fd, static_cast<const char*>(buffer) + total, count - total,
                                 static_cast<off_t>(position + total));
            if (n < 0 && errno == EINTR) continue;
            // Unlike in Read, 0 counts as a failure here, since a write that makes no progress
            // would otherwise loop forever.
            if (n <= 0) return STG_E_WRITEFAULT;
            total += static_cast<ULONG>(n);
        }
        position += total;
        if (countWritten) *countWritten = total;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        struct stat st;
        // The size is asked for on each seek because clones and other users of the file can change
        // it.
        if (fstat(file->fd, &st) != 0) return STG_E_INVALIDFUNCTION;
        uint64_t target;
        HRESULT hr = NewPosition(position, static_cast<uint64_t>(st.st_size), move, origin, &target);
        if (FAILED(hr)) return hr;
        position = target;
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER newSize) override {
        if (!canWrite) return STG_E_ACCESSDENIED;
        return ::ftruncate(file->fd, static_cast<off_t>(newSize.QuadPart)) == 0 ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT Stat(STATSTG* stat, DWORD statFlag) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        struct stat st;
        if (fstat(file->fd, &st) != 0) return STG_E_ACCESSDENIED;
        std::memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = static_cast<uint64_t>(st.st_size);
        // Splits the 64-bit tick count into the two halves of a FILETIME: 0x123456789 gives low
        // 0x23456789 and high 1.
        auto toFileTime = [](const struct timespec& t) {
            int64_t ticks = FileTimeFromUnix(t.tv_sec, t.tv_nsec);
            FILETIME ft;
            ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFF);
            ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
            return ft;
        };
        stat->mtime = toFileTime(st.st_mtim);
        stat->ctime = toFileTime(st.st_ctim);
        stat->atime = toFileTime(st.st_atim);
        stat->grfMode = canWrite ? STGM_READWRITE : STGM_READ;
        if (!(statFlag & STATFLAG_NONAME)) {
            // Moves name past each '/', so "/a/b.tif" ends as "b.tif"; a path without a slash is
            // used whole.
            const WCHAR* name = path.c_str();
            for (const WCHAR* p = name; *p; p++) {
                if (*p == u'/') name = p + 1;
            }
            // Counts the terminator too: "b.tif" takes 6 units, 12 bytes. The copy comes from
            // malloc because the caller releases it with free(). If the allocation fails, pwcsName
            // stays null and Stat still succeeds.
            size_t units = std::char_traits<WCHAR>::length(name) + 1;
            stat->pwcsName = static_cast<LPWSTR>(std::malloc(units * sizeof(WCHAR)));
            if (stat->pwcsName) std::memcpy(stat->pwcsName, name, units * sizeof(WCHAR));
        }
        return S_OK;
    }
    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        auto* clone = new (std::nothrow) FileStream(file, path, canWrite);
        if (!clone) return E_OUTOFMEMORY;
        clone->position = position;
        *out = clone;
        return S_OK;
    }

private:
    ~FileStream() override = default;
    std::atomic<ULONG> references{1};
    std::shared_ptr<Descriptor> file;
    std::u16string path;
    bool canWrite;
    uint64_t position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, IStream** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (global) return E_INVALIDARG;  // only new blocks are supported
    auto data = std::make_shared<MemoryData>();
    auto* stream = new (std::nothrow) MemoryStream(std::move(data));
    if (!stream) return E_OUTOFMEMORY;
    *out = stream;
    return S_OK;
}

HRESULT SHCreateStreamOnFileW(LPCWSTR path, DWORD mode, IStream** out) {
    if (!out || !path) return E_INVALIDARG;
    *out = nullptr;
    // STGM_READ is 0 and cannot be tested as a bit, so read-only means that neither write bit is
    // set.
    bool writable = (mode & (STGM_WRITE | STGM_READWRITE)) != 0;
    HANDLE file;
    if (writable) {
        // Even STGM_WRITE alone opens for reading as well, which matches the STGM_READWRITE that
        // Stat reports. Without STGM_CREATE the file must already exist.
        file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, (mode & STGM_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
    // The duplicate gives the stream a descriptor of its own, which stays open when CloseHandle
    // gives up the handle.
    int fd = ::dup(DescriptorOfFile(file));
    CloseHandle(file);
    if (fd < 0) return STG_E_ACCESSDENIED;
    // dup does not carry over the close-on-exec flag, so it is set again to keep the descriptor
    // out of programs started later.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto descriptor = std::make_shared<Descriptor>(fd);
    auto* stream = new (std::nothrow) FileStream(std::move(descriptor), std::u16string(path), writable);
    if (!stream) return E_OUTOFMEMORY;
    *out = stream;
    return S_OK;
}
