// Test-only entry point of the RAR reader: which UnRAR library the loader takes.
#pragma once

#include "platform/WinTypes.h"

// Points the loader at a stand-in library (or, with null, at none) instead of the file next to
// this library, and clears the process-wide function table so that the next use loads again.
// The tests need it because the library found beside the test program would serve every test.
void SetUnrarLibraryPathForTesting(const WCHAR* path);
