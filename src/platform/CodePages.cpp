// Code-page conversion over iconv (UTF-8 by hand), and charset detection over uchardet.
#include "platform/CodePages.h"

#include <errno.h>
#include <iconv.h>
#include <uchardet.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Converts text between UTF-8, UTF-16 and numbered code pages, and guesses the code page of
// unlabelled bytes. The single-character decoders and encoders are the base: the string functions,
// the length count and the validity check loop over them. The two Windows-style calls first
// resolve pseudo code pages to real numbers, then take either the UTF-8 loops or iconv, whose
// descriptors come from a per-thread cache. They build the whole result in a string before looking
// at the caller's buffer. Detection turns uchardet's charset name into a number through the same
// name table that callers can query.
UINT NormalizeCodePage(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_THREAD_ACP:
            return 1252;
        case CP_OEMCP:
            return 437;
        case CP_MACCP:
            return 10000;
        default:
            return codePage;
    }
}

// Null means the page is unsupported, both for the descriptor cache and for "cpNNN" charset names.
// UTF-8 is absent because callers handle it before coming here. A name in this list is no promise
// that the installed iconv knows it; opening the descriptor can still fail.
const char* IconvNameOf(UINT codePage) {
    switch (codePage) {
        case 437: return "CP437";
        case 737: return "CP737";
        case 775: return "CP775";
        case 850: return "CP850";
        case 852: return "CP852";
        case 855: return "CP855";
        case 857: return "CP857";
        case 860: return "CP860";
        case 861: return "CP861";
        case 862: return "CP862";
        case 863: return "CP863";
        case 864: return "CP864";
        case 865: return "CP865";
        case 866: return "CP866";
        case 869: return "CP869";
        case 874: return "CP874";
        case 932: return "CP932";
        case 936: return "CP936";
        case 949: return "CP949";
        case 950: return "CP950";
        // Naming the byte order keeps iconv from interpreting or adding a byte order mark, so a
        // leading one passes through as U+FEFF.
        case 1200: return "UTF-16LE";
        case 1201: return "UTF-16BE";
        case 1250: return "CP1250";
        case 1251: return "CP1251";
        case 1252: return "CP1252";
        case 1253: return "CP1253";
        case 1254: return "CP1254";
        case 1255: return "CP1255";
        case 1256: return "CP1256";
        case 1257: return "CP1257";
        case 1258: return "CP1258";
        case 1361: return "JOHAB";
        case 10000: return "MACINTOSH";
        case 10007: return "MAC-CYRILLIC";
        case 10029: return "MAC-CENTRALEUROPE";
        case 12000: return "UTF-32LE";
        case 12001: return "UTF-32BE";
        case 20127: return "ASCII";
        case 20866: return "KOI8-R";
        case 20932: return "EUC-JP";
        case 21866: return "KOI8-U";
        case 28591: return "ISO-8859-1";
        case 28592: return "ISO-8859-2";
        case 28593: return "ISO-8859-3";
        case 28594: return "ISO-8859-4";
        case 28595: return "ISO-8859-5";
        case 28596: return "ISO-8859-6";
        case 28597: return "ISO-8859-7";
        case 28598: return "ISO-8859-8";
        case 28599: return "ISO-8859-9";
        case 28600: return "ISO-8859-10";
        case 28603: return "ISO-8859-13";
        case 28605: return "ISO-8859-15";
        case 28606: return "ISO-8859-16";
        case 50220: return "ISO-2022-JP";
        case 50225: return "ISO-2022-KR";
        case 50227: return "ISO-2022-CN";
        case 51932: return "EUC-JP";
        case 51936: return "EUC-CN";
        case 51949: return "EUC-KR";
        case 51950: return "EUC-TW";
        case 52936: return "HZ";
        case 54936: return "GB18030";
        case 65000: return "UTF-7";
        default: return nullptr;
    }
}

