// Fuzzes the TGA reader directly, so that inputs the sniffer would route elsewhere reach it too.
#include <cstdint>
#include <memory>

#include "utils/TgaReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TargaDecoder::HasSignature(data, size);
    std::unique_ptr<Gdiplus::Bitmap> bitmap(TargaDecoder::Decode(data, size));
    return 0;
}
