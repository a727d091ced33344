// vrelprint-cups-filter: a CUPS filter turning any document the engines read into PDF.
// Called as: vrelprint-cups-filter JOB USER TITLE COPIES OPTIONS [FILE]; the document comes
// on stdin when FILE is absent, and the PDF goes to stdout. Messages go to stderr with the
// scheduler's "ERROR:" / "INFO:" prefixes, so a failure shows in the job's state.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PrintJob.h"
#include "PrintSettings.h"
#include "platform/FailureReason.h"
#include "platform/JobOptions.h"
#include "platform/MessageBox.h"
#include "platform/PrinterCapabilities.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

// What the library would have shown in message boxes, held until the job's end so that the
// reason can join the last one: the scheduler shows one line in the job's state.
std::vector<std::string> messages;

void KeepAsSchedulerError(LPCWSTR caption, LPCWSTR text, UINT) {
    std::string line = ToUtf8String(caption);
    if (caption && *caption) line += " ";
    line += ToUtf8String(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    messages.push_back(line);
}

void Fail(const std::string& reason) {
    std::fprintf(stderr, "ERROR: %s\n", reason.c_str());
    std::fflush(stderr);
}

// A private folder for the document and its PDF, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrelprint-filter-XXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchFolder() {
        if (path.empty()) return;
        ::unlink(document.c_str());
        ::unlink((path + "/output.pdf").c_str());
        ::rmdir(path.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path;
    std::string document;  // the job's document, when copied or linked here
};

class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies everything from `from` to `to`; false on a read or write error.
bool CopyStream(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(to, buffer, static_cast<size_t>(n))) return false;
    }
}

// Engines tell some formats apart by the file's extension: the scheduler's type gives it.
std::string ExtensionForType(const char* type) {
    static const struct {
        const char* type;
        const char* extension;
    } kTypes[] = {
        {"application/epub+zip", ".epub"}, {"application/oxps", ".xps"}, {"image/vnd.djvu", ".djvu"},
        {"application/vnd.ms-htmlhelp", ".chm"}, {"application/x-mobipocket-ebook", ".mobi"},
        {"application/vnd.palm", ".pdb"}, {"application/x-fictionbook+xml", ".fb2"}, {"image/x-tga", ".tga"},
        {"image/webp", ".webp"}, {"image/jxr", ".jxr"}, {"application/vnd.comicbook+zip", ".cbz"},
        {"application/vnd.comicbook-rar", ".cbr"}, {"application/x-cb7", ".cb7"}, {"application/x-cbt", ".cbt"},
        {"application/pdf", ".pdf"}, {"image/png", ".png"}, {"image/jpeg", ".jpg"}, {"image/gif", ".gif"},
        {"image/tiff", ".tif"}, {"text/plain", ".txt"}, {"text/html", ".html"},
    };
    for (const auto& known : kTypes) {
        if (type && std::strcmp(type, known.type) == 0) return known.extension;
    }
    return "";
}

// A page-ranges value holds digits, dashes and commas only ("1-3,5,8-").
bool IsPageRanges(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!(c >= '0' && c <= '9') && c != '-' && c != ',') return false;
    }
    return true;
}

// The print-settings string for the job's options; false (with the reason) on a value the
// job cannot be printed with. Our PDF goes on to the scheduler's own PDF filter, which applies
// page-ranges, copies, number-up and the rest to it: applied here too, a range would be cut
// twice (pages "2-3" of the two pages we made is page 2 alone). Page-ranges is only checked.
bool SettingsFromOptions(const std::vector<JobOption>& options, std::string* settings, std::string* reason) {
    std::string out;
    auto add = [&out](const std::string& item) { out += (out.empty() ? "" : ",") + item; };
    std::string ranges = FindJobOption(options, "page-ranges");
    if (!ranges.empty() && !IsPageRanges(ranges)) {
        *reason = "page-ranges \"" + ranges + "\" is not a list of pages";
        return false;
    }
    std::string sides = FindJobOption(options, "sides");
    if (sides == "two-sided-long-edge") add("duplex");
    else if (sides == "two-sided-short-edge") add("duplexshort");
    else if (sides == "one-sided") add("simplex");
    else if (!sides.empty()) {
        *reason = "sides \"" + sides + "\" is not one-sided, two-sided-long-edge or two-sided-short-edge";
        return false;
    }
    std::string media = FindJobOption(options, "media", FindJobOption(options, "PageSize"));
    for (const StandardPaper& paper : kStandardPapers) {
        if (!media.empty() && (strcasecmp(media.c_str(), paper.name) == 0 || media == paper.pwgName))
            add(std::string("paper=") + paper.name);
    }
    // Reflowable documents are laid out for the sheet they print on.
    add("layout=sheet");
    *settings = out;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return 1;
    }
    std::string reason;
    std::string settings;
    if (!SettingsFromOptions(ParseJobOptions(argv[5]), &settings, &reason)) {
        Fail(reason);
        return 1;
    }
    ScratchFolder scratch;
    if (scratch.path.empty()) {
        Fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
        return 1;
    }
    std::string extension = ExtensionForType(std::getenv("CONTENT_TYPE"));
    std::string document = scratch.path + "/document" + extension;
    scratch.document = document;
    {
        // Engines open documents by path and tell some formats by the name's extension (the
        // scheduler's spool file has none, and a symbolic link would be followed back to it):
        // the document gets a private name, linked when it can be, else copied; stdin is copied.
        Fd input(argc == 7 ? ::open(argv[6], O_RDONLY | O_CLOEXEC) : STDIN_FILENO);
        if (input.fd < 0) {
            Fail(std::string("cannot read the document: ") + std::strerror(errno));
            return 1;
        }
        if (input.fd == STDIN_FILENO) input.fd = -1;  // not ours to close
        bool linked = argc == 7 && ::link(argv[6], document.c_str()) == 0;
        if (!linked) {
            Fd file(::open(document.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (file.fd < 0 || !CopyStream(argc == 7 ? input.fd : STDIN_FILENO, file.fd)) {
                Fail(std::string("cannot read the document: ") + std::strerror(errno));
                return 1;
            }
        }
    }
    std::string output = scratch.path + "/output.pdf";
    SetMessageBoxSink(KeepAsSchedulerError);
    VrelPrintInit();
    std::u16string path = ToWideString(document);
    std::u16string printer = ToWideString("PDF:" + output);
    std::u16string wideSettings = ToWideString(settings);
    int32_t printed = VrelPrintFile(path.c_str(), printer.c_str(), 1, wideSettings.c_str());
    // The reason speaks of our private copy, which the user never named.
    std::string why = printed == 1 ? std::string() : LastFailureReason();
    for (size_t at = why.find(document); !why.empty() && at != std::string::npos; at = why.find(document))
        why.replace(at, document.size(), "the document");
    if (printed != 1 && messages.empty()) messages.push_back(why.empty() ? "the document could not be converted" : why);
    else if (!why.empty()) messages.back() += ": " + why;
    for (const std::string& line : messages) Fail(line);
    if (printed != 1) return 1;
    Fd pdf(::open(output.c_str(), O_RDONLY | O_CLOEXEC));
    if (pdf.fd < 0 || !CopyStream(pdf.fd, STDOUT_FILENO)) {
        Fail(std::string("cannot write the PDF: ") + std::strerror(errno));
        return 1;
    }
    return 0;
}
