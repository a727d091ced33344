// Child processes over posix_spawn: argv arrays only, never a shell.
#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/CodePages.h"

// Starts child processes from argument arrays and waits for, kills and reaps them through handles;
// it also finds executables and reads environment variables. CreateProcessFromArgv and
// RunHelperProcess both go through Spawn, which wraps the new pid in a ProcessObject. The wait,
// exit code and terminate calls all learn of the child's end through that object's Ended, which
// stores the exit code once. RunHelperProcess builds on these same calls to run a child to its end
// under a time and an output limit.
extern char** environ;

namespace {

// A child goes from running to ended to collected. Without a group of its own, the last two happen
// together, in the waitid call that sees the exit. Until collected is set nothing here has reaped
// the child, so its pid still names it and can be signalled.
class ProcessObject : public KernelObject {
public:
    ProcessObject(pid_t p, bool group) : KernelObject(Kind_Process), pid(p), leadsGroup(group) {}
    // Closing the handle does not stop the child (as on Windows); one that has already ended
    // is reaped so that it leaves no zombie.
    ~ProcessObject() override {
        if (Ended(false)) Collect();
    }
    // Whether the child has ended (waiting for that when blocking); stores its exit code. A
    // group leader stays a zombie until Collect, so that its group id cannot be given to
    // another process while its group may still be killed.
    bool Ended(bool block) {
        if (ended) return true;
        siginfo_t info;
        for (;;) {
            // With WNOHANG, waitid also succeeds when the child is still running; the cleared
            // si_pid tells that case from an exit.
            std::memset(&info, 0, sizeof(info));
            int options = WEXITED | (block ? 0 : WNOHANG) | (leadsGroup ? WNOWAIT : 0);
            int r = waitid(P_PID, static_cast<id_t>(pid), &info, options);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                exitCode = 1;  // reaped elsewhere; nothing more to learn
                ended = collected = true;
                return true;
            }
            if (info.si_pid == 0) return false;
            break;
        }
        // A child that exits with 7 gives 7; one killed by signal 9 gives 128 + 9 = 137, as shells
        // report it.
        if (info.si_code == CLD_EXITED)
            exitCode = static_cast<DWORD>(info.si_status);
        else
            exitCode = 128u + static_cast<DWORD>(info.si_status);
        ended = true;
        if (!leadsGroup) collected = true;
        return true;
    }
    // Reaps an ended child.
    void Collect() {
        // waitpid would block on a running child, so callers first see Ended return true. The exit
        // code is already stored, hence no status is asked for.
        if (collected) return;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        collected = true;
    }
    pid_t pid;
    bool leadsGroup;
    bool ended = false;
    bool collected = false;
    // Keeps this value until Ended sees the exit, so it is what GetExitCodeProcess reports for a
    // running child.
    DWORD exitCode = STILL_ACTIVE;
};

