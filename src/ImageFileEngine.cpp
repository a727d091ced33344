// The engine of one image file: multi-page TIFFs and animated GIFs and WebPs give a page per frame.
#include "ImageFileEngine.h"

#include <cstring>
#include <vector>

#include "PdfCreator.h"
#include "platform/CodePages.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/TextUtils.h"
#include "utils/WebpReader.h"

namespace {

// Shows one image file as a document with a page per frame. LoadFromPath finds the type and
// decodes the bytes, and FinishLoading takes the bitmap and sets up one box per page. Page 1 is
// firstImage itself; later pages are made on demand by CopyFrame, from the WebP animation or from
// a copy of firstImage. Those boxes start empty and are measured by LoadBoxForPage.
class ImageFileEngine : public ImageSetEngine {
public:
    ImageFileEngine() = default;
    ~ImageFileEngine() override;

    bool LoadFromPath(const WCHAR* path);
    // Takes ownership of the image.
    bool FinishLoading(Gdiplus::Bitmap* image);

    std::unique_ptr<DocEngine> CloneEngine() override;
    bool WriteAsPdf(const WCHAR* targetPath) override;
    OwnedWStr GetDocProperty(DocProperty prop) override;
    float GetNativeDpi() override { return firstImage ? firstImage->GetHorizontalResolution() : 96.0f; }
    const WCHAR* GetDefaultExt() override { return fileType; }
    Gdiplus::Bitmap* LoadImageForPage(int pageNo, bool* ownsImage) override;
    RectDbl LoadBoxForPage(int pageNo) override;

private:
    // GDI+ files GIF frames under time and TIFF frames under page. Counting and selecting must use
    // the same dimension, so both ask here.
    const GUID* FrameDimension() const {
        return SameText(fileType, u".gif") ? &Gdiplus::FrameDimensionTime : &Gdiplus::FrameDimensionPage;
    }
    Gdiplus::Bitmap* CopyFrame(int pageNo);
    OwnedWStr PropertyText(Gdiplus::PROPID tag);

