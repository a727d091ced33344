// vrelprint info: what an engine tells about a document, for people and scripts.
#include "Commands.h"
#include "ToolSupport.h"

#include "utils/TextUtils.h"

#include <cstdio>

namespace {

// Opens a document through its engine and writes a plain-text report to stdout, either the whole
// description or the elements of one page. RunInfo drives both forms: a non-zero links page sends
// it to PrintElements and ends there; otherwise it prints page boxes, properties, outline, labels
// and permissions in that order. Text from the engine arrives as owned wide strings that may be
// null and is converted to UTF-8 on the way out. The registration at the end of the file ties
// RunInfo to the command line.
struct PropertyName {
    DocProperty prop;
    const char* name;
};

// The table's order is the order of the report's property lines, and the names are the labels that
// scripts see.
const PropertyName kPropertyNames[] = {
    {DocProperty_Title, "Title"},           {DocProperty_Author, "Author"},
    {DocProperty_Rights, "Rights"},         {DocProperty_Subject, "Subject"},
    {DocProperty_Created, "Created"},       {DocProperty_Modified, "Modified"},
    {DocProperty_Creator, "Creator"},       {DocProperty_Producer, "Producer"},
    {DocProperty_Publisher, "Publisher"},
    {DocProperty_PdfVersion, "Version"},    {DocProperty_FileStructure, "File structure"},
    {DocProperty_Unsupported, "Unsupported"}, {DocProperty_Fonts, "Fonts"},
};

// A null string becomes an empty one, so callers that must tell "absent" from "empty" have to test
// the pointer first.
std::string Utf8(const OwnedWStr& text) { return text ? ToUtf8String(text.get()) : std::string(); }

void PrintOutline(OutlineItem* item, int depth) {
    // Siblings iteratively, children by recursion: depth is what the engine allowed.
    for (; item; item = item->next) {
        // The width argument pads an empty string, which makes the indent: 2 spaces at depth 0, 8
        // at depth 3.
        std::printf("%*s%s", depth * 2 + 2, "", ToUtf8String(item->title.get()).c_str());
        if (item->pageNo > 0) std::printf(" (page %d)", item->pageNo);
        std::printf("\n");
        // The bound stops the recursion: an entry at depth 64 is still printed, but its children
        // are left out.
        if (item->child && depth < 64) PrintOutline(item->child, depth + 1);
    }
}

const char* TargetKindName(TargetKind kind) {
    // Names are found by position, so this list must keep the order of the TargetKind values, and
    // a new kind needs its name at the same index.
    static const char* const names[] = {"None",         "Page",         "Web",          "Attachment",  "OpenFile",
                                        "PageNext",     "PagePrevious", "PageFirst",    "PageLast",    "Search",
                                        "WholeScreen",  "HistoryBack",  "HistoryForward", "PagePrompt", "PrintPrompt",
                                        "SavePrompt",   "ZoomPrompt"};
    // The sign is tested before the cast to size_t. With 17 names, 0 to 16 are looked up and 17
    // gives "Unknown".
    return kind >= 0 && (size_t)kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "Unknown";
}

const char* ElementKindName(ElementKind kind) {
    switch (kind) {
        case ElementKind_Link: return "link";
        case ElementKind_Image: return "image";
        case ElementKind_Comment: return "comment";
    }
    // Reached by a value that none of the cases names, so the output line still starts with a
    // word.
    return "element";
}

// Line breaks and quotes escaped, so that one element stays on one line.
std::string Quoted(const OwnedWStr& text) {
    std::string out = "\"";
    for (char c : Utf8(text)) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

// One line per element: kind, rectangle, value, and for links the destination's kind, page,
// area and name.
void PrintElements(DocEngine* engine, int pageNo) {
    engine->PreloadPage(pageNo);
    std::unique_ptr<PageItemList> elements = engine->GetPageElements(pageNo);
    // A null list counts as no elements, and the heading with 0 is still printed.
    size_t count = elements ? elements->size() : 0;
    std::printf("Page %d elements: %zu\n", pageNo, count);
    for (size_t i = 0; i < count; i++) {
        // A borrowed pointer: the list owns the items and has to live until the loop is done.
        PageItem* item = (*elements)[i].get();
        RectDbl r = item->Area();
        std::printf("  %s %g %g %g %g", ElementKindName(item->Kind()), r.x, r.y, r.dx, r.dy);
        if (NavTarget* dest = item->Destination()) {
            RectDbl a = dest->Area();
            std::printf(" -> %s page=%d area=%g %g %g %g", TargetKindName(dest->Kind()), dest->Page(), a.x, a.y, a.dx,
                        a.dy);
            // Tests for null, not for emptiness: a name that is present but empty prints as
            // name="".
            if (OwnedWStr name = dest->TargetName()) std::printf(" name=%s", Quoted(name).c_str());
        }
        if (OwnedWStr value = item->TextValue()) std::printf(" value=%s", Quoted(value).c_str());
        std::printf("\n");
    }
}

int RunInfo(const std::string& path, int maxPages, int linksPage, const std::string& settings) {
    EngineKind kind = EngineKind_None;
    std::unique_ptr<DocEngine> engine = OpenDocumentForTool(path, &kind, settings);
    if (!engine) return ReportUnopenedDocument("info", path);
    int pageCount = engine->GetPageCount();
    // 0 stands for "no --links given", so --links 0 yields the full report; a negative number or
    // one past the last page is a usage error.
    if (linksPage != 0) {
        if (linksPage < 1 || linksPage > pageCount) {
            std::fprintf(stderr, "vrelprint info: no page %d (the document has %d)\n", linksPage, pageCount);
            return ToolExit_Usage;
        }
        PrintElements(engine.get(), linksPage);
        // Output is buffered, so a failed write may only show at the flush; it then turns into
        // status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::printf("Kind: %s\n", EngineKindName(kind));
    std::printf("Pages: %d\n", pageCount);
    std::printf("Native DPI: %g\n", engine->GetNativeDpi());
    // A negative limit means all pages. For a document of 10 pages, -n 3 shows 3, -n 50 shows 10
    // and -n 0 shows none. The labels further down use the same limit.
    int shown = maxPages >= 0 && maxPages < pageCount ? maxPages : pageCount;
    for (int pageNo = 1; pageNo <= shown; pageNo++) {
        RectDbl box = engine->GetPageBox(pageNo);
        std::printf("Page %d: %g x %g\n", pageNo, box.dx, box.dy);
    }
    for (const auto& entry : kPropertyNames) {
        OwnedWStr value = engine->GetDocProperty(entry.prop);
        // Only a null value drops the line; an empty one still prints its label.
        if (!value) continue;
        std::string text = Utf8(value);
        if (entry.prop == DocProperty_Fonts) {
            std::printf("%s:\n", entry.name);
            size_t start = 0;
            // The fonts come as one text with a line per font. For "A\nB" (size 3) start goes 0,
            // 2, 4, printing A and B. The <= lets an empty text through once, as a blank entry.
            while (start <= text.size()) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                std::printf("  %s\n", text.substr(start, end - start).c_str());
                start = end + 1;
            }
        } else {
            std::printf("%s: %s\n", entry.name, text.c_str());
        }
    }
    if (engine->HasOutline()) {
        std::printf("Outline:\n");
        // This pointer keeps the tree alive while PrintOutline walks it through raw pointers.
        std::unique_ptr<OutlineItem> outline = engine->GetOutline();
        PrintOutline(outline.get(), 0);
    }
    if (engine->HasLabels()) {
        std::printf("Labels:");
        // All labels share one line, with the comma put before each page but the first: "Labels:
        // 1=i, 2=ii, 3=1".
        for (int pageNo = 1; pageNo <= shown; pageNo++)
            std::printf("%s %d=%s", pageNo > 1 ? "," : "", pageNo, Utf8(engine->GetLabelForPage(pageNo)).c_str());
        std::printf("\n");
    }
    std::printf("Printing: %s\n", engine->PermitsPrinting() ? "allowed" : "not allowed");
    std::printf("Copying: %s\n", engine->PermitsCopying() ? "allowed" : "not allowed");
    std::printf("Password locked: %s\n", engine->IsPasswordLocked() ? "yes" : "no");
    std::printf("Layout hint: 0x%x\n", engine->GetLayoutHint());
    return 0;
}

// Constructing this global puts the setup into RegisteredCommands() during static initialization,
// so that main() finds it there.
CommandRegistration infoCommand([](CLI::App& app, int* exitStatus) {
    auto* command = app.add_subcommand("info", "Show what the document's engine reports: pages, boxes, properties, outline");
    command->footer(ExitStatusHelp());
    // The option variables are on the heap because this setup returns before the command line is
    // parsed, and CLI11 writes into them only then.
    auto path = std::make_shared<std::string>();
    auto maxPages = std::make_shared<int>(-1);
    auto linksPage = std::make_shared<int>(0);
    command->add_option("file", *path, "Document")->required();
    command->add_option("-n,--max-pages", *maxPages, "Show boxes and labels of the first N pages only");
    command->add_option("--links", *linksPage, "List the links, comments and images of page N instead");
    auto settings = std::make_shared<std::string>();
    AddLayoutSettingsOption(command, settings.get());
    // Capturing by value copies the shared pointers, which keeps the variables alive as long as
    // the callback; capturing by reference would leave it with dangling locals.
    command->callback([=]() { *exitStatus = RunInfo(*path, *maxPages, *linksPage, *settings); });
});

} // namespace
