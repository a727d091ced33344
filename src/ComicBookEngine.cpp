// Comic-book archives (ZIP, RAR, 7z, tar): one page per image entry, metadata from
// ComicInfo.xml and from a ComicBookInfo JSON text in the archive comment.
#include "ComicBookEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PdfCreator.h"
#include "platform/ResourceCaps.h"
#include "utils/ArchiveFile.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/MarkupTokenizer.h"
#include "utils/ScanText.h"
#include "utils/TextUtils.h"

namespace {

// Presents an archive as a document with one page per image entry. The two open functions try
// archive kinds in turn through TryKind, which sets the entry size limit, remembers the path or
// stream for cloning and has Load choose and sort the pages. XML and JSON metadata both reach one
// visitor as path and value pairs, XML first, and so fill the same fields. Page data is unpacked
// on request, and these reads take the cache lock because they share one archive object.
const char kRar4Signature[] = "Rar!\x1A\x07\x00";
const char kRar5Signature[] = "Rar!\x1A\x07\x01\x00";
const char k7zSignature[] = "7z\xBC\xAF\x27\x1C";

OwnedWStr WideFromUtf8(const char* text) {
    std::u16string wide = ToWideString(text);
    return OwnedWStr(CopyText(wide.c_str()));
}

// Buffers held this way are released with free, so they must come from malloc.
struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using MallocBytes = std::unique_ptr<char, FreeDeleter>;

class ComicBookEngine : public ImageSetEngine {
public:
    ComicBookEngine(std::unique_ptr<ArchiveFile> archive, ArchiveKind kind)
        : archive(std::move(archive)), kind(kind) {}
    bool Load();
    void SetPath(const WCHAR* path) { filePath.reset(CopyText(path)); }
    void SetStream(IStream* stream) {
        // StreamRef takes over a reference without adding one, so this AddRef leaves the caller's
        // own reference untouched.
        stream->AddRef();
        sourceStream = StreamRef(stream);
    }

    std::unique_ptr<DocEngine> CloneEngine() override;
    bool WriteAsPdf(const WCHAR* targetPath) override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    float GetNativeDpi() override { return 96.0f; }
    const WCHAR* GetDefaultExt() override;
    Gdiplus::Bitmap* LoadImageForPage(int pageNo, bool* ownsImage) override;
    RectDbl LoadBoxForPage(int pageNo) override;

private:
    // Under the cache lock: the archive keeps a single read position.
    char* ExtractPage(int pageNo, size_t* length);

