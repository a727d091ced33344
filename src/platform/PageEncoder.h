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

// Sheets are recorded as they are drawn and encoded when they end, on the caller's thread or,
// with encoder threads, on those while the caller draws the next sheets; either way the
// stream is written on the caller's thread in sheet order and has the same bytes.
class PageEncoder {
public:
    virtual ~PageEncoder() = default;
    virtual bool BeginSheet() = 0;
    // Records a blit of the source rectangle of the bitmap into the destination rectangle
    // (sheet pixels, origin at the sheet's corner). Negative sizes mirror. `smooth` asks for
    // filtered scaling. The bitmap's pixels are kept (shared, not copied) until the sheet is
    // encoded, so the caller may delete the bitmap at once.
    virtual bool Draw(const GdiBitmap& bitmap, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY, int dstW,
                      int dstH, bool smooth) = 0;
    // Ends the sheet: encodes and sends it, or hands it to an encoder thread and sends the
    // sheets that are ready, waiting when `encoders` sheets are already on their way. False
    // when a sheet could not be encoded or the sink refused data.
    virtual bool EndSheet() = 0;
    // Sends every sheet still on its way and the stream's end.
    virtual bool Finish() = 0;
};

// The sink must outlive the encoder. `encoders` threads encode sheets (0: on the caller's
// thread).
std::unique_ptr<PageEncoder> NewPdfPageEncoder(JobSink* sink, const SheetGeometry& sheet, int encoders);
std::unique_ptr<PageEncoder> NewRasterPageEncoder(JobSink* sink, const SheetGeometry& sheet, const JobSettings& settings,
                                                  int encoders);
