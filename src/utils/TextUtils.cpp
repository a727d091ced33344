// String helpers, lists and builders of strings, conversions, formatting, natural order.
#include "utils/TextUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "platform/CodePages.h"

// ---- character classes ----

// Unicode white space, fixed here rather than taken from the C locale, which knows only ASCII.
bool IsSpaceChar(WCHAR c) {
    if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}
bool IsSpaceChar(char c) { return c == ' ' || (c >= 9 && c <= 13); }
// Accepts just the ASCII digits, because the number parsing below subtracts '0' from whatever
// passes here.
bool IsDigitChar(WCHAR c) { return c >= u'0' && c <= u'9'; }
static bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
WCHAR LowerCaseChar(WCHAR c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c;
    // Half of a surrogate pair has no case of its own, and changing it would break the character.
    if (IsSurrogate(c)) return c;
    wint_t lower = std::towlower(static_cast<wint_t>(c));
    // A result above 0xFFFF would need two units. Keeping the character as it is lets
    // LowerCaseInPlace work without changing the length.
    return lower <= 0xFFFF ? static_cast<WCHAR>(lower) : c;
}
WCHAR UpperCaseChar(WCHAR c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
    if (IsSurrogate(c)) return c;
    wint_t upper = std::towupper(static_cast<wint_t>(c));
    return upper <= 0xFFFF ? static_cast<WCHAR>(upper) : c;
}
// Bytes from 0x80 up are left alone, so UTF-8 sequences survive, and case is ignored for ASCII
// letters alone.
static char LowerCaseChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
static bool IsAlnumChar(WCHAR c) {
    if (c < 0x80) return std::isalnum(static_cast<unsigned char>(c)) != 0;
    return std::iswalnum(static_cast<wint_t>(c)) != 0;
}
// isalnum is defined for unsigned char values and EOF, so a negative char must be converted first.
static bool IsAlnumChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// ---- lengths, comparisons ----

template <typename T>
static size_t LengthOf(const T* s) {
    // Null counts as an empty text; JoinThreeT and SplitTextT rely on this.
    if (!s) return 0;
    const T* p = s;
    while (*p) p++;
    return static_cast<size_t>(p - s);
}
size_t TextLength(const WCHAR* text) { return LengthOf(text); }
size_t TextLength(const char* text) { return text ? std::strlen(text) : 0; }

template <typename T>
static bool SameTextT(const T* a, const T* b) {
    // Two nulls are equal, but a null and an empty text are not.
    if (a == b) return true;
    if (!a || !b) return false;
    while (*a && *a == *b) a++, b++;
    // The loop stops at the first difference or at the end of a. This last comparison is true just
    // when both texts ended together.
    return *a == *b;
}
bool SameText(const WCHAR* a, const WCHAR* b) { return SameTextT(a, b); }
bool SameText(const char* a, const char* b) { return SameTextT(a, b); }

template <typename T>
static bool SameTextIgnoringCaseT(const T* a, const T* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    while (*a && LowerCaseChar(*a) == LowerCaseChar(*b)) a++, b++;
    return LowerCaseChar(*a) == LowerCaseChar(*b);
}
bool SameTextIgnoringCase(const WCHAR* a, const WCHAR* b) { return SameTextIgnoringCaseT(a, b); }
bool SameTextIgnoringCase(const char* a, const char* b) { return SameTextIgnoringCaseT(a, b); }

// White space is skipped only while both strings go on, so trailing white space in just one
// of them leaves it unfinished: unequal.
template <typename T>
static bool SameTextIgnoringSpaceAndCaseT(const T* a, const T* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // White space may stand in one text alone, so "a b" and "AB" are equal.
    while (*a && *b) {
        if (IsSpaceChar(*a)) {
            a++;
        } else if (IsSpaceChar(*b)) {
            b++;
        } else if (LowerCaseChar(*a) != LowerCaseChar(*b)) {
            return false;
        } else {
            a++, b++;
        }
    }
    return *a == *b;
}
bool SameTextIgnoringSpaceAndCase(const WCHAR* a, const WCHAR* b) { return SameTextIgnoringSpaceAndCaseT(a, b); }
bool SameTextIgnoringSpaceAndCase(const char* a, const char* b) { return SameTextIgnoringSpaceAndCaseT(a, b); }

template <typename T>
static bool SamePrefixT(const T* a, const T* b, size_t count) {
    // Two nulls match and a single null does not, even when count is 0.
    if (!a || !b) return a == b;
    for (size_t i = 0; i < count; i++) {
        if (a[i] != b[i]) return false;
        // Both texts end here and were equal so far. Going on would read past the terminators when
        // count is larger than the texts.
        if (!a[i]) return true;
    }
    return true;
}
bool SamePrefix(const WCHAR* a, const WCHAR* b, size_t count) { return SamePrefixT(a, b, count); }
bool SamePrefix(const char* a, const char* b, size_t count) { return SamePrefixT(a, b, count); }

