// The print-settings grammar: ranges, parity, scaling and the device-mode fields it sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrintSettings.h"
#include "platform/Spooler.h"

namespace {

// Runs tables of settings strings through ParseSettingsString, PaperCodeFromName, BinCodeFromText
// and FindIgnoredSettings and compares the results with expected values. The parsing tests start
// from the device mode that BaseDevMode builds, so a token that must be ignored shows up as a
// field still at its starting value. A parser row spells out its string, page count and ranges,
// then further fields only as far as the last one that differs from the defaults here. Describe
// turns the input into the label that a failed check prints.
struct SettingsCase {
    const WCHAR* settings;
    int pageCount;
    // First and last page of each range, both inclusive, in the order the string gives them. They
    // are neither sorted nor merged: "2-3,1" expects {2,3} then {1,1}, and "3-1" stays {3,1}.
    std::vector<std::pair<int, int>> ranges;
    // Rows are filled by position, so a new field belongs at the end; one inserted here would
    // shift the values of the longer rows. That is also why the "dpi=600" row repeats 1, 0, 0 and
    // 9 before it reaches 600.
    PageParity parity = PageParity_All;
    PageScaling scaling = PageScaling_Shrink;
    short copies = 1;
    short duplex = 0;
    short color = 0;
    // Must equal the dmPaperSize set in BaseDevMode, since rows without a recognised paper name
    // expect the starting size back.
    short paper = 9;
    short resolution = 0;  // dmPrintQuality and dmYResolution; 0: left alone
};

std::string Describe(const WCHAR* s) {
    // The tables include null rows, which the loop below would dereference. Leaving out the quotes
    // keeps null distinct from an empty string, which prints as a pair of quotes.
    if (!s) return "(null)";
    std::string out;
    // Narrowing each UTF-16 unit to a char keeps ASCII text readable, which is enough for the
    // strings in these tables.
    for (; *s; s++) out += static_cast<char>(*s);
    return "\"" + out + "\"";
}

DEVMODEW BaseDevMode() {
    DEVMODEW dm;
    // Has to come before the assignments below. The zeros it leaves in dmDuplex, dmColor,
    // dmPrintQuality and dmYResolution are what SettingsCase expects by default.
    std::memset(&dm, 0, sizeof(dm));
    dm.dmSize = sizeof(DEVMODEW);
    // DM_DEFAULTSOURCE is left out, which the bin test relies on. The two resolution flags are
    // left out too, so the table can see a dpi token add them.
    dm.dmFields = DM_COPIES | DM_DUPLEX | DM_COLOR | DM_PAPERSIZE;
    dm.dmCopies = 1;
    dm.dmPaperSize = 9;
    return dm;
}

}  // namespace

