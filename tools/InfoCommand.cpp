// vrelprint info: what an engine tells about a document, for people and scripts.
#include "Commands.h"
#include "ToolSupport.h"

#include "utils/TextUtils.h"

#include <cstdio>

namespace {

struct PropertyName {
    DocProperty prop;
    const char* name;
};

const PropertyName kPropertyNames[] = {
    {DocProperty_Title, "Title"},           {DocProperty_Author, "Author"},
    {DocProperty_Rights, "Rights"},         {DocProperty_Subject, "Subject"},
    {DocProperty_Created, "Created"},       {DocProperty_Modified, "Modified"},
    {DocProperty_Creator, "Creator"},       {DocProperty_Producer, "Producer"},
    {DocProperty_Publisher, "Publisher"},
    {DocProperty_PdfVersion, "Version"},    {DocProperty_FileStructure, "File structure"},
    {DocProperty_Unsupported, "Unsupported"}, {DocProperty_Fonts, "Fonts"},
};

std::string Utf8(const OwnedWStr& text) { return text ? ToUtf8String(text.get()) : std::string(); }

void PrintOutline(OutlineItem* item, int depth) {
    // Siblings iteratively, children by recursion: depth is what the engine allowed.
    for (; item; item = item->next) {
        std::printf("%*s%s", depth * 2 + 2, "", ToUtf8String(item->title.get()).c_str());
        if (item->pageNo > 0) std::printf(" (page %d)", item->pageNo);
        std::printf("\n");
        if (item->child && depth < 64) PrintOutline(item->child, depth + 1);
    }
}

int RunInfo(const std::string& path, int maxPages) {
    EngineKind kind = EngineKind_None;
    std::unique_ptr<DocEngine> engine = OpenDocumentForTool(path, &kind);
    if (!engine) {
        std::fprintf(stderr, "vrelprint info: cannot open %s\n", path.c_str());
        return 1;
    }
    int pageCount = engine->GetPageCount();
    std::printf("Kind: %s\n", EngineKindName(kind));
    std::printf("Pages: %d\n", pageCount);
    std::printf("Native DPI: %g\n", engine->GetNativeDpi());
    int shown = maxPages >= 0 && maxPages < pageCount ? maxPages : pageCount;
    for (int pageNo = 1; pageNo <= shown; pageNo++) {
        RectDbl box = engine->GetPageBox(pageNo);
        std::printf("Page %d: %g x %g\n", pageNo, box.dx, box.dy);
    }
    for (const auto& entry : kPropertyNames) {
        OwnedWStr value = engine->GetDocProperty(entry.prop);
        if (!value) continue;
        std::string text = Utf8(value);
        if (entry.prop == DocProperty_Fonts) {
            std::printf("%s:\n", entry.name);
            size_t start = 0;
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
        std::unique_ptr<OutlineItem> outline = engine->GetOutline();
        PrintOutline(outline.get(), 0);
    }
    if (engine->HasLabels()) {
        std::printf("Labels:");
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

CommandRegistration infoCommand([](CLI::App& app, int* exitStatus) {
    auto* command = app.add_subcommand("info", "Show what the document's engine reports: pages, boxes, properties, outline");
    auto path = std::make_shared<std::string>();
    auto maxPages = std::make_shared<int>(-1);
    command->add_option("file", *path, "Document")->required();
    command->add_option("-n,--max-pages", *maxPages, "Show boxes and labels of the first N pages only");
    command->callback([=]() { *exitStatus = RunInfo(*path, *maxPages); });
});

} // namespace
