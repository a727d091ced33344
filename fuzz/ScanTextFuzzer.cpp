// Fuzzes ScanText: the input's first line is the pattern, the rest the text (both forms).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ScanText.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    if (newline == std::string::npos) return 0;
    std::string pattern = input.substr(0, newline);
    std::string text = input.substr(newline + 1);
    // Every directive gets a pointer to a union large enough for any output kind, so that a
    // hostile pattern cannot make ScanText write past its outputs; %s/%S outputs are freed.
    union Output {
        int i;
        float f;
        char c;
        WCHAR w;
        char* s;
        WCHAR* ws;
        char pad[16];
    };
    Output out[8] = {};
    size_t directives = 0;
    for (char c : pattern) directives += c == '%';
    if (directives > 8) return 0;
    const char* end = ScanText(text.c_str(), pattern.c_str(), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                               &out[6], &out[7]);
    if (end && (end < text.c_str() || end > text.c_str() + text.size())) std::abort();
    Output sizedOut[8] = {};
    const char* sized = ScanText(text.data(), text.size(), pattern.c_str(), &sizedOut[0], &sizedOut[1], &sizedOut[2],
                                 &sizedOut[3], &sizedOut[4], &sizedOut[5], &sizedOut[6], &sizedOut[7]);
    if (sized && (sized < text.data() || sized > text.data() + text.size())) std::abort();
    std::u16string widePattern = ToWideString(pattern), wideText = ToWideString(text);
    Output wideOut[8] = {};
    const WCHAR* wideEnd = ScanText(wideText.c_str(), widePattern.c_str(), &wideOut[0], &wideOut[1], &wideOut[2],
                                    &wideOut[3], &wideOut[4], &wideOut[5], &wideOut[6], &wideOut[7]);
    if (wideEnd && (wideEnd < wideText.c_str() || wideEnd > wideText.c_str() + wideText.size())) std::abort();
    // Which outputs hold strings depends on the pattern: free those that %s/%S filled.
    size_t index = 0;
    for (size_t i = 0; i < pattern.size() && index < 8; i++) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) continue;
        char d = pattern[++i];
        if (d == '%' || d == '$' || d == ' ' || d == '_') continue;
        if (d == '?') {
            i++;
            continue;
        }
        while (d >= '0' && d <= '9' && i + 1 < pattern.size()) d = pattern[++i];
        if (d == 's' || d == 'S') {
            std::free(out[index].s);
            std::free(sizedOut[index].s);
            std::free(wideOut[index].ws);
        }
        index++;
    }
    return 0;
}
