// Plain-text documents: TCR decoding, text to preformatted HTML (escapes, page breaks, links,
// RFC sections), the RFC outline and the text formatter.
#include "ebook/PlainTextDoc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ebook/BookHelpers.h"
#include "platform/CodePages.h"
#include "utils/FileUtils.h"
#include "utils/ScanText.h"

namespace {

// Turns the bytes of a plain-text file into one preformatted HTML document. Load unpacks TCR data
// when the file name asks for it, converts to UTF-8, makes line ends uniform and runs TextToHtml,
// which writes straight into the reader's html and sections. That pass goes forward once, holding
// at most one open link and one open heading, each closed when the index reaches its stored end.
// Headings are collected only for names that IsRfcFileName accepts; WalkContents later rebuilds
// their anchors from the section numbers.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

const char kTcrMark[] = "!!8-Bit!!";
constexpr size_t kTcrMarkLength = sizeof(kTcrMark) - 1;

bool IsAsciiLetterOrDigit(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool IsBlank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Letters and digits of any script; punctuation, symbols and spaces are not.
bool IsWordCodePoint(uint32_t cp) {
    constexpr uint32_t kFirstLatinLetter = 0xC0;  // below: Latin-1 punctuation and symbols
    constexpr uint32_t kTimes = 0xD7, kDivide = 0xF7;
    if (cp < 0x80) return IsAsciiLetterOrDigit((unsigned char)cp);
    if (cp < kFirstLatinLetter || cp == kTimes || cp == kDivide) return false;
    if (cp >= 0x2000 && cp <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
    if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
    if (cp >= 0xFE30 && cp <= 0xFE4F) return false;
    if (cp >= 0xFF00 && cp <= 0xFF20) return false;  // full-width punctuation
    // Everything else counts as a letter, the 0xFFFD of broken UTF-8 included, so StartLinkAt is
    // not tried right after such bytes.
    return true;
}

// The code point that ends just before position i of UTF-8 text (0 at the start).
uint32_t CodePointBefore(const std::string& s, size_t i) {
    if (i == 0) return 0;
    // Steps back over continuation bytes, four bytes in all at most: for 0xC3 0xA9 it goes from
    // 0xA9 to 0xC3 and decodes 0xE9. When the sequence found does not fill exactly the bytes up to
    // i, the text is malformed and 0xFFFD comes back.
    size_t start = i - 1;
    while (start > 0 && i - start < 4 && ((unsigned char)s[start] & 0xC0) == 0x80) start--;
    DecodedChar c = DecodeUtf8Char(s.data() + start, i - start);
    return c.length == i - start ? (uint32_t)c.codePoint : 0xFFFD;
}

// The test of c comes first because strchr also finds the terminating zero. Neither the double
// quote nor '<' is in the set, and StartEmailLinkAt counts on that when it works out how many
// bytes were written.
bool IsEmailLocalChar(unsigned char c) { return IsAsciiLetterOrDigit(c) || (c && std::strchr(".!#$%&'*+=?^_`{|}~-", c)); }

bool IsDomainChar(unsigned char c) { return IsAsciiLetterOrDigit(c) || c == '-'; }

bool StartsWith(const std::string& s, size_t i, const char* prefix) {
    // i must not lie beyond the end of s, or the subtraction wraps around.
    size_t n = std::strlen(prefix);
    return s.size() - i >= n && s.compare(i, n, prefix) == 0;
}

// Every line end ("\r\n", "\r" or "\n") as "\n".
std::string NormalizeLineEnds(const char* text, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\r') {
            if (i + 1 < len && text[i + 1] == '\n') i++;
            out += '\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// ---- TCR ----

TcrOutcome DecompressTcr(const char* data, size_t len, ByteBuilder& out, size_t limit) {
    if (!data || len < kTcrMarkLength || std::memcmp(data, kTcrMark, kTcrMarkLength) != 0) return TcrOutcome_NotCompressed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    size_t entryStart[256];
    size_t entryLength[256];
    size_t pos = kTcrMarkLength;
    // Each of the 256 entries is a length byte followed by that many bytes, and a byte of the text
    // stands for the entry of that number. An entry of length zero is valid; one that runs past
    // the data is not.
    for (int k = 0; k < 256; k++) {
        if (pos >= len) return TcrOutcome_NotCompressed;
        entryLength[k] = p[pos];
        entryStart[k] = pos + 1;
        pos += 1 + p[pos];
        if (pos > len) return TcrOutcome_NotCompressed;
    }
    // Sized first: the dictionary can make every byte 255 bytes long.
    size_t total = 0;
    for (size_t i = pos; i < len; i++) {
        total += entryLength[p[i]];
        // Checked at every step, so total passes the limit by at most 255 and out is still
        // untouched when the text is too large.
        if (total > limit) return TcrOutcome_TooLarge;
    }
    out.MakeRoomFor(out.Size() + total);
    for (size_t i = pos; i < len; i++) out.AddBytes(data + entryStart[p[i]], entryLength[p[i]]);
    return TcrOutcome_Decoded;
}

std::string RfcDocumentUrl(const char* digits, size_t count) {
    // The last digit stays even when it is zero: "0793" becomes "793", "000" becomes "0".
    while (count > 1 && *digits == '0') {
        digits++;
        count--;
    }
    return "https://www.rfc-editor.org/rfc/rfc" + std::string(digits, count) + ".txt";
}

// ---- text to HTML ----

// One pass over the text, character by character, writing the "<pre>" document.
class TextToHtml {
public:
    TextToHtml(const std::string& text, bool rfc, PlainTextReader& reader)
        : s(text), rfc(rfc), out(reader.html), sections(reader.sections) {}

    void Run() {
        out.AddLast("<pre>");
        for (size_t i = 0; i < s.size(); i++) {
            // Links close before headings do: a link inside a heading can end exactly where the
            // heading ends, and the tags must nest.
            if (linkEnd == i) CloseLink(i);
            if (sectionEnd == i) {
                out.AddLast("</b>");
                sectionEnd = kNone;
            }
            char c = s[i];
            if (c == '\f' && (i == 0 || s[i - 1] == '\n') && (i + 1 == s.size() || s[i + 1] == '\n')) {
                // A form feed on a line of its own: a new page, except first and last.
                if (i != 0 && i + 1 != s.size()) out.AddLast("<pagebreak />");
                continue;
            }
            // The first line of the text never counts as a heading. This runs before the character
            // is written, so the heading's opening tag comes ahead of it.
            if (rfc && i > 0 && s[i - 1] == '\n' && sectionEnd == kNone) StartSection(i);
            if (linkEnd == kNone) {
                if (c == '@') {
                    StartEmailLinkAt(i);
                } else if (i == 0 || (s[i - 1] != '/' && !IsWordCodePoint(CodePointBefore(s, i)))) {
                    StartLinkAt(i);
                }
            }
            WriteEscaped(c);
        }
        // A link that runs to the very end has linkEnd equal to s.size(), which the loop never
        // reaches.
        if (linkEnd != kNone) CloseLink(s.size());
        if (sectionEnd != kNone) out.AddLast("</b>");
        out.AddLast("</pre>");
    }

private:
    static constexpr size_t kNone = SIZE_MAX;

    void WriteEscaped(char c) {
        switch (c) {
            case '"': out.AddLast("&quot;"); break;
            case '&': out.AddLast("&amp;"); break;
            case '<': out.AddLast("&lt;"); break;
            default: out.AddChar(c);
        }
    }
    void WriteEscaped(const std::string& text) {
        for (char c : text) WriteEscaped(c);
    }

    void OpenLink(const std::string& href, size_t end) {
        out.AddLast("<a href=\"");
        WriteEscaped(href);
        out.AddLast("\">");
        linkEnd = end;
    }
    void CloseLink(size_t at) {
        out.AddLast("</a>");
        linkEnd = kNone;
        // Markup now stands before this point in out, so a later '@' may not take back bytes from
        // beyond it. An '@' directly after a finished link finds no local part and stays text.
        lookBackLimit = at;
    }

    // End of a domain of at least two labels starting at from, or kNone.
    size_t DomainEnd(size_t from) const {
        size_t i = from, labels = 0, end = kNone;
        for (;;) {
            size_t labelStart = i;
            while (i < s.size() && IsDomainChar((unsigned char)s[i])) i++;
            if (i == labelStart) break;
            labels++;
            end = i;
            // A dot joins two labels only when another label follows, so the full stop of a
            // sentence stays outside the link.
            if (i + 1 < s.size() && s[i] == '.' && IsDomainChar((unsigned char)s[i + 1])) {
                i++;
                continue;
            }
            break;
        }
        return labels >= 2 ? end : kNone;
    }

    // "@": the local part already written before it moves into the link.
    void StartEmailLinkAt(size_t at) {
        size_t start = at;
        while (start > lookBackLimit && IsEmailLocalChar((unsigned char)s[start - 1])) start--;
        if (start == at) return;
        size_t end = DomainEnd(at + 1);
        if (end == kNone) return;
        // Works out how many bytes of out the local part takes. Of its allowed characters only '&'
        // grows when escaped, to five bytes: "a&b" was written as 1 + 5 + 1 = 7. Those bytes are
        // cut off, the opening tag goes in and the part is written again; Run then adds the '@'
        // itself.
        size_t written = 0;
        for (size_t k = start; k < at; k++) written += s[k] == '&' ? 5 : 1;
        out.CloseGapAt(out.Size() - written, written);
        OpenLink("mailto:" + s.substr(start, end - start), end);
        WriteEscaped(s.substr(start, at - start));
    }

    // Where a web address starting at start ends: at white space, at what cannot stand in an
    // address, at the quote that opened it; trailing punctuation stays outside.
    size_t UrlEnd(size_t start) const {
        char quote = start > 0 && (s[start - 1] == '"' || s[start - 1] == '\'') ? s[start - 1] : 0;
        size_t end = start;
        while (end < s.size() && !IsBlank((unsigned char)s[end]) && s[end] != '<' && s[end] != '>' &&
               !(quote && s[end] == quote))
            end++;
        // A closing parenthesis stays when an opening one comes before it in the address, and goes
        // otherwise, as when the whole address stands in parentheses. The loop repeats, so an
        // unmatched one followed by a full stop goes along with it.
        while (end > start) {
            char last = s[end - 1];
            if (last == '!' || last == ',' || last == '.' || last == '?') {
                end--;
            } else if (last == ')' && !std::memchr(s.data() + start, '(', end - 1 - start)) {
                end--;
            } else {
                break;
            }
        }
        return end;
    }

    void StartLinkAt(size_t at) {
        if (StartsWith(s, at, "http://") || StartsWith(s, at, "https://")) {
            size_t end = UrlEnd(at);
            size_t scheme = s[at + 4] == 's' ? 8 : 7;
            if (end > at + scheme) OpenLink(s.substr(at, end - at), end);
        } else if (StartsWith(s, at, "www.")) {
            size_t end = UrlEnd(at);
            if (end > at + 5 && std::memchr(s.data() + at + 5, '.', end - at - 5))
                OpenLink("http://" + s.substr(at, end - at), end);
        } else if (StartsWith(s, at, "mailto:")) {
            // The link takes in the '@', so StartEmailLinkAt is not called for it. If no link
            // comes of it here, the '@' gets its own try later.
            size_t local = at + 7, atSign = local;
            while (atSign < s.size() && IsEmailLocalChar((unsigned char)s[atSign]) && s[atSign] != '@') atSign++;
            if (atSign == local || atSign >= s.size() || s[atSign] != '@') return;
            size_t end = DomainEnd(atSign + 1);
            if (end != kNone) OpenLink(s.substr(at, end - at), end);
        } else if (rfc && at > 0 && StartsWith(s, at, "RFC ") && at + 4 < s.size() && s[at + 4] >= '0' && s[at + 4] <= '9') {
            size_t end = at + 4;
            while (end < s.size() && s[end] >= '0' && s[end] <= '9') end++;
            OpenLink(RfcDocumentUrl(s.data() + at + 4, end - at - 4), end);
        }
    }

    // A heading of an RFC: a line starting with a digit or "APPENDIX" followed by an empty line.
    void StartSection(size_t at) {
        if (!(s[at] >= '0' && s[at] <= '9') && !StartsWith(s, at, "APPENDIX")) return;
        size_t lineEnd = s.find('\n', at);
        if (lineEnd == std::string::npos) return;
        size_t next = lineEnd + 1;
        while (next < s.size() && (s[next] == ' ' || s[next] == '\t')) next++;
        // The following line may hold spaces and tabs but must end in a line break; when the text
        // stops there instead, this is no heading.
        if (next >= s.size() || s[next] != '\n') return;
        // Numbers start at 1 in order of appearance. WalkContents forms "section" plus this number
        // again as its target, so the two formats must agree.
        PlainTextReader::Section section{s.substr(at, lineEnd - at), (int)sections.size() + 1};
        char head[48];
        std::snprintf(head, sizeof(head), "<b id='section%d' title=\"", section.number);
        out.AddLast(head);
        WriteEscaped(section.title);
        out.AddLast("\">");
        sections.push_back(std::move(section));
        sectionEnd = lineEnd;
        lookBackLimit = at;
    }

    const std::string& s;
    bool rfc;
    ByteBuilder& out;
    std::vector<PlainTextReader::Section>& sections;
    size_t linkEnd = kNone;     // where the open link ends, or kNone
    size_t sectionEnd = kNone;  // where the open heading ends, or kNone
    // An e-mail address looks back over written text only up to here (markup stands before it).
    size_t lookBackLimit = 0;
};

// ---- reader ----

bool PlainTextReader::AcceptsFileName(const WCHAR* path) {
    if (!path) return false;
    static const WCHAR* const kExtensions[] = {u".txt", u".log", u".nfo", u".tcr"};
    for (const WCHAR* ext : kExtensions) {
        if (HasSuffixIgnoringCase(path, ext)) return true;
    }
    const WCHAR* name = LastComponentOf(path);
    for (const WCHAR* p = path; *p; p++) {
        if (*p == u'\\') name = p + 1;
    }
    return SameTextIgnoringCase(name, u"file_id.diz") || SameTextIgnoringCase(name, u"Read.me");
}

bool PlainTextReader::IsRfcFileName(const WCHAR* path) {
    if (!path) return false;
    std::string name = ToUtf8String(LastComponentOf(path));
    int number = 0;
    return ScanText(name.c_str(), "rfc%d.txt%$", &number) != nullptr;
}

std::unique_ptr<PlainTextReader> PlainTextReader::OpenFile(const WCHAR* path) {
    if (!path) return nullptr;
    size_t len = 0;
    HeapText bytes(ReadWholeFile(path, &len));
    if (!bytes) return nullptr;
    std::unique_ptr<PlainTextReader> reader(new PlainTextReader());
    if (!reader->Load(bytes.get(), len, path)) return nullptr;
    return reader;
}

std::unique_ptr<PlainTextReader> PlainTextReader::FromBytes(const char* bytes, size_t len, const WCHAR* fileName) {
    if (!bytes) return nullptr;
    std::unique_ptr<PlainTextReader> reader(new PlainTextReader());
    if (!reader->Load(bytes, len, fileName)) return nullptr;
    return reader;
}

bool PlainTextReader::Load(const char* bytes, size_t len, const WCHAR* fileName) {
    if (len > kMaxBookTextBytes) return false;
    ByteBuilder decoded;
    if (fileName && HasSuffixIgnoringCase(fileName, u".tcr")) {
        // The name only permits decoding; the mark and the dictionary decide. Data that is not TCR
        // goes on as plain text, while a result beyond the limit fails the load.
        TcrOutcome outcome = DecompressTcr(bytes, len, decoded, kMaxTcrText);
        if (outcome == TcrOutcome_TooLarge) return false;
        if (outcome == TcrOutcome_Decoded) {
            bytes = decoded.Text();
            len = decoded.Size();
        }
    }
    HeapText text(TextBytesToUtf8(bytes ? bytes : "", len, false));
    if (!text) return false;
    // Only now can the decoded text go: bytes may point into it until the conversion is done.
    decoded.ClearToInline();
    rfcStyle = IsRfcFileName(fileName);
    // The normalized text is a temporary that TextToHtml holds by reference. It lives to the end
    // of this statement, so constructing and running must stay in one expression.
    TextToHtml(NormalizeLineEnds(text.get(), std::strlen(text.get())), rfcStyle, *this).Run();
    return true;
}

void PlainTextReader::WalkContents(OutlineCollector& builder) const {
    for (const Section& section : sections) {
        // The level is the count of dot-separated numbers the title starts with.
        int level = 0;
        const char* p = section.title.c_str();
        // "3.1.2 Scope" gives 3, "3. Scope" gives 1 because no digit follows the dot, and
        // "APPENDIX A" gives 0, which is raised to 1 below.
        while (*p >= '0' && *p <= '9') {
            level++;
            while (*p >= '0' && *p <= '9') p++;
            if (p[0] != '.' || !(p[1] >= '0' && p[1] <= '9')) break;
            p++;
        }
        char target[32];
        std::snprintf(target, sizeof(target), "section%d", section.number);
        std::u16string title = ToWideString(section.title);
        std::u16string wideTarget = ToWideString(target);
        builder.AddEntry(title.c_str(), wideTarget.c_str(), level < 1 ? 1 : level);
    }
}

// ---- layout ----

void TextComposer::OnBreakTag(MarkupToken* token) {
    (void)token;
    // The token is not looked at: every call breaks the page, whatever attributes the tag has.
    BreakPage();
}
