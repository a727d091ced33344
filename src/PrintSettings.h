// The print-settings string: page ranges, parity, scaling and printer options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Spooler.h"
#include "utils/InlineVec.h"

// 1-based; first may be greater than last (printed backwards).
struct PageRange {
    int32_t first = 0;
    int32_t last = 0;
};

using PageRangeList = InlineVec<PageRange>;

enum PageParity : int32_t {
    PageParity_All = 0,
    PageParity_Even = 1,
    PageParity_Odd = 2,
};

enum PageScaling : int32_t {
    PageScaling_None = 0,
    PageScaling_Shrink = 1,
    PageScaling_Fit = 2,
};

struct PrintOptions {
    PageParity parity = PageParity_All;
    PageScaling scaling = PageScaling_Shrink;
};

// Appends the ranges the settings name (at least one) and applies the options; changes only
// dmPaperSize, dmCopies, dmDefaultSource, dmColor and dmDuplex of `devMode`. Never fails:
// unknown tokens (unknown paper names and copy counts out of range among them) are ignored.
// `ranges` is expected empty.
void ParseSettingsString(const WCHAR* settings, int pageCount, PageRangeList& ranges, PrintOptions& options,
                         DEVMODEW& devMode);

enum PageLayout : int32_t {
    PageLayout_Book = 0,   // the document's own pages
    PageLayout_Sheet = 1,  // reflowable documents laid out again for the printer's sheet
};

struct LayoutSettings {
    PageLayout layout = PageLayout_Book;
    float fontPoints = 11;  // body text of a sheet layout
};

// The "layout=sheet", "layout=book" and "fontsize=N" items (N in points, 4 to 72; others are
// ignored) of a settings string; the last of each kind counts.
LayoutSettings ParseLayoutSettings(const WCHAR* settings);

// dmPaperSize for a paper name, 0 for an unknown one.
WORD PaperCodeFromName(const WCHAR* name);

// dmDefaultSource for a bin given by name or number; the current value when neither matches.
WORD BinCodeFromText(const WCHAR* text, const DEVMODEW& devMode);
// The bin a "bin=" text names on the device mode's printer; false when it names none (or the
// printer has no bins to choose from).
bool FindBinCode(const WCHAR* text, const DEVMODEW& devMode, WORD* code);

// An item of the settings string that ParseSettingsString ignores, and why.
struct IgnoredSetting {
    std::u16string item;
    const char* why;
};
// Every ignored item in order, for callers that tell their user (the parser stays silent).
// "bin=" items are checked against the printer of `devMode` when one is given.
std::vector<IgnoredSetting> FindIgnoredSettings(const WCHAR* settings, const DEVMODEW* devMode);