    std::unique_ptr<ArchiveFile> archive;
    ArchiveKind kind;
    // Archive entry numbers in page order: page 1 is pageEntries[0]. Not changed after Load.
    std::vector<size_t> pageEntries;
    ComicInfoVisitor metadata;
};

// Collects the image entries, reads the metadata and sorts the pages. Fails when no image is left,
// or when a ZIP holds the package entry checked below, even if images were already found.
bool ComicBookEngine::Load() {
    std::vector<size_t> candidates;
    size_t count = archive->EntryCount();
    for (size_t i = 0; i < count; i++) {
        const WCHAR* name = archive->EntryName(i);
        if (!name || !*name) continue;
        const WCHAR* last = name;
        for (const WCHAR* p = name; *p; p++) {
            if (*p == '/' || *p == '\\') last = p + 1;
        }
        // The dot test looks at the last part of the name only, so "art/.cover.jpg" is no page
        // while ".art/cover.jpg" is one.
        if (IsImageFileName(name, false) && *last != '.') {
            candidates.push_back(i);
            continue;
        }
        // An XPS or similar package, not a comic book.
        if (kind == ArchiveKind_Zip && std::u16string_view(name).starts_with(u"_rels/.rels")) return false;
    }
    int64_t infoIndex = archive->IndexOfName(u"ComicInfo.xml");
    if (infoIndex >= 0) {
        size_t length = 0;
        MallocBytes xml(archive->ExtractEntry(infoIndex, &length));
        if (xml) ReadComicInfoXml(xml.get(), length, &metadata);
    }
    // Read after the XML, so a title given here replaces the one from ComicInfo.xml.
    MallocBytes comment(archive->GlobalComment());
    if (comment) ParseJson(comment.get(), &metadata);

    // Compares whole names, folders included, by UTF-16 code unit: "Z.jpg" comes before "a.jpg".
    // Equal names keep their archive order.
    std::stable_sort(candidates.begin(), candidates.end(), [this](size_t a, size_t b) {
        return std::u16string_view(archive->EntryName(a)) < std::u16string_view(archive->EntryName(b));
    });
    pageEntries = std::move(candidates);
    if (pageEntries.empty()) return false;
    pageBoxes.assign(pageEntries.size(), RectDbl());
    return true;
}

// Follows the kind that opened, not the file's name: a comic called "x.zip" answers ".cbz".
const WCHAR* ComicBookEngine::GetDefaultExt() {
    switch (kind) {
    case ArchiveKind_Zip: return u".cbz";
    case ArchiveKind_Rar: return u".cbr";
    case ArchiveKind_7z: return u".cb7";
    case ArchiveKind_Tar: return u".cbt";
    }
    return u"";
}

// The caller owns the returned bytes and frees them. A page number out of range gives null without
// touching the archive.
char* ComicBookEngine::ExtractPage(int pageNo, size_t* length) {
    if (pageNo < 1 || pageNo > (int)pageEntries.size()) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(cacheLock);
    return archive->ExtractEntry((int64_t)pageEntries[pageNo - 1], length);
}

Gdiplus::Bitmap* ComicBookEngine::LoadImageForPage(int pageNo, bool* ownsImage) {
    *ownsImage = true;
    size_t length = 0;
    MallocBytes data(ExtractPage(pageNo, &length));
    if (!data) return nullptr;
    // The packed bytes are freed on return, so the bitmap must not depend on them. The lock that
    // ExtractPage took is already released here, which keeps slow decoding out of it.
    return DecodeImageBytes(reinterpret_cast<const BYTE*>(data.get()), length);
}

// Tries the cheapest source first: the cached bitmap, then growing prefixes of the entry, then the
// whole entry. A page that cannot be extracted gives a default box.
RectDbl ComicBookEngine::LoadBoxForPage(int pageNo) {
    // A cached page answers without extraction; measuring never decodes nor evicts.
    CachedPage* cached = LookupPage(pageNo, true);
    if (cached) {
        // The size is copied out before ReleasePage, after which the cached page must not be used.
        RectDbl box(0, 0, cached->image->GetWidth(), cached->image->GetHeight());
        ReleasePage(cached);
        return box;
    }
    if (pageNo < 1 || pageNo > (int)pageEntries.size()) return RectDbl();
    // Headers sit in the first few KB: inflate a small prefix first and a larger one only while
    // the header is not complete in it, so that measuring costs little whatever the pictures'
    // size. Past the limit (a header behind huge metadata, or none) the whole page decides.
    constexpr size_t kFirstPrefix = 4 * 1024, kPrefixLimit = 1024 * 1024;
    // Tries 4 KB, 16 KB, 64 KB, 256 KB and 1 MB. Each pass extracts again from the start of the
    // entry.
    for (size_t prefix = kFirstPrefix; prefix <= kPrefixLimit; prefix *= 4) {
        size_t length = 0;
        MallocBytes head;
        {
            // The lock covers the extraction only; the header is parsed outside this block.
            std::lock_guard<std::recursive_mutex> guard(cacheLock);
            head.reset(archive->ExtractEntryStart((int64_t)pageEntries[pageNo - 1], prefix, &length));
        }
        if (!head) return RectDbl();
        const BYTE* bytes = reinterpret_cast<const BYTE*>(head.get());
        // Shorter than asked: the whole entry (longer: a reader that only extracts whole entries).
        if (length != prefix) {  // decode it when its header says nothing
            // A 3000-byte entry ends here on the first pass. One of exactly 4096 bytes looks like
            // a cut prefix at first; if its header does not give a size, the 16 KB pass returns
            // 4096 bytes again and ends here.
            Gdiplus::Size size = ImageSizeFromData(bytes, length);
            return RectDbl(0, 0, size.Width, size.Height);
        }
        Gdiplus::Size size = ImageSizeFromHeader(bytes, length);
        if (size.Width > 0 && size.Height > 0) return RectDbl(0, 0, size.Width, size.Height);
    }
    size_t length = 0;
    MallocBytes data(ExtractPage(pageNo, &length));
    if (!data) return RectDbl();
    Gdiplus::Size size = ImageSizeFromData(reinterpret_cast<const BYTE*>(data.get()), length);
    return RectDbl(0, 0, size.Width, size.Height);
}

// Hands the stored image bytes to the creator without going through LoadImageForPage. One page
// that fails ends the export before anything is written to the target.
bool ComicBookEngine::WriteAsPdf(const WCHAR* targetPath) {
    PdfCreator creator;
    if (!creator.IsValid()) return false;
    for (int pageNo = 1; pageNo <= GetPageCount(); pageNo++) {
        size_t length = 0;
        MallocBytes data(ExtractPage(pageNo, &length));
        if (!data || !creator.AddPageFromImageData(reinterpret_cast<const BYTE*>(data.get()), length, 96.0f))
            return false;
    }
    // Properties are taken before WritePdfFile, which produces the output.
    creator.TakeEngineProperties(this);
    return creator.WritePdfFile(targetPath);
}

OwnedWStr ComicBookEngine::GetDocProperty(DocProperty prop) {
    const OwnedWStr* field = nullptr;
    switch (prop) {
    case DocProperty_Title: field = &metadata.title; break;
    case DocProperty_Author: return metadata.AuthorList();
    case DocProperty_Subject: field = &metadata.subject; break;
    case DocProperty_Created: field = &metadata.publicationDate; break;
    case DocProperty_Modified: field = &metadata.modificationDate; break;
    case DocProperty_Creator: field = &metadata.creator; break;
    default: return nullptr;
    }
    // Returns a copy, since the metadata stays with the engine; a field that was never set gives
    // null.
    return *field ? OwnedWStr(CopyText(field->get())) : nullptr;
}

// Reopens from the source instead of sharing the archive, whose read position belongs to one
// engine. A stream is preferred over a path; an engine opened from neither cannot be cloned.
std::unique_ptr<DocEngine> ComicBookEngine::CloneEngine() {
    if (sourceStream) {
        IStream* copy = nullptr;
        if (FAILED(sourceStream->Clone(&copy)) || !copy) return nullptr;
        // Releases the reference from Clone on return; the new engine has taken its own in
        // SetStream.
        StreamRef copyRef(copy);
        return OpenComicBookStream(copy);
    }
    return filePath ? OpenComicBookFile(filePath.get()) : nullptr;
}

std::unique_ptr<DocEngine> TryKind(std::unique_ptr<ArchiveFile> archive, ArchiveKind kind, const WCHAR* path,
                                   IStream* stream) {
    if (!archive || archive->EntryCount() == 0) return nullptr;
    // Set before Load, which already extracts ComicInfo.xml.
    archive->SetEntrySizeLimit(kMaxArchiveEntryBytes);
    auto engine = std::make_unique<ComicBookEngine>(std::move(archive), kind);
    if (path) engine->SetPath(path);
    if (stream) engine->SetStream(stream);
    if (!engine->Load()) return nullptr;
    return engine;
}

} // namespace

