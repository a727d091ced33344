// Paper lookups shared by the printers.
#include "platform/PrinterCapabilities.h"

#include <cstdlib>

#include "platform/CodePages.h"
#include "platform/Spooler.h"

// Keeps a fixed table of paper sizes and looks papers up by code or by size, either in that table
// or in one printer's own list. The size lookups share one tolerant comparison, and each lookup
// returns the first match in list order or null. The results are pointers into the table or into
// the printer's list, so those from a printer hold only while its list is unchanged.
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

// Each side may be off by 100 units, and the sides may be swapped: 29700 by 21050 matches A4 by
// the second test, as 29700 equals the length and 21050 is 50 off the width.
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

std::string SpoolerUtf8FromWide(const WCHAR* text) { return text ? Utf16ToUtf8(text) : std::string(); }

std::u16string SpoolerWideFromUtf8(const std::string& text) { return Utf8ToUtf16(text); }
