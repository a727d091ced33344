// InlineVec growth, gaps and storage invariants; the arena allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "utils/Allocators.h"
#include "utils/InlineVec.h"

namespace {

// Every slot from the length to the capacity (the pad included) must be zero.
template <typename T>
void ExpectZeroTail(const InlineVec<T>& v) {
    // The bound is inclusive because Data() has one slot more than Capacity(). An empty inline
    // vector of capacity 15 therefore has 16 slots checked, 0 to 15.
    for (size_t i = v.Size(); i <= v.Capacity(); i++) EXPECT_EQ(v.Data()[i], T{}) << "slot " << i;
}

// Fills the inline buffer exactly to its 15 slots before adding one more, so growth that came one
// element early or late would fail. The step from 15 to 30 is a doubling.
TEST(InlineVecTest, SixteenthElementMovesToHeapWithCapacity30) {
    InlineVec<int> v;
    EXPECT_TRUE(v.UsesInlineBuffer());
    EXPECT_EQ(v.Capacity(), 15u);
    for (int i = 1; i <= 15; i++) v.AddLast(i);
    EXPECT_TRUE(v.UsesInlineBuffer());
    ExpectZeroTail(v);
    v.AddLast(16);
    EXPECT_FALSE(v.UsesInlineBuffer());
    EXPECT_EQ(v.Capacity(), 30u);
    EXPECT_EQ(v.Size(), 16u);
    // The values must survive the move from the inline buffer to the heap.
    for (int i = 0; i < 16; i++) EXPECT_EQ(v[i], i + 1);
    ExpectZeroTail(v);
}

// 16 is one more than the inline buffer holds. Without the hint this growth would give 30, as in
// the test above; the hint raises it to 100.
TEST(InlineVecTest, CapacityHintIsTheLeastGrowth) {
    InlineVec<char> v(100);
    v.AppendBlank(16);
    EXPECT_EQ(v.Capacity(), 100u);
    ExpectZeroTail(v);
}

TEST(InlineVecTest, GapsMoveTheTailAndKeepTheZeroPad) {
    struct Case {
        const char* start;
        size_t index;
        size_t count;
        bool open;  // else close
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 2, 3, true, "ab\0\0\0cdef"},
        {"abc", 5, 2, true, "abc\0\0\0\0"},  // beyond the length: zero-filled up to the index
        {"abcdef", 1, 2, false, "adef"},
        {"abcdef", 4, 10, false, "abcd"},  // clamped at the end
        {"abc", 7, 1, false, "abc"},       // past the end: nothing
    };
    for (const auto& c : cases) {
        InlineVec<char> v;
        v.AddAll(c.start, std::strlen(c.start));
        if (c.open) {
            v.OpenGapAt(c.index, c.count);
        } else {
            v.CloseGapAt(c.index, c.count);
        }
        // strlen cannot measure an opened gap, since the expected text holds zero bytes. Opening 3
        // at index 2 of "abcdef" gives max(6, 2) + 3 = 9; opening 2 at index 5 of "abc" gives
        // max(3, 5) + 2 = 7.
        size_t expectedLength = c.open ? std::max(std::strlen(c.start), c.index) + c.count
                                       : std::strlen(c.expected);
        ASSERT_EQ(v.Size(), expectedLength) << c.start << " at " << c.index;
        EXPECT_EQ(std::memcmp(v.Data(), c.expected, expectedLength), 0) << c.start << " at " << c.index;
        ExpectZeroTail(v);
    }
}

TEST(InlineVecTest, CopiesAndMovesKeepTheirOwnStorage) {
    // 3 elements stay in the inline buffer and 40 need the heap, so both kinds of storage are
    // copied and moved.
    for (int count : {3, 40}) {
        InlineVec<int> original;
        for (int i = 0; i < count; i++) original.AddLast(i * 7);
        InlineVec<int> copy(original);
        // Writing through the copy shows whether it shares storage with the original.
        copy[0] = -1;
        EXPECT_EQ(original[0], 0);
        InlineVec<int> moved(std::move(copy));
        // The source is read after the move on purpose: it has to be left empty and back on its
        // inline buffer.
        EXPECT_EQ(copy.Size(), 0u);
        EXPECT_TRUE(copy.UsesInlineBuffer());
        ASSERT_EQ(moved.Size(), static_cast<size_t>(count));
        EXPECT_EQ(moved[0], -1);
        EXPECT_EQ(moved[count - 1], (count - 1) * 7);
        // A moved inline array must point into its own buffer, not the source's.
        moved.AddLast(99);
        EXPECT_EQ(moved.Last(), 99);
        InlineVec<int> assigned;
        assigned = moved;
        EXPECT_EQ(assigned.Size(), moved.Size());
        ExpectZeroTail(assigned);
    }
}

