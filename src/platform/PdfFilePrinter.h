// The built-in printer that writes PDF files: "PDF" (beside the current folder's files,
// named after the document) or "PDF:/path/out.pdf".
#pragma once

#include <memory>
#include <string>

#include "platform/PrinterCapabilities.h"

class PdfFilePrinter {
public:
    static bool IsPdfPrinterName(const std::string& name);
    // Null when the name is not a PDF printer name or the output folder does not exist.
    static std::unique_ptr<PdfFilePrinter> Open(const std::string& name);

    const PrinterCapabilities& Capabilities() const { return capabilities; }
    // The file is written under a temporary name and gets its final name when the job
    // finishes, so a failed job leaves nothing behind and an existing file is never
    // replaced: "PDF" picks "<name>.printed.pdf", "<name>.printed.2.pdf", ... An explicit
    // "PDF:" path may name a new file, an existing regular file the caller may write
    // (replaced whole, keeping its mode and owner) or a FIFO with a reader (written into);
    // symbolic links, folders, devices, read-only files and files of other users are refused
    // (null, with the reason recorded by RecordFailureReason).
    std::unique_ptr<JobSink> StartJob(const JobSettings& settings);

private:
    PdfFilePrinter() = default;
    PrinterCapabilities capabilities;
    std::string explicitPath;  // empty for "PDF"
};
