// Whole jobs on a real IPP printer on loopback (and through a private scheduler): job
// attributes from the settings, page order, placement read back from what the printer got.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PatternEngine.h"
#include "PrintService.h"
#include "PrinterRig.h"
#include "ReadBack.h"
#include "platform/MessageBox.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

std::vector<std::string> messages;

void RecordMessage(const WCHAR*, const WCHAR* text, UINT) { messages.push_back(ToUtf8String(text)); }

// One printer for the whole suite: it starts in well under a second but the jobs are many.
class PrintOnPrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig = new PrinterRig();
        started = rig->StartPrinter();
        // No scheduler: libcups must not find a default queue somewhere else.
        UseCupsServer("localhost:1");
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << rig->error;
        VrelPrintInit();
        messages.clear();
        SetMessageBoxSink(RecordMessage);
        uri = ToWideString(rig->uri);
    }
    void TearDown() override { SetMessageBoxSink(nullptr); }

    // Prints and returns the job the printer recorded for it.
    bool PrintAndReceive(DocEngine& engine, const WCHAR* settings, ReceivedJob* job) {
        size_t before = rig->Jobs().size();
        if (!PrintFileToPrinter(&engine, uri.c_str(), FailureDisplay::Show, settings)) return false;
        if (!rig->WaitForJobs(before + 1, 20)) return false;
        std::vector<ReceivedJob> jobs = rig->Jobs();
        *job = jobs.back();
        return true;
    }

    static PrinterRig* rig;
    static bool started;
    std::u16string uri;
};

PrinterRig* PrintOnPrinterTest::rig = nullptr;
bool PrintOnPrinterTest::started = false;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

uint32_t ContentColour(int pageNo) { return 0x0000FF | (uint32_t(PatternEngine::GreenOfPage(pageNo)) << 8); }

}  // namespace

TEST_F(PrintOnPrinterTest, SettingsBecomeJobAttributes) {
    const struct {
        const WCHAR* settings;
        const char* attribute;
        const char* value;  // a part of the attribute's recorded value
    } cases[] = {
        {u"2x", "copies", "2"},
        {u"duplex", "sides", "two-sided-long-edge"},
        {u"duplexlong", "sides", "two-sided-long-edge"},
        {u"duplexshort", "sides", "two-sided-short-edge"},
        {u"simplex", "sides", "one-sided"},
        {u"monochrome", "print-color-mode", "monochrome"},
        {u"color", "print-color-mode", "color"},
        {u"paper=letter", "media-col", "21590"},  // 8.5 in in hundredths of a millimetre
        {u"paper=A3", "media-col", "42000"},
        {u"bin=Tray 2", "media-col", "tray-2"},
        {u"bin=TRAY3", "media-col", "tray-3"},  // names compare without case and spaces
        {u"bin=2", "media-col", "tray-1"},         // a number is the bin's position
    };
    for (const auto& c : cases) {
        PatternEngine engine({PatternPage{595, 842, {}}});
        ReceivedJob job;
        std::string name = ToUtf8String(c.settings);
        ASSERT_TRUE(PrintAndReceive(engine, c.settings, &job)) << name;
        EXPECT_TRUE(Contains(job.Attribute(c.attribute), c.value))
            << name << ": " << c.attribute << " = " << job.Attribute(c.attribute);
        EXPECT_TRUE(Contains(job.Attribute("job-name"), "pattern.test")) << name << ": " << job.Attribute("job-name");
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(PrintOnPrinterTest, PagesArriveInRangeAndParityOrder) {
    PatternEngine engine(std::vector<PatternPage>(6, PatternPage{595, 842, {}}));
    const struct {
        const WCHAR* settings;
        std::vector<int> pages;
    } cases[] = {
        {u"5-3,odd", {5, 3}},
        {u"5-3", {5, 4, 3}},
        {u"even,6-1", {6, 4, 2}},
    };
    for (const auto& c : cases) {
        std::string name = ToUtf8String(c.settings);
        ReceivedJob job;
        ASSERT_TRUE(PrintAndReceive(engine, c.settings, &job)) << name;
        std::vector<ReadBackSheet> sheets;
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 72, &sheets)) << name << " " << job.documentPath;
        ASSERT_EQ(sheets.size(), c.pages.size()) << name;
        for (size_t i = 0; i < sheets.size(); i++) {
            PixelBox box = LocateColor(sheets[i], ContentColour(c.pages[i]), 6);
            EXPECT_GT(box.count, 1000) << name << " sheet " << i << " should show page " << c.pages[i];
        }
    }
}

