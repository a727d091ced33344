// Arbitrary bytes opened as a FictionBook from memory (a ZIP archive or the book itself): the
// engine laid out, its contents, properties, text and elements of every page, the first page rendered.
#include <cstddef>
#include <cstdint>

#include "BookFuzzing.h"
#include "Fb2Engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto engine = Fb2BookEngine::CreateFromBytes(reinterpret_cast<const char*>(data), size);
    if (!engine) return 0;
    ExerciseBookEngine(engine.get());
    return 0;
}
