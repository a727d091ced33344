// MessageBoxW as one line on stderr, or handed to a sink the program chose.
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CodePages.h"

static std::atomic<MessageBoxSink> messageBoxSink{nullptr};

void SetMessageBoxSink(MessageBoxSink sink) { messageBoxSink.store(sink); }

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    MessageBoxSink sink = messageBoxSink.load();
    if (sink) {
        sink(caption, text, type);
        return IDOK;
    }
    std::string line = caption ? Utf16ToUtf8(caption) : std::string();
    // A caption that is a sentence ("Printing problem.") is followed by the text as the next
    // sentence; a bare caption ("Warning") by a colon.
    if (!line.empty()) line += std::strchr(".!?:", line.back()) ? " " : ": ";
    if (text) line += Utf16ToUtf8(text);
    // A message is one line, whatever line breaks the text had.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);  // one call: lines of concurrent boxes do not interleave
    std::fflush(stderr);
    return IDOK;
}
