// The text engine: reads the text, lays it out once in a fixed-pitch font, answers the RFC outline.
#include "TextEngine.h"

#include "ebook/PlainTextDoc.h"
#include "utils/FileUtils.h"

// Members of a derived class are destroyed before the base destructor runs, so without this body
// the buffer would go while the pages still exist.
TextBookEngine::~TextBookEngine() {
    // Pages point into the reader's buffer: drop them first.
    DropPages();
    doc.reset();
}

bool TextBookEngine::AcceptsFileName(const WCHAR* path) { return PlainTextReader::AcceptsFileName(path); }

std::unique_ptr<TextBookEngine> TextBookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    std::unique_ptr<TextBookEngine> engine(new TextBookEngine());
    engine->filePath = path;
    // A null or empty extension leaves the initial ".txt" in place.
    const WCHAR* ext = ExtensionOf(LastComponentOf(path));
    if (ext && *ext) engine->defaultExt = ext;
    // A reader that could not be opened arrives as null; Load turns that into false, and the
    // half-built engine is destroyed here.
    if (!engine->Load(PlainTextReader::OpenFile(path))) return nullptr;
    return engine;
}

std::unique_ptr<TextBookEngine> TextBookEngine::CreateFromBytes(const char* bytes, size_t len, const WCHAR* fileName) {
    // filePath stays empty on this route, so CloneEngine returns null for such an engine.
    std::unique_ptr<TextBookEngine> engine(new TextBookEngine());
    if (!engine->Load(PlainTextReader::FromBytes(bytes, len, fileName))) return nullptr;
    return engine;
}

bool TextBookEngine::Load(std::unique_ptr<PlainTextReader> reader) {
    if (!reader) return false;
    // The reader must be stored before NewComposer is called, which returns null without it. At 96
    // DPI the RFC page comes to 816 by 1056.
    doc = std::move(reader);
    // RFCs are paginated for US Letter; everything else gets A4 (both at 96 DPI).
    pageBox = doc->RfcStyle() ? RectDbl(0, 0, 8.5 * GetNativeDpi(), 11 * GetNativeDpi()) : RectDbl(0, 0, 793.92, 1122.528);
    std::unique_ptr<PageComposer> composer =
        NewComposer(MakeComposerSetup(doc->Html(), doc->HtmlLength(), PainterKind_GdiplusExact));
    return composer && ComposePages(*composer, false);
}

std::unique_ptr<PageComposer> TextBookEngine::NewComposer(const ComposerSetup& setup) {
    return doc ? std::make_unique<TextComposer>(setup) : nullptr;
}

std::unique_ptr<DocEngine> TextBookEngine::CloneEngine() {
    if (filePath.empty()) return nullptr;
    // The clone reads and lays out the file again, so it fails if the file can no longer be read.
    auto clone = CreateFromFile(filePath.c_str());
    if (clone) CopyStateTo(*clone);
    return clone;
}

OwnedWStr TextBookEngine::GetDocProperty(DocProperty prop) { return DocPropertyAnswer(prop, nullptr); }

const WCHAR* TextBookEngine::GetDefaultExt() { return defaultExt.c_str(); }

bool TextBookEngine::HasOutline() { return doc && doc->RfcStyle(); }

// Unlike HasOutline, this does not test for the RFC style: the contents of whatever reader is held
// are walked into the collector.
std::unique_ptr<OutlineItem> TextBookEngine::GetOutline() {
    if (!doc) return nullptr;
    OutlineCollector collector(this);
    doc->WalkContents(collector);
    return collector.TakeOutline();
}

std::unique_ptr<DocEngine> CreateTextEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return TextBookEngine::CreateFromFile(path);
}
