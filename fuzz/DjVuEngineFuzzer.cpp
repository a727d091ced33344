// Opens arbitrary bytes as a DjVu document from memory and exercises every page: render, text,
// links, outline and labels.
#include <cstddef>
#include <cstdint>

#include "DjVuEngine.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamRef stream(StreamFromBytes(data, size));
    if (!stream) return 0;
    auto engine = OpenDjVuStream(stream.Get());
    if (!engine) return 0;
    int pages = engine->GetPageCount();
    for (int page = 1; page <= pages && page <= 8; page++) {
        RectDbl box = engine->GetPageBox(page);
        // Small zooms keep huge declared pages cheap.
        float zoom = box.dx > 0 && box.dy > 0 ? (float)(64.0 / (box.dx > box.dy ? box.dx : box.dy)) : 0.1f;
        engine->RenderPageBitmap(page, zoom, 90 * page, nullptr, RenderPurpose_Print, nullptr);
        engine->GetContentBox(page, RenderPurpose_Print);
        std::unique_ptr<RectInt[]> boxes;
        engine->GetPageText(page, u"\n", &boxes, RenderPurpose_Display);
        engine->GetPageElements(page);
        engine->GetLabelForPage(page);
    }
    engine->GetOutline();
    engine->ResolveNamedDest(u"p0001.djvu");
    return 0;
}
