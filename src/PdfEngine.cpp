// The PDF engine: opening (paths, embedded streams, passwords), page objects, page boxes and
// drawing pages through the shared MuPDF plumbing.
#include "PdfEngine.h"
#include "platform/FailureReason.h"

#include "platform/Stream.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/Handles.h"
#include "PageText.h"
#include "platform/SystemFontLoader.h"
#include "utils/FileUtils.h"
#include "utils/InlineVec.h"
#include "utils/TextUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// --- guarded MuPDF calls: trivial locals only, no return inside fz_try -----------------------

// Consumes the caller's reference to stm in every case.
pdf_document* OpenPdfGuarded(fz_context* ctx, fz_stream* stm) {
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx) { doc = pdf_open_document_with_stream(ctx, stm); }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { doc = nullptr; }
    return doc;
}

bool AuthenticateGuarded(fz_context* ctx, pdf_document* doc, const char* password) {
    int ok = 0;
    fz_var(ok);
    fz_try(ctx) { ok = pdf_authenticate_password(ctx, doc, password); }
    fz_catch(ctx) { ok = 0; }
    return ok != 0;
}

bool HasEncryptionGuarded(fz_context* ctx, pdf_document* doc) {
    int encrypted = 0;
    fz_var(encrypted);
    fz_try(ctx) { encrypted = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt)) != nullptr; }
    fz_catch(ctx) { encrypted = 0; }
    return encrypted != 0;
}

bool DigestOfStreamGuarded(fz_context* ctx, fz_stream* stm, unsigned char digest[16]) {
    bool ok = false;
    fz_var(ok);
    fz_md5 md5;
    fz_md5_init(&md5);
    fz_try(ctx) {
        unsigned char block[4096];
        fz_seek(ctx, stm, 0, SEEK_SET);
        size_t n;
        while ((n = fz_read(ctx, stm, block, sizeof(block))) > 0) fz_md5_update(&md5, block, n);
        ok = true;
    }
    fz_catch(ctx) { ok = false; }
    fz_md5_final(&md5, digest);
    return ok;
}

int CountPagesGuarded(fz_context* ctx, pdf_document* doc) {
    int count = -1;
    fz_var(count);
    fz_try(ctx) { count = pdf_count_pages(ctx, doc); }
    fz_catch(ctx) { count = -1; }
    return count;
}

int XrefLengthGuarded(fz_context* ctx, pdf_document* doc) {
    int length = 0;
    fz_var(length);
    fz_try(ctx) { length = pdf_xref_len(ctx, doc); }
    fz_catch(ctx) { length = 0; }
    return length;
}

// The decoded contents of object num of doc, or null when it is no stream.
fz_buffer* LoadObjectStreamGuarded(fz_context* ctx, pdf_document* doc, int num) {
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) {
        if (num < 1 || num >= pdf_xref_len(ctx, doc)) fz_throw(ctx, FZ_ERROR_GENERIC, "object %d out of range", num);
        if (!pdf_obj_num_is_stream(ctx, doc, num)) fz_throw(ctx, FZ_ERROR_GENERIC, "object %d is no stream", num);
        buf = pdf_load_stream_number(ctx, doc, num);
    }
    fz_catch(ctx) { buf = nullptr; }
    return buf;
}

pdf_page* LoadPageGuarded(fz_context* ctx, pdf_document* doc, int index) {
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = pdf_load_page(ctx, doc, index); }
    fz_catch(ctx) { page = nullptr; }
    return page;
}

// --- the page-tree walk --------------------------------------------------------------------

struct PageTreeFrame {
    pdf_obj* kids;
    int index;
    int length;
    int end;
};

struct PageTreeWalk {
    PageTreeFrame* frames = nullptr;
    int depth = 0;
    int capacity = 0;
};

