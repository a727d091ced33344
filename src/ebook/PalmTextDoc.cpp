// PalmDoc and TealDoc books: text records, code page, line breaks and TealDoc tags as HTML.
#include "ebook/PalmTextDoc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ebook/BookHelpers.h"
#include "ebook/PalmDatabase.h"
#include "utils/MarkupTokenizer.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

constexpr size_t kPalmDocHeaderSize = 16;
enum PalmDocCompression { PalmDocCompression_None = 1, PalmDocCompression_Lz77 = 2 };

uint16_t BigEndian16(const BYTE* p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The text of a PalmDoc or TealDoc database: its text records, decompressed, zero bytes as spaces.
bool ReadPalmDocText(const PalmDatabase& db, ByteBuilder& text) {
    PalmDbKind kind = db.Kind();
    if (kind != PalmDbKind_PalmDoc && kind != PalmDbKind_TealDoc) return false;
    ByteSpan header = db.Record(0);
    if (header.size < kPalmDocHeaderSize) return false;
    uint16_t compression = BigEndian16(header.data);
    if (compression != PalmDocCompression_None && compression != PalmDocCompression_Lz77) return false;
    size_t textRecords = BigEndian16(header.data + 8);
    if (textRecords >= db.RecordCount()) textRecords = db.RecordCount() - 1;
    for (size_t i = 1; i <= textRecords; i++) {
        ByteSpan record = db.Record(i);
        if (compression == PalmDocCompression_None) {
            text.AddBytes(record.data, record.size);
        } else if (!PalmDocDecompress(record, text, PalmDocMaxExpansion(record.size))) {
            return false;
        }
    }
    for (char& c : text) {
        if (c == 0) c = ' ';
    }
    return true;
}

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
    return path ? FromDatabase(PalmDatabase::OpenFile(path)) : nullptr;
}

std::unique_ptr<PalmTextReader> PalmTextReader::OpenBytes(const char* bytes, size_t size) {
    return FromDatabase(PalmDatabase::FromBytes(bytes, size));
}

std::unique_ptr<PalmTextReader> PalmTextReader::FromDatabase(std::unique_ptr<PalmDatabase> db) {
    ByteBuilder text;
    if (!db || !ReadPalmDocText(*db, text)) return nullptr;
    db.reset();
    std::unique_ptr<PalmTextReader> reader(new PalmTextReader());
    if (!reader->Load(text.Text(), text.Size())) return nullptr;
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
    MarkupTokenizer parser(text, len);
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
