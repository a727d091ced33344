// Small helpers shared by the vrelprint subcommands that open a document themselves.
#pragma once

#include "EngineFactory.h"

#include <string>
#include <vector>

// Parses "1-3,5,8-" into 1-based page numbers within 1..pageCount (in the order given); an
// empty text means every page. False on malformed text.
bool ParsePageList(const std::string& text, int pageCount, std::vector<int>* pages);

// Opens a document the way the print service does (both format switches on); on failure the
// library's failure reason says why. With
// "layout=sheet" among the settings a reflowable document is laid out as the built-in PDF
// printer would print it: for its "paper=" (default A4) with quarter-inch margins, at its
// "fontsize=" (default 11 points).
std::unique_ptr<DocEngine> OpenDocumentForTool(const std::string& path, EngineKind* kind,
                                               const std::string& settings = std::string());

// Exit statuses of every vrelprint command, listed by ExitStatusHelp. Scripts rely on 1 for a
// wrong password and 3 for blank pages; the document's own troubles have a status each.
enum ToolExit {
    ToolExit_Done = 0,
    ToolExit_NotDone = 1,      // printer, output or page failed; or no password / a wrong one
    ToolExit_Usage = 2,        // wrong arguments, or no file given
    ToolExit_Incomplete = 3,   // printed with blank pages; text: no page has text
    ToolExit_NoSuchFile = 4,
    ToolExit_Unreadable = 5,
    ToolExit_Unsupported = 6,
    ToolExit_Damaged = 7,
};

// The exit status for the failure the library kept (platform/FailureReason.h).
ToolExit ExitStatusForLastFailure();
// After OpenDocumentForTool gave nothing: "vrelprint COMMAND: REASON" on stderr, and the status.
ToolExit ReportUnopenedDocument(const char* command, const std::string& path);
// The table of exit statuses, for the help of every command.
const char* ExitStatusHelp();

namespace CLI {
class App;
}
// The "-s,--settings" option of the commands that open a document themselves.
void AddLayoutSettingsOption(CLI::App* command, std::string* settings);
