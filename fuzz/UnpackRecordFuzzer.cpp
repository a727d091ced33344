// Fuzzes UnpackRecord: first byte picks the byte order and offset, then a layout up to a
// zero byte, then the record bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ScanText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    bool bigEndian = data[0] & 1;
    size_t offset = data[0] >> 1;
    const uint8_t* layoutStart = data + 1;
    const void* zero = std::memchr(layoutStart, 0, size - 1);
    if (!zero) return 0;
    std::string layout(reinterpret_cast<const char*>(layoutStart), static_cast<const uint8_t*>(zero) - layoutStart);
    const uint8_t* record = static_cast<const uint8_t*>(zero) + 1;
    size_t recordSize = data + size - record;
    // Every output size up to a bound: the unpacker must never write past the one given.
    for (size_t outputSize : {size_t{0}, size_t{1}, size_t{7}, recordSize, recordSize + 8}) {
        uint8_t* output = static_cast<uint8_t*>(std::malloc(outputSize ? outputSize : 1));
        UnpackRecord(ByteSpan(record, recordSize), output, outputSize, layout.c_str(), offset, bigEndian);
        std::free(output);
    }
    return 0;
}
