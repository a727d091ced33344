// FictionBook books: source bytes (plain or zipped), bodies, metadata, binaries, contents, and their layout.
#include "ebook/Fb2Doc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ebook/BookHelpers.h"
#include "platform/ResourceCaps.h"
#include "platform/Stream.h"
#include "utils/Allocators.h"
#include "utils/ArchiveFile.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/MarkupTokenizer.h"

namespace {

// Turns a FictionBook source into one HTML buffer plus side tables, then lays that buffer out.
// OpenFile and OpenBytes take the bytes from a ZIP entry or use them as they are, convert them to
// UTF-8 and hand them to Parse, which goes through the tokens once to fill the buffer, pictures,
// cover reference and metadata. A reader is returned only after Parse succeeds, and the lookups
// and WalkContents just read what Parse stored. Fb2Composer then formats the tags of that buffer
// and asks the reader for picture bytes by href, so the reader must outlive it.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// NotAnArchive lets the caller treat the source as the book itself. Refused means it is an archive
// without a usable book, and the caller must give up instead of parsing ZIP bytes as text.
enum class BookSource { NotAnArchive, Found, Refused };

// The book inside a ZIP archive: its only entry, or the first ".fb2" entry when every other
// entry is a ".url" shortcut.
BookSource ExtractBook(ArchiveFile* archive, HeapText* bytes, size_t* len) {
    size_t count = archive ? archive->EntryCount() : 0;
    // A null archive and one without entries end up here alike, so both are then tried as plain
    // text.
    if (count == 0) return BookSource::NotAnArchive;
    int64_t book = -1;
    if (count == 1) {
        // A lone entry is taken whatever its name is.
        book = 0;
    } else {
        for (size_t i = 0; i < count; i++) {
            const WCHAR* name = archive->EntryName(i);
            if (book < 0 && HasSuffixIgnoringCase(name, u".fb2")) {
                book = (int64_t)i;
            } else if (!HasSuffixIgnoringCase(name, u".url")) {
                // A second ".fb2" entry lands here too, because the first test needs book to be
                // still unset: "a.fb2", "b.fb2" is refused, while "a.fb2", "site.url" gives entry
                // 0.
                return BookSource::Refused;
            }
        }
    }
    if (book < 0) return BookSource::Refused;
    // The limit has to be set before extraction, so that it applies to the unpacked size and not
    // to the size of the ZIP.
    archive->SetEntrySizeLimit(kMaxBookTextBytes);
    bytes->reset(archive->ExtractEntry(book, len));
    return *bytes ? BookSource::Found : BookSource::Refused;
}

// A missing attribute and an empty one both give an empty string.
std::string AttrText(MarkupToken* token, const char* localName) {
    TagAttribute* attr = token->FindAttributeLocal(localName);
    return attr ? std::string(attr->value, attr->valueLength) : std::string();
}

bool IsStartOrEmpty(const MarkupToken* t) { return t->kind == TokOpen || t->kind == TokSelfClosed; }

}  // namespace

// ---- reader ----

Fb2Reader::~Fb2Reader() {
    // Fb2Image has no destructor of its own, so the reader frees the buffers it took over in
    // AddImage.
    for (Fb2Image& image : images) std::free(image.bytes);
}

bool Fb2Reader::AcceptsFileName(const WCHAR* path) {
    if (!path) return false;
    // A plain ".zip" name is turned down here, although OpenFile looks at the content and not at
    // the name.
    return HasSuffixIgnoringCase(path, u".fb2") || HasSuffixIgnoringCase(path, u".fb2z") ||
           HasSuffixIgnoringCase(path, u".zfb2") || HasSuffixIgnoringCase(path, u".fb2.zip");
}

std::unique_ptr<Fb2Reader> Fb2Reader::OpenFile(const WCHAR* path) {
    if (!path) return nullptr;
    HeapText bytes;
    size_t len = 0;
    std::unique_ptr<Fb2Reader> reader(new Fb2Reader());
    auto archive = OpenZipArchive(path, false);
    switch (ExtractBook(archive.get(), &bytes, &len)) {
        case BookSource::Refused: return nullptr;
        case BookSource::Found: reader->fromZip = true; break;
        case BookSource::NotAnArchive: bytes.reset(ReadWholeFile(path, &len)); break;
    }
    archive.reset();
    // Catches a failed read and bounds the plain-file path, which has no entry limit. Extracted
    // entries were already limited in ExtractBook.
    if (!bytes || len > kMaxBookTextBytes) return nullptr;
    HeapText text(TextBytesToUtf8(bytes.get(), len, true));
    // The source bytes are dropped before parsing, so that they and the UTF-8 copy are not both
    // held while the buffer is built.
    bytes.reset();
    // The text is measured up to its first zero byte, so anything after an embedded zero is not
    // parsed.
    if (!text || !reader->Parse(text.get(), std::strlen(text.get()))) return nullptr;
    return reader;
}

std::unique_ptr<Fb2Reader> Fb2Reader::OpenBytes(const char* data, size_t size) {
    if (!data) return nullptr;
    HeapText bytes;
    size_t len = 0;
    std::unique_ptr<Fb2Reader> reader(new Fb2Reader());
    IStream* stream = StreamFromBytes(data, size);
    if (!stream) return nullptr;
    auto archive = OpenZipArchive(stream, false);
    // Gives up this function's reference. The archive still reads entries below, so it must hold
    // its own.
    stream->Release();
    BookSource source = ExtractBook(archive.get(), &bytes, &len);
    archive.reset();
    // The size limit concerns data only when data is the book itself. For an archive, size is the
    // packed size, and ExtractBook has limited the entry.
    if (source == BookSource::Refused || (source == BookSource::NotAnArchive && size > kMaxBookTextBytes)) return nullptr;
    reader->fromZip = source == BookSource::Found;
    HeapText text(source == BookSource::Found ? TextBytesToUtf8(bytes.get(), len, true)
                                              : TextBytesToUtf8(data, size, true));
    bytes.reset();
    if (!text || !reader->Parse(text.get(), std::strlen(text.get()))) return nullptr;
    return reader;
}

void Fb2Reader::AddImage(const std::string& id, const char* base64, size_t len) {
    size_t size = 0;
    char* bytes = Base64Decode(base64, len, &size);
    // Broken binaries are skipped; so is one whose id an earlier binary already has.
    if (!bytes || size == 0 || imageIndex.count(id)) {
        std::free(bytes);
        return;
    }
    // The index is taken before the push, so it is the position the new image is about to get: 0
    // for the first, 1 for the second. Indices stay right when the vector grows, where pointers
    // would not.
    imageIndex.emplace(id, images.size());
    images.push_back(Fb2Image{bytes, size, id});
}

// A state machine over the token stream. Inside a body it just looks for the body's end and for
// titles, and the markup is copied as one slice. Outside, flags tell which metadata block is open,
// and awaiting tells what the next token is for. Returns false when no body was found.
bool Fb2Reader::Parse(const char* text, size_t len) {
    MarkupTokenizer parser(text, len);
    int bodyDepth = 0;
    const char* bodyStart = nullptr;
    int bodies = 0;
    auto appendBody = [&](const char* end) {
        // The break goes between bodies, not before the first: two bodies give first, pagebreak,
        // second. Fb2Composer::OnTag turns the tag into a new page.
        if (bodies++ > 0) html.AddLast("<pagebreak />");
        html.AddLast(bodyStart, (size_t)(end - bodyStart));
    };

    bool inTitleInfo = false, inDocumentInfo = false;
    // Author text being collected, and in which block.
    bool inAuthor = false, authorInTitleInfo = false;
    std::string authorText;
    // What the next token is read for.
    enum class Awaiting { Nothing, BookTitle, ProgramUsed, Cover, Binary } awaiting = Awaiting::Nothing;
    bool coverSkippedText = false;
    std::string binaryId;

    while (MarkupToken* t = parser.NextToken()) {
        if (t->kind == TokBroken) continue;
        if (bodyDepth > 0 && t->kind == TokOpen && t->HasLocalName("binary")) {
            // Binaries stand outside bodies: one here ends a body that was never closed.
            appendBody(t->start - 1);
            bodyDepth = 0;
        }
        if (bodyDepth > 0) {
            if (t->IsTag() && t->HasLocalName("body")) {
                if (t->kind == TokOpen) {
                    // Nested bodies are counted so that the slice ends at the outermost end tag:
                    // open, open, close, close runs 1, 2, 1, 0 and appends once.
                    bodyDepth++;
                } else if (t->kind == TokClose && --bodyDepth == 0) {
                    appendBody(parser.position);
                }
            } else if (t->kind == TokOpen && t->HasLocalName("title")) {
                hasTitles = true;
            }
            // Nothing inside a body reaches the metadata code, so an author or date element in the
            // story cannot change the properties.
            continue;
        }

        if (awaiting != Awaiting::Nothing) {
            Awaiting was = awaiting;
            // The wait is cleared before the token is looked at, so it lasts for one token. An
            // empty book-title, for example, meets its end tag here and does not pick up a later
            // text.
            awaiting = Awaiting::Nothing;
            if (t->kind == TokText) {
                if (was == Awaiting::BookTitle && properties[0].empty()) {
                    properties[0] = CollapseWhiteSpace(DecodeCharRefs(t->start, t->length));
                } else if (was == Awaiting::ProgramUsed && properties[6].empty()) {
                    properties[6] = CollapseWhiteSpace(DecodeCharRefs(t->start, t->length));
                } else if (was == Awaiting::Binary) {
                    AddImage(binaryId, t->start, t->length);
                } else if (was == Awaiting::Cover && !coverSkippedText) {
                    // One text, usually the white space between coverpage and image, may pass
                    // before the picture. A second one ends the wait.
                    coverSkippedText = true;
                    awaiting = Awaiting::Cover;
                }
                continue;
            }
            if (was == Awaiting::Cover && IsStartOrEmpty(t) && t->HasLocalName("image")) {
                TagAttribute* href = t->FindAttributeLocal("href");
                // The first image of the cover page wins. The href is stored undecoded, since
                // ImageForHref decodes it.
                if (href && coverId.empty()) coverId.assign(href->value, href->valueLength);
                continue;
            }
        }

        if (t->kind == TokText) {
            if (inAuthor) {
                // Pieces from the child elements are joined with a space, so "Ann" and "Lee" do
                // not become "AnnLee". Surplus white space is collapsed at the author's end tag.
                if (!authorText.empty()) authorText += ' ';
                authorText += DecodeCharRefs(t->start, t->length);
            }
            continue;
        }
        if (t->kind == TokOpen && t->HasLocalName("body")) {
            // The slice starts at the "<", so the body tag itself is part of the buffer.
            bodyStart = t->start - 1;
            bodyDepth = 1;
            continue;
        }
        bool isStart = t->kind == TokOpen, isEnd = t->kind == TokClose;
        if (t->HasLocalName("title-info")) {
            if (isStart) inTitleInfo = true;
            if (isEnd) inTitleInfo = false;
        } else if (t->HasLocalName("document-info")) {
            if (isStart) inDocumentInfo = true;
            if (isEnd) inDocumentInfo = false;
        } else if (t->HasLocalName("binary")) {
            if (isStart) {
                // Decoded the same way as the href in ImageForHref, so id "a%20b" and href
                // "#a%20b" both become "#a b" and match.
                binaryId = "#" + UrlDecode(AttrText(t, "id"));
                awaiting = Awaiting::Binary;
            }
        } else if (!inTitleInfo && !inDocumentInfo) {
            // The branches below need an open title-info or document-info, so when inTitleInfo is
            // false there, the block is document-info.
            continue;
        } else if (t->HasLocalName("author")) {
            if (isStart) {
                inAuthor = true;
                authorInTitleInfo = inTitleInfo;
                authorText.clear();
            } else if (isEnd && inAuthor) {
                inAuthor = false;
                std::string author = CollapseWhiteSpace(authorText);
                // An author from title-info replaces whatever is stored, one from document-info
                // just fills an empty slot. The order of the two blocks therefore does not matter.
                // With several authors in title-info the last one stays.
                if (!author.empty() && (authorInTitleInfo || properties[1].empty())) properties[1] = author;
            }
        } else if (t->HasLocalName("date") && IsStartOrEmpty(t)) {
            std::string& slot = properties[inTitleInfo ? 4 : 5];
            TagAttribute* value = t->FindAttribute("value");
            if (value && slot.empty()) slot = DecodeCharRefs(value->value, value->valueLength);
        } else if (isStart && inTitleInfo && t->HasLocalName("book-title")) {
            awaiting = Awaiting::BookTitle;
        } else if (isStart && inDocumentInfo && t->HasLocalName("program-used")) {
            awaiting = Awaiting::ProgramUsed;
        } else if (isStart && inTitleInfo && t->HasLocalName("coverpage")) {
            awaiting = Awaiting::Cover;
            coverSkippedText = false;
        }
    }
    // A book cut off inside a body shows what it has.
    if (bodyDepth > 0) appendBody(text + len);
    return bodies > 0;
}

