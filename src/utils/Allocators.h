// Where containers get memory: the allocator interface and the arena that frees everything at once.
#pragma once

#include <cstddef>

// Memory source for InlineVec and other containers. A null MemAllocator* everywhere means
// the C runtime heap (malloc/realloc/free).
class MemAllocator {
public:
    virtual ~MemAllocator() = default;
    virtual void* Obtain(size_t size) = 0;
    // May return null when resizing is not supported (ArenaAllocator).
    virtual void* Resize(void* block, size_t newSize) = 0;
    virtual void GiveBack(void* block) = 0;

    // Helpers that treat a null allocator as the heap.
    static void* ObtainFrom(MemAllocator* allocator, size_t size);
    static void* ResizeIn(MemAllocator* allocator, void* block, size_t newSize);
    static void GiveBackTo(MemAllocator* allocator, void* block);
    // Zero-filled block of `size` bytes (the heap's calloc when allocator is null).
    static void* ObtainZeroed(MemAllocator* allocator, size_t size);
    // Copy of `size` bytes; null when data is null or memory is exhausted.
    static void* CopyBytes(MemAllocator* allocator, const void* data, size_t size);
    // Copy of a zero-terminated 8-bit string.
    static char* CopyText(MemAllocator* allocator, const char* text);
};

// Hands out memory carved from large zero-filled blocks; everything is freed when the arena
// is destroyed (or FreeAll is called). Not thread-safe. A block that cannot be allocated
// ends the process with a message on stderr: callers never check Obtain's result.
class ArenaAllocator : public MemAllocator {
public:
    explicit ArenaAllocator(size_t minBlockSize = 64 * 1024, size_t alignment = 8);
    ~ArenaAllocator() override;
    ArenaAllocator(const ArenaAllocator&) = delete;
    ArenaAllocator& operator=(const ArenaAllocator&) = delete;

    void* Obtain(size_t size) override;
    void* Resize(void* block, size_t newSize) override;  // always null
    void GiveBack(void* block) override;                 // does nothing
    void FreeAll();
    // Total bytes of data in all blocks (for tests and diagnostics).
    size_t ReservedBytes() const;

    struct Block {
        Block* next;
        size_t size;
        size_t freeBytes;
        // data follows
    };

private:
    size_t minBlockSize;
    size_t alignment;
    Block* currentBlock = nullptr;
    Block* firstBlock = nullptr;
};
