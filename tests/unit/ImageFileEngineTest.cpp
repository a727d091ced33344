// Image engines: the page cache of the image-set base, its transform, and single image files
// (frames as pages, sniffing, properties, PDF conversion) on real corpus images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "EngineFactory.h"
#include "ImageFileEngine.h"
#include "ImageSetFixtures.h"
#include "ImageSetEngine.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

std::string Corpus(const std::string& name) { return std::string(VREL_CORPUS_DIR) + "/" + name; }

std::unique_ptr<DocEngine> OpenCorpusImage(const std::string& name) {
    return OpenImageFile(ToWideString(Corpus(name)).c_str());
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempPath {
public:
    explicit TempPath(const char* suffix) {
        char name[] = "/tmp/vrel-image-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        base = name;
        path = base + suffix;
    }
    ~TempPath() {
        std::remove(base.c_str());
        std::remove(path.c_str());
    }
    void Write(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::u16string Wide() const { return ToWideString(path); }
    std::string base, path;
};

// An image set whose pages are small solid bitmaps; counts decodes and fails on chosen pages.
class CountingImageSet : public ImageSetEngine {
public:
    CountingImageSet(int pages, int failingPage) : failingPage(failingPage) {
        for (int i = 0; i < pages; i++) pageBoxes.push_back(RectDbl(0, 0, 0, 0));
    }
    std::unique_ptr<DocEngine> CloneEngine() override { return nullptr; }
    OwnedWStr GetDocProperty(DocProperty) override { return nullptr; }
    const WCHAR* GetDefaultExt() override { return u".png"; }
    Gdiplus::Bitmap* LoadImageForPage(int pageNo, bool* ownsImage) override {
        loads.push_back(pageNo);
        *ownsImage = true;
        if (pageNo == failingPage) return nullptr;
        return new Gdiplus::Bitmap(10 * pageNo, 20, Gdiplus::PixelFormat32bppARGB);
    }
    RectDbl LoadBoxForPage(int pageNo) override { return RectDbl(0, 0, 10 * pageNo, 20); }
    std::vector<int> loads;
    int failingPage;
};

TEST(ImageSetEngine, CacheKeepsTenPagesAndRemembersFailures) {
    CountingImageSet engine(15, 13);
    for (int page = 1; page <= 10; page++) EXPECT_TRUE(engine.PreloadPage(page));
    EXPECT_EQ(engine.CachedPageCount(), 10u);
    // Page 1 is used again: it moves to the front, so the eleventh page evicts page 2.
    EXPECT_TRUE(engine.PreloadPage(1));
    EXPECT_TRUE(engine.PreloadPage(11));
    EXPECT_EQ(engine.CachedPageCount(), 10u);
    engine.loads.clear();
    EXPECT_TRUE(engine.PreloadPage(1));
    EXPECT_TRUE(engine.PreloadPage(3));
    EXPECT_EQ(engine.loads, std::vector<int>{}) << "pages 1 and 3 stayed cached";
    EXPECT_TRUE(engine.PreloadPage(2));
    EXPECT_EQ(engine.loads, std::vector<int>{2}) << "page 2 was evicted";

    // A failing page is decoded once and then remembered while it stays cached.
    engine.loads.clear();
    EXPECT_FALSE(engine.PreloadPage(13));
    EXPECT_FALSE(engine.PreloadPage(13));
    EXPECT_FALSE(engine.RenderPageBitmap(13, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr));
    EXPECT_FALSE(engine.GetPageElements(13));
    EXPECT_EQ(engine.loads, std::vector<int>{13});

    // An element keeps its page alive while the cache moves on.
    auto elements = engine.GetPageElements(4);
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 1u);
    for (int page = 5; page <= 15; page++) engine.PreloadPage(page);
    PageItem& element = *(*elements)[0];
    EXPECT_EQ(element.Kind(), ElementKind_Image);
    EXPECT_EQ(element.Page(), 4);
    EXPECT_EQ(element.Area(), RectDbl(0, 0, 40, 20));
    auto picture = element.Picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size, SizeInt(40, 20));
    EXPECT_EQ(picture->mapping, nullptr);
}

TEST(ImageSetEngine, ElementsAtPointsIncludeTheEdges) {
    CountingImageSet engine(2, 0);
    struct Case {
        PointDbl pt;
        bool hit;
    };
    for (const Case& c : {Case{{0, 0}, true}, Case{{20, 20}, true}, Case{{20.01, 5}, false}, Case{{-0.5, 3}, false},
                          Case{{10, 20.5}, false}}) {
        auto element = engine.GetElementAt(2, c.pt);
        EXPECT_EQ(element != nullptr, c.hit) << c.pt.x << "," << c.pt.y;
    }
}

