// The PalmDoc engine: PalmDoc and TealDoc databases laid out by the base formatter, bookmarks as the outline.
#pragma once

#include <memory>

#include "EbookEngine.h"

class PalmTextReader;

class PalmDocBookEngine : public BookEngine {
public:
    ~PalmDocBookEngine() override;
    // Null unless the file is a readable PalmDoc or TealDoc database that yields a page.
    static std::unique_ptr<PalmDocBookEngine> CreateFromFile(const WCHAR* path);
    // A database from bytes in memory (tests, fuzzing).
    static std::unique_ptr<PalmDocBookEngine> CreateFromBytes(const char* bytes, size_t size);
    // Without sniffing the name (".pdb", ".prc"); with it the database's type and creator.
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    std::unique_ptr<DocEngine> CloneEngine() override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    const WCHAR* GetDefaultExt() override { return u".pdb"; }
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;

protected:
    std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup) override;

private:
    PalmDocBookEngine() = default;
    bool Load(std::unique_ptr<PalmTextReader> reader);

    std::unique_ptr<PalmTextReader> doc;
};

// The factory's constructor of the PalmDoc kind (the password source is not used).
std::unique_ptr<DocEngine> CreatePalmDocEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
