// EPUB books: container, package, manifest, spine, metadata, navigation, and their layout.
#include "ebook/EpubDoc.h"

#include <cstring>
#include <unordered_set>

#include "ebook/BookHelpers.h"
#include "platform/ResourceCaps.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/MarkupTokenizer.h"
#include "utils/MarkupTree.h"
#include "utils/ZipStreamBuilder.h"

namespace {

// Both URIs are compared character for character with what NamespaceOf finds, so a manifest, spine
// or CipherReference counts only when it, or an element around it, declares exactly this
// namespace.
const char kOpfNamespace[] = "http://www.idpf.org/2007/opf";
const char kXmlEncNamespace[] = "http://www.w3.org/2001/04/xmlenc#";

// Archive and text helpers hand out C-heap buffers, so HeapText must release them with free rather
// than delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Gives an empty string both for a missing attribute and for an empty one; callers that must tell
// the two apart ask HasAttr as well.
std::string AttrUtf8(const MarkupNode* node, const char* name) {
    WCHAR* value = NodeAttributeValue(node, name);
    if (!value) return std::string();
    std::string utf8 = ToUtf8String(value);
    std::free(value);
    return utf8;
}

bool HasAttr(const MarkupNode* node, const char* name) { return node->RawAttribute(name) != nullptr; }

// A node without its own name text is named through its tag id.
const char* NodeName(const MarkupNode* node) { return node->name ? node->name : TagNameOf(node->tag); }

// The namespace URI an element's prefix (or the default namespace) stands for.
std::string NamespaceOf(const MarkupNode* node) {
    // The prefix picks the attribute to look for: "opf:manifest" searches for "xmlns:opf", plain
    // "manifest" for "xmlns". The walk starts at the node itself and goes up, so the nearest
    // declaration wins. Without any declaration the result is empty and matches neither namespace
    // constant.
    const char* name = NodeName(node);
    std::string attr = "xmlns";
    if (name) {
        const char* colon = std::strchr(name, ':');
        if (colon) attr += ":" + std::string(name, (size_t)(colon - name));
    }
    for (const MarkupNode* n = node; n; n = n->parent) {
        if (const char* v = n->RawAttribute(attr.c_str())) return v;
    }
    return std::string();
}

bool LocalNameIs(const MarkupNode* node, const char* local) { return node->LocalNameIs(local); }

// Folds ASCII letters only; other bytes must match exactly. With "OEBPS/Cover.JPG" and "cover.jpg"
// the last nine characters are compared and match. An empty suffix matches every string, so
// ImageForPath turns away empty paths first.
bool EndsWithIgnoringCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        char a = s[s.size() - n + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool TextContains(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// Copies the raw value by its length, with character references still undecoded. The copy lets
// callers move on to the next token and still use the value.
std::string AttrValue(MarkupToken* token, const char* name, bool local) {
    TagAttribute* attr = local ? token->FindAttributeLocal(name) : token->FindAttribute(name);
    if (!attr) return std::string();
    return std::string(attr->value, attr->valueLength);
}

bool IsTag(MarkupToken* t) { return t->kind == TokOpen || t->kind == TokClose || t->kind == TokSelfClosed; }

} // namespace

// ---- reader ----

EpubReader::~EpubReader() {
    // The reader owns the picture bytes; copies of an EpubImage or pointers to its bytes must not
    // be freed elsewhere or used after the reader is gone.
    for (EpubImage& image : images) std::free(image.bytes);
}

std::unique_ptr<EpubReader> EpubReader::OpenFile(const WCHAR* path) {
    std::unique_ptr<EpubReader> reader(new EpubReader());
    reader->archive = OpenZipArchive(path, true);
    if (!reader->archive) return nullptr;
    // Set before Load, because Load already extracts entries and the limit has to cover those too.
    reader->archive->SetEntrySizeLimit(kMaxBookTextBytes);  // no chapter or picture needs more
    if (!reader->Load()) return nullptr;
    return reader;
}

std::unique_ptr<EpubReader> EpubReader::OpenStream(IStream* stream) {
    if (!stream) return nullptr;
    std::unique_ptr<EpubReader> reader(new EpubReader());
    reader->archive = OpenZipArchive(stream, true);
    if (!reader->archive) return nullptr;
    reader->archive->SetEntrySizeLimit(kMaxBookTextBytes);
    if (!reader->Load()) return nullptr;
    return reader;
}

// Without sniffing only the name counts. With it, an unpacked book folder is judged by the start
// of its mimetype file, and anything else must open as a zip with a fitting mimetype entry.
bool EpubReader::AcceptsFile(const WCHAR* path, bool sniff) {
    if (!path) return false;
    if (!sniff) return HasSuffixIgnoringCase(path, u".epub");
    if (IsDirectory(path)) {
        WCHAR* mimetypePath = CombinePath(path, u"mimetype");
        if (!mimetypePath) return false;
        static const char kMime[] = "application/epub+zip";
        // Holds the 20 characters without the terminating zero, so the comparison is a prefix test
        // and a line break at the end of the file does no harm.
        char start[sizeof(kMime) - 1] = {};
        bool ok = ReadFileStart(mimetypePath, start, sizeof(start)) && std::memcmp(start, kMime, sizeof(start)) == 0;
        std::free(mimetypePath);
        return ok;
    }
    auto archive = OpenZipArchive(path, false);
    if (!archive || archive->EntryCount() == 0) return false;
    size_t len = 0;
    HeapText data(archive->ExtractEntryByName(u"mimetype", &len));
    if (!data) return false;
    // Trailing spaces and the control characters 9 to 13 (tab to carriage return) are dropped
    // before the exact comparison, so "application/epub+zip\r\n" is accepted.
    std::string mime(data.get(), len);
    while (!mime.empty() && (mime.back() == ' ' || (mime.back() >= 9 && mime.back() <= 13))) mime.pop_back();
    return mime == "application/epub+zip" || mime == "application/x-ibooks+zip";
}

// Entry names are looked up in UTF-16 while this class keeps its paths in UTF-8. ExtractByIndex
// and ImageForPath both read a negative index as "no such entry".
int64_t EpubReader::EntryIndex(const std::string& path) const {
    std::u16string wide = ToWideString(path);
    return archive->IndexOfName(wide.c_str());
}

// Takes no lock itself: once the reader is shared, the caller must hold docLock. A negative index
// gives null, so the result of EntryIndex can be passed straight in.
char* EpubReader::ExtractByIndex(int64_t index, size_t* lengthOut) {
    if (index < 0) return nullptr;
    return archive->ExtractEntry(index, lengthOut);
}

// The locked way to an entry. Code that already holds docLock has to use ExtractByIndex, because a
// std::mutex cannot be taken twice by the same thread. The caller frees the returned buffer.
char* EpubReader::ReadEntry(const char* path, size_t* lengthOut) {
    if (!path) return nullptr;
    std::lock_guard<std::mutex> guard(docLock);
    return ExtractByIndex(EntryIndex(path), lengthOut);
}

// Follows the chain container.xml, package file, manifest, spine, and joins the spine's chapters
// into html. It runs before the reader is handed out, so it extracts without docLock. A missing
// container, package, manifest or spine fails the whole book; a single bad item or chapter is only
// skipped.
bool EpubReader::Load() {
    size_t len = 0;
    HeapText containerBytes(ExtractByIndex(EntryIndex("META-INF/container.xml"), &len));
    if (!containerBytes) return false;
    HeapText container(TextBytesToUtf8(containerBytes.get(), len, true));
    if (!container) return false;
    MarkupTreeBuilder containerTree;
    if (!containerTree.Parse(container.get(), std::strlen(container.get()))) return false;
    MarkupNode* rootfile = containerTree.FindNodeByLocalName("rootfile");
    if (!rootfile) return false;
    std::string packagePath = UrlDecode(AttrUtf8(rootfile, "full-path"));
    if (packagePath.empty()) return false;

    std::unordered_set<std::string> encrypted;
    // This entry is optional: when it is absent or cannot be parsed, the set stays empty and no
    // item is treated as encrypted.
    HeapText encryptionBytes(ExtractByIndex(EntryIndex("META-INF/encryption.xml"), &len));
    if (encryptionBytes) {
        HeapText encryption(TextBytesToUtf8(encryptionBytes.get(), len, true));
        MarkupTreeBuilder tree;
        if (encryption && tree.Parse(encryption.get(), std::strlen(encryption.get()))) {
            for (MarkupNode* n = tree.FindNodeByLocalName("CipherReference"); n;
                 n = tree.FindNodeByLocalName("CipherReference", n)) {
                if (NamespaceOf(n) != kXmlEncNamespace) continue;
                // These paths count from the archive root, so they are compared below with the
                // full item path, not with the bare href.
                std::string uri = UrlDecode(AttrUtf8(n, "URI"));
                if (!uri.empty()) encrypted.insert(uri);
            }
        }
    }

    HeapText opfBytes(ExtractByIndex(EntryIndex(packagePath), &len));
    if (!opfBytes) return false;
    HeapText opf(TextBytesToUtf8(opfBytes.get(), len, true));
    if (!opf) return false;
    size_t opfLength = std::strlen(opf.get());
    ReadMetadata(opf.get(), opfLength);
    MarkupTreeBuilder packageTree;
    if (!packageTree.Parse(opf.get(), opfLength)) return false;
    MarkupNode* manifest = nullptr;
    for (MarkupNode* n = packageTree.FindNodeByLocalName("manifest"); n; n = packageTree.FindNodeByLocalName("manifest", n)) {
        if (NamespaceOf(n) == kOpfNamespace) {
            manifest = n;
            break;
        }
    }
    if (!manifest) return false;

    // Manifest hrefs are relative to the package file. "OEBPS/content.opf" gives the base
    // "OEBPS/", so the href "text/a%20b.xhtml" becomes "OEBPS/text/a b.xhtml". A package file at
    // the root gives an empty base.
    size_t slash = packagePath.rfind('/');
    std::string baseFolder = slash == std::string::npos ? std::string() : packagePath.substr(0, slash + 1);
    std::unordered_map<std::string, std::string> idToPath;
    for (MarkupNode* item = manifest->firstChild; item; item = item->nextSibling) {
        std::string mediaType = AttrUtf8(item, "media-type");
        std::string href = AttrUtf8(item, "href");
        if (href.empty()) continue;
        std::string path = baseFolder + UrlDecode(href);
        bool isEncrypted = encrypted.count(path) > 0;
        if (mediaType == "image/png" || mediaType == "image/jpeg" || mediaType == "image/gif") {
            if (isEncrypted) continue;
            // Pictures are only listed here. Their bytes are extracted by LoadImageBytes when
            // first asked for, which keeps opening a book with many pictures cheap.
            EpubImage image;
            image.path = path;
            image.entryIndex = EntryIndex(path);
            images.push_back(image);
        } else if (mediaType == "application/xhtml+xml" || mediaType == "application/html+xml" ||
                   mediaType == "application/x-dtbncx+xml" || mediaType == "text/html" || mediaType == "text/xml") {
            std::string properties = AttrUtf8(item, "properties");
            // The first unencrypted XHTML navigation document becomes the table of contents and
            // takes precedence over an NCX file, which is considered only while contentsPath is
            // still empty.
            if (TextContains(properties, "nav") && mediaType == "application/xhtml+xml" && contentsPath.empty() &&
                !isEncrypted) {
                contentsPath = path;
            }
            // The spine refers to chapters and to the NCX by id, so an item without one cannot be
            // reached from there. Leaving out encrypted items makes the spine loop pass over them
            // as unknown ids.
            if (!isEncrypted && HasAttr(item, "id")) idToPath[AttrUtf8(item, "id")] = path;
        }
    }

    MarkupNode* spine = nullptr;
    for (MarkupNode* n = packageTree.FindNodeByLocalName("spine"); n; n = packageTree.FindNodeByLocalName("spine", n)) {
        if (NamespaceOf(n) == kOpfNamespace) {
            spine = n;
            break;
        }
    }
    if (!spine) return false;
    if (contentsPath.empty()) {
        // The id lookup runs before the attribute test, but its result counts only when "toc" is
        // really present. contentsIsNcx then makes WalkContents choose the NCX walker.
        auto toc = idToPath.find(AttrUtf8(spine, "toc"));
        if (HasAttr(spine, "toc") && toc != idToPath.end()) {
            contentsPath = toc->second;
            contentsIsNcx = true;
        }
    }
    std::string direction = AttrUtf8(spine, "page-progression-direction");
    // The length is tested first so that the three indexes are valid. Setting bit 0x20 folds ASCII
    // capitals: 'R' (0x52) becomes 'r' (0x72), so "RTL" and "rtl" both match.
    rtlProgression = direction.size() == 3 && (direction[0] | 0x20) == 'r' && (direction[1] | 0x20) == 't' &&
                     (direction[2] | 0x20) == 'l';

    std::unordered_set<std::string> seen;
    for (MarkupNode* itemref = spine->firstChild; itemref; itemref = itemref->nextSibling) {
        if (!LocalNameIs(itemref, "itemref")) continue;
        auto found = idToPath.find(AttrUtf8(itemref, "idref"));
        if (found == idToPath.end()) continue;
        const std::string& path = found->second;
        // A chapter read twice would only repeat it; hostile spines repeat huge ones.
        if (!seen.insert(path).second) continue;
        HeapText bytes(ExtractByIndex(EntryIndex(path), &len));
        if (!bytes) continue;
        HeapText text(TextBytesToUtf8(bytes.get(), len, true));
        if (!text) continue;
        size_t textLength = std::strlen(text.get());
        // The fixed text of the marker takes 38 bytes, so 64 leaves room for it beside the path
        // and the chapter. The loop stops at the first chapter that does not fit, and the book
        // opens with the chapters gathered so far.
        if (html.Size() + textLength + path.size() + 64 > kMaxBookTextBytes) break;  // hostile spines repeat huge chapters
        std::string marker = path;
        for (char& c : marker) {
            // The path goes into a double-quoted attribute, where a quote of its own would end the
            // value early.
            if (c == '"') c = '\'';
        }
        html.AddLast("<pagebreak page_path=\"");
        html.AddLast(marker.data(), marker.size());
        html.AddLast("\" page_marker />");
        html.AddLast(text.get(), textLength);
    }
    // A package whose spine yields no readable chapter counts as a failed open.
    return html.Size() > 0;
}

// Scans the package as a flat token stream and fills property slots 0 to 5. Only elements inside a
// metadata element count, whatever prefix that element has, while the property names must match
// with theirs.
void EpubReader::ReadMetadata(const char* opf, size_t len) {
    static const struct {
        const char* name;
        int index;
    } kNames[] = {
        {"dc:title", 0}, {"dc:creator", 1}, {"dc:rights", 2}, {"dc:description", 3}, {"dc:date", 4}, {"dcterms:modified", 5},
    };
    MarkupTokenizer parser(opf, len);
    int depth = 0;
    while (MarkupToken* t = parser.NextToken()) {
        if (t->kind == TokBroken) break;
        if (!IsTag(t)) continue;
        if (t->HasLocalName("metadata")) {
            if (t->kind == TokOpen) depth++;
            // The test for a positive depth keeps a stray closing tag from driving the count below
            // zero, which would make the check for zero below pass.
            if (t->kind == TokClose && depth > 0) depth--;
            continue;
        }
        if (depth == 0 || t->kind != TokOpen) continue;
        int slot = -1;
        for (const auto& n : kNames) {
            if (t->HasName(n.name)) slot = n.index;
        }
        // Properties can also be written as a meta element whose "property" attribute holds the
        // name, such as <meta property="dcterms:modified">. The value is then the element's text,
        // read the same way.
        if (slot < 0 && t->HasName("meta")) {
            TagAttribute* prop = t->FindAttribute("property");
            if (prop) {
                for (const auto& n : kNames) {
                    if (prop->valueLength == std::strlen(n.name) && std::memcmp(prop->value, n.name, prop->valueLength) == 0)
                        slot = n.index;
                }
            }
        }
        if (slot < 0) continue;
        MarkupToken* next = parser.NextToken();
        if (!next) break;
        // The first non-empty value of a property wins, so of two dc:creator elements the second
        // is ignored. An element without text directly after its tag leaves the slot unset.
        if (next->kind != TokText || !properties[slot].empty()) continue;
        properties[slot] = DecodeCharRefs(next->start, next->length);
    }
}

const char* EpubReader::Property(int index) const {
    if (index < 0 || index > 8 || properties[index].empty()) return nullptr;
    return properties[index].c_str();
}

// Loads the bytes once and remembers a failure, so a broken or missing entry is not extracted
// again for each page that shows it. It uses ExtractByIndex, so the caller must hold docLock.
bool EpubReader::LoadImageBytes(EpubImage& image) {
    if (image.bytes) return true;
    if (image.loadFailed) return false;
    size_t len = 0;
    image.bytes = ExtractByIndex(image.entryIndex, &len);
    image.length = image.bytes ? len : 0;
    image.loadFailed = image.bytes == nullptr;
    return image.bytes != nullptr;
}

// With a chapter path, the picture path is resolved against it and must match exactly:
// "../images/a.png" in "OEBPS/text/c1.xhtml" means "OEBPS/images/a.png". Without one, the first
// listed picture whose path ends in the given text is taken. The bytes remain the reader's
// property.
const EpubImage* EpubReader::ImageForPath(const char* path, const char* chapterPath) {
    if (!path || !*path) return nullptr;
    std::lock_guard<std::mutex> guard(docLock);
    if (chapterPath) {
        HeapText resolved(ResolveRelativePath(path, chapterPath));
        if (!resolved) return nullptr;
        std::string full = resolved.get();
        for (char& c : full) {
            // Listed paths are compared with forward slashes, so backslashes in a link are turned
            // first.
            if (c == '\\') c = '/';
        }
        for (EpubImage& image : images) {
            if (image.path == full) return LoadImageBytes(image) ? &image : nullptr;
        }
        // Pictures the manifest does not list, or lists under another media type, are still looked
        // up in the archive. A found one joins the list, so the loop above finds it next time; a
        // missing one returns before anything is added.
        int64_t index = EntryIndex(full);
        if (index < 0) return nullptr;
        EpubImage image;
        image.path = full;
        image.entryIndex = index;
        images.push_back(image);
        return LoadImageBytes(images.back()) ? &images.back() : nullptr;
    }
    for (EpubImage& image : images) {
        if (EndsWithIgnoringCase(image.path, path)) return LoadImageBytes(image) ? &image : nullptr;
    }
    return nullptr;
}

// Must be called without docLock held, since ReadEntry takes it. False means there is no table of
// contents or it could not be read.
bool EpubReader::WalkContents(OutlineCollector& builder) {
    if (contentsPath.empty()) return false;
    size_t len = 0;
    HeapText bytes(ReadEntry(contentsPath.c_str(), &len));
    if (!bytes) return false;
    HeapText text(TextBytesToUtf8(bytes.get(), len, true));
    if (!text) return false;
    size_t textLength = std::strlen(text.get());
    return contentsIsNcx ? WalkNcx(text.get(), textLength, builder) : WalkNavDocument(text.get(), textLength, builder);
}

bool EpubReader::WalkNcx(const char* text, size_t len, OutlineCollector& builder) {
    MarkupTokenizer parser(text, len);
    MarkupToken* t;
    // Skips everything before the navMap, so text elements in the head part, such as the document
    // title, do not become entries.
    while ((t = parser.NextToken()) && !(t->kind == TokOpen && t->HasLocalName("navMap"))) {
        if (t->kind == TokBroken) return false;
    }
    if (!t) return false;
    const char* base = contentsPath.c_str();
    int level = 0;
    std::u16string title;
    std::u16string target;
    bool pending = false;
    while ((t = parser.NextToken())) {
        if (t->kind == TokBroken) break;
        if (!IsTag(t)) continue;
        if (t->kind == TokClose && t->HasLocalName("navMap")) break;
        if (t->HasLocalName("navPoint")) {
            // An entry is reported at the next navPoint tag, opening or closing, and before the
            // level changes. For A containing B, B's opening tag reports A at level 1 and raises
            // the level to 2; B's closing tag reports B at level 2. By A's closing tag nothing is
            // pending, so A is not reported twice.
            if (pending) builder.AddEntry(title.c_str(), target.empty() ? nullptr : target.c_str(), level);
            pending = false;
            title.clear();
            target.clear();
            if (t->kind == TokOpen) level++;
            if (t->kind == TokClose && level > 0) level--;
        } else if (t->kind == TokOpen && t->HasLocalName("text")) {
            MarkupToken* next = parser.NextToken();
            if (!next) break;
            if (next->kind == TokText) {
                title = ToWideString(DecodeCharRefs(next->start, next->length));
                pending = true;
            }
        } else if ((t->kind == TokOpen || t->kind == TokSelfClosed) && t->HasLocalName("content")) {
            std::string src = AttrValue(t, "src", false);
            // Targets are relative to the NCX file, so they are resolved against its path to
            // become archive paths like those of the chapters.
            HeapText resolved(ResolveRelativePath(src.c_str(), base));
            if (resolved) target = ToWideString(DecodeCharRefs(resolved.get(), std::strlen(resolved.get())));
            pending = true;
        }
    }
    return true;
}

bool EpubReader::WalkNavDocument(const char* text, size_t len, OutlineCollector& builder) {
    MarkupTokenizer parser(text, len);
    MarkupToken* t;
    for (;;) {
        t = parser.NextToken();
        if (!t || t->kind == TokBroken) return false;
        if (t->kind == TokOpen && t->tag == TagId_Nav) {
            TagAttribute* type = t->FindAttribute("epub:type");
            // Only a nav whose type is exactly "toc", in any case, is walked; other lists in the
            // document, such as landmarks, are passed over. Reaching the end without one returns
            // false.
            if (type && type->valueLength == 3 && (type->value[0] | 0x20) == 't' && (type->value[1] | 0x20) == 'o' &&
                (type->value[2] | 0x20) == 'c')
                break;
        }
    }
    const char* base = contentsPath.c_str();
    int level = 0;
    // Starts at 1 for the nav just entered, so a nested nav's closing tag does not end the walk;
    // only the matching one brings it to 0.
    int navDepth = 1;
    while ((t = parser.NextToken())) {
        if (t->kind == TokBroken) break;
        if (!IsTag(t)) continue;
        if (t->tag == TagId_Nav) {
            if (t->kind == TokOpen) navDepth++;
            if (t->kind == TokClose && --navDepth == 0) break;
            continue;
        }
        if (t->tag == TagId_Ol) {
            // The nesting of ol lists gives the level: links in the outermost list are at 1, those
            // in a list inside it at 2.
            if (t->kind == TokOpen) level++;
            if (t->kind == TokClose && level > 0) level--;
            continue;
        }
        if (t->kind != TokOpen || (t->tag != TagId_A && t->tag != TagId_Span)) continue;
        // The tag id and href are taken now because the loop below reuses t for the tokens inside
        // the entry.
        TagId entryTag = t->tag;
        std::string href = entryTag == TagId_A ? AttrValue(t, "href", false) : std::string();
        bool hasHref = entryTag == TagId_A && t->FindAttribute("href");
        std::string collected;
        while ((t = parser.NextToken())) {
            if (t->kind == TokBroken) break;
            // Only text is collected and inner tags are passed over, so <a>Part <i>One</i></a>
            // gives "Part One".
            if (t->kind == TokText) collected.append(t->start, t->length);
            if (t->kind == TokClose && t->tag == entryTag) break;
        }
        // References are decoded before white space is collapsed, so white space written as a
        // reference is folded too.
        std::u16string title = ToWideString(CollapseWhiteSpace(DecodeCharRefs(collected.data(), collected.size())));
        std::u16string target;
        if (hasHref) {
            HeapText resolved(ResolveRelativePath(href.c_str(), base));
            if (resolved) target = ToWideString(DecodeCharRefs(resolved.get(), std::strlen(resolved.get())));
        }
        // An entry without a title is dropped, while a span or a link without href is kept as a
        // heading with a null target.
        if (!title.empty()) builder.AddEntry(title.c_str(), target.empty() ? nullptr : target.c_str(), level);
        if (!t) break;
    }
    return true;
}

// ---- layout ----

void EpubComposer::OnTag(MarkupToken* token) {
    // While a hidden element is open, tags are only tracked, not laid out. If opening it raised
    // the depth to 5, a child goes to 6 and back to 5; the element's own closing tag gives 4,
    // which ends the hiding. That closing tag is swallowed as well.
    if (hiddenDepth) {
        TrackOpenTags(token);
        if (OpenTagDepth() < hiddenDepth) hiddenDepth = 0;
        return;
    }
    // Void elements are left out because no closing tag would follow to end the hiding.
    if (token->kind == TokOpen && token->FindAttribute("hidden") && token->tag != TagId_None &&
        !TagIsVoid(token->tag)) {
        TrackOpenTags(token);
        hiddenDepth = OpenTagDepth();
        return;
    }
    if (token->tag == TagId_Image || token->tag == TagId_SvgImage) {
        TrackOpenTags(token);
        // A plain image tag counts only inside an open svg element. Matching href by local name
        // also finds "xlink:href".
        if (token->kind != TokClose && (token->tag == TagId_SvgImage || IsTagOpen(TagId_Svg)))
            PlaceImageByAttribute(token, "href", true);
        AddAnchorFromAttributes(token, false);
        return;
    }
    PageComposer::OnTag(token);
}

// OnTag only sees tags, so text inside a hidden element has to be held back here.
bool EpubComposer::SuppressText() { return hiddenDepth != 0 || PageComposer::SuppressText(); }

// Every way to fail, be it a missing attribute, no reader, an unknown picture or PlacePicture
// declining it, ends in the alt text being laid out instead.
void EpubComposer::PlaceImageByAttribute(MarkupToken* token, const char* attrName, bool localName) {
    TagAttribute* attr = localName ? token->FindAttributeLocal(attrName) : token->FindAttribute(attrName);
    bool placed = false;
    if (attr && doc) {
        std::string src = UrlDecode(attr->value, attr->valueLength);
        const EpubImage* image = doc->ImageForPath(src.c_str(), PagePath());
        if (image && image->bytes) placed = PlacePicture(ImageBytes{image->bytes, image->length});
    }
    if (!placed) LayOutAttributeText(token, "alt");
}

void EpubComposer::OnImageTag(MarkupToken* token) {
    if (token->kind == TokClose) return;
    PlaceImageByAttribute(token, "src", false);
}

// The path is looked up as an archive entry under the reader's lock, and the caller takes over the
// buffer.
char* EpubComposer::ReadLinkedFile(const char* path, size_t* lengthOut) {
    return doc ? doc->ReadEntry(path, lengthOut) : nullptr;
}