// A few iconv descriptors per thread, reused: opening one costs far more than a short
// conversion.
struct IconvCache {
    // A descriptor of -1, the value iconv_open returns on failure, marks a free slot.
    struct Entry {
        UINT codePage = 0;
        bool toWide = false;
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
    };
    static constexpr int kSize = 8;
    Entry entries[kSize];
    // Slots are replaced in the order they were filled, and a hit does not change that order. With
    // all eight in use, the ninth distinct pair closes the first one's descriptor, so callers must
    // not keep a descriptor across later Find calls.
    int nextVictim = 0;
    ~IconvCache() {
        for (auto& e : entries) {
            if (e.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(e.cd);
        }
    }
    // The key is page plus direction, so decoding and encoding 1252 take two slots. Returns -1
    // when the page has no name or iconv cannot open it.
    iconv_t Find(UINT codePage, bool toWide) {
        for (auto& e : entries) {
            if (e.cd != reinterpret_cast<iconv_t>(-1) && e.codePage == codePage && e.toWide == toWide) {
                // A previous conversion may have stopped halfway, as strict decoding does, and
                // left shift state behind. The all-null call returns the descriptor to its initial
                // state.
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        }
        const char* name = IconvNameOf(codePage);
        if (!name) return reinterpret_cast<iconv_t>(-1);
        iconv_t cd = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        // Leaves before a slot is chosen, so a failed open does not evict a working descriptor.
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        Entry& victim = entries[nextVictim];
        nextVictim = (nextVictim + 1) % kSize;
        if (victim.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(victim.cd);
        victim = Entry{codePage, toWide, cd};
        return cd;
    }
};
// An iconv descriptor carries conversion state, so two threads must not use one at the same time.
// Each thread's cache closes its descriptors when the thread ends.
thread_local IconvCache iconvCache;

constexpr char16_t kReplacement = 0xFFFD;

// Appends to `out`. `*invalid` is set on bad input but never cleared, so the caller must start it
// at false.
void DecodeUtf8(const unsigned char* s, size_t n, std::u16string& out, bool* invalid) {
    // One unit per byte is the upper bound: ASCII gives one unit for one byte, and a four-byte
    // character gives two.
    out.reserve(out.size() + n);
    const char* text = reinterpret_cast<const char*>(s);
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {  // the common case, without the call
            out += static_cast<char16_t>(s[i++]);
            continue;
        }
        DecodedChar c = DecodeUtf8Char(text + i, n - i);
        if (!c.valid) *invalid = true;
        char16_t units[2];
        out.append(units, EncodeUtf16Char(c.codePoint, units));
        i += c.length;
    }
}

// The counterpart of DecodeUtf8, with the same rule for `*invalid`. Here the reservation is just a
// starting size, since a single unit can need three bytes, as U+20AC does.
void EncodeUtf8(const char16_t* s, size_t n, std::string& out, bool* invalid) {
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i++]);
            continue;
        }
        DecodedChar c = DecodeUtf16Char(s + i, n - i);
        if (!c.valid) *invalid = true;
        char bytes[4];
        out.append(bytes, EncodeUtf8Char(c.codePoint, bytes));
        i += c.length;
    }
}

