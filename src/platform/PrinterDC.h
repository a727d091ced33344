// The device context of a printer: sheets drawn by StretchBlt are encoded and streamed to
// the printer page by page (CUPS job or PDF file).
#pragma once

#include <memory>
#include <string>

#include "platform/Gdi.h"
#include "platform/PageEncoder.h"
#include "platform/PrinterCapabilities.h"
#include "platform/Spooler.h"

class CupsPrinter;
class PdfFilePrinter;

class PrinterDC : public DeviceContext {
public:
    // Null when the printer cannot be opened. `devMode` null: the printer's defaults.
    static std::unique_ptr<PrinterDC> Create(const std::string& printerName, const DEVMODEW* devMode);
    ~PrinterDC() override;

    int DeviceCaps(int index) const override;
    BOOL StretchFromBitmap(const GdiBitmap& source, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY,
                           int dstW, int dstH, DWORD rop) override;
    int BeginDocument(const DOCINFOW* info) override;
    int BeginPage() override;
    int FinishPage() override;
    int FinishDocument() override;
    int AbortDocument() override;

    const JobSettings& Settings() const { return settings; }
    const SheetGeometry& Sheet() const { return sheet; }

private:
    PrinterDC();
    void Discard();

    std::unique_ptr<CupsPrinter> cupsPrinter;
    std::unique_ptr<PdfFilePrinter> pdfPrinter;
    PrinterCapabilities capabilities;
    JobSettings settings;
    DocumentFormat requestedFormat = DocumentFormat_Auto;
    SheetGeometry sheet;
    int offsetX = 0, offsetY = 0, printableWidth = 0, printableHeight = 0;
    std::unique_ptr<JobSink> sink;
    std::unique_ptr<PageEncoder> encoder;
    bool documentOpen = false;
    bool pageOpen = false;
    bool failed = false;
    int sheets = 0;
};
