// Files, directories and paths with the Windows calls' names and semantics, over POSIX.
// Paths are UTF-16 here and UTF-8 at the OS; "/" is the separator.
#pragma once

#include <cstdio>
#include <string>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    WCHAR cFileName[MAX_PATH];  // truncated (terminated) when the name is longer
} WIN32_FIND_DATAW;

// Path bytes for the OS (empty for null): UTF-8, except that the lone surrogates
// U+DC80..U+DCFF stand for the single bytes 80..FF of names that are not UTF-8.
std::string PathToUtf8(LPCWSTR path);
// UTF-16 form of a path from the OS; bytes that are not UTF-8 become U+DC80..U+DCFF.
std::u16string PathFromUtf8(const char* path);
// FILETIME ticks for POSIX seconds + nanoseconds.
int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, void* security, DWORD disposition, DWORD attributes,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* countRead, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* countWritten, void* overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// POSIX descriptor of a file handle, -1 for others (for libraries that take descriptors).
int DescriptorOfFile(HANDLE file);

DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void* info);
BOOL DeleteFileW(LPCWSTR path);
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
BOOL CreateDirectoryW(LPCWSTR path, void* security);
BOOL RemoveDirectoryW(LPCWSTR path);

// Absolute path with "." and ".." folded (no file system access besides the current
// directory). Returns the length without the terminator when it fits, else the size needed
// including it; 0 on failure. *filePart (optional) points at the last component.
DWORD GetFullPathNameW(LPCWSTR path, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
// The path with symbolic links resolved; 0 when it does not exist. Same length rules.
DWORD GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD bufferLength);
// No 8.3 names exist: same as GetLongPathNameW.
DWORD GetShortPathNameW(LPCWSTR path, LPWSTR buffer, DWORD bufferLength);
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
// $TMPDIR (default /tmp) with a trailing "/".
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// Room on the file system holding `directory` (statvfs): what the caller may still write, its
// size and what is free in all. Any of the outputs may be null.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes);
// Creates a new empty file "<dir>/<prefix>XXXXXX" (mkstemp) and stores its path in buffer
// (at least MAX_PATH units). Returns non-zero on success.
UINT GetTempFileNameW(LPCWSTR directory, LPCWSTR prefix, UINT unique, LPWSTR buffer);
// Creates a new empty directory "<dir>/<prefix>XXXXXX" (mkdtemp: only its owner may enter it)
// and stores its path in buffer (at least MAX_PATH units). Returns non-zero on success.
UINT CreateTempDirectoryW(LPCWSTR directory, LPCWSTR prefix, LPWSTR buffer);
// Path of the shared library (or program) holding this code, from dladdr.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD bufferLength);

// Searches need a pattern "<dir>/*" (other patterns: only "*" and "*.*" are understood).
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

// fopen with a UTF-16 path.
FILE* OpenFileStream(LPCWSTR path, const char* mode);

// What a path holds for someone about to read it, for telling a missing file from one that
// cannot be read. Only a regular file's first byte is read: a FIFO or a device is never opened.
enum PathState {
    PathState_Missing,     // nothing there (or a part of the path is no folder)
    PathState_Folder,      // a folder that can be listed
    PathState_Readable,    // a regular file whose first byte could be read
    PathState_Empty,       // a regular file without a byte
    PathState_Unreadable,  // there, but not readable: *why holds the system's words
};
PathState ProbePathForReading(LPCWSTR path, std::string* why);
