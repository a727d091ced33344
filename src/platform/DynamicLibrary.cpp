// dlopen behind LoadLibraryW.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/Files.h"

HMODULE LoadLibraryW(LPCWSTR path) {
    if (!path) {
        return nullptr;
    }
    std::string utf8 = PathToUtf8(path);
    // RTLD_LOCAL keeps the library's symbols from standing in for ours.
    return dlopen(utf8.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) {
        return nullptr;
    }
    return dlsym(module, name);
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }
