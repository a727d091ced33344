// Kernel handles (files, mappings, processes, searches) and the calls common to all of them.
#pragma once

#include "platform/WinTypes.h"

// Object behind a HANDLE that is not INVALID_HANDLE_VALUE. Each module derives its kind.
class KernelObject {
public:
    enum Kind { Kind_File, Kind_Mapping, Kind_Process, Kind_Search };
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    // CloseHandle: frees the object; kinds that outlive their handle (mappings with views)
    // give up the handle's share instead.
    virtual void CloseHandleShare() { delete this; }
    const Kind kind;
};

// The object behind a handle when it is of the given kind, else null.
KernelObject* ObjectOfHandle(HANDLE handle, KernelObject::Kind kind);

// Frees the handle's object (closing its descriptor). FALSE for null/invalid handles.
BOOL CloseHandle(HANDLE handle);

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// Waits for a process handle to end; other handles are always signalled.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Error codes for GetLastError, as Windows numbers them.
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NO_MORE_FILES 18
#define ERROR_HANDLE_EOF 38
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_ALREADY_EXISTS 183
#define ERROR_NO_UNICODE_TRANSLATION 1113
// Per-thread last error of the layer's calls.
DWORD GetLastError();
void SetLastError(DWORD error);
