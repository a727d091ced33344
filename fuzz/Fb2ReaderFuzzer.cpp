// Arbitrary bytes opened as a FictionBook from memory (a ZIP archive or the book itself): the
// engine laid out, its contents, properties, text and elements of every page, the first page rendered.
#include <cstddef>
#include <cstdint>

#include "Fb2Engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto engine = Fb2BookEngine::CreateFromBytes(reinterpret_cast<const char*>(data), size);
    if (!engine) return 0;
    engine->GetOutline();
    for (int prop = DocProperty_Title; prop <= DocProperty_Fonts; prop++) engine->GetDocProperty((DocProperty)prop);
    int count = engine->GetPageCount();
    for (int p = 1; p <= count && p <= 20; p++) {
        engine->GetPageText(p, u"\n");
        engine->GetPageElements(p);
    }
    engine->RenderPageBitmap(1, 0.2f, 0);
    return 0;
}
