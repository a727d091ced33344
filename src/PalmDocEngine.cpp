// The PalmDoc engine: reads the database's text, lays it out once (blank pages dropped), answers the bookmarks.
#include "PalmDocEngine.h"

#include "ebook/PalmTextDoc.h"

PalmDocBookEngine::~PalmDocBookEngine() {
    // Pages point into the reader's buffer: drop them first.
    DropPages();
    doc.reset();
}

bool PalmDocBookEngine::AcceptsFile(const WCHAR* path, bool sniff) { return PalmTextReader::AcceptsFile(path, sniff); }

std::unique_ptr<PalmDocBookEngine> PalmDocBookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    std::unique_ptr<PalmDocBookEngine> engine(new PalmDocBookEngine());
    engine->filePath = path;
    if (!engine->Load(PalmTextReader::OpenFile(path))) return nullptr;
    return engine;
}

std::unique_ptr<PalmDocBookEngine> PalmDocBookEngine::CreateFromBytes(const char* bytes, size_t size) {
    std::unique_ptr<PalmDocBookEngine> engine(new PalmDocBookEngine());
    if (!engine->Load(PalmTextReader::OpenBytes(bytes, size))) return nullptr;
    return engine;
}

bool PalmDocBookEngine::Load(std::unique_ptr<PalmTextReader> reader) {
    if (!reader) return false;
    doc = std::move(reader);
    std::unique_ptr<PageComposer> composer =
        NewComposer(MakeComposerSetup(doc->Html(), doc->HtmlLength(), PainterKind_GdiplusQuick));
    return composer && ComposePages(*composer, true);
}

std::unique_ptr<PageComposer> PalmDocBookEngine::NewComposer(const ComposerSetup& setup) {
    return doc ? std::make_unique<PageComposer>(setup) : nullptr;
}

std::unique_ptr<DocEngine> PalmDocBookEngine::CloneEngine() {
    if (filePath.empty()) return nullptr;
    auto clone = CreateFromFile(filePath.c_str());
    if (clone) CopyStateTo(*clone);
    return clone;
}

OwnedWStr PalmDocBookEngine::GetDocProperty(DocProperty prop) { return DocPropertyAnswer(prop, nullptr); }

bool PalmDocBookEngine::HasOutline() { return doc && !doc->Bookmarks().empty(); }

std::unique_ptr<OutlineItem> PalmDocBookEngine::GetOutline() {
    if (!doc) return nullptr;
    OutlineCollector collector(this);
    doc->WalkContents(collector);
    return collector.TakeOutline();
}

std::unique_ptr<DocEngine> CreatePalmDocEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return PalmDocBookEngine::CreateFromFile(path);
}
