// vrelprint topdf: converts a document to PDF through its engine's own conversion.
#include "Commands.h"
#include "ToolSupport.h"

#include "utils/TextUtils.h"

#include <cstdio>

namespace {

// Registers the topdf subcommand, whose callback opens the document and has the engine write the
// PDF straight to the output path, with a failure at either step reported on stderr and in the
// exit status.
int RunToPdf(const std::string& path, const std::string& output) {
    EngineKind kind = EngineKind_None;
    std::unique_ptr<DocEngine> engine = OpenDocumentForTool(path, &kind);
    if (!engine) return ReportUnopenedDocument("topdf", path);
    std::u16string target = ToWideString(output);
    // Whether a format can be converted is known only from this result; the kind filled in on
    // opening serves just to name the engine in the message.
    if (!engine->WriteAsPdf(target.c_str())) {
        std::fprintf(stderr, "vrelprint topdf: the %s engine cannot convert %s to PDF\n", EngineKindName(kind),
                     path.c_str());
        return 1;
    }
    return 0;
}

CommandRegistration toPdfCommand([](CLI::App& app, int* exitStatus) {
    auto* command = app.add_subcommand("topdf", "Convert an image, image folder or comic book to PDF");
    command->footer(ExitStatusHelp());
    auto path = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    command->add_option("file", *path, "Document")->required();
    command->add_option("-o,--output", *output, "PDF file to write")->required();
    command->callback([=]() { *exitStatus = RunToPdf(*path, *output); });
});

} // namespace