void PushFrame(fz_context* ctx, PageTreeWalk* walk, pdf_obj* kids, int end) {
    if (pdf_mark_obj(ctx, kids)) fz_throw(ctx, FZ_ERROR_GENERIC, "cycle in page tree");
    if (walk->depth == walk->capacity) {
        int capacity = walk->capacity ? walk->capacity * 2 : 16;
        auto* frames = static_cast<PageTreeFrame*>(fz_realloc_no_throw(ctx, walk->frames, capacity * sizeof(PageTreeFrame)));
        if (!frames) {
            pdf_unmark_obj(ctx, kids);
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory in page tree");
        }
        walk->frames = frames;
        walk->capacity = capacity;
    }
    walk->frames[walk->depth++] = PageTreeFrame{kids, -1, pdf_array_len(ctx, kids), end};
}

int CountOfNode(fz_context* ctx, pdf_obj* node) {
    pdf_obj* count = pdf_dict_get(ctx, node, PDF_NAME(Count));
    if (pdf_is_int(ctx, count)) return pdf_to_int(ctx, count);
    if (pdf_is_real(ctx, count)) return (int)(pdf_to_real(ctx, count) + 0.5);
    return 0;
}

void WalkPageTree(fz_context* ctx, pdf_document* doc, PageTreeWalk* walk, pdf_obj** table, int pageCount) {
    pdf_obj* rootKids = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages/Kids");
    if (!pdf_is_array(ctx, rootKids)) return;
    PushFrame(ctx, walk, rootKids, 0);
    int i = 0;
    while (walk->depth > 0) {
        PageTreeFrame* frame = &walk->frames[walk->depth - 1];
        if (++frame->index >= frame->length) {
            pdf_unmark_obj(ctx, frame->kids);
            i = std::max(i, frame->end);
            walk->depth--;
            continue;
        }
        pdf_obj* kid = pdf_array_get(ctx, frame->kids, frame->index);
        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        const char* kind = pdf_is_name(ctx, type) ? pdf_to_name(ctx, type) : "";
        bool hasKids = pdf_dict_get(ctx, kid, PDF_NAME(Kids)) != nullptr;
        bool hasMediaBox = pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)) != nullptr;
        if (!strcmp(kind, "Pages") || (!*kind && hasKids && !hasMediaBox)) {
            int count = CountOfNode(ctx, kid);
            if (count < 1) continue;
            int end = count > INT_MAX - i ? INT_MAX : i + count;
            PushFrame(ctx, walk, pdf_dict_get(ctx, kid, PDF_NAME(Kids)), end);
            continue;
        }
        if (strcmp(kind, "Page") != 0 && !(!*kind && hasMediaBox)) fz_warn(ctx, "non-page object in page tree (%s)", kind);
        if (i >= pageCount) fz_throw(ctx, FZ_ERROR_GENERIC, "found more /Page objects than anticipated");
        table[i++] = pdf_keep_obj(ctx, kid);
    }
}

bool CollectPageObjectsGuarded(fz_context* ctx, pdf_document* doc, pdf_obj** table, int pageCount) {
    PageTreeWalk walk;
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) { WalkPageTree(ctx, doc, &walk, table, pageCount); }
    fz_catch(ctx) {
        for (int d = 0; d < walk.depth; d++) pdf_unmark_obj(ctx, walk.frames[d].kids);
        ok = false;
    }
    fz_free(ctx, walk.frames);
    return ok;
}

// --- page boxes --------------------------------------------------------------------------

bool HasArea(const fz_rect& r) { return r.x1 - r.x0 != 0 && r.y1 - r.y0 != 0; }

// The page's inherited media box; a missing one is empty, not MuPDF's inverted "empty".
fz_rect MediaBoxGuarded(fz_context* ctx, pdf_obj* page) {
    fz_rect box = {0, 0, 0, 0};
    fz_try(ctx) {
        pdf_obj* media = pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox));
        if (media) box = pdf_to_rect(ctx, media);
    }
    fz_catch(ctx) {}
    return box;
}

