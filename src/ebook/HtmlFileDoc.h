// Single HTML files: the reader that turns the file into UTF-8 HTML with the properties of its
// head and loads the pictures and style sheets beside it, and the formatter subclass that lays it out.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "layout/HtmlFormatter.h"
#include "platform/WinTypes.h"

struct HtmlFileImage {
    char* bytes = nullptr;  // malloc'd, owned by the reader
    size_t length = 0;
    std::string path;       // the reference resolved against the page, UTF-8
};

class HtmlFileReader {
public:
    ~HtmlFileReader();
    HtmlFileReader(const HtmlFileReader&) = delete;
    HtmlFileReader& operator=(const HtmlFileReader&) = delete;

    // Null when the file cannot be read.
    static std::unique_ptr<HtmlFileReader> OpenFile(const WCHAR* path);
    // ".html", ".htm" or ".xhtml", ignoring case.
    static bool AcceptsFileName(const WCHAR* path);

    const char* Html() const { return html.get(); }
    size_t HtmlLength() const { return htmlLength; }
    // The file's path in UTF-8.
    const char* PagePath() const { return pagePath.c_str(); }
    // UTF-8 value of a metadata slot (indices of DocProperty 0..7), or null.
    const char* Property(int index) const;
    // The bytes a reference names: a data: URL, or a file in the page's folder or below it
    // (no other place is read, nor anything with a scheme). Cached; null when unreadable.
    // Thread-safe.
    const HtmlFileImage* ImageForPath(const char* src);

private:
    HtmlFileReader() = default;
    void ReadMetadata();
    // New malloc'd bytes of the file a resolved reference names, or null when it lies outside
    // the page's folder or cannot be read.
    char* ReadFileInFolder(const std::string& resolved, size_t* len) const;

    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeDeleter> html;
    size_t htmlLength = 0;
    std::string pagePath;
    std::u16string folder;  // canonical folder of the page, with a final "/"
    std::string properties[8];
    std::deque<HtmlFileImage> images;  // stable addresses: pages point at the bytes
    std::unordered_map<std::string, HtmlFileImage*> imageIndex;  // by resolved path
    std::mutex imagesLock;
};

// Lays out a single HTML file: pictures and style sheets from files beside it or data URLs.
class HtmlFileComposer : public PageComposer {
public:
    HtmlFileComposer(const ComposerSetup& setup, HtmlFileReader* doc) : PageComposer(setup), doc(doc) {}

protected:
    void OnImageTag(MarkupToken* token) override;
    void OnLinkTag(MarkupToken* token) override;

private:
    HtmlFileReader* doc;
};
