// Single HTML files: reading, metadata from the head, pictures and style sheets beside the page, and their layout.
#include "ebook/HtmlFileDoc.h"

#include <cstdlib>
#include <cstring>

#include "ebook/BookHelpers.h"
#include "platform/ResourceCaps.h"
#include "utils/FileUtils.h"
#include "utils/MarkupTokenizer.h"
#include "utils/TextUtils.h"

namespace {

// Opens one HTML file as a book and feeds it to the page layout. OpenFile converts the bytes to
// UTF-8, records the page's path and folder, then scans the head for properties, so a returned
// reader is complete apart from its resources. Those load on demand: the composer's image and link
// handlers decode a reference and ask ImageForPath, which resolves it against the page and keeps
// the bytes in a cache guarded by a mutex. The composer borrows that memory, so the reader has to
// outlive its use.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;
using HeapWide = std::unique_ptr<WCHAR, FreeDeleter>;


}  // namespace

// HtmlFileImage has no destructor of its own, so its buffers are released here, and pointers
// returned by ImageForPath end with them.
HtmlFileReader::~HtmlFileReader() {
    for (HtmlFileImage& image : images) std::free(image.bytes);
}

bool HtmlFileReader::AcceptsFileName(const WCHAR* path) {
    if (!path) return false;
    return HasSuffixIgnoringCase(path, u".html") || HasSuffixIgnoringCase(path, u".htm") ||
           HasSuffixIgnoringCase(path, u".xhtml");
}

std::unique_ptr<HtmlFileReader> HtmlFileReader::OpenFile(const WCHAR* path) {
    if (!path) return nullptr;
    size_t len = 0;
    HeapText bytes(ReadWholeFile(path, &len));
    if (!bytes || len > kMaxBookTextBytes) return nullptr;
    std::unique_ptr<HtmlFileReader> reader(new HtmlFileReader());
    reader->html.reset(TextBytesToUtf8(bytes.get(), len, true));
    if (!reader->html) return nullptr;
    reader->htmlLength = std::strlen(reader->html.get());
    reader->pagePath = ToUtf8String(path);
    for (char& c : reader->pagePath) {
        if (c == '\\') c = '/';
    }
    // If the path cannot be resolved, folder stays empty: ReadFileInFolder then refuses every
    // file, while data: URLs go on working.
    HeapWide full(ResolveFullPath(path));
    HeapWide dir(full ? DirectoryOf(full.get()) : nullptr);
    if (dir) {
        reader->folder = dir.get();
        if (reader->folder.empty() || reader->folder.back() != u'/') reader->folder += u'/';
    }
    reader->ReadMetadata();
    return reader;
}

// One pass over the tokens fills slot 0 from the title and slots 1, 2 and 4 from meta tags. A slot
// that already has text is kept, so the first non-empty value wins.
void HtmlFileReader::ReadMetadata() {
    MarkupTokenizer parser(html.get(), htmlLength);
    bool titleNext = false;
    while (MarkupToken* t = parser.NextToken()) {
        if (t->kind == TokBroken) continue;
        // Just the token directly after <title> can be the title. If it is something else, such as
        // </title> of an empty title, it falls through and is handled as an ordinary tag.
        if (titleNext) {
            titleNext = false;
            if (t->kind == TokText) {
                if (properties[0].empty()) properties[0] = CollapseWhiteSpace(DecodeCharRefs(t->start, t->length));
                continue;
            }
        }
        if (!t->IsTag()) continue;
        // The first body or p tag ends the head, which spares a scan of the whole text.
        if (t->tag == TagId_Body || t->tag == TagId_P) break;
        if (t->tag == TagId_Title && t->kind == TokOpen) {
            titleNext = true;
            continue;
        }
        if (t->tag != TagId_Meta || t->kind == TokClose) continue;
        TagAttribute* name = t->FindAttribute("name");
        if (!name) continue;
        int slot = name->ValueIsIgnoringCase("author") ? 1
                   : name->ValueIsIgnoringCase("copyright") ? 2
                   : name->ValueIsIgnoringCase("date")    ? 4
                                                           : -1;
        if (slot < 0) continue;
        TagAttribute* content = t->FindAttribute("content");
        if (content && properties[slot].empty()) properties[slot] = DecodeCharRefs(content->value, content->valueLength);
    }
}

const char* HtmlFileReader::Property(int index) const {
    if (index < 0 || index > 7 || properties[index].empty()) return nullptr;
    return properties[index].c_str();
}

char* HtmlFileReader::ReadFileInFolder(const std::string& resolved, size_t* len) const {
    if (folder.empty()) return nullptr;
    std::u16string wide = ToWideString(resolved);
    // The page's folder tree is the document: a reference that climbs out of it, or a
    // symbolic link that leads out of it, is not read.
    HeapWide full(ResolveInsideFolder(wide.c_str(), folder.c_str()));
    if (!full || !IsRegularFile(full.get())) return nullptr;
    return ReadWholeFile(full.get(), len);
}

const HtmlFileImage* HtmlFileReader::ImageForPath(const char* src) {
    if (!src || !*src) return nullptr;
    HeapText resolved(ResolveRelativePath(src, pagePath.c_str()));
    if (!resolved) return nullptr;
    std::string path = resolved.get();
    // Held through the file read as well, so two threads asking for the same path cannot both load
    // it and add two entries.
    std::lock_guard<std::mutex> guard(imagesLock);
    auto cached = imageIndex.find(path);
    if (cached != imageIndex.end()) return cached->second;
    size_t len = 0;
    char* bytes = nullptr;
    if (HasPrefixIgnoringCase(path.c_str(), "data:")) {
        bytes = DataUrlPayload(path.c_str(), &len);
    } else if (path.find(':') == std::string::npos) {
        // Anything with a scheme would be fetched from elsewhere: only local files are read.
        bytes = ReadFileInFolder(path, &len);
    }
    // A failure is not cached, so a later request for the same path tries the read again.
    if (!bytes) return nullptr;
    images.push_back(HtmlFileImage{bytes, len, path});
    imageIndex.emplace(path, &images.back());
    return &images.back();
}

// ---- layout ----

void HtmlFileComposer::OnImageTag(MarkupToken* token) {
    if (token->kind == TokClose) return;
    TagAttribute* src = token->FindAttribute("src");
    bool placed = false;
    if (src && doc) {
        std::string decoded = UrlDecode(src->value, src->valueLength);
        const HtmlFileImage* image = doc->ImageForPath(decoded.c_str());
        if (image) placed = PlacePicture(ImageBytes{image->bytes, image->length});
    }
    // Reached for a missing src, an unreadable file and a picture that PlacePicture turns down
    // alike.
    if (!placed) LayOutAttributeText(token, "alt");
}

void HtmlFileComposer::OnLinkTag(MarkupToken* token) {
    if (token->kind == TokClose || !doc) return;
    // Other links (icons, file lists, alternates) are no style sheets: not read.
    TagAttribute* rel = token->FindAttribute("rel");
    // A link without rel passes and is read as a style sheet; rel="alternate stylesheet" passes
    // too, since the word may stand anywhere in the value.
    if (rel && !FindTextIgnoringCase(std::string(rel->value, rel->valueLength).c_str(), "stylesheet")) return;
    TagAttribute* href = token->FindAttribute("href");
    if (!href) return;
    std::string decoded = UrlDecode(href->value, href->valueLength);
    // Style sheets go through the picture cache, which stores raw bytes whatever their type.
    const HtmlFileImage* sheet = doc->ImageForPath(decoded.c_str());
    if (sheet) MergeStyleSheet(sheet->bytes, sheet->length);
}