// Stores one value by its path and type, and returns false once the fields tested at the end are
// filled. Values with an unknown path or another type are ignored.
bool ComicInfoVisitor::Visit(const char* path, const char* value, JsonType type) {
    static const char kCredits[] = "/ComicBookInfo/1.0/credits[";
    if (type == JsonType_String && strcmp(path, "/ComicBookInfo/1.0/title") == 0) {
        title = WideFromUtf8(value);
    } else if (type == JsonType_String && strcmp(path, "/appID") == 0) {
        creator = WideFromUtf8(value);
    } else if (type == JsonType_String && strcmp(path, "/lastModified") == 0) {
        modificationDate = WideFromUtf8(value);
    } else if (type == JsonType_String && strcmp(path, "/X-summary") == 0) {
        subject = WideFromUtf8(value);
    } else if (type == JsonType_Number && strcmp(path, "/ComicBookInfo/1.0/publicationYear") == 0) {
        // The year is added behind the date and the month in front, so either order of arrival
        // works: "/2012" then "5/2012", or "5" then "5/2012".
        std::string date = publicationDate ? ToUtf8String(publicationDate.get()) : std::string();
        OwnedStr text(FormatText("%s/%d", date.c_str(), atoi(value)));
        publicationDate = WideFromUtf8(text.get());
    } else if (type == JsonType_Number && strcmp(path, "/ComicBookInfo/1.0/publicationMonth") == 0) {
        std::string date = publicationDate ? ToUtf8String(publicationDate.get()) : std::string();
        OwnedStr text(FormatText("%d%s", atoi(value), date.c_str()));
        publicationDate = WideFromUtf8(text.get());
    } else if (strncmp(path, kCredits, sizeof(kCredits) - 1) == 0) {
        int index = 0;
        // The index is parsed only to get past it. A "primary" flag therefore belongs to the last
        // person seen, whatever its number, and must come after the name.
        const char* rest = ScanText(path, "/ComicBookInfo/1.0/credits[%d]/", &index);
        if (rest && type == JsonType_String && strcmp(rest, "person") == 0) {
            pendingPerson = WideFromUtf8(value);
        } else if (rest && type == JsonType_Bool && strcmp(rest, "primary") == 0 && pendingPerson) {
            bool known = false;
            for (const OwnedWStr& author : authors) known = known || SameText(author.get(), pendingPerson.get());
            if (!known) authors.push_back(std::move(pendingPerson));
            // Also clears a name that was already listed, so a later flag without a new name adds
            // nobody.
            pendingPerson.reset();
        }
    }
    // The slash is searched from the second character on, so "/2012" still waits for a month and
    // "5/2012" does not. The test for a first character keeps the + 1 inside the text. Summary and
    // modification date are not waited for.
    bool complete = title && !authors.empty() && creator && publicationDate && publicationDate[0] &&
                    std::u16string_view(publicationDate.get() + 1).find(u'/') != std::u16string_view::npos;
    return !complete;
}

