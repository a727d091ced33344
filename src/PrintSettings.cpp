// Parsing of the print-settings string into ranges, options and device-mode fields.
#include "PrintSettings.h"

#include <memory>

#include "utils/ScanText.h"
#include "utils/TextUtils.h"

// A page number as the settings give it, kept inside 1..pageCount. Compared as unsigned,
// so every negative value becomes the page count.
static int32_t NormalisePageNo(int32_t n, int pageCount) {
    if (n == 0) return 1;
    if (static_cast<uint32_t>(n) > static_cast<uint32_t>(pageCount)) return pageCount;
    return n;
}

void ParseSettingsString(const WCHAR* settings, int pageCount, PageRangeList& ranges, PrintOptions& options,
                         DEVMODEW& devMode) {
    TextList tokens;
    if (settings) SplitText(settings, u",", tokens);
    for (const WCHAR* token : tokens) {
        int first = 0, last = 0, copies = 0;
        if (ScanText(token, u"%d-%d%$", &first, &last)) {
            ranges.AddLast(PageRange{NormalisePageNo(first, pageCount), NormalisePageNo(last, pageCount)});
        } else if (ScanText(token, u"%d%$", &first)) {
            int32_t n = NormalisePageNo(first, pageCount);
            ranges.AddLast(PageRange{n, n});
        } else if (SameTextIgnoringCase(token, u"even")) {
            options.parity = PageParity_Even;
        } else if (SameTextIgnoringCase(token, u"odd")) {
            options.parity = PageParity_Odd;
        } else if (SameTextIgnoringCase(token, u"noscale")) {
            options.scaling = PageScaling_None;
        } else if (SameTextIgnoringCase(token, u"shrink")) {
            options.scaling = PageScaling_Shrink;
        } else if (SameTextIgnoringCase(token, u"fit")) {
            options.scaling = PageScaling_Fit;
        } else if (ScanText(token, u"%dx%$", &copies) && copies >= 1 && copies <= 999) {
            devMode.dmCopies = static_cast<short>(copies);
        } else if (SameTextIgnoringCase(token, u"simplex")) {
            devMode.dmDuplex = DMDUP_SIMPLEX;
        } else if (SameTextIgnoringCase(token, u"duplex") || SameTextIgnoringCase(token, u"duplexlong")) {
            devMode.dmDuplex = DMDUP_VERTICAL;
        } else if (SameTextIgnoringCase(token, u"duplexshort")) {
            devMode.dmDuplex = DMDUP_HORIZONTAL;
        } else if (SameTextIgnoringCase(token, u"color")) {
            devMode.dmColor = DMCOLOR_COLOR;
        } else if (SameTextIgnoringCase(token, u"monochrome")) {
            devMode.dmColor = DMCOLOR_MONOCHROME;
        } else if (HasPrefixIgnoringCase(token, u"bin=")) {
            devMode.dmDefaultSource = static_cast<short>(BinCodeFromText(token + 4, devMode));
        } else if (HasPrefixIgnoringCase(token, u"paper=")) {
            devMode.dmPaperSize = static_cast<short>(PaperCodeFromName(token + 6));
        }
    }
    if (ranges.IsEmpty()) ranges.AddLast(PageRange{1, pageCount});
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

WORD BinCodeFromText(const WCHAR* text, const DEVMODEW& devMode) {
    WORD current = static_cast<WORD>(devMode.dmDefaultSource);
    if (!(devMode.dmFields & DM_DEFAULTSOURCE)) return current;
    const WCHAR* device = devMode.dmDeviceName;
    int binCount = DeviceCapabilitiesW(device, nullptr, DC_BINS, nullptr, nullptr);
    int nameCount = DeviceCapabilitiesW(device, nullptr, DC_BINNAMES, nullptr, nullptr);
    if (binCount != nameCount || binCount <= 0) return current;

    const size_t nameUnits = 24;
    std::unique_ptr<WORD[]> bins(new (std::nothrow) WORD[binCount]());
    std::unique_ptr<WCHAR[]> names(new (std::nothrow) WCHAR[binCount * nameUnits + 1]());
    if (!bins || !names) return current;
    int gotBins = DeviceCapabilitiesW(device, nullptr, DC_BINS, reinterpret_cast<LPWSTR>(bins.get()), nullptr);
    int gotNames = DeviceCapabilitiesW(device, nullptr, DC_BINNAMES, names.get(), nullptr);
    // A printer whose bins changed between the calls could report more than fits.
    if (gotBins != binCount || gotNames != nameCount) return current;

    for (int i = 0; i < nameCount; i++) {
        // A name that fills all 24 units has no terminator of its own.
        WCHAR name[nameUnits + 1] = {};
        for (size_t k = 0; k < nameUnits; k++) name[k] = names[i * nameUnits + k];
        if (SameTextIgnoringSpaceAndCase(name, text)) return bins[i];
    }
    unsigned number = 0;
    if (ScanText(text, u"%u%$", &number)) return static_cast<WORD>(number);
    return current;
}

LayoutSettings ParseLayoutSettings(const WCHAR* settings) {
    LayoutSettings layout;
    TextList tokens;
    if (settings) SplitText(settings, u",", tokens);
    for (const WCHAR* token : tokens) {
        float points = 0;
        if (SameTextIgnoringCase(token, u"layout=sheet")) {
            layout.layout = PageLayout_Sheet;
        } else if (SameTextIgnoringCase(token, u"layout=book")) {
            layout.layout = PageLayout_Book;
        } else if (HasPrefixIgnoringCase(token, u"fontsize=") && ScanText(token + 9, u"%f%$", &points) &&
                   points >= 4 && points <= 72) {
            layout.fontPoints = points;
        }
    }
    return layout;
}
