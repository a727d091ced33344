// CHM help files: the reader over chmlib (title, home page, table of contents, index, code
// page, objects), the gatherer that joins the pages into one HTML buffer, the picture cache and
// the formatter subclass that lays them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ebook/BookHelpers.h"
#include "layout/HtmlFormatter.h"
#include "platform/ResourceCaps.h"
#include "platform/WinTypes.h"
#include "utils/TextUtils.h"

struct chmFile;
class OutlineCollector;

class ChmReader {
public:
    ~ChmReader();
    ChmReader(const ChmReader&) = delete;
    ChmReader& operator=(const ChmReader&) = delete;

    // Null when chmlib cannot open the file, it has no #SYSTEM or no home page is found.
    static std::unique_ptr<ChmReader> Open(const WCHAR* path);
    // Without sniffing the ".chm" name decides; with it the "ITSF" signature.
    static bool AcceptsFile(const WCHAR* path, bool sniff);

    // Paths are as stored in the CHM; a leading "/" is added when missing. Thread-safe.
    bool HasObject(const char* path);
    // The whole object (malloc'd, zero-terminated), or null when it is missing, unreadable or
    // larger than kMaxObjectSize.
    char* ReadObject(const char* path, size_t* lengthOut);
    // The path #IVB and #STRINGS give a topic number (malloc'd, in the CHM's code page), or null.
    char* TopicNumberToPath(unsigned number);
    // Every object whose name ends in ".htm" or ".html", without its leading "/", in
    // enumeration order.
    void ForEachHtmlObject(const std::function<void(const char* path)>& visit);
    // Title (0) and creator (6) as UTF-16 with white space collapsed; null for other indices.
    WCHAR* Property(int index) const;
    // Receives each sitemap entry: title, target (null without one), level (1 at the top).
    using EntrySink = std::function<void(const WCHAR* title, const WCHAR* target, int level)>;
    // Walks a sitemap (.hhc table of contents or .hhk index). False when the file cannot be
    // read or parsed.
    bool WalkContents(const EntrySink& sink, const char* path, bool isIndex);
    bool WalkContents(OutlineCollector& builder, const char* path, bool isIndex);
    // Bytes of the CHM's code page to UTF-8 (malloc'd).
    char* ToUtf8(const char* bytes) const;

    const std::string& TocPath() const { return tocPath; }
    const std::string& IndexPath() const { return indexPath; }
    const std::string& HomePath() const { return homePath; }
    // 0 stands for the system's ANSI code page.
    UINT CodePage() const { return codePage; }
    UINT EffectiveCodePage() const;

    static constexpr size_t kMaxObjectSize = kMaxChmObjectBytes;

private:
    ChmReader() = default;
    bool Load(const std::string& utf8Path);
    void ReadWindowsData();
    bool ReadSystemData();
    void FixPath(std::string& path, UINT headerCodePage);
    bool ResolveUnlocked(const char* path, void* unitInfo);

    chmFile* file = nullptr;
    std::string title, tocPath, indexPath, homePath, creator;
    UINT codePage = 0;
    bool codePageSet = false;
    uint64_t fileSize = 0;
    uint64_t directoryEntries = 0;
    uint64_t uncompressedSize = 0;  // of the compressed section, when its parameters are sane
    bool compressionUsable = false;
    mutable std::mutex fileLock;  // chmlib keeps a block cache per file
};

// Maps a Windows locale id to its ANSI code page (1252 for ids not in the table).
UINT ChmLcidToCodePage(uint32_t lcid);
// Code page for a charset named in an HTML page's meta tag, or 0 when unknown.
UINT ChmCharsetCodePage(const char* name, size_t length);

// Joins the home page, the pages the table of contents names and every other HTML page, each
// once (URLs compared ignoring case), each after its page path marker.
class ChmPageGatherer {
public:
    explicit ChmPageGatherer(ChmReader* reader) : reader(reader) {}
    // The finished buffer; the gatherer keeps ownership.
    ByteBuilder& Gather();
    // Adds one page (for the table of contents walk).
    void Visit(const char* url);

private:
    void AppendPage(const char* path, const char* bytes, size_t length);

    ChmReader* reader;
    ByteBuilder html;
    std::unordered_set<std::string> added;  // lower-case URLs
};

// Pictures read from the CHM, kept for the pages that point at them. Thread-safe.
class ChmPictureCache {
public:
    explicit ChmPictureCache(ChmReader* reader) : reader(reader) {}
    ~ChmPictureCache();
    ChmPictureCache(const ChmPictureCache&) = delete;
    ChmPictureCache& operator=(const ChmPictureCache&) = delete;

    // The picture at src relative to pagePath, or null when the CHM has no such object.
    ImageBytes* Find(const char* src, const char* pagePath);

private:
    struct Entry {
        ImageBytes image;
        std::string path;
    };
    ChmReader* reader;
    std::deque<Entry> entries;  // stable addresses: pages point at the bytes
    std::mutex lock;
};

// Lays out a CHM's HTML buffer: page path markers, pictures and style sheets from the CHM.
class ChmComposer : public PagePathComposer {
public:
    ChmComposer(const ComposerSetup& setup, ChmReader* doc, ChmPictureCache* pictures)
        : PagePathComposer(setup), doc(doc), pictures(pictures) {}

protected:
    void OnImageTag(MarkupToken* token) override;
    char* ReadLinkedFile(const char* path, size_t* lengthOut) override;

private:
    ChmReader* doc;
    ChmPictureCache* pictures;
};
