// Fuzz entry point: the PalmDoc (LZ77) decompressor; the first two bytes set the output limit,
// the rest is one compressed record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ebook/PalmDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t limit = (size_t)data[0] << 8 | data[1];
    ByteSpan record(data + 2, size - 2);
    ByteBuilder out;
    out.AddLast("before");
    bool ok = PalmDocDecompress(record, out, limit);
    size_t produced = out.Size() - 6;
    if (produced > limit || produced > PalmDocMaxExpansion(record.size)) std::abort();
    (void)ok;
    return 0;
}
