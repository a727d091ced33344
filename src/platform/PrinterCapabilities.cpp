// Paper lookups shared by the printers.
#include "platform/PrinterCapabilities.h"

#include <cstdlib>

#include "platform/Spooler.h"

const StandardPaper kStandardPapers[7] = {
    {DMPAPER_A4, "A4", "iso_a4_210x297mm", 21000, 29700},
    {DMPAPER_LETTER, "Letter", "na_letter_8.5x11in", 21590, 27940},
    {DMPAPER_LEGAL, "Legal", "na_legal_8.5x14in", 21590, 35560},
    {DMPAPER_A3, "A3", "iso_a3_297x420mm", 29700, 42000},
    {DMPAPER_A5, "A5", "iso_a5_148x210mm", 14800, 21000},
    {DMPAPER_TABLOID, "Tabloid", "na_ledger_11x17in", 27940, 43180},
    {DMPAPER_STATEMENT, "Statement", "na_invoice_5.5x8.5in", 13970, 21590},
};

namespace {
// Sizes from different sources (PWG names, inches converted to mm) differ by rounding.
constexpr int kSizeTolerance = 100;

bool SameSize(int w1, int l1, int w2, int l2) {
    return (std::abs(w1 - w2) <= kSizeTolerance && std::abs(l1 - l2) <= kSizeTolerance) ||
           (std::abs(w1 - l2) <= kSizeTolerance && std::abs(l1 - w2) <= kSizeTolerance);
}
}  // namespace

const StandardPaper* StandardPaperBySize(int width, int length) {
    for (const StandardPaper& paper : kStandardPapers) {
        if (SameSize(paper.width, paper.length, width, length)) return &paper;
    }
    return nullptr;
}

const StandardPaper* StandardPaperByCode(int code) {
    for (const StandardPaper& paper : kStandardPapers) {
        if (paper.code == code) return &paper;
    }
    return nullptr;
}

const PaperInfo* PrinterCapabilities::FindPaperByCode(int code) const {
    for (const PaperInfo& paper : papers) {
        if (paper.code == code) return &paper;
    }
    return nullptr;
}

const PaperInfo* PrinterCapabilities::FindPaperBySize(int width, int length) const {
    for (const PaperInfo& paper : papers) {
        if (SameSize(paper.width, paper.length, width, length)) return &paper;
    }
    return nullptr;
}

std::string SpoolerUtf8FromWide(const WCHAR* text) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; text[i]; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string SpoolerWideFromUtf8(const std::string& text) {
    std::u16string out;
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char b = (unsigned char)text[i];
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t c = 0xFFFD;
        size_t used = 1;
        if (extra == 0) {
            c = b;
        } else if (extra > 0 && i + extra < n) {
            uint32_t value = b & (0x3F >> extra);
            bool valid = true;
            for (int k = 1; k <= extra; k++) {
                unsigned char next = (unsigned char)text[i + k];
                if ((next & 0xC0) != 0x80) valid = false;
                value = (value << 6) | (next & 0x3F);
            }
            if (valid && value <= 0x10FFFF) {
                c = value;
                used = extra + 1;
            }
        }
        i += used;
        if (c >= 0x10000) {
            out += (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)c;
        }
    }
    return out;
}
