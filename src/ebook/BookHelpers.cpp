// Helpers the e-book readers and engines share: text bytes to UTF-8, relative paths, data URLs,
// destinations inside a book and the outline collector.
#include "ebook/BookHelpers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/CodePages.h"
#include "utils/FileUtils.h"
#include "utils/MarkupTokenizer.h"
#include "utils/TextUtils.h"

namespace {

// The copy gets one extra zero byte, so empty input still yields a valid string for the caller to
// free. Zero bytes inside the input are kept, but a caller that measures with strlen sees only
// what lies before the first one. Null means the allocation failed.
char* CopyBytesToHeap(const char* s, size_t len) {
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) return nullptr;
    if (len) std::memcpy(copy, s, len);
    copy[len] = 0;
    return copy;
}

// Units are built with shifts, so the machine's own byte order plays no part: 20 AC with bigEndian
// set and AC 20 without it both give U+20AC. An odd last byte is dropped by the division.
char* Utf16BytesToUtf8(const unsigned char* s, size_t len, bool bigEndian) {
    size_t units = len / 2;
    std::u16string text(units, u'\0');
    for (size_t i = 0; i < units; i++) {
        unsigned a = s[2 * i], b = s[2 * i + 1];
        text[i] = (char16_t)(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    std::string utf8 = ToUtf8String(std::u16string_view(text));
    return CopyBytesToHeap(utf8.data(), utf8.size());
}

char* DecodeWithCodePage(const char* bytes, size_t len, UINT codePage) {
    // MultiByteToWideChar fails on a zero length, which would look like a conversion error below,
    // so empty text is answered first.
    if (len == 0) return CopyBytesToHeap("", 0);
    // The length is passed on as an int; a larger one would change its value in the cast.
    if (len > 0x7FFFFFFF) return nullptr;
    int units = MultiByteToWideChar(codePage, 0, bytes, (int)len, nullptr, 0);
    // When the code page cannot be converted, the bytes go out as they are, so the caller still
    // gets text rather than null.
    if (units <= 0) return CopyBytesToHeap(bytes, len);
    std::u16string text((size_t)units, u'\0');
    MultiByteToWideChar(codePage, 0, bytes, (int)len, text.data(), units);
    std::string utf8 = ToUtf8String(std::u16string_view(text));
    return CopyBytesToHeap(utf8.data(), utf8.size());
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The -1 also covers "=" and white space, so Base64Decode has to deal with both before it calls
// this.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

OwnedWStr WideFromUtf8(const std::string& s) { return OwnedWStr(ToWide(s.c_str())); }

// Text without an ampersand, or whose expansion fails, comes back unchanged, so the caller has a
// string in each case.
std::string DecodeCharRefs(const char* s, size_t len) {
    if (!std::memchr(s, '&', len)) return std::string(s, len);
    size_t outLen = 0;
    char* expanded = ExpandCharRefsToCopy(s, len, &outLen);
    if (!expanded) return std::string(s, len);
    std::string result(expanded, outLen);
    std::free(expanded);
    return result;
}

RectDbl NoArea() { return RectDbl(kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate); }

// A colon behind the hash belongs to the fragment: "a.htm#x:y" is internal, "mailto:x" is not. The
// target must not be null.
bool IsInternalTarget(const char* target) {
    const char* hash = std::strchr(target, '#');
    const char* colon = std::strchr(target, ':');
    return !colon || (hash && colon > hash);
}


// ---- shared helpers ----

UINT XmlDeclCodePage(const char* text) {
    if (!text || std::strncmp(text, "<?xml", 5) != 0) return 0;
    const char* end = std::strstr(text, "?>");
    if (!end) return 0;
    std::string decl(text, (size_t)(end - text));
    size_t pos = decl.find("encoding");
    if (pos == std::string::npos) return 0;
    pos = decl.find('=', pos);
    if (pos == std::string::npos) return 0;
    pos++;
    while (pos < decl.size() && (decl[pos] == ' ' || decl[pos] == '\t')) pos++;
    std::string value;
    if (pos < decl.size() && (decl[pos] == '"' || decl[pos] == '\'')) {
        char quote = decl[pos++];
        size_t close = decl.find(quote, pos);
        value = decl.substr(pos, close == std::string::npos ? std::string::npos : close - pos);
    } else {
        size_t close = decl.find_first_of(" \t\r\n", pos);
        value = decl.substr(pos, close == std::string::npos ? std::string::npos : close - pos);
    }
    // Matching is by substring, so "windows-1252" and "cp1252" both give 1252. An encoding not
    // recognized here gives 0, which lets TextBytesToUtf8 go on to its next test.
    if (value.find("UTF") != std::string::npos || value.find("utf") != std::string::npos) return CP_UTF8;
    if (value.find("1252") != std::string::npos) return 1252;
    if (value.find("1251") != std::string::npos) return 1251;
    return 0;
}

char* TextBytesToUtf8(const char* bytes, size_t len, bool xmlHint) {
    if (!bytes) return nullptr;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(bytes);
    // The mark is cut off in each of the three cases. Input that is nothing but a mark leaves
    // length 0 and becomes an empty string.
    if (len >= 2 && u[0] == 0xFE && u[1] == 0xFF) return Utf16BytesToUtf8(u + 2, len - 2, true);
    if (len >= 2 && u[0] == 0xFF && u[1] == 0xFE) return Utf16BytesToUtf8(u + 2, len - 2, false);
    if (len >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) return CopyBytesToHeap(bytes + 3, len - 3);
    if (xmlHint) {
        // The declaration lies at the start; look only at a bounded, terminated prefix.
        std::string head(bytes, len < 512 ? len : 512);
        UINT codePage = XmlDeclCodePage(head.c_str());
        if (codePage == CP_UTF8) return CopyBytesToHeap(bytes, len);
        if (codePage != 0) return DecodeWithCodePage(bytes, len, codePage);
    }
    if (IsValidUtf8(std::string_view(bytes, len))) return CopyBytesToHeap(bytes, len);
    // A detector result of 0 falls back to the system's ANSI code page.
    UINT guess = GuessCodePage(bytes, len);
    return DecodeWithCodePage(bytes, len, guess ? guess : GetACP());
}

// Chooses the part of base to keep, appends url and then cleans the joined text. With base
// "a/b.htm#t", "c.png" gives "a/c.png" and "#n" gives "a/b.htm#n". A null base, a leading slash or
// a colon anywhere in url gives a plain copy.
char* ResolveRelativePath(const char* url, const char* base) {
    if (!url) return nullptr;
    if (url[0] == '/' || std::strchr(url, ':') || !base) return CopyText(url);
    std::string joined;
    if (url[0] == '#') {
        const char* hash = std::strchr(base, '#');
        joined.assign(base, hash ? (size_t)(hash - base) : std::strlen(base));
    } else {
        const char* hash = std::strchr(base, '#');
        const char* lastSlash = nullptr;
        // Only slashes before the fragment count, as a fragment may hold slashes of its own:
        // "a/b.htm#x/y" keeps just "a/".
        for (const char* p = base; *p && (!hash || p < hash); p++) {
            if (*p == '/') lastSlash = p;
        }
        if (lastSlash) joined.assign(base, (size_t)(lastSlash - base + 1));
    }
    joined += url;
    // Collapse "/./" and "/../" (a leading "../" past the root stays as it is).
    for (size_t pos; (pos = joined.find("/./")) != std::string::npos;) joined.erase(pos, 2);
    // Each round removes one folder together with the ".." behind it. In "a/b/../c.png" pos is 3
    // and from is 2, so five characters go and "a/c.png" remains.
    for (size_t pos; (pos = joined.find("/../")) != std::string::npos;) {
        // For pos 0 the expression pos - 1 would wrap and search the whole string, so that case is
        // answered separately.
        size_t segStart = pos == 0 ? std::string::npos : joined.rfind('/', pos - 1);
        size_t from = segStart == std::string::npos ? 0 : segStart + 1;
        // A ".." cannot cancel another "..": "../../x" stops here unchanged instead of losing both
        // levels.
        if (joined.compare(from, pos - from, "..") == 0) break;
        joined.erase(from, pos + 4 - from);
    }
    return CopyBytesToHeap(joined.data(), joined.size());
}

// The caller frees the result in both forms. When null comes back, *len is not to be used.
char* DataUrlPayload(const char* url, size_t* len) {
    if (!url || !len) return nullptr;
    const char* comma = std::strchr(url, ',');
    if (!comma) return nullptr;
    size_t headerLength = (size_t)(comma - url);
    const char* payload = comma + 1;
    // Twelve is the length of "data:" plus ";base64". The test keeps comma - 7 inside the url, and
    // the marker must stand directly before the comma.
    if (headerLength >= 12 && std::strncmp(comma - 7, ";base64", 7) == 0) {
        return Base64Decode(payload, std::strlen(payload), len);
    }
    *len = std::strlen(payload);
    return CopyBytesToHeap(payload, *len);
}

char* Base64Decode(const char* s, size_t n, size_t* len) {
    if (!s || !len) return nullptr;
    // Four characters give three bytes. The 6 extra hold up to two bytes of an incomplete last
    // group and the three zeros written at the end.
    char* out = static_cast<char*>(std::malloc(n / 4 * 3 + 6));
    if (!out) return nullptr;
    size_t count = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (const unsigned char *p = (const unsigned char*)s, *end = p + n; p < end && *p != '='; p++) {
        if (*p == ' ' || (*p >= 9 && *p <= 13)) continue;
        int v = Base64Value(*p);
        if (v < 0) {
            std::free(out);
            return nullptr;
        }
        // Each character adds six bits, and once eight are waiting the oldest eight go out. "TWE="
        // gives "Ma" and leaves two bits, which are dropped. Bits pushed off the top of acc have
        // already been written.
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[count++] = (char)((acc >> bits) & 0xFF);
        }
    }
    std::memset(out + count, 0, 3);
    *len = count;
    return out;
}

std::string CollapseWhiteSpace(std::string text) {
    // Works up to a zero byte, which ends the text.
    CollapseSpaces(text.data());
    // The buffer was shortened in place behind the string's back, so its size is set again from
    // the new end.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string UrlDecode(const char* s, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        // An incomplete or invalid escape stays as text: "50%" and "%zz" come out unchanged, while
        // "%41" becomes "A". "%00" puts a zero byte into the result.
        if (s[i] == '%' && i + 2 < len) {
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += (char)(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// ---- outline ----

OutlineCollector::~OutlineCollector() { delete first; }

// lastAtDepth is the path from the top level down to the newest item. After entries at levels 1, 2
// and 3, a new level 2 entry goes under the first one and cuts the path back to two items.
void OutlineCollector::AddEntry(const WCHAR* title, const WCHAR* target, int level) {
    std::unique_ptr<NavTarget> dest;
    int pageNo = 0;
    if (target && *target) {
        std::string utf8 = ToUtf8String(target);
        if (IsInternalTarget(utf8.c_str())) {
            // The target is tried as written first, because a name may contain a real percent
            // sign; the decoded form is only the second attempt.
            dest = engine ? engine->ResolveNamedDest(target) : nullptr;
            if (!dest && utf8.find('%') != std::string::npos) {
                OwnedWStr decoded = WideFromUtf8(UrlDecode(utf8));
                if (decoded && engine) dest = engine->ResolveNamedDest(decoded.get());
            }
        } else {
            dest = std::make_unique<BookDestination>(Target_Web, 0, NoArea(), target);
        }
    }
    // The page must be read before dest is moved into the item, which leaves dest null.
    if (dest) pageNo = dest->Page();
    auto* item = new BookOutlineItem(title, std::move(dest));
    item->pageNo = pageNo;
    item->id = nextId++;
    if (indexMode) {
        item->pageNo = 0;
        level++;
    }
    // Too-deep levels attach to the deepest existing last item; depth is bounded so that
    // destroying the outline cannot recurse without limit.
    constexpr size_t kMaxDepth = 64;
    size_t depth = level <= 1 ? 0 : (size_t)(level - 1);
    // Skipped levels close up: a level 4 entry after a single level 1 entry gets depth 1 and
    // becomes its child. This also keeps the index depth - 1 below within the vector.
    if (depth > lastAtDepth.size()) depth = lastAtDepth.size();
    if (depth >= kMaxDepth) depth = kMaxDepth - 1;
    if (depth == 0) {
        if (first) {
            first->AppendSibling(item);
        } else {
            first = item;
        }
    } else {
        lastAtDepth[depth - 1]->AppendChild(item);
    }
    // Cutting the deeper items off keeps later entries from landing under a branch that has ended.
    lastAtDepth.resize(depth);
    lastAtDepth.push_back(item);
}

// Ownership of all items passes to the caller. Clearing first keeps the destructor from deleting
// them again, and clearing lastAtDepth keeps later entries from attaching to them.
std::unique_ptr<OutlineItem> OutlineCollector::TakeOutline() {
    OutlineItem* root = first;
    first = nullptr;
    lastAtDepth.clear();
    if (root) {
        int topLevel = 0;
        for (OutlineItem* it = root; it; it = it->next) topLevel++;
        if (topLevel <= 2) {
            for (OutlineItem* it = root; it; it = it->next) it->open = true;
        }
    }
    return std::unique_ptr<OutlineItem>(root);
}

// ---- documents joined from many files ----

void PagePathComposer::OnBreakTag(MarkupToken* token) {
    TagAttribute* path = token->FindAttribute("page_path");
    // The first marker with a path starts the first file without a break; later ones, and breaks
    // without a path, do begin a new page.
    if (!path || hasPagePath) BreakPage();
    if (!path) return;
    AddAnchor(path->value, path->valueLength);
    pagePath.assign(path->value, path->valueLength);
    hasPagePath = true;
    ClearStyleRules();
}

void PagePathComposer::OnLinkTag(MarkupToken* token) {
    if (token->kind == TokClose) return;
    TagAttribute* href = token->FindAttribute("href");
    if (!href) return;
    // Escapes are decoded before the join, so ReadLinkedFile receives the file's plain name. The
    // joined path and the sheet are heap buffers that this method frees.
    std::string decoded = UrlDecode(href->value, href->valueLength);
    char* path = ResolveRelativePath(decoded.c_str(), PagePath());
    if (!path) return;
    size_t length = 0;
    char* css = ReadLinkedFile(path, &length);
    std::free(path);
    if (css) MergeStyleSheet(css, length);
    std::free(css);
}
