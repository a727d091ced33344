// Child processes over posix_spawn: argv arrays only, never a shell.
#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "utils/TextUtils.h"

extern char** environ;

namespace {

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
        if (collected) return;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        collected = true;
    }
    pid_t pid;
    bool leadsGroup;
    bool ended = false;
    bool collected = false;
    DWORD exitCode = STILL_ACTIVE;
};

ProcessObject* ProcessOf(HANDLE handle) {
    return static_cast<ProcessObject*>(ObjectOfHandle(handle, KernelObject::Kind_Process));
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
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
        if (entry.find('=') != std::string::npos && entry[0] != '=') changed.push_back(entry);
    }
    std::vector<std::string> result;
    for (char** e = environ; e && *e; e++) {
        const char* equals = std::strchr(*e, '=');
        size_t nameLength = equals ? static_cast<size_t>(equals - *e) : std::strlen(*e);
        bool replaced = false;
        for (const auto& entry : changed)
            replaced = replaced || (entry.compare(0, nameLength + 1, *e, nameLength + 1) == 0 && equals);
        if (!replaced) result.push_back(*e);
    }
    for (const auto& entry : changed) result.push_back(entry);
    return result;
}

}  // namespace

HANDLE CreateProcessFromArgv(const WCHAR* const* argv, const WCHAR* directory, DWORD flags,
                             const WCHAR* const* environmentChanges) {
    if (!argv || !argv[0] || !argv[0][0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::string> arguments;
    for (const WCHAR* const* a = argv; *a; a++) arguments.push_back(PathToUtf8(*a));  // arguments are often paths
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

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
    if (flags & CREATE_NO_WINDOW) {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // No handle inheritance: nothing past stderr reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (flags & CREATE_NEW_PROCESS_GROUP) {
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, spawnFlags);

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
    int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, pointers.data(), childEnvironment);
    if (error != 0) {
        SetLastError(error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new ProcessObject(pid, (flags & CREATE_NEW_PROCESS_GROUP) != 0);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    ProcessObject* process = ProcessOf(handle);
    if (!process) {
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
        if (process->Ended(false)) return WAIT_OBJECT_0;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= static_cast<int64_t>(milliseconds)) return WAIT_TIMEOUT;
        int64_t leftMicros = (static_cast<int64_t>(milliseconds) - elapsedMs) * 1000;
        ::usleep(static_cast<useconds_t>(sleepMicros < leftMicros ? sleepMicros : leftMicros));
        if (sleepMicros < 20000) sleepMicros *= 2;
    }
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
    ProcessObject* process = ProcessOf(handle);
    if (!process || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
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
    bool endedBefore = process->Ended(false);
    // The leader is not collected yet, so its group id still names its own group.
    if (process->leadsGroup && !process->collected) ::kill(-process->pid, SIGKILL);
    if (endedBefore) {
        process->Collect();
        SetLastError(ERROR_ACCESS_DENIED);  // already ended: its exit code stays
        return FALSE;
    }
    ::kill(process->pid, SIGKILL);
    process->Ended(true);
    process->Collect();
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
    if (found.empty() || found.size() + 1 > pathOutSize) return false;
    std::memcpy(pathOut, found.c_str(), found.size() + 1);
    return true;
}

bool FindExecutableOnPath(const char* name, char* pathOut, size_t pathOutSize) {
    const char* path = ::getenv("PATH");
    return FindExecutableInSearchPath(name, path && *path ? path : "/usr/local/bin:/usr/bin:/bin", pathOut,
                                      pathOutSize);
}

WCHAR* EnvironmentValue(const char* name) {
    const char* value = name ? ::getenv(name) : nullptr;
    return value ? ToWide(value) : nullptr;
}
