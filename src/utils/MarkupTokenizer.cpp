// Pull tokenizer over HTML/XML-like text and the tag, alignment and tag-set tables.
#include "utils/MarkupTokenizer.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

constexpr std::array<std::string_view, TagId_None> kTagNames = {
    "a", "abbr", "acronym", "area", "audio", "b", "base", "basefont", "blockquote", "body", "br",
    "center", "code", "col", "dd", "div", "dl", "dt", "em", "font", "frame", "h1", "h2", "h3", "h4",
    "h5", "h6", "head", "hr", "html", "i", "image", "img", "input", "lh", "li", "link",
    "mbp:pagebreak", "meta", "nav", "object", "ol", "p", "pagebreak", "param", "pre", "s", "script",
    "section", "small", "span", "strike", "strong", "style", "sub", "subtitle", "sup", "svg",
    "svg:image", "table", "td", "th", "title", "tr", "tt", "u", "ul", "video",
};

constexpr bool IsSortedUnique(const auto& names) {
    for (size_t i = 1; i < names.size(); i++) {
        if (!(names[i - 1] < names[i])) {
            return false;
        }
    }
    return true;
}
// The binary search below relies on the TagId order being alphabetical.
static_assert(IsSortedUnique(kTagNames));

constexpr std::array<std::string_view, 4> kAlignWords = {"center", "justify", "left", "right"};
static_assert(IsSortedUnique(kAlignWords));

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// Compares the input (folded to lower case) against a lower-case table name.
int CompareFolded(const char* s, size_t len, std::string_view tableName) {
    size_t n = len < tableName.size() ? len : tableName.size();
    for (size_t i = 0; i < n; i++) {
        char a = LowerAscii(s[i]);
        char b = tableName[i];
        if (a != b) {
            return (unsigned char)a < (unsigned char)b ? -1 : 1;
        }
    }
    if (len == tableName.size()) {
        return 0;
    }
    return len < tableName.size() ? -1 : 1;
}

template <size_t N>
int FindFolded(const std::array<std::string_view, N>& table, const char* s, size_t len) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int cmp = CompareFolded(s, len, table[mid]);
        if (cmp == 0) {
            return (int)mid;
        }
        if (cmp < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

// Byte classes, one table lookup per byte in the hot loops.
enum : uint8_t { kNameChar = 1, kSpace = 2, kTagStart = 4 };

constexpr std::array<uint8_t, 256> MakeByteClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; c++) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '.' || c == ':' || c == '_') {
            classes[c] |= kNameChar;
        }
        if (c == ' ' || (c >= 9 && c <= 13)) {
            classes[c] |= kSpace;
        }
        if (alnum || c == '!' || c == '-' || c == '.' || c == '/' || c == ':' || c == '?' || c == '_') {
            classes[c] |= kTagStart;
        }
    }
    return classes;
}
constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

inline bool IsNameChar(char c) { return kByteClasses[(uint8_t)c] & kNameChar; }
inline bool IsSpace(char c) { return kByteClasses[(uint8_t)c] & kSpace; }

bool SameFolded(const char* s, size_t len, const char* name) {
    size_t n = strlen(name);
    if (n != len) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (LowerAscii(s[i]) != LowerAscii(name[i])) {
            return false;
        }
    }
    return true;
}

// The part of a name after its first ":", or the whole name.
void LocalPart(const char*& s, size_t& len) {
    const char* colon = (const char*)memchr(s, ':', len);
    if (colon) {
        len -= (size_t)(colon + 1 - s);
        s = colon + 1;
    }
}

// Finds ">" outside quoted values in one pass: every byte is looked at once, so neither a tag
// full of quotes nor a buffer without any makes the search quadratic.
const char* FindTagEnd(const char* p, const char* end) {
    while (p < end) {
        char c = *p;
        if (c == '>') {
            return p;
        }
        if (c == '"' || c == '\'') {
            const char* closing = (const char*)memchr(p + 1, c, (size_t)(end - p - 1));
            if (!closing) {
                return nullptr;
            }
            p = closing + 1;
            continue;
        }
        p++;
    }
    return nullptr;
}

} // namespace

TagId LookupTagId(const char* name, size_t len) {
    if (!name || len == 0 || len > 13) {
        return TagId_None;
    }
    int i = FindFolded(kTagNames, name, len);
    return i < 0 ? TagId_None : (TagId)i;
}

