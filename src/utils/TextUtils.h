// String helpers for UTF-16 (WCHAR) and 8-bit text, lists and builders of strings, code-page
// conversion, printf-style formatting, natural-order comparison and Roman numerals.
// Every function returning a new string returns a heap block the caller frees with free();
// a null input gives a null result unless said otherwise.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"
#include "utils/InlineVec.h"

// ---- lengths, comparisons ----
size_t TextLength(const WCHAR* text);  // 0 for null
size_t TextLength(const char* text);
// Exact equality; two nulls are equal, null and non-null are not.
bool SameText(const WCHAR* a, const WCHAR* b);
bool SameText(const char* a, const char* b);
// Case-insensitive (ASCII and, for UTF-16, the C runtime's towlower rules).
bool SameTextIgnoringCase(const WCHAR* a, const WCHAR* b);
bool SameTextIgnoringCase(const char* a, const char* b);
// Equal after skipping white space before each character and ignoring case.
bool SameTextIgnoringSpaceAndCase(const WCHAR* a, const WCHAR* b);
bool SameTextIgnoringSpaceAndCase(const char* a, const char* b);
// Compares at most `count` units.
bool SamePrefix(const WCHAR* a, const WCHAR* b, size_t count);
bool SamePrefix(const char* a, const char* b, size_t count);
bool HasPrefix(const WCHAR* text, const WCHAR* prefix);
bool HasPrefix(const char* text, const char* prefix);
bool HasPrefixIgnoringCase(const WCHAR* text, const WCHAR* prefix);
bool HasPrefixIgnoringCase(const char* text, const char* prefix);
// False when either is null or the suffix is longer than the text.
bool HasSuffix(const WCHAR* text, const WCHAR* suffix);
bool HasSuffix(const char* text, const char* suffix);
bool HasSuffixIgnoringCase(const WCHAR* text, const WCHAR* suffix);
bool HasSuffixIgnoringCase(const char* text, const char* suffix);
// strcmp-like; null sorts first.
int CompareText(const WCHAR* a, const WCHAR* b);
int CompareTextIgnoringCase(const WCHAR* a, const WCHAR* b);
int CompareTextIgnoringCase(const char* a, const char* b);

// ---- searching (positions inside the argument, or null) ----
const WCHAR* FindChar(const WCHAR* text, WCHAR c);
const WCHAR* FindLastChar(const WCHAR* text, WCHAR c);
const WCHAR* FindText(const WCHAR* text, const WCHAR* needle);
const WCHAR* FindTextIgnoringCase(const WCHAR* text, const WCHAR* needle);
const char* FindTextIgnoringCase(const char* text, const char* needle);

// ---- character classes (white space: ASCII 9-13 and space; in UTF-16 also Unicode's spaces) ----
bool IsSpaceChar(WCHAR c);
bool IsSpaceChar(char c);  // space and 9..13
bool IsDigitChar(WCHAR c);  // 0-9 only
WCHAR LowerCaseChar(WCHAR c);
WCHAR UpperCaseChar(WCHAR c);

// ---- new strings ----
WCHAR* CopyText(const WCHAR* text);
char* CopyText(const char* text);
// Copies n units (which must exist) and terminates.
WCHAR* CopyPrefix(const WCHAR* text, size_t n);
char* CopyPrefix(const char* text, size_t n);
// a + b + c; null parts count as empty. Null only when memory is exhausted.
WCHAR* JoinThree(const WCHAR* a, const WCHAR* b, const WCHAR* c = nullptr);
char* JoinThree(const char* a, const char* b, const char* c = nullptr);
// Replaces *target with a copy of `text`, freeing the old value.
void ReplaceText(WCHAR** target, const WCHAR* text);
void ReplaceText(char** target, const char* text);

// ---- in-place edits ----
void LowerCaseInPlace(WCHAR* text);
void LowerCaseInPlace(char* text);
// Every run of white space becomes one space, leading and trailing white space goes.
// Returns the number of units removed.
size_t CollapseSpaces(WCHAR* text);
size_t CollapseSpaces(char* text);
// Removes leading and trailing white space; returns the number of units removed.
size_t TrimSpaces(WCHAR* text);
// Replaces every `from` by `to`; returns the number replaced.
size_t ReplaceChars(WCHAR* text, WCHAR from, WCHAR to);

// ---- UTF-8 <-> UTF-16 (the code-page module's codec, ill-formed input replaced) ----
// New strings; null only for null input or no memory.
WCHAR* ToWide(const char* utf8);
WCHAR* ToWide(const char* utf8, size_t length);
char* ToUtf8(const WCHAR* text);
char* ToUtf8(const WCHAR* text, size_t length);
std::u16string ToWideString(std::string_view utf8);
std::string ToUtf8String(std::u16string_view text);
std::string ToUtf8String(const WCHAR* text);  // "" for null

