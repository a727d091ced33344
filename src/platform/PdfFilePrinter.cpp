// The built-in PDF printer: its fixed capabilities and the file it writes.
#include "platform/PdfFilePrinter.h"
#include "platform/JobOptions.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/CupsPrinter.h"
#include "platform/FailureReason.h"
#include "platform/SigpipeBlock.h"
#include "platform/Spooler.h"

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

std::string ErrnoText(int error) { return std::strerror(error); }

// What an existing PDF:PATH target is and whether a job may write it; the output rules: a
// regular file the caller may write is replaced whole (keeping its mode and owner), a FIFO is
// written into, anything else is refused. A symbolic link is refused, never replaced.
enum TargetKind { TargetKind_Missing, TargetKind_File, TargetKind_Fifo, TargetKind_Refused };

struct Target {
    TargetKind kind = TargetKind_Refused;
    struct stat info {};
    std::string refusal;  // why, for TargetKind_Refused
};

Target InspectTarget(const std::string& path) {
    Target target;
    if (::lstat(path.c_str(), &target.info) != 0) {
        if (errno == ENOENT) {
            target.kind = TargetKind_Missing;
        } else {
            target.refusal = path + ": " + ErrnoText(errno);
        }
        return target;
    }
    mode_t type = target.info.st_mode & S_IFMT;
    if (type == S_IFLNK) {
        target.refusal = path + " is a symbolic link: give the path of the file itself";
    } else if (type == S_IFDIR) {
        target.refusal = path + " is a folder";
    } else if (type == S_IFCHR || type == S_IFBLK) {
        target.refusal = path + " is a device, not a file";
    } else if (type == S_IFSOCK) {
        target.refusal = path + " is a socket, not a file";
    } else if (type == S_IFIFO) {
        target.kind = TargetKind_Fifo;
    } else if (type != S_IFREG) {
        target.refusal = path + " is not a regular file";
    } else if ((target.info.st_mode & 0222) == 0) {
        // Root may write anything; a file nobody may write is still not meant to be replaced.
        target.refusal = path + " is read-only";
    } else if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        target.refusal = path + " cannot be written: " + ErrnoText(errno);
    } else if (target.info.st_uid != ::geteuid() && ::geteuid() != 0) {
        // Only root can give the new file the old one's owner.
        target.refusal = path + " belongs to another user";
    } else {
        target.kind = TargetKind_File;
    }
    return target;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes all of `data` to `fd`; a FIFO (non-blocking) whose reader stops reading for the
// printer time limit fails the write.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            int timeoutMs = (int)(PrinterTimeoutSeconds() * 1000);
            int n = ::poll(&ready, 1, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || PrintCancelRequested()) {
                errno = n == 0 ? ETIMEDOUT : errno;
                return false;
            }
            continue;
        }
        if (written <= 0) return false;
        data += written;
        size -= (size_t)written;
    }
    return true;
}

// The unfinished files of the jobs in progress, for a program that must end before its jobs
// do. Never destroyed: a thread may still ask while the process exits.
std::mutex unfinishedLock;
std::set<std::string>& UnfinishedFiles() {
    static auto* files = new std::set<std::string>;
    return *files;
}

class PdfFileSink : public JobSink {
public:
    // `tempPath` empty: `fd` is the target itself (a FIFO), written straight into.
    PdfFileSink(int fd, std::string tempPath, std::string explicitPath, std::string baseName, std::string printerName)
        : fd(fd), tempPath(std::move(tempPath)), explicitPath(std::move(explicitPath)),
          baseName(std::move(baseName)), printerName(std::move(printerName)) {
        std::lock_guard<std::mutex> hold(unfinishedLock);
        if (!this->tempPath.empty()) UnfinishedFiles().insert(this->tempPath);
    }
    ~PdfFileSink() override { Cancel(); }

    bool Write(const unsigned char* data, size_t size) override {
        if (fd < 0) return false;
        if (PrintCancelRequested()) {
            RecordFailureReason("printing was interrupted");
            return false;
        }
        // A FIFO's reader that went away must fail the write, not end the process.
        SigpipeBlock noSigpipe;
        if (!WriteAll(fd, data, size)) {
            RecordFailureReason("writing " + (tempPath.empty() ? explicitPath : tempPath) + ": " + ErrnoText(errno));
            return false;
        }
        return true;
    }

    bool Finish(SpooledJobInfo* info) override {
        if (fd < 0) return false;
        if (PrintCancelRequested()) {
            RecordFailureReason("printing was interrupted");
            return false;
        }
        std::string finalPath;
        bool ok = true;
        if (tempPath.empty()) {
            ok = ::close(fd) == 0;
            fd = -1;
            finalPath = explicitPath;
        } else {
            ok = ::fsync(fd) == 0;
            ok = ::close(fd) == 0 && ok;
            fd = -1;
            if (ok && !explicitPath.empty()) {
                ok = Replace(&finalPath);
            } else if (ok) {
                ok = LinkUnderFreeName(&finalPath);
            }
            if (!ok) {
                ::unlink(tempPath.c_str());
                ForgetTempPath();
                return false;
            }
            ForgetTempPath();
        }
        if (!ok) {
            RecordFailureReason("writing " + explicitPath + ": " + ErrnoText(errno));
            return false;
        }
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
        ForgetTempPath();
    }

    // Gives a replaced file's mode and owner to the temporary file that takes its place.
    bool TakeOver(const struct stat& old) {
        replaced = old;
        replacing = true;
        if (::fchmod(fd, old.st_mode & 0777) != 0) return false;
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::geteuid() == 0) return false;
        }
        return true;
    }

