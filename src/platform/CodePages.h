// The program's one UTF-8 <-> UTF-16 codec, and code-page conversion between 8-bit text and
// UTF-16 over iconv with the Windows calls' semantics: a source length of -1 includes the
// terminating zero in the result, a destination size of 0 asks for the needed size, 0 means
// failure (see GetLastError).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

#define CP_UTF16LE 1200
#define CP_UTF16BE 1201
#define CP_WINDOWS_1252 1252
#define CP_GB18030 54936

// ---- UTF-8 <-> UTF-16 ----
// Every conversion between UTF-8 and UTF-16 in the program goes through these functions, so
// that ill-formed input is treated the same everywhere, in one of two ways:
// - Utf8Errors_Replace (text): decoding turns each maximal ill-formed subsequence into one
//   U+FFFD (a byte that cannot start a character, or a lead byte with the continuation bytes
//   that suit it up to the first one that does not: "\xE0\x80" is two, "\xE2\x82" one); overlong
//   forms, encoded surrogates and values past U+10FFFF are ill-formed. Encoding turns each
//   unpaired surrogate into U+FFFD.
// - Utf8Errors_EscapeBytes (file names, whose bytes need not be UTF-8): decoding turns each
//   byte of an ill-formed sequence into the unpaired surrogate U+DC80..U+DCFF (bytes 80..FF;
//   bytes below 80 are always well-formed); encoding turns such a surrogate back into its byte
//   and any other unpaired surrogate into U+FFFD. Every byte string survives bytes -> UTF-16 ->
//   bytes, so a name read from a folder opens again. (Escapes that happen to spell a
//   well-formed sequence are decoded as that character on the next trip.)
enum Utf8Errors { Utf8Errors_Replace, Utf8Errors_EscapeBytes };

// UTF-16 units that are halves of a surrogate pair (lead first), or either half.
constexpr bool IsLeadSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsTrailSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// One character decoded from UTF-8 or UTF-16.
struct DecodedChar {
    char32_t codePoint;  // U+FFFD when not valid
    size_t length;       // bytes or units taken, at least 1
    bool valid;
};
// The character at `text`, `available` (> 0) bytes long at most; an ill-formed sequence
// gives its maximal subpart (see above).
DecodedChar DecodeUtf8Char(const char* text, size_t available);
// The character at `text`, `available` (> 0) units long at most: a surrogate pair, or one
// unit; an unpaired surrogate is not valid and takes one unit.
DecodedChar DecodeUtf16Char(const char16_t* text, size_t available);
// Writes a code point as UTF-8 into out[0..3] (as UTF-16 into out[0..1]) and returns the
// count; surrogates and values past U+10FFFF are written as U+FFFD.
size_t EncodeUtf8Char(char32_t codePoint, char* out);
size_t EncodeUtf16Char(char32_t codePoint, char16_t* out);

std::u16string Utf8ToUtf16(std::string_view text, Utf8Errors errors = Utf8Errors_Replace);
std::string Utf16ToUtf8(std::u16string_view text, Utf8Errors errors = Utf8Errors_Replace);
// UTF-16 units that Utf8ToUtf16 (Replace) makes of the text.
size_t Utf16LengthOfUtf8(std::string_view text);
// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// ---- code pages ----
// Invalid input becomes U+FFFD (UTF-8 and multi-byte pages) or its C1 code (the five holes
// of 1252), unless MB_ERR_INVALID_CHARS is given, which fails the call.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationLength);
// Unmappable characters become `defaultChar` ("?" when null) and set *usedDefaultChar;
// lone surrogates become U+FFFD in UTF-8 unless WC_ERR_INVALID_CHARS is given.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationLength, LPCSTR defaultChar, BOOL* usedDefaultChar);
// The system ANSI code page: 1252.
UINT GetACP();
UINT GetOEMCP();  // 437
BOOL IsValidCodePage(UINT codePage);

// Code page for a charset name as found in documents and detectors ("UTF-8", "windows-1251",
// "Shift_JIS", "GB2312", "KOI8-R", "ISO-8859-2"...), ignoring case; 0 when unknown.
UINT CodePageFromCharsetName(const char* name);
// Code page detected in text of unknown encoding (uchardet); 0 when unsure. Always a Windows
// code page where a script has one (no DOS code pages).
UINT DetectCodePage(const void* bytes, size_t count);
