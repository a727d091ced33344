// Page-file-backed mappings: anonymous memory files (memfd) mapped with mmap.
#include "platform/FileMapping.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

class MappingObject : public KernelObject {
public:
    MappingObject(int descriptor, uint64_t bytes, bool writable)
        : KernelObject(Kind_Mapping), fd(descriptor), size(bytes), canWrite(writable) {}
    // Views stay valid after the handle is closed: mmap keeps the memory file alive.
    ~MappingObject() override { ::close(fd); }
    int fd;
    uint64_t size;
    bool canWrite;
};

struct View {
    void* base;
    size_t length;
};

std::mutex viewsLock;
std::map<const void*, View>& Views() {
    static auto* views = new std::map<const void*, View>();
    return *views;
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR name) {
    uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    if (file != INVALID_HANDLE_VALUE || name || size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = memfd_create("vrel-section", MFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return new MappingObject(fd, size, protect == PAGE_READWRITE);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto* object = static_cast<MappingObject*>(ObjectOfHandle(mapping, KernelObject::Kind_Mapping));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset >= object->size || (bytes && bytes > object->size - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!bytes) bytes = static_cast<SIZE_T>(object->size - offset);
    bool wantsWrite = (access & FILE_MAP_WRITE) != 0;
    if (wantsWrite && !object->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // mmap wants a page-aligned offset: map from the page start and hand out the inside.
    uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t alignedOffset = offset - offset % pageSize;
    size_t delta = static_cast<size_t>(offset - alignedOffset);
    size_t length = bytes + delta;
    int protection = PROT_READ | (wantsWrite ? PROT_WRITE : 0);
    void* base = mmap(nullptr, length, protection, MAP_SHARED, object->fd, static_cast<off_t>(alignedOffset));
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* view = static_cast<char*>(base) + delta;
    std::lock_guard<std::mutex> guard(viewsLock);
    Views()[view] = View{base, length};
    return view;
}

BOOL UnmapViewOfFile(LPCVOID view) {
    View found;
    {
        std::lock_guard<std::mutex> guard(viewsLock);
        auto it = Views().find(view);
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        found = it->second;
        Views().erase(it);
    }
    return munmap(found.base, found.length) == 0 ? TRUE : FALSE;
}

uint64_t MappingSize(HANDLE mapping) {
    auto* object = static_cast<MappingObject*>(ObjectOfHandle(mapping, KernelObject::Kind_Mapping));
    return object ? object->size : 0;
}
