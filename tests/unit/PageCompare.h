// Comparing printed sheets with reference renders: images, content boxes, block mismatches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DocEngine.h"
#include "ReadBack.h"

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    int Grey(int x, int y) const {
        const uint8_t* p = &rgb[((size_t)y * width + x) * 3];
        return (p[0] + p[1] + p[2]) / 3;
    }
};

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

Image FromSheet(const ReadBackSheet& sheet);
// Top-down B, G, R, X bytes of an engine's page bitmap of any depth; empty when unreadable.
std::vector<uint8_t> PageBitmapPixels(const PageBitmap& bitmap);
// A binary PPM (P6, 8 bits) or PGM (P5) file; false when it is not one.
bool ReadPnm(const std::string& path, Image* image);
// An 8-bit PNG of any colour type, as RGB; false when it is not one.
bool ReadPng(const std::string& path, Image* image);
// Runs a reference renderer (argv, no shell) that writes `outputPath`, reads that picture (PNM
// or PNG) and removes the file; false when the program fails or its output is no picture.
bool RunAndReadPnm(const std::vector<std::string>& argv, const std::string& outputPath, Image* image);
// A page (1-based) of a document as mutool draws it at dpi, turned by rotation degrees clockwise.
bool DrawWithMutool(const std::string& document, int page, int dpi, Image* image, int rotation = 0);
// A new temporary file name with the given suffix (the file does not exist).
std::string TempPicturePath(const char* suffix);
// Where the drawn content is: the pixels clearly darker than paper.
Box ContentBox(const Image& image);
// Mean grey of a rectangle of an image (clamped to it).
double MeanGrey(const Image& image, double left, double top, double right, double bottom);
// Share of 8x8 blocks of the sheet's content whose mean grey differs clearly from the same
// place of the reference, scaled onto the sheet's content (the job may shrink the page to fit,
// and its filtered stretch smooths detail that single pixels would not survive).
double MismatchShare(const Image& sheet, const Box& sheetBox, const Image& ref, const Box& refBox);
// The test's expectations for a printed sheet against a reference render of the same page:
// the job placed the page at one scale for both sides (shrunk at most a little into the
// printable area), and at most `maxMismatch` of the content's blocks differ.
void ExpectSheetShowsReference(const Image& sheet, const Image& ref, double maxMismatch);
