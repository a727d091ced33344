// Turns the sheets a printer DC draws into a document stream: PWG raster or PDF.
#pragma once

#include <memory>

#include "platform/Gdi.h"
#include "platform/PrinterCapabilities.h"

// A sheet in device pixels as the DC presents it (landscape when the job is landscape).
struct SheetGeometry {
    int width = 0;
    int height = 0;
    int dpiX = 300;
    int dpiY = 300;
    bool landscape = false;  // the sheet is fed portrait; the drawing is turned onto it
    // The paper's exact size in points as it lies (the pixel size is cut to whole pixels).
    double widthPoints = 0;
    double heightPoints = 0;
};

class PageEncoder {
public:
    virtual ~PageEncoder() = default;
    virtual bool BeginSheet() = 0;
    // Draws the source rectangle of the bitmap into the destination rectangle (sheet pixels,
    // origin at the sheet's corner). Negative sizes mirror. `smooth` asks for filtered scaling.
    virtual bool Draw(const GdiBitmap& bitmap, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY, int dstW,
                      int dstH, bool smooth) = 0;
    // Encodes the sheet and hands it to the sink; false when the sink refused it.
    virtual bool EndSheet() = 0;
    virtual bool Finish() = 0;
};

// The sink must outlive the encoder.
std::unique_ptr<PageEncoder> NewPdfPageEncoder(JobSink* sink, const SheetGeometry& sheet);
std::unique_ptr<PageEncoder> NewRasterPageEncoder(JobSink* sink, const SheetGeometry& sheet, const JobSettings& settings);
