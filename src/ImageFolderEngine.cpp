// A directory of image files as a document: one page per image, in natural name order.
#include "ImageFolderEngine.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "PdfCreator.h"
#include "platform/Files.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/TextUtils.h"

namespace {

// Presents the recognised image files of one directory as the pages of a document. OpenImageFolder
// runs LoadFromDirectory, which collects and sorts the paths, sizes the box table that gives the
// page count, and takes the resolution from page 1. From then on the index of a path plus one is
// its page number, and decoding, measuring, labels, outline and both exports rely on that order.
// Image files are read again whenever a page is decoded or measured, while the base class keeps
// the decoded pages and boxes.
struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using MallocBytes = std::unique_ptr<char, FreeDeleter>;

// The result points into the given path and lives only as long as it does. Both separators count,
// so "a/b\c.png" gives "c.png".
const WCHAR* FileNameOf(const WCHAR* path) {
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// Length of the name before its extension; a leading "." does not start one.
size_t StemLength(const WCHAR* name) {
    size_t length = std::char_traits<char16_t>::length(name);
    // Index 0 is never tested, so ".png" keeps its full length of 4, while "a.b.png" is cut at the
    // last dot and gives 3.
    for (size_t i = length; i > 1; i--) {
        if (name[i - 1] == '.') return i - 1;
    }
    return length;
}

// Folds only the letters A to Z, by adding 32; all other units must match exactly.
bool SameUnitIgnoringCase(WCHAR a, WCHAR b) {
    auto lower = [](WCHAR c) { return c >= 'A' && c <= 'Z' ? (WCHAR)(c + 32) : c; };
    return lower(a) == lower(b);
}

class PageDestination : public NavTarget {
public:
    explicit PageDestination(int pageNo) : pageNo(pageNo) {}
    TargetKind Kind() override { return Target_Page; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return RectDbl(kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate); }

private:
    int pageNo;
};

class PageOutlineItem : public OutlineItem {
public:
    // The parameter hides the inherited pageNo, hence the explicit this. The destination is a
    // member, so the pointer from Destination() is valid only while the item lives.
    PageOutlineItem(OwnedWStr title, int pageNo) : OutlineItem(std::move(title)), destination(pageNo) {
        this->pageNo = pageNo;
        id = pageNo;
    }
    NavTarget* Destination() override { return &destination; }

private:
    PageDestination destination;
};

class ImageFolderEngine : public ImageSetEngine {
public:
    bool LoadFromDirectory(const WCHAR* directory);

    // Lists the directory again, so a clone made after files were added or removed can have other
    // pages than this engine.
    std::unique_ptr<DocEngine> CloneEngine() override { return OpenImageFolder(filePath.get()); }
    OwnedBytes LoadFileBytes(size_t*) override { return nullptr; }
    bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) override;
    bool WriteAsPdf(const WCHAR* targetPath) override;
    OwnedWStr GetDocProperty(DocProperty) override { return nullptr; }
    float GetNativeDpi() override { return nativeDpi; }
    const WCHAR* GetDefaultExt() override { return u""; }
    bool HasOutline() override { return true; }
    std::unique_ptr<OutlineItem> GetOutline() override;
    bool HasLabels() override { return true; }
    OwnedWStr GetLabelForPage(int pageNo) override;
    int GetPageForLabel(const WCHAR* label) override;
    Gdiplus::Bitmap* LoadImageForPage(int pageNo, bool* ownsImage) override;
    RectDbl LoadBoxForPage(int pageNo) override;

private:
    // Turns a page number counted from 1 into a path, or null when out of range; callers test for
    // null instead of checking the range themselves.
    const WCHAR* PagePath(int pageNo) const {
        return pageNo >= 1 && pageNo <= (int)imagePaths.size() ? imagePaths[pageNo - 1].c_str() : nullptr;
    }

    // Must keep the length and order of pageBoxes, since both are indexed by page number minus
    // one.
    std::vector<std::u16string> imagePaths;
    // Stays 96 unless page 1 decodes during loading; WriteAsPdf applies it to every page.
    float nativeDpi = 96.0f;
};

bool ImageFolderEngine::LoadFromDirectory(const WCHAR* directory) {
    filePath.reset(CopyText(directory));
    std::u16string prefix(directory);
    if (prefix.empty() || (prefix.back() != '/' && prefix.back() != '\\')) prefix += u'/';
    std::u16string pattern = prefix + u"*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        // In a do-while loop, continue still evaluates the condition, so the search moves on to
        // the next entry.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Judged by name alone, so no file is opened here; a file with a wrong extension becomes a
        // page that fails to load later.
        if (IsImageFileName(found.cFileName, false)) imagePaths.push_back(prefix + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (imagePaths.empty()) return false;
    // Numbers in names are meant to sort by value, "2.png" before "10.png". Names that compare
    // equal keep the order of the listing.
    std::stable_sort(imagePaths.begin(), imagePaths.end(), [](const std::u16string& a, const std::u16string& b) {
        return CollateWithNumbers(a.c_str(), b.c_str()) < 0;
    });
    // Empty boxes mean not yet measured; GetPageBox fills each one on first request.
    pageBoxes.assign(imagePaths.size(), RectDbl());
    // Decodes page 1 for its resolution. The release returns only this lookup's reference, so the
    // page stays cached for the first rendering.
    if (CachedPage* first = LookupPage(1)) {
        nativeDpi = first->image->GetHorizontalResolution();
        ReleasePage(first);
    }
    return true;
}

Gdiplus::Bitmap* ImageFolderEngine::LoadImageForPage(int pageNo, bool* ownsImage) {
    *ownsImage = true;
    const WCHAR* path = PagePath(pageNo);
    if (!path) return nullptr;
    size_t size = 0;
    MallocBytes data(ReadWholeFile(path, &size));
    if (!data) return nullptr;
    return DecodeImageBytes(reinterpret_cast<const BYTE*>(data.get()), size);
}

// An empty rectangle reports failure, which GetPageBox remembers instead of asking again.
RectDbl ImageFolderEngine::LoadBoxForPage(int pageNo) {
    const WCHAR* path = PagePath(pageNo);
    if (!path) return RectDbl();
    size_t size = 0;
    MallocBytes data(ReadWholeFile(path, &size));
    if (!data) return RectDbl();
    Gdiplus::Size pixels = ImageSizeFromData(reinterpret_cast<const BYTE*>(data.get()), size);
    return RectDbl(0, 0, pixels.Width, pixels.Height);
}

OwnedWStr ImageFolderEngine::GetLabelForPage(int pageNo) {
    const WCHAR* path = PagePath(pageNo);
    if (!path) return DocEngine::GetLabelForPage(pageNo);
    const WCHAR* name = FileNameOf(path);
    return OwnedWStr(CopyText(std::u16string(name, StemLength(name)).c_str()));
}

// Accepts a name with or without its extension. When "a.jpg" and "a.png" share the label "a", the
// first page in order wins.
int ImageFolderEngine::GetPageForLabel(const WCHAR* label) {
    if (!label) return 0;
    size_t labelLength = std::char_traits<char16_t>::length(label);
    for (size_t i = 0; i < imagePaths.size(); i++) {
        const WCHAR* name = FileNameOf(imagePaths[i].c_str());
        size_t nameLength = std::char_traits<char16_t>::length(name);
        size_t stem = StemLength(name);
        // Also keeps the comparison below within the name.
        if (labelLength > nameLength) continue;
        bool same = true;
        for (size_t k = 0; k < labelLength && same; k++) same = SameUnitIgnoringCase(label[k], name[k]);
        // A matching prefix is not enough: for "photo.png" the lengths 5 and 9 are accepted, but
        // "phot" with 4 is not.
        if (same && (labelLength == stem || labelLength == nameLength)) return (int)i + 1;
    }
    return DocEngine::GetPageForLabel(label);
}

// Builds a flat outline: page 1 becomes the root and the later pages its siblings. Without pages
// the result is null.
std::unique_ptr<OutlineItem> ImageFolderEngine::GetOutline() {
    std::unique_ptr<OutlineItem> root;
    for (int pageNo = 1; pageNo <= GetPageCount(); pageNo++) {
        auto* item = new PageOutlineItem(GetLabelForPage(pageNo), pageNo);
        if (!root) root.reset(item);
        else root->AppendSibling(item);
    }
    return root;
}

bool ImageFolderEngine::WriteCopyTo(const WCHAR* targetPath, bool) {
    // CreateDirectoryW fails when the directory already exists, so the copy goes only into a newly
    // made one.
    if (!targetPath || !CreateDirectoryW(targetPath, nullptr)) return false;
    std::u16string prefix(targetPath);
    if (prefix.empty() || (prefix.back() != '/' && prefix.back() != '\\')) prefix += u'/';
    for (const std::u16string& path : imagePaths) {
        std::u16string target = prefix + FileNameOf(path.c_str());
        // TRUE refuses to overwrite. The first failure ends the copy, and files copied before it
        // remain.
        if (!CopyFileW(path.c_str(), target.c_str(), TRUE)) return false;
    }
    return true;
}

// The PDF is written only after every image was added, so one unreadable image means no output
// file.
bool ImageFolderEngine::WriteAsPdf(const WCHAR* targetPath) {
    PdfCreator creator;
    if (!creator.IsValid()) return false;
    for (const std::u16string& path : imagePaths) {
        size_t size = 0;
        MallocBytes data(ReadWholeFile(path.c_str(), &size));
        if (!data || !creator.AddPageFromImageData(reinterpret_cast<const BYTE*>(data.get()), size, nativeDpi))
            return false;
    }
    return creator.WritePdfFile(targetPath);
}

} // namespace

std::unique_ptr<DocEngine> OpenImageFolder(const WCHAR* directoryPath) {
    if (!directoryPath || !*directoryPath) return nullptr;
    auto engine = std::make_unique<ImageFolderEngine>();
    if (!engine->LoadFromDirectory(directoryPath)) return nullptr;
    return engine;
}
