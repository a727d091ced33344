// The EPUB engine: a book from a ".epub" file, a stream, or a folder holding an unpacked book.
#pragma once

#include <memory>

#include "EbookEngine.h"

class EpubReader;

class EpubBookEngine : public BookEngine {
public:
    ~EpubBookEngine() override;
    // A ".epub" file, or a folder holding an unpacked book. Null when it cannot be read.
    static std::unique_ptr<EpubBookEngine> CreateFromFile(const WCHAR* path);
    // Keeps a reference to the stream.
    static std::unique_ptr<EpubBookEngine> CreateFromStream(IStream* stream);
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    std::unique_ptr<DocEngine> CloneEngine() override;
    OwnedBytes LoadFileBytes(size_t* countOut) override;
    bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) override;
    int GetLayoutHint() override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    const WCHAR* GetDefaultExt() override { return u".epub"; }
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;

protected:
    std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup) override;

private:
    EpubBookEngine() = default;
    bool Load(std::unique_ptr<EpubReader> reader);

    std::unique_ptr<EpubReader> doc;
    IStream* stream = nullptr;  // one reference, or null for a book opened from a ZIP file
};

// The factory's constructor of the EPUB kind (the password source is not used).
std::unique_ptr<DocEngine> CreateEpubEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
