// User-visible messages: the catalogue lookup that turns English UTF-8 texts into UTF-16,
// and the warning box.
#pragma once

#include "platform/WinTypes.h"

// UTF-16 text for an English UTF-8 message, owned by the catalogue (never freed). Texts in
// the catalogue always give the same object; up to 64 other texts are converted and kept,
// after that they all give "missing translation". Safe to call from several threads.
// Null only when the text cannot be converted.
const WCHAR* LookupMessage(const char* text);
// MessageBoxW with MB_ICONWARNING; a null caption becomes LookupMessage("Warning").
int ShowWarningBox(HWND owner, const WCHAR* text, const WCHAR* caption);