// The bounds the library draws the page in, from its page object without loading the page:
// the media box cut by the crop box, turned by the page's rotation (rounded to quarter turns
// as the library rounds it) and scaled by its user unit.
fz_rect DrawnBoundsGuarded(fz_context* ctx, pdf_obj* page) {
    fz_rect bounds = fz_empty_rect;
    fz_try(ctx) {
        fz_rect mediaBox;
        fz_matrix ctm;
        pdf_page_obj_transform(ctx, page, &mediaBox, &ctm);
        bounds = fz_transform_rect(mediaBox, ctm);
    }
    fz_catch(ctx) { bounds = fz_empty_rect; }
    return bounds;
}

// Hands the source document's key to a clone's password loop.
class StoredKeyPasswordUI : public PasswordUI {
public:
    explicit StoredKeyPasswordUI(const unsigned char* key) : key(key) {}
    OwnedWStr AskPassword(const WCHAR*, const uint8_t*, uint8_t* decryptKey, bool* rememberKey) override {
        if (decryptKey) std::memcpy(decryptKey, key, 32);
        *rememberKey = true;
        return nullptr;
    }

private:
    const unsigned char* key;
};

void RunPdfPage(fz_context* ctx, fz_page* page, fz_device* dev, fz_matrix ctm, const char* usage, fz_cookie* cookie) {
    pdf_run_page_with_usage(ctx, reinterpret_cast<pdf_page*>(page), dev, ctm, usage, cookie);
}

} // namespace

// --- recognition -----------------------------------------------------------------------

const WCHAR* FindEmbeddedStreamSuffix(const WCHAR* path) {
    if (!path) return nullptr;
    const WCHAR* end = path;
    while (*end) end++;
    // Walk back over digits and colons; count the colons of complete ":num:gen" pairs.
    const WCHAR* suffix = nullptr;
    const WCHAR* p = end;
    int colonsInPair = 0;
    bool digitsSeen = false;
    while (p > path) {
        WCHAR c = p[-1];
        if (c >= '0' && c <= '9') {
            digitsSeen = true;
        } else if (c == ':') {
            if (!digitsSeen) break;  // a colon must be followed by a digit
            digitsSeen = false;
            if (++colonsInPair == 2) {
                suffix = p - 1;
                colonsInPair = 0;
            }
        } else {
            break;
        }
        p--;
    }
    return suffix;
}

static bool EndsWithPdf(const WCHAR* path) {
    size_t n = 0;
    while (path[n]) n++;
    if (n < 4) return false;
    const WCHAR* ext = path + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'd' && (ext[3] | 0x20) == 'f';
}

bool LooksLikePdf(const WCHAR* path, bool sniff) {
    if (!path) return false;
    if (!sniff) return EndsWithPdf(path) || FindEmbeddedStreamSuffix(path) != nullptr;
    char header[1024] = {0};
    if (ReadFileStartUpTo(path, header, sizeof(header)) < 4) return false;
    for (int i = 0; i <= 1019; i++)
        if (header[i] == '%' && !memcmp(header + i, "%PDF", 4)) return true;
    return false;
}

// --- construction and opening ------------------------------------------------------------

PdfEngine::PdfEngine() : displayLists(pageLock, libraryLock) {
    ctx = NewLockedContext(&libraryLock);
    if (!ctx) return;
    warnings.Attach(ctx);
    InstallSystemFontLoader(ctx);
}

// The family's shared font context has the loader already.
PdfEngine::PdfEngine(std::shared_ptr<MupdfCloneFamily> family)
    : cloneFamily(std::move(family)), displayLists(pageLock, libraryLock) {
    ctx = cloneFamily ? cloneFamily->NewContext() : nullptr;
    if (ctx) warnings.Attach(ctx);
}

std::vector<std::string> PdfEngine::RecentWarnings() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (ctx) fz_flush_warnings(ctx);
    return warnings.Recent();
}

