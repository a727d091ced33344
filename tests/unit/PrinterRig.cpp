// Runs the rig scripts with argv arrays and reads the printer's job records.
#include "PrinterRig.h"

#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// Drives shell scripts that start and stop a test printer and a scheduler, runs a proxy program,
// and reads back what they leave in one temporary state folder. RunScript captures a script's
// stdout, which yields the printer URI and the scheduler address, and keeps stderr for the error
// text. The printer has to start first, because the scheduler and the proxy refuse to start
// without it; the destructor stops it last. Received jobs are parsed from files in the spool
// folder, while JobState and JobIds ask the printer itself over IPP.
extern char** environ;

namespace {

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The path reaches rm as one argument, with no shell to split it. An empty path, left by a failed
// mkdtemp, does nothing.
void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    pid_t pid = 0;
    std::vector<char*> argv = {(char*)"rm", (char*)"-rf", (char*)path.c_str(), nullptr};
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

}  // namespace

void UseCupsServer(const std::string& server) {
    setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(nullptr);  // libcups keeps the server it read first: make it read again
}

PrinterRig::PrinterRig() {
    rigDir = std::string(VREL_SOURCE_DIR) + "/tests/rig";
    // mkdtemp rewrites the X's in place, hence a writable array. On failure stateDir stays empty
    // and StartPrinter refuses.
    char pattern[] = "/tmp/vrel-rig-XXXXXX";
    if (mkdtemp(pattern)) stateDir = pattern;
}

PrinterRig::~PrinterRig() {
    // The state folder goes last: the stop scripts get its path, and RunScript writes script.err
    // into it.
    StopProxy();
    StopScheduler();
    StopPrinter();
    RemoveTree(stateDir);
}

bool PrinterRig::RunScript(const std::vector<std::string>& args, std::string* output) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::string errPath = stateDir + "/script.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back((char*)arg.c_str());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would not see end of file. For
    // the same reason a daemon left running by a script must not keep this stdout open.
    close(pipeFds[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while (spawned == 0 && (got = read(pipeFds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)got);
    close(pipeFds[0]);
    int status = 1;
    // Waits only after the pipe is drained: a child with more output than the pipe holds would
    // otherwise block while this waits for it.
    if (spawned == 0) waitpid(pid, &status, 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (output) *output = text;
    bool ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Holds the latest failure; a later success does not clear it.
    if (!ok) error = ReadFileText(errPath);
    return ok;
}

bool PrinterRig::StartPrinter(const std::string& attributesFile) {
    if (stateDir.empty()) return false;
    std::vector<std::string> args = {"sh", rigDir + "/start-printer.sh", stateDir};
    if (!attributesFile.empty()) args.insert(args.end(), {"test-printer", attributesFile});
    printerStarted = RunScript(args, &uri);
    return printerStarted;
}

bool PrinterRig::StartScheduler(const std::string& queue, bool asDefault) {
    if (!printerStarted) return false;
    // Marked as started before the queue is added, so when add-queue fails the destructor still
    // stops the scheduler.
    schedulerStarted = RunScript({"sh", rigDir + "/start-cupsd.sh", stateDir}, &server);
    if (!schedulerStarted) return false;
    std::vector<std::string> args = {"sh", rigDir + "/add-queue.sh", server, queue, uri};
    if (asDefault) args.push_back("default");
    return RunScript(args, nullptr);
}

void PrinterRig::StopPrinter() {
    if (printerStarted) RunScript({"sh", rigDir + "/stop-printer.sh", stateDir}, nullptr);
    // Cleared whatever the script returned, so a second stop runs nothing.
    printerStarted = false;
}

void PrinterRig::StopScheduler() {
    if (schedulerStarted) RunScript({"sh", rigDir + "/stop-cupsd.sh", stateDir}, nullptr);
    schedulerStarted = false;
}

bool PrinterRig::Run(const std::vector<std::string>& argv) {
    std::vector<std::string> args = {"env", "CUPS_SERVER=" + server};
    args.insert(args.end(), argv.begin(), argv.end());
    // RunScript starts /bin/sh, so the command passes through it untouched: the last "sh" becomes
    // $0 and "$@" expands to the rest, word for word. An argument "a b" stays one argument, and
    // exec makes the exit code the command's own.
    std::vector<std::string> shellArgs = {"sh", "-c", "exec \"$@\"", "sh"};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return RunScript(shellArgs, nullptr);
}

int PrinterRig::PrinterPid() const {
    if (!printerStarted) return 0;
    // A missing or empty file reads as "", which atoi turns into 0, the same answer as for no
    // printer.
    return std::atoi(ReadFileText(stateDir + "/printer.pid").c_str());
}

std::vector<ReceivedJob> PrinterRig::Jobs() const {
    std::vector<ReceivedJob> jobs;
    std::string spool = stateDir + "/spool";
    DIR* dir = opendir(spool.c_str());
    if (!dir) return jobs;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".prn") != 0) continue;
        ReceivedJob job;
        // The leading number of the name: 12-x.prn gives 12, a name without one gives 0.
        job.id = std::atoi(name.c_str());
        std::string text = ReadFileText(spool + "/" + name);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            // Split at the first =, so a value may hold more of them.
            std::string key = line.substr(0, equals), value = line.substr(equals + 1);
            if (key == "CONTENT_TYPE") {
                job.contentType = value;
            } else if (key == "DOCUMENT") {
                job.documentPath = value;
            } else if (key.rfind("IPP_", 0) == 0) {
                // IPP_MEDIA_COL becomes media-col. A repeated key keeps its last value.
                std::string attr = key.substr(4);
                for (char& c : attr) c = c == '_' ? '-' : (char)std::tolower((unsigned char)c);
                job.attributes[attr] = value;
            }
        }
        jobs.push_back(job);
    }
    closedir(dir);
    // readdir promises no order.
    std::sort(jobs.begin(), jobs.end(), [](const ReceivedJob& a, const ReceivedJob& b) { return a.id < b.id; });
    return jobs;
}

