// Fuzz entry point: the page formatter over arbitrary HTML, then drawing every page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "layout/HtmlFormatter.h"
#include "layout/TextPainter.h"
#include "platform/Gdi.h"
#include "platform/GdiPlus.h"
#include "utils/Allocators.h"
#include "utils/FileUtils.h"

// Composes the input as HTML into pages, then paints up to three of them on a small memory bitmap.
// The markup and the arena are declared before the page list, so they outlive both the composer
// and the pages.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string html(reinterpret_cast<const char*>(data), size);
    ArenaAllocator allocator(4096);
    ComposerSetup setup;
    setup.areaWidth = 414.72f;
    setup.areaHeight = 672;
    setup.fontPoints = 10;
    setup.textAllocator = &allocator;
    setup.painterKind = PainterKind_GdiplusQuick;
    setup.markup = html.data();
    setup.markupLength = html.size();
    setup.fontFamily = u"Georgia";
    ComposedPageList pages;
    {
        PageComposer composer(setup);
        // The input's length picks the flag: 10 bytes pass true, 11 pass false.
        pages = composer.ComposeAll(size % 2 == 0);
    }
    // Draw the first pages onto a small bitmap: instructions must be drawable as made.
    HBITMAP bitmap = CreateDibSection32(120, 160);
    if (!bitmap) return 0;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    {
        Gdiplus::Graphics g(dc);
        ApplyDrawingQuality(&g);
        // A quarter scale makes the 672-high area 168 units, so its bottom falls outside the
        // 160-pixel bitmap.
        g.ScaleTransform(0.25f, 0.25f);
        auto painter = MakeTextPainter(PainterKind_GdiplusExact, &g, 0, 0);
        for (size_t i = 0; i < pages.size() && i < 3; i++) {
            PaintComposedPage(&g, painter.get(), pages[i]->instructions, 38.4f, 38.4f, true, 0xFF000000, nullptr);
        }
    }
    // The Graphics is already gone here. The old bitmap goes back first, since a bitmap still
    // selected into a DC cannot be deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return 0;
}
