// Libraries the program links lazily: opened on the first call into them (over dlopen, in
// DynamicLibrary.cpp).
#pragma once

#include <cstddef>
#include <mutex>
#include <type_traits>

// A shared library that only some commands or formats need (libcups, cairo, DjVuLibre, ...),
// opened on first use instead of at start: each one the dynamic loader maps and links at
// start-up costs every run of the program, also those that never print or never meet such
// a file. Objects of this class are process-wide and live until the process ends.
class LazyLibrary {
public:
    explicit constexpr LazyLibrary(const char* soname) : soname(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library on the first call (any thread); false when it cannot be loaded.
    bool Load();
    // Address of one of its functions; null when the library or the function is missing.
    void* Symbol(const char* name);
    const char* Soname() const { return soname; }

private:
    const char* soname;
    std::once_flag opened;
    void* handle = nullptr;
};

namespace lazy_detail {

template <size_t N>
struct SymbolName {
    char text[N];
    constexpr SymbolName(const char (&name)[N]) {
        for (size_t i = 0; i < N; i++) text[i] = name[i];
    }
};

// What a function of a library that cannot be loaded answers: null, zero, or for a status
// type the failure its library's header specialises here (a status of zero often means
// success). Entry points check LazyLibrary::Load first and fail cleanly; this keeps a call
// that slipped past such a check from jumping to address zero or reporting success.
template <typename R>
struct MissingResult {
    static R Value() { return R{}; }
};
template <typename Fn>
struct Missing;
template <typename R, typename... A>
struct Missing<R (*)(A...)> {
    static R Answer(A...) {
        if constexpr (!std::is_void_v<R>) return MissingResult<R>::Value();
    }
};
template <typename R, typename... A>
struct Missing<R (*)(A..., ...)> {
    static R Answer(A..., ...) {
        if constexpr (!std::is_void_v<R>) return MissingResult<R>::Value();
    }
};

// The function `name` of `library`, looked up once per process.
template <LazyLibrary& library, SymbolName name, typename Fn>
Fn Function() {
    static const Fn resolved = [] {
        void* found = library.Symbol(name.text);
        return found ? reinterpret_cast<Fn>(found) : &Missing<Fn>::Answer;
    }();
    return resolved;
}

}  // namespace lazy_detail

// A call through the lazily opened library, typed by the library's own declaration of the
// function. The per-library headers (CupsApi.h, ...) define each function's name as this,
// so that the code calling them reads as if the library were linked.
#define VREL_LAZY_FUNCTION(library, name) (::lazy_detail::Function<library, #name, decltype(&name)>())
