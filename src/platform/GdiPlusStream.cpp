// Decoding bitmaps from IStreams and files: the whole stream is read, then decoded from memory.
#include <vector>

#include "platform/GdiPlusInternal.h"
#include "platform/Stream.h"

namespace Gdiplus {

// Gathers a whole stream into one buffer, 64 KiB at a time, and passes it to DecodeImage; the file
// call opens a read-only stream and goes through the same loop, so both share its size limit.
Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
    if (!stream || !bitmap) return InvalidParameter;
    *bitmap = nullptr;
    std::vector<BYTE> bytes;
    STATSTG stat;
    // The size from Stat only reserves memory: a stream that cannot tell it, or claims 2 GiB or
    // more, is still read.
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < (ULONGLONG(1) << 31))
        bytes.reserve(size_t(stat.cbSize.QuadPart));
    BYTE chunk[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(chunk, sizeof(chunk), &got);
        if (FAILED(hr)) return Win32Error;
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Tested after the insert, since a short last read may return S_FALSE together with bytes.
        if (hr == S_FALSE || got == 0) break;
        if (bytes.size() > (size_t(1) << 31)) return OutOfMemory;
    }
    if (bytes.empty()) return InvalidParameter;
    return DecodeImage(bytes.data(), bytes.size(), bitmap);
}

Status GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap) {
    if (!path || !bitmap) return InvalidParameter;
    *bitmap = nullptr;
    IStream* raw = nullptr;
    if (FAILED(SHCreateStreamOnFileW(path, STGM_READ, &raw)) || !raw) return FileNotFound;
    StreamRef stream(raw);
    return GdipCreateBitmapFromStream(stream.Get(), bitmap);
}

}  // namespace Gdiplus
