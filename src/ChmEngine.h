// The CHM engine: a compiled help file laid out as one book, its pages in table-of-contents order.
#pragma once

#include <memory>

#include "EbookEngine.h"
#include "utils/TextUtils.h"

class ChmReader;
class ChmPictureCache;

class ChmBookEngine : public BookEngine {
public:
    ~ChmBookEngine() override;
    // Null when the file cannot be read as a CHM or holds no page.
    static std::unique_ptr<ChmBookEngine> CreateFromFile(const WCHAR* path);
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    std::unique_ptr<DocEngine> CloneEngine() override;
    int GetLayoutHint() override { return 0; }
    OwnedWStr GetDocProperty(DocProperty prop) override;
    const WCHAR* GetDefaultExt() override { return u".chm"; }
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;
    std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name) override;
    std::unique_ptr<PageItem> MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo) override;

protected:
    std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup) override;

private:
    ChmBookEngine();
    bool Load(std::unique_ptr<ChmReader> reader);

    std::unique_ptr<ChmReader> doc;
    std::unique_ptr<ChmPictureCache> pictures;
    ByteBuilder html;
};

// The factory's constructor of the CHM kind (the password source is not used).
std::unique_ptr<DocEngine> CreateChmEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
