// The message catalogue: English UTF-8 texts in, UTF-16 texts out, converted once and kept.
#include "Messages.h"

#include <cstring>
#include <mutex>

#include "platform/MessageBox.h"
#include "utils/TextUtils.h"

namespace {

// A message's identity is its index here.
const char* const kCatalogue[] = {
    "Printing problem.",
    "Cannot print this file",
    "Printer with given name doesn't exist",
    "Could not obtain Printer properties",
    "Couldn't initialize printer",
    "Warning",
};
constexpr int kCatalogueSize = static_cast<int>(sizeof(kCatalogue) / sizeof(kCatalogue[0]));

const char* const kLanguageCodes[] = {"en"};

constexpr int kSideCacheSize = 64;

struct CatalogueState {
    const char* languageCode = nullptr;
    int languageIndex = -1;
    // Per catalogue entry: converted yet, and the conversion (null when it failed).
    bool converted[kCatalogueSize] = {};
    WCHAR* texts[kCatalogueSize] = {};
    struct SideEntry {
        const char* address;
        WCHAR* text;
    } side[kSideCacheSize] = {};
    int sideCount = 0;
};

// Process-wide and never freed, as converted texts are handed out without ownership.
CatalogueState& State() {
    static auto* state = new CatalogueState();
    return *state;
}

// Hosts may print from several threads at once; the lookups must not race on the caches.
std::mutex catalogueLock;

}  // namespace

const WCHAR* LookupMessage(const char* text) {
    if (!text) return nullptr;
    std::lock_guard<std::mutex> guard(catalogueLock);
    CatalogueState& state = State();
    if (state.languageIndex < 0) {
        state.languageIndex = 0;
        state.languageCode = kLanguageCodes[0];
    }
    for (int i = 0; i < kCatalogueSize; i++) {
        if (kCatalogue[i] != text && std::strcmp(kCatalogue[i], text) != 0) continue;
        if (!state.converted[i]) {
            state.texts[i] = DecodeCodePage(kCatalogue[i], CP_UTF8, -1);
            state.converted[i] = true;
        }
        return state.texts[i];
    }
    for (int i = 0; i < state.sideCount; i++) {
        if (state.side[i].address == text) return state.side[i].text;
    }
    if (state.sideCount >= kSideCacheSize) return u"missing translation";
    WCHAR* converted = DecodeCodePage(text, CP_UTF8, -1);
    state.side[state.sideCount++] = {text, converted};
    return converted;
}

int ShowWarningBox(HWND owner, const WCHAR* text, const WCHAR* caption) {
    if (!caption) caption = LookupMessage("Warning");
    return MessageBoxW(owner, text, caption, MB_ICONWARNING | MB_OK);
}
