// The base of engines whose every page is one picture: page cache, boxes, rendering through GDI+.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "DocEngine.h"
#include "platform/GdiPlus.h"
#include "platform/Stream.h"

// One decoded page. The cache list holds one reference; every lookup adds one, which the
// caller gives back with ReleasePage. A null image records a page that failed to load.
struct CachedPage {
    int pageNo = 0;
    Gdiplus::Bitmap* image = nullptr;
    bool ownsImage = true;
    int refCount = 1;
};

class ImageSetEngine : public DocEngine {
public:
    static constexpr size_t kMaxCachedPages = 10;

    ImageSetEngine() = default;
    ~ImageSetEngine() override;

    const WCHAR* GetFilePath() override { return filePath.get(); }
    int GetPageCount() override { return (int)pageBoxes.size(); }
    RectDbl GetPageBox(int pageNo) override;
    RectDbl GetContentBox(int pageNo, RenderPurpose) override { return GetPageBox(pageNo); }
    std::unique_ptr<PageBitmap> RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                 RenderPurpose purpose, std::unique_ptr<AbortToken>* abortOut) override;
    RectDbl MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) override;
    PointDbl MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) override;
    OwnedBytes LoadFileBytes(size_t* countOut) override;
    bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) override;
    OwnedWStr GetPageText(int, const WCHAR*, std::unique_ptr<RectInt[]>*, RenderPurpose) override { return nullptr; }
    bool HasClipShortcut(int) override { return false; }
    int GetLayoutHint() override { return LayoutHint_ImageSet; }
    bool IsImageSet() override { return true; }
    bool CanAnnotate(bool) override { return false; }
    void SetUserAnnotations(const UserAnnotationList*) override {}
    std::unique_ptr<PageItemList> GetPageElements(int pageNo) override;
    std::unique_ptr<PageItem> GetElementAt(int pageNo, PointDbl pt) override;
    bool PreloadPage(int pageNo) override;

    // Decodes one page's image; *ownsImage false when the image belongs to the engine.
    virtual Gdiplus::Bitmap* LoadImageForPage(int pageNo, bool* ownsImage) = 0;
    // Measures one page, avoiding a full decode where it can.
    virtual RectDbl LoadBoxForPage(int pageNo) = 0;

    // Null when the page does not load; otherwise a referenced entry for ReleasePage.
    CachedPage* LookupPage(int pageNo, bool onlyIfCached = false);
    void ReleasePage(CachedPage* page);
    size_t CachedPageCount();

protected:
    OwnedWStr filePath;
    StreamRef sourceStream;
    std::vector<RectDbl> pageBoxes;
    // Guards the cache list, every entry's reference count and the pages found unmeasurable.
    std::recursive_mutex cacheLock;

private:
    void DropEntry(CachedPage* page);
    std::list<CachedPage*> cache;  // most recently used first
    std::vector<uint8_t> unmeasurable;  // per page: its box could not be had (a byte each, not bits)
};

// Whether the path names an image this program reads: by its name, or by its first bytes.
bool IsImageFileName(const WCHAR* path, bool byContent);
