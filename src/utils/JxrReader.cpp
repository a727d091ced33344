// JPEG XR: frame 0 as 32-bit ARGB with the frame's resolution.
#include "utils/JxrReader.h"

#include <memory>

#include "platform/JxrDecoder.h"

using namespace Gdiplus;

namespace JxrReader {

// Decodes JPEG XR bytes by letting the frame decoder copy its BGRA pixels straight into a locked
// GDI+ bitmap, then returns a clone that the caller owns. A failure to open, allocate, lock or
// copy gives null.
Bitmap* Decode(const BYTE* data, size_t length) {
    std::unique_ptr<JxrFrameDecoder> frame = JxrFrameDecoder::Open(data, length);
    if (!frame) return nullptr;
    std::unique_ptr<Bitmap> bitmap(new Bitmap(frame->width, frame->height, PixelFormat32bppARGB));
    if (bitmap->GetLastStatus() != Ok) return nullptr;
    Rect all(0, 0, frame->width, frame->height);
    BitmapData locked;
    if (bitmap->LockBits(&all, ImageLockModeWrite, PixelFormat32bppARGB, &locked) != Ok) return nullptr;
    bool ok = frame->CopyBgra(static_cast<BYTE*>(locked.Scan0), locked.Stride);
    // Unlocks before ok is tested, so that a failed copy does not leave the bitmap locked.
    bitmap->UnlockBits(&locked);
    if (!ok) return nullptr;
    bitmap->SetResolution(frame->dpiX, frame->dpiY);
    return bitmap->Clone(all, PixelFormat32bppARGB);
}

}  // namespace JxrReader
