// WebP decoding over libwebp into 32-bit ARGB bitmaps, and the frames of animated WebP files.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/GdiPlus.h"

struct WebPAnimDecoder;

namespace WebpReader {
Gdiplus::Size SizeFromData(const BYTE* data, size_t length);  // (0, 0) when not readable
// A still image, or the first frame of an animation.
Gdiplus::Bitmap* Decode(const BYTE* data, size_t length);

// The frames of an animated WebP, each as a viewer shows it: composed on the canvas over the
// frames before it as the file's blending and disposal say (libwebpdemux's animation decoder).
// Frames are decoded on demand; asking for them in order costs one frame each. Thread-safe.
class Animation {
public:
    // Null unless the data is an animation of at least one frame whose canvas the data could
    // fill. Keeps a copy of the data.
    static std::unique_ptr<Animation> Open(const BYTE* data, size_t length);
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    UINT FrameCount() const { return frameCount; }
    Gdiplus::Size CanvasSize() const { return Gdiplus::Size(width, height); }
    // A new bitmap of frame `index` (0-based), null when it cannot be decoded.
    Gdiplus::Bitmap* DecodeFrame(UINT index);

private:
    Animation() = default;
    std::vector<BYTE> bytes;
    INT width = 0, height = 0;
    UINT frameCount = 0;
    std::mutex lock;
    WebPAnimDecoder* decoder = nullptr;  // under lock
    UINT nextFrame = 0;                  // the frame the decoder gives next
};
}  // namespace WebpReader
