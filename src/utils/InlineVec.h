// Growable array of trivially copyable elements with inline room for 16 (15 plus a zero pad).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "utils/Allocators.h"

// Ends the process with a clear message on stderr; used when a container cannot grow, since
// callers rely on growth always succeeding.
[[noreturn]] void AbortOutOfMemory(const char* what, size_t bytes);

// Invariant: storage always holds capacity + 1 elements and every slot from length up to
// capacity is zero, so an InlineVec<char> is always a terminated string and an InlineVec of
// pointers always ends with a null.
template <typename T>
class InlineVec {
    static_assert(std::is_trivially_copyable_v<T>, "InlineVec holds plain data only");

public:
    static constexpr size_t kInlineCount = 16;

    explicit InlineVec(size_t capacityHint = 0, MemAllocator* allocator = nullptr)
        : capacityHint(capacityHint), allocator(allocator) {
        std::memset(static_cast<void*>(inlineBuffer), 0, sizeof(inlineBuffer));
        elements = inlineBuffer;
    }
    InlineVec(const InlineVec& other) : capacityHint(other.capacityHint), allocator(other.allocator) {
        std::memset(static_cast<void*>(inlineBuffer), 0, sizeof(inlineBuffer));
        elements = inlineBuffer;
        AddAll(other.elements, other.length);
    }
    InlineVec& operator=(const InlineVec& other) {
        if (this != &other) {
            ClearToInline();
            AddAll(other.elements, other.length);
        }
        return *this;
    }
    InlineVec(InlineVec&& other) noexcept : capacityHint(other.capacityHint), allocator(other.allocator) {
        std::memset(static_cast<void*>(inlineBuffer), 0, sizeof(inlineBuffer));
        elements = inlineBuffer;
        TakeStorageOf(other);
    }
    InlineVec& operator=(InlineVec&& other) noexcept {
        if (this != &other) {
            FreeStorage();
            allocator = other.allocator;
            capacityHint = other.capacityHint;
            TakeStorageOf(other);
        }
        return *this;
    }
    ~InlineVec() { FreeStorage(); }

    // Makes sure `needed` elements fit. Never returns false: a growth that cannot happen
    // ends the process (see AbortOutOfMemory).
    bool MakeRoomFor(size_t needed) {
        if (capacity >= needed) return true;
        size_t newCapacity = capacity * 2 > needed ? capacity * 2 : needed;
        if (newCapacity < capacityHint) newCapacity = capacityHint;
        if (newCapacity + 1 >= SIZE_MAX / sizeof(T) || newCapacity + 1 > 0x7FFFFFFF)
            AbortOutOfMemory("InlineVec: requested capacity too large", newCapacity);
        size_t bytes = (newCapacity + 1) * sizeof(T);
        T* storage;
        if (elements == inlineBuffer) {
            storage = static_cast<T*>(MemAllocator::ObtainFrom(allocator, bytes));
            if (!storage) AbortOutOfMemory("InlineVec", bytes);
            std::memcpy(static_cast<void*>(storage), inlineBuffer, length * sizeof(T));
        } else {
            storage = static_cast<T*>(MemAllocator::ResizeIn(allocator, elements, bytes));
            if (!storage && allocator) {
                // Allocators that cannot resize (the arena) get a new block and a copy.
                storage = static_cast<T*>(allocator->Obtain(bytes));
                if (storage) {
                    std::memcpy(static_cast<void*>(storage), elements, length * sizeof(T));
                    allocator->GiveBack(elements);
                }
            }
            if (!storage) AbortOutOfMemory("InlineVec", bytes);
        }
        std::memset(static_cast<void*>(storage + length), 0, (newCapacity + 1 - length) * sizeof(T));
        elements = storage;
        capacity = newCapacity;
        return true;
    }

