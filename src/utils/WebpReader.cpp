// WebP decoding over libwebp straight into the locked bits of a 32-bit ARGB bitmap.
#include "utils/WebpReader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

using namespace Gdiplus;

namespace WebpReader {

Size SizeFromData(const BYTE* data, size_t length) {
    WebPBitstreamFeatures features;
    if (!data || WebPGetFeatures(data, length, &features) != VP8_STATUS_OK) return Size();
    return Size(features.width, features.height);
}

namespace {

// An animation's first frame as a viewer shows it (the plain decoder refuses animations).
bool DecodeFirstAnimationFrame(const BYTE* data, size_t length, BYTE* bits, INT stride, INT width, INT height) {
    WebPData input = {data, length};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&input, &options),
                                                                      WebPAnimDecoderDelete);
    if (!decoder) return false;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || INT(info.canvas_width) != width ||
        INT(info.canvas_height) != height)
        return false;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return false;
    for (INT y = 0; y < height; y++)
        memcpy(bits + ptrdiff_t(y) * stride, frame + size_t(y) * width * 4, size_t(width) * 4);
    return true;
}

}  // namespace

Bitmap* Decode(const BYTE* data, size_t length) {
    WebPBitstreamFeatures features;
    if (!data || WebPGetFeatures(data, length, &features) != VP8_STATUS_OK) return nullptr;
    if (features.width <= 0 || features.height <= 0) return nullptr;
    // A header can claim 16383 x 16383 in a few bytes; demand data that could fill it.
    UINT64 pixels = UINT64(features.width) * UINT64(features.height);
    if (pixels > kMaxBitmapPixels || pixels > UINT64(length) * 65536 + (UINT64(1) << 20)) return nullptr;
    std::unique_ptr<Bitmap> bitmap(new Bitmap(features.width, features.height, PixelFormat32bppARGB));
    if (bitmap->GetLastStatus() != Ok) return nullptr;
    Rect all(0, 0, features.width, features.height);
    BitmapData locked;
    if (bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat32bppARGB, &locked) != Ok) return nullptr;
    BYTE* bits = static_cast<BYTE*>(locked.Scan0);
    size_t size = size_t(locked.Stride) * size_t(features.height);
    bool ok;
    if (features.has_animation)
        ok = DecodeFirstAnimationFrame(data, length, bits, locked.Stride, features.width, features.height);
    else
        ok = WebPDecodeBGRAInto(data, length, bits, size, locked.Stride) != nullptr;
    bitmap->UnlockBits(&locked);
    if (!ok) return nullptr;
    return bitmap->Clone(all, PixelFormat32bppARGB);
}

}  // namespace WebpReader
