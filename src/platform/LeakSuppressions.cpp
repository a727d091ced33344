// Leak-checker settings and suppressions built into every sanitizer-built program, so that a
// run by hand (without LSAN_OPTIONS) reports leaks of our code only, and nothing else.
#if defined(__SANITIZE_ADDRESS__)
#define VREL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VREL_LEAK_CHECKED 1
#endif
#endif

#ifdef VREL_LEAK_CHECKED

// Read by the leak checker at start; programs keep them by linking with
// -Wl,--undefined=__lsan_default_suppressions (the build does so in sanitizer builds).

// The list of suppressions that matched would end every clean run with a table on stderr.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return
        // fontconfig keeps pieces of the system configuration it parses on first use.
        "leak:libfontconfig.so\n"
        // MuPDF 1.21 drops a half-built outline node when an outline item fails to load (the
        // frames show only with ASAN_OPTIONS=fast_unwind_on_malloc=0, as the fuzz runs use).
        "leak:load_outline_sub\n"
        // DjVuLibre 3.5.28 now and then loses an entry of its table of open files (a few
        // hundred bytes) when the pages of a damaged file fail on its decoding threads; it
        // depends on their timing, and nothing of ours holds or frees the entry.
        "leak:DJVU::DataPool::OpenFiles::request_stream\n";
}

#endif
