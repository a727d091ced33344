// A test fixture that prints through the library's entry points onto the loopback test printer.
#include "LoopbackPrintTest.h"

#include <cstdlib>

#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

// Prints files through VrelPrintFile onto one printer that the whole suite shares, and hands back
// the job it recorded. SetUpTestSuite starts the rig and keeps the outcome in started, which SetUp
// asserts before each test. PrintOnRig then prints and waits for the rig's job list to grow.
PrinterRig* LoopbackPrintTest::rig = nullptr;
bool LoopbackPrintTest::started = false;

void LoopbackPrintTest::SetUpTestSuite() {
    rig = new PrinterRig();
    started = rig->StartPrinter();
    UseCupsServer("localhost:1");
}

void LoopbackPrintTest::TearDownTestSuite() {
    delete rig;
    rig = nullptr;
}

void LoopbackPrintTest::SetUp() {
    ASSERT_TRUE(started) << rig->error;
    VrelPrintInit();
}

bool LoopbackPrintTest::PrintOnRig(const std::string& path, const char* settings, ReceivedJob* job, int* result,
                                   bool showMessages, double waitSeconds) {
    // Counted before printing: the rig still holds the jobs of earlier tests, and those must not
    // satisfy the wait.
    size_t before = rig->Jobs().size();
    std::u16string file = ToWideString(path), printer = ToWideString(rig->uri), options = ToWideString(settings);
    int returned = VrelPrintFile(reinterpret_cast<const VrelChar*>(file.c_str()),
                                 reinterpret_cast<const VrelChar*>(printer.c_str()), showMessages ? 1 : 0,
                                 reinterpret_cast<const VrelChar*>(options.c_str()));
    if (result) *result = returned;
    if (returned != 1 || !rig->WaitForJobs(before + 1, waitSeconds)) return false;
    *job = rig->Jobs().back();
    return true;
}

std::string CorpusFilePath(const std::string& relative) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    // A variable that is set but empty also falls back to the compiled-in folder.
    return std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/" + relative;
}
