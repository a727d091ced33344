// Print jobs on several threads: the same bytes in the same order as the serial job, on the
// PDF printer, whatever the thread count; how the thread count is chosen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFactory.h"
#include "PatternEngine.h"
#include "PrintService.h"
#include "platform/PrintThreads.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

// Sets VREL_PRINT_THREADS for the life of the object.
class ThreadSetting {
public:
    explicit ThreadSetting(const char* value) {
        const char* old = std::getenv("VREL_PRINT_THREADS");
        hadOld = old != nullptr;
        if (old) saved = old;
        if (value) setenv("VREL_PRINT_THREADS", value, 1);
        else unsetenv("VREL_PRINT_THREADS");
    }
    ~ThreadSetting() {
        if (hadOld) setenv("VREL_PRINT_THREADS", saved.c_str(), 1);
        else unsetenv("VREL_PRINT_THREADS");
    }

private:
    bool hadOld = false;
    std::string saved;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Corpus(const std::string& relative) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    return std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/" + relative;
}

class PrintPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        VrelPrintInit();
        dir = std::filesystem::temp_directory_path() /
              ("vrel-pipeline-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The PDF the built-in printer writes for the engine with `threads` threads; empty when
    // the job failed.
    std::string Print(DocEngine& engine, const WCHAR* settings, const char* threads) {
        ThreadSetting setting(threads);
        std::filesystem::path out = dir / ("out-" + std::string(threads) + ".pdf");
        std::u16string printer = ToWideString("PDF:" + out.string());
        if (!PrintFileToPrinter(&engine, printer.c_str(), FailureDisplay::Silent, settings)) return std::string();
        return ReadAll(out);
    }

    std::filesystem::path dir;
};

}  // namespace

TEST_F(PrintPipelineTest, EveryThreadCountGivesTheSerialBytes) {
    // Pages of several sizes (so that their bitmaps differ), ranges walked both ways, a
    // parity, a page that never renders (a blank sheet, as in the serial job) and real PDFs
    // with grey, colour and rotated pages.
    std::vector<PatternPage> pattern;
    for (int i = 0; i < 11; i++) pattern.push_back(PatternPage{100.0 + 15 * i, i % 3 ? 200.0 : 120.0, {}});
    pattern[3].undrawable = true;
    PatternEngine patterns(pattern);
    std::u16string mixedPath = ToWideString(Corpus("pdf/cropbox-on-rotated-pages.pdf"));
    std::u16string scanPath = ToWideString(Corpus("pdf/scanned-with-ocr-text.pdf"));
    std::unique_ptr<DocEngine> mixed = OpenEngineForFile(mixedPath.c_str());
    std::unique_ptr<DocEngine> scans = OpenEngineForFile(scanPath.c_str());
    ASSERT_TRUE(mixed && scans);
    struct Case {
        const char* name;
        DocEngine* engine;
        const WCHAR* settings;
    } cases[] = {
        {"pattern pages", &patterns, u"9-1,11,2-10,odd"},
        {"one page", &patterns, u"5"},
        {"cropped and rotated pages", mixed.get(), u"8-6,3"},
        {"a scan", scans.get(), u"1,1"},
    };
    for (const Case& c : cases) {
        std::string serial = Print(*c.engine, c.settings, "1");
        ASSERT_FALSE(serial.empty()) << c.name;
        for (const char* threads : {"2", "5"}) {
            std::string threaded = Print(*c.engine, c.settings, threads);
            EXPECT_TRUE(threaded == serial) << c.name << " with " << threads << " threads: " << threaded.size()
                                            << " bytes, serially " << serial.size();
        }
    }
}

TEST(PrintThreads, CountAndPlan) {
    int processors = 0;
    {
        ThreadSetting none(nullptr);
        processors = PrintThreadCount();
        EXPECT_GE(processors, 1);
        EXPECT_LE(processors, kDefaultPrintThreads);
    }
    struct Case {
        const char* setting;
        int threads;  // 0: the default
    } counts[] = {{"1", 1}, {"4", 4}, {"16", 16}, {"0", 0}, {"17", 0}, {"-2", 0}, {"3x", 0}, {"", 0}};
    for (const Case& c : counts) {
        ThreadSetting setting(c.setting);
        EXPECT_EQ(PrintThreadCount(), c.threads ? c.threads : processors) << "'" << c.setting << "'";
    }
    // The page loop's thread is one of the threads. Sheets of 300-dpi A4 at 32 bits leave the
    // plan alone; at 600 dpi the budget holds three sheets in flight, three threads; above two
    // sheets' worth the job is serial.
    constexpr unsigned long long a4At300 = 2480ull * 3508 * 4, a4At600 = 4960ull * 7016 * 4;
    struct Plan {
        int threads;
        unsigned long long sheetBytes;
        int renderers, encoders;
    } plans[] = {{1, 0, 0, 0},         {2, 0, 1, 0},         {3, 0, 1, 1},
                 {8, 0, 4, 3},         {0, 0, 0, 0},         {8, a4At300, 4, 3},
                 {8, a4At600, 1, 1},   {1, a4At600, 0, 0},   {8, kSheetsInFlightBytes / 2 + 1, 0, 0}};
    for (const Plan& p : plans) {
        PrintThreadPlan plan = PlanPrintThreads(p.threads, p.sheetBytes);
        EXPECT_EQ(plan.renderers, p.renderers) << p.threads << " threads, sheets of " << p.sheetBytes;
        EXPECT_EQ(plan.encoders, p.encoders) << p.threads << " threads, sheets of " << p.sheetBytes;
    }
}
