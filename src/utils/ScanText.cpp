// The text pattern matcher and the binary record unpacker.
#include "utils/ScanText.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/TextUtils.h"

namespace {

// Numbers are parsed by the C runtime on an 8-bit copy of the text's ASCII prefix; the
// number of characters consumed maps back one to one.
template <typename T>
size_t CopyAsciiPrefix(const T* s, char* buffer, size_t bufferSize) {
    // The n + 1 test keeps room for the terminator. A negative char turns into a large uint32_t,
    // so bytes above 0x7F end the prefix just as wide characters do.
    size_t n = 0;
    while (n + 1 < bufferSize && s[n] && static_cast<uint32_t>(s[n]) < 0x80) {
        buffer[n] = static_cast<char>(s[n]);
        n++;
    }
    buffer[n] = 0;
    return n;
}

// Chosen by the pattern directives d, u, x and f, in that order. It also fixes what the output
// pointer refers to: int, unsigned, unsigned and float.
enum class NumberKind { Signed, Unsigned, Hex, Float };

// Converts at the start of s; returns the characters consumed (0: nothing converted).
template <typename T>
size_t ConvertNumber(const T* s, NumberKind kind, void* out, size_t maxChars) {
    // The C runtime skips leading white space itself; wide white space beyond ASCII too.
    size_t skipped = 0;
    if constexpr (sizeof(T) > 1) {
        while (s[skipped] && s[skipped] >= 0x80 && IsSpaceChar(static_cast<WCHAR>(s[skipped]))) skipped++;
    }
    char buffer[512];
    // maxChars + 1 leaves room for the terminator: a width of 4 gives a limit of 5. SIZE_MAX,
    // meaning no width, falls to the buffer size and so is never incremented.
    size_t limit = maxChars < sizeof(buffer) ? maxChars + 1 : sizeof(buffer);
    CopyAsciiPrefix(s + skipped, buffer, limit);
    char* end = nullptr;
    // strtoull reports overflow through errno and never clears it, so a stale ERANGE would
    // otherwise turn a good number into UINT32_MAX.
    errno = 0;
    switch (kind) {
        case NumberKind::Signed: {
            long long v = std::strtoll(buffer, &end, 10);
            // A 32-bit long saturates, as the C runtime of the original platform does.
            if (v > INT32_MAX) v = INT32_MAX;
            if (v < INT32_MIN) v = INT32_MIN;
            // The output is written only when something was converted; otherwise the caller's
            // value stays as it was.
            if (end != buffer) *static_cast<int*>(out) = static_cast<int>(v);
            break;
        }
        case NumberKind::Unsigned:
        case NumberKind::Hex: {
            const char* first = buffer;
            while (IsSpaceChar(*first)) first++;
            bool negative = *first == '-';
            unsigned long long v = std::strtoull(buffer, &end, kind == NumberKind::Hex ? 16 : 10);
            // Too large a value saturates: 4294967296 gives 4294967295, not 0. Negative input is
            // left to wrap as strtoull does it, so "-2" ends up as 0xFFFFFFFE after the cast.
            if (errno == ERANGE || (!negative && v > UINT32_MAX)) v = UINT32_MAX;
            if (end != buffer) *static_cast<unsigned*>(out) = static_cast<unsigned>(v);
            break;
        }
        case NumberKind::Float: {
            double v = std::strtod(buffer, &end);
            if (end != buffer) *static_cast<float*>(out) = static_cast<float>(v);
            break;
        }
    }
    if (!end || end == buffer) return 0;
    // One buffer character stands for one text unit, so the offset in the buffer is also the
    // offset in the text after the skipped white space.
    return skipped + static_cast<size_t>(end - buffer);
}

// Picks the IsSpaceChar overload for the unit width, so that the matcher can be written once for
// both text types.
template <typename T>
bool IsSpaceUnit(T c) {
    if constexpr (sizeof(T) == 1) {
        return IsSpaceChar(static_cast<char>(c));
    } else {
        return IsSpaceChar(static_cast<WCHAR>(c));
    }
}

// Copies n units and adds a terminator. With n of 0 the result is an empty string, so null means
// that memory ran out. The caller releases it with free.
template <typename T>
T* NewString(const T* s, size_t n) {
    auto* copy = static_cast<T*>(std::malloc((n + 1) * sizeof(T)));
    if (!copy) return nullptr;
    std::memcpy(copy, s, n * sizeof(T));
    copy[n] = 0;
    return copy;
}

// Walks pattern and text together and returns the text position after the match, or null. Text may
// remain after the pattern ends unless the pattern asks for the end with "%$". Each capturing
// directive takes one pointer from args, in pattern order.
template <typename T>
const T* ScanTextV(const T* text, const T* pattern, va_list* args) {
    if (!text || !pattern) return nullptr;
    const T* s = text;
    const T* p = pattern;
    std::vector<T**> newStrings;  // freed again when the match fails
    // Takes back the captured strings and nulls their slots, so a caller has nothing to free after
    // a failed match. Numbers and characters stored before the failure keep their new values.
    auto fail = [&newStrings]() -> const T* {
        for (T** slot : newStrings) {
            std::free(*slot);
            *slot = nullptr;
        }
        return nullptr;
    };
    while (*p) {
        if (*p != '%') {
            if (*s != *p) return fail();
            s++;
            p++;
            continue;
        }
        p++;
        T directive = *p;
        switch (directive) {
            case 'd':
            case 'u':
            case 'x':
            case 'f': {
                NumberKind kind = directive == 'd'   ? NumberKind::Signed
                                  : directive == 'u' ? NumberKind::Unsigned
                                  : directive == 'x' ? NumberKind::Hex
                                                     : NumberKind::Float;
                void* out = va_arg(*args, void*);
                size_t used = ConvertNumber(s, kind, out, SIZE_MAX);
                if (!used) return fail();
                s += used;
                break;
            }
            case 'c': {
                T* out = va_arg(*args, T*);
                if (!*s) return fail();
                *out = *s++;
                break;
            }
            case 's':
            case 'S': {
                T** out = va_arg(*args, T**);
                // The capture runs up to the pattern character after the directive, or to the end
                // of the text if there is none. "%s;" on "ab;c" copies "ab" and leaves s on ";",
                // which the loop then matches as an ordinary character.
                T stop = p[1];
                const T* end = s;
                if (stop) {
                    while (*end && *end != stop) end++;
                    if (!*end) return fail();
                } else {
                    while (*end) end++;
                }
                T* piece = NewString(s, static_cast<size_t>(end - s));
                if (!piece) return fail();
                // Unlike "%s", "%S" releases the slot's old value, which must therefore be null or
                // from malloc. This comes after the copy has succeeded, so a failed allocation
                // leaves the old string in place.
                if (directive == 'S') std::free(*out);
                *out = piece;
                newStrings.push_back(out);
                s = end;
                break;
            }
            case '$':
                if (*s) return fail();
                break;
            case '%':
                if (*s != '%') return fail();
                s++;
                break;
            // "% " takes exactly one white-space character, whereas "%_" takes any number and also
            // accepts none.
            case ' ':
                if (!*s || !IsSpaceUnit(*s)) return fail();
                s++;
                break;
            case '_':
                while (*s && IsSpaceUnit(*s)) s++;
                break;
            // The next pattern character is optional: "%?-" steps over a "-" if there is one and
            // matches without it too.
            case '?':
                p++;
                // Without this test a pattern ending in "%?" would let the common p++ step past
                // its terminator.
                if (!*p) return fail();
                if (*s == *p) s++;
                break;
            default: {
                // Unknown directives fail here, as does a lone "%" at the end of the pattern,
                // whose directive is the terminator itself.
                if (directive < '0' || directive > '9') return fail();
                size_t width = 0;
                while (*p >= '0' && *p <= '9') {
                    width = width * 10 + static_cast<size_t>(*p - '0');
                    // The limit of 15 leaves the last of the 16 zeroed units in piece as a
                    // terminator.
                    if (width > 15) return fail();
                    p++;
                }
                T conversion = *p;
                if (width == 0 || (conversion != 'u' && conversion != 'd' && conversion != 'x')) return fail();
                // The digits are cut out first so that the conversion cannot run on into the next
                // field: "%4d%2d%2d" splits "20240131" into 2024, 1 and 31.
                T piece[16] = {};
                for (size_t i = 0; i < width; i++) {
                    if (!s[i]) return fail();
                    piece[i] = s[i];
                }
                NumberKind kind = conversion == 'd'   ? NumberKind::Signed
                                  : conversion == 'u' ? NumberKind::Unsigned
                                                      : NumberKind::Hex;
                void* out = va_arg(*args, void*);
                // The whole width must convert. "%4d" on "12ab" uses 2 of 4 characters and fails.
                if (ConvertNumber(piece, kind, out, width) != width) return fail();
                s += width;
                break;
            }
        }
        // Steps over the last character of the directive, which every case above leaves p on.
        p++;
    }
    return s;
}

}  // namespace

