// Keeps what a shared library writes to the C stream stderr off the user's terminal.
#pragma once

// Makes `stderr`, as the loaded shared library whose file name begins with `libraryName`
// ("libunarr.so") sees it, a stream of ours that drops what is written; the program and
// every other library keep the real stderr. For libraries that print debug lines and
// warnings unasked and offer no way to turn them off. Idempotent and thread-safe; false when
// no such library is loaded or it does not use stderr.
bool SilenceLibraryStderr(const char* libraryName);
