// Comic-book archives (ZIP, RAR, 7z, tar): one page per image entry, metadata from
// ComicInfo.xml and from a ComicBookInfo JSON text in the archive comment.
#pragma once

#include <memory>
#include <vector>

#include "ImageSetEngine.h"
#include "utils/JsonParser.h"

enum ArchiveKind {
    ArchiveKind_Zip = 0,
    ArchiveKind_Rar = 1,
    ArchiveKind_7z = 2,
    ArchiveKind_Tar = 3,
};

// Collects the metadata pairs of ComicInfo.xml and ComicBookInfo into document properties.
class ComicInfoVisitor : public JsonVisitor {
public:
    bool Visit(const char* path, const char* value, JsonType type) override;
    // The authors joined with ", ", or null when there are none.
    OwnedWStr AuthorList() const;

    OwnedWStr title;
    std::vector<OwnedWStr> authors;
    OwnedWStr publicationDate;
    OwnedWStr modificationDate;
    OwnedWStr creator;
    OwnedWStr subject;
    OwnedWStr pendingPerson; // a credited person not yet taken as an author
};

// Feeds the tags of a ComicInfo.xml text to the visitor as ComicBookInfo pairs.
void ReadComicInfoXml(const char* data, size_t length, JsonVisitor* visitor);

// By name: .cbz .cbr .cb7 .cbt, .zip (not .fb2.zip), .rar, .7z, .tar.
bool IsComicBookFileName(const WCHAR* path);
// By content: the RAR 4, RAR 5 or 7z signature (a ZIP signature alone is no comic book).
bool IsComicBookFileContent(const WCHAR* path);

std::unique_ptr<DocEngine> OpenComicBookFile(const WCHAR* path);
// Takes its own reference on the stream.
std::unique_ptr<DocEngine> OpenComicBookStream(IStream* stream);
