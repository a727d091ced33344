// JPEG XR decoding over jxrlib.
#include "platform/JxrDecoder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <JXRGlue.h>
// jxrlib's headers define these as macros.
#undef min
#undef max

#include "platform/GdiPlus.h"

struct JxrFrameDecoder::Native {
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

std::unique_ptr<JxrFrameDecoder> JxrFrameDecoder::Open(const BYTE* data, size_t length) {
    if (!data || length < 16) return nullptr;
    std::unique_ptr<JxrFrameDecoder> d(new (std::nothrow) JxrFrameDecoder);
    if (!d) return nullptr;
    d->native.reset(new (std::nothrow) Native);
    if (!d->native) return nullptr;
    Native& n = *d->native;
    n.bytes.assign(data, data + length);
    if (Failed(PKCreateCodecFactory(&n.factory, WMP_SDK_VERSION))) return nullptr;
    if (Failed(n.factory->CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&n.decoder)))) return nullptr;
    if (Failed(CreateWS_Memory(&n.stream, n.bytes.data(), n.bytes.size()))) return nullptr;
    if (Failed(n.decoder->Initialize(n.decoder, n.stream))) return nullptr;
    // A separate alpha plane is decoded only when asked for.
    n.decoder->WMP.wmiSCP.uAlphaMode = n.decoder->WMP.bHasAlpha ? 2 : 0;
    I32 w = 0, h = 0;
    if (Failed(n.decoder->GetSize(n.decoder, &w, &h)) || w <= 0 || h <= 0) return nullptr;
    if (UINT64(w) * UINT64(h) > Gdiplus::kMaxBitmapPixels) return nullptr;
    Float rx = 0, ry = 0;
    if (!Failed(n.decoder->GetResolution(n.decoder, &rx, &ry)) && rx > 0 && ry > 0) {
        d->dpiX = rx;
        d->dpiY = ry;
    }
    d->width = w;
    d->height = h;
    return d;
}

JxrFrameDecoder::~JxrFrameDecoder() = default;

bool JxrFrameDecoder::CopyBgra(BYTE* bits, INT stride) {
    Native& n = *native;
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