const WCHAR* ScanText(const WCHAR* text, const WCHAR* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    const WCHAR* result = ScanTextV(text, pattern, &args);
    va_end(args);
    return result;
}

const char* ScanText(const char* text, const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    const char* result = ScanTextV(text, pattern, &args);
    va_end(args);
    return result;
}

// For text that need not be NUL-terminated. The matcher stops at a terminator, so it works on a
// copy, and the end it finds is turned back into a position in the caller's text.
const char* ScanText(const char* text, size_t length, const char* pattern, ...) {
    if (!text) return nullptr;
    // Short texts are matched in a zeroed stack copy, longer ones in a heap copy.
    char stackCopy[128] = {};
    char* heapCopy = nullptr;
    char* copy = stackCopy;
    if (length > 127) {
        // length + 1 would wrap to 0 here.
        if (length == SIZE_MAX) return nullptr;
        heapCopy = static_cast<char*>(std::malloc(length + 1));
        if (!heapCopy) return nullptr;
        copy = heapCopy;
    }
    std::memcpy(copy, text, length);
    copy[length] = 0;
    va_list args;
    va_start(args, pattern);
    const char* end = ScanTextV(static_cast<const char*>(copy), pattern, &args);
    va_end(args);
    // Taken from the offset before the copy is freed. Captured strings have their own memory, so
    // they do not depend on the copy.
    const char* result = end ? text + (end - copy) : nullptr;
    std::free(heapCopy);
    return result;
}

