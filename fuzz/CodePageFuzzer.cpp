// Fuzzes the code-page conversions: decode with a code page chosen by the first byte,
// re-encode, and check the length conventions hold; and the UTF-8/UTF-16 codec's promises
// (file names survive the trip, text comes out well-formed, lengths agree).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/CodePages.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

void CheckCodec(std::string_view bytes) {
    // File names: every byte string comes back as it was.
    if (Utf16ToUtf8(Utf8ToUtf16(bytes, Utf8Errors_EscapeBytes), Utf8Errors_EscapeBytes) != bytes) std::abort();
    // Text: well-formed input comes back, anything comes out well-formed, lengths agree.
    std::u16string text = Utf8ToUtf16(bytes);
    std::string back = Utf16ToUtf8(text);
    if (IsValidUtf8(bytes) != (back == bytes)) std::abort();
    if (!IsValidUtf8(back) || Utf16LengthOfUtf8(bytes) != text.size()) std::abort();
    // The same bytes as UTF-16 units: the UTF-8 made of them is well-formed and, without
    // unpaired surrogates, decodes to the same units.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); i++)
        units[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    std::string utf8 = Utf16ToUtf8(units);
    if (!IsValidUtf8(utf8)) std::abort();
    bool paired = true;
    for (size_t i = 0; i < units.size();) {
        DecodedChar c = DecodeUtf16Char(units.data() + i, units.size() - i);
        paired = paired && c.valid;
        i += c.length;
    }
    if (paired && Utf8ToUtf16(utf8) != units) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckCodec(std::string_view(reinterpret_cast<const char*>(data), size));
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
