// PalmDoc and TealDoc books: the reader that takes the text the Palm database reader decodes and
// turns it, with TealDoc's headers, rules, labels, links and bookmarks, into HTML.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "utils/TextUtils.h"

class OutlineCollector;
class MobiReader;

class PalmTextReader {
public:
    // Null unless the file is a readable PalmDoc ("TEXtREAd") or TealDoc ("TEXtTlDc") database.
    static std::unique_ptr<PalmTextReader> OpenFile(const WCHAR* path);
    // The same from bytes in memory (copied).
    static std::unique_ptr<PalmTextReader> OpenBytes(const char* bytes, size_t size);
    // Without sniffing the name (".pdb", ".prc"); with it the database's type and creator.
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    const char* Html() const { return html.Text(); }
    size_t HtmlLength() const { return html.Size(); }
    // TealDoc bookmarks in order; bookmark n is the anchor "ToC!Entry!n".
    const std::vector<std::u16string>& Bookmarks() const { return bookmarks; }
    void WalkContents(OutlineCollector& builder) const;

private:
    PalmTextReader() = default;
    static std::unique_ptr<PalmTextReader> FromBook(std::unique_ptr<MobiReader> book);
    bool Load(const char* text, size_t len);
    // A TealDoc tag at text[0] ("<", zero-terminated text); the bytes it takes, or 0 when it
    // is no tag of TealDoc's.
    size_t ConvertTealTag(const char* text, size_t len);

    ByteBuilder html;
    std::vector<std::u16string> bookmarks;
};
