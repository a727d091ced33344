// The failure reason of a print request: the first cause is kept, probes that may fail leave
// it alone, and each thread has its own while jobs run side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PatternEngine.h"
#include "PrintService.h"
#include "platform/FailureReason.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

TEST(FailureReason, TheCauseIsKeptNotItsConsequences) {
    BeginFailureReasons();
    EXPECT_EQ(LastFailureReason(), "");
    {
        // A default-printer lookup that finds no scheduler is an answer, not the failure.
        IgnoredFailures probe;
        RecordFailureReason("the print scheduler at localhost:1 cannot be reached");
    }
    EXPECT_EQ(LastFailureReason(), "");
    RecordFailureReason("the printer at ipp://p refused the job: Unsupported\r\nformat");
    RecordFailureReason("the print job failed");
    {
        IgnoredFailures probe;
        RecordFailureReason("later noise");
    }
    EXPECT_EQ(LastFailureReason(), "the printer at ipp://p refused the job: Unsupported  format");
    BeginFailureReasons();
    EXPECT_EQ(LastFailureReason(), "");
}

// Even threads print to a folder that does not exist, odd ones a page that cannot be drawn.
std::string ExpectedReason(int thread) {
    return thread % 2 == 0 ? "there is no folder /no/such/folder" + std::to_string(thread) + " for the PDF file"
                           : "the page could not be drawn";
}

// Jobs on several threads at once: every thread reads the reason of its own job.
TEST(FailureReason, EachThreadHasItsOwn) {
    const uint32_t savedMask = PermissionMask;
    VrelPrintInit();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("vrel-reasons-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    const int kThreads = 4;
    std::vector<std::string> reasons(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            PatternPage page{200, 300, {}};
            page.undrawable = t % 2 == 1;
            PatternEngine engine({page});
            std::string printer = t % 2 == 0 ? "PDF:/no/such/folder" + std::to_string(t) + "/out.pdf"
                                             : "PDF:" + (dir / ("out" + std::to_string(t) + ".pdf")).string();
            std::u16string wide = ToWideString(printer);
            // The first reason that differs from the thread's own is kept for the check.
            for (int round = 0; round < 20; round++) {
                bool printed = PrintFileToPrinter(&engine, wide.c_str(), FailureDisplay::Silent, nullptr);
                reasons[t] = printed ? "printed" : LastFailureReason();
                if (reasons[t] != ExpectedReason(t)) return;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::filesystem::remove_all(dir);
    PermissionMask = savedMask;
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(reasons[t], ExpectedReason(t)) << "thread " << t;
}

}  // namespace
