// Parsing of the print-settings string into ranges, options and device-mode fields.
#include "PrintSettings.h"

#include <memory>

#include "utils/ScanText.h"
#include "utils/TextUtils.h"

// A page number as the settings give it, kept inside 1..pageCount. Compared as unsigned,
// so every negative value becomes the page count.
static int32_t NormalisePageNo(int32_t n, int pageCount) {
    // Zero needs its own case because the test below would let it through, and pages count from 1.
    if (n == 0) return 1;
    // With 10 pages, 7 stays 7, while 12 and -1 both become 10.
    if (static_cast<uint32_t>(n) > static_cast<uint32_t>(pageCount)) return pageCount;
    return n;
}

namespace {

// What one token of the settings string means; the first rule that matches wins.
enum TokenKind {
    TokenKind_Range,
    TokenKind_Page,
    TokenKind_Even,
    TokenKind_Odd,
    TokenKind_NoScale,
    TokenKind_Shrink,
    TokenKind_Fit,
    TokenKind_Copies,
    TokenKind_Simplex,
    TokenKind_DuplexLong,
    TokenKind_DuplexShort,
    TokenKind_Color,
    TokenKind_Monochrome,
    TokenKind_Bin,
    TokenKind_Paper,
    // Read by ParseLayoutSettings only.
    TokenKind_LayoutSheet,
    TokenKind_LayoutBook,
    TokenKind_FontSize,
    TokenKind_Resolution,  // "dpi=N": the PDF printer draws at any; real printers keep theirs
    // Ignored tokens, by why.
    TokenKind_CopiesOutOfRange,
    TokenKind_UnknownPaper,
    TokenKind_FontSizeOutOfRange,
    TokenKind_ResolutionOutOfRange,
    // The default of a new Token, kept when no rule in ClassifyToken applies.
    TokenKind_Unknown,
};

// The kind decides which of the other fields mean anything, so read only those that belong to it.
struct Token {
    TokenKind kind = TokenKind_Unknown;
    // A single page fills only first, and "dpi=N" keeps its number there too.
    int first = 0, last = 0;  // the range, the page or the copy count
    WORD paper = 0;
    float points = 0;  // the font size
    // Points into the text being classified, so it is valid only as long as the token list that
    // holds that text.
    const WCHAR* rest = nullptr;  // the text after "bin="
};

// ParseSettingsString, FindIgnoredSettings and ParseLayoutSettings all classify through here, so
// they agree on what counts as valid. A new kind must be considered in each of their branches.
Token ClassifyToken(const WCHAR* text) {
    Token token;
    static const struct {
        const WCHAR* word;
        TokenKind kind;
    } words[] = {
        {u"even", TokenKind_Even},          {u"odd", TokenKind_Odd},
        {u"noscale", TokenKind_NoScale},    {u"shrink", TokenKind_Shrink},
        {u"fit", TokenKind_Fit},            {u"simplex", TokenKind_Simplex},
        {u"duplex", TokenKind_DuplexLong},  {u"duplexlong", TokenKind_DuplexLong},
        {u"duplexshort", TokenKind_DuplexShort}, {u"color", TokenKind_Color},
        {u"monochrome", TokenKind_Monochrome},   {u"layout=sheet", TokenKind_LayoutSheet},
        {u"layout=book", TokenKind_LayoutBook},
    };
    if (ScanText(text, u"%d-%d%$", &token.first, &token.last)) {
        token.kind = TokenKind_Range;
        return token;
    }
    if (ScanText(text, u"%d%$", &token.first)) {
        token.kind = TokenKind_Page;
        return token;
    }
    // Words are compared whole, so "duplex" does not catch "duplexshort", and "layout=other"
    // matches nothing and ends as unknown.
    for (const auto& word : words) {
        if (SameTextIgnoringCase(text, word.word)) {
            token.kind = word.kind;
            return token;
        }
    }
    if (ScanText(text, u"%dx%$", &token.first)) {
        // "1x" and "999x" are accepted, "0x" and "1000x" are not. The limit also keeps the count
        // within the short that dmCopies is.
        token.kind = token.first >= 1 && token.first <= 999 ? TokenKind_Copies : TokenKind_CopiesOutOfRange;
    } else if (HasPrefixIgnoringCase(text, u"bin=")) {
        token.kind = TokenKind_Bin;
        token.rest = text + 4;
    } else if (HasPrefixIgnoringCase(text, u"paper=")) {
        token.paper = PaperCodeFromName(text + 6);
        // PaperCodeFromName returns 0 for an unknown name, which no DMPAPER code uses.
        token.kind = token.paper ? TokenKind_Paper : TokenKind_UnknownPaper;
    } else if (HasPrefixIgnoringCase(text, u"fontsize=")) {
        bool number = ScanText(text + 9, u"%f%$", &token.points);
        // The scan result is tested first, so points counts only after a full match. Text that is
        // no number, as in "fontsize=big", lands in the out-of-range kind as well, not in the
        // unknown one.
        token.kind = number && token.points >= 4 && token.points <= 72 ? TokenKind_FontSize
                                                                       : TokenKind_FontSizeOutOfRange;
    } else if (HasPrefixIgnoringCase(text, u"dpi=")) {
        bool number = ScanText(text + 4, u"%d%$", &token.first);
        token.kind = number && token.first >= 72 && token.first <= 1200 ? TokenKind_Resolution
                                                                        : TokenKind_ResolutionOutOfRange;
    }
    return token;
}

}  // namespace

