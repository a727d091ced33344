// The Mobipocket engine: opens the book through the Mobipocket reader and lays it out once.
#include "MobiEngine.h"

#include "ebook/MobiDoc.h"
#include "utils/TextUtils.h"

// Opens a Mobipocket book, composes its HTML into pages during loading, and then answers for
// properties, link targets and contents. CreateFromFile passes the reader to Load, and an engine
// is returned only if composing succeeds. The pages keep pointers into the reader's HTML, and
// ResolveFilepos compares those pointers to find a place in the book. The reader must therefore
// outlive the pages, and the destructor releases it last.
MobiBookEngine::~MobiBookEngine() {
    // Pages point into the reader's buffer and images: drop them first.
    pages.clear();
    anchors.clear();
    pageBaseAnchors.clear();
    doc.reset();
}

bool MobiBookEngine::AcceptsFile(const WCHAR* path, bool sniff) { return MobiReader::AcceptsFile(path, sniff); }

std::unique_ptr<MobiBookEngine> MobiBookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    std::unique_ptr<MobiBookEngine> engine(new MobiBookEngine());
    engine->filePath = path;
    if (!engine->Load(MobiReader::OpenFile(path))) return nullptr;
    return engine;
}

bool MobiBookEngine::Load(std::unique_ptr<MobiReader> reader) {
    // Also covers a failed OpenFile, whose null reader arrives here.
    if (!reader || reader->Kind() != PalmDbKind_Mobipocket) return false;
    // Must come before NewComposer, which returns null without a reader.
    doc = std::move(reader);
    ComposerSetup setup = MakeComposerSetup(doc->Html(), doc->HtmlLength(), PainterKind_GdiplusQuick);
    std::unique_ptr<PageComposer> composer = NewComposer(setup);
    return composer && ComposePages(*composer, true);
}

std::unique_ptr<PageComposer> MobiBookEngine::NewComposer(const ComposerSetup& setup) {
    if (!doc) return nullptr;
    auto composer = std::make_unique<MobiComposer>(setup, doc.get());
    if (const ImageBytes* cover = doc->CoverImage()) composer->PlaceCover(*cover);
    return composer;
}

std::unique_ptr<DocEngine> MobiBookEngine::CloneEngine() {
    if (filePath.empty()) return nullptr;
    // Reads and composes the book anew, so the clone has its own reader and pages; the state is
    // copied afterwards.
    std::unique_ptr<MobiBookEngine> clone = CreateFromFile(filePath.c_str());
    if (clone) CopyStateTo(*clone);
    return clone;
}

OwnedWStr MobiBookEngine::GetDocProperty(DocProperty prop) {
    if (prop == DocProperty_Fonts) return FontListProperty();
    if (!doc) return nullptr;
    return OwnedWStr(doc->Property(prop));
}

// A name made only of digits is a position in the book; other names, such as "12ab", go to the
// base class.
std::unique_ptr<NavTarget> MobiBookEngine::ResolveNamedDest(const WCHAR* name) {
    if (!name || !*name) return nullptr;
    uint64_t filepos = 0;
    const WCHAR* p = name;
    for (; *p >= '0' && *p <= '9'; p++) {
        // Tested before multiplying, so the value cannot overflow 64 bits. A digit left over after
        // the break makes the result null below.
        if (filepos > UINT32_MAX) break;  // beyond any book; stays too large
        filepos = filepos * 10 + (uint64_t)(*p - '0');
    }
    if (*p == 0) return ResolveFilepos(filepos);
    if (*p >= '0' && *p <= '9') return nullptr;
    return BookEngine::ResolveNamedDest(name);
}

std::unique_ptr<NavTarget> MobiBookEngine::ResolveFilepos(uint64_t filepos) {
    if (!doc) return nullptr;
    uint64_t position = doc->HtmlOffsetOfFilepos(filepos);
    if (position > doc->HtmlLength()) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    if (pages.empty()) return nullptr;
    size_t pageIndex = 0;
    for (size_t i = 0; i < pages.size(); i++) {
        // The last page starting at or before the position wins: with starts 0, 900 and 1800,
        // position 1000 gives index 1, which is page 2.
        if (pages[i]->startOffset <= position) pageIndex = i;
    }
    const char* html = doc->Html();
    const char* target = html + position;
    // Used when the page has no text at or after the target; otherwise the first such text sets
    // the height.
    double y = pageBox.dy;
    for (const PaintOp& op : pages[pageIndex]->instructions) {
        if (op.type != Op_Text && op.type != Op_TextRtl) continue;
        // Text resolved from references lives in the formatter's storage, not in the book.
        if (op.str.text < target || op.str.text > html + doc->HtmlLength()) continue;
        y = op.box.y;
        break;
    }
    return std::make_unique<BookDestination>(Target_Page, (int)pageIndex + 1,
                                             RectDbl(marginWidth, marginWidth + y, pageBox.dx - 2 * marginWidth, 10),
                                             nullptr);
}

bool MobiBookEngine::HasOutline() { return doc && doc->HasContents(); }

std::unique_ptr<OutlineItem> MobiBookEngine::GetOutline() {
    if (!doc) return nullptr;
    OutlineCollector collector(this);
    // If the walk fails, whatever was collected is discarded.
    if (!doc->WalkContents(collector)) return nullptr;
    return collector.TakeOutline();
}

std::unique_ptr<DocEngine> CreateMobiEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return MobiBookEngine::CreateFromFile(path);
}
