// Builds a PDF with one image filling each page, through MuPDF's PDF writer.
#pragma once

#include "DocEngine.h"
#include "platform/GdiPlus.h"
#include "platform/WinTypes.h"

typedef struct fz_context fz_context;
typedef struct fz_image fz_image;
typedef struct pdf_document pdf_document;

// One creator is used by one thread at a time. Every operation returns false on failure and
// leaves the pages added before in place.
class PdfCreator {
public:
    PdfCreator();
    ~PdfCreator();
    PdfCreator(const PdfCreator&) = delete;
    PdfCreator& operator=(const PdfCreator&) = delete;

    // False when MuPDF could not make a context or document; every operation then fails.
    bool IsValid() const { return ctx && doc; }

    // A DPI of 0 means one pixel per point. JPEG and JPEG 2000 bytes are embedded as they
    // are; anything else is decoded and embedded as 8-bit grey or 24-bit RGB.
    bool AddPageFromImageData(const BYTE* data, size_t length, float dpi);
    // The bitmap is flattened onto white; a DPI of 0 takes the bitmap's horizontal resolution.
    bool AddPageFromBitmap(Gdiplus::Bitmap* bitmap, float dpi);
    bool AddPageFromHBitmap(HBITMAP bitmap, int width, int height, float dpi);
    bool AddPageFromImage(fz_image* image, float dpi);

    // Title, author, subject, copyright, modification date and creator application only.
    bool WriteInfoEntry(DocProperty prop, const WCHAR* value);
    bool TakeEngineProperties(DocEngine* engine);
    bool WritePdfFile(const WCHAR* path);

private:
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
};
