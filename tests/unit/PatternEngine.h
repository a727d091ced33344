// A document engine for the print-service tests: pages of chosen sizes drawing known patterns.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DocEngine.h"

// Each page: white outside its content box; inside it, a fill whose green channel encodes
// the page number, with a red square in the content box's top-left corner (page
// coordinates) so that a reader can tell the rotation.
struct PatternPage {
    double width = 595;
    double height = 842;
    RectDbl content;  // empty: the whole page
    bool undrawable = false;  // every render of the page fails, at any zoom
};

struct RenderCall {
    int pageNo;
    float zoom;
    int rotation;
    bool succeeded;
};

class PatternEngine : public DocEngine {
public:
    explicit PatternEngine(std::vector<PatternPage> pages, float nativeDpi = 72.0f);

    // Renders fail when asked for a zoom above this (device pixels per native unit).
    float failAboveZoom = 1e9f;
    bool printingPermitted = true;
    bool cloneFails = false;
    // Shared with clones, so a test sees what the print job's clone was asked for.
    struct Log {
        std::mutex lock;
        std::vector<RenderCall> calls;
        // Called before each render (outside the lock), e.g. to stop a printer mid-job.
        std::function<void(int pageNo)> beforeRender;
        std::function<void()> beforeClone;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();

    // The fill colour (B, G, R bytes) of a page, as drawn.
    static uint8_t GreenOfPage(int pageNo) { return static_cast<uint8_t>(20 + (pageNo * 37) % 200); }

    std::unique_ptr<DocEngine> CloneEngine() override;
    const WCHAR* GetFilePath() override { return u"/nowhere/pattern.test"; }
    int GetPageCount() override { return static_cast<int>(pages.size()); }
    RectDbl GetPageBox(int pageNo) override;
    RectDbl GetContentBox(int pageNo, RenderPurpose purpose) override;
    std::unique_ptr<PageBitmap> RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                 RenderPurpose purpose, std::unique_ptr<AbortToken>* abortOut) override;
    RectDbl MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) override;
    PointDbl MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) override;
    OwnedBytes LoadFileBytes(size_t* countOut) override;
    bool WriteCopyTo(const WCHAR*, bool) override { return false; }
    OwnedWStr GetPageText(int, const WCHAR*, std::unique_ptr<RectInt[]>*, RenderPurpose) override { return nullptr; }
    bool HasClipShortcut(int) override { return false; }
    OwnedWStr GetDocProperty(DocProperty) override { return nullptr; }
    bool CanAnnotate(bool) override { return false; }
    void SetUserAnnotations(const UserAnnotationList*) override {}
    bool PermitsPrinting() override { return printingPermitted; }
    float GetNativeDpi() override { return nativeDpi; }
    const WCHAR* GetDefaultExt() override { return u".test"; }
    std::unique_ptr<PageItemList> GetPageElements(int) override { return nullptr; }
    std::unique_ptr<PageItem> GetElementAt(int, PointDbl) override { return nullptr; }
    bool PreloadPage(int pageNo) override { return pageNo >= 1 && pageNo <= GetPageCount(); }

private:
    const PatternPage* PageAt(int pageNo) const;
    std::vector<PatternPage> pages;
    float nativeDpi;
};