TEST(ImageSetEngine, TransformRotatesAboutThePageAndShrinksTurnedResults) {
    CountingImageSet engine(1, 0);  // page 1 is 10 x 20
    struct Case {
        int rotation;
        RectDbl device;  // of the whole page at zoom 2
    };
    const Case cases[] = {
        {0, {0, 0, 20, 40}},
        {90, {0.01, 0.01, 39.98, 19.98}},
        {180, {0.01, 0.01, 19.98, 39.98}},
        {270, {0.01, 0.01, 39.98, 19.98}},
        {-90, {0.01, 0.01, 39.98, 19.98}},
    };
    for (const Case& c : cases) {
        RectDbl r = engine.MapRect(RectDbl(0, 0, 10, 20), 1, 2.0f, c.rotation, false);
        EXPECT_NEAR(r.x, c.device.x, 1e-4) << c.rotation;
        EXPECT_NEAR(r.y, c.device.y, 1e-4) << c.rotation;
        EXPECT_NEAR(r.dx, c.device.dx, 1e-4) << c.rotation;
        EXPECT_NEAR(r.dy, c.device.dy, 1e-4) << c.rotation;
    }
    // 45 degrees: no translation, so the turned corner (10, 20) lands at x = -7.07.
    RectDbl turned = engine.MapRect(RectDbl(0, 0, 10, 20), 1, 1.0f, 45, false);
    EXPECT_NEAR(turned.x, -7.0711 + 0.01, 1e-3);
    // Inverse mapping takes device points back.
    PointDbl device = engine.MapPoint(PointDbl(3, 4), 1, 2.0f, 90, false);
    PointDbl back = engine.MapPoint(device, 1, 2.0f, 90, true);
    EXPECT_NEAR(back.x, 3, 0.05);
    EXPECT_NEAR(back.y, 4, 0.05);

    auto bitmap = engine.RenderPageBitmap(1, 2.0f, 90, nullptr, RenderPurpose_Print, nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->size, SizeInt(40, 20));
    EXPECT_NE(bitmap->mapping, nullptr);
}

TEST(ImageFileEngine, CorpusImagesOpenWithTheirFrames) {
    struct Case {
        const char* file;
        const char16_t* type;
        int pages;
        double width, height;
    };
    const Case cases[] = {
        {"png/palette-basn3p08.png", u".png", 1, 32, 32},
        {"jpeg/progressive-mozilla.jpg", u".jpg", 1, 0, 0},
        {"jpeg/cmyk-adobe.jpg", u".jpg", 1, 0, 0},
        {"gif/animated-5-frames.gif", u".gif", 5, 0, 0},
        {"tiff/multipage-3-frames.tiff", u".tif", 3, 0, 0},
        {"tiff/fax-g4-3-pages.tiff", u".tif", 3, 0, 0},
        {"tiff/two-pages-lzw.tif", u".tif", 1, 800, 600},  // the second directory holds EXIF data
        {"bmp/pal8-top-down.bmp", u".bmp", 1, 0, 0},
        {"tga/grey-rle-cbw8.tga", u".tga", 1, 0, 0},
        {"webp/lossy-vp8.webp", u".webp", 1, 0, 0},
        {"jxr/stripes-100x100.jxr", u".jxr", 1, 100, 100},
        {"jp2/balloon.jp2", u".jp2", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto engine = OpenCorpusImage(c.file);
        ASSERT_TRUE(engine);
        EXPECT_TRUE(SameText(engine->GetDefaultExt(), c.type)) << ToUtf8String(engine->GetDefaultExt());
        EXPECT_EQ(engine->GetPageCount(), c.pages);
        EXPECT_TRUE(engine->IsImageSet());
        EXPECT_EQ(engine->GetLayoutHint(), 32);
        RectDbl box = engine->GetPageBox(1);
        EXPECT_GT(box.dx, 0);
        if (c.width > 0) {
            EXPECT_EQ(box, RectDbl(0, 0, c.width, c.height));
        }
        for (int page = 1; page <= c.pages; page++) {
            RectDbl pageBox = engine->GetPageBox(page);
            EXPECT_GT(pageBox.dx, 0) << page;
            float zoom = (float)(50.0 / pageBox.dx);
            auto bitmap = engine->RenderPageBitmap(page, zoom, 0, nullptr, RenderPurpose_Print, nullptr);
            ASSERT_TRUE(bitmap) << page;
            EXPECT_EQ(bitmap->size.dx, 50) << page;
        }
        auto clone = engine->CloneEngine();
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetPageCount(), c.pages);
        EXPECT_EQ(clone->GetPageBox(1), box);
    }
}

