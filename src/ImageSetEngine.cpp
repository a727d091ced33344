// The base of engines whose every page is one picture: page cache, boxes, rendering through GDI+.
#include "ImageSetEngine.h"

#include <cmath>

#include "platform/FileMapping.h"
#include "platform/Files.h"
#include "platform/Gdi.h"
#include "platform/Handles.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/TextUtils.h"

namespace {

// The page's image as a page element; holds one reference on its cache entry.
class ImageElement : public PageItem {
public:
    // Takes over the reference the caller got from LookupPage, and the destructor gives it back.
    // The engine pointer is not owned, so the engine must outlive the element.
    ImageElement(ImageSetEngine* engine, CachedPage* page) : engine(engine), page(page) {}
    ~ImageElement() override { engine->ReleasePage(page); }
    ElementKind Kind() override { return ElementKind_Image; }
    int Page() override { return page->pageNo; }
    RectDbl Area() override { return RectDbl(0, 0, page->image->GetWidth(), page->image->GetHeight()); }
    OwnedWStr TextValue() override { return nullptr; }
    std::unique_ptr<PageBitmap> Picture() override {
        HBITMAP bitmap = nullptr;
        // Makes a separate bitmap, with transparent parts blended onto white.
        if (page->image->GetHBITMAP(Gdiplus::Color(0xFFFFFFFF), &bitmap) != Gdiplus::Ok || !bitmap) return nullptr;
        SizeInt size((int)page->image->GetWidth(), (int)page->image->GetHeight());
        return std::make_unique<PageBitmap>(bitmap, size);
    }

private:
    ImageSetEngine* engine;
    CachedPage* page;
};

// The page box, zoom and rotation as a matrix, each step appended to the previous ones.
void BaseTransform(Gdiplus::Matrix& m, RectDbl box, float zoom, int rotation) {
    // Brings negative and large angles into 0 to 359: -90 becomes 270, and 450 becomes 90.
    rotation = ((rotation % 360) + 360) % 360;
    // The shift comes before the turn so that the rotated page lands at non-negative coordinates.
    // For a page of 100 by 200 at 90 degrees and zoom 1, the corner (0,200) moves to (0,0) and
    // stays there, while (0,0) moves to (0,-200) and turns to (200,0).
    float width = (float)box.dx, height = (float)box.dy;
    if (rotation == 90)
        m.Translate(0, -height, Gdiplus::MatrixOrderAppend);
    else if (rotation == 180)
        m.Translate(-width, -height, Gdiplus::MatrixOrderAppend);
    else if (rotation == 270)
        m.Translate(-width, 0, Gdiplus::MatrixOrderAppend);
    m.Scale(zoom, zoom, Gdiplus::MatrixOrderAppend);
    m.Rotate((float)rotation, Gdiplus::MatrixOrderAppend);
}

}  // namespace

ImageSetEngine::~ImageSetEngine() {
    std::lock_guard<std::recursive_mutex> guard(cacheLock);
    while (!cache.empty()) {
        CachedPage* page = cache.front();
        cache.pop_front();
        // Gives up the list's reference only; an entry that someone still holds is not deleted
        // here.
        if (--page->refCount == 0) DropEntry(page);
    }
}

// Call only when the count has reached zero. An image that belongs to the engine is left alone,
// and only the record is deleted.
void ImageSetEngine::DropEntry(CachedPage* page) {
    if (page->ownsImage) delete page->image;
    delete page;
}

// The lock is held during decoding too, so two threads asking for the same page decode it once and
// share the entry.
CachedPage* ImageSetEngine::LookupPage(int pageNo, bool onlyIfCached) {
    std::lock_guard<std::recursive_mutex> guard(cacheLock);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if ((*it)->pageNo != pageNo) continue;
        CachedPage* page = *it;
        if (it != cache.begin()) {
            // Erasing invalidates the iterator, which is why the pointer was copied first and the
            // loop is left by a return.
            cache.erase(it);
            cache.push_front(page);
        }
        // An earlier failure: no reference is added, so the caller has nothing to release.
        if (!page->image) return nullptr;
        page->refCount++;
        return page;
    }
    if (onlyIfCached) return nullptr;
    // With ten entries in the list, the least recently used one makes room. Eviction drops just
    // the list's reference, so a page still being drawn lives until its ReleasePage.
    if (cache.size() >= kMaxCachedPages) {
        CachedPage* last = cache.back();
        cache.pop_back();
        if (--last->refCount == 0) DropEntry(last);
    }
    auto* page = new CachedPage;
    page->pageNo = pageNo;
    page->image = LoadImageForPage(pageNo, &page->ownsImage);
    cache.push_front(page);
    // A page that failed stays in the list, so it is not decoded again until evicted.
    if (!page->image) return nullptr;
    // A new entry starts at 1 for the list; this makes it 2, the second being the caller's.
    page->refCount++;
    return page;
}