template <typename T>
static bool HasPrefixT(const T* text, const T* prefix, bool ignoreCase) {
    if (!text || !prefix) return false;
    // An empty prefix matches every text that is not null. If the text ends first, the result is
    // false before anything behind its terminator is read.
    for (; *prefix; text++, prefix++) {
        if (!*text) return false;
        if (ignoreCase ? LowerCaseChar(*text) != LowerCaseChar(*prefix) : *text != *prefix) return false;
    }
    return true;
}
bool HasPrefix(const WCHAR* text, const WCHAR* prefix) { return HasPrefixT(text, prefix, false); }
bool HasPrefix(const char* text, const char* prefix) { return HasPrefixT(text, prefix, false); }
bool HasPrefixIgnoringCase(const WCHAR* text, const WCHAR* prefix) { return HasPrefixT(text, prefix, true); }
bool HasPrefixIgnoringCase(const char* text, const char* prefix) { return HasPrefixT(text, prefix, true); }

template <typename T>
static bool HasSuffixT(const T* text, const T* suffix, bool ignoreCase) {
    if (!text || !suffix) return false;
    size_t textLength = LengthOf(text), suffixLength = LengthOf(suffix);
    // Without this test tail would point before the start of the text.
    if (suffixLength > textLength) return false;
    const T* tail = text + textLength - suffixLength;
    return ignoreCase ? SameTextIgnoringCaseT(tail, suffix) : SameTextT(tail, suffix);
}
bool HasSuffix(const WCHAR* text, const WCHAR* suffix) { return HasSuffixT(text, suffix, false); }
bool HasSuffix(const char* text, const char* suffix) { return HasSuffixT(text, suffix, false); }
bool HasSuffixIgnoringCase(const WCHAR* text, const WCHAR* suffix) { return HasSuffixT(text, suffix, true); }
bool HasSuffixIgnoringCase(const char* text, const char* suffix) { return HasSuffixT(text, suffix, true); }

template <typename T>
static int CompareTextT(const T* a, const T* b, bool ignoreCase) {
    // Null sorts before every text, the empty one included.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    for (;; a++, b++) {
        T xa = ignoreCase ? LowerCaseChar(*a) : *a;
        T xb = ignoreCase ? LowerCaseChar(*b) : *b;
        // char may be signed, so bytes are compared as unsigned; otherwise 0xE9 could sort before
        // 'a'. Ignoring case folds to lower case, so '_' (0x5F) sorts before 'Z', which is
        // compared as 0x7A.
        int ca = sizeof(T) == 1 ? static_cast<unsigned char>(xa) : static_cast<int>(xa);
        int cb = sizeof(T) == 1 ? static_cast<unsigned char>(xb) : static_cast<int>(xb);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}
int CompareText(const WCHAR* a, const WCHAR* b) { return CompareTextT(a, b, false); }
int CompareTextIgnoringCase(const WCHAR* a, const WCHAR* b) { return CompareTextT(a, b, true); }
int CompareTextIgnoringCase(const char* a, const char* b) { return CompareTextT(a, b, true); }

// ---- searching ----

const WCHAR* FindChar(const WCHAR* text, WCHAR c) {
    if (!text) return nullptr;
    for (; *text; text++) {
        if (*text == c) return text;
    }
    // Searching for 0 finds the terminator, as strchr does.
    return c == 0 ? text : nullptr;
}
const WCHAR* FindLastChar(const WCHAR* text, WCHAR c) {
    if (!text) return nullptr;
    const WCHAR* found = nullptr;
    for (; *text; text++) {
        if (*text == c) found = text;
    }
    return c == 0 ? text : found;
}
template <typename T>
static const T* FindTextT(const T* text, const T* needle, bool ignoreCase) {
    if (!text || !needle) return nullptr;
    // An empty needle is found at the start, even in an empty text, for which the loop below would
    // not run.
    if (!*needle) return text;
    for (; *text; text++) {
        if (HasPrefixT(text, needle, ignoreCase)) return text;
    }
    return nullptr;
}
const WCHAR* FindText(const WCHAR* text, const WCHAR* needle) { return FindTextT(text, needle, false); }
const WCHAR* FindTextIgnoringCase(const WCHAR* text, const WCHAR* needle) { return FindTextT(text, needle, true); }
const char* FindTextIgnoringCase(const char* text, const char* needle) { return FindTextT(text, needle, true); }

// ---- new strings ----

template <typename T>
static T* CopyPrefixT(const T* text, size_t n) {
    if (!text) return nullptr;
    // Keeps (n + 1) * sizeof(T) from wrapping around, which would allocate a block too small for
    // the copy.
    if (n >= SIZE_MAX / sizeof(T)) return nullptr;
    T* copy = static_cast<T*>(std::malloc((n + 1) * sizeof(T)));
    if (!copy) return nullptr;
    // Copies n units without looking for a terminator, so the caller must make sure that text
    // holds that many. The block comes from malloc and is to be released with free.
    std::memcpy(copy, text, n * sizeof(T));
    copy[n] = 0;
    return copy;
}
WCHAR* CopyText(const WCHAR* text) { return text ? CopyPrefixT(text, LengthOf(text)) : nullptr; }
char* CopyText(const char* text) { return text ? CopyPrefixT(text, std::strlen(text)) : nullptr; }
WCHAR* CopyPrefix(const WCHAR* text, size_t n) { return CopyPrefixT(text, n); }
char* CopyPrefix(const char* text, size_t n) { return CopyPrefixT(text, n); }