// With 12 pages, both ends of a range are clamped to 1..12: "0-2" gives 1-2 and "5-99" gives 5-12.
// A string without any valid range selects the whole document. The last valid token of a kind
// wins, so "odd,even" ends as even, while an unknown one does not undo an earlier choice:
// "paper=letter,paper=B5" stays letter.
TEST(ParseSettingsString, Table) {
    const SettingsCase cases[] = {
        {nullptr, 12, {{1, 12}}},
        {u"", 12, {{1, 12}}},
        {u",,,", 12, {{1, 12}}},
        {u"3-1", 12, {{3, 1}}},
        {u"0-2", 12, {{1, 2}}},
        {u"5-99", 12, {{5, 12}}},
        {u"7", 12, {{7, 7}}},
        {u"0", 12, {{1, 1}}},
        {u"-3", 12, {{12, 12}}},      // negative numbers compare as huge unsigned values
        {u"2--1", 12, {{2, 12}}},
        {u"1-3,,5", 12, {{1, 3}, {5, 5}}},
        {u"5-3,odd", 12, {{5, 3}}, PageParity_Odd},
        {u" odd", 12, {{1, 12}}},     // tokens are not trimmed
        {u"ODD", 12, {{1, 12}}, PageParity_Odd},
        {u"odd,even", 12, {{1, 12}}, PageParity_Even},
        {u"noscale", 3, {{1, 3}}, PageParity_All, PageScaling_None},
        {u"FIT", 3, {{1, 3}}, PageParity_All, PageScaling_Fit},
        {u"fit,shrink", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink},
        {u"2x", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 2},
        {u"999x", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 999},
        {u"1000x", 3, {{1, 3}}},
        {u"0x", 3, {{1, 3}}},
        {u"2X", 3, {{1, 3}}},  // the copy pattern's "x" is a literal
        {u"simplex", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, DMDUP_SIMPLEX},
        {u"duplex", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, DMDUP_VERTICAL},
        {u"duplexlong", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, DMDUP_VERTICAL},
        {u"DuplexShort", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, DMDUP_HORIZONTAL},
        {u"color", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, 0, DMCOLOR_COLOR},
        {u"monochrome", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, 0, DMCOLOR_MONOCHROME},
        {u"paper=letter", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, 0, 0, DMPAPER_LETTER},
        {u"PAPER=a3", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, 0, 0, DMPAPER_A3},
        // Unknown or empty paper names change nothing: the size chosen from the document stays.
        {u"paper=B5", 3, {{1, 3}}},
        {u"paper=iso_b5", 3, {{1, 3}}},
        {u"paper=", 3, {{1, 3}}},
        {u"paper= A4", 3, {{1, 3}}},
        {u"paper=letter,paper=B5", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, 0, 0, DMPAPER_LETTER},
        {u"banana,1-2x,3-", 3, {{1, 3}}},
        {u"dpi=600", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, 0, 0, 9, 600},
        {u"DPI=72,dpi=1200", 3, {{1, 3}}, PageParity_All, PageScaling_Shrink, 1, 0, 0, 9, 1200},
        {u"dpi=71", 3, {{1, 3}}},
        {u"dpi=1201", 3, {{1, 3}}},
        {u"dpi=600x600", 3, {{1, 3}}},
        {u"2-3,1,even,fit,3x,duplexshort,monochrome,paper=legal", 3, {{2, 3}, {1, 1}}, PageParity_Even,
         PageScaling_Fit, 3, DMDUP_HORIZONTAL, DMCOLOR_MONOCHROME, DMPAPER_LEGAL},
    };
    for (const auto& c : cases) {
        // Fresh outputs for each row, so nothing one string sets can carry over into the next.
        PageRangeList ranges;
        PrintOptions options;
        DEVMODEW dm = BaseDevMode();
        ParseSettingsString(c.settings, c.pageCount, ranges, options, dm);
        std::string name = Describe(c.settings);
        std::vector<std::pair<int, int>> got;
        for (const PageRange& r : ranges) got.emplace_back(r.first, r.last);
        EXPECT_EQ(got, c.ranges) << name;
        EXPECT_EQ(options.parity, c.parity) << name;
        EXPECT_EQ(options.scaling, c.scaling) << name;
        EXPECT_EQ(dm.dmCopies, c.copies) << name;
        EXPECT_EQ(dm.dmDuplex, c.duplex) << name;
        EXPECT_EQ(dm.dmColor, c.color) << name;
        EXPECT_EQ(dm.dmPaperSize, c.paper) << name;
        EXPECT_EQ(dm.dmPrintQuality, c.resolution) << name;
        EXPECT_EQ(dm.dmYResolution, c.resolution) << name;
        DWORD fields = DM_COPIES | DM_DUPLEX | DM_COLOR | DM_PAPERSIZE;
        // An accepted dpi token raises both flags together; a rejected one such as "dpi=71" must
        // raise neither. Comparing the whole mask also catches a stray flag.
        if (c.resolution) fields |= DM_PRINTQUALITY | DM_YRESOLUTION;
        EXPECT_EQ(dm.dmFields, fields) << name;
    }
}

