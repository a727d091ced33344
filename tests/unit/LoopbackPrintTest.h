// A test fixture that prints through the library's entry points onto the loopback test printer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PrinterRig.h"

// One printer per test suite, started before its first test; no scheduler is reachable, so
// nothing but the rig's printer takes jobs.
class LoopbackPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // VrelPrintFile of the file onto the rig's printer. True when it returned 1 and the printer
    // recorded the job within the time limit; *result gets what VrelPrintFile returned.
    static bool PrintOnRig(const std::string& path, const char* settings, ReceivedJob* job, int* result = nullptr,
                           bool showMessages = false, double waitSeconds = 30);

    static PrinterRig* rig;
    static bool started;
};

// The corpus file at the given path below the corpus folder.
std::string CorpusFilePath(const std::string& relative);
