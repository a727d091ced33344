// Files, paths and processes: path arithmetic on UTF-16 paths, whole-file reads and writes,
// temporary files, child processes, IStream helpers, code-page guessing, directory walks and
// 32-bit DIB sections. Returned strings and buffers are new heap blocks to free(), except
// LastComponentOf and ExtensionOf, which point into their argument. Nothing shows a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Files.h"
#include "platform/WinTypes.h"
#include "utils/TextUtils.h"

class IStream;

// ---- paths ("/" is the separator; "\" is accepted where paths are split) ----
// Canonical absolute path of an existing file or directory (symbolic links and "." / ".."
// resolved); for a missing one, the absolute path with "." and ".." folded. Never fails:
// at worst a copy of what was given (null for null).
WCHAR* ResolveFullPath(const WCHAR* path);
// The canonical path of `path` when, with "..", "." and symbolic links settled, it names
// something strictly below `folder` (itself resolved the same way); null otherwise. Keeps a
// document's references and listings from leading out of its own folder.
WCHAR* ResolveInsideFolder(const WCHAR* path, const WCHAR* folder);
// ResolveFullPath; there are no short names on Linux, so the same result.
WCHAR* ShortPathOf(const WCHAR* path);
const WCHAR* LastComponentOf(const WCHAR* path);
const char* LastComponentOf(const char* path);
// Points at the last "." of the last component, or at the terminating zero.
const WCHAR* ExtensionOf(const WCHAR* path);
const char* ExtensionOf(const char* path);
WCHAR* DirectoryOf(const WCHAR* path);
// directory + "/" + name, without doubling separators.
WCHAR* CombinePath(const WCHAR* directory, const WCHAR* name);
// This library's own file path (name null) or `name` in its directory.
WCHAR* PathInModuleDir(const WCHAR* name);

// ---- files ----
bool IsRegularFile(const WCHAR* path);
bool IsDirectory(const WCHAR* path);
// -1 when path is null or the file cannot be opened or measured.
int64_t SizeOfFile(const WCHAR* path);
// New buffer of size + 3 bytes: the file, then three zero bytes. Null on failure.
char* ReadWholeFile(const WCHAR* path, size_t* sizeOut = nullptr);
char* ReadWholeFile(const char* utf8Path, size_t* sizeOut = nullptr);
// True when exactly `count` bytes were read from the start of the file.
bool ReadFileStart(const WCHAR* path, void* buffer, size_t count);
// Reads up to `count` bytes from the start; returns the number read, -1 when it cannot open.
int64_t ReadFileStartUpTo(const WCHAR* path, void* buffer, size_t count);
bool WriteWholeFile(const WCHAR* path, const void* bytes, size_t count);
// FILETIME ticks (100 ns since 1601) of the last modification; 0 when it cannot be read.
int64_t FileModifiedTime(const WCHAR* path);
bool FileBeginsWith(const WCHAR* path, const void* bytes, size_t count);
// New path of a new empty file in $TMPDIR (default /tmp), or null.
WCHAR* MakeTempFile();
// New path of a new empty directory in $TMPDIR that only its owner may enter, or null.
WCHAR* MakeTempDirectory();
bool DeleteFileAt(const WCHAR* path);
// Removes a directory with everything in it (at most 32 levels deep); symbolic links are
// removed, never followed. True when all of it is gone.
bool DeleteDirectoryTree(const WCHAR* path);

// ---- processes ----
// Starts argv[0] (searched on PATH when it has no "/") with the arguments argv[0..] (null
// terminated), never through a shell, in `directory` (null: the current one). `flags` are
// Windows creation flags; CREATE_NO_WINDOW also sends the child's stdin and stdout to
// /dev/null; CREATE_NEW_PROCESS_GROUP makes the child a group leader whose whole group is
// killed with it. `environmentChanges` ("NAME=value" entries, null terminated, optional)
// replace or add to the inherited environment for the child. Returns a process handle (wait
// with WaitForSingleObject or WaitProcessOrKill, then CloseHandle), or null when it cannot start.
HANDLE StartProcess(const WCHAR* const* argv, const WCHAR* directory, DWORD flags,
                    const WCHAR* const* environmentChanges = nullptr);
// Waits at most timeoutMs for the process; kills it when it is still running then (and, for a
// group leader, whatever is left of its group in any case). Stores the exit code (1 when
// killed). True when the process ended on its own within the time.
bool WaitProcessOrKill(HANDLE process, DWORD timeoutMs, DWORD* exitCode);

// ---- streams ----
// New memory stream holding a copy of the bytes, positioned at the start, one reference
// owned by the caller (Release it). Null for null bytes.
IStream* StreamFromBytes(const void* bytes, size_t count);
// Whole content into a new buffer with three zero bytes after it. Failing HRESULT on error,
// with the outputs untouched.
HRESULT ReadStreamAll(IStream* stream, char** bufferOut, size_t* sizeOut);

// ---- text ----
// Code page of text of unknown encoding (uchardet), 0 when unsure.
UINT GuessCodePage(const void* bytes, size_t count);
// The reference cut at its first "#" or "?" and percent-decoded.
WCHAR* DecodeFileRef(const WCHAR* reference);
// Replaces "%XX" escapes by the bytes they name (taken as UTF-8).
void UnescapePercentInPlace(WCHAR* text);

// ---- bitmaps ----
// Top-down 32-bit DIB section of dx x dy pixels. With a mapping slot, the pixels live in a
// page-file-backed mapping: the one in *mappingSlot, or a new one stored there when it is
// null (the caller closes it). Null on failure or for sizes <= 0.
HBITMAP CreateDibSection32(int dx, int dy, HANDLE* mappingSlot = nullptr);

// Iterates over the files of a directory (and its subdirectories when recursive). Only
// regular files are returned; the paths are full paths owned by the walker.
class DirWalker {
public:
    DirWalker(const WCHAR* startDirectory, bool recursive);
    ~DirWalker();
    DirWalker(const DirWalker&) = delete;
    DirWalker& operator=(const DirWalker&) = delete;
    // First file, or null when there is none or the directory cannot be read.
    const WCHAR* Start();
    // Next file, or null at the end.
    const WCHAR* Advance();

private:
    bool StartSearch(const WCHAR* directory);
    void EndSearch();

    bool recursive;
    TextList pendingDirectories;
    WCHAR* startDirectory = nullptr;
    WCHAR* currentDirectory = nullptr;
    WCHAR* currentFile = nullptr;
    HANDLE searchHandle = nullptr;
    WIN32_FIND_DATAW findData = {};
    bool valid = false;
};
