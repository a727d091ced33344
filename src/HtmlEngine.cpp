// The HTML file engine: reads the file, lays it out once, answers its head's properties and
// turns links to other files into open-file destinations.
#include "HtmlEngine.h"

#include "ebook/HtmlFileDoc.h"
#include "utils/TextUtils.h"

// A4 at 96 DPI.
HtmlBookEngine::HtmlBookEngine() { pageBox = RectDbl(0, 0, 793.92, 1122.528); }

HtmlBookEngine::~HtmlBookEngine() {
    // Pages point into the reader's buffer and images: drop them first.
    DropPages();
    doc.reset();
}

bool HtmlBookEngine::AcceptsFileName(const WCHAR* path) { return HtmlFileReader::AcceptsFileName(path); }

std::unique_ptr<HtmlBookEngine> HtmlBookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    std::unique_ptr<HtmlBookEngine> engine(new HtmlBookEngine());
    engine->filePath = path;
    // The reader has to be in place before NewComposer is called, which returns null without it.
    // The setup also takes its text pointer and length from this reader.
    engine->doc = HtmlFileReader::OpenFile(path);
    if (!engine->doc) return nullptr;
    std::unique_ptr<PageComposer> composer = engine->NewComposer(
        engine->MakeComposerSetup(engine->doc->Html(), engine->doc->HtmlLength(), PainterKind_GdiplusExact));
    if (!composer || !engine->ComposePages(*composer, false)) return nullptr;
    return engine;
}

std::unique_ptr<PageComposer> HtmlBookEngine::NewComposer(const ComposerSetup& setup) {
    return doc ? std::make_unique<HtmlFileComposer>(setup, doc.get()) : nullptr;
}

std::unique_ptr<DocEngine> HtmlBookEngine::CloneEngine() {
    if (filePath.empty()) return nullptr;
    auto clone = CreateFromFile(filePath.c_str());
    if (clone) CopyStateTo(*clone);
    return clone;
}

OwnedWStr HtmlBookEngine::GetDocProperty(DocProperty prop) {
    return DocPropertyAnswer(prop, doc && prop >= 0 && prop <= 7 ? doc->Property(prop) : nullptr);
}

// Splits a link to another file at the first '#'. For "ch2.html#s1" hash is 8, so file is
// "ch2.html" and name is "#s1", with the '#' kept. The link text is decoded first, because a
// character reference such as "&amp;" would otherwise end up in the file name.
std::unique_ptr<PageItem> HtmlBookEngine::MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo) {
    std::string target = DecodeCharRefs(link.str.text, link.str.length);
    // Empty targets, places in this page and targets that are not internal go to the base class.
    // The empty test must come first, before target[0] is looked at.
    if (target.empty() || target[0] == '#' || !IsInternalTarget(target.c_str()))
        return BookEngine::MakeLinkElement(link, rect, pageNo);
    size_t hash = target.find('#');
    // Without a '#' hash is npos, and substr(0, npos) yields the whole target.
    std::u16string file = ToWideString(target.substr(0, hash));
    std::u16string name = hash == std::string::npos ? std::u16string() : ToWideString(target.substr(hash));
    // The page number is 0 and the area empty because the place lies in another file; only the
    // name can tell where.
    auto dest = std::make_unique<BookDestination>(Target_OpenFile, 0, NoArea(), file.c_str(), name.c_str());
    std::u16string wideTarget = ToWideString(target);
    return MakeLinkItem(pageNo, rect, wideTarget.c_str(), std::move(dest));
}

std::unique_ptr<DocEngine> CreateHtmlEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return HtmlBookEngine::CreateFromFile(path);
}
