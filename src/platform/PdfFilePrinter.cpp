// The built-in PDF printer: its fixed capabilities and the file it writes.
#include "platform/PdfFilePrinter.h"
#include "platform/JobOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The document name is usually a full path; the output is named after its last part.
std::string OutputBaseName(const std::string& title) {
    std::string base = title;
    while (!base.empty() && base.back() == '/') base.pop_back();
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") base = "document";
    return base;
}

// umask() can only be read by changing it, which races with other threads; the kernel
// shows it in /proc.
mode_t CurrentUmask() {
    FILE* status = std::fopen("/proc/self/status", "r");
    mode_t mask = 022;
    char line[256];
    while (status && std::fgets(line, sizeof(line), status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) mask = (mode_t)value;
    }
    if (status) std::fclose(status);
    return mask;
}

class PdfFileSink : public JobSink {
public:
    PdfFileSink(int fd, std::string tempPath, std::string explicitPath, std::string baseName, std::string printerName)
        : fd(fd), tempPath(std::move(tempPath)), explicitPath(std::move(explicitPath)),
          baseName(std::move(baseName)), printerName(std::move(printerName)) {}
    ~PdfFileSink() override { Cancel(); }

    bool Write(const unsigned char* data, size_t size) override {
        if (fd < 0) return false;
        while (size > 0) {
            ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                SetSpoolerError("writing the PDF file failed");
                return false;
            }
            data += written;
            size -= (size_t)written;
        }
        return true;
    }

    bool Finish(SpooledJobInfo* info) override {
        if (fd < 0) return false;
        bool ok = ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        fd = -1;
        std::string finalPath;
        if (ok && !explicitPath.empty()) {
            ok = ::rename(tempPath.c_str(), explicitPath.c_str()) == 0;
            finalPath = explicitPath;
        } else if (ok) {
            // link() fails on an existing name, so a file appearing meanwhile is not replaced.
            ok = false;
            for (int counter = 1; counter < 10000 && !ok; counter++) {
                std::string candidate = baseName + ".printed" + (counter > 1 ? "." + std::to_string(counter) : "") + ".pdf";
                if (::link(tempPath.c_str(), candidate.c_str()) == 0) {
                    ok = true;
                    finalPath = candidate;
                } else if (errno != EEXIST) {
                    break;
                }
            }
            if (ok) ::unlink(tempPath.c_str());
        }
        if (!ok) {
            SetSpoolerError("could not give the PDF file its name");
            ::unlink(tempPath.c_str());
            tempPath.clear();
            return false;
        }
        tempPath.clear();
        if (info) {
            info->printerName = printerName;
            info->jobId = 0;
            char* full = ::realpath(finalPath.c_str(), nullptr);
            info->outputPath = full ? full : finalPath;
            std::free(full);
        }
        return true;
    }

    void Cancel() override {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        tempPath.clear();
    }

private:
    int fd;
    std::string tempPath;
    std::string explicitPath;
    std::string baseName;
    std::string printerName;
};

}  // namespace

bool PdfFilePrinter::IsPdfPrinterName(const std::string& name) { return name == "PDF" || name.rfind("PDF:", 0) == 0; }

std::unique_ptr<PdfFilePrinter> PdfFilePrinter::Open(const std::string& name) {
    if (!IsPdfPrinterName(name)) return nullptr;
    std::unique_ptr<PdfFilePrinter> printer(new PdfFilePrinter());
    if (name != "PDF") {
        printer->explicitPath = name.substr(4);
        if (printer->explicitPath.empty() || printer->explicitPath.back() == '/' ||
            !IsFolder(FolderOf(printer->explicitPath)))
            return nullptr;
    }
    PrinterCapabilities& caps = printer->capabilities;
    caps.name = name;
    caps.isPdfPrinter = true;
    caps.deviceUri = printer->explicitPath.empty() ? "file:." : "file:" + printer->explicitPath;
    caps.makeAndModel = "PDF file";
    caps.info = "Writes PDF files";
    for (const StandardPaper& standard : kStandardPapers) {
        PaperInfo paper;
        paper.code = standard.code;
        paper.name = standard.name;
        paper.pwgName = standard.pwgName;
        paper.width = standard.width;
        paper.length = standard.length;
        caps.papers.push_back(paper);
    }
    caps.defaultPaper = 0;  // A4
    caps.color = true;
    caps.orientationSupported = true;
    caps.dpiX = caps.dpiY = 300;
    caps.maxCopies = 1;
    caps.acceptsPdf = true;
    return printer;
}

std::unique_ptr<JobSink> PdfFilePrinter::StartJob(const JobSettings& settings) {
    // A file has no finisher, tray or scheduler: job attributes would be silently lost.
    std::vector<JobOption> extra = ExtraJobOptions();
    if (!extra.empty()) {
        std::string names;
        for (const JobOption& option : extra) names += (names.empty() ? "" : ", ") + option.name;
        SetSpoolerError("the PDF printer cannot honour job options (" + names + ")");
        return nullptr;
    }
    std::string folder = explicitPath.empty() ? "." : FolderOf(explicitPath);
    std::string pattern = folder + "/.vrelprint-XXXXXX.part";
    std::string temp = pattern;
    int fd = ::mkostemps(temp.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        SetSpoolerError("cannot create a file in " + folder);
        return nullptr;
    }
    ::fchmod(fd, 0666 & ~CurrentUmask());
    return std::unique_ptr<JobSink>(
        new PdfFileSink(fd, temp, explicitPath, OutputBaseName(settings.title), capabilities.name));
}