// The caller releases the block with std::free in both rounds, so 5 characters held inline have to
// be handed over in a heap block too. strlen finds the length only if a zero follows the last
// character.
TEST(InlineVecTest, StealDataHandsOverATerminatedHeapBlock) {
    for (size_t length : {size_t{5}, size_t{50}}) {
        InlineVec<char> v;
        for (size_t i = 0; i < length; i++) v.AddLast('x');
        char* data = v.StealData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::strlen(data), length);
        EXPECT_EQ(v.Size(), 0u);
        EXPECT_TRUE(v.UsesInlineBuffer());
        std::free(data);
    }
}

TEST(InlineVecTest, ClearToInlineReturnsToTheEmptyInlineState) {
    InlineVec<int> v;
    for (int i = 0; i < 100; i++) v.AddLast(i);
    v.ClearToInline();
    EXPECT_TRUE(v.UsesInlineBuffer());
    EXPECT_EQ(v.Capacity(), 15u);
    EXPECT_EQ(v.Size(), 0u);
    ExpectZeroTail(v);
}

// EXPECT_DEATH runs the call in a child process and looks for the text in its error output. The
// size asked for is 2^31, one more than a signed 32-bit integer can hold.
TEST(InlineVecDeathTest, GrowthPastTheSizeLimitEndsTheProcessWithAMessage) {
    InlineVec<int> v;
    EXPECT_DEATH(v.MakeRoomFor(size_t{0x80000000}), "InlineVec");
}

// Counts calls so that the test can see the container went through the allocator.
class CountingAllocator : public MemAllocator {
public:
    void* Obtain(size_t size) override {
        obtained++;
        return std::malloc(size);
    }
    void* Resize(void* block, size_t size) override {
        resized++;
        return std::realloc(block, size);
    }
    void GiveBack(void* block) override {
        givenBack++;
        std::free(block);
    }
    int obtained = 0, resized = 0, givenBack = 0;
};

// The first heap block comes from Obtain and later growth goes through Resize, so obtained stays
// at 1. The inner scope destroys the vector before givenBack is read.
TEST(InlineVecTest, HeapStorageComesFromTheAllocator) {
    CountingAllocator allocator;
    {
        InlineVec<int> v(0, &allocator);
        for (int i = 0; i < 100; i++) v.AddLast(i);
        EXPECT_EQ(allocator.obtained, 1);
        EXPECT_GE(allocator.resized, 1);
    }
    EXPECT_EQ(allocator.givenBack, 1);
}

TEST(ArenaAllocatorTest, BlocksAreAlignedZeroedAndChained) {
    ArenaAllocator arena(1024, 16);
    std::vector<char*> blocks;
    // The sizes lie on both sides of the 16-byte alignment, and a small request follows the
    // 5000-byte one to show that the arena still serves it.
    for (size_t size : {1, 15, 16, 17, 1000, 5000, 3}) {
        auto* p = static_cast<char*>(arena.Obtain(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        for (size_t i = 0; i < size; i++) ASSERT_EQ(p[i], 0) << size;
        std::memset(p, 0xAB, size);  // overlapping blocks would be caught by the checks above
        blocks.push_back(p);
    }
    // 5000 bytes does not fit in the minimum block: it got a block of its own.
    EXPECT_GE(arena.ReservedBytes(), 1024u + 5008u);
    EXPECT_EQ(arena.Resize(blocks[0], 100), nullptr);
    arena.FreeAll();
    EXPECT_EQ(arena.ReservedBytes(), 0u);
}

TEST(ArenaAllocatorTest, BacksAnInlineVecThatGrowsSeveralTimes) {
    // Declared before the vector so that it is destroyed after it; the vector's elements live in
    // the arena's memory.
    ArenaAllocator arena;
    InlineVec<int> v(0, &arena);  // the arena cannot resize: growth must copy instead
    for (int i = 0; i < 1000; i++) v.AddLast(i);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(v[i], i);
}

}  // namespace