    // Null when the type was not recognised, which makes FinishLoading fail. Clones copy just the
    // pointer.
    const WCHAR* fileType = nullptr;  // a constant string
    Gdiplus::Bitmap* firstImage = nullptr;
    // The frames of an animated WebP (GDI+ has no WebP decoder to hold them); shared by clones.
    std::shared_ptr<WebpReader::Animation> animation;
};

ImageFileEngine::~ImageFileEngine() {
    // The first image is cached without ownership: empty the cache while it still exists.
    std::lock_guard<std::recursive_mutex> guard(cacheLock);
    delete firstImage;
    firstImage = nullptr;
}

bool ImageFileEngine::LoadFromPath(const WCHAR* path) {
    filePath.reset(CopyText(path));
    size_t size = 0;
    OwnedStr data(ReadWholeFile(path, &size));
    if (!data) return false;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(data.get());
    // The type and the animation must be known before FinishLoading, which uses them to count the
    // frames.
    fileType = ImageExtFromData(bytes, size);
    if (SameText(fileType, u".webp")) animation = WebpReader::Animation::Open(bytes, size);
    return FinishLoading(DecodeImageBytes(bytes, size));
}

bool ImageFileEngine::FinishLoading(Gdiplus::Bitmap* image) {
    // Stored before the checks, so the destructor frees the bitmap even when loading fails.
    firstImage = image;
    if (!firstImage || firstImage->GetLastStatus() != Gdiplus::Ok) return false;
    UINT width = firstImage->GetWidth(), height = firstImage->GetHeight();
    if (firstImage->GetLastStatus() != Gdiplus::Ok) return false;
    pageBoxes.assign(1, RectDbl(0, 0, width, height));
    if (SameText(fileType, u".tif") || SameText(fileType, u".gif")) {
        UINT count = firstImage->GetFrameCount(FrameDimension());
        // Reading the status clears it in GDI+, so a failed frame count does not show up in a
        // later check such as the one in PropertyText.
        firstImage->GetLastStatus();
        // Starts at 1 because page 1 already has its box: 3 frames add 2 empty boxes. A count of 0
        // or 1 leaves a single page.
        for (UINT i = 1; i < count; i++) pageBoxes.push_back(RectDbl());
    } else if (animation) {
        for (UINT i = 1; i < animation->FrameCount(); i++) pageBoxes.push_back(RectDbl());
    }
    return fileType != nullptr;
}

Gdiplus::Bitmap* ImageFileEngine::CopyFrame(int pageNo) {
    if (animation) return animation->DecodeFrame((UINT)(pageNo - 1));
    // The frame is selected on a copy, since selecting it on firstImage would change what page 1
    // shows. Pages count from 1 and frames from 0, so page 3 is frame 2.
    Gdiplus::Bitmap* copy = firstImage->Clone(0, 0, (INT)firstImage->GetWidth(), (INT)firstImage->GetHeight(),
                                              Gdiplus::PixelFormat32bppARGB);
    if (!copy) return nullptr;
    if (copy->SelectActiveFrame(FrameDimension(), (UINT)(pageNo - 1)) != Gdiplus::Ok) {
        delete copy;
        return nullptr;
    }
    return copy;
}

Gdiplus::Bitmap* ImageFileEngine::LoadImageForPage(int pageNo, bool* ownsImage) {
    // The cache must not delete this bitmap: the engine owns it and uses it for properties, clones
    // and further frames.
    if (pageNo == 1) {
        *ownsImage = false;
        return firstImage;
    }
    Gdiplus::Bitmap* copy = CopyFrame(pageNo);
    *ownsImage = copy != nullptr;
    return copy;
}

RectDbl ImageFileEngine::LoadBoxForPage(int pageNo) {
    if (pageNo == 1) return RectDbl(0, 0, firstImage->GetWidth(), firstImage->GetHeight());
    if (animation) return RectDbl(0, 0, animation->CanvasSize().Width, animation->CanvasSize().Height);  // every frame fills it
    // Measuring never evicts a cached page.
    CachedPage* cached = LookupPage(pageNo, CachedPageCount() >= kMaxCachedPages);
    if (cached) {
        RectDbl box(0, 0, cached->image->GetWidth(), cached->image->GetHeight());
        // The size is read before the release, as the cached page may not be used after it.
        ReleasePage(cached);
        return box;
    }
    std::unique_ptr<Gdiplus::Bitmap> copy(CopyFrame(pageNo));
    // A frame that cannot be decoded gets the size of the first image, so the page still has a
    // usable box.
    Gdiplus::Bitmap* measured = copy ? copy.get() : firstImage;
    return RectDbl(0, 0, measured->GetWidth(), measured->GetHeight());
}

std::unique_ptr<DocEngine> ImageFileEngine::CloneEngine() {
    Gdiplus::Bitmap* copy = firstImage->Clone(0, 0, (INT)firstImage->GetWidth(), (INT)firstImage->GetHeight(),
                                              Gdiplus::PixelFormat32bppARGB);
    if (!copy) return nullptr;
    auto clone = std::make_unique<ImageFileEngine>();
    if (filePath) clone->filePath.reset(CopyText(filePath.get()));
    clone->fileType = fileType;
    clone->animation = animation;
    if (sourceStream) {
        IStream* copyStream = nullptr;
        // A cloned IStream has its own read position, so the two engines do not move each other's.
        if (SUCCEEDED(sourceStream->Clone(&copyStream))) clone->sourceStream = StreamRef(copyStream);
    }
    // Comes last because it reads the fileType and animation set above.
    clone->FinishLoading(copy);
    return clone;
}

OwnedWStr ImageFileEngine::PropertyText(Gdiplus::PROPID tag) {
    UINT size = firstImage->GetPropertyItemSize(tag);
    if (firstImage->GetLastStatus() != Gdiplus::Ok || size < sizeof(Gdiplus::PropertyItem)) return nullptr;
    // GDI+ writes the value behind the struct in the same buffer, so the full size is needed.
    // Whole 64-bit words keep the struct aligned: a size of 30 rounds up to 4 words, 32 bytes.
    std::vector<uint64_t> storage((size + 7) / 8);
    auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(storage.data());
    if (firstImage->GetPropertyItem(tag, size, item) != Gdiplus::Ok || !item->value) return nullptr;
    if (item->type == Gdiplus::PropertyTagTypeASCII) {
        const char* text = static_cast<const char*>(item->value);
        // Bounded by the item's length, as the text may lack its closing zero.
        size_t length = strnlen(text, item->length);
        return OwnedWStr(DecodeCodePage(text, GetACP(), (int)length));
    }
    if (item->type == Gdiplus::PropertyTagTypeByte && item->length > 0 && item->length % 2 == 0) {
        // Windows XP tags: UTF-16 ending in a zero unit.
        std::u16string text(item->length / 2, u'\0');
        std::memcpy(text.data(), item->value, item->length);
        if (text.back() != 0) return nullptr;
        return OwnedWStr(CopyText(text.c_str()));
    }
    return nullptr;
}

OwnedWStr ImageFileEngine::GetDocProperty(DocProperty prop) {
    struct Tags {
        Gdiplus::PROPID first, second;
    };
    Tags tags{0, 0};
    switch (prop) {
    case DocProperty_Title: tags = {270, 40091}; break;
    case DocProperty_Author: tags = {315, 40093}; break;
    case DocProperty_Rights: tags = {33432, 0}; break;
    case DocProperty_Subject: tags = {40095, 0}; break;
    case DocProperty_Created: tags = {306, 36868}; break;
    case DocProperty_Creator: tags = {305, 0}; break;
    default: return nullptr;
    }
    // The second tag is asked only when the first gives no text; 0 means there is no second. A
    // title comes from 270, or failing that from 40091.
    OwnedWStr value = PropertyText(tags.first);
    if (!value && tags.second) value = PropertyText(tags.second);
    return value;
}

bool ImageFileEngine::WriteAsPdf(const WCHAR* targetPath) {
    PdfCreator creator;
    if (!creator.IsValid()) return false;
    size_t size = 0;
    OwnedBytes bytes = LoadFileBytes(&size);
    // JPEG and JPEG 2000 files are embedded as they are, without decoding.
    if (!bytes || !creator.AddPageFromImageData(bytes.get(), size, GetNativeDpi())) return false;
    // Page 1 went in from the file's own bytes, so the loop starts at 2 and adds the other frames
    // as decoded bitmaps.
    for (int pageNo = 2; pageNo <= GetPageCount(); pageNo++) {
        CachedPage* page = LookupPage(pageNo);
        if (!page) return false;
        bool added = creator.AddPageFromBitmap(page->image, GetNativeDpi());
        // Every page looked up must be released, so this comes before the result is tested.
        ReleasePage(page);
        if (!added) return false;
    }
    creator.TakeEngineProperties(this);
    return creator.WritePdfFile(targetPath);
}

}  // namespace

std::unique_ptr<DocEngine> OpenImageFile(const WCHAR* path) {
    if (!path) return nullptr;
    auto engine = std::make_unique<ImageFileEngine>();
    if (!engine->LoadFromPath(path)) return nullptr;
    return engine;
}
