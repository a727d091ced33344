// Fuzzes the PDF engine: open any bytes, then ask for everything a print or info run asks for.
#include "PdfEngine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdfEngine engine;
    if (!engine.LoadFromBytes(data, size)) return 0;
    int pages = engine.GetPageCount();
    for (int pageNo = 1; pageNo <= pages && pageNo <= 4; pageNo++) {
        engine.GetPageBox(pageNo);
        engine.GetContentBox(pageNo, RenderPurpose_Print);
        // Small zooms keep each run fast; view renders go through the display-list cache.
        engine.RenderPageBitmap(pageNo, 0.1f, 90 * pageNo, nullptr, pageNo % 2 ? RenderPurpose_Print : RenderPurpose_Display);
        engine.HasClipShortcut(pageNo);
        engine.GetLabelForPage(pageNo);
    }
    for (int prop = DocProperty_Title; prop <= DocProperty_FileStructure; prop++) engine.GetDocProperty((DocProperty)prop);
    engine.GetOutline();
    engine.GetLayoutHint();
    engine.PermitsPrinting();
    engine.GetPageForLabel(u"iv");
    return 0;
}