ProcessObject* ProcessOf(HANDLE handle) {
    return static_cast<ProcessObject*>(ObjectOfHandle(handle, KernelObject::Kind_Process));
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    // Directories can pass the X_OK test too, so the file must also be a regular one.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Frees posix_spawn state on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The inherited environment with the given "NAME=value" entries replacing or adding to it.
std::vector<std::string> ChildEnvironment(const WCHAR* const* changes) {
    std::vector<std::string> changed;
    for (const WCHAR* const* c = changes; c && *c; c++) {
        std::string entry = PathToUtf8(*c);
        // Entries without '=' or with an empty name are dropped.
        if (entry.find('=') != std::string::npos && entry[0] != '=') changed.push_back(entry);
    }
    std::vector<std::string> result;
    for (char** e = environ; e && *e; e++) {
        const char* equals = std::strchr(*e, '=');
        size_t nameLength = equals ? static_cast<size_t>(equals - *e) : std::strlen(*e);
        bool replaced = false;
        // The comparison includes the '=': for an inherited PATH=/bin the five characters "PATH="
        // must match, so a change to PATHEXT does not replace it.
        for (const auto& entry : changed)
            replaced = replaced || (entry.compare(0, nameLength + 1, *e, nameLength + 1) == 0 && equals);
        if (!replaced) result.push_back(*e);
    }
    for (const auto& entry : changed) result.push_back(entry);
    return result;
}

// Starts argv as CreateProcessFromArgv does; the child's stdin and stdout are the given
// descriptors when not -1 (else as the flags say).
HANDLE Spawn(const WCHAR* const* argv, const WCHAR* directory, DWORD flags, const WCHAR* const* environmentChanges,
             int inputFd, int outputFd) {
    if (!argv || !argv[0] || !argv[0][0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::string> arguments;
    for (const WCHAR* const* a = argv; *a; a++) arguments.push_back(PathToUtf8(*a));  // arguments are often paths
    std::vector<char*> pointers;
    // Pointers are taken only once the list is complete, as a growing vector would move its
    // strings. The null at the end is what marks the end of argv.
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    // A bare name is searched for in this process's PATH; one with a slash is used as given. The
    // child still sees the original argv[0].
    std::string program = arguments[0];
    if (program.find('/') == std::string::npos) {
        char found[4096];
        if (!FindExecutableOnPath(program.c_str(), found, sizeof(found))) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        program = found;
    } else if (!IsExecutableFile(program)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }

    SpawnSetup setup;
    if (directory && *directory) {
        std::string dir = PathToUtf8(directory);
        if (posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str()) != 0) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
    }
    if (inputFd >= 0) {
        // dup2 leaves the copy without close-on-exec, so a descriptor opened with O_CLOEXEC still
        // reaches the child as its stdin.
        posix_spawn_file_actions_adddup2(&setup.actions, inputFd, 0);
    } else if (flags & CREATE_NO_WINDOW) {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, outputFd, 1);
    } else if (flags & CREATE_NO_WINDOW) {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // No handle inheritance: nothing past stderr reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // Blocked and ignored signals would otherwise carry over into the new program; the child
    // starts with none blocked and all at their defaults.
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (flags & CREATE_NEW_PROCESS_GROUP) {
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's own pid the group id, which TerminateProcess relies on when it
        // kills -pid.
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, spawnFlags);

    // Both vectors are declared outside the if because childEnvironment points into them until
    // posix_spawn has returned.
    std::vector<std::string> environment;
    std::vector<char*> environmentPointers;
    char** childEnvironment = environ;
    if (environmentChanges && *environmentChanges) {
        environment = ChildEnvironment(environmentChanges);
        for (auto& entry : environment) environmentPointers.push_back(entry.data());
        environmentPointers.push_back(nullptr);
        childEnvironment = environmentPointers.data();
    }

    pid_t pid = 0;
    // posix_spawn returns its error instead of setting errno. All errors but ENOENT are reported
    // as access denied.
    int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, pointers.data(), childEnvironment);
    if (error != 0) {
        SetLastError(error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new ProcessObject(pid, (flags & CREATE_NEW_PROCESS_GROUP) != 0);
}

// Milliseconds on the monotonic clock.
int64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Closes a descriptor on every path.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

HANDLE CreateProcessFromArgv(const WCHAR* const* argv, const WCHAR* directory, DWORD flags,
                             const WCHAR* const* environmentChanges) {
    return Spawn(argv, directory, flags, environmentChanges, -1, -1);
}

// A failure before the child runs returns the result as it was constructed. Otherwise output and
// exit code are filled only for a child that ended by itself within the limits; one that broke a
// limit is killed and its output dropped. The time limit covers the writing of the input too.
HelperRun RunHelperProcess(const WCHAR* const* argv, const void* input, size_t inputSize, size_t maxOutput,
                           DWORD timeLimitMs) {
    HelperRun run;
    int64_t deadline = NowMs() + timeLimitMs;
    // The input waits in a memory file, so that the child reads it at its own pace while
    // this side only reads: no pipe can fill up in both directions.
    Descriptor inputFile, outputRead, outputWrite;
    inputFile.fd = memfd_create("vrel-helper-input", MFD_CLOEXEC);
    int fds[2];
    if (inputFile.fd < 0 || pipe2(fds, O_CLOEXEC) != 0) return run;
    outputRead.fd = fds[0];
    outputWrite.fd = fds[1];
    const char* bytes = static_cast<const char*>(input);
    for (size_t done = 0; done < inputSize;) {
        ssize_t n = ::write(inputFile.fd, bytes + done, inputSize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return run;
        done += size_t(n);
    }
    // The child's stdin shares this descriptor's offset, so without the rewind it would start
    // reading at the end of the input.
    if (::lseek(inputFile.fd, 0, SEEK_SET) != 0) return run;
    // With no flags the child keeps this process's stderr and leads no group, so a later
    // TerminateProcess kills it alone.
    HANDLE child = Spawn(argv, nullptr, 0, nullptr, inputFile.fd, outputWrite.fd);
    if (!child) return run;
    ::close(outputWrite.fd);
    outputWrite.fd = -1;  // the child holds the only writing end: its exit ends the output

    run.outcome = HelperOutcome_Exited;
    char buffer[65536];
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) {
            run.outcome = HelperOutcome_TimedOut;
            break;
        }
        struct pollfd wait = {outputRead.fd, POLLIN, 0};
        // Waits a second at most before the deadline is looked at again, which also keeps the
        // value within an int.
        int ready = ::poll(&wait, 1, int(left < 1000 ? left : 1000));
        if (ready < 0 && errno == EINTR) continue;
        // Nothing to read yet; the deadline at the top of the loop decides when to give up.
        if (ready <= 0) continue;
        ssize_t n = ::read(outputRead.fd, buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of the output
        // Tested before the data is added, so the output never exceeds the limit: with 90 of 100
        // bytes held, 10 more are taken and 11 end the run.
        if (run.output.size() + size_t(n) > maxOutput) {
            run.outcome = HelperOutcome_TooMuchOutput;
            break;
        }
        run.output.insert(run.output.end(), buffer, buffer + n);
    }
    // The end of the output is not yet the end of the child, which may close stdout and run on. It
    // gets what is left of the time to exit.
    if (run.outcome == HelperOutcome_Exited) {
        int64_t left = deadline - NowMs();
        if (WaitForSingleObject(child, DWORD(left > 0 ? left : 0)) != WAIT_OBJECT_0) run.outcome = HelperOutcome_TimedOut;
    }
    if (run.outcome != HelperOutcome_Exited) {
        // This also waits for the killed child and reaps it. Clearing the output keeps a partial
        // result from passing for a whole one.
        TerminateProcess(child, 1);
        run.output.clear();
    } else {
        GetExitCodeProcess(child, &run.exitCode);
    }
    CloseHandle(child);
    return run;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    ProcessObject* process = ProcessOf(handle);
    if (!process) {
        // File and mapping handles count as signalled, so waiting on them returns at once.
        if (ObjectOfHandle(handle, KernelObject::Kind_File) || ObjectOfHandle(handle, KernelObject::Kind_Mapping))
            return WAIT_OBJECT_0;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (milliseconds == INFINITE) {
        process->Ended(true);
        return WAIT_OBJECT_0;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long sleepMicros = 1000;
    for (;;) {
        // Looked at before the clock, so a wait of 0 ms still notices a child that has ended.
        if (process->Ended(false)) return WAIT_OBJECT_0;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= static_cast<int64_t>(milliseconds)) return WAIT_TIMEOUT;
        int64_t leftMicros = (static_cast<int64_t>(milliseconds) - elapsedMs) * 1000;
        ::usleep(static_cast<useconds_t>(sleepMicros < leftMicros ? sleepMicros : leftMicros));
        // The pauses grow from 1 ms by doubling to 32 ms and stay there: a quick exit is noticed
        // soon and a long wait costs little. The last pause is cut to the time left.
        if (sleepMicros < 20000) sleepMicros *= 2;
    }
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
    ProcessObject* process = ProcessOf(handle);
    if (!process || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Looks for an exit first, without blocking, so the code is current even if nobody has waited
    // on the handle.
    process->Ended(false);
    *exitCode = process->exitCode;
    return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
    ProcessObject* process = ProcessOf(handle);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Asked before any signal is sent, to tell a child that ended by itself from one killed here.
    // A leader that has ended can still have members running in its group, and those are killed
    // either way.
    bool endedBefore = process->Ended(false);
    // The leader is not collected yet, so its group id still names its own group.
    if (process->leadsGroup && !process->collected) ::kill(-process->pid, SIGKILL);
    if (endedBefore) {
        process->Collect();
        SetLastError(ERROR_ACCESS_DENIED);  // already ended: its exit code stays
        return FALSE;
    }
    ::kill(process->pid, SIGKILL);
    // Blocks until the kill has taken effect, so on return the child is gone and reaped.
    process->Ended(true);
    process->Collect();
    // Replaces the 137 that Ended derived from the signal with the caller's code.
    process->exitCode = exitCode;
    return TRUE;
}

int ProcessIdOf(HANDLE handle) {
    ProcessObject* process = ProcessOf(handle);
    return process ? process->pid : 0;
}

bool FindExecutableInSearchPath(const char* name, const char* searchPath, char* pathOut, size_t pathOutSize) {
    if (!name || !*name || !pathOut || pathOutSize == 0) return false;
    std::string found;
    if (std::strchr(name, '/')) {
        if (IsExecutableFile(name)) found = name;
    } else {
        std::string dirs = searchPath ? searchPath : "";
        size_t start = 0;
        // Takes directories in order and stops at the first match. In "/usr/bin::bin" only
        // /usr/bin is searched.
        while (start < dirs.size() && found.empty()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string dir = dirs.substr(start, end - start);
            // Empty and relative elements would mean the current directory: never searched.
            if (!dir.empty() && dir[0] == '/') {
                std::string candidate = dir + "/" + name;
                if (IsExecutableFile(candidate)) found = candidate;
            }
            start = end + 1;
        }
    }
    // The closing zero must fit as well. A path that is too long fails instead of being cut, and
    // pathOut is then left untouched.
    if (found.empty() || found.size() + 1 > pathOutSize) return false;
    std::memcpy(pathOut, found.c_str(), found.size() + 1);
    return true;
}

bool FindExecutableOnPath(const char* name, char* pathOut, size_t pathOutSize) {
    const char* path = ::getenv("PATH");
    // An unset or empty PATH falls back to the usual system directories.
    return FindExecutableInSearchPath(name, path && *path ? path : "/usr/local/bin:/usr/bin:/bin", pathOut,
                                      pathOutSize);
}

// The caller owns the copy and releases it with free. Null stands for a null name, an unset
// variable or a failed allocation; a variable set to nothing gives an empty string.
WCHAR* EnvironmentValue(const char* name) {
    const char* value = name ? ::getenv(name) : nullptr;
    if (!value) return nullptr;
    std::u16string wide = PathFromUtf8(value);  // values are often paths: their bytes survive
    auto* copy = static_cast<WCHAR*>(std::malloc((wide.size() + 1) * sizeof(WCHAR)));
    if (copy) std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return copy;
}