OwnedWStr ComicInfoVisitor::AuthorList() const {
    if (authors.empty()) return nullptr;
    std::u16string joined;
    for (const OwnedWStr& author : authors) {
        if (!joined.empty()) joined += u", ";
        joined += author.get();
    }
    return OwnedWStr(CopyText(joined.c_str()));
}

// Translates known elements into the paths the JSON metadata uses, so one visitor serves both. The
// visitor's answer is ignored and reading goes on to the end; a broken token stops it, and values
// already passed on remain.
void ReadComicInfoXml(const char* data, size_t length, JsonVisitor* visitor) {
    struct TagPairs {
        const char* tag;
        const char* path;
        JsonType type;
        const char* primaryPath; // a boolean "true" passed after the value, or null
    };
    static const TagPairs kTags[] = {
        {"Title", "/ComicBookInfo/1.0/title", JsonType_String, nullptr},
        {"Year", "/ComicBookInfo/1.0/publicationYear", JsonType_Number, nullptr},
        {"Month", "/ComicBookInfo/1.0/publicationMonth", JsonType_Number, nullptr},
        {"Summary", "/X-summary", JsonType_String, nullptr},
        {"Writer", "/ComicBookInfo/1.0/credits[0]/person", JsonType_String, "/ComicBookInfo/1.0/credits[0]/primary"},
        {"Penciller", "/ComicBookInfo/1.0/credits[1]/person", JsonType_String,
         "/ComicBookInfo/1.0/credits[1]/primary"},
    };
    if (!data || !visitor) return;
    MarkupTokenizer tokenizer(data, length);
    while (MarkupToken* token = tokenizer.NextToken()) {
        if (token->IsBroken()) return;
        if (!token->IsStart()) continue;
        const TagPairs* match = nullptr;
        for (const TagPairs& row : kTags) {
            size_t tagLength = strlen(row.tag);
            // The length is compared as well, since the prefix test alone would take "Titles" for
            // "Title". Case does not matter.
            if (token->nameLength == tagLength && strncasecmp(token->start, row.tag, tagLength) == 0) match = &row;
        }
        if (!match) continue;
        token = tokenizer.NextToken();
        if (!token) return;
        if (token->IsBroken()) return;
        // Only text directly after the start tag counts; an empty element passes nothing on.
        if (!token->IsText()) continue;
        MallocBytes value(ExpandCharRefsToCopy(token->start, token->length));
        if (!value) continue;
        visitor->Visit(match->path, value.get(), match->type);
        // Must follow the name: the flag is what moves the pending person into the author list.
        if (match->primaryPath) visitor->Visit(match->primaryPath, "true", JsonType_Bool);
    }
}