    // Opens `count` zeroed slots at index and returns the first. An index beyond the length
    // first extends the array with zero elements up to it.
    T* OpenGapAt(size_t index, size_t count) {
        size_t newLength = (index > length ? index : length) + count;
        MakeRoomFor(newLength);
        if (index < length) {
            std::memmove(static_cast<void*>(elements + index + count), elements + index, (length - index) * sizeof(T));
        }
        std::memset(static_cast<void*>(elements + index), 0, count * sizeof(T));
        length = newLength;
        return elements + index;
    }
    // Same as OpenGapAt at the end.
    T* AppendBlank(size_t count) { return OpenGapAt(length, count); }
    void InsertAt(size_t index, const T& element) { *OpenGapAt(index, 1) = element; }
    void AddLast(const T& element) {
        MakeRoomFor(length + 1);
        elements[length++] = element;
    }
    void AddAll(const T* source, size_t count) {
        if (count == 0) return;
        T* slots = AppendBlank(count);
        std::memcpy(static_cast<void*>(slots), source, count * sizeof(T));
    }
    // Removes `count` elements at index (clamped to the length).
    void CloseGapAt(size_t index, size_t count) {
        if (index >= length) return;
        if (count > length - index) count = length - index;
        std::memmove(static_cast<void*>(elements + index), elements + index + count, (length - index - count) * sizeof(T));
        length -= count;
        std::memset(static_cast<void*>(elements + length), 0, count * sizeof(T));
    }
    T RemoveLast() {
        T last = elements[length - 1];
        CloseGapAt(length - 1, 1);
        return last;
    }
    // Frees heap storage and goes back to the empty inline buffer.
    void ClearToInline() {
        FreeStorage();
        elements = inlineBuffer;
        capacity = kInlineCount - 1;
        length = 0;
        std::memset(static_cast<void*>(inlineBuffer), 0, sizeof(inlineBuffer));
    }
    // Hands the elements (zero-terminated) to the caller as a new heap block to free();
    // the array becomes empty. Null only when memory is exhausted.
    T* StealData() {
        T* result;
        if (elements == inlineBuffer || allocator) {
            result = static_cast<T*>(MemAllocator::CopyBytes(nullptr, elements, (length + 1) * sizeof(T)));
            ClearToInline();
        } else {
            result = elements;
            elements = inlineBuffer;
            capacity = kInlineCount - 1;
            length = 0;
            std::memset(static_cast<void*>(inlineBuffer), 0, sizeof(inlineBuffer));
        }
        return result;
    }
    // Index of the first element equal to `element` at or after `start`, or -1.
    ptrdiff_t Find(const T& element, size_t start = 0) const {
        for (size_t i = start; i < length; i++) {
            if (std::memcmp(&elements[i], &element, sizeof(T)) == 0) return static_cast<ptrdiff_t>(i);
        }
        return -1;
    }
    bool Contains(const T& element) const { return Find(element) >= 0; }
    void Reverse() {
        for (size_t i = 0, j = length; i + 1 < j; i++, j--) {
            T t = elements[i];
            elements[i] = elements[j - 1];
            elements[j - 1] = t;
        }
    }

    size_t Size() const { return length; }
    size_t size() const { return length; }
    bool IsEmpty() const { return length == 0; }
    T* Data() { return elements; }
    const T* Data() const { return elements; }
    T& At(size_t i) { return elements[i]; }
    const T& At(size_t i) const { return elements[i]; }
    T& operator[](size_t i) { return elements[i]; }
    const T& operator[](size_t i) const { return elements[i]; }
    T& Last() { return elements[length - 1]; }
    const T& Last() const { return elements[length - 1]; }
    T* begin() { return elements; }
    T* end() { return elements + length; }
    const T* begin() const { return elements; }
    const T* end() const { return elements + length; }
    bool UsesInlineBuffer() const { return elements == inlineBuffer; }
    size_t Capacity() const { return capacity; }
    MemAllocator* Allocator() const { return allocator; }

protected:
    size_t length = 0;
    size_t capacity = kInlineCount - 1;
    size_t capacityHint = 0;
    T* elements;
    T inlineBuffer[kInlineCount];
    MemAllocator* allocator = nullptr;

private:
    void FreeStorage() {
        if (elements != inlineBuffer) MemAllocator::GiveBackTo(allocator, elements);
        elements = inlineBuffer;
    }
    void TakeStorageOf(InlineVec& other) {
        if (other.elements == other.inlineBuffer) {
            std::memcpy(static_cast<void*>(inlineBuffer), other.inlineBuffer, sizeof(inlineBuffer));
            elements = inlineBuffer;
        } else {
            elements = other.elements;
        }
        length = other.length;
        capacity = other.capacity;
        other.elements = other.inlineBuffer;
        other.length = 0;
        other.capacity = kInlineCount - 1;
        std::memset(static_cast<void*>(other.inlineBuffer), 0, sizeof(other.inlineBuffer));
    }
};