TEST(ImageFileEngine, ContentDecidesTheType) {
    std::string png = ReadBytes(Corpus("png/palette-basn3p08.png"));
    // A Windows icon: a format the decoders might read, but sniffing does not know it.
    std::string icon("\0\0\1\0\1\0\20\20\0\0\1\0\40\0\150\4\0\0\26\0\0\0", 22);
    icon += std::string(1128, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        const char* suffix;
        const char16_t* type;  // null: does not open
    };
    const Case cases[] = {
        {"PNG named .jpeg", png, ".jpeg", u".png"},
        {"icon named .png", icon, ".png", nullptr},
        {"truncated PNG", png.substr(0, 60), ".png", nullptr},
        {"empty file", std::string(), ".png", nullptr},
    };
    for (const Case& c : cases) {
        TempPath file(c.suffix);
        file.Write(c.bytes);
        auto engine = OpenImageFile(file.Wide().c_str());
        EXPECT_EQ(engine != nullptr, c.type != nullptr) << c.what;
        if (engine && c.type) {
            EXPECT_TRUE(SameText(engine->GetDefaultExt(), c.type)) << c.what;
        }
    }
    EXPECT_FALSE(OpenImageFile(u"/nonexistent/picture.png"));

    struct NameCase {
        const char16_t* path;
        bool image;
    };
    for (const NameCase& c : {NameCase{u"a.PNG", true}, NameCase{u"b.jpeg", true}, NameCase{u"c.wdp", true},
                              NameCase{u"d.tiff", true}, NameCase{u"e.pdf", false}, NameCase{u"png", false}}) {
        EXPECT_EQ(IsImageFileName(c.path, false), c.image) << ToUtf8String(c.path);
    }
    TempPath misnamed(".dat");
    misnamed.Write(png);
    EXPECT_TRUE(IsImageFileName(misnamed.Wide().c_str(), true));
    EngineKind kind = EngineKind_None;
    auto engine = OpenEngineForFile(misnamed.Wide().c_str(), nullptr, &kind);
    EXPECT_TRUE(engine);
    EXPECT_EQ(kind, EngineKind_ImageFile);
}

TEST(ImageFileEngine, PropertiesFromTags) {
    auto engine = OpenCorpusImage("tiff/fax-g4-3-pages.tiff");
    ASSERT_TRUE(engine);
    OwnedWStr creator = engine->GetDocProperty(DocProperty_Creator);
    ASSERT_TRUE(creator);
    EXPECT_EQ(ToUtf8String(creator.get()), "GPL Ghostscript 9.14");
    OwnedWStr created = engine->GetDocProperty(DocProperty_Created);
    ASSERT_TRUE(created);
    EXPECT_EQ(ToUtf8String(created.get()), "2016:01:06 12:09:20") << "dates are kept as stored";
    EXPECT_FALSE(engine->GetDocProperty(DocProperty_Fonts));
    EXPECT_FALSE(engine->GetDocProperty(DocProperty_Author));
}

TEST(ImageFileEngine, WritesPdfs) {
    // A JPEG is embedded as it is: its bytes appear unchanged in the PDF.
    std::string jpegPath = Corpus("jpeg/baseline-ijg-testorig.jpg");
    auto jpeg = OpenCorpusImage("jpeg/baseline-ijg-testorig.jpg");
    ASSERT_TRUE(jpeg);
    TempPath jpegPdf(".pdf");
    ASSERT_TRUE(jpeg->WriteAsPdf(jpegPdf.Wide().c_str()));
    std::string written = ReadBytes(jpegPdf.path);
    EXPECT_NE(written.find(ReadBytes(jpegPath)), std::string::npos);

    // A 3-frame TIFF gives three pages.
    auto tiff = OpenCorpusImage("tiff/multipage-3-frames.tiff");
    ASSERT_TRUE(tiff);
    TempPath tiffPdf(".pdf");
    ASSERT_TRUE(tiff->WriteAsPdf(tiffPdf.Wide().c_str()));
    auto reopened = OpenEngineForFile(tiffPdf.Wide().c_str());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->GetPageCount(), 3);

    // Copies: the file's own bytes.
    TempPath copy(".tiff");
    ASSERT_TRUE(tiff->WriteCopyTo(copy.Wide().c_str(), false));
    EXPECT_EQ(ReadBytes(copy.path), ReadBytes(Corpus("tiff/multipage-3-frames.tiff")));
}

// Every page of a multi-page TIFF is reached without walking the directories before it, so
// opening, measuring and drawing all pages costs time in proportion to the pages: eight times
// the pages may take at most sixteen times as long (walking from the first directory for each
// page makes it about sixty times).
TEST(ImageFileEngine, ManyPagesCostTimeInProportionToThem) {
    auto seconds = [](int pages) {
        TempPath file(".tif");
        file.Write(imageset::TinyPagesTiff(pages));
        auto start = std::chrono::steady_clock::now();
        auto engine = OpenImageFile(file.Wide().c_str());
        EXPECT_TRUE(engine);
        if (!engine) return 0.0;
        EXPECT_EQ(engine->GetPageCount(), pages);
        for (int pageNo = 1; pageNo <= pages; pageNo++) {
            EXPECT_EQ(engine->GetPageBox(pageNo), RectDbl(0, 0, 1, 1)) << pageNo;
            EXPECT_TRUE(engine->RenderPageBitmap(pageNo, 2.0f, 0, nullptr, RenderPurpose_Print, nullptr)) << pageNo;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double few = std::min(seconds(500), seconds(500));
    double many = seconds(4000);
    EXPECT_LT(many, 16 * few) << "500 pages: " << few << " s, 4000 pages: " << many << " s";
}

}  // namespace
