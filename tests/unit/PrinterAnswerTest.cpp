// What counts as printed on an IPP printer: only a document the printer confirmed, within the
// time limit; an interrupted vrelprint cancels its job and leaves no partial file. The printer
// misbehaves through the rig's proxy (tests/proxy) in front of the real loopback printer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "PdfFixtures.h"
#include "PrinterRig.h"
#include "SpoolerTestSupport.h"
#include "platform/FailureReason.h"
#include "platform/Spooler.h"

extern char** environ;

namespace {

constexpr double kLimitSeconds = 3;
// The cancel that follows a printer's silence gets a second, not the limit again.
constexpr double kCancelGraceSeconds = 1;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// StartDoc, two sheets of noise (which fill the socket's buffers), EndDoc; the time it took.
bool PrintNoise(const std::string& printer, double* seconds) {
    auto start = std::chrono::steady_clock::now();
    std::u16string name = Wide(printer);
    DcPtr dc(CreateDCW(nullptr, name.c_str(), nullptr, nullptr));
    bool printed = false;
    if (dc) {
        DOCINFOW info{40, u"noise", nullptr, nullptr, 0};
        NoiseBitmap noise(2000, 3000);
        printed = dc->BeginDocument(&info) > 0;
        for (int sheet = 0; sheet < 2 && printed; sheet++) {
            printed = dc->BeginPage() > 0 && dc->StretchFromBitmap(noise.bitmap, 0, 0, 2000, 3000, 0, 0, 2000, 3000,
                                                                   SRCCOPY) &&
                      dc->FinishPage() > 0;
        }
        printed = printed && dc->FinishDocument() > 0;
        if (!printed) dc->AbortDocument();
    }
    *seconds = SecondsSince(start);
    return printed;
}

class PrinterAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseCupsServer(kNoScheduler);
        setenv("VREL_PRINTER_TIMEOUT", "3", 1);
    }
    void TearDown() override { unsetenv("VREL_PRINTER_TIMEOUT"); }
};

// The document's own request must be answered, and answered yes, within the limit; an answer
// that never comes, a closed connection or a printer frozen mid-document fail the job.
TEST_F(PrinterAnswerTest, OnlyAConfirmedDocumentIsSpooled) {
    struct Case {
        const char* what;
        const char* mode;
        unsigned long long triggerBytes;
        bool spooled;
        const char* reason;
    } cases[] = {
        {"plain relay", "pass", 1, true, ""},
        {"answer lost", "swallow", 1, false, "did not answer within 3 s"},
        {"connection closed", "close", 1, false, "closed the connection without confirming the job"},
        {"frozen mid-document", "freeze", 1 << 20, false, "did not answer within 3 s"},
    };
    double plainSeconds = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterRig rig;
        ASSERT_TRUE(rig.StartPrinter()) << rig.error;
        ASSERT_TRUE(rig.StartProxy(c.mode, c.triggerBytes)) << rig.error;
        BeginFailureReasons();
        double seconds = 0;
        bool spooled = PrintNoise(rig.proxyUri, &seconds);
        EXPECT_EQ(spooled, c.spooled) << LastFailureReason();
        if (c.spooled) {
            plainSeconds = seconds;
            continue;
        }
        EXPECT_EQ(LastFailureReason(), "the printer at " + rig.proxyUri + " " + c.reason);
        // Sending takes what it takes; then one limit of silence and a short cancel at most.
        EXPECT_LT(seconds, plainSeconds + kLimitSeconds + kCancelGraceSeconds + 1.5) << "plain " << plainSeconds;
        if (std::string(c.mode) == "freeze") {
            EXPECT_TRUE(rig.WaitForProxyLog("frozen", 0)) << "the proxy never froze";
        }
    }
}

