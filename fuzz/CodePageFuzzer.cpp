// Fuzzes the code-page conversions: decode with a code page chosen by the first byte,
// re-encode, and check the length conventions hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/CodePages.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const UINT kCodePages[] = {65001, 1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874,  932,
                                      936,   949,  950,  20866, 28592, 20127, 50220, 54936, 65000, 1200, 437, 10000};
    if (size < 1) return 0;
    UINT codePage = kCodePages[data[0] % (sizeof(kCodePages) / sizeof(kCodePages[0]))];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    int length = static_cast<int>(size - 1);
    if (length == 0) return 0;
    for (DWORD flags : {DWORD{0}, DWORD{MB_ERR_INVALID_CHARS}}) {
        int needed = MultiByteToWideChar(codePage, flags, bytes, length, nullptr, 0);
        if (needed <= 0) continue;
        std::u16string wide(static_cast<size_t>(needed), u'\0');
        if (MultiByteToWideChar(codePage, flags, bytes, length, wide.data(), needed) != needed) std::abort();
        BOOL usedDefault = FALSE;
        int back = WideCharToMultiByte(codePage, 0, wide.data(), needed, nullptr, 0, nullptr, &usedDefault);
        if (back > 0) {
            std::string narrow(static_cast<size_t>(back), '\0');
            if (WideCharToMultiByte(codePage, 0, wide.data(), needed, narrow.data(), back, nullptr, &usedDefault) != back)
                std::abort();
        }
    }
    std::string terminated(bytes, static_cast<size_t>(length));
    std::free(RecodeToUtf8(terminated.c_str(), codePage));
    WCHAR fixed[kWideFixedUnits];
    if (Utf8ToWideFixed(bytes, static_cast<size_t>(length), fixed) >= kWideFixedUnits) std::abort();
    GuessCodePage(bytes, static_cast<size_t>(length));
    return 0;
}