AlignKind LookupAlignKind(const char* word, size_t len) {
    if (!word) {
        return AlignKind_None;
    }
    int i = FindFolded(kAlignWords, word, len);
    return i < 0 ? AlignKind_None : (AlignKind)i;
}

const char* TagNameOf(TagId tag) {
    if (tag < 0 || tag >= TagId_None) {
        return nullptr;
    }
    return kTagNames[tag].data();
}

bool TagIsVoid(TagId tag) {
    switch (tag) {
    case TagId_Area: case TagId_Base: case TagId_Basefont: case TagId_Br: case TagId_Col:
    case TagId_Frame: case TagId_Hr: case TagId_Img: case TagId_Input: case TagId_Link:
    case TagId_MbpPagebreak: case TagId_Meta: case TagId_Pagebreak: case TagId_Param:
        return true;
    default:
        return false;
    }
}

bool TagIsInline(TagId tag) {
    switch (tag) {
    case TagId_A: case TagId_Abbr: case TagId_Acronym: case TagId_Audio: case TagId_B:
    case TagId_Code: case TagId_Em: case TagId_Font: case TagId_I: case TagId_S: case TagId_Small:
    case TagId_Span: case TagId_Strike: case TagId_Strong: case TagId_Sub: case TagId_Sup:
    case TagId_Tt: case TagId_U: case TagId_Video:
        return true;
    default:
        return false;
    }
}

