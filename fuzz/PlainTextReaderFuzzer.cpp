// Arbitrary bytes opened as a text document: byte 0 picks the file name (plain, RFC or TCR);
// the engine laid out, the RFC outline, text and links of every page, the first page rendered.
#include <cstddef>
#include <cstdint>

#include "BookFuzzing.h"
#include "TextEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const WCHAR* const kNames[] = {u"notes.txt", u"rfc2324.txt", u"book.tcr"};
    const WCHAR* name = kNames[data[0] % 3];
    auto engine = TextBookEngine::CreateFromBytes(reinterpret_cast<const char*>(data + 1), size - 1, name);
    if (!engine) return 0;
    ExerciseBookEngine(engine.get());
    return 0;
}
