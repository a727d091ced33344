// Fuzzes the header-only paths: ImageKindFromData and ImageSizeFromData (which decodes only
// when the header gives no size).
#include <cstdint>

#include "utils/ImageDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageKindFromData(data, size);
    ImageExtFromData(data, size);
    ImageSizeFromData(data, size);
    return 0;
}
