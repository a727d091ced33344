// Page lists and document opening for the vrelprint subcommands.
#include "ToolSupport.h"

#include <CLI/CLI.hpp>

#include "PasswordFile.h"
#include "PrintSettings.h"
#include "platform/FailureReason.h"
#include "platform/PrinterCapabilities.h"

#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

// Turns command-line text into page numbers, opens documents and translates failures into exit
// statuses for the subcommands. OpenDocumentForTool starts a fresh failure record and returns
// either an engine or null. After a null, the caller goes to ReportUnopenedDocument, which reads
// that record for its message and status, so it has to be called before another document is
// opened.
bool ParsePageList(const std::string& text, int pageCount, std::vector<int>* pages) {
    pages->clear();
    if (text.empty()) {
        for (int i = 1; i <= pageCount; i++) pages->push_back(i);
        return true;
    }
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        if (part.empty()) return false;
        size_t dash = part.find('-');
        char* end = nullptr;
        long first = 0, last = 0;
        if (dash == std::string::npos) {
            first = last = std::strtol(part.c_str(), &end, 10);
            // strtol stops at the first character it cannot use; anything left over, as in "5x",
            // makes the list malformed.
            if (*end) return false;
        } else {
            std::string a = part.substr(0, dash), b = part.substr(dash + 1);
            // Either side may be left out: with 10 pages "-4" is 1 to 4, "8-" is 8 to 10 and "-"
            // is the whole document.
            first = a.empty() ? 1 : std::strtol(a.c_str(), &end, 10);
            // The emptiness test must come first, because end is still null when no number was
            // parsed for this side.
            if (!a.empty() && *end) return false;
            last = b.empty() ? pageCount : std::strtol(b.c_str(), &end, 10);
            if (!b.empty() && *end) return false;
        }
        if (first < 1 || last < first) return false;
        // Ranges are cut at the last page, so "4-9" with 6 pages adds 4, 5 and 6. The cut also
        // ends the loop early for huge numbers and keeps the cast to int in range. Repeated pages
        // stay repeated.
        for (long i = first; i <= last && i <= pageCount; i++) pages->push_back((int)i);
    }
    return true;
}

std::unique_ptr<DocEngine> OpenDocumentForTool(const std::string& path, EngineKind* kind, const std::string& settings) {
    BeginFailureReasons();
    std::u16string wide = ToWideString(path);
    OwnedWStr full(ResolveFullPath(wide.c_str()));
    // If the full path could not be resolved, the path is tried as it was given.
    std::unique_ptr<DocEngine> engine = OpenEngineForFile(full ? full.get() : wide.c_str(), ToolPasswordUI(), kind, true, true);
    std::u16string wideSettings = ToWideString(settings);
    LayoutSettings layout = ParseLayoutSettings(wideSettings.c_str());
    // Returns a failed open as null, and leaves the engine's own pages alone unless sheet layout
    // was asked for. Below this line the engine is known to exist.
    if (!engine || layout.layout != PageLayout_Sheet) return engine;
    int paperCode = DMPAPER_A4;
    TextList items;
    SplitText(wideSettings.c_str(), u",", items);
    for (const WCHAR* item : items) {
        // Skips the six characters of "paper=". An unrecognised name yields 0 and keeps the paper
        // chosen so far; of several recognised names the last one wins.
        if (HasPrefixIgnoringCase(item, u"paper=") && PaperCodeFromName(item + 6)) paperCode = PaperCodeFromName(item + 6);
    }
    const StandardPaper* paper = StandardPaperByCode(paperCode);
    constexpr double kMargin = 0.25;
    // Paper sizes are in hundredths of a millimetre, 2540 to the inch. A4 is 21000 by 29700, or
    // 8.27 by 11.69 inches, leaving about 7.77 by 11.19 once the margin is taken off both sides.
    SizeDbl inches(paper->width / 2540.0 - 2 * kMargin, paper->length / 2540.0 - 2 * kMargin);
    engine->LayOutPages(inches, layout.fontPoints);
    return engine;
}

// The option writes into the caller's string during parsing, so that string must outlive this
// call.
void AddLayoutSettingsOption(CLI::App* command, std::string* settings) {
    command->add_option("-s,--settings", *settings,
                        "layout=sheet lays a reflowable document out as it prints (fontsize=N points, paper=NAME)");
}

ToolExit ExitStatusForLastFailure() {
    switch (LastFailureKind()) {
        case FailureKind_None: return ToolExit_Done;
        case FailureKind_NoSuchFile: return ToolExit_NoSuchFile;
        case FailureKind_Unreadable: return ToolExit_Unreadable;
        case FailureKind_Unsupported: return ToolExit_Unsupported;
        case FailureKind_Damaged: return ToolExit_Damaged;
        // A password failure has no status of its own and shares 1 with the general failures.
        case FailureKind_NeedsPassword:
        case FailureKind_Other: break;
    }
    return ToolExit_NotDone;
}

ToolExit ReportUnopenedDocument(const char* command, const std::string& path) {
    std::string reason = LastFailureReason();
    if (reason.empty()) reason = "cannot open " + path;
    std::fprintf(stderr, "vrelprint %s: %s\n", command, reason.c_str());
    ToolExit status = ExitStatusForLastFailure();
    // With no failure on record the mapping gives 0, which would tell a script that an unopened
    // document succeeded, so it becomes 1.
    return status == ToolExit_Done ? ToolExit_NotDone : status;
}

// The numbers are written out by hand and must be kept in step with the ToolExit values.
const char* ExitStatusHelp() {
    return "Exit status:\n"
           "  0  done (when printing: every file printed)\n"
           "  1  not done: the printer, the output or a page failed (stderr says why, on a\n"
           "     \"reason:\" line when printing), or the document is encrypted and no password\n"
           "     or a wrong one was given (\"wrong password\")\n"
           "  2  wrong arguments, or no file given\n"
           "  3  every file printed, but some pages could not be drawn and came out blank\n"
           "     (stderr names them); for text: no page has text\n"
           "  4  there is no such file\n"
           "  5  the file is there but cannot be read (no permission, a read error, not a\n"
           "     regular file)\n"
           "  6  the file is in a format vrelprint does not read\n"
           "  7  the file is damaged: its format is known, but it does not open; or it is empty\n"
           "When printing several files, the status is that of the first file not printed.\n";
}
