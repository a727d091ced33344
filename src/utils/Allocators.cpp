// The heap helpers behind a null allocator, and the arena allocator.
#include "utils/Allocators.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/InlineVec.h"

// Serves memory requests from the C heap or from an allocator object, and implements an arena that
// hands out slices of large blocks. The static helpers branch on a null allocator and otherwise
// forward to its virtual calls; the copying ones build on ObtainFrom. The arena links its blocks
// in a list, carves requests from the current one and releases them together in FreeAll, which its
// destructor also runs. Pointers from an arena therefore die with FreeAll, and giving them back
// earlier changes nothing.
void AbortOutOfMemory(const char* what, size_t bytes) {
    std::fprintf(stderr, "fatal: out of memory (%s, %zu)\n", what, bytes);
    std::fflush(stderr);
    std::abort();
}

void* MemAllocator::ObtainFrom(MemAllocator* allocator, size_t size) {
    // A zero size asks for one byte, since malloc(0) may return null and would look like
    // exhaustion.
    return allocator ? allocator->Obtain(size) : std::malloc(size ? size : 1);
}

void* MemAllocator::ResizeIn(MemAllocator* allocator, void* block, size_t newSize) {
    // On the heap a null result leaves the old block alive and still owned by the caller.
    return allocator ? allocator->Resize(block, newSize) : std::realloc(block, newSize ? newSize : 1);
}

void MemAllocator::GiveBackTo(MemAllocator* allocator, void* block) {
    if (!block) return;
    if (allocator) {
        allocator->GiveBack(block);
    } else {
        std::free(block);
    }
}

void* MemAllocator::ObtainZeroed(MemAllocator* allocator, size_t size) {
    if (!allocator) return std::calloc(size ? size : 1, 1);
    void* block = allocator->Obtain(size);
    if (block) std::memset(block, 0, size);
    return block;
}

void* MemAllocator::CopyBytes(MemAllocator* allocator, const void* data, size_t size) {
    if (!data) return nullptr;
    void* block = ObtainFrom(allocator, size);
    if (block && size) std::memcpy(block, data, size);
    return block;
}

char* MemAllocator::CopyText(MemAllocator* allocator, const char* text) {
    if (!text) return nullptr;
    return static_cast<char*>(CopyBytes(allocator, text, std::strlen(text) + 1));
}

ArenaAllocator::ArenaAllocator(size_t minBlockSize, size_t alignment)
    : minBlockSize(minBlockSize), alignment(alignment ? alignment : 8) {}

ArenaAllocator::~ArenaAllocator() { FreeAll(); }

// With alignment 8, 13 becomes 16 and 16 stays. The alignment must not be 0, so the constructor
// turns 0 into 8.
static size_t RoundUpTo(size_t n, size_t alignment) {
    size_t rest = n % alignment;
    if (rest == 0) return n;
    if (n > SIZE_MAX - (alignment - rest)) AbortOutOfMemory("ArenaAllocator: request too large", n);
    return n + (alignment - rest);
}

void* ArenaAllocator::Obtain(size_t size) {
    size_t rounded = RoundUpTo(size, alignment);
    if (!currentBlock || currentBlock->freeBytes < rounded) {
        // With a minimum of 65536, a 10-byte request opens a 65536-byte block and a 100000-byte
        // one a block of 100000. What was left in the previous block is not handed out any more.
        size_t dataSize = RoundUpTo(rounded > minBlockSize ? rounded : minBlockSize, alignment);
        size_t headerSize = RoundUpTo(sizeof(Block), alignment);
        if (dataSize > SIZE_MAX - headerSize) AbortOutOfMemory("ArenaAllocator: request too large", size);
        auto* block = static_cast<Block*>(std::calloc(1, headerSize + dataSize));
        if (!block) AbortOutOfMemory("ArenaAllocator", headerSize + dataSize);
        block->size = dataSize;
        block->freeBytes = dataSize;
        block->next = nullptr;
        if (currentBlock) {
            // Keep the chain whole when a big request lands before a partly used block.
            block->next = currentBlock->next;
            currentBlock->next = block;
        } else {
            firstBlock = block;
        }
        currentBlock = block;
    }
    size_t headerSize = RoundUpTo(sizeof(Block), alignment);
    char* data = reinterpret_cast<char*>(currentBlock) + headerSize;
    // Free bytes lie at the block's end: with size 64 and 48 free, the next slice starts at data +
    // 16.
    void* result = data + (currentBlock->size - currentBlock->freeBytes);
    currentBlock->freeBytes -= rounded;
    return result;
}

void* ArenaAllocator::Resize(void*, size_t) { return nullptr; }

void ArenaAllocator::GiveBack(void*) {}

void ArenaAllocator::FreeAll() {
    Block* block = firstBlock;
    while (block) {
        Block* next = block->next;
        std::free(block);
        block = next;
    }
    // Clearing both pointers lets a later Obtain start a new chain and makes a second FreeAll
    // harmless.
    firstBlock = nullptr;
    currentBlock = nullptr;
}

size_t ArenaAllocator::ReservedBytes() const {
    size_t total = 0;
    for (Block* block = firstBlock; block; block = block->next) total += block->size;
    return total;
}
