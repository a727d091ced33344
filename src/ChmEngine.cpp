// The CHM engine: gathers the help file's pages into one book, lays it out, and answers topic
// numbers and links to files inside the CHM.
#include "ChmEngine.h"

#include <cstdlib>
#include <cstring>

#include "ebook/ChmDoc.h"
#include "utils/TextUtils.h"

namespace {

// Lays a help file out as a book and keeps its reader open for everything asked later. Load
// gathers the pages' HTML into one buffer and composes it; outline, properties and links then go
// back to the same reader. Names and links are tried against the book first and against the CHM
// only when that finds nothing. Link items made here hold a plain pointer to the reader, so they
// must not outlive the engine.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A file inside the CHM that a page links to; its bytes go to whoever asks.
class ChmFileTarget : public NavTarget {
public:
    ChmFileTarget(ChmReader* doc, std::string path) : doc(doc), path(std::move(path)) {}
    TargetKind Kind() override { return Target_Attachment; }
    int Page() override { return 0; }
    RectDbl Area() override { return NoArea(); }
    // The name after the last slash of either kind: "files/setup.zip" gives "setup.zip".
    OwnedWStr TextValue() override {
        size_t slash = path.find_last_of("/\\");
        return OwnedWStr(ToWide(path.c_str() + (slash == std::string::npos ? 0 : slash + 1)));
    }
    // Reads the object anew on each call and frees the bytes on return, so a receiver has to copy
    // what it wants to keep.
    bool SaveAttachment(AttachmentReceiver& receiver) override {
        size_t length = 0;
        std::unique_ptr<char, FreeDeleter> bytes(doc->ReadObject(path.c_str(), &length));
        return bytes && receiver.ReceiveBytes(reinterpret_cast<const uint8_t*>(bytes.get()), length);
    }

private:
    ChmReader* doc;
    std::string path;
};

class ChmFileLink : public PageItem {
public:
    ChmFileLink(int pageNo, RectDbl rect, const std::string& target, ChmReader* doc, const std::string& path)
        : pageNo(pageNo), rect(rect), target(ToWideString(target)), dest(doc, path) {}
    ElementKind Kind() override { return ElementKind_Link; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return CopyWStr(target.c_str()); }
    NavTarget* Destination() override { return &dest; }

private:
    int pageNo;
    RectDbl rect;
    std::u16string target;
    ChmFileTarget dest;
};

// Stricter than strtoul, which would also take signs and leading spaces; null and empty text are
// refused.
bool IsWholeNumber(const WCHAR* s) {
    if (!s || !*s) return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

} // namespace

ChmBookEngine::ChmBookEngine() { pageBox = RectDbl(0, 0, 793.92, 1122.528); }

ChmBookEngine::~ChmBookEngine() {
    // Pages point into the buffer and the pictures: drop them first.
    pages.clear();
    anchors.clear();
    pageBaseAnchors.clear();
    // The picture cache was built on the reader's raw pointer, so it goes before the reader.
    pictures.reset();
    doc.reset();
}

bool ChmBookEngine::AcceptsFile(const WCHAR* path, bool sniff) { return ChmReader::AcceptsFile(path, sniff); }

std::unique_ptr<ChmBookEngine> ChmBookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    std::unique_ptr<ChmBookEngine> engine(new ChmBookEngine());
    // Kept for CloneEngine, which opens the file again from this path.
    engine->filePath = path;
    if (!engine->Load(ChmReader::Open(path))) return nullptr;
    return engine;
}

bool ChmBookEngine::Load(std::unique_ptr<ChmReader> reader) {
    if (!reader) return false;
    doc = std::move(reader);
    pictures = std::make_unique<ChmPictureCache>(doc.get());
    ChmPageGatherer gatherer(doc.get());
    // Moved into the member before composing: the pages point into this buffer, and the gatherer
    // is gone when Load returns.
    html = std::move(gatherer.Gather());
    ComposerSetup setup = MakeComposerSetup(html.Text(), html.Size(), PainterKind_GdiplusQuick);
    ChmComposer composer(setup, doc.get(), pictures.get());
    return ComposePages(composer, false);
}

std::unique_ptr<PageComposer> ChmBookEngine::NewComposer(const ComposerSetup& setup) {
    return doc ? std::make_unique<ChmComposer>(setup, doc.get(), pictures.get()) : nullptr;
}

