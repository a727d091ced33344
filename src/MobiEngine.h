// The Mobipocket engine: a book from a ".mobi", ".prc" or ".azw3" file, laid out once.
#pragma once

#include <memory>

#include "EbookEngine.h"

class MobiReader;

class MobiBookEngine : public BookEngine {
public:
    ~MobiBookEngine() override;
    // Null when the file is not a readable Mobipocket book (PalmDoc and TealDoc databases
    // have an engine of their own).
    static std::unique_ptr<MobiBookEngine> CreateFromFile(const WCHAR* path);
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    std::unique_ptr<DocEngine> CloneEngine() override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    const WCHAR* GetDefaultExt() override { return u".mobi"; }
    // Also decimal "filepos" byte positions of the book's text.
    std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name) override;
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;

protected:
    std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup) override;

private:
    MobiBookEngine() = default;
    bool Load(std::unique_ptr<MobiReader> reader);
    std::unique_ptr<NavTarget> ResolveFilepos(uint64_t filepos);

    std::unique_ptr<MobiReader> doc;
};

// The factory's constructor of the Mobipocket kind (the password source is not used).
std::unique_ptr<DocEngine> CreateMobiEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
