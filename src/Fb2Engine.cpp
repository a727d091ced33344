// The FictionBook engine: reads the book, lays it out once with its cover first, answers
// metadata and the table of contents.
#include "Fb2Engine.h"

#include "ebook/Fb2Doc.h"
#include "utils/TextUtils.h"

// Opens a FictionBook from a file or from bytes in memory and lays it out with the cover placed
// ahead of the text. Both ways hand a reader to Load, which keeps it in doc and gets its composer
// from NewComposer. That order matters, since NewComposer returns null without doc, and the
// composer and pages go on using the reader.
Fb2BookEngine::~Fb2BookEngine() {
    // Pages point into the reader's buffer and images: drop them first.
    DropPages();
    doc.reset();
}

bool Fb2BookEngine::AcceptsFileName(const WCHAR* path) { return Fb2Reader::AcceptsFileName(path); }

std::unique_ptr<Fb2BookEngine> Fb2BookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    std::unique_ptr<Fb2BookEngine> engine(new Fb2BookEngine());
    engine->filePath = path;
    if (!engine->Load(Fb2Reader::OpenFile(path))) return nullptr;
    return engine;
}

std::unique_ptr<Fb2BookEngine> Fb2BookEngine::CreateFromBytes(const char* bytes, size_t size) {
    std::unique_ptr<Fb2BookEngine> engine(new Fb2BookEngine());
    if (!engine->Load(Fb2Reader::OpenBytes(bytes, size))) return nullptr;
    return engine;
}

bool Fb2BookEngine::Load(std::unique_ptr<Fb2Reader> reader) {
    if (!reader) return false;
    doc = std::move(reader);
    std::unique_ptr<PageComposer> composer =
        NewComposer(MakeComposerSetup(doc->Html(), doc->HtmlLength(), PainterKind_GdiplusQuick));
    return composer && ComposePages(*composer, false);
}

std::unique_ptr<PageComposer> Fb2BookEngine::NewComposer(const ComposerSetup& setup) {
    if (!doc) return nullptr;
    auto composer = std::make_unique<Fb2Composer>(setup, doc.get());
    // Placed here and not in Load, so a composer made for a later layout starts with the cover too
    // and the pages do not shift between layouts.
    composer->PlaceCover();
    return composer;
}

std::unique_ptr<DocEngine> Fb2BookEngine::CloneEngine() {
    // A book made by CreateFromBytes has no path to read again, so it cannot be cloned.
    if (filePath.empty()) return nullptr;
    auto clone = CreateFromFile(filePath.c_str());
    if (clone) CopyStateTo(*clone);
    return clone;
}

OwnedWStr Fb2BookEngine::GetDocProperty(DocProperty prop) {
    return DocPropertyAnswer(prop, doc && prop >= 0 && prop <= 7 ? doc->Property(prop) : nullptr);
}

const WCHAR* Fb2BookEngine::GetDefaultExt() { return doc && doc->FromZip() ? u".fb2z" : u".fb2"; }

bool Fb2BookEngine::HasOutline() { return doc && doc->HasTitles(); }

std::unique_ptr<OutlineItem> Fb2BookEngine::GetOutline() {
    if (!doc) return nullptr;
    OutlineCollector collector(this);
    // The collector gathers entries during the walk, and TakeOutline then hands them to the
    // caller.
    doc->WalkContents(collector);
    return collector.TakeOutline();
}

std::unique_ptr<DocEngine> CreateFb2EngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return Fb2BookEngine::CreateFromFile(path);
}
