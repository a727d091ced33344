// Helpers the e-book readers and engines share: text bytes to UTF-8, relative paths, data URLs,
// destinations inside a book and the outline collector. Readers include this, never an engine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "DocEngine.h"
#include "layout/HtmlFormatter.h"
#include "platform/WinTypes.h"

// Results are malloc'd; free with free.

// Text of unknown encoding to UTF-8: byte-order marks first, then (xmlHint) the XML
// declaration, then valid UTF-8 as is, else the code-page detector's guess.
char* TextBytesToUtf8(const char* bytes, size_t len, bool xmlHint);
// Code page named by the encoding of an XML declaration (65001, 1252, 1251), or 0.
UINT XmlDeclCodePage(const char* text);
// url joined to the folder of base ("/./" and "/../" collapsed); absolute urls as they are.
char* ResolveRelativePath(const char* url, const char* base);
// Bytes of a data: URL (base64 or as is); *len receives their count. Null when undecodable.
char* DataUrlPayload(const char* url, size_t* len);
// "%XX" escapes replaced by the bytes they name.
std::string UrlDecode(const char* s, size_t len);
inline std::string UrlDecode(const std::string& s) { return UrlDecode(s.data(), s.size()); }
// Standard base64 up to the first "=" (white space skipped); *len receives the byte count.
// Null when another byte is found. Three zero bytes follow the data.
char* Base64Decode(const char* s, size_t n, size_t* len);
// Runs of white space as one space, none at either end.
std::string CollapseWhiteSpace(std::string text);

// The bytes with character references ("&amp;", "&#233;") decoded.
std::string DecodeCharRefs(const char* s, size_t len);
// UTF-8 to a new UTF-16 string (invalid bytes become U+FFFD).
OwnedWStr WideFromUtf8(const std::string& s);

// Whether the target names a place in this document: no ":" before its first "#".
bool IsInternalTarget(const char* target);
// The area of a destination that has none.
RectDbl NoArea();

// A destination inside the book, a web address, or another file (with a place in it).
class BookDestination : public NavTarget {
public:
    BookDestination(TargetKind kind, int pageNo, RectDbl area, const WCHAR* value, const WCHAR* name = nullptr)
        : kind(kind), pageNo(pageNo), area(area), value(value ? value : u""), name(name ? name : u"") {}
    TargetKind Kind() override { return kind; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return area; }
    OwnedWStr TextValue() override {
        return kind == Target_Web || kind == Target_OpenFile ? CopyWStr(value.c_str()) : nullptr;
    }
    OwnedWStr TargetName() override { return name.empty() ? nullptr : CopyWStr(name.c_str()); }

private:
    TargetKind kind;
    int pageNo;
    RectDbl area;
    std::u16string value;
    std::u16string name;
};

class BookOutlineItem : public OutlineItem {
public:
    BookOutlineItem(const WCHAR* title, std::unique_ptr<NavTarget> dest)
        : OutlineItem(CopyWStr(title ? title : u"")), dest(std::move(dest)) {}
    NavTarget* Destination() override { return dest.get(); }

private:
    std::unique_ptr<NavTarget> dest;
};

// Builds an outline from a table of contents, one entry at a time, in document order.
class OutlineCollector {
public:
    explicit OutlineCollector(DocEngine* engine, bool indexMode = false) : engine(engine), indexMode(indexMode) {}
    ~OutlineCollector();
    OutlineCollector(const OutlineCollector&) = delete;
    OutlineCollector& operator=(const OutlineCollector&) = delete;

    // level 1 is the top level; deeper levels attach to the deepest existing last item.
    void AddEntry(const WCHAR* title, const WCHAR* target, int level);
    // From now on entries go one level deeper with page number 0 (an index after the contents).
    void EnterIndexMode() { indexMode = true; }
    // The finished outline (first top-level item), or null when it is empty.
    std::unique_ptr<OutlineItem> TakeOutline();

private:
    DocEngine* engine;  // resolves the entries' targets; may be null
    bool indexMode;
    int nextId = 1;
    OutlineItem* first = nullptr;
    // The last item appended at each depth; depth 0 is the top level.
    std::vector<OutlineItem*> lastAtDepth;
};

// A formatter for documents joined from many files, each after a pagebreak tag whose
// "page_path" attribute names it: keeps the current file's path (pictures and style sheets are
// relative to it), marks where each file starts and carries no CSS rules from file to file.
class PagePathComposer : public PageComposer {
public:
    using PageComposer::PageComposer;

protected:
    void OnBreakTag(MarkupToken* token) override;
    // A link tag's style sheet, read with ReadLinkedFile from its href relative to the page.
    void OnLinkTag(MarkupToken* token) override;
    // A file of the document by its path (malloc'd, zero-terminated), or null.
    virtual char* ReadLinkedFile(const char* path, size_t* lengthOut) = 0;
    // Null before the first marker.
    const char* PagePath() const { return hasPagePath ? pagePath.c_str() : nullptr; }

private:
    std::string pagePath;
    bool hasPagePath = false;
};
