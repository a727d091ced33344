// The text engine: plain text (also TCR-compressed) on A4 pages, RFC documents on US Letter
// pages with their sections as the outline.
#pragma once

#include <memory>
#include <string>

#include "EbookEngine.h"

class PlainTextReader;

class TextBookEngine : public BookEngine {
public:
    ~TextBookEngine() override;
    // Null when the file cannot be read or yields no page (an empty file has none).
    static std::unique_ptr<TextBookEngine> CreateFromFile(const WCHAR* path);
    // Text from memory; the file name decides TCR decoding and RFC layout (tests, fuzzing).
    static std::unique_ptr<TextBookEngine> CreateFromBytes(const char* bytes, size_t len, const WCHAR* fileName);
    // The name test: ".txt", ".log", ".nfo", ".tcr", "file_id.diz", "Read.me".
    static bool AcceptsFileName(const WCHAR* path);

    std::unique_ptr<DocEngine> CloneEngine() override;
    int GetLayoutHint() override { return 0; }
    OwnedWStr GetDocProperty(DocProperty prop) override;
    // The file's own extension (".txt" without a path).
    const WCHAR* GetDefaultExt() override;
    bool HasOutline() override;
    std::unique_ptr<OutlineItem> GetOutline() override;

protected:
    std::unique_ptr<PageComposer> NewComposer(const ComposerSetup& setup) override;

private:
    TextBookEngine() = default;
    bool Load(std::unique_ptr<PlainTextReader> reader);

    std::unique_ptr<PlainTextReader> doc;
    std::u16string defaultExt = u".txt";
};

// The factory's constructor of the text kind (the password source is not used).
std::unique_ptr<DocEngine> CreateTextEngineFromFile(const WCHAR* path, PasswordUI* passwordUI);
