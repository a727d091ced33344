// Fuzzes the address detector over arbitrary text and character boxes.
#include "PageText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Each 4 input bytes make one character and its box: the character (bytes from 0xF0 up stand
// for characters beyond ASCII), the box's left, top and height.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    std::vector<RectInt> boxes;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        char16_t c = data[i] < 0xF0 ? data[i] : (char16_t)(0x00C0 + (data[i] - 0xF0) * 0x1111);
        text.push_back(c);
        int height = data[i + 3] % 32;
        boxes.push_back(RectInt(data[i + 1], data[i + 2], height / 2, height));
    }
    AddressList found = DetectAddresses(text, boxes.data());
    if (found.addresses.size() != found.rects.size()) __builtin_trap();
    for (const std::u16string& address : found.addresses)
        if (address.empty()) __builtin_trap();
    return 0;
}
