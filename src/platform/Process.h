// Child processes over posix_spawn: started from an argv array (never a shell), waited for
// with a time limit, killed on demand.
#pragma once

#include "platform/Handles.h"
#include "platform/WinTypes.h"

#define CREATE_NO_WINDOW 0x08000000
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define STILL_ACTIVE 259

// argv is null-terminated UTF-16; argv[0] is looked up on PATH when it contains no "/".
// With CREATE_NO_WINDOW the child's stdin and stdout are /dev/null (stderr is kept).
// Returns a process handle or null (GetLastError says why).
HANDLE CreateProcessFromArgv(const WCHAR* const* argv, const WCHAR* directory, DWORD flags);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Kills (SIGKILL) the process if it still runs and reaps it; the exit code becomes `exitCode`.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// POSIX process id behind the handle, 0 for others.
int ProcessIdOf(HANDLE process);
// Full path of an executable found on PATH (or the name itself when it has a "/" and is
// executable); empty when none.
bool FindExecutableOnPath(const char* name, char* pathOut, size_t pathOutSize);
// Value of an environment variable as a new UTF-16 string (bytes that are not UTF-8 carried
// as in paths), null when unset.
WCHAR* EnvironmentValue(const char* name);