// Joins byte pairs independently of the host's byte order: AC 20 becomes 0x20AC. The casts to
// unsigned char stop bytes from 80 up being sign-extended into the high half. An odd last byte is
// ignored.
void AppendUtf16Le(std::u16string& out, const char* bytes, size_t count) {
    for (size_t i = 0; i + 1 < count; i += 2) {
        out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
}

// False when the code page is not supported. Stops at the first invalid byte when strict.
bool DecodeWithIconv(UINT codePage, const char* source, size_t n, std::u16string& out, bool* invalid, bool strict) {
    iconv_t cd = iconvCache.Find(codePage, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(source);
    size_t inLeft = n;
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        // iconv moves `in` and `inLeft` past what it converted, so each round continues where the
        // last one stopped.
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Saved at once, because the append below may allocate and change errno.
        int error = errno;
        AppendUtf16Le(out, buffer, static_cast<size_t>(outPtr - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        // The buffer was full. Its contents have just been appended, so the next round starts with
        // an empty one.
        if (error == E2BIG) continue;
        *invalid = true;
        // True still means that the page is supported; the caller learns of the bad input from
        // `*invalid`. The descriptor is left as it is, and Find resets it on the next use.
        if (strict) return true;
        unsigned char bad = static_cast<unsigned char>(*in);
        // Windows gives the five unassigned bytes of 1252 their C1 control codes.
        if (codePage == 1252 && (bad == 0x81 || bad == 0x8D || bad == 0x8F || bad == 0x90 || bad == 0x9D)) {
            out += static_cast<char16_t>(bad);
        } else {
            out += kReplacement;
        }
        // Skipping a single byte lets the one after it be tried as the start of a character, so a
        // stray lead byte does not swallow good text.
        if (error == EILSEQ) {
            in++;
            inLeft--;
        } else {
            inLeft = 0;  // EINVAL: a truncated sequence at the end
        }
        // Decoding resumes after the bad byte from the initial state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    // Some converters hold back a letter in case a combining mark follows, as glibc's does for
    // 1255 and 1258. Null input with an output buffer makes them release it; without this call the
    // last letter could be lost.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    AppendUtf16Le(out, buffer, static_cast<size_t>(outPtr - buffer));
    return true;
}

// Returns false only when no descriptor is available, with `out` untouched. Characters the page
// lacks do not fail the call: they are replaced and reported through `*usedDefault`, which is
// never cleared here.
bool EncodeWithIconv(UINT codePage, const char16_t* source, size_t n, std::string& out, const char* defaultChar,
                     bool* usedDefault) {
    iconv_t cd = iconvCache.Find(codePage, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // The descriptor reads UTF-16LE, so the units are laid out low byte first whatever the host's
    // order: 0x20AC becomes AC 20.
    std::string le;
    le.resize(n * 2);
    for (size_t i = 0; i < n; i++) {
        le[2 * i] = static_cast<char>(source[i] & 0xFF);
        le[2 * i + 1] = static_cast<char>(source[i] >> 8);
    }
    // Null and empty both mean "?". The string is appended unconverted, so its bytes must already
    // be in the target page.
    const char* fallback = defaultChar && *defaultChar ? defaultChar : "?";
    char* in = le.data();
    size_t inLeft = le.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        int error = errno;
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        if (error == E2BIG) continue;
        *usedDefault = true;
        out += fallback;
        // A surrogate pair is one character and must yield one replacement. U+1F600 is D83D DE00,
        // so four bytes are skipped for one fallback; skipping two would leave DE00 to produce a
        // second.
        size_t skip = 2;
        if (error == EILSEQ && inLeft >= 4) {
            unsigned u0 = static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8);
            unsigned u1 = static_cast<unsigned char>(in[2]) | (static_cast<unsigned char>(in[3]) << 8);
            if (u0 >= 0xD800 && u0 <= 0xDBFF && u1 >= 0xDC00 && u1 <= 0xDFFF) skip = 4;
        }
        // Any other error, such as a lead surrogate cut off at the end, drops the rest and so ends
        // the loop.
        if (error != EILSEQ || skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    // Stateful pages such as ISO-2022-JP must end in their ASCII state. This call writes the
    // closing escape sequence if one is due.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    return true;
}

}  // namespace

// The lead byte gives the number of continuation bytes and the top bits; each continuation byte
// adds six more. For E2 82 AC the value goes from 2 to 0x82 to 0x20AC, with length 3. The first
// byte is read unchecked, so callers loop only while input remains.
DecodedChar DecodeUtf8Char(const char* text, size_t available) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    unsigned c = s[0];
    if (c < 0x80) return {c, 1, true};
    int extra;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, cp = c & 0x07;
    } else {
        // Reached for 80 to C1 and F5 to FF, none of which can start a character.
        return {kReplacement, 1, false};
    }
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF
    // (Unicode's table of well-formed sequences), so a bad sequence ends as early as it can
    // be told.
    unsigned low = 0x80, high = 0xBF;
    // What the four limits reject, by example: E0 9F BF would spell U+07FF, which fits in two
    // bytes; ED A0 80 would be U+D800; F0 8F BF BF would be U+FFFF, which fits in three; F4 90 80
    // 80 would be U+110000.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    size_t length = 1;
    for (int k = 0; k < extra; k++, length++) {
        // The offending byte is not counted, so the caller decodes it next as a fresh start: E2 82
        // 41 gives length 2, and the "A" survives. Input that ends early is treated the same way.
        if (length >= available || s[length] < low || s[length] > high) return {kReplacement, length, false};
        cp = (cp << 6) | (s[length] & 0x3F);
        // The narrowed range applies to the second byte alone.
        low = 0x80, high = 0xBF;
    }
    return {cp, length, true};
}

DecodedChar DecodeUtf16Char(const char16_t* text, size_t available) {
    char32_t c = text[0];
    if (!IsSurrogate(c)) return {c, 1, true};
    // The length test comes first so that text[1] is not read past the end. For D83D DE00 the sum
    // is 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (IsLeadSurrogate(c) && available >= 2 && IsTrailSurrogate(text[1]))
        return {0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00u), 2, true};
    // One unit is taken even when a lead surrogate is followed by something else, so the following
    // unit is still decoded on its own.
    return {kReplacement, 1, false};
}

// No terminator is written; callers append exactly the returned number of bytes.
size_t EncodeUtf8Char(char32_t cp, char* out) {
    if (IsSurrogate(cp) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    // The clamp at the top limits cp >> 18 to 4, so F4 is the highest lead byte written.
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

size_t EncodeUtf16Char(char32_t cp, char16_t* out) {
    if (IsSurrogate(cp) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    // What remains fits in 20 bits, ten for each half. U+1F600 leaves 0xF600, which splits into
    // 0x3D and 0x200 and gives D83D DE00.
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// Replacement mode shares the loop used for code pages and discards its flag, since U+FFFD in the
// result is the only trace wanted. Escape mode needs its own loop because it must reach the
// original bytes.
std::u16string Utf8ToUtf16(std::string_view text, Utf8Errors errors) {
    std::u16string out;
    if (errors == Utf8Errors_Replace) {
        bool invalid = false;
        DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &invalid);
        return out;
    }
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        DecodedChar c = DecodeUtf8Char(text.data() + i, text.size() - i);
        if (!c.valid) {
            // Every byte of an invalid sequence is 80 or higher, so the results stay within DC80
            // to DCFF: a lone E2 becomes DCE2.
            for (size_t k = 0; k < c.length; k++)
                out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[i + k]));
        } else {
            char16_t units[2];
            out.append(units, EncodeUtf16Char(c.codePoint, units));
        }
        i += c.length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text, Utf8Errors errors) {
    std::string out;
    if (errors == Utf8Errors_Replace) {
        bool invalid = false;
        EncodeUtf8(text.data(), text.size(), out, &invalid);
        return out;
    }
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        DecodedChar c = DecodeUtf16Char(text.data() + i, text.size() - i);
        // The validity test matters: a unit in this range that completes a surrogate pair was
        // already consumed with its lead. An unpaired DCE2 turns back into byte E2, while an
        // unpaired D800 takes the other branch and is written as U+FFFD.
        if (!c.valid && text[i] >= 0xDC80 && text[i] <= 0xDCFF) {
            out += static_cast<char>(text[i] - 0xDC00);
        } else {
            char bytes[4];
            out.append(bytes, EncodeUtf8Char(c.codePoint, bytes));
        }
        i += c.length;
    }
    return out;
}

// An invalid sequence counts as one unit, because its code point is U+FFFD. That keeps the count
// equal to what replacement decoding produces.
size_t Utf16LengthOfUtf8(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        DecodedChar c = DecodeUtf8Char(text.data() + i, text.size() - i);
        units += c.codePoint >= 0x10000 ? 2 : 1;
        i += c.length;
    }
    return units;
}