uint32_t MurmurHash2(const void* data, size_t len) {
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    // Lengths beyond 32 bits only reach the seed mix; the data is still hashed in full.
    uint32_t h = 5381 ^ (uint32_t)len;
    const uint8_t* p = (const uint8_t*)data;
    while (len >= 4) {
        uint32_t k = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    switch (len) {
    case 3:
        h ^= (uint32_t)p[2] << 16;
        [[fallthrough]];
    case 2:
        h ^= (uint32_t)p[1] << 8;
        [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

bool TagAttribute::NameIs(const char* s) const { return name && SameFolded(name, nameLength, s); }

bool TagAttribute::ValueIs(const char* s) const {
    size_t n = strlen(s);
    return value && n == valueLength && memcmp(value, s, n) == 0;
}

bool TagAttribute::ValueIsIgnoringCase(const char* s) const { return value && SameFolded(value, valueLength, s); }

bool MarkupToken::HasName(const char* name) const { return SameFolded(start, nameLength, name); }

bool MarkupToken::HasLocalName(const char* name) const {
    const char* s = start;
    size_t len = nameLength;
    LocalPart(s, len);
    return SameFolded(s, len, name);
}

TagAttribute* MarkupToken::NextAttribute() {
    const char* spanEnd = start + length;
    const char* p = attrCursor ? attrCursor : start + nameLength;
    while (p < spanEnd && IsSpace(*p)) {
        p++;
    }
    if (p >= spanEnd) {
        attrCursor = spanEnd;
        return nullptr;
    }
    const char* nameStart = p;
    while (p < spanEnd && IsNameChar(*p)) {
        p++;
    }
    if (p == nameStart) {
        attrCursor = nullptr;
        return nullptr;
    }
    currentAttr.name = nameStart;
    currentAttr.nameLength = (size_t)(p - nameStart);
    const char* afterName = p;
    while (p < spanEnd && IsSpace(*p)) {
        p++;
    }
    if (p >= spanEnd || *p != '=') {
        // A bare attribute reads as if its value were its own name.
        currentAttr.value = currentAttr.name;
        currentAttr.valueLength = currentAttr.nameLength;
        attrCursor = afterName;
        return &currentAttr;
    }
    p++;
    while (p < spanEnd && IsSpace(*p)) {
        p++;
    }
    if (p < spanEnd && (*p == '"' || *p == '\'')) {
        const char* close = (const char*)memchr(p + 1, *p, (size_t)(spanEnd - p - 1));
        if (!close) {
            attrCursor = nullptr;
            return nullptr;
        }
        currentAttr.value = p + 1;
        currentAttr.valueLength = (size_t)(close - p - 1);
        attrCursor = close + 1;
        return &currentAttr;
    }
    const char* valueStart = p;
    while (p < spanEnd && !IsSpace(*p)) {
        p++;
    }
    currentAttr.value = valueStart;
    currentAttr.valueLength = (size_t)(p - valueStart);
    attrCursor = p;
    return &currentAttr;
}

TagAttribute* MarkupToken::FindAttribute(const char* name) {
    attrCursor = nullptr;
    while (TagAttribute* attr = NextAttribute()) {
        if (attr->NameIs(name)) {
            return attr;
        }
    }
    return nullptr;
}

TagAttribute* MarkupToken::FindAttributeLocal(const char* name) {
    attrCursor = nullptr;
    while (TagAttribute* attr = NextAttribute()) {
        const char* s = attr->name;
        size_t len = attr->nameLength;
        LocalPart(s, len);
        if (SameFolded(s, len, name)) {
            return attr;
        }
    }
    return nullptr;
}

MarkupTokenizer::MarkupTokenizer(const char* buffer, size_t length)
    : bufferStart(buffer), position(buffer), bufferEnd(buffer ? buffer + length : buffer) {}

MarkupToken* MarkupTokenizer::NextToken() {
    const char* end = bufferEnd;
    MarkupToken& tok = token;
    tok.error = Broken_None;
    tok.tag = TagId_None;
    tok.nameLength = 0;
    tok.attrCursor = nullptr;
    tok.currentAttr = TagAttribute();

    auto broken = [&](BrokenKind kind, const char* at, const char* spanEnd, const char* resumeAt) {
        tok.kind = TokBroken;
        tok.error = kind;
        tok.start = at;
        tok.length = (size_t)(spanEnd - at);
        position = resumeAt;
        return &tok;
    };

    while (position < end && *position == '<') {
        const char* t = position + 1;
        if (t < end && *t == '>') {
            position = t + 1; // "<>" vanishes
            continue;
        }
        if (t < end && !(kByteClasses[(uint8_t)*t] & kTagStart)) {
            break; // a literal "<" starts a text run
        }
        if (t + 3 <= end && t[0] == '!' && t[1] == '-' && t[2] == '-') {
            const char* p = t + 3;
            const char* close = nullptr;
            while (p + 3 <= end) {
                const char* dash = (const char*)memchr(p, '-', (size_t)(end - p));
                if (!dash || dash + 3 > end) {
                    break;
                }
                if (dash[1] == '-' && dash[2] == '>') {
                    close = dash;
                    break;
                }
                p = dash + 1;
            }
            if (!close) {
                return broken(Broken_Unterminated, t, end, end);
            }
            position = close + 3;
            continue;
        }
        if (t < end && (*t == '!' || *t == '?')) {
            const char* gt = (const char*)memchr(t, '>', (size_t)(end - t));
            if (!gt) {
                return broken(Broken_Unterminated, t, end, end);
            }
            position = gt + 1;
            continue;
        }
        const char* gt = FindTagEnd(t, end);
        if (!gt) {
            return broken(Broken_Unterminated, t, end, end);
        }
        if (gt == t || (*t == '/' && gt == t + 1)) {
            position = gt + 1; // "<>" and "</>" vanish
            continue;
        }
        const char* nameStart;
        if (*t == '/') {
            if (gt[-1] == '/') {
                return broken(Broken_SlashedClose, t, gt, gt + 1);
            }
            tok.kind = TokClose;
            nameStart = t + 1;
            tok.length = (size_t)(gt - nameStart);
        } else if (gt[-1] == '/') {
            tok.kind = TokSelfClosed;
            nameStart = t;
            tok.length = (size_t)(gt - 1 - t);
        } else {
            tok.kind = TokOpen;
            nameStart = t;
            tok.length = (size_t)(gt - t);
        }
        tok.start = nameStart;
        const char* spanEnd = nameStart + tok.length;
        const char* p = nameStart;
        while (p < spanEnd && IsNameChar(*p)) {
            p++;
        }
        tok.nameLength = (size_t)(p - nameStart);
        tok.tag = LookupTagId(nameStart, tok.nameLength);
        position = gt + 1;
        return &tok;
    }
    if (position >= end) {
        return nullptr;
    }

    const char* textStart = position;
    const char* next = textStart + 1 < end ? (const char*)memchr(textStart + 1, '<', (size_t)(end - textStart - 1)) : nullptr;
    const char* textEnd = next ? next : end;
    if (!next) {
        const char* p = textStart;
        while (p < end && IsSpace(*p)) {
            p++;
        }
        if (p == end) {
            position = end;
            return nullptr;
        }
    }
    tok.kind = TokText;
    tok.start = textStart;
    tok.length = (size_t)(textEnd - textStart);
    position = textEnd;
    return &tok;
}
