// A real printer on loopback for tests: the rig scripts of tests/rig started and stopped by
// PID, and what the printer received (job records, saved documents).
#pragma once

#include <map>
#include <string>
#include <vector>

struct ReceivedJob {
    int id = 0;
    std::string contentType;   // the document format the printer got
    std::string documentPath;  // the saved document
    // IPP_* variables of the job hook without the prefix, lower-case with dashes
    // ("copies", "sides", "media-col", "job-name"...).
    std::map<std::string, std::string> attributes;
    std::string Attribute(const std::string& name) const {
        auto found = attributes.find(name);
        return found == attributes.end() ? std::string() : found->second;
    }
};

class PrinterRig {
public:
    PrinterRig();
    ~PrinterRig();
    PrinterRig(const PrinterRig&) = delete;
    PrinterRig& operator=(const PrinterRig&) = delete;

    // The ippeveprinter; false (with the scripts' messages in `error`) when it did not start.
    // `attributesFile` replaces tests/rig/printer.attrs (a printer that offers other things).
    bool StartPrinter(const std::string& attributesFile = std::string());
    // A private cupsd with a queue to the printer, the default destination when asked.
    bool StartScheduler(const std::string& queue, bool asDefault);
    void StopPrinter();
    void StopScheduler();

    // Jobs recorded by the printer's hook so far, by job id.
    std::vector<ReceivedJob> Jobs() const;
    // Waits until at least `count` jobs are recorded; false after `seconds`.
    bool WaitForJobs(size_t count, double seconds) const;

    // Runs a command (argv, no shell) with CUPS_SERVER set to this rig's scheduler.
    bool Run(const std::vector<std::string>& argv);
    // PID of the printer process (for stopping it mid-job), 0 when not running.
    int PrinterPid() const;

    // vrel-ipp-proxy in front of the printer (modes in tests/proxy/IppProxy.cpp); its URI goes
    // to proxyUri. One proxy at a time: starting another stops the first.
    bool StartProxy(const std::string& mode, unsigned long long triggerBytes = 1);
    void StopProxy();
    // Waits until the proxy has logged a line containing `text` (it logs "paused", "frozen").
    bool WaitForProxyLog(const std::string& text, double seconds) const;
    // The printer's own view of a job (asked directly, not through the proxy): its IPP
    // job-state (3 pending ... 7 canceled, 8 aborted, 9 completed), 0 when it does not know it.
    int JobState(int jobId) const;
    // Ids of every job the printer knows, oldest first.
    std::vector<int> JobIds() const;

    std::string uri;     // ipp://localhost:PORT/ipp/print
    std::string proxyUri;  // ipp://127.0.0.1:PORT/ipp/print while a proxy runs
    std::string server;  // localhost:PORT of the scheduler, for CUPS_SERVER
    std::string stateDir;
    std::string error;

private:
    bool RunScript(const std::vector<std::string>& args, std::string* output);
    std::string rigDir;
    bool printerStarted = false;
    bool schedulerStarted = false;
    int proxyPid = 0;
};

// Points libcups at `server` ("localhost:PORT"; a closed port for "no scheduler").
void UseCupsServer(const std::string& server);
