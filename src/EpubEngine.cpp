// The EPUB engine: opens the book through the EPUB reader and lays it out once.
#include "EpubEngine.h"

#include "ebook/EpubDoc.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"

// Opens an EPUB book and lays it out, reading from a file or from a stream; a folder is first
// packed into a stream. Both ways end in Load, which stores the reader in doc and then composes
// the pages from it, so doc must be set before composing and must outlive the pages. Whether
// stream is set also decides where clones, file bytes and saved copies come from: the stream if
// there is one, otherwise filePath.
EpubBookEngine::~EpubBookEngine() {
    // Pages point into the reader's buffer and images: drop them first.
    DropPages();
    doc.reset();
    // The reader was opened on this stream, so the engine's reference is given up last.
    if (stream) stream->Release();
}

bool EpubBookEngine::AcceptsFile(const WCHAR* path, bool sniff) { return EpubReader::AcceptsFile(path, sniff); }

std::unique_ptr<EpubBookEngine> EpubBookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    if (IsDirectory(path)) {
        IStream* packed = ZipDirectoryToStream(path);
        if (!packed) return nullptr;
        auto engine = CreateFromStream(packed);
        // The engine took its own reference, so the one from packing is dropped whether or not the
        // book opened.
        packed->Release();
        if (engine) engine->filePath = path;
        return engine;
    }
    std::unique_ptr<EpubBookEngine> engine(new EpubBookEngine());
    engine->filePath = path;
    if (!engine->Load(EpubReader::OpenFile(path))) return nullptr;
    return engine;
}

std::unique_ptr<EpubBookEngine> EpubBookEngine::CreateFromStream(IStream* source) {
    if (!source) return nullptr;
    std::unique_ptr<EpubBookEngine> engine(new EpubBookEngine());
    // Taken before Load, so that the destructor's Release has its match when loading fails.
    source->AddRef();
    engine->stream = source;
    if (!engine->Load(EpubReader::OpenStream(source))) return nullptr;
    return engine;
}

bool EpubBookEngine::Load(std::unique_ptr<EpubReader> reader) {
    if (!reader) return false;
    doc = std::move(reader);
    ComposerSetup setup = MakeComposerSetup(doc->Html(), doc->HtmlLength(), PainterKind_GdiplusQuick);
    EpubComposer composer(setup, doc.get());
    return ComposePages(composer, false);
}

std::unique_ptr<PageComposer> EpubBookEngine::NewComposer(const ComposerSetup& setup) {
    return doc ? std::make_unique<EpubComposer>(setup, doc.get()) : nullptr;
}

std::unique_ptr<DocEngine> EpubBookEngine::CloneEngine() {
    std::unique_ptr<EpubBookEngine> clone;
    // The stream is tried first: a folder book has both, and cloning from the stream avoids
    // packing the folder again. The clone shares the stream object and with it the read position.
    if (stream) {
        clone = CreateFromStream(stream);
        if (clone) clone->filePath = filePath;
    } else if (!filePath.empty()) {
        clone = CreateFromFile(filePath.c_str());
    }
    if (clone) CopyStateTo(*clone);
    return clone;
}

OwnedBytes EpubBookEngine::LoadFileBytes(size_t* countOut) {
    if (!stream) return BookEngine::LoadFileBytes(countOut);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Rewinding makes the result independent of where an earlier read left the shared position.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return nullptr;
    char* data = nullptr;
    size_t size = 0;
    if (FAILED(ReadStreamAll(stream, &data, &size)) || !data) return nullptr;
    if (countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

bool EpubBookEngine::WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) {
    if (!stream) return BookEngine::WriteCopyTo(targetPath, includeUserAnnotations);
    if (!targetPath) return false;
    size_t size = 0;
    OwnedBytes data = LoadFileBytes(&size);
    // A failed read gives null data, and the target is then left untouched. A folder book is saved
    // as one packed file.
    return data && WriteWholeFile(targetPath, data.get(), size);
}

int EpubBookEngine::GetLayoutHint() { return doc && doc->RightToLeft() ? 18 : 2; }

OwnedWStr EpubBookEngine::GetDocProperty(DocProperty prop) {
    // Only values 0 to 7 reach the reader; for others DocPropertyAnswer gets null.
    return DocPropertyAnswer(prop, doc && prop >= 0 && prop <= 7 ? doc->Property(prop) : nullptr);
}

bool EpubBookEngine::HasOutline() { return doc && doc->HasContents(); }

std::unique_ptr<OutlineItem> EpubBookEngine::GetOutline() {
    if (!doc) return nullptr;
    OutlineCollector collector(this);
    if (!doc->WalkContents(collector)) return nullptr;
    return collector.TakeOutline();
}

std::unique_ptr<DocEngine> CreateEpubEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return EpubBookEngine::CreateFromFile(path);
}