// A PDF whose pages show an image of noise: enough data per sheet to fill a socket's buffers.
std::string NoisePdf(int pages) {
    std::mt19937 random(7);
    std::string pixels(600 * 600 * 3, '\0');
    for (char& byte : pixels) byte = (char)(random() & 0xFF);
    std::vector<std::string> dicts(pages, "/MediaBox [0 0 595 842] /Resources << /XObject << /Im0 4 0 R >> >> "
                                          "/Contents 5 0 R");
    PdfFixture f;
    f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(10 + i) + " 0 R ";
    f.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    f.AddStream(4, "/Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                pixels);
    f.AddStream(5, "", "q 595 0 0 842 0 0 cm /Im0 Do Q");
    for (int i = 0; i < pages; i++) f.Add(10 + i, "<< /Type /Page /Parent 2 0 R " + dicts[i] + " >>");
    return f.Bytes();
}

// vrelprint in a process of its own, its output in files beside the document.
class VrelprintProcess {
public:
    VrelprintProcess(const std::vector<std::string>& args, const std::string& outputBase) {
        std::string program = std::string(VREL_BINARY_DIR) + "/vrelprint";
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = {"CUPS_SERVER=localhost:1", "VREL_PRINTER_TIMEOUT=20"};
        for (char** entry = environ; *entry; entry++) {
            std::string text = *entry;
            if (text.rfind("CUPS_SERVER=", 0) != 0 && text.rfind("VREL_PRINTER_TIMEOUT=", 0) != 0)
                environment.push_back(text);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (outputBase + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (outputBase + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~VrelprintProcess() {
        if (pid > 0 && !Wait(0)) {
            kill(pid, SIGKILL);
            Wait(10);
        }
    }
    bool Started() const { return pid > 0; }
    bool Running() { return pid > 0 && !ended && waitpid(pid, &status, WNOHANG) == 0; }
    void Signal(int signalNumber) { kill(pid, signalNumber); }
    // True once the process ended (within `seconds`); its wait status is then in `status`.
    bool Wait(double seconds) {
        if (ended) return true;
        auto start = std::chrono::steady_clock::now();
        do {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (SecondsSince(start) < seconds);
        return false;
    }
    int status = 0;

private:
    pid_t pid = 0;
    bool ended = false;
};

std::string MakeTempFolder() {
    char pattern[] = "/tmp/vrel-answer-XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

void RemoveFolder(const std::string& dir) {
    std::error_code error;
    if (!dir.empty()) std::filesystem::remove_all(dir, error);
    EXPECT_FALSE(error) << error.message();
}

const char* SignalName(int signalNumber) { return signalNumber == SIGTERM ? "SIGTERM" : "SIGINT"; }

// SIGTERM or SIGINT while vrelprint waits on a printer that stopped reading the document: the
// job is cancelled on the printer, then vrelprint ends by the signal.
TEST(InterruptedPrinting, CancelsTheIppJob) {
    std::string dir = MakeTempFolder();
    ASSERT_FALSE(dir.empty());
    TempPdfFile doc("noise-ipp.pdf", NoisePdf(4));
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(SignalName(signalNumber));
        PrinterRig rig;
        ASSERT_TRUE(rig.StartPrinter()) << rig.error;
        ASSERT_TRUE(rig.StartProxy("pause", 1)) << rig.error;
        VrelprintProcess run({"-q", "-p", rig.proxyUri, doc.path}, dir + "/" + SignalName(signalNumber));
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(rig.WaitForProxyLog("paused", 30)) << "the document never reached the printer";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(run.Running());
        auto signalled = std::chrono::steady_clock::now();
        run.Signal(signalNumber);
        ASSERT_TRUE(run.Wait(15)) << "vrelprint did not end";
        EXPECT_LT(SecondsSince(signalled), 5.0);
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signalNumber) << "wait status " << run.status;
        std::vector<int> jobs = rig.JobIds();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(rig.JobState(jobs[0]), 7) << "job-state (7 is canceled)";
    }
    RemoveFolder(dir);
}

// The same while the PDF printer writes its file: neither the file nor its partial ".part"
// stays behind.
TEST(InterruptedPrinting, LeavesNoPartialPdfFile) {
    std::string dir = MakeTempFolder();
    ASSERT_FALSE(dir.empty());
    std::string outDir = dir + "/out";
    TempPdfFile doc("noise-pdf.pdf", NoisePdf(60));
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(SignalName(signalNumber));
        ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
        VrelprintProcess run({"-q", "-p", "PDF:" + outDir + "/printed.pdf", doc.path},
                             dir + "/" + SignalName(signalNumber));
        ASSERT_TRUE(run.Started());
        auto start = std::chrono::steady_clock::now();
        while (FolderEntries(outDir).empty() && run.Running() && SecondsSince(start) < 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(FolderEntries(outDir).size(), 1u) << "no partial file while printing";
        ASSERT_TRUE(run.Running()) << "printing ended before the signal";
        run.Signal(signalNumber);
        ASSERT_TRUE(run.Wait(15)) << "vrelprint did not end";
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signalNumber) << "wait status " << run.status;
        EXPECT_EQ(FolderEntries(outDir), std::vector<std::string>{});
        RemoveFolder(outDir);
    }
    RemoveFolder(dir);
}

}  // namespace
