// Child processes: argv passed untouched (no shell), working directory, time limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <signal.h>
#include <unistd.h>

#include "platform/Process.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace fs = std::filesystem;

namespace {

// Runs argv to its end (at most timeoutMs) and returns the exit code, or -1 when it did not start.
int RunToEnd(const std::vector<std::u16string>& argv, const WCHAR* directory = nullptr, DWORD timeoutMs = 10000,
             bool* endedInTime = nullptr) {
    // The pointers borrow the strings of argv, and a null ends the list.
    std::vector<const WCHAR*> pointers;
    for (const auto& a : argv) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    HANDLE process = StartProcess(pointers.data(), directory, CREATE_NO_WINDOW);
    // -1 stands apart from the codes a child can exit with, 0 to 255. endedInTime is left alone in
    // this case.
    if (!process) return -1;
    DWORD code = 0;
    bool ended = WaitProcessOrKill(process, timeoutMs, &code);
    if (endedInTime) *endedInTime = ended;
    CloseHandle(process);
    return static_cast<int>(code);
}

TEST(ProcessTest, ExitCodesAndArgumentsArriveUntouched) {
    struct Case {
        std::vector<std::u16string> argv;
        int exitCode;
    };
    // test reports through its exit code, so no output has to be read: test A = B gives 0 when
    // both arguments arrive equal. $(echo x) compared with x gives 1 because nothing expands it.
    const Case cases[] = {
        {{u"true"}, 0},
        {{u"false"}, 1},
        {{u"sh", u"-c", u"exit 7"}, 7},
        // Shell syntax in an argument is data: a shell would have run the second command.
        {{u"test", u"a; exit 3", u"=", u"a; exit 3"}, 0},
        {{u"test", u"$(echo x)", u"=", u"x"}, 1},
        {{u"test", u"\u00e9t\u00e9 \"q\"", u"=", u"\u00e9t\u00e9 \"q\""}, 0},
        {{u"/no/such/program"}, -1},
        {{u"no-such-program-anywhere"}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(RunToEnd(c.argv), c.exitCode) << ToUtf8String(c.argv[0]) << " " << c.argv.size();
}

TEST(ProcessTest, RunsInTheGivenDirectory) {
    fs::path dir = fs::temp_directory_path() / ("vrel-proc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the marker is there before the
    // child looks.
    std::ofstream(dir / "marker") << "x";
    std::u16string wideDir = ToWideString(dir.string());
    EXPECT_EQ(RunToEnd({u"test", u"-f", u"marker"}, wideDir.c_str()), 0);
    // Without a directory the child uses the test's own, which has no marker; so the 0 above came
    // from the directory argument.
    EXPECT_EQ(RunToEnd({u"test", u"-f", u"marker"}), 1);
    // An unusable directory counts as a failed start; the program does not run elsewhere instead.
    EXPECT_EQ(RunToEnd({u"true"}, u"/no/such/dir"), -1);
    fs::remove_all(dir);
}

TEST(ProcessTest, TimeOutKillsTheChild) {
    auto start = std::chrono::steady_clock::now();
    // Starts as true, so false can only come from a reported timeout.
    bool endedInTime = true;
    int code = RunToEnd({u"sleep", u"30"}, nullptr, 300, &endedInTime);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(endedInTime);
    EXPECT_EQ(code, 1);  // the exit code TerminateProcess was given
    // Far above the 300 ms limit for slow machines, yet well below the 30 seconds the child would
    // sleep.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(ProcessTest, WaitAndExitCodeCalls) {
    const WCHAR* argv[] = {u"sleep", u"5", nullptr};
    HANDLE process = StartProcess(argv, nullptr, 0);
    ASSERT_NE(process, nullptr);
    // A wait that times out does not end the child, whose code then reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(process, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_TRUE(TerminateProcess(process, 9));
    // A wait of 0 must succeed, so the process has to be over by the time TerminateProcess
    // returns.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_FALSE(TerminateProcess(process, 4));  // already ended: the code stays
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(CloseHandle(process));
    EXPECT_EQ(StartProcess(nullptr, nullptr, 0), nullptr);
    const WCHAR* empty[] = {nullptr};
    EXPECT_EQ(StartProcess(empty, nullptr, 0), nullptr);
}

// Helper programs get their input on stdin and hand back stdout; one that loops, or talks
// too much, is killed in time and leaves nothing behind.
TEST(ProcessTest, HelperProgramsRunWithinLimits) {
    std::string big(3 << 20, 'x');  // more than any pipe holds: both ends must keep moving
    // Marks the start of each 4096-byte block, so lost or swapped neighbours show in the
    // comparison. 4096 % 26 is 14, which gives a, o, c, q and so on.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i % 26);
    struct Case {
        const char* name;
        std::vector<std::u16string> argv;
        std::string input;
        size_t maxOutput;
        HelperOutcome outcome;
        DWORD exitCode;  // when it exited
        std::string output;
    };
    // The first row sets maxOutput to exactly the size of the output: reaching the limit is
    // allowed, passing it is not. Death by signal 11 is reported as 128 + 11 = 139. The row that
    // closes stdout shows that end of output is not taken for the end of the process.
    const Case cases[] = {
        {"echoes its input", {u"cat"}, big, big.size(), HelperOutcome_Exited, 0, big},
        {"empty input", {u"cat"}, "", 10, HelperOutcome_Exited, 0, ""},
        {"exit code", {u"sh", u"-c", u"cat >/dev/null; printf partial; exit 3"}, "in", 100, HelperOutcome_Exited, 3,
         "partial"},
        {"killed by a signal", {u"sh", u"-c", u"kill -SEGV $$"}, "", 100, HelperOutcome_Exited, 128 + 11, ""},
        {"loops", {u"sleep", u"30"}, "", 100, HelperOutcome_TimedOut, 0, ""},
        {"closes its output, then loops", {u"sh", u"-c", u"exec >&-; exec sleep 30"}, "", 100, HelperOutcome_TimedOut, 0,
         ""},
        {"talks too much", {u"yes"}, "", 1000, HelperOutcome_TooMuchOutput, 0, ""},
        {"no such program", {u"/no/such/helper"}, "", 100, HelperOutcome_NotStarted, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const WCHAR*> argv;
        for (const auto& a : c.argv) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        auto start = std::chrono::steady_clock::now();
        HelperRun run = RunHelperProcess(argv.data(), c.input.data(), c.input.size(), c.maxOutput, 500);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.outcome, c.outcome);
        // The table's exitCode means nothing for the other outcomes.
        if (c.outcome == HelperOutcome_Exited) {
            EXPECT_EQ(run.exitCode, c.exitCode);
        }
        // A helper that was killed must give no output at all, so what yes printed before the
        // limit is dropped.
        EXPECT_EQ(run.output.size(), c.output.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print 3 MiB twice.
        EXPECT_TRUE(std::string(run.output.begin(), run.output.end()) == c.output);
        EXPECT_LT(elapsed, std::chrono::seconds(5));
    }
    // Every child was reaped: none is left as a zombie of this process.
    std::string zombies;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can vanish during the scan, and some names in /proc are not processes; neither
        // has a stat file to read.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or ), so the fields
        // are counted from the last one. State and parent pid follow, as in " Z 1234".
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() && state == 'Z')
            zombies += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(zombies, "");
}

// Whether a process still runs (a zombie has ended).
bool IsRunning(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    size_t close = line.rfind(')');
    // In "123 (sh) S 1" the last ) is at index 7 and the state two further, at 9.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The pid a child wrote into a file, waiting a little for it to appear.
int ReadPid(const fs::path& file) {
    // 200 tries of 10 ms make about two seconds. The shell creates the file before echo fills it,
    // so an empty file counts as not there yet.
    for (int i = 0; i < 200; i++) {
        std::ifstream in(file);
        int pid = 0;
        if (in >> pid && pid > 0) return pid;
        usleep(10000);
    }
    return 0;
}

TEST(ProcessTest, GroupLeadersTakeTheirGroupAlong) {
    fs::path dir = fs::temp_directory_path() / ("vrel-group-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // In the first row the shell waits for its sleep and hits the limit; in the second it exits at
    // once with 0 while the sleep goes on. The grandchild has to end in both.
    struct Case {
        const char* name;
        std::u16string script;  // leaves a grandchild running, its pid in the file "pid"
        DWORD timeoutMs;
        bool endsInTime;
    } cases[] = {
        {"killed at the limit", u"sleep 60 & echo $! > pid; wait", 300, false},
        {"ended in time", u"sleep 60 & echo $! > pid", 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise ReadPid could return the pid of the row before.
        fs::remove(dir / "pid");
        const WCHAR* argv[] = {u"sh", u"-c", c.script.c_str(), nullptr};
        std::u16string wideDir = ToWideString(dir.string());
        HANDLE process = StartProcess(argv, wideDir.c_str(), CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
        ASSERT_NE(process, nullptr);
        int grandchild = ReadPid(dir / "pid");
        ASSERT_GT(grandchild, 0);
        DWORD code = 99;
        EXPECT_EQ(WaitProcessOrKill(process, c.timeoutMs, &code), c.endsInTime);
        EXPECT_EQ(code, c.endsInTime ? 0u : 1u);
        CloseHandle(process);
        // A killed process may take a moment to disappear, so allow about a second.
        for (int i = 0; i < 100 && IsRunning(grandchild); i++) usleep(10000);
        EXPECT_FALSE(IsRunning(grandchild));
        // After a failure, do not leave the sleep running for a minute.
        if (IsRunning(grandchild)) kill(grandchild, SIGKILL);
    }
    fs::remove_all(dir);
}

TEST(ProcessTest, EnvironmentChangesReachTheChildOnly) {
    setenv("VREL_PROCESS_TEST_KEPT", "kept", 1);
    setenv("VREL_PROCESS_TEST_REPLACED", "old", 1);
    // Only the first = separates name and value, so ADDED gets a=b.
    const WCHAR* changes[] = {u"VREL_PROCESS_TEST_REPLACED=new value", u"VREL_PROCESS_TEST_ADDED=a=b", nullptr};
    // Besides the three values, the script counts the lines of env to show that the replaced
    // variable is not passed twice.
    const WCHAR* argv[] = {u"sh", u"-c",
                           u"test \"$VREL_PROCESS_TEST_KEPT\" = kept && test \"$VREL_PROCESS_TEST_REPLACED\" = "
                           u"'new value' && test \"$VREL_PROCESS_TEST_ADDED\" = a=b && test \"$(env | grep -c "
                           u"'^VREL_PROCESS_TEST_REPLACED=')\" = 1",
                           nullptr};
    HANDLE process = StartProcess(argv, nullptr, CREATE_NO_WINDOW, changes);
    ASSERT_NE(process, nullptr);
    DWORD code = 99;
    EXPECT_TRUE(WaitProcessOrKill(process, 10000, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(process);
    EXPECT_STREQ(std::getenv("VREL_PROCESS_TEST_REPLACED"), "old");
    EXPECT_EQ(std::getenv("VREL_PROCESS_TEST_ADDED"), nullptr);
    unsetenv("VREL_PROCESS_TEST_KEPT");
    unsetenv("VREL_PROCESS_TEST_REPLACED");
}

TEST(ProcessTest, SearchPathTakesAbsoluteEntriesOnly) {
    char found[4096];
    // An empty entry between two colons traditionally means the current directory; it is passed
    // over just like relative/bin.
    EXPECT_TRUE(FindExecutableInSearchPath("sh", "relative/bin::/bin", found, sizeof(found)));
    EXPECT_STREQ(found, "/bin/sh");
    EXPECT_FALSE(FindExecutableInSearchPath("sh", "", found, sizeof(found)));
    EXPECT_FALSE(FindExecutableInSearchPath("sh", nullptr, found, sizeof(found)));
    EXPECT_FALSE(FindExecutableInSearchPath("sh", ".:bin", found, sizeof(found)));
    EXPECT_TRUE(FindExecutableInSearchPath("/bin/sh", nullptr, found, sizeof(found)));  // a path is taken as it is
    EXPECT_FALSE(FindExecutableInSearchPath("/etc/passwd", "/bin", found, sizeof(found)));  // not executable
}

TEST(ProcessTest, ChildrenInheritNoDescriptorsPastStderr) {
    // fd 5 is whatever the test process has open there; the child must not see it.
    FILE* held = std::fopen("/dev/null", "r");
    ASSERT_NE(held, nullptr);
    // fopen in mode "r" does not set close-on-exec, so a plain fork and exec would pass this
    // descriptor on.
    std::u16string fd = ToWideString(std::to_string(fileno(held)));
    std::u16string script = u"test -e /proc/self/fd/" + fd;
    // 1 is test's answer for a path that does not exist; 0 would mean the descriptor came through.
    EXPECT_EQ(RunToEnd({u"sh", u"-c", script}), 1);
    std::fclose(held);
}

}  // namespace
