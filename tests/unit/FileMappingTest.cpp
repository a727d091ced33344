// Page-file-backed mappings: views outlive handles, and during a print job released mappings
// are handed out again instead of fresh memory, within limits.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/FileMapping.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;

// A scratch mapping with its first byte set, released again; returns that byte's address.
void* UseAndRelease(uint64_t bytes, BYTE mark) {
    HANDLE mapping = CreateScratchMapping(bytes);
    if (!mapping) return nullptr;
    auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view) view[0] = mark;
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return view;
}

TEST(FileMappingTest, ViewsKeepTheMemoryAfterTheHandleCloses) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* whole = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* inner = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 5000, 100));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(whole[5000], 0);  // zero-filled
    whole[5000] = 42;
    EXPECT_EQ(inner[0], 42);
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_EQ(inner[0], 42);
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_EQ(inner[0], 42);
    EXPECT_TRUE(UnmapViewOfFile(inner));
    EXPECT_FALSE(UnmapViewOfFile(inner));
    // Read-only mappings refuse writable views.
    HANDLE readOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_READ, 0, 4096, 0), nullptr);  // beyond the end
    CloseHandle(readOnly);
}

TEST(FileMappingTest, ScratchMappingsAreReusedOnlyDuringAJob) {
    // Without a job, fresh memory every time.
    uint64_t reused = ReusedMappingCount();
    UseAndRelease(4 * kMiB, 7);
    EXPECT_EQ(KeptMappingCount(), 0u);
    HANDLE fresh = CreateScratchMapping(4 * kMiB);
    auto* view = static_cast<BYTE*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    UnmapViewOfFile(view);
    CloseHandle(fresh);
    EXPECT_EQ(ReusedMappingCount(), reused);

    {
        MappingReuse job(2);
        void* first = UseAndRelease(4 * kMiB, 9);
        EXPECT_EQ(KeptMappingCount(), 1u);
        struct Case {
            uint64_t bytes;
            bool reused;  // the kept 4 MiB one comes back, with its old contents
        } cases[] = {
            {4 * kMiB, true},
            {3 * kMiB, true},
            {kMiB + 1, false},  // it would waste more than half of itself
            {2 * kMiB, true},
        };
        for (const Case& c : cases) {
            HANDLE mapping = CreateScratchMapping(c.bytes);
            ASSERT_NE(mapping, nullptr);
            auto* bytes = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(bytes == first, c.reused) << c.bytes;
            EXPECT_GE(MappingSize(mapping), c.bytes);
            if (c.reused) EXPECT_EQ(bytes[0], 9) << c.bytes;
            UnmapViewOfFile(bytes);
            CloseHandle(mapping);
        }
        EXPECT_EQ(KeptMappingCount(), 2u);  // the 4 MiB one and the one made for kMiB + 1
        // A page larger than every kept one: the largest grows for it, with the memory it has
        // (its old first byte is still there), the others are given up.
        HANDLE larger = CreateScratchMapping(8 * kMiB);
        auto* largerView = static_cast<BYTE*>(MapViewOfFile(larger, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(largerView, nullptr);
        EXPECT_EQ(MappingSize(larger), 8 * kMiB);
        EXPECT_EQ(largerView[0], 9);
        largerView[8 * kMiB - 1] = 1;  // the new part is there
        UnmapViewOfFile(largerView);
        CloseHandle(larger);
        EXPECT_EQ(KeptMappingCount(), 1u);
        // Small mappings are cheap and never kept, nor those made for callers that did not ask
        // for old memory; memory held by a view comes back when the view goes, not when the
        // handle is closed.
        UseAndRelease(64 * 1024, 1);
        EXPECT_EQ(KeptMappingCount(), 1u);
        HANDLE plain = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4 * kMiB, nullptr);
        void* plainView = MapViewOfFile(plain, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        ASSERT_NE(plainView, nullptr);
        UnmapViewOfFile(plainView);
        CloseHandle(plain);
        EXPECT_EQ(KeptMappingCount(), 1u);
        HANDLE held = CreateScratchMapping(8 * kMiB);
        void* heldView = MapViewOfFile(held, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        CloseHandle(held);
        EXPECT_EQ(KeptMappingCount(), 0u);
        UnmapViewOfFile(heldView);
        EXPECT_EQ(KeptMappingCount(), 1u);
        {
            MappingReuse nested(1);  // a second job at the same time
        }
        EXPECT_EQ(KeptMappingCount(), 1u);
        // No more are kept than the jobs asked for: the oldest go first.
        HANDLE three[3];
        void* views[3];
        for (int i = 0; i < 3; i++) {
            three[i] = CreateScratchMapping(2 * kMiB);
            views[i] = MapViewOfFile(three[i], FILE_MAP_ALL_ACCESS, 0, 0, 0);
        }
        for (int i = 0; i < 3; i++) {
            UnmapViewOfFile(views[i]);
            CloseHandle(three[i]);
        }
        EXPECT_EQ(KeptMappingCount(), 2u);
    }
    EXPECT_EQ(KeptMappingCount(), 0u);  // the last job frees them
    EXPECT_GT(ReusedMappingCount(), reused);
    EXPECT_EQ(CreateScratchMapping(0), nullptr);
}

}  // namespace
