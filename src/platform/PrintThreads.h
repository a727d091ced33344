// How many threads a print job uses, and how they are shared between drawing the pages and
// encoding the sheets.
#pragma once

// Threads a print job may keep busy: the environment variable VREL_PRINT_THREADS (1 to 16)
// when set, else the processors this process may run on, at most kDefaultPrintThreads. One
// thread is the serial job: every page is drawn, encoded and sent on the caller's thread.
constexpr int kDefaultPrintThreads = 8;
int PrintThreadCount();

// The job's threads besides the page loop's: pages drawn ahead on `renderers` threads, sheets
// encoded on `encoders` threads, both 0 for the serial job. Each thread, the page loop's too,
// has at most one sheet in hand, so a job of N threads has at most N sheets in memory.
struct PrintThreadPlan {
    int renderers = 0;
    int encoders = 0;
};
// Sheets in flight hold at most about this much drawing memory: a job with large sheets (600
// dpi and more) runs fewer threads instead of holding a sheet in each.
constexpr unsigned long long kSheetsInFlightBytes = 512ull << 20;
// The plan for `threads` threads and sheets of `sheetBytes` bytes of drawing (0: not known).
PrintThreadPlan PlanPrintThreads(int threads, unsigned long long sheetBytes);
// The plan of a job on PrintThreadCount() threads whose sheets are width x height device
// pixels, a sheet's drawing counted at 32 bits: the page loop and the printer plan alike.
PrintThreadPlan PlanPrintThreadsForSheet(int width, int height);
