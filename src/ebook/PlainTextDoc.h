// Plain-text documents: TCR decompression, the reader that turns text (and RFC documents with
// their sections) into preformatted HTML with links, and the formatter subclass that lays it out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "layout/HtmlFormatter.h"
#include "platform/ResourceCaps.h"
#include "platform/WinTypes.h"
#include "utils/TextUtils.h"

class OutlineCollector;

enum TcrOutcome {
    TcrOutcome_NotCompressed = 0,  // no "!!8-Bit!!" mark, or the dictionary runs past the end
    TcrOutcome_Decoded = 1,
    TcrOutcome_TooLarge = 2,       // the text would grow beyond the limit
};

// Decodes TCR-compressed bytes ("!!8-Bit!!", 256 length-prefixed dictionary entries, then one
// byte per entry) into out. Nothing is appended unless the outcome is TcrOutcome_Decoded.
TcrOutcome DecompressTcr(const char* data, size_t len, ByteBuilder& out, size_t limit);

// Largest text a TCR file may expand to; beyond it the document fails.
constexpr size_t kMaxTcrText = kMaxBookTextBytes;

// The link address of an RFC's plain-text document on the RFC Editor's site.
std::string RfcDocumentUrl(const char* digits, size_t count);

class PlainTextReader {
public:
    // Null when the file cannot be read.
    static std::unique_ptr<PlainTextReader> OpenFile(const WCHAR* path);
    // Text from memory; the file name decides TCR decoding and RFC handling.
    static std::unique_ptr<PlainTextReader> FromBytes(const char* bytes, size_t len, const WCHAR* fileName);
    // ".txt", ".log", ".nfo", ".tcr", or the names "file_id.diz" and "Read.me", ignoring case.
    static bool AcceptsFileName(const WCHAR* path);
    // Whether a file name (the last component of a path) names an RFC: "rfc", a number, ".txt".
    static bool IsRfcFileName(const WCHAR* path);

    const char* Html() const { return html.Text(); }
    size_t HtmlLength() const { return html.Size(); }
    bool RfcStyle() const { return rfcStyle; }
    // The RFC's sections: one entry per heading, level from its leading section number.
    void WalkContents(OutlineCollector& builder) const;

private:
    PlainTextReader() = default;
    bool Load(const char* bytes, size_t len, const WCHAR* fileName);

    struct Section {
        std::string title;  // the heading line as written
        int number;         // of the anchor "section%d"
    };
    ByteBuilder html;
    bool rfcStyle = false;
    std::vector<Section> sections;

    friend class TextToHtml;
};

// Lays out a text document: the base formatter, with page breaks where form feeds stood.
class TextComposer : public PageComposer {
public:
    explicit TextComposer(const ComposerSetup& setup) : PageComposer(setup) {}

protected:
    void OnBreakTag(MarkupToken* token) override;
};