void ImageSetEngine::ReleasePage(CachedPage* page) {
    if (!page) return;
    std::lock_guard<std::recursive_mutex> guard(cacheLock);
    // The last reference is about to go, so the entry must not stay in the list as a dangling
    // pointer. After an eviction it is no longer there and the removal does nothing.
    if (page->refCount == 1) cache.remove(page);
    if (--page->refCount == 0) DropEntry(page);
}

size_t ImageSetEngine::CachedPageCount() {
    std::lock_guard<std::recursive_mutex> guard(cacheLock);
    return cache.size();
}

RectDbl ImageSetEngine::GetPageBox(int pageNo) {
    if (pageNo < 1 || pageNo > GetPageCount()) return RectDbl();
    // A reference into the table, so the measurement below is stored for later calls.
    RectDbl& box = pageBoxes[pageNo - 1];
    if (box.dx != 0 && box.dy != 0) return box;
    {
        // A page that could not be measured is not measured again: for a damaged or huge entry
        // that may mean extracting it whole each time the page is placed.
        std::lock_guard<std::recursive_mutex> guard(cacheLock);
        // Sized here because derived classes fill pageBoxes only after this base has been
        // constructed.
        if (unmeasurable.size() != pageBoxes.size()) unmeasurable.resize(pageBoxes.size(), 0);
        if (unmeasurable[pageNo - 1]) return RectDbl();
    }
    box = LoadBoxForPage(pageNo);
    // A zero in either dimension counts as failure, matching the test for a stored box above.
    if (box.dx == 0 || box.dy == 0) {
        std::lock_guard<std::recursive_mutex> guard(cacheLock);
        unmeasurable[pageNo - 1] = 1;
    }
    return box;
}

// Two opposite corners are enough because quarter turns keep rectangles upright. On a page of 100
// by 200 at zoom 2 and 90 degrees, the rectangle (0,0) to (10,20) has its corners sent to (400,0)
// and (360,20), which gives x 360, y 0, width 40 and height 20 before the inset.
RectDbl ImageSetEngine::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    Gdiplus::PointF pts[2] = {Gdiplus::PointF((float)rect.x, (float)rect.y),
                              Gdiplus::PointF((float)(rect.x + rect.dx), (float)(rect.y + rect.dy))};
    Gdiplus::Matrix m;
    BaseTransform(m, GetPageBox(pageNo), zoom, rotation);
    if (inverse) m.Invert();
    m.TransformPoints(pts, 2);
    RectDbl result = RectDbl::FromCorners(PointDbl(pts[0].X, pts[0].Y), PointDbl(pts[1].X, pts[1].Y));
    // Rotation in float leaves tiny errors. Pulling each side in by 0.01 brings an edge that lies
    // a hair beyond a whole number back within it before rounding.
    if (rotation != 0) result = RectDbl(result.x + 0.01, result.y + 0.01, result.dx - 0.02, result.dy - 0.02);
    return result;
}

// Maps the point as an empty rectangle, so under rotation it carries the 0.01 offset of MapRect.
PointDbl ImageSetEngine::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    RectDbl r = MapRect(RectDbl(pt.x, pt.y, 0, 0), pageNo, zoom, rotation, inverse);
    return PointDbl(r.x, r.y);
}

