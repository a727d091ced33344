// Fuzz entry point: an EPUB engine over arbitrary ZIP bytes: open, outline, text and elements of every page.
#include <cstddef>
#include <cstdint>

#include "EpubEngine.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IStream* stream = StreamFromBytes(data, size);
    if (!stream) return 0;
    auto engine = EpubBookEngine::CreateFromStream(stream);
    stream->Release();
    if (!engine) return 0;
    engine->GetOutline();
    engine->GetDocProperty(DocProperty_Fonts);
    int count = engine->GetPageCount();
    for (int p = 1; p <= count && p <= 20; p++) {
        engine->GetPageText(p, u"\n");
        engine->GetPageElements(p);
    }
    if (count > 0) engine->RenderPageBitmap(1, 0.2f, 0);
    return 0;
}