void ParseSettingsString(const WCHAR* settings, int pageCount, PageRangeList& ranges, PrintOptions& options,
                         DEVMODEW& devMode) {
    TextList tokens;
    // Null settings leave the list empty, so the options keep their values and the whole document
    // is selected at the end.
    if (settings) SplitText(settings, u",", tokens);
    for (const WCHAR* text : tokens) {
        Token token = ClassifyToken(text);
        switch (token.kind) {
        case TokenKind_Range:
            // Each end is limited by itself and the order is kept: with 10 pages, "5-99" becomes 5
            // to 10 and "8-3" stays 8 to 3, which prints backwards.
            ranges.AddLast(PageRange{NormalisePageNo(token.first, pageCount), NormalisePageNo(token.last, pageCount)});
            break;
        case TokenKind_Page: {
            int32_t n = NormalisePageNo(token.first, pageCount);
            ranges.AddLast(PageRange{n, n});
            break;
        }
        // Parity, scaling and the device-mode items are overwritten by later ones, so "even,odd"
        // ends as odd, whereas ranges add up.
        case TokenKind_Even: options.parity = PageParity_Even; break;
        case TokenKind_Odd: options.parity = PageParity_Odd; break;
        case TokenKind_NoScale: options.scaling = PageScaling_None; break;
        case TokenKind_Shrink: options.scaling = PageScaling_Shrink; break;
        case TokenKind_Fit: options.scaling = PageScaling_Fit; break;
        case TokenKind_Copies: devMode.dmCopies = static_cast<short>(token.first); break;
        case TokenKind_Simplex: devMode.dmDuplex = DMDUP_SIMPLEX; break;
        // DMDUP_VERTICAL means binding on the long edge and DMDUP_HORIZONTAL on the short edge,
        // whatever the names suggest.
        case TokenKind_DuplexLong: devMode.dmDuplex = DMDUP_VERTICAL; break;
        case TokenKind_DuplexShort: devMode.dmDuplex = DMDUP_HORIZONTAL; break;
        case TokenKind_Color: devMode.dmColor = DMCOLOR_COLOR; break;
        case TokenKind_Monochrome: devMode.dmColor = DMCOLOR_MONOCHROME; break;
        case TokenKind_Bin: devMode.dmDefaultSource = static_cast<short>(BinCodeFromText(token.rest, devMode)); break;
        // An unknown paper name is ignored like any other unknown token: writing 0 would drop
        // the paper chosen from the document for the printer's default.
        case TokenKind_Paper: devMode.dmPaperSize = static_cast<short>(token.paper); break;
        case TokenKind_Resolution:
            // A positive dmPrintQuality is a resolution in dpi, while negative values name quality
            // levels. The range of 72 to 1200 checked by ClassifyToken keeps the number positive
            // and within a short.
            devMode.dmPrintQuality = static_cast<short>(token.first);
            devMode.dmYResolution = static_cast<short>(token.first);
            devMode.dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
            break;
        default: break;  // layout items (ParseLayoutSettings) and ignored ones
        }
    }
    // Settings such as "odd,2x" name no pages, so the whole document becomes the range and parity
    // remains a separate choice in the options.
    if (ranges.IsEmpty()) ranges.AddLast(PageRange{1, pageCount});
}

std::vector<IgnoredSetting> FindIgnoredSettings(const WCHAR* settings, const DEVMODEW* devMode) {
    std::vector<IgnoredSetting> ignored;
    TextList tokens;
    if (settings) SplitText(settings, u",", tokens);
    // For "0x,fit,a4" the result holds "0x" for its count and "a4" as not a setting, since a paper
    // name needs "paper=" before it.
    for (const WCHAR* text : tokens) {
        Token token = ClassifyToken(text);
        const char* why = nullptr;
        // Only a place for FindBinCode to write to; here just its success matters.
        WORD bin = 0;
        switch (token.kind) {
        case TokenKind_CopiesOutOfRange: why = "copies go from 1x to 999x"; break;
        case TokenKind_UnknownPaper: why = "unknown paper name (letter, legal, tabloid, statement, A3, A4, A5)"; break;
        case TokenKind_FontSizeOutOfRange: why = "font sizes go from 4 to 72 points"; break;
        case TokenKind_ResolutionOutOfRange: why = "resolutions go from 72 to 1200 dpi"; break;
        case TokenKind_Unknown: why = "not a setting"; break;
        case TokenKind_Bin:
            // Tested before FindBinCode, which also returns false in this case and would lead to
            // the less exact reason. Without a device mode neither test runs and the item is not
            // reported.
            if (devMode && !(devMode->dmFields & DM_DEFAULTSOURCE)) {
                why = "the printer has no bins to choose from";
            } else if (devMode && !FindBinCode(token.rest, *devMode, &bin)) {
                why = "the printer has no such bin";
            }
            break;
        default: break;
        }
        // The item is copied into a string of its own because the token list ends with this
        // function, while why points to a literal that lasts.
        if (why) ignored.push_back(IgnoredSetting{text, why});
    }
    return ignored;
}