TEST_F(PrintOnPrinterTest, PagesArePlacedInsideThePrintableArea) {
    // The printer's A4 has margins of 3, 5, 4 and 6 mm (left, top, right, bottom).
    const double mm = 1 / 25.4;
    const struct {
        const char* name;
        PatternPage page;
        const WCHAR* settings;
        bool turned;      // red marker at the bottom-left (page turned by 270 degrees)
        bool fillsWidth;  // the drawing spans the printable width
        bool atCorner;    // noscale: drawn from the sheet's corner (the margins may cut it)
    } cases[] = {
        {"A4 portrait, shrink", {595, 842, {}}, nullptr, false, false, false},
        {"A4 landscape is turned", {842, 595, {}}, nullptr, true, false, false},
        {"small page, fit", {200, 300, {}}, u"fit,paper=A4", false, false, false},
        // 585 of 595 points wide: filling the printable width still keeps the page on the sheet
        {"content box fills the printable width", {595, 842, {10, 10, 585, 700}}, nullptr, false, true, false},
        {"noscale", {595, 842, {}}, u"noscale", false, false, true},
    };
    for (const auto& c : cases) {
        PatternEngine engine({c.page});
        ReceivedJob job;
        ASSERT_TRUE(PrintAndReceive(engine, c.settings, &job)) << c.name;
        std::vector<ReadBackSheet> sheets;
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 150, &sheets)) << c.name;
        ASSERT_EQ(sheets.size(), 1u) << c.name;
        const ReadBackSheet& s = sheets[0];
        EXPECT_NEAR(s.widthPoints, 595.3, 2) << c.name;
        EXPECT_NEAR(s.heightPoints, 841.9, 2) << c.name;
        double px = s.width / (s.widthPoints / 72);  // pixels per inch of the read-back
        PixelBox blue = LocateColor(s, ContentColour(1), 8);
        PixelBox red = LocateColor(s, 0xFF0000, 8);
        ASSERT_GT(blue.count, 0) << c.name;
        ASSERT_GT(red.count, 0) << c.name;
        int left = std::min(blue.left, red.left), top = std::min(blue.top, red.top);
        int right = std::max(blue.right, red.right), bottom = std::max(blue.bottom, red.bottom);
        double marginL = 3 * mm * px, marginT = 5 * mm * px, marginR = 4 * mm * px, marginB = 6 * mm * px;
        if (c.atCorner) {
            // Real size from the sheet's corner, not centred; a printer may blank the margins.
            EXPECT_LE(left, marginL + 3) << c.name;
            EXPECT_LE(top, marginT + 3) << c.name;
            EXPECT_NEAR(red.right - red.left, 595 / 4.0 / 72 * px, 4) << c.name;
            continue;
        }
        EXPECT_GE(left, marginL - 2) << c.name;
        EXPECT_GE(top, marginT - 2) << c.name;
        EXPECT_LE(right, s.width - marginR + 2) << c.name;
        EXPECT_LE(bottom, s.height - marginB + 2) << c.name;
        if (c.fillsWidth) {
            EXPECT_NEAR(right - left, s.width - marginL - marginR, 4) << c.name;
        }
        // Centred on the sheet within what the margins allow.
        EXPECT_NEAR((left + right) / 2.0, s.width / 2.0, marginR + 3) << c.name;
        EXPECT_NEAR(red.left, left, 3) << c.name;
        if (c.turned) {
            EXPECT_NEAR(red.bottom, bottom, 3) << c.name;
        } else {
            EXPECT_NEAR(red.top, top, 3) << c.name;
        }
    }
}

