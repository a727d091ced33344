// Child processes over posix_spawn: started from an argv array (never a shell), waited for
// with a time limit, killed on demand.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/Handles.h"
#include "platform/WinTypes.h"

#define CREATE_NO_WINDOW 0x08000000
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define STILL_ACTIVE 259

// argv is null-terminated UTF-16; argv[0] is looked up on PATH when it contains no "/".
// With CREATE_NO_WINDOW the child's stdin and stdout are /dev/null (stderr is kept).
// With CREATE_NEW_PROCESS_GROUP the child leads a process group of its own, and
// TerminateProcess kills that whole group (whatever the child started goes with it).
// environmentChanges (optional, null-terminated) holds "NAME=value" entries that replace or
// add to the inherited environment for the child alone.
// Returns a process handle or null (GetLastError says why).
HANDLE CreateProcessFromArgv(const WCHAR* const* argv, const WCHAR* directory, DWORD flags,
                             const WCHAR* const* environmentChanges = nullptr);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// A helper program run to completion (see RunHelperProcess).
enum HelperOutcome {
    HelperOutcome_NotStarted,     // no program, or no resources to start it
    HelperOutcome_Exited,         // it ended by itself: see exitCode
    HelperOutcome_TimedOut,       // killed at the time limit
    HelperOutcome_TooMuchOutput,  // killed when it wrote more than allowed
};
struct HelperRun {
    HelperOutcome outcome = HelperOutcome_NotStarted;
    DWORD exitCode = STILL_ACTIVE;  // as GetExitCodeProcess gives it (128 + signal when killed by one)
    std::vector<BYTE> output;      // its stdout; empty unless it exited
};
// Runs argv (no shell) with `input` as its stdin and collects its stdout, at most maxOutput
// bytes; stderr is shared. A child still running after timeLimitMs, or writing more than
// maxOutput, is killed and reaped. For helper programs that keep work which can crash or loop
// out of this process.
HelperRun RunHelperProcess(const WCHAR* const* argv, const void* input, size_t inputSize, size_t maxOutput,
                           DWORD timeLimitMs);
// Kills (SIGKILL) the process if it still runs and reaps it; the exit code becomes `exitCode`.
// A group leader (CREATE_NEW_PROCESS_GROUP) takes its group with it, also when the leader
// itself has already ended.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// POSIX process id behind the handle, 0 for others.
int ProcessIdOf(HANDLE process);
// Full path of an executable found on PATH (or the name itself when it has a "/" and is
// executable); empty when none.
bool FindExecutableOnPath(const char* name, char* pathOut, size_t pathOutSize);
// The same search in the absolute directories of a ":"-separated list (PATH's form); a null or
// empty list finds nothing.
bool FindExecutableInSearchPath(const char* name, const char* searchPath, char* pathOut, size_t pathOutSize);
// Value of an environment variable as a new UTF-16 string (bytes that are not UTF-8 carried
// as in paths), null when unset.
WCHAR* EnvironmentValue(const char* name);
