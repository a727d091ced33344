// Race-checker suppressions built into every ThreadSanitizer-built program (cmake
// -DVREL_TSAN=ON), so that a run by hand reports races of our code only.
#if defined(__SANITIZE_THREAD__)
#define VREL_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VREL_RACE_CHECKED 1
#endif
#endif

#ifdef VREL_RACE_CHECKED

// Read by the race checker at start; the build compiles this file into every program of a
// ThreadSanitizer build, so that it wins over the runtime's weak default.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return
        // DjVuLibre synchronises its decoder threads with its own monitors in code that is not
        // instrumented, so their destruction seems to race with the last unlock.
        "race:libdjvulibre.so\n"
        // unarr converts entry times with gmtime(), whose static result two archives opened
        // at once share (only the entries' times can suffer; nothing of ours is involved).
        "race:libunarr.so\n"
        // Libraries opened on first use keep their thread-local data in blocks the dynamic
        // loader allocates and frees itself, uninstrumented: a block freed at one thread's exit
        // and handed to the next seems to race with its first use.
        "race:_dl_deallocate_tls\n"
        "race:allocate_dtv_entry\n"
        // The abort token reaches the cancelling thread only through the out-parameter that
        // RenderPageBitmap fills while it runs: the engine interface gives no synchronised
        // hand-over, so that test's watcher reads it unsynchronised by design.
        "race:PdfRendering_AbortStopsARender_Test\n";
}

#endif
