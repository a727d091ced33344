// IStream: a small reference-counted byte stream interface with a growable memory stream
// and a file stream.
#pragma once

#include "platform/WinTypes.h"

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STGTY_STREAM 2
#define STGM_READ 0x00000000
#define STGM_WRITE 0x00000001
#define STGM_READWRITE 0x00000002
#define STGM_SHARE_DENY_NONE 0x00000040
#define STGM_SHARE_DENY_WRITE 0x00000020
#define STGM_CREATE 0x00001000

typedef struct tagSTATSTG {
    LPWSTR pwcsName;  // new string (free()) unless STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    DWORD reserved;
} STATSTG;

// Read returns S_OK also when it stops early at the end of the stream (*countRead tells how
// much came); failures are failing HRESULTs. Seeking beyond the end is allowed (a Write then
// extends the stream with zeros in between); seeking before the start fails. Reference
// counting is thread-safe; reading and writing one stream from two threads is not.
class IStream {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* countRead) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* countWritten) = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD statFlag) = 0;
    // A new stream over the same data with its own position (one reference).
    virtual HRESULT Clone(IStream** out) = 0;

protected:
    virtual ~IStream() = default;
};

// A growable memory stream. Only global == null is supported (a new block); with
// deleteOnRelease false the data is still freed with the stream, since no HGLOBAL is shared.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, IStream** out);
// Read-only (STGM_READ) or writable (STGM_WRITE | STGM_CREATE truncates) file stream.
HRESULT SHCreateStreamOnFileW(LPCWSTR path, DWORD mode, IStream** out);

// Holds one reference and releases it.
class StreamRef {
public:
    StreamRef() = default;
    explicit StreamRef(IStream* s) : stream(s) {}  // adopts the reference
    StreamRef(const StreamRef& other) : stream(other.stream) {
        if (stream) stream->AddRef();
    }
    StreamRef& operator=(const StreamRef& other) {
        if (other.stream) other.stream->AddRef();
        Reset(other.stream);
        return *this;
    }
    ~StreamRef() { Reset(nullptr); }
    void Reset(IStream* s) {
        if (stream) stream->Release();
        stream = s;
    }
    IStream* Get() const { return stream; }
    IStream* operator->() const { return stream; }
    explicit operator bool() const { return stream != nullptr; }
    IStream** Slot() {
        Reset(nullptr);
        return &stream;
    }
    IStream* Detach() {
        IStream* s = stream;
        stream = nullptr;
        return s;
    }

private:
    IStream* stream = nullptr;
};