bool IsComicBookFileName(const WCHAR* path) {
    if (!path) return false;
    static const WCHAR* const kExtensions[] = {u".cbz", u".cbr", u".cb7", u".cbt", u".rar", u".7z", u".tar"};
    for (const WCHAR* ext : kExtensions) {
        if (HasSuffixIgnoringCase(path, ext)) return true;
    }
    // A plain ZIP counts as a comic by name, but "book.fb2.zip" does not.
    return HasSuffixIgnoringCase(path, u".zip") && !HasSuffixIgnoringCase(path, u".fb2.zip");
}

// Recognizes RAR and 7z only; ZIP and tar files get no match here.
bool IsComicBookFileContent(const WCHAR* path) {
    if (!path) return false;
    char head[8] = {};
    ReadFileStartUpTo(path, head, sizeof(head));
    // Compared by explicit length because the RAR signatures contain a zero byte, where a string
    // comparison would stop.
    return memcmp(head, kRar4Signature, 7) == 0 || memcmp(head, kRar5Signature, 8) == 0 ||
           memcmp(head, k7zSignature, 6) == 0;
}

// Each kind is tried when the name or, except for tar, the leading bytes suggest it, and a failure
// moves on to the next. A RAR archive named "x.cbz" fails as ZIP and then opens by its signature.
std::unique_ptr<DocEngine> OpenComicBookFile(const WCHAR* path) {
    if (!path) return nullptr;
    char head[8] = {};
    ReadFileStartUpTo(path, head, sizeof(head));
    auto named = [path](const WCHAR* a, const WCHAR* b) {
        return HasSuffixIgnoringCase(path, a) || HasSuffixIgnoringCase(path, b);
    };
    std::unique_ptr<DocEngine> engine;
    if (named(u".cbz", u".zip") || memcmp(head, "PK\x03\x04", 4) == 0)
        engine = TryKind(OpenArchiveFile(path, ArchiveFormat_Zip), ArchiveKind_Zip, path, nullptr);
    if (!engine && (named(u".cbr", u".rar") || memcmp(head, kRar4Signature, 7) == 0 ||
                    memcmp(head, kRar5Signature, 8) == 0))
        engine = TryKind(OpenArchiveFile(path, ArchiveFormat_Rar), ArchiveKind_Rar, path, nullptr);
    if (!engine && (named(u".cb7", u".7z") || memcmp(head, k7zSignature, 6) == 0))
        engine = TryKind(OpenArchiveFile(path, ArchiveFormat_7z), ArchiveKind_7z, path, nullptr);
    if (!engine && named(u".cbt", u".tar"))
        engine = TryKind(OpenArchiveFile(path, ArchiveFormat_Tar), ArchiveKind_Tar, path, nullptr);
    return engine;
}

std::unique_ptr<DocEngine> OpenComicBookStream(IStream* stream) {
    if (!stream) return nullptr;
    static const struct {
        ArchiveFormat format;
        ArchiveKind kind;
    } kKinds[] = {{ArchiveFormat_Zip, ArchiveKind_Zip},
                  {ArchiveFormat_Rar, ArchiveKind_Rar},
                  {ArchiveFormat_7z, ArchiveKind_7z},
                  {ArchiveFormat_Tar, ArchiveKind_Tar}};
    // A stream has no name to go by, so the kinds are tried in table order and the first that
    // loads with at least one page wins.
    for (const auto& row : kKinds) {
        auto engine = TryKind(OpenArchiveFile(stream, row.format), row.kind, nullptr, stream);
        if (engine) return engine;
    }
    return nullptr;
}
