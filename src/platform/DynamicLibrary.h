// Loading optional shared libraries at run time (LoadLibraryW / GetProcAddress over dlopen).
#pragma once

#include "platform/WinTypes.h"

// Null when the file is missing or not a loadable library.
HMODULE LoadLibraryW(LPCWSTR path);
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
