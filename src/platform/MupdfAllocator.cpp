// The bounded MuPDF allocator and the per-thread allowance for page bitmaps.
#include "platform/MupdfAllocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/ResourceCaps.h"

namespace {

thread_local size_t threadAllowance = 0;

size_t Limit() { return threadAllowance > kMaxCodecAllocationBytes ? threadAllowance : kMaxCodecAllocationBytes; }

// Page-sized blocks (group layers, decoded images) are mapped on their own and unmapped when
// freed. Left to malloc, whose threshold for that grows to 32 MiB after the first such block is
// freed, each drawing thread's arena would keep the largest page it drew resident for the rest
// of the job. A large block starts kLargeOffset bytes into its mapping, where its length is
// stored; only pointers at that offset into a page are looked up among them.
constexpr size_t kLargeBlockBytes = size_t(1) << 20;
constexpr size_t kPageBytes = 4096;
constexpr size_t kLargeOffset = 64;  // keeps malloc's 16-byte alignment
constexpr size_t kHugePagesBytes = size_t(4) << 20;

std::mutex largeLock;
std::unordered_set<uintptr_t>& LargeBlocks() {
    static auto* blocks = new std::unordered_set<uintptr_t>();
    return *blocks;
}

size_t MappedLength(size_t size) { return (size + kLargeOffset + kPageBytes - 1) & ~(kPageBytes - 1); }
size_t& StoredLength(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kLargeOffset); }

bool IsLargeBlock(void* p) {
    if (((uintptr_t)p & (kPageBytes - 1)) != kLargeOffset) return false;
    std::lock_guard<std::mutex> guard(largeLock);
    return LargeBlocks().count((uintptr_t)p) != 0;
}

void* NewLargeBlock(size_t size) {
    if (size > SIZE_MAX - kLargeOffset - kPageBytes) return nullptr;
    size_t length = MappedLength(size);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    // Fewer faults in 2 MiB pages: such a block is mostly a page-sized layer, cleared at once.
    if (length >= kHugePagesBytes) madvise(base, length, MADV_HUGEPAGE);
    void* block = static_cast<char*>(base) + kLargeOffset;
    StoredLength(block) = length;
    try {
        std::lock_guard<std::mutex> guard(largeLock);
        LargeBlocks().insert((uintptr_t)block);
    } catch (...) {
        munmap(base, length);
        return nullptr;
    }
    return block;
}

void FreeLargeBlock(void* block) {
    {
        std::lock_guard<std::mutex> guard(largeLock);
        LargeBlocks().erase((uintptr_t)block);
    }
    munmap(static_cast<char*>(block) - kLargeOffset, StoredLength(block));
}

// A large block grown or shrunk in place or moved by the kernel; null (the block unchanged)
// when it cannot be.
void* ResizeLargeBlock(void* block, size_t size) {
    if (size > SIZE_MAX - kLargeOffset - kPageBytes) return nullptr;
    size_t length = MappedLength(size);
    void* base = static_cast<char*>(block) - kLargeOffset;
    std::lock_guard<std::mutex> guard(largeLock);
    void* moved = mremap(base, StoredLength(block), length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    void* resized = static_cast<char*>(moved) + kLargeOffset;
    StoredLength(resized) = length;
    if (resized != block) {
        // The same node back into the same buckets: nothing is allocated, nothing can throw.
        auto node = LargeBlocks().extract((uintptr_t)block);
        node.value() = (uintptr_t)resized;
        LargeBlocks().insert(std::move(node));
    }
    return resized;
}

void* BoundedMalloc(void*, size_t size) {
    if (size > Limit()) return nullptr;
    return size >= kLargeBlockBytes ? NewLargeBlock(size) : std::malloc(size);
}

void* BoundedRealloc(void*, void* old, size_t size) {
    if (size > Limit()) return nullptr;
    bool large = size >= kLargeBlockBytes;
    if (old && IsLargeBlock(old)) {
        if (large) return ResizeLargeBlock(old, size);
        void* small = std::malloc(size);
        if (!small) return nullptr;
        std::memcpy(small, old, size);  // smaller than the block
        FreeLargeBlock(old);
        return small;
    }
    if (!large || !old) return large ? NewLargeBlock(size) : std::realloc(old, size);
    void* block = NewLargeBlock(size);
    if (!block) return nullptr;
    size_t used = malloc_usable_size(old);
    std::memcpy(block, old, used < size ? used : size);
    std::free(old);
    return block;
}

void BoundedFree(void*, void* p) {
    if (p && IsLargeBlock(p))
        FreeLargeBlock(p);
    else
        std::free(p);
}

fz_alloc_context boundedAllocator = {nullptr, BoundedMalloc, BoundedRealloc, BoundedFree};

}  // namespace

fz_alloc_context* BoundedMupdfAllocator() { return &boundedAllocator; }

AllocationAllowance::AllocationAllowance(size_t bytes) : previous(threadAllowance) {
    if (bytes > threadAllowance) threadAllowance = bytes;
}

AllocationAllowance::~AllocationAllowance() { threadAllowance = previous; }