template <typename T>
static T* JoinThreeT(const T* a, const T* b, const T* c) {
    // Null parts count as empty, so three nulls give a new empty text rather than null.
    size_t la = LengthOf(a), lb = LengthOf(b), lc = LengthOf(c);
    T* result = static_cast<T*>(std::malloc((la + lb + lc + 1) * sizeof(T)));
    if (!result) return nullptr;
    // The length tests keep null pointers away from memcpy, which does not allow them even for
    // zero bytes.
    if (la) std::memcpy(result, a, la * sizeof(T));
    if (lb) std::memcpy(result + la, b, lb * sizeof(T));
    if (lc) std::memcpy(result + la + lb, c, lc * sizeof(T));
    result[la + lb + lc] = 0;
    return result;
}
WCHAR* JoinThree(const WCHAR* a, const WCHAR* b, const WCHAR* c) { return JoinThreeT(a, b, c); }
char* JoinThree(const char* a, const char* b, const char* c) { return JoinThreeT(a, b, c); }

void ReplaceText(WCHAR** target, const WCHAR* text) {
    // The copy is made before the old text is freed, so text may point into *target itself. A null
    // text or a failed allocation leaves *target null.
    WCHAR* copy = CopyText(text);
    std::free(*target);
    *target = copy;
}
void ReplaceText(char** target, const char* text) {
    char* copy = CopyText(text);
    std::free(*target);
    *target = copy;
}

// ---- in-place edits ----

void LowerCaseInPlace(WCHAR* text) {
    for (; text && *text; text++) *text = LowerCaseChar(*text);
}
void LowerCaseInPlace(char* text) {
    for (; text && *text; text++) *text = LowerCaseChar(*text);
}

// Works in place because out does not get ahead of in: a space is written after at least one
// white-space unit was read. " a  b " becomes "a b" and the result is 3, the number of units
// removed.
template <typename T>
static size_t CollapseSpacesT(T* text) {
    if (!text) return 0;
    T* out = text;
    const T* in = text;
    bool pendingSpace = false;
    while (*in) {
        if (IsSpaceChar(*in)) {
            // White space is only remembered until another character follows, so a run at the end
            // is dropped. While out is still at text nothing comes before the run, so one at the
            // start is dropped too.
            pendingSpace = out != text;
        } else {
            if (pendingSpace) *out++ = ' ';
            pendingSpace = false;
            *out++ = *in;
        }
        in++;
    }
    *out = 0;
    return static_cast<size_t>(in - out);
}
size_t CollapseSpaces(WCHAR* text) { return CollapseSpacesT(text); }
size_t CollapseSpaces(char* text) { return CollapseSpacesT(text); }

size_t TrimSpaces(WCHAR* text) {
    if (!text) return 0;
    size_t length = LengthOf(text);
    size_t start = 0;
    while (start < length && IsSpaceChar(text[start])) start++;
    size_t end = length;
    while (end > start && IsSpaceChar(text[end - 1])) end--;
    // Source and target overlap, which memmove allows and memcpy does not. For "  ab " two of five
    // units are kept and the result is 3.
    std::memmove(text, text + start, (end - start) * sizeof(WCHAR));
    text[end - start] = 0;
    return length - (end - start);
}

size_t ReplaceChars(WCHAR* text, WCHAR from, WCHAR to) {
    size_t count = 0;
    for (; text && *text; text++) {
        if (*text == from) {
            *text = to;
            count++;
        }
    }
    return count;
}

// ---- UTF-8 <-> UTF-16 ----

WCHAR* ToWide(const char* utf8) { return utf8 ? ToWide(utf8, std::strlen(utf8)) : nullptr; }
WCHAR* ToWide(const char* utf8, size_t length) {
    if (!utf8) return nullptr;
    std::u16string wide = Utf8ToUtf16(std::string_view(utf8, length));
    return CopyPrefix(wide.c_str(), wide.size());
}
char* ToUtf8(const WCHAR* text) { return text ? ToUtf8(text, LengthOf(text)) : nullptr; }
char* ToUtf8(const WCHAR* text, size_t length) {
    if (!text) return nullptr;
    std::string utf8 = Utf16ToUtf8(std::u16string_view(text, length));
    return CopyPrefix(utf8.c_str(), utf8.size());
}
std::u16string ToWideString(std::string_view utf8) { return Utf8ToUtf16(utf8); }
std::string ToUtf8String(std::u16string_view text) { return Utf16ToUtf8(text); }
std::string ToUtf8String(const WCHAR* text) { return text ? ToUtf8String(std::u16string_view(text)) : std::string(); }