// Stops at the first bad sequence. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        DecodedChar c = DecodeUtf8Char(text.data() + i, text.size() - i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

// The full conversion runs even for a size query, and the destination is written only after every
// check has passed, so a failed call leaves it unchanged.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationLength) {
    if (!source || sourceLength == 0 || sourceLength < -1 || destinationLength < 0 ||
        (destinationLength > 0 && !destination)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With an explicit length no terminator is added, and zero bytes inside the range are
    // converted like the others.
    size_t n = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
    codePage = NormalizeCodePage(codePage);
    bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    bool invalid = false;
    std::u16string out;
    if (codePage == CP_UTF8) {
        DecodeUtf8(reinterpret_cast<const unsigned char*>(source), n, out, &invalid);
    } else if (!DecodeWithIconv(codePage, source, n, out, &invalid, strict)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 is decoded to the end even when strict, so this check serves both routes.
    if (strict && invalid) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // The count is returned as an int, so a longer result could not be reported.
    if (out.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    int count = static_cast<int>(out.size());
    // Must come before the size comparison, which would otherwise turn every query into a buffer
    // error.
    if (destinationLength == 0) return count;
    if (count > destinationLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, out.data(), out.size() * sizeof(WCHAR));
    return count;
}

// Mirrors MultiByteToWideChar: the result is complete before the destination is touched, and a
// size query costs as much as a conversion.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!source || sourceLength == 0 || sourceLength < -1 || destinationLength < 0 ||
        (destinationLength > 0 && !destination)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (sourceLength == -1) {
        while (source[n]) n++;
        // Counts the terminating zero so that it is converted too.
        n++;
    } else {
        n = static_cast<size_t>(sourceLength);
    }
    codePage = NormalizeCodePage(codePage);
    std::string out;
    bool flagged = false;
    if (codePage == CP_UTF8) {
        EncodeUtf8(source, n, out, &flagged);
        // WC_ERR_INVALID_CHARS is consulted for UTF-8 alone; on other pages an unpaired surrogate
        // is handled as an unmappable character.
        if (flagged && (flags & WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        if (!EncodeWithIconv(codePage, source, n, out, defaultChar, &flagged)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Written before the size checks, so a size query reports it as well. A UTF-8 conversion
        // does not write it, and the caller's variable keeps its earlier value.
        if (usedDefaultChar) *usedDefaultChar = flagged ? TRUE : FALSE;
    }
    if (out.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    int count = static_cast<int>(out.size());
    if (destinationLength == 0) return count;
    if (count > destinationLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, out.data(), out.size());
    return count;
}

// These two values must agree with what NormalizeCodePage substitutes for CP_ACP and CP_OEMCP, or
// a page asked for by number would convert differently from the default.
UINT GetACP() { return 1252; }
UINT GetOEMCP() { return 437; }

// Support is tested by opening a decoder, which then stays in this thread's cache for later use.
// UTF-8 is answered first because it has no iconv name here.
BOOL IsValidCodePage(UINT codePage) {
    if (codePage == CP_UTF8) return TRUE;
    return iconvCache.Find(codePage, true) != reinterpret_cast<iconv_t>(-1) ? TRUE : FALSE;
}

UINT CodePageFromCharsetName(const char* name) {
    if (!name || !*name) return 0;
    // Compare without case, "-" and "_", so "utf8", "UTF-8" and "Shift_JIS"/"shift-jis" match.
    std::string key;
    for (const char* p = name; *p; p++) {
        if (*p == '-' || *p == '_' || *p == ' ') continue;
        // Folds ASCII letters by hand, so the result does not depend on the locale.
        key += static_cast<char>((*p >= 'A' && *p <= 'Z') ? *p + 32 : *p);
    }
    // Keys must be stored in the folded form built above, as "iso88591" for "ISO-8859-1"; a key
    // with capitals or hyphens would never match. Some names lead to a larger page that contains
    // the named set, such as "gb2312" to 936 and "euckr" to 949.
    static const struct {
        const char* key;
        UINT codePage;
    } kNames[] = {
        {"utf8", 65001},         {"ascii", 20127},        {"usascii", 20127},      {"utf7", 65000},
        {"utf16", 1200},         {"utf16le", 1200},       {"utf16be", 1201},       {"unicode", 1200},
        {"utf32", 12000},        {"utf32le", 12000},      {"utf32be", 12001},      {"windows1250", 1250},
        {"windows1251", 1251},   {"windows1252", 1252},   {"windows1253", 1253},   {"windows1254", 1254},
        {"windows1255", 1255},   {"windows1256", 1256},   {"windows1257", 1257},   {"windows1258", 1258},
        {"cp1250", 1250},        {"cp1251", 1251},        {"cp1252", 1252},        {"cp1253", 1253},
        {"cp1254", 1254},        {"cp1255", 1255},        {"cp1256", 1256},        {"cp1257", 1257},
        {"cp1258", 1258},        {"windows874", 874},     {"cp874", 874},          {"tis620", 874},
        {"iso885911", 874},      {"shiftjis", 932},       {"sjis", 932},           {"windows31j", 932},
        {"cp932", 932},          {"xsjis", 932},          {"mskanji", 932},        {"gb2312", 936},
        {"gbk", 936},            {"cp936", 936},          {"xgbk", 936},           {"gb18030", 54936},
        {"euccn", 936},          {"hzgb2312", 52936},     {"big5", 950},           {"cp950", 950},
        {"big5hkscs", 950},      {"euckr", 949},          {"ksc56011987", 949},    {"uhc", 949},
        {"cp949", 949},          {"johab", 1361},         {"eucjp", 51932},        {"iso2022jp", 50220},
        {"iso2022kr", 50225},    {"koi8r", 20866},        {"koi8u", 21866},        {"ibm866", 866},
        {"cp866", 866},          {"ibm855", 855},         {"cp855", 855},          {"ibm437", 437},
        {"cp437", 437},          {"ibm850", 850},         {"cp850", 850},          {"ibm852", 852},
        {"maccyrillic", 10007},  {"xmaccyrillic", 10007}, {"macintosh", 10000},    {"macroman", 10000},
        {"iso88591", 28591},     {"latin1", 28591},       {"iso88592", 28592},     {"latin2", 28592},
        {"iso88593", 28593},     {"iso88594", 28594},     {"iso88595", 28595},     {"iso88596", 28596},
        {"iso88597", 28597},     {"iso88598", 28598},     {"iso88599", 28599},     {"iso885913", 28603},
        {"iso885915", 28605},    {"latin9", 28605},       {"iso885910", 28600},    {"iso885916", 28606},
        {"euctw", 51950},        {"iso2022cn", 50227},    {"maccentraleurope", 10029}, {"xmacce", 10029},
    };
    for (const auto& row : kNames) {
        if (key == row.key) return row.codePage;
    }
    // Catches numbered pages the table leaves out: "CP737" folds to "cp737" and gives 737. The
    // number counts only if IconvNameOf knows it, so "cp9999" gives 0.
    if (key.size() > 2 && key.compare(0, 2, "cp") == 0) {
        UINT number = static_cast<UINT>(std::strtoul(key.c_str() + 2, nullptr, 10));
        if (number && IconvNameOf(number)) return number;
    }
    return 0;
}

namespace {

// The Windows code page of the script a DOS code page writes. The detector being replaced names
// Windows code pages, in which text files are written; uchardet also guesses DOS ones, mostly
// for short texts with few letters beyond ASCII (a Windows-1252 ellipsis reads as IBM852).
UINT WindowsCodePageOfDosOne(UINT codePage) {
    switch (codePage) {
        case 437: case 850: case 858: case 860: case 863: case 865: return 1252;
        case 852: return 1250;
        case 855: case 866: return 1251;
        case 737: case 869: return 1253;
        case 857: return 1254;
        case 862: return 1255;
        case 864: return 1256;
        case 775: return 1257;
        // Other pages pass through unchanged, including the 0 that stands for an unknown charset.
        default: return codePage;
    }
}

}  // namespace

UINT DetectCodePage(const void* bytes, size_t count) {
    if (!bytes || count == 0) return 0;
    // uchardet_t is itself a pointer type, so the pointer is stripped for unique_ptr. The deleter
    // frees the detector on every return below.
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    if (!detector) return 0;
    // Longer input is judged by its first 2 GB less one byte.
    if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    if (uchardet_handle_data(detector.get(), static_cast<const char*>(bytes), count) != 0) return 0;
    // Tells uchardet that the input is complete so it can settle on a guess; the charset is read
    // after this.
    uchardet_data_end(detector.get());
    // The name belongs to the detector, which lives until the lookup is done. When uchardet
    // reaches no decision the name is empty, and the lookup turns that into 0.
    return WindowsCodePageOfDosOne(CodePageFromCharsetName(uchardet_get_charset(detector.get())));
}
