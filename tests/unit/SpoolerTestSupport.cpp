// Helpers for the spooler tests.
#include "SpoolerTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <random>

// Gives the spooler tests printer queries that return vectors and strings, solid and noise
// bitmaps, and a way to print whole documents. Text is UTF-8 on the test side and is converted to
// UTF-16 for the wide calls. The list and device mode queries ask for the size first and then fill
// a buffer, and a failed size query ends in an empty result. PrintSheets builds an OwnedBitmap for
// each Blit and stretches it onto the page.
std::u16string Wide(const std::string& text) { return SpoolerWideFromUtf8(text); }
std::string Narrow(const WCHAR* text) { return SpoolerUtf8FromWide(text); }

std::vector<WORD> PaperCodes(const std::u16string& device) {
    int count = DeviceCapabilitiesW(device.c_str(), nullptr, DC_PAPERS, nullptr, nullptr);
    if (count <= 0) return {};
    std::vector<WORD> codes((size_t)count);
    DeviceCapabilitiesW(device.c_str(), nullptr, DC_PAPERS, (LPWSTR)codes.data(), nullptr);
    return codes;
}

std::vector<std::string> Names(const std::u16string& device, WORD capability, size_t width) {
    int count = DeviceCapabilitiesW(device.c_str(), nullptr, capability, nullptr, nullptr);
    if (count <= 0) return {};
    // The names come back as fixed slots of `width` characters: with a width of 64, name 2 starts
    // at element 128.
    std::vector<WCHAR> buffer((size_t)count * width + 1, 0);
    DeviceCapabilitiesW(device.c_str(), nullptr, capability, buffer.data(), nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        std::u16string name(&buffer[(size_t)i * width], width);
        // A name that fills its slot has no terminator, so the full width is kept; a shorter one
        // is cut at its first null.
        name.resize(name.find(u'\0') == std::u16string::npos ? width : name.find(u'\0'));
        names.push_back(Narrow(name.c_str()));
    }
    return names;
}

std::vector<std::string> PrinterNames() {
    DWORD needed = 0, returned = 0;
    // This call has no buffer to fill; it is made for the byte count it leaves in `needed`.
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &returned)) return {};
    std::vector<std::string> names;
    const PRINTER_INFO_4W* infos = (const PRINTER_INFO_4W*)buffer.data();
    // The name pointers lead into `buffer`, so the names are copied out before it goes away.
    for (DWORD i = 0; i < returned; i++) names.push_back(Narrow(infos[i].pPrinterName));
    return names;
}

std::vector<BYTE> DefaultDevMode(const std::string& printer) {
    std::u16string name = Wide(printer);
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return {};
    LONG size = DocumentPropertiesW(nullptr, handle, name.data(), nullptr, nullptr, 0);
    std::vector<BYTE> devMode(size > 0 ? (size_t)size : 0);
    // The size test comes first, so no fill is tried with an empty buffer. Failure clears the
    // result instead of returning, so the handle is still closed below.
    if (size <= 0 ||
        DocumentPropertiesW(nullptr, handle, name.data(), (DEVMODEW*)devMode.data(), nullptr, DM_OUT_BUFFER) != IDOK)
        devMode.clear();
    ClosePrinter(handle);
    return devMode;
}

void SetDocumentFormat(DEVMODEW* devMode, DocumentFormat format) {
    // The private part starts dmSize bytes in, right after the public one, so the caller's buffer
    // must reach far enough past dmSize to hold it.
    DEVMODE_PRIVATE* part = (DEVMODE_PRIVATE*)((BYTE*)devMode + devMode->dmSize);
    part->documentFormat = (WORD)format;
}

// Takes the colour as 0xRRGGBB and stores it as blue, green, red, 0xFF: 0x112233 becomes 33 22 11
// FF. `bitmap.bits` points into `pixels`, so resizing that vector later would leave the pointer
// stale.
OwnedBitmap::OwnedBitmap(int width, int height, uint32_t rgb) : pixels((size_t)width * height * 4) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = rgb & 0xFF;
        pixels[i + 1] = (rgb >> 8) & 0xFF;
        pixels[i + 2] = (rgb >> 16) & 0xFF;
        pixels[i + 3] = 0xFF;
    }
    bitmap.width = width;
    bitmap.height = height;
    bitmap.topDown = true;
    bitmap.bitCount = 32;
    bitmap.stride = width * 4;
    bitmap.bits = pixels.data();
}

NoiseBitmap::NoiseBitmap(int width, int height) : OwnedBitmap(width, height, 0) {
    // The fixed seed gives the same noise on every run. The bytes are overwritten in place, the
    // fourth of each pixel included, so `bitmap.bits` stays valid.
    std::mt19937 random(7);
    for (uint8_t& byte : pixels) byte = (uint8_t)random();
}

bool PrintSheets(const std::string& printer, const std::vector<BYTE>& devMode, const std::string& title,
                 const std::vector<std::vector<Blit>>& sheets) {
    std::u16string name = Wide(printer);
    // An empty vector, which is what DefaultDevMode returns on failure, is passed as null, so no
    // device mode is imposed.
    DcPtr dc(CreateDCW(nullptr, name.c_str(), nullptr, devMode.empty() ? nullptr : (const DEVMODEW*)devMode.data()));
    if (!dc) return false;
    dc->stretchMode = HALFTONE;
    std::u16string docName = Wide(title);
    DOCINFOW info{40, docName.c_str(), nullptr, nullptr, 0};
    if (dc->BeginDocument(&info) <= 0) return false;
    for (const std::vector<Blit>& sheet : sheets) {
        if (dc->BeginPage() <= 0) return false;
        for (const Blit& blit : sheet) {
            OwnedBitmap block(blit.srcW, blit.srcH, blit.color);
            if (!dc->StretchFromBitmap(block.bitmap, 0, 0, blit.srcW, blit.srcH, blit.dstX, blit.dstY, blit.dstW,
                                       blit.dstH, SRCCOPY))
                return false;
        }
        if (dc->FinishPage() <= 0) {
            dc->AbortDocument();
            return false;
        }
    }
    return dc->FinishDocument() > 0;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}
