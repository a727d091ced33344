// The package side of XPS and OpenXPS documents, read with our own archive and markup code:
// parts (interleaved pieces joined), the fixed pages and their part names, link targets and the
// rectangles of the elements they name, quick page sizes, the fonts pages use, core properties.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DocEngine.h"

class ArchiveFile;
class MarkupTreeBuilder;

// A named place in the document, as a FixedDocument's LinkTarget declares it.
struct XpsLinkTarget {
    std::string name;   // the page's part name, "#" and the target's Name
    int pageIndex = 0;  // 0-based
};

// A font as pages use it: one per part, face and style simulation.
struct XpsFontUse {
    std::string partName;  // resolved part name without the "#face" suffix
    int faceIndex = 0;
    // The part name with "#Bold", "#Italic" or "#BoldItalic" for simulated styles: what the
    // font is known by once loaded.
    std::string loadedName;
};

// Title, creator, subject, created and modified; each may be null.
struct XpsCoreProperties {
    OwnedWStr title, creator, subject, created, modified;
};

// Receives the package's warnings (UTF-8 text).
using XpsWarningSink = void (*)(void* user, const char* message);

// Not thread-safe: the owner serialises all calls (the archive underneath is not either).
class XpsPackage {
public:
    // Reads the package's fixed-page list. Null when the archive has no entries.
    static std::unique_ptr<XpsPackage> Open(std::unique_ptr<ArchiveFile> archive, XpsWarningSink warn = nullptr,
                                            void* warnUser = nullptr);
    ~XpsPackage();
    XpsPackage(const XpsPackage&) = delete;
    XpsPackage& operator=(const XpsPackage&) = delete;

    // The part with that absolute name ("/Documents/1/Pages/1.fpage"), from its ZIP entry or
    // its pieces "[0].piece" ... "[n].last.piece" joined. A new malloc'd buffer (free with free)
    // followed by three zero bytes; null when the part is missing or cannot be read.
    char* ReadPart(const std::string& partName, size_t* lengthOut = nullptr);
    bool HasPart(const std::string& partName) const;

    // The fixed pages in document order, as the FixedDocumentSequence lists them.
    size_t PageCount() const { return pages.size(); }
    // Empty for an index out of range.
    std::string PagePartName(size_t pageIndex) const;
    // The page whose part has that name (ignoring ASCII case, "#fragment" ignored), or -1.
    int PageIndexOfPart(const std::string& partName) const;
    // Width and Height of the FixedPage start tag, in points; 0 x 0 when the part does not
    // begin with a FixedPage (or is missing).
    SizeDbl QuickPageSize(size_t pageIndex);

    // False when the page (or a resource dictionary it loads) has glyph indices or path
    // geometry that MuPDF 1.21 cannot step through (its parsers then never end), or when such
    // a part is there but cannot be read or parsed here, or the package lists no such page, so
    // that it cannot be checked.
    bool PageIsDrawable(size_t pageIndex);

    const std::vector<XpsLinkTarget>& LinkTargets() const { return targets; }
    // The first target whose name after the "#" is `fragment`, or null.
    const XpsLinkTarget* FindTarget(const char* fragment) const;
    // The area (points) of the element of the target's page whose Name is the target's: its
    // geometry through its own and its ancestors' RenderTransform. Empty when the page has no
    // such element or it draws nothing measurable.
    RectDbl TargetArea(const XpsLinkTarget& target);

    // Every Glyphs element's font on the page, first use first, each once.
    std::vector<XpsFontUse> FontsOfPage(size_t pageIndex);
    // The font part's bytes, de-obfuscated when it is an obfuscated font (".odttf"); as ReadPart.
    char* ReadFontPart(const std::string& partName, size_t* lengthOut = nullptr);

    // Null with *failed clear when the package names no core properties; null with *failed set
    // (and a warning) when "/_rels/.rels" cannot be parsed.
    std::unique_ptr<XpsCoreProperties> ReadCoreProperties(bool* failed);

private:
    XpsPackage(std::unique_ptr<ArchiveFile> archive, XpsWarningSink warn, void* warnUser);
    struct PageEntry {
        std::string partName;
        int drawable = -1;  // PageIsDrawable's answer once known
        std::unordered_map<std::string, RectDbl> areas;  // by Name, filled on the first request
        bool areasRead = false;
    };

    void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int64_t EntryIndexOfPart(const std::string& partName) const;
    // A part's first bytes (at least maxLength when it has them); as ReadPart.
    char* ReadPartStart(const std::string& partName, size_t maxLength, size_t* lengthOut);
    void ReadPageList();
    void ReadFixedDocument(const std::string& partName);
    void ReadPageAreas(PageEntry& page);

    std::unique_ptr<ArchiveFile> archive;
    // Entry index by name with ASCII letters lowered (the first of equal names); lookups in the
    // archive itself walk all entries.
    std::unordered_map<std::string, int64_t> entryIndex;
    std::unordered_map<std::string, size_t> targetByFragment;  // first target of each name
    XpsWarningSink warn;
    void* warnUser;
    std::vector<PageEntry> pages;
    std::vector<XpsLinkTarget> targets;
};

// ---- helpers the package is built from, open to tests ----

// A part's bytes as UTF-8 text: a UTF-16 part (FF FE, or FE FF byte-swapped first) is
// converted, a UTF-8 byte-order mark dropped, anything else taken as it is.
std::string XpsPartText(const char* data, size_t length);
// A reference (absolute "/a/b", relative to the directory of `basePart`, or only a "#fragment"
// of basePart itself) as an absolute part name, with "." and ".." folded and the fragment kept.
std::string ResolveXpsPartName(const std::string& basePart, const char* reference);
// Bounds (x0, y0, x1, y1 in the geometry's own units) of the points of path markup in the
// abbreviated syntax ("M 0,0 L 10,0 ..."); false when it holds none.
bool XpsPathDataBounds(const char* data, double bounds[4]);
// Whether MuPDF's glyph parser gets through a Glyphs element's Indices: entries separated by ";"
// of "(codes:glyphs)", a glyph index and ",number" metrics, with no other characters, and
// clusters that together map no more codes and glyphs than the text and indices could hold
// (its parser loops, allocating, at any other character and walks every cluster's count).
bool XpsIndicesAreDrawable(const char* indices, size_t unicodeLength);
// Whether MuPDF's parser of abbreviated path geometry (Data, Clip and Figures attributes) gets
// to the end: it stops forever at a command left with fewer numbers than it takes, at numbers
// after a "Z", at a number that runs into the next ("-1-1", "1.5.5").
bool XpsGeometryIsDrawable(const char* data);
// The name of a FixedPage part's root element must be FixedPage (any prefix, any case): its
// Width and Height attributes in 1/96 inch. False for any other start of the text.
bool XpsFixedPageSize(const char* text, size_t length, double* width, double* height);
