// The text pattern language (ScanText) and the binary record layout language (UnpackRecord).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

// Matches `text` from its start against `pattern` and stores converted values into the
// output pointers that follow, in order. Returns the position just after the match, or
// null when the text is null or the match fails (outputs converted before the failure
// may have been written; "%s" outputs are freed again on failure).
// Directives: %d (int*), %u (unsigned*), %x (unsigned*), %f (float*), %c (WCHAR* or char*),
// %s (WCHAR** / char**: text up to the next pattern character, a new string),
// %S (as %s, freeing the old string in the output first), %$ (end of text), %% (a "%"),
// "% " (one white-space character), %_ (any white space), %?X (optional X),
// %<width>u / d / x (exactly width characters, at most 15, converted completely).
const WCHAR* ScanText(const WCHAR* text, const WCHAR* pattern, ...);
const char* ScanText(const char* text, const char* pattern, ...);
// The text has an explicit length (need not be terminated).
const char* ScanText(const char* text, size_t length, const char* pattern, ...);

// Non-owning view of bytes.
struct ByteSpan {
    const BYTE* data = nullptr;
    size_t size = 0;
    ByteSpan() = default;
    ByteSpan(const void* d, size_t s) : data(static_cast<const BYTE*>(d)), size(s) {}
};

// Unpacks values described by `layout` ("2w6b", "32b2w6d8b2dw": optional repeat count, then
// b = byte, w = 16 bit, d = 32 bit, q = 64 bit) from span at `offset` into `output`, packed,
// in native byte order. True only when exactly outputSize bytes were written.
bool UnpackRecord(ByteSpan span, void* output, size_t outputSize, const char* layout, size_t offset = 0,
                  bool bigEndian = false);
