// RAR archives: unarr first, then the optional UnRAR library, then libarchive for what both lack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "utils/ArchiveFile.h"

// The records and callbacks of the UnRAR library's documented interface, as the Linux build of
// that library lays them out (wchar_t is 32-bit there).
namespace unrar {
typedef long LPARAM_T;
typedef int (*UNRARCALLBACK)(unsigned int msg, LPARAM_T userData, LPARAM_T p1, LPARAM_T p2);

enum {
    RAR_OM_LIST = 0,
    RAR_OM_EXTRACT = 1,
    RAR_SKIP = 0,
    RAR_TEST = 1,
    UCM_CHANGEVOLUME = 0,
    UCM_PROCESSDATA = 1,
    UCM_NEEDPASSWORD = 2,
};

struct RAROpenArchiveDataEx {
    char* ArcName;
    wchar_t* ArcNameW;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int Flags;
    UNRARCALLBACK Callback;
    LPARAM_T UserData;
    unsigned int OpFlags;
    wchar_t* CmtBufW;
    unsigned int Reserved[25];
};

struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int DictSize;
    unsigned int HashType;
    char Hash[32];
    unsigned int RedirType;
    wchar_t* RedirName;
    unsigned int RedirNameSize;
    unsigned int DirTarget;
    unsigned int MtimeLow;
    unsigned int MtimeHigh;
    unsigned int CtimeLow;
    unsigned int CtimeHigh;
    unsigned int AtimeLow;
    unsigned int AtimeHigh;
    unsigned int Reserved[988];
};

typedef void* (*RAROpenArchiveExFn)(RAROpenArchiveDataEx* data);
typedef int (*RARReadHeaderExFn)(void* handle, RARHeaderDataEx* header);
typedef int (*RARProcessFileFn)(void* handle, int operation, char* destPath, char* destName);
typedef int (*RARCloseArchiveFn)(void* handle);
typedef int (*RARGetDllVersionFn)();
} // namespace unrar

// The optional UnRAR library ("libunrar.so" next to this library's file), loaded once per process
// and never unloaded. Usable only when it reports version 6 or more.
class UnrarLibrary {
  public:
    UnrarLibrary();
    bool IsUsable() const;
    // Appends entries beyond those already listed, in the library's order.
    void ListEntries(const WCHAR* archivePath, std::vector<ArchiveEntry>& entries);
    // New malloc'd buffer plus three zero bytes, or null.
    // Entries above `sizeLimit` bytes fail before they are unpacked.
    char* ExtractEntry(const WCHAR* archivePath, const WCHAR* entryName, size_t* outLength,
                       size_t sizeLimit = SIZE_MAX);
};

// The stored comment of a RAR 5 archive from its first bytes (the comment header comes before
// the files), as a new malloc'd NUL-terminated string; null when there is none.
char* Rar5StoredComment(const uint8_t* data, size_t size);

class RarArchiveFile : public ArchiveFile {
  public:
    // From a file: unarr, then the UnRAR library, then libarchive.
    explicit RarArchiveFile(const WCHAR* path);
    // From memory (malloc'd bytes, taken over): unarr, then libarchive; never the UnRAR library.
    RarArchiveFile(char* bytes, size_t size);
    ~RarArchiveFile() override;

  protected:
    char* ExtractFallback(size_t index, size_t* outLength) override;
    // RAR 5 keeps its comment in a "CMT" service header, which unarr cannot read here.
    char* CommentFallback() override;

  private:
    void ListFallback();

    WCHAR* path = nullptr;
    std::unique_ptr<UnrarLibrary> unrarLibrary;
};
