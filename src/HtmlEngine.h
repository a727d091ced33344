// The HTML file engine: one ".html" file laid out on A4 pages, with links to other files.
#pragma once

#include <memory>

#include "EbookEngine.h"

class HtmlFileReader;

class HtmlBookEngine : public BookEngine {
public:
    ~HtmlBookEngine() override;
    // Null when the file cannot be read or yields no page.
    static std::unique_ptr<HtmlBookEngine> CreateFromFile(const WCHAR* path);
    // The name test: ".html", ".htm" or ".xhtml".
    static bool AcceptsFileName(const WCHAR* path);

    std::unique_ptr<DocEngine> CloneEngine() override;
    int GetLayoutHint() override { return 0; }
    OwnedWStr GetDocProperty(DocProperty prop) override;
    const WCHAR* GetDefaultExt() override { return u".html"; }
    // A link to another file becomes a destination that opens it (with the "#" part as the
    // place in it); links inside the page and web addresses as for every book.
    std::unique_ptr<PageItem> MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo) override;

protected:
    std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup) override;

private:
    HtmlBookEngine();
    std::unique_ptr<HtmlFileReader> doc;
};

// The factory's constructor of the HTML kind (the password source is not used).
std::unique_ptr<DocEngine> CreateHtmlEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