std::unique_ptr<PageBitmap> ImageSetEngine::RenderPageBitmap(int pageNo, float zoom, int rotation,
                                                             const RectDbl* pageRect, RenderPurpose,
                                                             std::unique_ptr<AbortToken>* abortOut) {
    // Rendering here cannot be aborted, so the caller's token is cleared.
    if (abortOut) abortOut->reset();
    // This reference keeps the image alive while drawing, even if another thread evicts the page;
    // each way out below must release it.
    CachedPage* page = LookupPage(pageNo);
    if (!page) return nullptr;
    RectDbl pageBox = GetPageBox(pageNo);
    // Without pageRect the whole page is rendered. The rounded result gives both the bitmap's size
    // and its offset on the zoomed page.
    RectInt screen = MapRect(pageRect ? *pageRect : pageBox, pageNo, zoom, rotation, false).Round();

    // The page is painted white all over first: memory of an earlier page will do.
    HANDLE mapping =
        screen.dx > 0 && screen.dy > 0 ? CreateScratchMapping((uint64_t)screen.dx * (uint64_t)screen.dy * 4) : nullptr;
    HBITMAP bitmap = CreateDibSection32(screen.dx, screen.dy, &mapping);
    if (!bitmap) {
        if (mapping) CloseHandle(mapping);
        ReleasePage(page);
        return nullptr;
    }
    bool drawn = false;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc) {
        HGDIOBJ previous = SelectObject(dc, bitmap);
        {
            // The inner block ends the Graphics object before its device context is restored and
            // deleted.
            Gdiplus::Graphics graphics(dc);
            graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
            graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            graphics.SetPageUnit(Gdiplus::UnitPixel);
            Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
            // Painted before the transform is set, hence in bitmap pixels; one extra pixel on each
            // side keeps smoothing from leaving the border partly covered.
            graphics.FillRectangle(&white, Gdiplus::Rect(-1, -1, screen.dx + 2, screen.dy + 2));

            Gdiplus::Matrix m;
            BaseTransform(m, pageBox, zoom, rotation);
            // Appended last, so it works in output pixels: when screen.x is 300, what would fall
            // in column 300 goes to column 0.
            m.Translate((float)-screen.x, (float)-screen.y, Gdiplus::MatrixOrderAppend);
            graphics.SetTransform(&m);

            RectInt dest = pageBox.Round();
            Gdiplus::ImageAttributes attrs;
            // Scaling samples beyond the image's edge; mirrored pixels there avoid a pale fringe
            // along the border.
            attrs.SetWrapMode(Gdiplus::WrapModeTileFlipXY, Gdiplus::Color(0xFF000000), FALSE);
            Gdiplus::Status status =
                graphics.DrawImage(page->image, Gdiplus::Rect(dest.x, dest.y, dest.dx, dest.dy), 0, 0, dest.dx,
                                   dest.dy, Gdiplus::UnitPixel, &attrs);
            drawn = status == Gdiplus::Ok;
        }
        // A bitmap must be deselected before it can be deleted or used in another device context.
        SelectObject(dc, previous);
        DeleteDC(dc);
    }
    ReleasePage(page);
    if (!drawn) {
        DeleteObject(bitmap);
        CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<PageBitmap>(bitmap, screen.Size(), mapping);
}

// A source stream takes precedence over the path. The count is written only when bytes were read.
OwnedBytes ImageSetEngine::LoadFileBytes(size_t* countOut) {
    char* data = nullptr;
    size_t size = 0;
    if (sourceStream) {
        if (FAILED(ReadStreamAll(sourceStream.Get(), &data, &size))) return nullptr;
    } else {
        if (!filePath) return nullptr;
        data = ReadWholeFile(filePath.get(), &size);
    }
    if (data && countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

bool ImageSetEngine::WriteCopyTo(const WCHAR* targetPath, bool) {
    if (!targetPath) return false;
    // FALSE lets an existing target be overwritten. If the copy fails, or there is no path, the
    // bytes are loaded and written instead.
    if (filePath && CopyFileW(filePath.get(), targetPath, FALSE)) return true;
    size_t size = 0;
    OwnedBytes bytes = LoadFileBytes(&size);
    return bytes && WriteWholeFile(targetPath, bytes.get(), size);
}

std::unique_ptr<PageItemList> ImageSetEngine::GetPageElements(int pageNo) {
    CachedPage* page = LookupPage(pageNo);
    if (!page) return nullptr;
    auto list = std::make_unique<PageItemList>();
    // The lookup's reference passes to the element, so it must not be released here.
    list->push_back(std::make_unique<ImageElement>(this, page));
    return list;
}

std::unique_ptr<PageItem> ImageSetEngine::GetElementAt(int pageNo, PointDbl pt) {
    RectDbl box = GetPageBox(pageNo);
    // Tests the box first, so a point outside the page does not cause a decode. Points on the
    // edges count as inside.
    if (pt.x < box.x || pt.x > box.x + box.dx || pt.y < box.y || pt.y > box.y + box.dy) return nullptr;
    CachedPage* page = LookupPage(pageNo);
    if (!page) return nullptr;
    return std::make_unique<ImageElement>(this, page);
}

bool ImageSetEngine::PreloadPage(int pageNo) {
    CachedPage* page = LookupPage(pageNo);
    if (!page) return false;
    // The list keeps its own reference, so the decoded page stays ready until it is evicted.
    ReleasePage(page);
    return true;
}

bool IsImageFileName(const WCHAR* path, bool byContent) {
    if (!path) return false;
    if (byContent) {
        // Zero-filled, so a file shorter than 32 bytes leaves defined values behind its content.
        BYTE head[32] = {};
        ReadFileStartUpTo(path, head, sizeof(head));
        const WCHAR* ext = ImageExtFromData(head, sizeof(head));
        // The detected extension goes through the name test as if it were a path, so both modes
        // accept the same set of formats.
        return ext && IsImageFileName(ext, false);
    }
    static const WCHAR* const kExtensions[] = {u".png", u".jpg", u".jpeg", u".gif", u".tif", u".tiff", u".bmp",
                                               u".tga", u".jxr", u".hdp", u".wdp", u".webp", u".jp2"};
    for (const WCHAR* ext : kExtensions) {
        if (HasSuffixIgnoringCase(path, ext)) return true;
    }
    return false;
}
