// The print job's thread count: from the environment or the processors available.
#include "platform/PrintThreads.h"

#include <sched.h>

#include <cstdlib>

int PrintThreadCount() {
    if (const char* text = std::getenv("VREL_PRINT_THREADS")) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (end != text && *end == 0 && value >= 1 && value <= 16) return (int)value;
    }
    cpu_set_t set;
    int processors = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
    if (processors < 1) processors = 1;
    return processors < kDefaultPrintThreads ? processors : kDefaultPrintThreads;
}

PrintThreadPlan PlanPrintThreads(int threads, unsigned long long sheetBytes) {
    PrintThreadPlan plan;
    if (sheetBytes > 0) {
        // A job holds up to one sheet per thread: no more than the budget has room for.
        unsigned long long sheets = kSheetsInFlightBytes / sheetBytes;
        if ((unsigned long long)threads > sheets) threads = (int)sheets;
    }
    if (threads <= 1) return plan;
    // The page loop's thread is one of them: it places the drawn pages on the sheets and,
    // without encoder threads, encodes them. Drawing and encoding cost about the same: half
    // the others each, drawing gets the odd one.
    int workers = threads - 1;
    plan.encoders = workers / 2;
    plan.renderers = workers - plan.encoders;
    return plan;
}

PrintThreadPlan PlanPrintThreadsForSheet(int width, int height) {
    unsigned long long pixels = (unsigned long long)(width > 0 ? width : 0) * (unsigned long long)(height > 0 ? height : 0);
    return PlanPrintThreads(PrintThreadCount(), pixels * 4);
}
