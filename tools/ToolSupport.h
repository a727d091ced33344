// Small helpers shared by the vrelprint subcommands that open a document themselves.
#pragma once

#include "EngineFactory.h"

#include <string>
#include <vector>

// Parses "1-3,5,8-" into 1-based page numbers within 1..pageCount (in the order given); an
// empty text means every page. False on malformed text.
bool ParsePageList(const std::string& text, int pageCount, std::vector<int>* pages);

// Opens a document the way the print service does (both format switches on). With
// "layout=sheet" among the settings a reflowable document is laid out as the built-in PDF
// printer would print it: for its "paper=" (default A4) with quarter-inch margins, at its
// "fontsize=" (default 11 points).
std::unique_ptr<DocEngine> OpenDocumentForTool(const std::string& path, EngineKind* kind,
                                               const std::string& settings = std::string());

namespace CLI {
class App;
}
// The "-s,--settings" option of the commands that open a document themselves.
void AddLayoutSettingsOption(CLI::App* command, std::string* settings);