PdfEngine::~PdfEngine() {
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (ctx) {
        displayLists.Clear(ctx);
        for (pdf_page* page : pages)
            if (page) fz_drop_page(ctx, &page->super);
        for (pdf_obj* obj : pageObjects) pdf_drop_obj(ctx, obj);
        for (std::vector<pdf_obj*>& comments : pageComments)
            for (pdf_obj* annot : comments) pdf_drop_obj(ctx, annot);
        fz_drop_outline(ctx, outline);
        pdf_drop_obj(ctx, information);
        pdf_drop_document(ctx, doc);
        fz_drop_buffer(ctx, sourceBuffer);
        fz_drop_context(ctx);
    }
    if (sourceStream) sourceStream->Release();
}

bool PdfEngine::Load(const WCHAR* path, PasswordUI* passwordUI) {
    if (!path) return false;
    filePath = CopyWStr(path);
    if (!ctx) return false;
    const WCHAR* suffix = FindEmbeddedStreamSuffix(path);
    std::u16string outerPath(path, suffix ? (size_t)(suffix - path) : std::char_traits<char16_t>::length(path));
    std::string utf8Path = ToUtf8String(outerPath.c_str());

    // Loading fills the page tables as well: the page lock first, as everywhere.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    fz_stream* stm = OpenFileGuarded(ctx, utf8Path.c_str(), FileSizeGuarded(ctx, utf8Path.c_str()));
    if (!stm) {
        fz_warn(ctx, "cannot open file %s", utf8Path.c_str());
        return false;
    }
    if (!OpenDocumentWithPasswords(stm, passwordUI)) return false;
    const WCHAR* rest = suffix;
    while (rest && *rest) {
        int num = 0, gen = 0, consumed = 0;
        std::string pair = ToUtf8String(rest);
        if (sscanf(pair.c_str(), ":%d:%d%n", &num, &gen, &consumed) < 2 || consumed <= 0) return false;
        rest += consumed;  // the suffix is ASCII, so bytes and UTF-16 units agree
        fz_buffer* buf = LoadObjectStreamGuarded(ctx, doc, num);
        if (!buf) return false;
        pdf_drop_document(ctx, doc);
        doc = nullptr;
        stm = OpenBufferGuarded(ctx, buf);
        fz_drop_buffer(ctx, buf);
        if (!stm || !OpenDocumentWithPasswords(stm, passwordUI)) return false;
    }
    return FinishLoading();
}

bool PdfEngine::LoadFromBuffer(fz_buffer* buffer, PasswordUI* passwordUI) {
    if (!ctx || !buffer) return false;
    // Loading fills the page tables as well: the page lock first, as everywhere.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    sourceBuffer = fz_keep_buffer(ctx, buffer);
    fz_stream* stm = OpenBufferGuarded(ctx, sourceBuffer);
    if (!stm || !OpenDocumentWithPasswords(stm, passwordUI)) return false;
    return FinishLoading();
}

bool PdfEngine::LoadFromBytes(const uint8_t* data, size_t size) {
    if (!ctx || !data) return false;
    fz_buffer* buf = NewBufferCopyGuarded(ctx, data, size);
    if (!buf) return false;
    bool ok = LoadFromBuffer(buf, nullptr);
    fz_drop_buffer(ctx, buf);
    return ok;
}

bool PdfEngine::Load(IStream* stream) {
    if (!ctx || !stream) return false;
    // Loading fills the page tables as well: the page lock first, as everywhere.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    fz_stream* stm = OpenIStreamGuarded(ctx, stream);
    if (!stm) return false;
    stream->AddRef();
    sourceStream = stream;
    if (!OpenDocumentWithPasswords(stm, nullptr)) return false;
    return FinishLoading();
}

