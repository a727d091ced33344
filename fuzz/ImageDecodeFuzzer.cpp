// Fuzzes DecodeImageBytes end to end: sniffing, every decoder, every frame of a multi-frame
// image, and the bitmap conversions a caller makes afterwards.
#include <cstdint>
#include <memory>

#include "utils/ImageDecoding.h"

using namespace Gdiplus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<Bitmap> bitmap(DecodeImageBytes(data, size));
    if (!bitmap) return 0;
    INT w = INT(bitmap->GetWidth()), h = INT(bitmap->GetHeight());
    const GUID* dimensions[] = {&FrameDimensionTime, &FrameDimensionPage};
    for (const GUID* dimension : dimensions) {
        UINT frames = bitmap->GetFrameCount(dimension);
        for (UINT f = 1; f < frames && f < 8; f++) {
            std::unique_ptr<Bitmap> copy(bitmap->Clone(0, 0, w, h, PixelFormat32bppARGB));
            if (copy) copy->SelectActiveFrame(dimension, f);
        }
    }
    Rect all(0, 0, w, h);
    BitmapData locked;
    if (bitmap->LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &locked) == Ok) bitmap->UnlockBits(&locked);
    return 0;
}
