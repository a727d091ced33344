// Fuzzes SplitText and the wide FormatText with string and number arguments only where the
// format asks for them: the harness passes a format built from the input whose directives
// are limited to %s, %d, %c and %%, so every argument matches its directive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\x01');
    std::string first = input.substr(0, split);
    std::string second = split == std::string::npos ? "," : input.substr(split + 1);
    std::u16string text = ToWideString(first), separator = ToWideString(second);

    TextList pieces;
    size_t added = SplitText(text.c_str(), separator.c_str(), pieces);
    if (added != pieces.Size()) std::abort();
    for (WCHAR* piece : pieces) {
        if (!piece || !*piece) std::abort();  // empty pieces are skipped
    }
    ByteTextList bytePieces;
    SplitText(first.c_str(), second.c_str(), bytePieces);

    // Keep flags, widths and precisions from the input but force the conversion letters.
    std::u16string format;
    int directives = 0;
    for (size_t i = 0; i < text.size(); i++) {
        WCHAR c = text[i];
        if (c != u'%') {
            format += c;
            continue;
        }
        format += u'%';
        size_t j = i + 1;
        while (j < text.size() && j < i + 6 && (text[j] == u'-' || text[j] == u'.' || (text[j] >= u'0' && text[j] <= u'9')))
            format += text[j++];
        static const char16_t kLetters[] = u"sdc%";
        format += kLetters[directives % 4];
        directives++;
        i = j - 1;
        if (directives >= 4) break;
    }
    // Arguments in the order of the letters: %s, %d, %c ("%%" takes none).
    WCHAR* formatted = FormatText(format.c_str(), text.c_str(), static_cast<int>(size), static_cast<int>(u'x'));
    std::free(formatted);
    return 0;
}
