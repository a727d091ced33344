// The print-service tests' pattern engine: geometry like a real engine, pixels from a rule.
#include "PatternEngine.h"

#include <cmath>

#include "platform/Gdi.h"
#include "utils/FileUtils.h"

// Stands in for a real document engine by computing each pixel from a rule, so print tests can
// recognise page, position and rotation in the output. RenderPageBitmap sizes its bitmap with
// MapRect and then sends every pixel back through the inverse of MapPoint, so geometry and drawing
// cannot disagree. Each render request is recorded in a log that clones share with their source.
PatternEngine::PatternEngine(std::vector<PatternPage> pages, float nativeDpi)
    : pages(std::move(pages)), nativeDpi(nativeDpi) {}

std::unique_ptr<DocEngine> PatternEngine::CloneEngine() {
    // Runs before cloneFails is read, so the callback can still make this very call fail.
    if (log->beforeClone) log->beforeClone();
    if (cloneFails) return nullptr;
    auto clone = std::make_unique<PatternEngine>(pages, nativeDpi);
    clone->failAboveZoom = failAboveZoom;
    clone->printingPermitted = printingPermitted;
    // Replaces the log the clone made for itself; without this, its renders would be invisible to
    // the test holding the source engine.
    clone->log = log;
    return clone;
}

const PatternPage* PatternEngine::PageAt(int pageNo) const {
    if (pageNo < 1 || pageNo > static_cast<int>(pages.size())) return nullptr;
    return &pages[pageNo - 1];
}

RectDbl PatternEngine::GetPageBox(int pageNo) {
    const PatternPage* page = PageAt(pageNo);
    return page ? RectDbl(0, 0, page->width, page->height) : RectDbl();
}

RectDbl PatternEngine::GetContentBox(int pageNo, RenderPurpose) {
    const PatternPage* page = PageAt(pageNo);
    if (!page) return RectDbl();
    return page->content.IsEmpty() ? GetPageBox(pageNo) : page->content;
}

// The remainder keeps the sign of its operand in C++: -90 stays -90, and adding 360 before the
// second remainder gives 270.
static int NormaliseRotation(int rotation) { return ((rotation % 360) + 360) % 360; }

// On a 595 by 842 page at zoom 1, rotation 90 sends the page's top-left (0, 0) to (842, 0), the
// top-right of the turned page; the inverse gives (0, 842 - 842) again. Angles that are not
// multiples of 90 are treated as 0.
PointDbl PatternEngine::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    RectDbl box = GetPageBox(pageNo);
    double w = box.dx, h = box.dy;
    rotation = NormaliseRotation(rotation);
    if (inverse) {
        double x = pt.x / zoom, y = pt.y / zoom;
        switch (rotation) {
            case 90: return PointDbl(y, h - x);
            case 180: return PointDbl(w - x, h - y);
            case 270: return PointDbl(w - y, x);
            default: return PointDbl(x, y);
        }
    }
    switch (rotation) {
        case 90: return PointDbl((h - pt.y) * zoom, pt.x * zoom);
        case 180: return PointDbl((w - pt.x) * zoom, (h - pt.y) * zoom);
        case 270: return PointDbl(pt.y * zoom, (w - pt.x) * zoom);
        default: return PointDbl(pt.x * zoom, pt.y * zoom);
    }
}

RectDbl PatternEngine::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    PointDbl a = MapPoint(rect.TopLeft(), pageNo, zoom, rotation, inverse);
    PointDbl b = MapPoint(rect.BottomRight(), pageNo, zoom, rotation, inverse);
    return RectDbl::FromCorners(a, b);
}

std::unique_ptr<PageBitmap> PatternEngine::RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl*,
                                                            RenderPurpose, std::unique_ptr<AbortToken>* abortOut) {
    if (abortOut) abortOut->reset();
    if (log->beforeRender) log->beforeRender(pageNo);
    // The null test must come first, as it guards the dereference after it.
    bool fails = !PageAt(pageNo) || PageAt(pageNo)->undrawable || zoom > failAboveZoom;
    {
        std::lock_guard<std::mutex> guard(log->lock);
        log->calls.push_back(RenderCall{pageNo, zoom, rotation, !fails});
    }
    if (fails) return nullptr;
    RectInt size = MapRect(GetPageBox(pageNo), pageNo, zoom, rotation, false).Round();
    HANDLE mapping = nullptr;
    HBITMAP bitmap = CreateDibSection32(size.dx, size.dy, &mapping);
    if (!bitmap) {
        if (mapping) CloseHandle(mapping);
        return nullptr;
    }
    auto result = std::make_unique<PageBitmap>(bitmap, size.Size(), mapping);
    RectDbl content = GetContentBox(pageNo, RenderPurpose_Print);
    double marker = std::min(content.dx, content.dy) / 4;
    const uint8_t green = GreenOfPage(pageNo);
    for (int y = 0; y < size.dy; y++) {
        BYTE* row = bitmap->bits + static_cast<size_t>(y) * bitmap->stride;
        for (int x = 0; x < size.dx; x++) {
            // Sampling pixel centres matters: at rotation 90 the left edge x = 0 would map to y =
            // h, just outside the half-open content box, while 0.5 falls inside.
            PointDbl pt = MapPoint(PointDbl(x + 0.5, y + 0.5), pageNo, zoom, rotation, true);
            BYTE* px = row + x * 4;
            bool inContent = pt.x >= content.x && pt.x < content.x + content.dx && pt.y >= content.y &&
                             pt.y < content.y + content.dy;
            bool inMarker = inContent && pt.x < content.x + marker && pt.y < content.y + marker;
            if (inMarker) {
                px[0] = 0, px[1] = 0, px[2] = 255;
            } else if (inContent) {
                px[0] = 255, px[1] = green, px[2] = 0;
            } else {
                px[0] = 255, px[1] = 255, px[2] = 255;
            }
            px[3] = 255;
        }
    }
    return result;
}

OwnedBytes PatternEngine::LoadFileBytes(size_t* countOut) {
    if (countOut) *countOut = 0;
    return nullptr;
}
