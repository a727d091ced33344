// vrelprint text FILE [--pages RANGE]: prints the text of each page, pages separated by form feeds;
// exit status 3 when no page has text.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "EngineFactory.h"
#include "ToolSupport.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

// Registers the text subcommand and prints the chosen pages to stdout as UTF-8, with messages
// going to stderr. The page argument becomes a list of inclusive spans, or one span over the whole
// document when it is empty, and RunText walks them in the order given. It remembers whether some
// page had text, which decides the final exit status.
struct PageSpan {
    int first;
    int last;
};

// "3", "2-5", "7-" and comma-separated lists of them; false on anything else.
bool ParsePageSpans(const std::string& text, int pageCount, std::vector<PageSpan>* spans) {
    size_t pos = 0;
    // The bound includes text.size() so that a trailing comma is seen as an empty last part and
    // refused: "3," fails on its second round.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (part.empty()) return false;
        int first = 0, last = 0;
        size_t dash = part.find('-');
        try {
            size_t used = 0;
            first = std::stoi(part.substr(0, dash), &used);
            // stoi stops quietly at the first character that is not a digit, so the count of
            // characters used must match the whole number: "3x" uses 1 of 2 and is refused.
            if (used != (dash == std::string::npos ? part.size() : dash)) return false;
            if (dash == std::string::npos) {
                last = first;
            } else if (dash + 1 == part.size()) {
                // An open end runs to the last page: "7-" in a 10-page document is 7 to 10.
                last = pageCount;
            } else {
                last = std::stoi(part.substr(dash + 1), &used);
                if (used != part.size() - dash - 1) return false;
            }
        } catch (...) {
            // stoi throws on missing digits and on overflow. This also refuses "-5", whose first
            // number is empty.
            return false;
        }
        // With 5 pages "7-" becomes 7 to 5 and is refused here, while "7-9" passes and is cut by
        // the page loop in RunText.
        if (first < 1 || last < first) return false;
        spans->push_back(PageSpan{first, last});
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return !spans->empty();
}

int RunText(const std::string& file, const std::string& pages, const std::string& settings) {
    EngineKind kind = EngineKind_None;
    auto engine = OpenDocumentForTool(file, &kind, settings);
    if (!engine) return ReportUnopenedDocument("text", file);
    int count = engine->GetPageCount();
    std::vector<PageSpan> spans;
    if (pages.empty()) {
        spans.push_back(PageSpan{1, count});
    } else if (!ParsePageSpans(pages, count, &spans)) {
        std::fprintf(stderr, "vrelprint text: invalid page range \"%s\"\n", pages.c_str());
        return ToolExit_Usage;
    }
    bool firstPage = true;
    bool anyText = false;
    for (const PageSpan& span : spans) {
        for (int pageNo = span.first; pageNo <= span.last && pageNo <= count; pageNo++) {
            // The form feed comes before the text check, so a page without text still keeps its
            // place: three pages with an empty second one give "A\f\fC".
            if (!firstPage) std::fputc('\f', stdout);
            firstPage = false;
            OwnedWStr text = engine->GetPageText(pageNo, u"\n");
            std::string utf8 = text ? ToUtf8String(text.get()) : std::string();
            // A page of nothing but white space counts as having no text, and its blanks are not
            // printed.
            if (utf8.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
                std::fprintf(stderr, "vrelprint text: page %d has no text\n", pageNo);
                continue;
            }
            anyText = true;
            std::fputs(utf8.c_str(), stdout);
        }
    }
    // Buffered output can still fail to be written here, and that failure takes precedence over
    // the status for missing text.
    if (std::fflush(stdout) != 0) return 1;
    // Scripts tell a document without a text layer (a scan) by the exit status.
    if (!anyText) {
        std::fprintf(stderr, "vrelprint text: no page of %s has text\n", file.c_str());
        return ToolExit_Incomplete;
    }
    return 0;
}

CommandRegistration registration([](CLI::App& app, int* exitStatus) {
    CLI::App* cmd = app.add_subcommand("text", "Print the text of a document's pages");
    cmd->footer(ExitStatusHelp());
    auto file = std::make_shared<std::string>();
    auto pages = std::make_shared<std::string>();
    cmd->add_option("file", *file, "Document")->required();
    cmd->add_option("--pages", *pages, "Pages, such as 1-3,5 (default: all)");
    auto settings = std::make_shared<std::string>();
    AddLayoutSettingsOption(cmd, settings.get());
    cmd->callback([file, pages, settings, exitStatus]() { *exitStatus = RunText(*file, *pages, *settings); });
});

} // namespace
