// MuPDF's allocator: blocks keep their bytes when resized across the size at which they get a
// mapping of their own, and a freed page-sized block is unmapped at once.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/MupdfAllocator.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

void Fill(unsigned char* p, size_t bytes) {
    for (size_t i = 0; i < bytes; i++) p[i] = (unsigned char)(i * 7 + 3);
}

// The first index where the bytes differ from Fill's, or bytes when none does.
size_t FirstDifference(const unsigned char* p, size_t bytes) {
    for (size_t i = 0; i < bytes; i++)
        if (p[i] != (unsigned char)(i * 7 + 3)) return i;
    return bytes;
}

struct ResizeCase {
    const char* what;
    size_t from;
    size_t to;
};

TEST(MupdfAllocator, ResizedBlocksKeepTheirBytes) {
    const ResizeCase cases[] = {
        {"small to small", 100, 4 * kKiB},
        {"small to large", 512 * kKiB, 3 * kMiB},
        {"large to larger", 2 * kMiB, 9 * kMiB},
        {"large to smaller large", 9 * kMiB, 1 * kMiB},
        {"large to small", 3 * kMiB, 100 * kKiB},
        {"just below to just at the threshold", kMiB - 1, kMiB},
    };
    fz_alloc_context* alloc = BoundedMupdfAllocator();
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto* block = static_cast<unsigned char*>(alloc->malloc(alloc->user, c.from));
        ASSERT_NE(block, nullptr);
        Fill(block, c.from);
        auto* resized = static_cast<unsigned char*>(alloc->realloc(alloc->user, block, c.to));
        ASSERT_NE(resized, nullptr);
        size_t kept = c.from < c.to ? c.from : c.to;
        EXPECT_EQ(FirstDifference(resized, kept), kept);
        std::memset(resized, 0xAB, c.to);  // the whole new size is writable
        alloc->free(alloc->user, resized);
    }
}

TEST(MupdfAllocator, FreedLargeBlockGoesBackToTheSystem) {
    fz_alloc_context* alloc = BoundedMupdfAllocator();
    auto* block = static_cast<unsigned char*>(alloc->malloc(alloc->user, 8 * kMiB));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 8 * kMiB);
    void* page = (void*)((uintptr_t)block & ~(uintptr_t)4095);
    unsigned char resident = 0;
    ASSERT_EQ(mincore(page, 4096, &resident), 0);
    alloc->free(alloc->user, block);
    errno = 0;
    EXPECT_EQ(mincore(page, 4096, &resident), -1) << "the block's memory is still mapped";
    EXPECT_EQ(errno, ENOMEM);
}

TEST(MupdfAllocator, NullAndSmallBlocksFreeAsUsual) {
    fz_alloc_context* alloc = BoundedMupdfAllocator();
    alloc->free(alloc->user, nullptr);
    // Many small blocks: some land 64 bytes into a page, where large blocks start.
    void* blocks[4096];
    for (void*& b : blocks) {
        b = alloc->malloc(alloc->user, 48);
        ASSERT_NE(b, nullptr);
    }
    for (void* b : blocks) alloc->free(alloc->user, b);
    void* grown = alloc->realloc(alloc->user, nullptr, 2 * kMiB);
    ASSERT_NE(grown, nullptr);
    alloc->free(alloc->user, grown);
}

}  // namespace
