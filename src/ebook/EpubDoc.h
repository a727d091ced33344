// EPUB books: the reader that turns a book into one HTML buffer with its images, metadata and
// table of contents, and the formatter subclass that lays it out.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ebook/BookHelpers.h"
#include "layout/HtmlFormatter.h"
#include "platform/WinTypes.h"
#include "utils/ArchiveFile.h"
#include "utils/TextUtils.h"

class IStream;
class OutlineCollector;

struct EpubImage {
    char* bytes = nullptr;  // malloc'd, loaded on first use and kept; null until then
    size_t length = 0;
    std::string path;       // in the archive, UTF-8
    int64_t entryIndex = -1;
    bool loadFailed = false;
};

class EpubReader {
public:
    ~EpubReader();
    EpubReader(const EpubReader&) = delete;
    EpubReader& operator=(const EpubReader&) = delete;

    // Null when the book cannot be read (no container, package, manifest, spine or content).
    static std::unique_ptr<EpubReader> OpenFile(const WCHAR* path);
    static std::unique_ptr<EpubReader> OpenStream(IStream* stream);
    // Without sniffing the name decides; with it the "mimetype" entry (or file in a folder).
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    const char* Html() const { return html.Text(); }
    size_t HtmlLength() const { return html.Size(); }
    // The image at path, relative to chapterPath (or, without one, the first whose path ends
    // with it); bytes loaded. Null when not found or unreadable. Thread-safe.
    const EpubImage* ImageForPath(const char* path, const char* chapterPath);
    // A file of the archive (malloc'd, three zero bytes after it), under the document lock.
    char* ReadEntry(const char* path, size_t* lengthOut);
    // False without a table of contents.
    bool WalkContents(OutlineCollector& builder);
    // UTF-8 value of a metadata slot (indices of DocProperty 0..7), or null.
    const char* Property(int index) const;
    bool HasContents() const { return !contentsPath.empty(); }
    bool ContentsIsNcx() const { return contentsIsNcx; }
    bool RightToLeft() const { return rtlProgression; }
    const std::string& ContentsPath() const { return contentsPath; }

private:
    EpubReader() = default;
    bool Load();
    void ReadMetadata(const char* opf, size_t len);
    int64_t EntryIndex(const std::string& path) const;
    char* ExtractByIndex(int64_t index, size_t* lengthOut);
    bool LoadImageBytes(EpubImage& image);
    bool WalkNcx(const char* text, size_t len, OutlineCollector& builder);
    bool WalkNavDocument(const char* text, size_t len, OutlineCollector& builder);

    std::unique_ptr<ArchiveFile> archive;
    ByteBuilder html;
    std::deque<EpubImage> images;  // stable addresses: pages point at the bytes
    std::string contentsPath;
    bool contentsIsNcx = false;
    bool rtlProgression = false;
    std::string properties[9];
    std::mutex docLock;
};

// Lays out an EPUB's HTML buffer: chapter markers, hidden elements, SVG images, style sheets
// from the archive.
class EpubComposer : public PagePathComposer {
public:
    EpubComposer(const ComposerSetup& setup, EpubReader* doc) : PagePathComposer(setup), doc(doc) {}

protected:
    void OnTag(MarkupToken* token) override;
    void OnImageTag(MarkupToken* token) override;
    char* ReadLinkedFile(const char* path, size_t* lengthOut) override;
    bool SuppressText() override;

private:
    void PlaceImageByAttribute(MarkupToken* token, const char* attrName, bool localName);

    EpubReader* doc;
    size_t hiddenDepth = 0;  // open-tag depth of the hiding element, 0 when nothing is hidden
};
