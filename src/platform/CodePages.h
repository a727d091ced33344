// Code-page conversion between 8-bit text and UTF-16, over iconv, with the Windows calls'
// semantics: a source length of -1 includes the terminating zero in the result, a
// destination size of 0 asks for the needed size, 0 means failure (see GetLastError).
#pragma once

#include <cstddef>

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
