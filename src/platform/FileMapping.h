// Page-file-backed file mappings (anonymous shared memory) and views of them.
#pragma once

#include "platform/Handles.h"
#include "platform/WinTypes.h"

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

// Only file == INVALID_HANDLE_VALUE (memory not backed by a file) is supported; the size is
// sizeHigh:sizeLow bytes (> 0), zero-filled. Names are not supported (must be null).
HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR name);
// View of `bytes` bytes (0: to the end) at any offset inside the mapping; null on failure.
// Views are windows into one mapping of the whole memory, so views at the same offset share
// their address; each MapViewOfFile still takes one UnmapViewOfFile. The mapping lives on,
// with its memory, until its handle is closed and its last view is unmapped, in any order.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);
// Size in bytes of a mapping, 0 for anything else.
uint64_t MappingSize(HANDLE mapping);

// A read-write mapping of at least `bytes` bytes for a caller that overwrites all of them (a
// page renderer): while a MappingReuse is alive it may be one released earlier, with its old
// contents, so that the kernel does not hand out and clear fresh pages for every page drawn.
// Otherwise, and when none fits, a new zero-filled one.
HANDLE CreateScratchMapping(uint64_t bytes);

// While one of these lives (one per print job), released scratch mappings of 1 MiB or more
// are kept for CreateScratchMapping: at most `keep` more than before it (kept memory stays resident,
// so a job asks for about as many as it has pages in flight). When the last one ends they
// are freed.
class MappingReuse {
public:
    explicit MappingReuse(size_t keep);
    ~MappingReuse();
    MappingReuse(const MappingReuse&) = delete;
    MappingReuse& operator=(const MappingReuse&) = delete;

private:
    const size_t keep;
};

// Mappings kept for reuse right now, and how many CreateScratchMapping has handed out again
// since the process started (for tests).
size_t KeptMappingCount();
uint64_t ReusedMappingCount();
