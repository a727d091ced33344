// PalmDoc and TealDoc books: the text's code page, line breaks and TealDoc tags as HTML.
#include "ebook/PalmTextDoc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ebook/BookHelpers.h"
#include "ebook/MobiDoc.h"
#include "ebook/PalmDatabase.h"
#include "utils/MarkupTokenizer.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

std::string AttrValue(MarkupToken* token, const char* name) {
    TagAttribute* attr = token->FindAttribute(name);
    return attr ? std::string(attr->value, attr->valueLength) : std::string();
}

// Attribute values go into the HTML as they are, with only what would end the markup early escaped.
void AddValue(ByteBuilder& out, const std::string& value) {
    for (char c : value) {
        if (c == '"') {
            out.AddLast("&quot;");
        } else if (c == '<') {
            out.AddLast("&lt;");
        } else {
            out.AddChar(c);
        }
    }
}

}  // namespace

bool PalmTextReader::AcceptsFile(const WCHAR* path, bool sniff) {
    if (!path) return false;
    if (sniff) {
        PalmDbKind kind = PalmDatabase::SniffFile(path);
        return kind == PalmDbKind_PalmDoc || kind == PalmDbKind_TealDoc;
    }
    return HasSuffixIgnoringCase(path, u".pdb") || HasSuffixIgnoringCase(path, u".prc");
}

std::unique_ptr<PalmTextReader> PalmTextReader::OpenFile(const WCHAR* path) {
    return path ? FromBook(MobiReader::OpenFile(path)) : nullptr;
}

std::unique_ptr<PalmTextReader> PalmTextReader::OpenBytes(const char* bytes, size_t size) {
    return FromBook(MobiReader::OpenBytes(bytes, size));
}

std::unique_ptr<PalmTextReader> PalmTextReader::FromBook(std::unique_ptr<MobiReader> book) {
    // The Palm database reader decodes every kind; Mobipocket books have an engine of their own.
    if (!book || (book->Kind() != PalmDbKind_PalmDoc && book->Kind() != PalmDbKind_TealDoc)) return nullptr;
    std::unique_ptr<PalmTextReader> reader(new PalmTextReader());
    if (!reader->Load(book->Html(), book->HtmlLength())) return nullptr;
    return reader;
}

bool PalmTextReader::Load(const char* bytes, size_t len) {
    HeapText utf8(TextBytesToUtf8(bytes ? bytes : "", len, false));
    if (!utf8) return false;
    const char* text = utf8.get();
    size_t n = std::strlen(text);
    html.MakeRoomFor(n + n / 8);
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '&') {
            html.AddLast("&amp;");
        } else if (c == '\n' || (c == '\r' && text[i + 1] != '\n')) {
            html.AddLast("\n<br>");
        } else if (c == '<') {
            size_t taken = ConvertTealTag(text + i, n - i);
            if (taken == 0) {
                html.AddLast("&lt;");
            } else {
                i += taken - 1;
            }
        } else {
            html.AddChar(c);
        }
    }
    return true;
}

size_t PalmTextReader::ConvertTealTag(const char* text, size_t len) {
    static const char* const kTags[] = {"<BOOKMARK", "<HEADER", "<HRULE", "<LABEL", "<LINK", "<TEALPAINT"};
    // Each name is compared only where enough bytes remain, so a tag at the very end counts too.
    bool known = false;
    for (const char* tag : kTags) {
        size_t n = std::strlen(tag);
        known = known || (len >= n && HasPrefixIgnoringCase(text, tag));
    }
    if (!known) return 0;
    // A tag of TealDoc's is short; looking no further keeps text full of unclosed tag names
    // from being read to its end at every one of them.
    constexpr size_t kLongestTag = 4096;
    MarkupTokenizer parser(text, len < kLongestTag ? len : kLongestTag);
    MarkupToken* t = parser.NextToken();
    if (!t || (t->kind != TokOpen && t->kind != TokSelfClosed)) return 0;
    size_t taken = (size_t)(parser.position - text);
    if (t->HasName("BOOKMARK")) {
        std::string name = AttrValue(t, "NAME");
        if (name.empty()) return 0;
        bookmarks.push_back(ToWideString(DecodeCharRefs(name.data(), name.size())));
        html.AddFormatted("<a name=ToC!Entry!%d>", (int)bookmarks.size());
    } else if (t->HasName("HEADER")) {
        if (!t->FindAttribute("TEXT")) return 0;
        std::string font = AttrValue(t, "FONT");
        int level = font.empty() ? 2 : font[0] == '0' ? 5 : font[0] == '2' ? 1 : 3;
        html.AddFormatted("<h%d>", level);
        AddValue(html, AttrValue(t, "TEXT"));
        html.AddFormatted("</h%d>", level);
    } else if (t->HasName("HRULE")) {
        html.AddLast("<hr>");
    } else if (t->HasName("LABEL")) {
        std::string name = AttrValue(t, "NAME");
        if (name.empty()) return 0;
        html.AddLast("<a name=\"");
        AddValue(html, name);
        html.AddLast("\">");
    } else if (t->HasName("LINK")) {
        if (!t->FindAttribute("TAG") || !t->FindAttribute("TEXT")) return 0;
        // Links into other documents lead nowhere here.
        if (t->FindAttribute("FILE")) return taken;
        html.AddLast("<a href=\"#");
        AddValue(html, AttrValue(t, "TAG"));
        html.AddLast("\">");
        AddValue(html, AttrValue(t, "TEXT"));
        html.AddLast("</a>");
    } else if (!t->HasName("TEALPAINT")) {
        return 0;
    }
    return taken;
}

void PalmTextReader::WalkContents(OutlineCollector& builder) const {
    for (size_t i = 0; i < bookmarks.size(); i++) {
        char target[32];
        std::snprintf(target, sizeof(target), "ToC!Entry!%d", (int)(i + 1));
        std::u16string wideTarget = ToWideString(target);
        builder.AddEntry(bookmarks[i].c_str(), wideTarget.c_str(), 1);
    }
}