const Fb2Image* Fb2Reader::ImageForHref(const char* href, size_t len) const {
    if (!href) return nullptr;
    // The key keeps its leading "#", because Parse stored the ids with it.
    auto found = imageIndex.find(UrlDecode(href, len));
    // The pointer stays valid as long as the reader, since images grows only during Parse.
    return found == imageIndex.end() ? nullptr : &images[found->second];
}

const Fb2Image* Fb2Reader::CoverImage() const {
    return coverId.empty() ? nullptr : ImageForHref(coverId.data(), coverId.size());
}

const char* Fb2Reader::Property(int index) const {
    // An empty value is reported as null, the same as an index out of range.
    if (index < 0 || index > 7 || properties[index].empty()) return nullptr;
    return properties[index].c_str();
}

// Reads the finished buffer again instead of the source. The depth is the number of open sections
// around a title: 0 for a title directly in a body, 1 inside a section, 2 inside a nested one.
void Fb2Reader::WalkContents(OutlineCollector& builder) const {
    MarkupTokenizer parser(html.Text(), html.Size());
    int depth = 0;
    int entries = 0;
    bool collecting = false;
    std::string title;
    while (MarkupToken* t = parser.NextToken()) {
        if (t->kind == TokText) {
            if (collecting) {
                if (!title.empty()) title += ' ';
                title += DecodeCharRefs(t->start, t->length);
            }
            continue;
        }
        if (!t->IsTag()) continue;
        if (t->HasLocalName("section")) {
            if (t->kind == TokOpen) depth++;
            // The floor at 0 keeps a stray end tag from pushing later entries to a negative depth.
            if (t->kind == TokClose && depth > 0) depth--;
        } else if (t->HasLocalName("title")) {
            if (t->kind == TokOpen) {
                // Counted before the text is known, so an empty title uses up a number although it
                // adds no entry.
                entries++;
                collecting = true;
                title.clear();
            } else if (t->kind == TokClose && collecting) {
                collecting = false;
                std::u16string name = ToWideString(CollapseWhiteSpace(title));
                if (name.empty()) continue;
                char target[32];
                std::snprintf(target, sizeof(target), "ToC!Entry!%d", entries);
                std::u16string wideTarget = ToWideString(target);
                builder.AddEntry(name.c_str(), wideTarget.c_str(), depth);
            }
        }
    }
}

// ---- layout ----

namespace {

// The tag a name stands for with its namespace prefix dropped ("fb:section" is a section).
TagId LocalTagId(const MarkupToken* token) {
    if (token->nameLength == 0) return token->tag;  // a made-up end tag of implicit closing
    const char* colon = static_cast<const char*>(std::memchr(token->start, ':', token->nameLength));
    if (!colon) return token->tag;
    // For "fb:section" the name length is 10 and the prefix with its colon takes 3, which leaves
    // "section" with length 7.
    return LookupTagId(colon + 1, token->nameLength - (size_t)(colon + 1 - token->start));
}

}  // namespace

void Fb2Composer::PlaceCover() {
    const Fb2Image* cover = doc ? doc->CoverImage() : nullptr;
    if (!cover) return;
    // A cover that cannot be placed leaves neither a rule nor an empty page behind.
    if (!PlacePicture(ImageBytes{cover->bytes, cover->length})) return;
    Gdiplus::Size size = ImageSizeFromData(reinterpret_cast<const BYTE*>(cover->bytes), cover->length);
    // With an area height of 800, a picture 401 high gets a page of its own, and one 400 high is
    // followed by a rule.
    if ((float)size.Height > areaHeight / 2) {
        BreakPage();
    } else {
        PlaceRule();
    }
}