// Consumes stm.
bool PdfEngine::OpenDocumentWithPasswords(fz_stream* stm, PasswordUI* passwordUI) {
    if (!stm) return false;
    doc = OpenPdfGuarded(ctx, stm);
    if (!doc) return false;
    passwordLocked = HasEncryptionGuarded(ctx, doc) && !AuthenticateGuarded(ctx, doc, "");
    if (!passwordLocked) return true;
    std::string name = filePath ? ToUtf8String(filePath.get()) : std::string("the document");
    if (!passwordUI) {
        RecordFailure(FailureKind_NeedsPassword, name + " needs a password");
        return false;
    }

    unsigned char digest[16] = {0};
    if (!DigestOfStreamGuarded(ctx, doc->file, digest)) {
        fz_warn(ctx, "couldn't read stream data, using a nullptr fingerprint instead");
        std::memset(digest, 0, sizeof(digest));
    }
    unsigned char* keyBuffer = doc->crypt ? pdf_crypt_key(ctx, doc->crypt) : nullptr;
    bool remember = false;
    bool ok = false;
    int tried = 0;
    for (;;) {
        OwnedWStr password = passwordUI->AskPassword(filePath.get(), digest, keyBuffer, &remember);
        if (!password) {
            ok = remember;
            break;
        }
        if (AuthenticateGuarded(ctx, doc, ToUtf8String(password.get()).c_str())) {
            ok = true;
            break;
        }
        tried++;
    }
    if (!ok) RecordFailure(FailureKind_NeedsPassword, tried ? "wrong password for " + name : name + " needs a password");
    if (ok && remember && keyBuffer) {
        static const char hex[] = "0123456789abcdef";
        char* key = static_cast<char*>(std::malloc(97));
        if (key) {
            for (int i = 0; i < 48; i++) {
                unsigned char b = i < 16 ? digest[i] : keyBuffer[i - 16];
                key[2 * i] = hex[b >> 4];
                key[2 * i + 1] = hex[b & 15];
            }
            key[96] = 0;
            decryptKey.reset(key);
        }
    }
    return ok;
}

bool PdfEngine::FinishLoading() {
    int count = CountPagesGuarded(ctx, doc);
    if (count < 0) return false;
    // The count is the file's own claim: a page needs an object of its own, so a count beyond
    // the number of objects cannot be true and would only make the per-page arrays huge.
    int objects = XrefLengthGuarded(ctx, doc);
    if (count > objects) {
        fz_warn(ctx, "page count %d exceeds the %d objects of the file", count, objects);
        count = objects;
    }
    if (count == 0) {
        fz_warn(ctx, "document has no pages");
        return false;
    }
    pageCount = count;
    pageObjects.assign(count, nullptr);

    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!CollectPageObjectsGuarded(ctx, doc, pageObjects.data(), pageCount)) {
        fz_warn(ctx, "Couldn't load all page objects");
    } else {
        // The tree's counts are claims too: pages past the last one it holds do not exist.
        int held = pageCount;
        while (held > 0 && !pageObjects[held - 1]) held--;
        if (held == 0) {
            fz_warn(ctx, "document has no pages");
            return false;
        }
        if (held < pageCount) {
            fz_warn(ctx, "page tree holds %d of the %d pages it counts", held, pageCount);
            pageCount = held;
            pageObjects.resize(held);
        }
    }
    pages = std::vector<std::atomic<pdf_page*>>((size_t)pageCount);
    pageBoxes.assign(pageCount, RectDbl());
    displayLists.SetPageCount(pageCount);
    pageLinks.assign(pageCount, {});
    pageComments.assign(pageCount, {});
    bool failed = false;
    outline = LoadOutlineGuarded(ctx, &doc->super, &failed);
    if (failed) fz_warn(ctx, "Couldn't load outline");
    LoadAttachments();
    BuildInformationCopy();
    BuildPageLabels();
    return true;
}

std::unique_ptr<DocEngine> CreatePdfEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    auto engine = std::make_unique<PdfEngine>();
    if (!engine->Load(path, passwordUI)) return nullptr;
    return engine;
}

std::unique_ptr<DocEngine> CreatePdfEngineFromStream(IStream* stream) {
    auto engine = std::make_unique<PdfEngine>();
    if (!engine->Load(stream)) return nullptr;
    return engine;
}

