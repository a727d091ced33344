// Fuzzes what the PDF engine reads from a page's content: text with boxes, links with their
// destinations, comments, images and named destinations.
#include "PdfEngine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdfEngine engine;
    if (!engine.LoadFromBytes(data, size)) return 0;
    int pages = engine.GetPageCount();
    for (int pageNo = 1; pageNo <= pages && pageNo <= 3; pageNo++) {
        std::unique_ptr<RectInt[]> boxes;
        engine.GetPageText(pageNo, u"\r\n", &boxes, RenderPurpose_Extract);
        engine.PreloadPage(pageNo);  // loading runs the address detection
        std::unique_ptr<PageItemList> elements = engine.GetPageElements(pageNo);
        if (elements) {
            for (auto& item : *elements) {
                item->TextValue();
                if (NavTarget* dest = item->Destination()) {
                    dest->Kind();
                    dest->Page();
                    dest->Area();
                    dest->TextValue();
                    dest->TargetName();
                }
                RectDbl r = item->Area();
                engine.GetElementAt(pageNo, PointDbl(r.x + r.dx / 2, r.y + r.dy / 2));
            }
        }
        engine.GetElementAt(pageNo, PointDbl(10, 10));
    }
    engine.ResolveNamedDest(u"section.1");
    engine.CanAnnotate(true);
    return 0;
}
