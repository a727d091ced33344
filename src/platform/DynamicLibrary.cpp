// dlopen behind LoadLibraryW and the lazily opened libraries.
#include "platform/DynamicLibrary.h"
#include "platform/LazyLibrary.h"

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

bool LazyLibrary::Load() {
    // Lazy binding: of the library's functions only those called get resolved. Never closed:
    // function pointers into it are kept for the life of the process.
    std::call_once(opened, [this] { handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL); });
    return handle != nullptr;
}

void* LazyLibrary::Symbol(const char* name) { return Load() ? dlsym(handle, name) : nullptr; }

// The libraries the program links lazily (see CupsApi.h, ArchiveApi.h, TiffApi.h, CairoApi.h and
// the DjVu engine's DjVuApi.h): the versions the program was built against.
LazyLibrary cupsLibrary("libcups.so.2");
LazyLibrary archiveLibrary("libarchive.so.13");
LazyLibrary tiffLibrary("libtiff.so.6");
LazyLibrary cairoLibrary("libcairo.so.2");
LazyLibrary djvuLibrary("libdjvulibre.so.21");