// ---- code pages ----

WCHAR* DecodeCodePage(const char* bytes, UINT codePage, int length) {
    if (!bytes) return nullptr;
    // The first call measures and the second converts. With length -1 the count includes the
    // terminator; with an explicit length none is written, and the extra zeroed unit from calloc
    // supplies it. Length 0 makes the call fail, so the result is null.
    int n = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
    if (n <= 0) return nullptr;
    auto* result = static_cast<WCHAR*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(WCHAR)));
    if (!result) return nullptr;
    if (MultiByteToWideChar(codePage, 0, bytes, length, result, n) <= 0) {
        std::free(result);
        return nullptr;
    }
    return result;
}

char* EncodeCodePage(const WCHAR* text, UINT codePage, int length) {
    if (!text) return nullptr;
    // Measures, then converts, as DecodeCodePage does. The last two arguments have to be null for
    // CP_UTF8, which RecodeToUtf8 passes.
    int n = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    auto* result = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
    if (!result) return nullptr;
    if (WideCharToMultiByte(codePage, 0, text, length, result, n, nullptr, nullptr) <= 0) {
        std::free(result);
        return nullptr;
    }
    return result;
}

char* RecodeToUtf8(const char* bytes, UINT codePage) {
    if (!bytes) return nullptr;
    // Bytes said to be UTF-8 already are copied as they are, without checking that they are well
    // formed. Other code pages take the way through UTF-16.
    if (codePage == CP_UTF8) return CopyText(bytes);
    WCHAR* wide = DecodeCodePage(bytes, codePage, -1);
    if (!wide) return nullptr;
    char* result = EncodeCodePage(wide, CP_UTF8, -1);
    std::free(wide);
    return result;
}

namespace {
// Decodes the start of the text into at most `room` units, never half a surrogate pair;
// *used is the number of bytes decoded.
size_t DecodeIntoBuffer(const char* bytes, size_t length, WCHAR* buffer, size_t room, size_t* used) {
    size_t n = 0, i = 0;
    while (i < length) {
        DecodedChar c = DecodeUtf8Char(bytes + i, length - i);
        WCHAR units[2];
        size_t count = EncodeUtf16Char(c.codePoint, units);
        // Tested for the whole character, so a pair that does not fit is left out entirely. i then
        // stays at its first byte, and *used below length tells the caller that text is left over.
        if (n + count > room) break;
        for (size_t k = 0; k < count; k++) buffer[n++] = units[k];
        i += c.length;
    }
    *used = i;
    return n;
}
}  // namespace

size_t Utf8ToWideFixed(const char* bytes, size_t length, WCHAR* buffer512) {
    if (!buffer512) return 0;
    // Set before the next test, so the early return leaves a terminated empty text.
    buffer512[0] = 0;
    if (!bytes || length == 0) return 0;
    size_t used = 0;
    size_t n = DecodeIntoBuffer(bytes, length, buffer512, kWideFixedUnits, &used);
    if (used < length) {
        // Does not fit: only the first 256 bytes, not through the middle of a character.
        size_t cut = 256;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) cut--;
        n = DecodeIntoBuffer(bytes, cut, buffer512, kWideFixedUnits, &used);
    }
    // Decoding may fill the buffer to its last unit, but the terminator needs that place. Dropping
    // the unit can split a pair, and then its lead half must go as well.
    if (n > kWideFixedUnits - 1) {
        n = kWideFixedUnits - 1;
        if (IsLeadSurrogate(buffer512[n - 1])) n--;  // the pair went together
    }
    buffer512[n] = 0;
    return n;
}

// ---- formatting ----

size_t NextFormatBufferSize(size_t size) { return size <= 4095 ? size * 2 : size + 1024; }

char* FormatTextV(const char* format, va_list args) {
    if (!format) return nullptr;
    char stackBuffer[256];
    va_list copy;
    // vsnprintf uses up the list it is given, so each attempt gets a fresh copy and args stays
    // usable for the next one.
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
    va_end(copy);
    if (n < 0) return nullptr;
    // n does not count the terminator, so it must be less than the size; if they were equal, the
    // last character would have been cut off.
    if (static_cast<size_t>(n) < sizeof(stackBuffer)) return CopyText(stackBuffer);
    size_t size = sizeof(stackBuffer);
    // The sizes tried are 512, 1024, 2048 and 4096, then 1024 more each time. A result of 600
    // characters fails at 512 and fits at 1024.
    for (;;) {
        size = NextFormatBufferSize(size);
        auto* buffer = static_cast<char*>(std::calloc(size, 1));
        if (!buffer) return nullptr;
        va_copy(copy, args);
        n = std::vsnprintf(buffer, size, format, copy);
        va_end(copy);
        if (n < 0) {
            std::free(buffer);
            return nullptr;
        }
        if (static_cast<size_t>(n) < size) return buffer;
        std::free(buffer);
    }
}

char* FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* result = FormatTextV(format, args);
    va_end(args);
    return result;
}

// The wide formatter: directives are parsed here; strings and characters are handled as
// UTF-16, numbers go through the 8-bit C runtime formatter one directive at a time.
static void PadAndAppend(std::u16string& out, const std::u16string& piece, int width, bool leftAlign) {
    // A width of -1 means that none was given. The width pads but does not cut: "ab" with width 5
    // gets three spaces, while a longer piece is added whole.
    size_t padding = width > 0 && static_cast<size_t>(width) > piece.size() ? static_cast<size_t>(width) - piece.size() : 0;
    if (!leftAlign) out.append(padding, u' ');
    out += piece;
    if (leftAlign) out.append(padding, u' ');
}

WCHAR* FormatTextV(const WCHAR* format, va_list args) {
    if (!format) return nullptr;
    std::u16string out;
    va_list ap;
    va_copy(ap, args);
    const WCHAR* p = format;
    bool ok = true;
    while (*p && ok) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        // start stays at the "%" so that an unfinished or unknown directive can be copied to the
        // output in full.
        const WCHAR* start = p++;
        if (*p == u'%') {
            out += u'%';
            p++;
            continue;
        }
        // spec rebuilds the directive in 8-bit form for snprintf. Strings and characters do not
        // use it; they go by width, precision and leftAlign.
        std::string spec = "%";
        bool leftAlign = false;
        // The cast to char drops the high byte, so U+012D would look like '-'. The test against
        // 0x80 rejects such characters.
        while (*p && std::strchr("-+ #0'", static_cast<char>(*p)) && *p < 0x80) {
            if (*p == u'-') leftAlign = true;
            spec += static_cast<char>(*p++);
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            if (width < 0) {
                leftAlign = true;
                width = -width;
            }
            spec += std::to_string(width);
            p++;
        } else {
            while (IsDigitChar(*p)) {
                width = (width < 0 ? 0 : width) * 10 + (*p - u'0');
                // The cap keeps the next multiplication by 10 within int, however many digits
                // follow.
                if (width > 100000) width = 100000;
                spec += static_cast<char>(*p++);
            }
        }
        int precision = -1;
        if (*p == u'.') {
            spec += '.';
            p++;
            // A dot without digits means precision 0, so "%.s" prints nothing.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(ap, int);
                if (precision < 0) precision = -1;
                spec += std::to_string(precision < 0 ? 0 : precision);
                p++;
            } else {
                while (IsDigitChar(*p)) {
                    precision = precision * 10 + (*p - u'0');
                    if (precision > 100000) precision = 100000;
                    spec += static_cast<char>(*p++);
                }
            }
        }
        // Length modifiers: h, hh, l, ll, z, j, t, L and the Windows I64 / I32 / I.
        std::string lengthMod;
        for (;;) {
            if (*p == u'h' || *p == u'l' || *p == u'z' || *p == u'j' || *p == u't' || *p == u'L') {
                lengthMod += static_cast<char>(*p++);
            } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
                lengthMod += "ll";
                p += 3;
            } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
                p += 3;
            } else if (*p == u'I') {
                lengthMod += "z";
                p++;
            } else {
                break;
            }
        }
        WCHAR conversion = *p;
        // The format ends inside a directive, as in "50%". What was read of it is copied, and the
        // loop is left with p on the terminator.
        if (!conversion) {
            out.append(start, p);
            break;
        }
        p++;
        switch (conversion) {
            case u's':
            case u'S': {
                // %S reads a char string unless l comes before it, and %s reads a WCHAR string
                // unless h does. A caller holding a char string therefore needs %S or %hs; plain
                // %s would read its bytes as UTF-16.
                bool narrow = (conversion == u'S') ? lengthMod != "l" : lengthMod == "h";
                std::u16string piece;
                if (narrow) {
                    const char* s = va_arg(ap, const char*);
                    // strnlen looks no further than the precision, so a text with that many bytes
                    // needs no terminator. The precision counts bytes here, before they are
                    // converted.
                    piece = s ? ToWideString(precision >= 0 ? std::string_view(s, strnlen(s, static_cast<size_t>(precision)))
                                                            : std::string_view(s))
                              : u"(null)";
                } else {
                    const WCHAR* s = va_arg(ap, const WCHAR*);
                    // In the wide case the text must be terminated, because it is copied whole
                    // before the cut. The precision counts UTF-16 units: "%.3s" turns "abcdef"
                    // into "abc".
                    piece = s ? std::u16string(s) : u"(null)";
                    if (precision >= 0 && piece.size() > static_cast<size_t>(precision)) piece.resize(static_cast<size_t>(precision));
                }
                PadAndAppend(out, piece, width, leftAlign);
                break;
            }
            case u'c':
            case u'C': {
                // A character passed through "..." arrives as an int. With h just its low byte is
                // used.
                int c = va_arg(ap, int);
                std::u16string piece(1, static_cast<WCHAR>(lengthMod == "h" ? static_cast<unsigned char>(c) : c));
                PadAndAppend(out, piece, width, leftAlign);
                break;
            }
            case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': {
                spec += lengthMod;
                spec += static_cast<char>(conversion);
                char buffer[128];
                std::string text;
                // The lambda is generic because snprintf must receive the value in the type that
                // the modifier in spec names. A result too long for buffer, as with a width of
                // 200, is formatted again into text, which gets one extra place for the terminator
                // and then drops it.
                auto print = [&](auto value) {
                    int n = std::snprintf(buffer, sizeof(buffer), spec.c_str(), value);
                    if (n < 0) {
                        ok = false;
                    } else if (static_cast<size_t>(n) < sizeof(buffer)) {
                        text = buffer;
                    } else {
                        text.resize(static_cast<size_t>(n) + 1);
                        std::snprintf(text.data(), text.size(), spec.c_str(), value);
                        text.resize(static_cast<size_t>(n));
                    }
                };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
                // The argument must be fetched in the type the caller passed, or this value and
                // those after it would be read wrongly. Values for h and hh have been promoted to
                // int.
                if (lengthMod == "ll" || lengthMod == "j") print(va_arg(ap, long long));
                else if (lengthMod == "l") print(va_arg(ap, long));
                else if (lengthMod == "z" || lengthMod == "t") print(va_arg(ap, size_t));
                else print(va_arg(ap, int));
                // Going through unsigned char keeps a byte from 0x80 up from being sign-extended
                // into a different UTF-16 unit.
                for (char c : text) out += static_cast<WCHAR>(static_cast<unsigned char>(c));
                break;
            }
            case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A': case u'p': {
                spec += (conversion == u'p') ? "" : (lengthMod == "L" ? "L" : "");
                spec += static_cast<char>(conversion);
                char buffer[512];
                std::string text;
                int n;
                if (conversion == u'p') {
                    n = std::snprintf(buffer, sizeof(buffer), spec.c_str(), va_arg(ap, void*));
                } else if (lengthMod == "L") {
                    n = std::snprintf(buffer, sizeof(buffer), spec.c_str(), va_arg(ap, long double));
                } else {
                    // va_arg can fetch the argument just once, so the value is kept for a possible
                    // second pass. "%.600f" of 1.0 needs 602 characters, more than buffer holds.
                    double value = va_arg(ap, double);
                    n = std::snprintf(buffer, sizeof(buffer), spec.c_str(), value);
                    if (n >= static_cast<int>(sizeof(buffer))) {
                        text.resize(static_cast<size_t>(n) + 1);
                        std::snprintf(text.data(), text.size(), spec.c_str(), value);
                        text.resize(static_cast<size_t>(n));
                    }
                }
#pragma GCC diagnostic pop
                if (n < 0) {
                    ok = false;
                    // This leaves the switch; the loop then ends because ok is false, and the
                    // result is null.
                    break;
                }
                // text is already filled if the second pass was needed; otherwise the result is
                // still in buffer.
                if (text.empty()) text.assign(buffer, std::min(static_cast<size_t>(n), sizeof(buffer) - 1));
                for (char c : text) out += static_cast<WCHAR>(static_cast<unsigned char>(c));
                break;
            }
            default:
                // Unknown directive: copied as it is, consuming no argument.
                out.append(start, p);
                break;
        }
    }
    va_end(ap);
    if (!ok) return nullptr;
    // out goes away on return, so the caller gets a malloc copy of its own to free.
    return CopyPrefixT(out.c_str(), out.size());
}

WCHAR* FormatText(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    WCHAR* result = FormatTextV(format, args);
    va_end(args);
    return result;
}

// ---- natural order ----

template <typename T>
static int CollateWithNumbersT(const T* a, const T* b) {
    // The starting points are kept for the tie-break at the end. Both texts are read right away,
    // so neither may be null.
    const T* wholeA = a;
    const T* wholeB = b;
    bool atStart = true;
    for (;;) {
        // White space is skipped at the start, where both texts have it, and once either text has
        // ended. Runs of different length therefore match, and white space at the ends counts in
        // the tie-break alone.
        if (atStart || !*a || !*b || (IsSpaceChar(*a) && IsSpaceChar(*b))) {
            while (*a && IsSpaceChar(*a)) a++;
            while (*b && IsSpaceChar(*b)) b++;
            atStart = false;
        }
        // Texts that differ just in case, spacing or leading zeros are settled by a plain
        // comparison, so that they do not count as equal: "a01" comes before "a1".
        if (!*a && !*b) return CompareTextT(wholeA, wholeB, false);
        int result;
        if (!IsDigitChar(*a) || !IsDigitChar(*b)) {
            bool alnumA = IsAlnumChar(*a), alnumB = IsAlnumChar(*b);
            // Letters and digits sort after other characters. The terminator belongs to the
            // others, so "a" comes before "ab".
            if (alnumA && alnumB) {
                result = static_cast<int>(LowerCaseChar(*a)) - static_cast<int>(LowerCaseChar(*b));
            } else if (alnumA) {
                result = 1;
            } else if (alnumB) {
                result = -1;
            } else {
                result = static_cast<int>(sizeof(T) == 1 ? static_cast<unsigned char>(*a) : *a) -
                         static_cast<int>(sizeof(T) == 1 ? static_cast<unsigned char>(*b) : *b);
            }
            if (result) return result;
            // Neither text can have ended here: both at once was handled above, and one alone
            // gives a difference. The step therefore stays inside both.
            a++, b++;
            continue;
        }
        while (*a == '0') a++;
        while (*b == '0') b++;
        // Numbers are compared as runs of digits, so their size cannot overflow. With leading
        // zeros gone the longer run is the larger number, and for equal lengths the first
        // differing digit decides. For "p2" and "p10" the 2 exceeds the 1, but the first run ends
        // sooner, so the result is -1.
        int firstDifference = 0;
        for (;;) {
            bool digitA = IsDigitChar(*a), digitB = IsDigitChar(*b);
            if (!digitA && !digitB) break;
            if (!digitA) return -1;
            if (!digitB) return 1;
            if (!firstDifference) firstDifference = static_cast<int>(*a) - static_cast<int>(*b);
            a++, b++;
        }
        if (firstDifference) return firstDifference;
    }
}
int CollateWithNumbers(const WCHAR* a, const WCHAR* b) { return CollateWithNumbersT(a, b); }
int CollateWithNumbers(const char* a, const char* b) { return CollateWithNumbersT(a, b); }