std::unique_ptr<DocEngine> PdfEngine::CloneEngine() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!ctx || !doc) return nullptr;
    std::unique_ptr<StoredKeyPasswordUI> keyUI;
    if (doc->crypt) keyUI = std::make_unique<StoredKeyPasswordUI>(pdf_crypt_key(ctx, doc->crypt));
    if (!cloneFamily) cloneFamily = MupdfCloneFamily::Create(kMupdfCloneStoreLimit, InstallSystemFontLoader);
    if (!cloneFamily) return nullptr;
    auto clone = std::make_unique<PdfEngine>(cloneFamily);
    bool ok = false;
    if (filePath) {
        ok = clone->Load(filePath.get(), keyUI.get());
    } else if (sourceBuffer) {
        ok = clone->LoadFromBuffer(sourceBuffer, keyUI.get());
    } else if (sourceStream) {
        IStream* copy = nullptr;
        if (SUCCEEDED(sourceStream->Clone(&copy)) && copy) {
            ok = clone->LoadStreamWithPasswords(copy, keyUI.get());
            copy->Release();
        }
    }
    if (!ok) return nullptr;
    if (!decryptKey && doc->crypt) clone->decryptKey.reset();
    clone->userAnnotations = userAnnotations;
    return clone;
}

bool PdfEngine::LoadStreamWithPasswords(IStream* stream, PasswordUI* passwordUI) {
    if (!ctx || !stream) return false;
    // Loading fills the page tables as well: the page lock first, as everywhere.
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    fz_stream* stm = OpenIStreamGuarded(ctx, stream);
    if (!stm) return false;
    stream->AddRef();
    sourceStream = stream;
    if (!OpenDocumentWithPasswords(stm, passwordUI)) return false;
    return FinishLoading();
}

OwnedStr PdfEngine::GetDecryptKey() {
    if (!decryptKey) return nullptr;
    size_t n = std::strlen(decryptKey.get());
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, decryptKey.get(), n + 1);
    return OwnedStr(copy);
}

// --- pages, boxes, mapping -------------------------------------------------------------------

RectDbl PdfEngine::GetPageBox(int pageNo) {
    if (pageNo < 1 || pageNo > pageCount) return RectDbl();
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    RectDbl& cached = pageBoxes[pageNo - 1];
    if (cached.dx != 0 && cached.dy != 0) return cached;
    pdf_obj* page = pageObjects[pageNo - 1];
    if (!page) return RectDbl();
    // The library draws a page without a media box as 612 x 792 too.
    if (!HasArea(MediaBoxGuarded(ctx, page))) fz_warn(ctx, "cannot find page size for page %d", pageNo);
    // The box is what rendering draws, so that a job places the whole page: the library's
    // own reading of the boxes, rotation and user unit, not a second one.
    fz_rect bounds = DrawnBoundsGuarded(ctx, page);
    double width = (double)bounds.x1 - bounds.x0, height = (double)bounds.y1 - bounds.y0;
    if (!(width > 0 && height > 0)) return RectDbl();  // not cached: asked again next time
    cached = RectDbl(0, 0, width, height);
    return cached;
}

PointDbl PdfEngine::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    return MapPagePoint(GetPageBox(pageNo), pt, zoom, rotation, inverse);
}

RectDbl PdfEngine::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    return MapPageRect(GetPageBox(pageNo), rect, zoom, rotation, inverse);
}

pdf_page* PdfEngine::FetchPage(int pageNo, bool noWait) {
    if (pages.empty() || pageNo < 1 || pageNo > pageCount) return nullptr;
    std::atomic<pdf_page*>& slot = pages[pageNo - 1];
    // Acquire: a page seen here was loaded completely before it was stored.
    if (noWait) return slot.load(std::memory_order_acquire);
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    pdf_page* page = slot.load(std::memory_order_relaxed);
    if (!page) {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        page = LoadPageGuarded(ctx, doc, pageNo - 1);
        if (page) PreparePageContent(pageNo, page);
        slot.store(page, std::memory_order_release);  // published with what was prepared for it
    }
    return page;
}

bool PdfEngine::PreloadPage(int pageNo) { return FetchPage(pageNo) != nullptr; }

// --- drawing -----------------------------------------------------------------------------

