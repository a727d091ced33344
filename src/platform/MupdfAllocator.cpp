// The bounded MuPDF allocator and the per-thread allowance for page bitmaps.
#include "platform/MupdfAllocator.h"

#include <cstdlib>

#include "platform/ResourceCaps.h"

namespace {

thread_local size_t threadAllowance = 0;

size_t Limit() { return threadAllowance > kMaxCodecAllocationBytes ? threadAllowance : kMaxCodecAllocationBytes; }

void* BoundedMalloc(void*, size_t size) { return size > Limit() ? nullptr : std::malloc(size); }
void* BoundedRealloc(void*, void* old, size_t size) { return size > Limit() ? nullptr : std::realloc(old, size); }
void BoundedFree(void*, void* p) { std::free(p); }

fz_alloc_context boundedAllocator = {nullptr, BoundedMalloc, BoundedRealloc, BoundedFree};

}  // namespace

fz_alloc_context* BoundedMupdfAllocator() { return &boundedAllocator; }

AllocationAllowance::AllocationAllowance(size_t bytes) : previous(threadAllowance) {
    if (bytes > threadAllowance) threadAllowance = bytes;
}

AllocationAllowance::~AllocationAllowance() { threadAllowance = previous; }
