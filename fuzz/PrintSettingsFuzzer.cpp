// Fuzzes ParseSettingsString: two bytes of page count, then the settings string (UTF-8).
// Checks what the job relies on: at least one range, every page inside the document, and
// nothing in the device mode changed but the five fields the settings may set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PrintSettings.h"
#include "platform/Spooler.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int pageCount = 1 + (data[0] | (data[1] << 8));
    std::u16string settings = ToWideString(std::string(reinterpret_cast<const char*>(data + 2), size - 2));

    DEVMODEW devMode;
    std::memset(&devMode, 0, sizeof(devMode));
    std::memcpy(devMode.dmDeviceName, u"PDF", sizeof(u"PDF"));  // a printer that needs no server
    devMode.dmSize = sizeof(DEVMODEW);
    devMode.dmFields = DM_COPIES | DM_DEFAULTSOURCE | DM_PAPERSIZE;
    DEVMODEW before = devMode;

    PageRangeList ranges;
    PrintOptions options;
    ParseSettingsString(settings.c_str(), pageCount, ranges, options, devMode);

    if (ranges.IsEmpty()) std::abort();
    for (const PageRange& r : ranges) {
        if (r.first < 1 || r.first > pageCount || r.last < 1 || r.last > pageCount) std::abort();
    }
    if (options.parity < PageParity_All || options.parity > PageParity_Odd) std::abort();
    if (options.scaling < PageScaling_None || options.scaling > PageScaling_Fit) std::abort();
    if (devMode.dmCopies < 0 || devMode.dmCopies > 999) std::abort();
    devMode.dmPaperSize = before.dmPaperSize;
    devMode.dmCopies = before.dmCopies;
    devMode.dmDefaultSource = before.dmDefaultSource;
    devMode.dmColor = before.dmColor;
    devMode.dmDuplex = before.dmDuplex;
    if (std::memcmp(&devMode, &before, sizeof(devMode)) != 0) std::abort();
    return 0;
}
