// Arbitrary bytes decoded as TCR-compressed text (with the mark put in front when it is
// missing, so that the dictionary is what gets fuzzed), under a small output limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ebook/PlainTextDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (input.compare(0, 9, "!!8-Bit!!") != 0) input.insert(0, "!!8-Bit!!");
    ByteBuilder out;
    constexpr size_t kLimit = 1 << 20;
    TcrOutcome outcome = DecompressTcr(input.data(), input.size(), out, kLimit);
    if (outcome != TcrOutcome_Decoded && out.Size() != 0) __builtin_trap();
    if (out.Size() > kLimit) __builtin_trap();
    return 0;
}