// ---- code pages (over MultiByteToWideChar / WideCharToMultiByte) ----
// `length` -1 means zero-terminated. Null when the conversion reports 0 units.
WCHAR* DecodeCodePage(const char* bytes, UINT codePage, int length = -1);
char* EncodeCodePage(const WCHAR* text, UINT codePage, int length = -1);
// A copy when codePage is CP_UTF8, else decoded and re-encoded as UTF-8.
char* RecodeToUtf8(const char* bytes, UINT codePage);
// Converts UTF-8 into the caller's 512-unit buffer (cut at 511 units, always terminated);
// when the text does not fit in 512 units only its first 256 bytes are converted (never
// through the middle of a character, nor half a surrogate pair). Returns the length.
constexpr size_t kWideFixedUnits = 512;
size_t Utf8ToWideFixed(const char* bytes, size_t length, WCHAR* buffer512);

// ---- formatting ----
// printf-style formatting into a new string. In the UTF-16 form, %s and %ls take a
// const WCHAR* (as the wide C runtime does), %hs a const char*, %c a WCHAR (as int).
char* FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* FormatTextV(const char* format, va_list args);
WCHAR* FormatText(const WCHAR* format, ...);
WCHAR* FormatTextV(const WCHAR* format, va_list args);
// Sizes the 8-bit formatter tries after `size` bytes did not fit: doubling while the size is
// at most 4095, then 1024 more each time.
size_t NextFormatBufferSize(size_t size);

// ---- ordering and numerals ----
// Natural order: digit runs compare by value ("img9" < "img10"), letters ignore case,
// white space is skipped; ties broken by the plain comparison. Both must be non-null.
int CollateWithNumbers(const WCHAR* a, const WCHAR* b);
int CollateWithNumbers(const char* a, const char* b);
// Upper-case Roman numeral for n >= 1; null for n < 1.
WCHAR* RomanNumeralOf(int n);

// ---- list of owned UTF-16 strings ----
class TextList : public InlineVec<WCHAR*> {
public:
    TextList() = default;
    TextList(const TextList& other);
    TextList& operator=(const TextList& other);
    TextList(TextList&& other) noexcept = default;
    TextList& operator=(TextList&& other) noexcept;
    ~TextList();

    // Frees every string and empties the list.
    void Reset();
    // Appends a copy of `text` (a null text appends a null element).
    void AddCopy(const WCHAR* text);
    void AddCopy(const WCHAR* text, size_t length);
    // Takes ownership of `text` (a heap string).
    void AddOwned(WCHAR* text) { AddLast(text); }
    // Frees the element at index and removes it.
    void RemoveAt(size_t index);
    // Removes the last element and hands it to the caller.
    WCHAR* PopLast() { return IsEmpty() ? nullptr : RemoveLast(); }
    // Index of the first element at or after `start` equal to `text`, or -1.
    ptrdiff_t IndexOfText(const WCHAR* text, size_t start = 0) const;
    ptrdiff_t IndexOfTextIgnoringCase(const WCHAR* text, size_t start = 0) const;
    // Sorts in place with a strcmp-like comparison.
    void SortWith(int (*compare)(const WCHAR*, const WCHAR*));
};

// Appends to the list the non-empty pieces of `text` between occurrences of `separator`;
// returns the number of pieces added.
size_t SplitText(const WCHAR* text, const WCHAR* separator, TextList& list);

// ---- list of owned 8-bit strings ----
class ByteTextList : public InlineVec<char*> {
public:
    ByteTextList() = default;
    ByteTextList(const ByteTextList& other);
    ByteTextList& operator=(const ByteTextList& other);
    ~ByteTextList();
    void Reset();
    void AddCopy(const char* text);
    void AddCopy(const char* text, size_t length);
    void AddOwned(char* text) { AddLast(text); }
    ptrdiff_t IndexOfText(const char* text, size_t start = 0) const;
};
size_t SplitText(const char* text, const char* separator, ByteTextList& list);

// ---- string builders (always zero-terminated) ----
class TextBuilder : public InlineVec<WCHAR> {
public:
    using InlineVec<WCHAR>::InlineVec;
    using InlineVec<WCHAR>::AddLast;
    // `length` SIZE_MAX means zero-terminated; null text adds nothing.
    void AddLast(const WCHAR* text, size_t length = SIZE_MAX);
    void AddChar(WCHAR c) { InlineVec<WCHAR>::AddLast(c); }
    // Appends UTF-8 text converted to UTF-16.
    void AddUtf8(const char* text, size_t length = SIZE_MAX);
    void AddFormatted(const WCHAR* format, ...);
    // Appends a heap string and frees it (null adds nothing).
    void AddAndFree(WCHAR* text);
    const WCHAR* Text() const { return elements; }
    void RemoveTrailingSpaces();
};

class ByteBuilder : public InlineVec<char> {
public:
    using InlineVec<char>::InlineVec;
    using InlineVec<char>::AddLast;
    void AddLast(const char* text, size_t length = SIZE_MAX);
    void AddBytes(const void* bytes, size_t count);
    void AddChar(char c) { InlineVec<char>::AddLast(c); }
    // Appends UTF-16 text converted to UTF-8.
    void AddWide(const WCHAR* text, size_t length = SIZE_MAX);
    void AddFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AddAndFree(char* text);
    const char* Text() const { return elements; }
};