// The clone gets its own reader, buffer and pages by loading the file again; only then is this
// engine's state copied over.
std::unique_ptr<DocEngine> ChmBookEngine::CloneEngine() {
    if (filePath.empty()) return nullptr;
    std::unique_ptr<ChmBookEngine> clone = CreateFromFile(filePath.c_str());
    if (clone) CopyStateTo(*clone);
    return clone;
}

OwnedWStr ChmBookEngine::GetDocProperty(DocProperty prop) {
    if (prop == DocProperty_Fonts) return FontListProperty();
    if (!doc) return nullptr;
    return OwnedWStr(doc->Property((int)prop));
}

bool ChmBookEngine::HasOutline() { return doc && (!doc->TocPath().empty() || !doc->IndexPath().empty()); }

// Contents entries come first, then the index below a level 1 "Index" entry that has no target.
// That entry and the switch to index mode must precede the second walk.
std::unique_ptr<OutlineItem> ChmBookEngine::GetOutline() {
    if (!doc) return nullptr;
    OutlineCollector collector(this);
    if (!doc->TocPath().empty()) doc->WalkContents(collector, doc->TocPath().c_str(), false);
    if (!doc->IndexPath().empty()) {
        collector.AddEntry(u"Index", nullptr, 1);
        collector.EnterIndexMode();
        doc->WalkContents(collector, doc->IndexPath().c_str(), true);
    }
    return collector.TakeOutline();
}

std::unique_ptr<NavTarget> ChmBookEngine::ResolveNamedDest(const WCHAR* name) {
    std::unique_ptr<NavTarget> dest = BookEngine::ResolveNamedDest(name);
    // The name as written wins, so a destination in the book called "1000" hides topic 1000.
    if (dest || !doc || !IsWholeNumber(name)) return dest;
    // A topic number, as help-file links and context ids give them.
    char* end = nullptr;
    std::string digits = ToUtf8String(name);
    unsigned long number = std::strtoul(digits.c_str(), &end, 10);
    // Where unsigned long has 64 bits, the cast below would turn 4294967296 into topic 0.
    if (number > 0xFFFFFFFFul) return nullptr;
    std::unique_ptr<char, FreeDeleter> path(doc->TopicNumberToPath((unsigned)number));
    if (!path) return nullptr;
    std::unique_ptr<char, FreeDeleter> utf8(doc->ToUtf8(path.get()));
    if (!utf8) return nullptr;
    // Leading slashes are dropped, so "/html/intro.htm" is looked up as "html/intro.htm". The
    // lookup goes to the base class, so a path made of digits is not taken for a topic number
    // again.
    const char* relative = utf8.get();
    while (*relative == '/') relative++;
    OwnedWStr wide(ToWide(relative));
    return wide ? BookEngine::ResolveNamedDest(wide.get()) : nullptr;
}

std::unique_ptr<PageItem> ChmBookEngine::MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo) {
    std::unique_ptr<PageItem> item = BookEngine::MakeLinkElement(link, rect, pageNo);
    if (item || !doc) return item;
    // Not a page of the book: a file inside the CHM (a download, a picture) is still a target.
    size_t outLen = 0;
    std::unique_ptr<char, FreeDeleter> target(ExpandCharRefsToCopy(link.str.text, link.str.length, &outLen));
    if (!target || !IsInternalTarget(target.get())) return nullptr;
    // The fragment and query are cut before decoding, so an escaped "%23" stays part of the file
    // name: "a%231.zip?x" becomes "a#1.zip".
    std::string decoded = UrlDecode(target.get(), std::strcspn(target.get(), "#?"));
    std::string base = LinkBasePath(link, pageNo);
    std::unique_ptr<char, FreeDeleter> path(ResolveRelativePath(decoded.c_str(), base.empty() ? nullptr : base.c_str()));
    // A link to an object the CHM does not hold gives no item.
    if (!path || !doc->HasObject(path.get())) return nullptr;
    return std::make_unique<ChmFileLink>(pageNo, rect, target.get(), doc.get(), path.get());
}

std::unique_ptr<DocEngine> CreateChmEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return ChmBookEngine::CreateFromFile(path);
}
