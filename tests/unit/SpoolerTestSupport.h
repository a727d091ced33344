// Small helpers for the spooler tests: names, device modes, bitmaps, and printing sheets of
// coloured blocks through a printer DC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "platform/PrinterCapabilities.h"
#include "platform/Spooler.h"

// A port nobody listens on: libcups then finds no scheduler at once.
inline const char* const kNoScheduler = "localhost:1";

using DcPtr = std::unique_ptr<DeviceContext>;

std::u16string Wide(const std::string& text);
std::string Narrow(const WCHAR* text);

std::vector<WORD> PaperCodes(const std::u16string& device);
std::vector<std::string> Names(const std::u16string& device, WORD capability, size_t width);
std::vector<std::string> PrinterNames();
// OpenPrinterW + DocumentPropertiesW(DM_OUT_BUFFER); empty on failure.
std::vector<BYTE> DefaultDevMode(const std::string& printer);
void SetDocumentFormat(DEVMODEW* devMode, DocumentFormat format);

// A 32-bit top-down DIB whose pixels the object owns.
struct OwnedBitmap {
    OwnedBitmap(int width, int height, uint32_t rgb);
    std::vector<uint8_t> pixels;
    GdiBitmap bitmap;
};
struct NoiseBitmap : OwnedBitmap {
    NoiseBitmap(int width, int height);
};

// One blit of a solid block of `color`, srcW x srcH, stretched to the DC rectangle.
struct Blit {
    uint32_t color;
    int srcW, srcH;
    int dstX, dstY, dstW, dstH;
};

// The names in a folder (dot files too), sorted: for catching stray or missing files.
std::vector<std::string> FolderEntries(const std::string& dir);

// A whole document: StartDoc, a sheet per entry with its blits (HALFTONE), EndDoc.
bool PrintSheets(const std::string& printer, const std::vector<BYTE>& devMode, const std::string& title,
                 const std::vector<std::vector<Blit>>& sheets);
