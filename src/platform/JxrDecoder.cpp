// JPEG XR decoding over jxrlib.
#include "platform/JxrDecoder.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <new>
#include <vector>

// Before any Windows type: jxrlib's headers define their own.
#include "platform/JxrApi.h"

#include "platform/GdiPlus.h"

namespace {

struct Native {
    PKCodecFactory* factory = nullptr;
    PKImageDecode* decoder = nullptr;
    WMPStream* stream = nullptr;
    std::vector<BYTE> bytes;  // jxrlib wants a writable buffer
    ~Native() {
        if (decoder) decoder->Release(&decoder);
        if (stream) stream->Close(&stream);
        if (factory) factory->Release(&factory);
    }
};

struct FrameHeader {
    INT width;
    INT height;
    float dpiX;
    float dpiY;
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

bool ReadAll(int fd, void* data, size_t length) {
    BYTE* p = static_cast<BYTE*>(data);
    while (length > 0) {
        ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

// In the child: decode and write the header, then the pixels.
int DecodeInChild(const BYTE* data, size_t length, int fd) {
    Native n;
    n.bytes.assign(data, data + length);
    if (Failed(PKCreateCodecFactory(&n.factory, WMP_SDK_VERSION))) return 1;
    if (Failed(n.factory->CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&n.decoder)))) return 1;
    if (Failed(CreateWS_Memory(&n.stream, n.bytes.data(), n.bytes.size()))) return 1;
    if (Failed(n.decoder->Initialize(n.decoder, n.stream))) return 1;
    // A separate alpha plane is decoded only when asked for.
    n.decoder->WMP.wmiSCP.uAlphaMode = n.decoder->WMP.bHasAlpha ? 2 : 0;
    I32 w = 0, h = 0;
    if (Failed(n.decoder->GetSize(n.decoder, &w, &h)) || w <= 0 || h <= 0) return 1;
    if (UINT64(w) * UINT64(h) > Gdiplus::kMaxBitmapPixels) return 1;
    FrameHeader header = {w, h, 96, 96};
    Float rx = 0, ry = 0;
    if (!Failed(n.decoder->GetResolution(n.decoder, &rx, &ry)) && rx > 0 && ry > 0) {
        header.dpiX = rx;
        header.dpiY = ry;
    }
    std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[size_t(w) * size_t(h) * 4]);
    if (!pixels || !ConvertFrame(n, w, h, pixels.get(), w * 4)) return 1;
    if (!WriteAll(fd, &header, sizeof(header))) return 1;
    return WriteAll(fd, pixels.get(), size_t(w) * size_t(h) * 4) ? 0 : 1;
}

// The child must not run the dynamic loader (another thread may have held its lock at the
// fork): open jxrlib and look up everything the child uses here.
bool LoadJxrBeforeFork() {
    if (!jxrLibrary.Load()) return false;
    // Each lookup happens on its first use.
    (void)PKCreateCodecFactory;
    (void)CreateWS_Memory;
    (void)GUID_PKPixelFormat128bppRGBAFloat;
    (void)GUID_PKPixelFormat24bppBGR;
    (void)GUID_PKPixelFormat32bppBGRA;
    (void)GUID_PKPixelFormat32bppRGBA;
    (void)GUID_PKPixelFormat64bppRGBA;
    (void)IID_PKImageWmpDecode;
    return true;
}

}  // namespace

std::unique_ptr<JxrFrameDecoder> JxrFrameDecoder::Open(const BYTE* data, size_t length) {
    if (!data || length < 16 || !LoadJxrBeforeFork()) return nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (child == 0) {
        // The child dies quietly: no crash handler inherited from the parent runs in it.
        const int deadly[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE};
        for (int sig : deadly) signal(sig, SIG_DFL);
        int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);  // jxrlib prints to stdout and stderr
        if (quiet >= 0) dup2(quiet, 1), dup2(quiet, 2);
        close(fds[0]);
        _exit(DecodeInChild(data, length, fds[1]));
    }
    close(fds[1]);
    std::unique_ptr<JxrFrameDecoder> d(new (std::nothrow) JxrFrameDecoder);
    FrameHeader header;
    bool ok = d && ReadAll(fds[0], &header, sizeof(header)) && header.width > 0 && header.height > 0 &&
              UINT64(header.width) * UINT64(header.height) <= Gdiplus::kMaxBitmapPixels;
    if (ok) {
        size_t size = size_t(header.width) * size_t(header.height) * 4;
        d->pixels.reset(new (std::nothrow) BYTE[size]);
        ok = d->pixels && ReadAll(fds[0], d->pixels.get(), size);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return nullptr;
    d->width = header.width;
    d->height = header.height;
    d->dpiX = header.dpiX;
    d->dpiY = header.dpiY;
    return d;
}

JxrFrameDecoder::~JxrFrameDecoder() = default;

bool JxrFrameDecoder::CopyBgra(BYTE* bits, INT stride) {
    if (!pixels) return false;
    for (INT y = 0; y < height; y++) memcpy(bits + ptrdiff_t(y) * stride, pixels.get() + size_t(y) * width * 4, size_t(width) * 4);
    return true;
}
