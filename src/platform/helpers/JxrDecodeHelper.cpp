// The JPEG XR helper program: decodes frame 0 of the image on stdin with jxrlib and writes
// its size, resolution and BGRA pixels to stdout. jxrlib asserts, leaks and reads out of
// bounds on damaged files, so it runs here, in a process of its own that the library starts,
// limits in time and discards.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <JXRGlue.h>
// jxrlib's headers define these as macros.
#undef min
#undef max

#include "platform/GdiPlus.h"
#include "platform/JxrHelperProtocol.h"

namespace {

struct Native {
    PKCodecFactory* factory = nullptr;
    PKImageDecode* decoder = nullptr;
    WMPStream* stream = nullptr;
    ~Native() {
        if (decoder) decoder->Release(&decoder);
        if (stream) stream->Close(&stream);
        if (factory) factory->Release(&factory);
    }
};

bool ConvertFrame(Native& n, INT width, INT height, BYTE* bits, INT stride) {
    PKRect rect = {0, 0, width, height};
    // Formats with alpha convert to BGRA; jxrlib has no 24-to-32 converter, so opaque formats
    // go to 24-bit BGR and get their alpha here.
    for (int attempt = 0; attempt < 2; attempt++) {
        bool direct = attempt == 0;
        PKFormatConverter* converter = nullptr;
        if (Failed(n.factory->CreateFormatConverter(&converter))) return false;
        std::unique_ptr<PKFormatConverter, void (*)(PKFormatConverter*)> guard(
            converter, [](PKFormatConverter* c) { c->Release(&c); });
        PKPixelFormatGUID target = direct ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR;
        if (Failed(converter->Initialize(converter, n.decoder, nullptr, target))) continue;
        if (direct) {
            if (Failed(converter->Copy(converter, &rect, bits, U32(stride)))) return false;
            // Formats with an alpha channel but no alpha plane leave the alpha byte unset.
            PKPixelFormatGUID source;
            if (Failed(n.decoder->GetPixelFormat(n.decoder, &source))) return false;
            bool interleavedAlpha = IsEqualGUID(source, GUID_PKPixelFormat32bppBGRA) ||
                                    IsEqualGUID(source, GUID_PKPixelFormat32bppRGBA) ||
                                    IsEqualGUID(source, GUID_PKPixelFormat64bppRGBA) ||
                                    IsEqualGUID(source, GUID_PKPixelFormat128bppRGBAFloat);
            if (!n.decoder->WMP.bHasAlpha && !interleavedAlpha)
                for (INT y = 0; y < height; y++)
                    for (INT x = 0; x < width; x++) bits[ptrdiff_t(y) * stride + x * 4 + 3] = 255;
            return true;
        }
        INT rowBytes = width * 3;
        std::unique_ptr<BYTE[]> bgr(new (std::nothrow) BYTE[size_t(rowBytes) * height]);
        if (!bgr) return false;
        if (Failed(converter->Copy(converter, &rect, bgr.get(), U32(rowBytes)))) return false;
        for (INT y = 0; y < height; y++) {
            const BYTE* in = bgr.get() + size_t(y) * rowBytes;
            BYTE* out = bits + ptrdiff_t(y) * stride;
            for (INT x = 0; x < width; x++, in += 3, out += 4) {
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            }
        }
        return true;
    }
    return false;
}

bool WriteAll(int fd, const void* data, size_t length) {
    const BYTE* p = static_cast<const BYTE*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

bool ReadAll(int fd, std::vector<BYTE>& bytes) {
    BYTE buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

int Decode(std::vector<BYTE>& bytes, int out) {
    Native n;
    if (bytes.size() < 16) return 1;
    if (Failed(PKCreateCodecFactory(&n.factory, WMP_SDK_VERSION))) return 1;
    if (Failed(n.factory->CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&n.decoder)))) return 1;
    if (Failed(CreateWS_Memory(&n.stream, bytes.data(), bytes.size()))) return 1;  // jxrlib wants it writable
    if (Failed(n.decoder->Initialize(n.decoder, n.stream))) return 1;
    // A separate alpha plane is decoded only when asked for.
    n.decoder->WMP.wmiSCP.uAlphaMode = n.decoder->WMP.bHasAlpha ? 2 : 0;
    I32 w = 0, h = 0;
    if (Failed(n.decoder->GetSize(n.decoder, &w, &h)) || w <= 0 || h <= 0) return 1;
    if (UINT64(w) * UINT64(h) > Gdiplus::kMaxBitmapPixels) return 1;
    JxrHelperHeader header = {w, h, 96, 96};
    Float rx = 0, ry = 0;
    if (!Failed(n.decoder->GetResolution(n.decoder, &rx, &ry)) && rx > 0 && ry > 0) {
        header.dpiX = rx;
        header.dpiY = ry;
    }
    std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[size_t(w) * size_t(h) * 4]);
    if (!pixels || !ConvertFrame(n, w, h, pixels.get(), w * 4)) return 1;
    if (!WriteAll(out, &header, sizeof(header))) return 1;
    return WriteAll(out, pixels.get(), size_t(w) * size_t(h) * 4) ? 0 : 1;
}

}  // namespace

int main() {
    // jxrlib prints to stdout and stderr: the pixels leave through a copy of stdout, and
    // what the library prints goes nowhere.
    int out = dup(1);
    int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (out < 0 || quiet < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0) _exit(1);
    std::vector<BYTE> bytes;
    if (!ReadAll(0, bytes)) _exit(1);
    // Ends without exit handlers: what jxrlib leaked dies with the process, unreported by a
    // sanitizer build.
    _exit(Decode(bytes, out));
}