size_t PdfEngine::CachedDisplayListCount() { return displayLists.Count(); }

bool PdfEngine::DrawPageInto(int pageNo, pdf_page* page, fz_device* device, fz_matrix transform, RenderPurpose purpose,
                             fz_rect clip, bool useCache, fz_cookie* cookie) {
    DisplayListCache::Entry* entry = nullptr;
    bool isView = purpose != RenderPurpose_Print && purpose != RenderPurpose_Extract;
    if (isView)
        entry = displayLists.Acquire(ctx, pageNo, &page->super, RunPdfPage,
                                     useCache ? ListLookup::BuildWhenMissing : ListLookup::CachedOnly);

    DrawRequest req;
    req.page = &page->super;
    req.run = RunPdfPage;
    req.dev = device;
    req.ctm = transform;
    req.usage = UsageForPurpose(purpose);
    req.clip = clip;
    req.list = entry ? entry->list : nullptr;
    req.cookie = cookie;
    bool ok = DrawPageWithAnnotations(ctx, libraryLock, req, pageNo, userAnnotations, !page->transparency);
    if (entry) displayLists.Release(ctx, entry);
    return ok;
}

std::unique_ptr<PageBitmap> PdfEngine::RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                        RenderPurpose purpose, std::unique_ptr<AbortToken>* abortOut) {
    pdf_page* page = FetchPage(pageNo);
    if (!page) return nullptr;

    fz_rect bounds;
    bool transparency;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        if (!pdf_is_dict(ctx, page->obj)) return nullptr;
        bounds = PageBoundsGuarded(ctx, &page->super);
        transparency = page->transparency != 0;
    }
    // MuPDF draws a page that uses transparency in a group of the page's size.
    return RenderPageArea(
        ctx, libraryLock, bounds, zoom, rotation, pageRect, abortOut,
        [&](fz_device* device, fz_matrix ctm, fz_rect clip, fz_cookie* cookie) {
            return DrawPageInto(pageNo, page, device, ctm, purpose, clip, true, cookie);
        },
        transparency);
}

RectDbl PdfEngine::GetContentBox(int pageNo, RenderPurpose purpose) {
    pdf_page* page = FetchPage(pageNo);
    if (!page) return RectDbl();
    fz_rect bounds;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        bounds = PageBoundsGuarded(ctx, &page->super);
    }
    return PageContentBox(ctx, libraryLock, bounds, GetPageBox(pageNo), [&](fz_device* device, fz_matrix ctm, fz_rect clip, fz_cookie*) {
        return DrawPageInto(pageNo, page, device, ctm, purpose, clip, false, nullptr);
    });
}

bool PdfEngine::HasClipShortcut(int pageNo) {
    pdf_page* page = FetchPage(pageNo, true);
    if (!page) return true;
    return displayLists.HasClipShortcut(pageNo, GetPageBox(pageNo));
}

void PdfEngine::SetUserAnnotations(const UserAnnotationList* list) {
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    userAnnotations.clear();
    if (!list) return;
    for (size_t i = 0; i < list->Size(); i++) userAnnotations.push_back(list->At(i));
}


OwnedWStr PdfEngine::GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut,
                                 RenderPurpose purpose) {
    if (pageNo < 1 || pageNo > pageCount) return nullptr;
    pdf_page* page = FetchPage(pageNo, true);
    pdf_page* temporary = nullptr;
    if (!page) {
        // Text alone does not keep the page: it is loaded for this call only.
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        temporary = LoadPageGuarded(ctx, doc, pageNo - 1);
        if (!temporary) return nullptr;
        page = temporary;
    }
    PageDrawer draw = [&](fz_device* dev) {
        return DrawPageInto(pageNo, page, dev, fz_identity, purpose, fz_infinite_rect, false, nullptr);
    };
    OwnedWStr text = CollectPageText(ctx, libraryLock, draw, lineBreakText, boxesOut, ResourceCaching::Avoided);
    if (temporary) {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        fz_drop_page(ctx, &temporary->super);
    }
    return text;
}