// Before the tests that restart the printer: a new printer numbers its jobs from 1 again.
TEST_F(PrintOnPrinterTest, ThreadedJobsSendTheSerialBytes) {
    // PWG raster sheets encoded on several threads reach the printer in the job's order with
    // the bytes of the serial job.
    std::vector<PatternPage> pages;
    for (int i = 0; i < 5; i++) pages.push_back(PatternPage{595.0 - 60 * i, 842, {}});
    PatternEngine engine(pages);
    std::string serial;
    for (const char* threads : {"1", "4"}) {
        setenv("VREL_PRINT_THREADS", threads, 1);
        ReceivedJob job;
        bool printed = PrintAndReceive(engine, u"5-1,3", &job);
        unsetenv("VREL_PRINT_THREADS");
        ASSERT_TRUE(printed) << threads;
        std::ifstream in(job.documentPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << threads;
        if (serial.empty()) serial = bytes;
        else EXPECT_TRUE(bytes == serial) << threads << " threads: " << bytes.size() << " bytes, serially " << serial.size();
    }
}

TEST_F(PrintOnPrinterTest, APrinterGoneBeforeTheJobStartsFailsCleanly) {
    // The printer answered while the driver read its properties, and is gone when the job
    // clones the engine, just before the document is started.
    PatternEngine engine({PatternPage{595, 842, {}}});
    engine.log->beforeClone = [] { rig->StopPrinter(); };
    EXPECT_FALSE(PrintFileToPrinter(&engine, uri.c_str(), FailureDisplay::Show, nullptr));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Couldn't initialize printer");
    EXPECT_TRUE(engine.log->calls.empty());
    started = rig->StartPrinter();
    if (started) uri = ToWideString(rig->uri);
}

TEST_F(PrintOnPrinterTest, UnknownQueueIsReported) {
    PatternEngine engine({PatternPage{}});
    EXPECT_EQ(PrintFileToPrinter(&engine, u"no-such-queue", FailureDisplay::Show, nullptr), false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Printer with given name doesn't exist");
}

TEST_F(PrintOnPrinterTest, APrinterDyingMidJobFailsWithoutHanging) {
    PatternEngine engine(std::vector<PatternPage>(4, PatternPage{595, 842, {}}));
    engine.log->beforeRender = [](int pageNo) {
        if (pageNo == 2) rig->StopPrinter();
    };
    EXPECT_FALSE(PrintFileToPrinter(&engine, uri.c_str(), FailureDisplay::Show, nullptr));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Couldn't initialize printer");
    // Later tests get a fresh printer.
    started = rig->StartPrinter();
    if (started) uri = ToWideString(rig->uri);
}

TEST_F(PrintOnPrinterTest, APrinterDyingMidJobStopsTheThreads) {
    // When the printer goes away the job fails, and by then no thread renders any more.
    PatternEngine engine(std::vector<PatternPage>(30, PatternPage{595, 842, {}}));
    engine.log->beforeRender = [](int pageNo) {
        if (pageNo == 3) rig->StopPrinter();
    };
    setenv("VREL_PRINT_THREADS", "4", 1);
    bool printed = PrintFileToPrinter(&engine, uri.c_str(), FailureDisplay::Show, nullptr);
    unsetenv("VREL_PRINT_THREADS");
    EXPECT_FALSE(printed);
    size_t renders = engine.log->calls.size();
    usleep(200 * 1000);
    EXPECT_EQ(engine.log->calls.size(), renders);
    started = rig->StartPrinter();
    if (started) uri = ToWideString(rig->uri);
}

// A private scheduler: queue names and the default destination.
TEST(PrintThroughScheduler, QueueNameAndDefaultPrinter) {
    PrinterRig rig;
    ASSERT_TRUE(rig.StartPrinter()) << rig.error;
    ASSERT_TRUE(rig.StartScheduler("vrel-queue", true)) << rig.error;
    UseCupsServer(rig.server);
    VrelPrintInit();
    // A fresh scheduler may take a moment before it lists the new queue.
    OwnedWStr defaultPrinter;
    for (int i = 0; i < 100; i++) {
        defaultPrinter = QueryDefaultPrinter();
        if (defaultPrinter && ToUtf8String(defaultPrinter.get()) == "vrel-queue") break;
        usleep(100 * 1000);
    }
    ASSERT_NE(defaultPrinter, nullptr);
    EXPECT_EQ(ToUtf8String(defaultPrinter.get()), "vrel-queue");
    PatternEngine engine(std::vector<PatternPage>(3, PatternPage{595, 842, {}}));
    EXPECT_TRUE(PrintFileToPrinter(&engine, u"vrel-queue", FailureDisplay::Show, u"2x,monochrome"));
    ASSERT_TRUE(rig.WaitForJobs(1, 60));
    EXPECT_EQ(rig.Jobs()[0].Attribute("copies"), "2");
    EXPECT_TRUE(Contains(rig.Jobs()[0].Attribute("print-color-mode"), "monochrome"));
    EXPECT_TRUE(PrintFileToPrinter(&engine, nullptr, FailureDisplay::Show, u"1"));
    EXPECT_TRUE(rig.WaitForJobs(2, 60));

    // A queue that refuses jobs: the driver reports the failed job, nothing reaches the printer.
    bool rejecting = false;
    for (int i = 0; i < 100 && !rejecting; i++) {
        rig.Run({"cupsreject", "vrel-queue"});
        rejecting = rig.Run({"sh", "-c", "lpstat -a vrel-queue | grep -q 'not accepting'"});
        if (!rejecting) usleep(50000);
    }
    ASSERT_TRUE(rejecting);
    messages.clear();
    SetMessageBoxSink(RecordMessage);
    EXPECT_FALSE(PrintFileToPrinter(&engine, u"vrel-queue", FailureDisplay::Show, nullptr));
    SetMessageBoxSink(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Couldn't initialize printer");
    EXPECT_EQ(rig.Jobs().size(), 2u);
    UseCupsServer("localhost:1");
}

// Without any scheduler the built-in PDF printer is the default.
TEST(PrintWithoutScheduler, DefaultIsThePdfPrinter) {
    UseCupsServer("localhost:1");
    VrelPrintInit();
    OwnedWStr defaultPrinter = QueryDefaultPrinter();
    ASSERT_NE(defaultPrinter, nullptr);
    EXPECT_EQ(ToUtf8String(defaultPrinter.get()), "PDF");

    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vrel-default-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    PatternEngine engine({PatternPage{595, 842, {}}, PatternPage{842, 595, {}}});
    bool first = PrintFileToPrinter(&engine, nullptr, FailureDisplay::Show, nullptr);
    bool second = PrintFileToPrinter(&engine, nullptr, FailureDisplay::Show, nullptr);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // Named after the document, and never over an existing file.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) written.push_back(entry.path().filename());
    std::sort(written.begin(), written.end());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].rfind("pattern.test.printed", 0), 0u) << written[0];
    std::vector<ReadBackSheet> sheets;
    ASSERT_TRUE(ReadReceivedDocument((dir / written[0]).string(), 72, &sheets));
    EXPECT_EQ(sheets.size(), 2u);
    std::filesystem::remove_all(dir);
}
