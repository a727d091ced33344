// WebP decoding over libwebp straight into the locked bits of a 32-bit ARGB bitmap, and
// animation frames through libwebpdemux.
#include "utils/WebpReader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

using namespace Gdiplus;

namespace WebpReader {

// Decodes WebP data through libwebp, reading the header features first so that bad data or an
// implausible canvas is turned away before a bitmap is allocated. Decode writes a still image
// directly into locked bits, and sends an animation through a short-lived animation decoder for
// its first frame. Animation keeps such a decoder alive between calls, together with the data it
// reads; nextFrame records the decoder's position, and DecodeFrame moves both under the lock.
Size SizeFromData(const BYTE* data, size_t length) {
    WebPBitstreamFeatures features;
    if (!data || WebPGetFeatures(data, length, &features) != VP8_STATUS_OK) return Size();
    return Size(features.width, features.height);
}

namespace {

// A header can claim 16383 x 16383 in a few bytes; demand data that could fill it.
bool CanvasIsPlausible(INT width, INT height, size_t length) {
    if (width <= 0 || height <= 0) return false;
    UINT64 pixels = UINT64(width) * UINT64(height);
    // A 100-byte file may claim up to 100 * 65536 + 1048576 = 7602176 pixels, so 16383 x 16383 is
    // refused. The constant part lets a tiny file hold a plain picture of 1024 x 1024.
    return pixels <= kMaxBitmapPixels && pixels <= UINT64(length) * 65536 + (UINT64(1) << 20);
}

WebPAnimDecoder* NewAnimationDecoder(const BYTE* data, size_t length) {
    // This only points at the caller's bytes, which must stay unchanged for as long as the decoder
    // lives. The caller also has to delete the decoder.
    WebPData input = {data, length};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return nullptr;
    // Blue first in memory is the byte order of a 32-bit ARGB bitmap on a little-endian machine,
    // so rows can be copied as they are.
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    return WebPAnimDecoderNew(&input, &options);
}

// A new 32-bit ARGB bitmap holding a canvas of BGRA rows without padding.
Bitmap* BitmapFromCanvas(const uint8_t* canvas, INT width, INT height) {
    std::unique_ptr<Bitmap> bitmap(new Bitmap(width, height, PixelFormat32bppARGB));
    if (bitmap->GetLastStatus() != Ok) return nullptr;
    Rect all(0, 0, width, height);
    BitmapData locked;
    if (bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat32bppARGB, &locked) != Ok) return nullptr;
    // Copied row by row because the bitmap's stride need not equal width * 4.
    for (INT y = 0; y < height; y++)
        memcpy(static_cast<BYTE*>(locked.Scan0) + ptrdiff_t(y) * locked.Stride, canvas + size_t(y) * width * 4,
               size_t(width) * 4);
    bitmap->UnlockBits(&locked);
    return bitmap->Clone(all, PixelFormat32bppARGB);
}

// An animation's first frame as a viewer shows it (the plain decoder refuses animations).
bool DecodeFirstAnimationFrame(const BYTE* data, size_t length, BYTE* bits, INT stride, INT width, INT height) {
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(NewAnimationDecoder(data, length),
                                                                      WebPAnimDecoderDelete);
    if (!decoder) return false;
    WebPAnimInfo info;
    // The target bits were sized from the features, and the copy below steps through the canvas by
    // the same width, so the two sizes have to agree.
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || INT(info.canvas_width) != width ||
        INT(info.canvas_height) != height)
        return false;
    // The frame's memory belongs to the decoder, so it is copied out before the decoder is deleted
    // on return.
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
    if (!CanvasIsPlausible(features.width, features.height, length)) return nullptr;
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
    // Unlocked on failure as well, before the result is looked at.
    bitmap->UnlockBits(&locked);
    if (!ok) return nullptr;
    return bitmap->Clone(all, PixelFormat32bppARGB);
}

std::unique_ptr<Animation> Animation::Open(const BYTE* data, size_t length) {
    WebPBitstreamFeatures features;
    if (!data || WebPGetFeatures(data, length, &features) != VP8_STATUS_OK || !features.has_animation) return nullptr;
    if (!CanvasIsPlausible(features.width, features.height, length)) return nullptr;
    std::unique_ptr<Animation> animation(new Animation);
    // The copy comes before the decoder because the decoder reads from it during every later call;
    // bytes must not be resized or changed afterwards.
    animation->bytes.assign(data, data + length);
    animation->decoder = NewAnimationDecoder(animation->bytes.data(), animation->bytes.size());
    WebPAnimInfo info;
    // Returning here destroys the half-built object, whose destructor frees the decoder if there
    // is one.
    if (!animation->decoder || !WebPAnimDecoderGetInfo(animation->decoder, &info) || info.frame_count == 0 ||
        INT(info.canvas_width) != features.width || INT(info.canvas_height) != features.height)
        return nullptr;
    animation->width = features.width;
    animation->height = features.height;
    animation->frameCount = info.frame_count;  // counted from the frames present in the data
    return animation;
}

Animation::~Animation() {
    // This runs before the members are destroyed, so bytes still exists while the decoder is
    // deleted. The lock is not taken: no DecodeFrame call may still be running.
    if (decoder) WebPAnimDecoderDelete(decoder);
}

Bitmap* Animation::DecodeFrame(UINT index) {
    std::lock_guard<std::mutex> guard(lock);
    if (!decoder || index >= frameCount) return nullptr;
    // Each frame is drawn over the ones before it: going back means starting again.
    if (index < nextFrame) {
        WebPAnimDecoderReset(decoder);
        nextFrame = 0;
    }
    uint8_t* canvas = nullptr;
    // index is at least nextFrame here, so the loop runs at least once and canvas is set when it
    // ends.
    while (nextFrame <= index) {
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) || !canvas) {
            // A damaged frame: the decoder cannot go on, so the next request starts again.
            WebPAnimDecoderReset(decoder);
            nextFrame = 0;
            return nullptr;
        }
        nextFrame++;
    }
    // The canvas is the decoder's own buffer, which the next decoded frame overwrites, so it is
    // copied while the lock is still held.
    return BitmapFromCanvas(canvas, width, height);
}

}  // namespace WebpReader
