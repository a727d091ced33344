// The FictionBook engine: a book from a ".fb2" file or a ZIP archive holding one.
#pragma once

#include <memory>

#include "EbookEngine.h"

class Fb2Reader;

class Fb2BookEngine : public BookEngine {
public:
    ~Fb2BookEngine() override;
    // Null when the book cannot be read or yields no page.
    static std::unique_ptr<Fb2BookEngine> CreateFromFile(const WCHAR* path);
    // A book from bytes in memory (for tests and fuzzing): a ZIP archive or the book itself.
    static std::unique_ptr<Fb2BookEngine> CreateFromBytes(const char* bytes, size_t size);
    // The name test: ".fb2", ".fb2z", ".zfb2" or ".fb2.zip".
    static bool AcceptsFileName(const WCHAR* path);

    std::unique_ptr<DocEngine> CloneEngine() override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    const WCHAR* GetDefaultExt() override;
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;

protected:
    std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup) override;

private:
    Fb2BookEngine() = default;
    bool Load(std::unique_ptr<Fb2Reader> reader);

    std::unique_ptr<Fb2Reader> doc;
};

// The factory's constructor of the FictionBook kind (the password source is not used).
std::unique_ptr<DocEngine> CreateFb2EngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
