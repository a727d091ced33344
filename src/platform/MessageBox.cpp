// MessageBoxW as one line on stderr, or handed to a sink the program chose.
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "utils/TextUtils.h"

static std::atomic<MessageBoxSink> messageBoxSink{nullptr};

void SetMessageBoxSink(MessageBoxSink sink) { messageBoxSink.store(sink); }

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    MessageBoxSink sink = messageBoxSink.load();
    if (sink) {
        sink(caption, text, type);
        return IDOK;
    }
    std::string line = ToUtf8String(caption);
    if (!line.empty()) line += ": ";
    line += ToUtf8String(text);
    // A message is one line, whatever line breaks the text had.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);  // one call: lines of concurrent boxes do not interleave
    std::fflush(stderr);
    return IDOK;
}
