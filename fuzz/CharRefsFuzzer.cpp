// Decodes character references of arbitrary bytes as text and as attribute values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/MarkupTokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t len = 0;
    char* text = ExpandCharRefsToCopy((const char*)data, size, &len);
    if (text && (len > size || strlen(text) > len)) {
        __builtin_trap();
    }
    free(text);
    std::string terminated((const char*)data, size);
    free(ExpandCharRefsToWide(terminated.c_str(), CP_UTF8));
    free(ExpandCharRefsToWide(terminated.c_str(), 1252));
    return 0;
}
