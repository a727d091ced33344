// Reads back what a printer received (PWG raster or PDF) as RGB sheets, and finds drawn
// patterns on them. Shared by the unit tests and the vrel-readback tool of the e2e tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReadBackSheet {
    int width = 0;   // pixels
    int height = 0;
    int dpiX = 0;
    int dpiY = 0;
    double widthPoints = 0;  // the sheet's size in points (PDF: the page box; raster: PageSize)
    double heightPoints = 0;
    std::string colorSpace;  // "srgb_8", "sgray_8" for raster; "pdf" for PDF pages
    bool duplex = false;     // raster header only
    bool tumble = false;
    std::vector<uint8_t> rgb;  // width * height * 3

    uint32_t Pixel(int x, int y) const;  // 0xRRGGBB
};

struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    long count = 0;                                // matching pixels; 0: not found
};

// Every sheet of a PWG raster stream. False when the file is not PWG raster or is cut short.
bool ReadPwgRaster(const std::string& path, std::vector<ReadBackSheet>* sheets);
// Every page of a PDF rendered at `dpi` (through pdftoppm; page sizes through pdfinfo).
bool ReadPdfPages(const std::string& path, int dpi, std::vector<ReadBackSheet>* sheets);
// Either, by content.
bool ReadReceivedDocument(const std::string& path, int pdfDpi, std::vector<ReadBackSheet>* sheets);
// The bounding box of the pixels within `tolerance` (per channel) of the colour.
PixelBox LocateColor(const ReadBackSheet& sheet, uint32_t rgb, int tolerance);
// Number of image objects drawn on each page of a PDF (pdfimages -list); empty on failure.
std::vector<int> PdfImagesPerPage(const std::string& path);