private:
    void ForgetTempPath() {
        std::lock_guard<std::mutex> hold(unfinishedLock);
        UnfinishedFiles().erase(tempPath);
        tempPath.clear();
    }

    // The temporary file takes the explicit path, after the target is checked again: what
    // stands there now must still be what the job was allowed to replace (or nothing).
    bool Replace(std::string* finalPath) {
        Target now = InspectTarget(explicitPath);
        bool same = now.kind == TargetKind_File && replacing && SameFile(now.info, replaced);
        if (now.kind == TargetKind_Missing) {
            // Not over a file that appeared meanwhile: the rules above were not checked for it.
            int renamed = ::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, explicitPath.c_str(), RENAME_NOREPLACE);
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS) && ::link(tempPath.c_str(), explicitPath.c_str()) == 0) {
                ::unlink(tempPath.c_str());
                renamed = 0;
            }
            if (renamed == 0) {
                *finalPath = explicitPath;
                return true;
            }
            RecordFailureReason("giving the PDF file its name " + explicitPath + ": " + ErrnoText(errno));
            return false;
        }
        if (!same) {
            RecordFailureReason(now.kind == TargetKind_Refused ? now.refusal
                                                           : explicitPath + " changed while the job was printed");
            return false;
        }
        if (::rename(tempPath.c_str(), explicitPath.c_str()) != 0) {
            RecordFailureReason("giving the PDF file its name " + explicitPath + ": " + ErrnoText(errno));
            return false;
        }
        *finalPath = explicitPath;
        return true;
    }

    bool LinkUnderFreeName(std::string* finalPath) {
        // link() fails on an existing name, so a file appearing meanwhile is not replaced.
        for (int counter = 1; counter < 10000; counter++) {
            std::string candidate = baseName + ".printed" + (counter > 1 ? "." + std::to_string(counter) : "") + ".pdf";
            if (::link(tempPath.c_str(), candidate.c_str()) == 0) {
                ::unlink(tempPath.c_str());
                *finalPath = candidate;
                return true;
            }
            if (errno != EEXIST) break;
        }
        RecordFailureReason("could not give the PDF file its name: " + ErrnoText(errno));
        return false;
    }

    int fd;
    std::string tempPath;
    std::string explicitPath;
    std::string baseName;
    std::string printerName;
    struct stat replaced {};
    bool replacing = false;
};

}  // namespace

void RemoveUnfinishedOutputs() {
    std::lock_guard<std::mutex> hold(unfinishedLock);
    for (const std::string& path : UnfinishedFiles()) ::unlink(path.c_str());
    UnfinishedFiles().clear();
}

bool PdfFilePrinter::IsPdfPrinterName(const std::string& name) { return name == "PDF" || name.rfind("PDF:", 0) == 0; }

std::unique_ptr<PdfFilePrinter> PdfFilePrinter::Open(const std::string& name) {
    if (!IsPdfPrinterName(name)) return nullptr;
    std::unique_ptr<PdfFilePrinter> printer(new PdfFilePrinter());
    if (name != "PDF") {
        printer->explicitPath = name.substr(4);
        if (printer->explicitPath.empty() || printer->explicitPath.back() == '/') {
            RecordFailureReason("the PDF printer needs a file name after \"PDF:\"");
            return nullptr;
        }
        if (!IsFolder(FolderOf(printer->explicitPath))) {
            RecordFailureReason("there is no folder " + FolderOf(printer->explicitPath) + " for the PDF file");
            return nullptr;
        }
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
    if (PrintCancelRequested()) {
        RecordFailureReason("printing was interrupted");
        return nullptr;
    }
    // A file has no finisher, tray or scheduler: job attributes would be silently lost.
    std::vector<JobOption> extra = ExtraJobOptions();
    if (!extra.empty()) {
        std::string names;
        for (const JobOption& option : extra) names += (names.empty() ? "" : ", ") + option.name;
        RecordFailureReason("the PDF printer cannot honour job options (" + names + ")");
        return nullptr;
    }
    Target target;
    if (!explicitPath.empty()) {
        target = InspectTarget(explicitPath);
        if (target.kind == TargetKind_Refused) {
            RecordFailureReason(target.refusal);
            return nullptr;
        }
    }
    if (target.kind == TargetKind_Fifo) {
        // Whoever named a FIFO reads from it: write into it, never replace it. No reader: no job.
        int fd = ::open(explicitPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            RecordFailureReason(errno == ENXIO ? explicitPath + " is a FIFO nobody reads"
                                           : explicitPath + ": " + ErrnoText(errno));
            return nullptr;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISFIFO(opened.st_mode)) {
            ::close(fd);
            RecordFailureReason(explicitPath + " changed while it was opened");
            return nullptr;
        }
        return std::unique_ptr<JobSink>(new PdfFileSink(fd, "", explicitPath, "", capabilities.name));
    }
    std::string folder = explicitPath.empty() ? "." : FolderOf(explicitPath);
    std::string pattern = folder + "/.vrelprint-XXXXXX.part";
    std::string temp = pattern;
    int fd = ::mkostemps(temp.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        RecordFailureReason("cannot create a file in " + folder + ": " + ErrnoText(errno));
        return nullptr;
    }
    ::fchmod(fd, 0666 & ~CurrentUmask());
    std::unique_ptr<PdfFileSink> sink(
        new PdfFileSink(fd, temp, explicitPath, OutputBaseName(settings.title), capabilities.name));
    if (target.kind == TargetKind_File && !sink->TakeOver(target.info)) {
        RecordFailureReason(explicitPath + ": its owner and mode cannot be kept: " + ErrnoText(errno));
        return nullptr;
    }
    return sink;
}
