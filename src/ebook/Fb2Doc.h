// FictionBook books: the reader that turns a book (plain or zipped) into one HTML buffer of its
// bodies, with its pictures, metadata and table of contents, and the formatter subclass that lays it out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout/HtmlFormatter.h"
#include "platform/WinTypes.h"
#include "utils/TextUtils.h"

class MemAllocator;
class OutlineCollector;

struct Fb2Image {
    char* bytes = nullptr;  // malloc'd, owned by the reader
    size_t length = 0;
    std::string id;         // "#" and the binary's id
};

class Fb2Reader {
public:
    ~Fb2Reader();
    Fb2Reader(const Fb2Reader&) = delete;
    Fb2Reader& operator=(const Fb2Reader&) = delete;

    // Null when the book cannot be read: an archive holding anything but the book and ".url"
    // entries, no body, or unreadable bytes.
    static std::unique_ptr<Fb2Reader> OpenFile(const WCHAR* path);
    // The same from bytes in memory: a ZIP archive or the book itself.
    static std::unique_ptr<Fb2Reader> OpenBytes(const char* bytes, size_t size);
    // ".fb2", ".fb2z", ".zfb2" or ".fb2.zip", ignoring case.
    static bool AcceptsFileName(const WCHAR* path);

    const char* Html() const { return html.Text(); }
    size_t HtmlLength() const { return html.Size(); }
    // The binary an href ("#" and its id, compared exactly) names, or null.
    const Fb2Image* ImageForHref(const char* href, size_t len) const;
    const Fb2Image* CoverImage() const;
    // UTF-8 value of a metadata slot (indices of DocProperty 0..7), or null.
    const char* Property(int index) const;
    bool FromZip() const { return fromZip; }
    bool HasTitles() const { return hasTitles; }
    // One entry per non-empty title, targets "ToC!Entry!%d" numbered as Fb2Composer numbers them.
    void WalkContents(OutlineCollector& builder) const;

private:
    Fb2Reader() = default;
    bool Parse(const char* text, size_t len);
    void AddImage(const std::string& id, const char* base64, size_t len);

    ByteBuilder html;
    std::vector<Fb2Image> images;
    std::unordered_map<std::string, size_t> imageIndex;  // id -> first image with it
    std::string coverId;  // the cover's href as written
    std::string properties[8];
    bool fromZip = false;
    bool hasTitles = false;
};

// Lays out a FictionBook's bodies: sections, titles as headings with contents anchors,
// poems and epigraphs, pictures from the book's binaries.
class Fb2Composer : public PageComposer {
public:
    Fb2Composer(const ComposerSetup& setup, const Fb2Reader* doc)
        : PageComposer(setup), doc(doc), textAllocator(setup.textAllocator) {}
    // Places the book's cover, then a page break when it is taller than half the page, else a rule.
    void PlaceCover();

protected:
    void OnTag(MarkupToken* token) override;
    void OnImageTag(MarkupToken* token) override;
    // Titles are headings here, not the document's name.
    bool SuppressText() override { return false; }

private:
    void HandleTitle(MarkupToken* token, int level);

    const Fb2Reader* doc;
    MemAllocator* textAllocator;
    int sectionDepth = 1;
    int tocEntries = 0;
};