// Names match in any letter case but are not trimmed: "LEGAL" resolves, "A4 " does not. Unknown,
// empty and null names all give 0.
TEST(PaperCodeFromName, Table) {
    const struct {
        const WCHAR* name;
        WORD code;
    } cases[] = {
        {u"letter", DMPAPER_LETTER}, {u"LEGAL", DMPAPER_LEGAL}, {u"Tabloid", DMPAPER_TABLOID},
        {u"statement", DMPAPER_STATEMENT}, {u"a3", DMPAPER_A3}, {u"A4", DMPAPER_A4}, {u"A5", DMPAPER_A5},
        {u"A4 ", 0}, {u"A6", 0}, {u"", 0}, {nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PaperCodeFromName(c.name), c.code) << Describe(c.name);
}

// Bins need a printer that has some; these cases need none.
TEST(BinCodeFromText, KeepsTheCurrentBinWhenTheNameCannotBeResolved) {
    DEVMODEW dm = BaseDevMode();
    // sizeof counts the terminator as well, so the copied device name is properly ended.
    std::memcpy(dm.dmDeviceName, u"PDF", sizeof(u"PDF"));
    // Differs from both 0 and the requested 3, so getting 4 back shows that the current bin was
    // kept.
    dm.dmDefaultSource = 4;
    // Without DM_DEFAULTSOURCE every bin token is ignored, numbers included.
    EXPECT_EQ(BinCodeFromText(u"3", dm), 4);
    PageRangeList ranges;
    PrintOptions options;
    // The same rule reached through the parser, while DM_DEFAULTSOURCE is still unset.
    ParseSettingsString(u"bin=3", 5, ranges, options, dm);
    EXPECT_EQ(dm.dmDefaultSource, 4);
    // The built-in PDF printer has no bins: a count of 0 keeps the current value.
    dm.dmFields |= DM_DEFAULTSOURCE;
    EXPECT_EQ(BinCodeFromText(u"3", dm), 4);
    EXPECT_EQ(BinCodeFromText(u"Tray 2", dm), 4);
}

// What the grammar ignores, item by item, for vrelprint's warnings; bins against a printer
// only when its device mode is given (this one has none to choose from).
TEST(FindIgnoredSettings, Table) {
    DEVMODEW noBins = BaseDevMode();
    const struct {
        const WCHAR* settings;
        const DEVMODEW* devMode;
        // Items are expected in string order and exactly as typed, including case and the leading
        // space of " odd". The empty item in "banana,,3-" is not reported.
        std::vector<std::pair<std::u16string, std::string>> ignored;
    } cases[] = {
        {nullptr, nullptr, {}},
        {u"1-3,5,odd,fit,2x,duplexshort,monochrome,paper=A4,bin=Tray 2", nullptr, {}},
        {u"paper=iso_b5,paper=,PAPER=a5", nullptr,
         {{u"paper=iso_b5", "unknown paper name (letter, legal, tabloid, statement, A3, A4, A5)"},
          {u"paper=", "unknown paper name (letter, legal, tabloid, statement, A3, A4, A5)"}}},
        {u"0x,1000x,2X, odd,banana,,3-", nullptr,
         {{u"0x", "copies go from 1x to 999x"},
          {u"1000x", "copies go from 1x to 999x"},
          {u"2X", "not a setting"},
          {u" odd", "not a setting"},
          {u"banana", "not a setting"},
          {u"3-", "not a setting"}}},
        {u"bin=2,odd", &noBins, {{u"bin=2", "the printer has no bins to choose from"}}},
        {u"layout=sheet,LAYOUT=book,fontsize=11,fontsize=9.5,fontsize=100,fontsize=x,layout=wide", nullptr,
         {{u"fontsize=100", "font sizes go from 4 to 72 points"},
          {u"fontsize=x", "font sizes go from 4 to 72 points"},
          {u"layout=wide", "not a setting"}}},
        {u"dpi=300,dpi=50,dpi=high", nullptr,
         {{u"dpi=50", "resolutions go from 72 to 1200 dpi"}, {u"dpi=high", "resolutions go from 72 to 1200 dpi"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::u16string, std::string>> got;
        for (const IgnoredSetting& item : FindIgnoredSettings(c.settings, c.devMode)) got.emplace_back(item.item, item.why);
        // The reasons are compared word for word, so rewording a message in FindIgnoredSettings
        // means updating this table.
        EXPECT_EQ(got, c.ignored) << Describe(c.settings);
    }
}
