// The allocator of every MuPDF context of ours: no single block beyond a cap, whatever a header says.
#pragma once

#include <cstddef>

extern "C" {
#include <mupdf/fitz.h>
}

// Refuses (MuPDF then throws, and the caller's fz_catch gives its documented failure) every
// block above kMaxCodecAllocationBytes, or above the calling thread's allowance when that is
// larger. Safe from any thread.
fz_alloc_context* BoundedMupdfAllocator();

// While alive, MuPDF blocks of up to `bytes` may be allocated on the calling thread: for the
// page bitmap (and page-sized layers) an engine sized itself. Scopes nest.
class AllocationAllowance {
public:
    explicit AllocationAllowance(size_t bytes);
    ~AllocationAllowance();
    AllocationAllowance(const AllocationAllowance&) = delete;
    AllocationAllowance& operator=(const AllocationAllowance&) = delete;

private:
    size_t previous;
};