// Reads the fields named by layout from the span, starting at offset, and stores them one after
// another without padding. "2b3wd" takes 2 + 6 + 4 = 12 bytes. True needs outputSize to be filled
// exactly; after false the output may be partly written.
bool UnpackRecord(ByteSpan span, void* output, size_t outputSize, const char* layout, size_t offset, bool bigEndian) {
    if (!layout || (!output && outputSize)) return false;
    if (!span.data && span.size) return false;
    auto* out = static_cast<BYTE*>(output);
    size_t written = 0;
    size_t position = offset;
    for (const char* p = layout; *p;) {
        size_t count = 0;
        while (*p >= '0' && *p <= '9') {
            count = count * 10 + static_cast<size_t>(*p - '0');
            // Caps the repeat count while it is being read, so a long run of digits cannot
            // overflow it.
            if (count > (1u << 30)) return false;
            p++;
        }
        // No number means one field, and so does an explicit 0.
        if (count == 0) count = 1;
        size_t valueSize;
        switch (*p) {
            case 'b': valueSize = 1; break;
            case 'w': valueSize = 2; break;
            case 'd': valueSize = 4; break;
            case 'q': valueSize = 8; break;
            // A count with no letter after it ends up here as well, on the layout's terminator.
            default: return false;
        }
        p++;
        for (size_t i = 0; i < count; i++) {
            // Comparing position first keeps the subtraction from wrapping when the offset lies
            // beyond the span.
            if (position > span.size || span.size - position < valueSize) return false;
            if (written > outputSize || outputSize - written < valueSize) return false;
            const BYTE* src = span.data + position;
            uint64_t value = 0;
            for (size_t k = 0; k < valueSize; k++) {
                // Bytes are taken from the most significant down. The little-endian bytes 34 12
                // are read at index 1, then 0, giving 0x1234; big-endian 12 34 gives the same
                // value in forward order.
                size_t index = bigEndian ? k : valueSize - 1 - k;
                value = (value << 8) | src[index];
            }
            // Native little-endian order in the output.
            for (size_t k = 0; k < valueSize; k++) out[written + k] = static_cast<BYTE>(value >> (8 * k));
            written += valueSize;
            position += valueSize;
        }
    }
    return written == outputSize;
}