WORD PaperCodeFromName(const WCHAR* name) {
    static const struct {
        const WCHAR* name;
        WORD code;
    } papers[] = {
        {u"letter", DMPAPER_LETTER}, {u"legal", DMPAPER_LEGAL}, {u"tabloid", DMPAPER_TABLOID},
        {u"statement", DMPAPER_STATEMENT}, {u"A3", DMPAPER_A3}, {u"A4", DMPAPER_A4}, {u"A5", DMPAPER_A5},
    };
    for (const auto& paper : papers) {
        if (SameTextIgnoringCase(name, paper.name)) return paper.code;
    }
    return 0;
}

bool FindBinCode(const WCHAR* text, const DEVMODEW& devMode, WORD* code) {
    // Without this flag the device mode has no paper source to select, so even a plain number is
    // refused.
    if (!(devMode.dmFields & DM_DEFAULTSOURCE)) return false;
    const WCHAR* device = devMode.dmDeviceName;
    // Without an output buffer the call returns the number of entries, or -1 on failure.
    int binCount = DeviceCapabilitiesW(device, nullptr, DC_BINS, nullptr, nullptr);
    int nameCount = DeviceCapabilitiesW(device, nullptr, DC_BINNAMES, nullptr, nullptr);
    // Codes and names are paired by index, so lists of different length are unusable. The second
    // test also stops a failure reported by both calls and a printer with no bins.
    if (binCount != nameCount || binCount <= 0) return false;

    // DC_BINNAMES fills fixed slots of 24 characters for each name, so name i starts at unit i *
    // 24; the third one starts at 48.
    const size_t nameUnits = 24;
    std::unique_ptr<WORD[]> bins(new (std::nothrow) WORD[binCount]());
    std::unique_ptr<WCHAR[]> names(new (std::nothrow) WCHAR[binCount * nameUnits + 1]());
    if (!bins || !names) return false;
    // The function takes each output array as LPWSTR, but for DC_BINS it writes WORD values, hence
    // the cast.
    int gotBins = DeviceCapabilitiesW(device, nullptr, DC_BINS, reinterpret_cast<LPWSTR>(bins.get()), nullptr);
    int gotNames = DeviceCapabilitiesW(device, nullptr, DC_BINNAMES, names.get(), nullptr);
    // A printer whose bins changed between the calls could report more than fits.
    if (gotBins != binCount || gotNames != nameCount) return false;

    for (int i = 0; i < nameCount; i++) {
        // A name that fills all 24 units has no terminator of its own.
        WCHAR name[nameUnits + 1] = {};
        for (size_t k = 0; k < nameUnits; k++) name[k] = names[i * nameUnits + k];
        // Names are tried before numbers, so a bin that is called "2" wins over the code 2.
        if (SameTextIgnoringSpaceAndCase(name, text)) {
            *code = bins[i];
            return true;
        }
    }
    unsigned number = 0;
    // The number is taken as the bin code itself and not as a position in the list.
    if (ScanText(text, u"%u%$", &number)) {
        *code = static_cast<WORD>(number);
        return true;
    }
    return false;
}

WORD BinCodeFromText(const WCHAR* text, const DEVMODEW& devMode) {
    // Starts from the current source. FindBinCode writes the code only on success, so its result
    // can be ignored and an unknown bin leaves the setting as it was.
    WORD code = static_cast<WORD>(devMode.dmDefaultSource);
    FindBinCode(text, devMode, &code);
    return code;
}

LayoutSettings ParseLayoutSettings(const WCHAR* settings) {
    LayoutSettings layout;
    TextList tokens;
    if (settings) SplitText(settings, u",", tokens);
    for (const WCHAR* text : tokens) {
        Token token = ClassifyToken(text);
        if (token.kind == TokenKind_LayoutSheet) {
            layout.layout = PageLayout_Sheet;
        } else if (token.kind == TokenKind_LayoutBook) {
            layout.layout = PageLayout_Book;
        } else if (token.kind == TokenKind_FontSize) {
            // Sizes outside the limits have another kind and do not get here, so
            // "fontsize=12,fontsize=100" keeps 12.
            layout.fontPoints = token.points;
        }
    }
    return layout;
}