bool PrinterRig::WaitForJobs(size_t count, double seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Jobs().size() >= count) {
            // The hook's record is written as it runs: give it time to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a job that arrived during the final sleep; with seconds at 0 it is the
    // only one.
    return Jobs().size() >= count;
}

bool PrinterRig::StartProxy(const std::string& mode, unsigned long long triggerBytes) {
    StopProxy();
    std::string port = ReadFileText(stateDir + "/printer.port");
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    if (!printerStarted || port.empty()) return false;
    std::string program = std::string(VREL_BINARY_DIR) + "/tests/vrel-ipp-proxy";
    std::string bytes = std::to_string(triggerBytes);
    std::string logPath = stateDir + "/proxy.log";
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // O_TRUNC empties the log, so WaitForProxyLog cannot match a line of an earlier proxy.
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = {(char*)program.c_str(), (char*)port.c_str(), (char*)mode.c_str(), (char*)bytes.c_str(),
                               nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    // The proxy prints its URI once it listens; the pipe stays open behind that line.
    std::string line;
    // Read byte by byte up to the line break; waiting for end of file would hang for as long as
    // the proxy runs. If it exits early, the line is empty or partial.
    char c;
    while (spawned == 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipeFds[0]);
    if (spawned != 0) return false;
    // Stored before the URI is checked, so that StopProxy can end and reap a proxy that printed
    // something else.
    proxyPid = pid;
    proxyUri = line;
    if (proxyUri.rfind("ipp://", 0) != 0) {
        error = "the proxy did not start: " + ReadFileText(logPath);
        StopProxy();
        return false;
    }
    return true;
}

void PrinterRig::StopProxy() {
    if (proxyPid <= 0) return;
    kill(proxyPid, SIGTERM);
    int status = 0;
    // 200 polls of 10 ms allow about two seconds to exit. Once this loop has reaped the child the
    // next waitpid returns -1, not 0, so SIGKILL is skipped.
    for (int i = 0; i < 200 && waitpid(proxyPid, &status, WNOHANG) == 0; i++) usleep(10000);
    if (waitpid(proxyPid, &status, WNOHANG) == 0) {
        kill(proxyPid, SIGKILL);
        waitpid(proxyPid, &status, 0);
    }
    proxyPid = 0;
    proxyUri.clear();
}

bool PrinterRig::WaitForProxyLog(const std::string& text, double seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Looks at least once, even with a limit of 0.
    do {
        if (ReadFileText(stateDir + "/proxy.log").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

namespace {

// Get-Jobs or Get-Job-Attributes straight to the printer; the response or null.
ipp_t* AskPrinter(const std::string& uri, ipp_op_t operation, int jobId) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host,
                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK)
        return nullptr;
    http_t* http = httpConnect2(host, port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return nullptr;
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    if (jobId > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    // Without which-jobs a printer lists only jobs that are not completed.
    if (operation == IPP_OP_GET_JOBS)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const kWanted[] = {"job-id", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
    // cupsDoRequest frees the request; the response belongs to the caller, who has to ippDelete
    // it.
    ipp_t* response = cupsDoRequest(http, request, resource);
    httpClose(http);
    return response;
}

}  // namespace

int PrinterRig::JobState(int jobId) const {
    ipp_t* response = AskPrinter(uri, IPP_OP_GET_JOB_ATTRIBUTES, jobId);
    ipp_attribute_t* state = response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr;
    // Read before ippDelete, which frees the attribute with its response. No answer or no such
    // attribute gives 0.
    int value = state ? ippGetInteger(state, 0) : 0;
    ippDelete(response);
    return value;
}

std::vector<int> PrinterRig::JobIds() const {
    std::vector<int> ids;
    ipp_t* response = AskPrinter(uri, IPP_OP_GET_JOBS, 0);
    for (ipp_attribute_t* attr = response ? ippFirstAttribute(response) : nullptr; attr;
         attr = ippNextAttribute(response)) {
        // Separators between the job groups have no name, hence the null check before strcmp.
        if (ippGetName(attr) && !std::strcmp(ippGetName(attr), "job-id")) ids.push_back(ippGetInteger(attr, 0));
    }
    ippDelete(response);
    std::sort(ids.begin(), ids.end());
    return ids;
}
