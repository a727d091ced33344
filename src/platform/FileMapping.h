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
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);
// Size in bytes of a mapping, 0 for anything else.
uint64_t MappingSize(HANDLE mapping);