WCHAR* RomanNumeralOf(int n) {
    // Roman numerals have no zero or negative numbers, so these give null.
    if (n < 1) return nullptr;
    static const struct {
        int value;
        const char16_t* numeral;
    } kTable[] = {{1000, u"M"}, {900, u"CM"}, {500, u"D"}, {400, u"CD"}, {100, u"C"}, {90, u"XC"}, {50, u"L"},
                  {40, u"XL"},  {10, u"X"},   {9, u"IX"},  {5, u"V"},    {4, u"IV"},   {1, u"I"}};
    TextBuilder builder;
    // The rows run from large to small and include the pairs such as CM and IV, so taking the
    // largest value that still fits is enough: 1994 gives M, CM, XC and IV, or MCMXCIV.
    for (const auto& row : kTable) {
        while (n >= row.value) {
            builder.AddLast(row.numeral);
            n -= row.value;
        }
    }
    return builder.StealData();
}

// ---- TextList ----

TextList::TextList(const TextList& other) : InlineVec<WCHAR*>() {
    // The list frees its strings, so a copy needs its own; shared pointers would be freed twice.
    // Null elements stay null, as CopyText passes null through.
    for (WCHAR* s : other) AddLast(CopyText(s));
}
TextList& TextList::operator=(const TextList& other) {
    // Reset frees the strings, so in a self-assignment the source would be gone before it could be
    // copied.
    if (this != &other) {
        Reset();
        for (WCHAR* s : other) AddLast(CopyText(s));
    }
    return *this;
}
TextList& TextList::operator=(TextList&& other) noexcept {
    if (this != &other) {
        // The strings held so far are freed first, because the base class assignment deals with
        // bare pointers and knows nothing of who owns them.
        Reset();
        InlineVec<WCHAR*>::operator=(std::move(other));
    }
    return *this;
}
TextList::~TextList() { Reset(); }
void TextList::Reset() {
    // free accepts null, so null elements need no test. The strings must be freed before the list
    // is cleared, while their pointers can still be reached.
    for (WCHAR* s : *this) std::free(s);
    ClearToInline();
}
void TextList::AddCopy(const WCHAR* text) { AddLast(CopyText(text)); }
// A null text adds a null element, so the list gets a new entry either way.
void TextList::AddCopy(const WCHAR* text, size_t length) { AddLast(text ? CopyPrefix(text, length) : nullptr); }
void TextList::RemoveAt(size_t index) {
    // An index past the end is ignored. Otherwise the string is freed first, since closing the gap
    // discards its pointer.
    if (index >= length) return;
    std::free(elements[index]);
    CloseGapAt(index, 1);
}
ptrdiff_t TextList::IndexOfText(const WCHAR* text, size_t start) const {
    // SameText treats two nulls as equal, so searching for null finds the first null element from
    // start on.
    for (size_t i = start; i < length; i++) {
        if (SameText(elements[i], text)) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}
ptrdiff_t TextList::IndexOfTextIgnoringCase(const WCHAR* text, size_t start) const {
    for (size_t i = start; i < length; i++) {
        if (SameTextIgnoringCase(elements[i], text)) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}
void TextList::SortWith(int (*compare)(const WCHAR*, const WCHAR*)) {
    // Elements that compare equal keep their order. Nulls sort first and are settled here, because
    // compare functions such as CollateWithNumbers cannot take them; two nulls count as equal, as
    // the sort requires.
    std::stable_sort(begin(), end(), [compare](const WCHAR* a, const WCHAR* b) {
        if (!a || !b) return a == nullptr && b != nullptr;
        return compare(a, b) < 0;
    });
}

template <typename T, typename List>
static size_t SplitTextT(const T* text, const T* separator, List& list) {
    if (!text) return 0;
    size_t added = 0;
    size_t separatorLength = LengthOf(separator);
    // An empty separator would be found at once each time without moving pieceStart, and the loop
    // would not end. The text is added as one piece instead.
    if (separatorLength == 0) {
        if (*text) {
            list.AddCopy(text);
            added++;
        }
        return added;
    }
    const T* pieceStart = text;
    for (;;) {
        const T* found = FindTextT(pieceStart, separator, false);
        const T* pieceEnd = found ? found : pieceStart + LengthOf(pieceStart);
        // Empty pieces are dropped: splitting ",a,,b" at "," adds "a" and "b" and returns 2.
        // Pieces already in the list stay there and are not counted.
        if (pieceEnd > pieceStart) {
            list.AddCopy(pieceStart, static_cast<size_t>(pieceEnd - pieceStart));
            added++;
        }
        if (!found) break;
        pieceStart = found + separatorLength;
    }
    return added;
}
size_t SplitText(const WCHAR* text, const WCHAR* separator, TextList& list) { return SplitTextT(text, separator, list); }

// ---- ByteTextList ----

ByteTextList::ByteTextList(const ByteTextList& other) : InlineVec<char*>() {
    // This list owns its strings just as TextList does, so they are duplicated here as well.
    for (char* s : other) AddLast(CopyText(s));
}
ByteTextList& ByteTextList::operator=(const ByteTextList& other) {
    // As in TextList, the test protects the source from being freed by Reset before it is copied.
    if (this != &other) {
        Reset();
        for (char* s : other) AddLast(CopyText(s));
    }
    return *this;
}
ByteTextList::~ByteTextList() { Reset(); }
void ByteTextList::Reset() {
    for (char* s : *this) std::free(s);
    ClearToInline();
}
void ByteTextList::AddCopy(const char* text) { AddLast(CopyText(text)); }
void ByteTextList::AddCopy(const char* text, size_t length) { AddLast(text ? CopyPrefix(text, length) : nullptr); }
ptrdiff_t ByteTextList::IndexOfText(const char* text, size_t start) const {
    for (size_t i = start; i < length; i++) {
        if (SameText(elements[i], text)) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}
size_t SplitText(const char* text, const char* separator, ByteTextList& list) {
    return SplitTextT(text, separator, list);
}

// ---- builders ----

void TextBuilder::AddLast(const WCHAR* text, size_t count) {
    if (!text) return;
    // SIZE_MAX asks for the length to be measured, which needs a terminated text. With another
    // count the text may lack a terminator.
    if (count == SIZE_MAX) count = LengthOf(text);
    AddAll(text, count);
}
void TextBuilder::AddUtf8(const char* text, size_t count) {
    if (!text) return;
    if (count == SIZE_MAX) count = std::strlen(text);
    if (!count) return;
    // ToWide returns a new string, or null if the allocation fails; AddAndFree copes with both, so
    // nothing leaks.
    AddAndFree(ToWide(text, count));
}
void TextBuilder::AddFormatted(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    // A failed format gives null, and then nothing is added.
    AddAndFree(FormatTextV(format, args));
    va_end(args);
}
// Takes over text, which must come from malloc and must not be used afterwards. Its length is
// measured up to the first zero.
void TextBuilder::AddAndFree(WCHAR* text) {
    if (!text) return;
    AddLast(text, LengthOf(text));
    std::free(text);
}
// Removes one unit at a time until another character or the start is reached. Unicode white space
// such as U+00A0 goes too.
void TextBuilder::RemoveTrailingSpaces() {
    while (length > 0 && IsSpaceChar(elements[length - 1])) CloseGapAt(length - 1, 1);
}

void ByteBuilder::AddLast(const char* text, size_t count) {
    if (!text) return;
    if (count == SIZE_MAX) count = std::strlen(text);
    AddAll(text, count);
}
// count is taken as it is: zero bytes are added like others, and SIZE_MAX does not ask for
// measuring as it does in AddLast.
void ByteBuilder::AddBytes(const void* bytes, size_t count) {
    if (bytes) AddAll(static_cast<const char*>(bytes), count);
}
void ByteBuilder::AddWide(const WCHAR* text, size_t count) {
    if (!text) return;
    if (count == SIZE_MAX) count = LengthOf(text);
    if (!count) return;
    // The UTF-8 text is a temporary that AddAndFree releases once its bytes are in the builder.
    AddAndFree(ToUtf8(text, count));
}
void ByteBuilder::AddFormatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AddAndFree(FormatTextV(format, args));
    va_end(args);
}
// Like its wide counterpart it takes over text, so callers pass a fresh malloc string or null.
void ByteBuilder::AddAndFree(char* text) {
    if (!text) return;
    AddLast(text, std::strlen(text));
    std::free(text);
}
