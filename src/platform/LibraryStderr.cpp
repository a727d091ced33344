// Redirecting one shared library's reference to stderr: its GOT slot for the symbol is
// pointed at a stream of ours.
#include "platform/LibraryStderr.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// The relocation that fills a GOT slot with a data symbol's address.
#if defined(__x86_64__)
constexpr unsigned kGlobalDataRelocation = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kGlobalDataRelocation = R_AARCH64_GLOB_DAT;
#else
#error "name the GOT data relocation of this architecture"
#endif
static_assert(sizeof(void*) == 8, "the relocation records read here are the 64-bit ones");

// Accepts and drops everything: what the library says is not for our users.
ssize_t DropWrite(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

// Made once and never closed: the library may write to it at any time from any thread.
FILE* DroppingStream() {
    static FILE* stream = [] {
        cookie_io_functions_t functions = {};
        functions.write = DropWrite;
        FILE* made = fopencookie(nullptr, "w", functions);
        if (made) setvbuf(made, nullptr, _IONBF, 0);
        return made;
    }();
    return stream;
}
// What the library's GOT slot will point at: a `FILE*` variable, as `stderr` itself is.
FILE* silencedStderr = nullptr;

struct Search {
    const char* libraryName;
    bool found = false;
    bool patched = false;
};

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Dynamic-section addresses are absolute once the loader has relocated them, except on the
// few systems that leave them as offsets from the load base.
ElfW(Addr) Absolute(ElfW(Addr) value, ElfW(Addr) base) { return value < base ? value + base : value; }

// Writes a pointer into a relocated slot. Slots the loader made read-only after relocation
// (the RELRO part, whole pages as the loader rounds it) are opened for the one write and
// closed again; other slots lie in writable data.
bool WriteSlot(ElfW(Addr) slot, void* value, ElfW(Addr) relroStart, ElfW(Addr) relroEnd) {
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t page = slot & ~(pageSize - 1);
    const bool readOnly = slot >= (relroStart & ~(pageSize - 1)) && slot < (relroEnd & ~(pageSize - 1));
    if (readOnly && mprotect(reinterpret_cast<void*>(page), pageSize, PROT_READ | PROT_WRITE) != 0) return false;
    std::memcpy(reinterpret_cast<void*>(slot), &value, sizeof(value));
    if (readOnly) mprotect(reinterpret_cast<void*>(page), pageSize, PROT_READ);
    return true;
}

int PatchObject(dl_phdr_info* info, size_t, void* data) {
    Search* search = static_cast<Search*>(data);
    if (!info->dlpi_name || std::strncmp(BaseName(info->dlpi_name), search->libraryName,
                                         std::strlen(search->libraryName)) != 0)
        return 0;
    search->found = true;
    const ElfW(Addr) base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    ElfW(Addr) relroStart = 0, relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + header.p_vaddr);
        if (header.p_type == PT_GNU_RELRO) {
            relroStart = base + header.p_vaddr;
            relroEnd = relroStart + header.p_memsz;
        }
    }
    if (!dynamic) return 1;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    size_t namesSize = 0;
    const ElfW(Rela)* relocations = nullptr;
    size_t relocationsSize = 0;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; d++) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(Absolute(d->d_un.d_ptr, base)); break;
        case DT_STRTAB: names = reinterpret_cast<const char*>(Absolute(d->d_un.d_ptr, base)); break;
        case DT_STRSZ: namesSize = d->d_un.d_val; break;
        case DT_RELA: relocations = reinterpret_cast<const ElfW(Rela)*>(Absolute(d->d_un.d_ptr, base)); break;
        case DT_RELASZ: relocationsSize = d->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !names || !relocations) return 1;
    for (size_t i = 0; i < relocationsSize / sizeof(ElfW(Rela)); i++) {
        const ElfW(Rela)& r = relocations[i];
        if (ELF64_R_TYPE(r.r_info) != kGlobalDataRelocation) continue;
        const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(r.r_info)];
        if (symbol.st_name >= namesSize || std::strcmp(names + symbol.st_name, "stderr") != 0) continue;
        if (WriteSlot(base + r.r_offset, &silencedStderr, relroStart, relroEnd)) search->patched = true;
    }
    return 1;
}

}  // namespace

bool SilenceLibraryStderr(const char* libraryName) {
    static std::mutex lock;
    static std::set<std::string> silenced;
    std::lock_guard<std::mutex> guard(lock);
    if (silenced.count(libraryName)) return true;
    // Set before the first slot points at it, and never again: patched libraries read it.
    if (!silencedStderr) silencedStderr = DroppingStream();
    if (!silencedStderr) return false;
    Search search{libraryName};
    dl_iterate_phdr(PatchObject, &search);
    if (search.patched) silenced.insert(libraryName);
    return search.patched;
}