void Fb2Composer::HandleTitle(MarkupToken* token, int level) {
    // Headings end at H6, so deeper sections share it. The sum below relies on the ids H1 to H6
    // being consecutive.
    if (level > 6) level = 6;
    HandleAsTag(token, (TagId)(TagId_H1 + level - 1));
    // The end tag comes through here as well, to close the heading, and must not add a second
    // anchor.
    if (token->kind != TokOpen) return;
    // After the heading started its line, so that the anchor stands on the heading's page.
    char name[32];
    int n = std::snprintf(name, sizeof(name), "ToC!Entry!%d", ++tocEntries);
    // The name is copied out of the stack buffer into the text allocator, with its terminator,
    // because the anchor is needed after this call. If the copy fails, the heading stays without
    // an anchor.
    char* stored = static_cast<char*>(MemAllocator::CopyBytes(textAllocator, name, (size_t)n + 1));
    if (stored) AddAnchor(stored, (size_t)n);
}

void Fb2Composer::OnTag(MarkupToken* token) {
    // The tag is written back into the token, so that the base class methods it is passed to also
    // see the name without its prefix.
    token->tag = LocalTagId(token);
    TagId tag = token->tag;
    bool isStart = token->kind == TokOpen;
    bool isEnd = token->kind == TokClose;
    switch (tag) {
        case TagId_A:
        case TagId_P:
        case TagId_Strong: PageComposer::OnTag(token); return;
        case TagId_Image:
            if (!isEnd) {
                OnImageTag(token);
                AddAnchorFromAttributes(token, true);
            }
            return;
        case TagId_Pagebreak: BreakPage(); return;
        case TagId_Section:
            if (!TrackOpenTags(token)) return;
            if (isStart) sectionDepth++;
            // The depth starts at 1 and never falls below it, so surplus end tags cannot give a
            // heading level of 0. A title directly in a body is H1, in a section H2, in a nested
            // section H3.
            if (isEnd && sectionDepth > 1) sectionDepth--;
            CommitLine(true);
            AddAnchorFromAttributes(token, true);
            return;
        case TagId_Title:
        case TagId_Subtitle:
            if (!TrackOpenTags(token)) return;
            // A self-closed title has no text and no end tag to close a heading, so none is
            // started.
            if (token->kind == TokSelfClosed) return;
            // A subtitle ranks one level below the title of the same section: inside one section
            // the title is H2 and the subtitle H3.
            HandleTitle(token, tag == TagId_Title ? sectionDepth : sectionDepth + 1);
            return;
        default: break;
    }
    if (token->HasLocalName("emphasis")) {
        HandleAsTag(token, TagId_I);
    } else if (token->HasLocalName("epigraph") || token->HasLocalName("poem") || token->HasLocalName("cite")) {
        HandleAsTag(token, TagId_Blockquote);
    } else if (token->HasLocalName("v") || token->HasLocalName("text-author")) {
        // A verse or a signature line stands on its own line.
        HandleAsTag(token, TagId_P);
    } else if (token->HasLocalName("stanza")) {
        CommitLine(true);
        // The gap comes after the stanza, while the line is ended at both of its tags.
        if (isEnd) AddBlankLine(baseLineHeight);
    } else if (token->HasLocalName("stylesheet")) {
        if (isStart) ReadStyleSheetElement(token, "stylesheet");
    } else if (token->HasLocalName("empty-line")) {
        // Skipping the end tag makes the self-closed form and the open and close pair give one
        // empty line each.
        if (!isEnd) StartParagraph(0);
    }
}

void Fb2Composer::OnImageTag(MarkupToken* token) {
    TagAttribute* href = token->FindAttributeLocal("href");
    const Fb2Image* image = href && doc ? doc->ImageForHref(href->value, href->valueLength) : nullptr;
    // The alt text stands in when there is no href, when no binary has that id, or when the
    // picture cannot be placed.
    if (!image || !PlacePicture(ImageBytes{image->bytes, image->length})) LayOutAttributeText(token, "alt");
}
