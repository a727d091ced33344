// A CUPS destination (a queue of the local scheduler or an ipp:// printer) with its
// capabilities, and jobs sent to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/PrinterCapabilities.h"

typedef struct cups_dest_s cups_dest_t;
typedef struct _cups_dinfo_s cups_dinfo_t;

class PrinterLink;
struct SpooledJobStatus;

class CupsPrinter {
public:
    // `name` is a queue ("name" or "name/instance") or an ipp://, ipps:// URI. Null when the
    // destination does not exist or does not answer within the connect time limit.
    static std::unique_ptr<CupsPrinter> Open(const std::string& name);
    // The scheduler's default destination; false when there is none or no scheduler answers.
    static bool DefaultDestinationName(std::string* name);
    // Queue names the scheduler knows (empty when none answers).
    static std::vector<std::string> DestinationNames();
    // Polls the job's state until it has ended, the printer stays silent for the time limit
    // or `seconds` have passed. False when the printer told nothing about the job.
    static bool WaitForJob(const std::string& name, int jobId, double seconds, SpooledJobStatus* status);

    ~CupsPrinter();
    CupsPrinter(const CupsPrinter&) = delete;
    CupsPrinter& operator=(const CupsPrinter&) = delete;

    const PrinterCapabilities& Capabilities() const { return capabilities; }
    // Creates the job and opens its document; null when the printer refused either.
    // The sink borrows this printer, which must outlive it.
    std::unique_ptr<JobSink> StartJob(const JobSettings& settings);

private:
    CupsPrinter() = default;
    bool ReadCapabilities();

    cups_dest_t* dest = nullptr;
    std::unique_ptr<PrinterLink> link;
    std::string resource;  // the printer's path on its server, where requests go
    cups_dinfo_t* info = nullptr;
    PrinterCapabilities capabilities;
    std::string subject;  // how failure reasons name it: "the printer at ipp://..."
    friend class CupsJob;
};

// Seconds a printer may stay silent before it is given up (env VREL_PRINTER_TIMEOUT, default
// 30): every wait on a printer or scheduler ends after that long without an answer.
double PrinterTimeoutSeconds();
