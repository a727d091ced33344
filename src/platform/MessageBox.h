// MessageBoxW without a window system: the message goes to stderr as one line.
#pragma once

#include "platform/WinTypes.h"

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ICONERROR 0x00000010
#define MB_ICONWARNING 0x00000030
#define MB_ICONINFORMATION 0x00000040
#define IDOK 1
#define IDCANCEL 2

// Writes "caption: text" (or "caption. text" when the caption ends a sentence) to stderr (or hands both to the sink when one is set) and returns
// IDOK. Safe to call from any thread.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Where message boxes go instead of stderr (null restores stderr). The CLI and tests set it.
typedef void (*MessageBoxSink)(const WCHAR* caption, const WCHAR* text, UINT type);
void SetMessageBoxSink(MessageBoxSink sink);
