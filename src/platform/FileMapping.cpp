// Page-file-backed mappings: anonymous memory mapped once with mmap (on the first view); views
// are windows into it, and released mappings are kept for reuse during print jobs.
#include "platform/FileMapping.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kReusableSize = 1 << 20;  // smaller mappings are cheap to make
constexpr uint64_t kHugePagesSize = 4 << 20;  // page-sized bitmaps: fewer faults in 2 MiB pages

class MappingObject;
void ReleaseMapping(MappingObject* object);

class MappingObject : public KernelObject {
public:
    MappingObject(uint64_t bytes, bool writable) : KernelObject(Kind_Mapping), size(bytes), canWrite(writable) {}
    ~MappingObject() override {
        if (base) munmap(base, static_cast<size_t>(size));
    }
    void CloseHandleShare() override { Release(); }
    void Retain() { shares.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (shares.fetch_sub(1, std::memory_order_acq_rel) == 1) ReleaseMapping(this);
    }
    // Makes a mapping without views larger, keeping its pages; false when it cannot.
    bool Grow(uint64_t bytes) {
        void* moved = mremap(base, static_cast<size_t>(size), static_cast<size_t>(bytes), MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return false;
        base = static_cast<BYTE*>(moved);
        size = bytes;
        AdviseHugePages();
        return true;
    }
    // The whole memory, mapped on the first view (zero-filled) and kept until the object is
    // freed. A read-only mapping stays zero.
    BYTE* Base() {
        std::lock_guard<std::mutex> guard(baseLock);
        if (!base) {
            void* mapped = mmap(nullptr, static_cast<size_t>(size), PROT_READ | (canWrite ? PROT_WRITE : 0),
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped == MAP_FAILED) return nullptr;
            base = static_cast<BYTE*>(mapped);
            AdviseHugePages();
        }
        return base;
    }

    uint64_t size;
    bool canWrite;
    bool scratch = false;  // made for CreateScratchMapping: its callers overwrite what they reuse
    std::atomic<int> shares{1};  // the handle's and one per view
    std::mutex baseLock;
    BYTE* base = nullptr;

private:
    void AdviseHugePages() {
        if (size >= kHugePagesSize) madvise(base, static_cast<size_t>(size), MADV_HUGEPAGE);
    }
};

struct View {
    MappingObject* object;
    int count;  // MapViewOfFile may hand out the same address more than once
};

std::mutex viewsLock;
std::map<const void*, View>& Views() {
    static auto* views = new std::map<const void*, View>();
    return *views;
}

// Mappings kept for CreateScratchMapping, most recently released last, at most keptLimit (what
// the jobs running now asked for).
std::mutex keptLock;
size_t keptLimit = 0;
std::vector<MappingObject*>& Kept() {
    static auto* kept = new std::vector<MappingObject*>();
    return *kept;
}
std::atomic<uint64_t> reusedCount{0};

void ReleaseMapping(MappingObject* object) {
    // Only scratch mappings come back through CreateScratchMapping; keeping any other would
    // hold its memory for nobody.
    if (object->scratch && object->canWrite && object->size >= kReusableSize && object->base) {
        std::unique_lock<std::mutex> guard(keptLock);
        if (keptLimit > 0) {
            std::vector<MappingObject*>& kept = Kept();
            object->shares.store(1, std::memory_order_relaxed);
            kept.push_back(object);
            MappingObject* oldest = nullptr;
            if (kept.size() > keptLimit) {
                oldest = kept.front();
                kept.erase(kept.begin());
            }
            guard.unlock();
            delete oldest;
            return;
        }
    }
    delete object;
}

MappingObject* NewMappingObject(uint64_t size, bool writable) {
    if (size > static_cast<uint64_t>(SIZE_MAX / 2)) return nullptr;
    return new (std::nothrow) MappingObject(size, writable);
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR name) {
    uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    if (file != INVALID_HANDLE_VALUE || name || size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappingObject* object = NewMappingObject(size, protect == PAGE_READWRITE);
    if (!object) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return object;
}

HANDLE CreateScratchMapping(uint64_t bytes) {
    if (bytes == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<MappingObject*> tooSmall;
    {
        // The smallest kept one that fits, unless it would waste more than half of itself.
        std::lock_guard<std::mutex> guard(keptLock);
        std::vector<MappingObject*>& kept = Kept();
        size_t best = kept.size();
        for (size_t i = 0; i < kept.size(); i++) {
            uint64_t size = kept[i]->size;
            if (size >= bytes && size / 2 <= bytes && (best == kept.size() || size < kept[best]->size)) best = i;
        }
        if (best < kept.size()) {
            MappingObject* object = kept[best];
            kept.erase(kept.begin() + static_cast<ptrdiff_t>(best));
            reusedCount.fetch_add(1, std::memory_order_relaxed);
            return object;
        }
        // Kept ones too small for this page are likely too small for the next: the largest
        // grows (keeping the memory it has), the others go.
        for (size_t i = 0; i < kept.size();) {
            if (kept[i]->size < bytes) {
                tooSmall.push_back(kept[i]);
                kept.erase(kept.begin() + static_cast<ptrdiff_t>(i));
            } else {
                i++;
            }
        }
    }
    std::sort(tooSmall.begin(), tooSmall.end(), [](MappingObject* a, MappingObject* b) { return a->size > b->size; });
    MappingObject* grown = nullptr;
    if (!tooSmall.empty() && tooSmall.front()->Grow(bytes)) {
        grown = tooSmall.front();
        tooSmall.erase(tooSmall.begin());
        reusedCount.fetch_add(1, std::memory_order_relaxed);
    }
    for (MappingObject* object : tooSmall) delete object;
    if (grown) return grown;
    HANDLE made = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                     static_cast<DWORD>(bytes), nullptr);
    if (auto* object = static_cast<MappingObject*>(ObjectOfHandle(made, KernelObject::Kind_Mapping)))
        object->scratch = true;
    return made;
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
    if ((access & FILE_MAP_WRITE) && !object->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    BYTE* base = object->Base();
    if (!base) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* view = base + offset;
    object->Retain();
    std::lock_guard<std::mutex> guard(viewsLock);
    auto [it, added] = Views().try_emplace(view, View{object, 0});
    it->second.count++;
    return view;
}

BOOL UnmapViewOfFile(LPCVOID view) {
    MappingObject* object = nullptr;
    {
        std::lock_guard<std::mutex> guard(viewsLock);
        auto it = Views().find(view);
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        object = it->second.object;
        if (--it->second.count == 0) Views().erase(it);
    }
    object->Release();
    return TRUE;
}

uint64_t MappingSize(HANDLE mapping) {
    auto* object = static_cast<MappingObject*>(ObjectOfHandle(mapping, KernelObject::Kind_Mapping));
    return object ? object->size : 0;
}

MappingReuse::MappingReuse(size_t keep) : keep(keep ? keep : 1) {
    std::lock_guard<std::mutex> guard(keptLock);
    keptLimit += this->keep;
}

MappingReuse::~MappingReuse() {
    std::vector<MappingObject*> freed;
    {
        std::lock_guard<std::mutex> guard(keptLock);
        keptLimit -= keep;
        std::vector<MappingObject*>& kept = Kept();
        while (kept.size() > keptLimit) {
            freed.push_back(kept.front());
            kept.erase(kept.begin());
        }
    }
    for (MappingObject* object : freed) delete object;
}

size_t KeptMappingCount() {
    std::lock_guard<std::mutex> guard(keptLock);
    return Kept().size();
}

uint64_t ReusedMappingCount() { return reusedCount.load(std::memory_order_relaxed); }
