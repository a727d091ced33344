// Fuzz entry point: an EPUB engine over arbitrary ZIP bytes: open, outline, text and elements of every page.
#include <cstddef>
#include <cstdint>

#include "BookFuzzing.h"
#include "EpubEngine.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IStream* stream = StreamFromBytes(data, size);
    if (!stream) return 0;
    auto engine = EpubBookEngine::CreateFromStream(stream);
    stream->Release();
    if (!engine) return 0;
    ExerciseBookEngine(engine.get());
    return 0;
}
