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
#include "PageCompare.h"
#include "platform/Gdi.h"
#include "utils/ImageDecoding.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

// VREL_CORPUS_DIR is a macro the build has to supply; name is relative to that directory and
// starts without a slash.
std::string Corpus(const std::string& name) { return std::string(VREL_CORPUS_DIR) + "/" + name; }

// Goes straight to OpenImageFile rather than OpenEngineForFile, so the tests that use it leave out
// the choice among engine kinds. The temporary wide string lives until the call returns, which
// keeps the pointer from c_str() valid.
std::unique_ptr<DocEngine> OpenCorpusImage(const std::string& name) {
    return OpenImageFile(ToWideString(Corpus(name)).c_str());
}

// A file that cannot be opened gives an empty string, the same as an empty file. Callers that rely
// on the content therefore check its size or its first bytes, or know that the file opened.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds two names: base, an empty file that reserves a unique name, and path, the same name with
// the wanted suffix. Only base exists until Write or an outside tool creates path. The object owns
// both files, so a copy of it would delete them a second time, and too early.
class TempPath {
public:
    explicit TempPath(const char* suffix) {
        // mkstemp replaces the six X in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/vrel-image-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        base = name;
        // With the suffix ".webp", base might be /tmp/vrel-image-a1B2c3 and path
        // /tmp/vrel-image-a1B2c3.webp.
        path = base + suffix;
    }
    ~TempPath() {
        std::remove(base.c_str());
        // If nothing was ever written to path, this remove fails and the result is ignored.
        std::remove(path.c_str());
    }
    // Replaces earlier content. The stream closes when the function returns, so an engine or a
    // command started afterwards sees all the bytes.
    void Write(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // Returns a temporary: take c_str() within the same expression, as the tests do, or keep the
    // string in a variable.
    std::u16string Wide() const { return ToWideString(path); }
    std::string base, path;
};

// An image set whose pages are small solid bitmaps; counts decodes and fails on chosen pages.
class CountingImageSet : public ImageSetEngine {
public:
    // The zero boxes serve to set the number of pages; the sizes come from LoadBoxForPage. Page
    // numbers start at 1, so a failingPage of 0 makes no page fail.
    CountingImageSet(int pages, int failingPage) : failingPage(failingPage) {
        for (int i = 0; i < pages; i++) pageBoxes.push_back(RectDbl(0, 0, 0, 0));
    }
    std::unique_ptr<DocEngine> CloneEngine() override { return nullptr; }
    OwnedWStr GetDocProperty(DocProperty) override { return nullptr; }
    const WCHAR* GetDefaultExt() override { return u".png"; }
    Gdiplus::Bitmap* LoadImageForPage(int pageNo, bool* ownsImage) override {
        // Recorded before the failure check, so a failed decode counts like a successful one.
        loads.push_back(pageNo);
        *ownsImage = true;
        if (pageNo == failingPage) return nullptr;
        // The width depends on the page number (page 4 is 40 x 20), so a test can tell from a size
        // which page it got.
        return new Gdiplus::Bitmap(10 * pageNo, 20, Gdiplus::PixelFormat32bppARGB);
    }
    // Has to agree with the bitmap size in LoadImageForPage. It leaves loads alone, so measuring a
    // page is not counted as decoding it.
    RectDbl LoadBoxForPage(int pageNo) override { return RectDbl(0, 0, 10 * pageNo, 20); }
    // Page numbers in the order they were decoded; tests clear it to watch a single step.
    std::vector<int> loads;
    int failingPage;
};

TEST(ImageSetEngine, CacheKeepsTenPagesAndRemembersFailures) {
    // Page 13 is the one that fails, which leaves pages 1 to 11 as good ones for the eviction
    // steps.
    CountingImageSet engine(15, 13);
    for (int page = 1; page <= 10; page++) EXPECT_TRUE(engine.PreloadPage(page));
    EXPECT_EQ(engine.CachedPageCount(), 10u);
    // Page 1 is used again: it moves to the front, so the eleventh page evicts page 2.
    EXPECT_TRUE(engine.PreloadPage(1));
    EXPECT_TRUE(engine.PreloadPage(11));
    EXPECT_EQ(engine.CachedPageCount(), 10u);
    engine.loads.clear();
    EXPECT_TRUE(engine.PreloadPage(1));
    // Page 3 is now the oldest entry, so this hit shows that exactly one page was evicted. The hit
    // also moves page 3 to the front.
    EXPECT_TRUE(engine.PreloadPage(3));
    EXPECT_EQ(engine.loads, std::vector<int>{}) << "pages 1 and 3 stayed cached";
    // Page 2 has to be asked for last: loading it evicts another page in turn, by now page 4.
    EXPECT_TRUE(engine.PreloadPage(2));
    EXPECT_EQ(engine.loads, std::vector<int>{2}) << "page 2 was evicted";

    // A failing page is decoded once and then remembered while it stays cached.
    engine.loads.clear();
    EXPECT_FALSE(engine.PreloadPage(13));
    EXPECT_FALSE(engine.PreloadPage(13));
    EXPECT_FALSE(engine.RenderPageBitmap(13, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr));
    // Preloading twice, rendering and asking for elements all meet the same remembered failure, so
    // four calls add up to one decode.
    EXPECT_FALSE(engine.GetPageElements(13));
    EXPECT_EQ(engine.loads, std::vector<int>{13});

    // An element keeps its page alive while the cache moves on.
    auto elements = engine.GetPageElements(4);
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 1u);
    // Pages 5 to 15 are eleven different pages going through ten slots, so page 4 has left the
    // cache when the element is read below.
    for (int page = 5; page <= 15; page++) engine.PreloadPage(page);
    PageItem& element = *(*elements)[0];
    EXPECT_EQ(element.Kind(), ElementKind_Image);
    EXPECT_EQ(element.Page(), 4);
    EXPECT_EQ(element.Area(), RectDbl(0, 0, 40, 20));
    auto picture = element.Picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size, SizeInt(40, 20));
    // An element's picture comes without a mapping, unlike the bitmap that RenderPageBitmap
    // returns in the transform test.
    EXPECT_EQ(picture->mapping, nullptr);
}

TEST(ImageSetEngine, ElementsAtPointsIncludeTheEdges) {
    CountingImageSet engine(2, 0);
    struct Case {
        PointDbl pt;
        bool hit;
    };
    // Page 2 is 20 x 20. Its far corner (20, 20) still hits, while 20.01 is already outside; the
    // near edges at 0 are inside as well.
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
    // At zoom 2 the page measures 20 x 40, and a quarter turn swaps that to 40 x 20. Turned boxes
    // are then moved in by 0.01 on each side, so 40 becomes 40 - 0.02 = 39.98, while rotation 0
    // stays exact. 90 and 270 give the same box, so the table pins size and place but not the
    // direction of the turn.
    const Case cases[] = {
        {0, {0, 0, 20, 40}},
        {90, {0.01, 0.01, 39.98, 19.98}},
        {180, {0.01, 0.01, 19.98, 39.98}},
        {270, {0.01, 0.01, 39.98, 19.98}},
        {-90, {0.01, 0.01, 39.98, 19.98}},
    };
    for (const Case& c : cases) {
        RectDbl r = engine.MapRect(RectDbl(0, 0, 10, 20), 1, 2.0f, c.rotation, false);
        // The tolerance is a hundredth of the 0.01 inset, so a missing inset fails here while
        // float rounding passes.
        EXPECT_NEAR(r.x, c.device.x, 1e-4) << c.rotation;
        EXPECT_NEAR(r.y, c.device.y, 1e-4) << c.rotation;
        EXPECT_NEAR(r.dx, c.device.dx, 1e-4) << c.rotation;
        EXPECT_NEAR(r.dy, c.device.dy, 1e-4) << c.rotation;
    }
    // 45 degrees: no translation, so the turned corner (10, 20) lands at x = -7.07.
    RectDbl turned = engine.MapRect(RectDbl(0, 0, 10, 20), 1, 1.0f, 45, false);
    // (10 - 20) * cos 45° = -7.0711, plus the inset of 0.01. The value comes from the two opposite
    // corners (0, 0) and (10, 20); the corner (0, 20) alone would lie at -14.14.
    EXPECT_NEAR(turned.x, -7.0711 + 0.01, 1e-3);
    // Inverse mapping takes device points back.
    PointDbl device = engine.MapPoint(PointDbl(3, 4), 1, 2.0f, 90, false);
    // Page, zoom and rotation have to be the same as in the forward call, or the inverse belongs
    // to another transform. The tolerance of 0.05 page units below is a tenth of a device pixel at
    // zoom 2.
    PointDbl back = engine.MapPoint(device, 1, 2.0f, 90, true);
    EXPECT_NEAR(back.x, 3, 0.05);
    EXPECT_NEAR(back.y, 4, 0.05);

    auto bitmap = engine.RenderPageBitmap(1, 2.0f, 90, nullptr, RenderPurpose_Print, nullptr);
    ASSERT_TRUE(bitmap);
    // The mapped box is only 39.98 x 19.98, yet the bitmap has the full 40 x 20 pixels.
    EXPECT_EQ(bitmap->size, SizeInt(40, 20));
    EXPECT_NE(bitmap->mapping, nullptr);
}

TEST(ImageFileEngine, CorpusImagesOpenWithTheirFrames) {
    struct Case {
        const char* file;
        // The engine's own extension for the format, not the file's: a .tiff file is expected to
        // report .tif.
        const char16_t* type;
        int pages;
        // A width of 0 means the exact size is not checked, only that the page has a positive
        // width.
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
        {"webp/animated-lossless-3-frames.webp", u".webp", 3, 64, 63},
        {"jxr/stripes-100x100.jxr", u".jxr", 1, 100, 100},
        {"jp2/balloon.jp2", u".jp2", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto engine = OpenCorpusImage(c.file);
        // An ASSERT leaves the whole test, so the cases after a file that does not open are not
        // run. It is needed because engine is dereferenced next.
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
            // Scales each page to 50 pixels wide whatever its size: a width of 800 gives zoom
            // 0.0625. The height depends on the proportions and is not checked.
            float zoom = (float)(50.0 / pageBox.dx);
            auto bitmap = engine->RenderPageBitmap(page, zoom, 0, nullptr, RenderPurpose_Print, nullptr);
            ASSERT_TRUE(bitmap) << page;
            EXPECT_EQ(bitmap->size.dx, 50) << page;
        }
        // Cloned after the original has drawn its pages; the clone has to report the same page
        // count and first box.
        auto clone = engine->CloneEngine();
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetPageCount(), c.pages);
        EXPECT_EQ(clone->GetPageBox(1), box);
    }
}


// A binary PPM of width x height filled with `rgb`, with rectangles of other colours.
struct Patch {
    // Top left corner and size in pixels. The right and bottom edges are exclusive: x 5 with w 10
    // covers columns 5 to 14.
    int x, y, w, h;
    // 0xRRGGBB.
    uint32_t rgb;
};
std::string Ppm(int width, int height, uint32_t rgb, const std::vector<Patch>& patches) {
    // A maximum of 255 means one byte per sample. Exactly one line break may follow it, because
    // the pixel data starts at the very next byte.
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint32_t c = rgb;
            // There is no early exit, so where patches overlap the last one in the list wins.
            for (const Patch& p : patches)
                if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) c = p.rgb;
            // Red goes first: 0xE02020 is written as the bytes E0 20 20.
            out += char(c >> 16), out += char(c >> 8), out += char(c);
        }
    return out;
}

// Animated WebP frames are pages, each as a viewer shows it. The corpus file's frames cover
// the canvas, so each must equal the frame alone (webpmux cuts it out, dwebp decodes it);
// the animation made here from three pictures is stored as changed rectangles over the first
// frame, so its pages show frames composed on the canvas.
TEST(ImageFileEngine, AnimatedWebpFramesArePages) {
    auto corpus = OpenCorpusImage("webp/animated-lossless-3-frames.webp");
    ASSERT_TRUE(corpus);
    ASSERT_EQ(corpus->GetPageCount(), 3);
    for (int page = 3; page >= 1; page--) {  // backwards: each step starts the animation again
        SCOPED_TRACE(page);
        TempPath frame(".webp"), ppm(".ppm");
        std::string cut = "webpmux -get frame " + std::to_string(page) + " '" +
                          Corpus("webp/animated-lossless-3-frames.webp") + "' -o '" + frame.path + "' >/dev/null 2>&1";
        // webpmux and dwebp have to be on the PATH; without them the test fails and is not
        // skipped. Their output is discarded, so the command itself is the failure message.
        ASSERT_EQ(std::system(cut.c_str()), 0) << cut;
        std::string decode = "dwebp '" + frame.path + "' -ppm -o '" + ppm.path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
        std::string reference = ReadBytes(ppm.path);
        std::string header = "P6\n64 63\n255\n";
        // Settles the size and the 13 header bytes before they are used as an offset into the
        // pixel data.
        ASSERT_EQ(reference.substr(0, header.size()), header);
        auto bitmap = corpus->RenderPageBitmap(page, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr);
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bitmap->size, SizeInt(64, 63));
        std::vector<uint8_t> bgra = PageBitmapPixels(*bitmap);
        // Counted and checked once, so a wrong frame gives one failure instead of thousands.
        int differing = 0;
        // The PPM has R, G, B and the bitmap B, G, R, A, hence 2 - k. For pixel 1 and red, byte 6
        // of bgra is compared with byte 13 + 3 of the reference. Alpha is not compared.
        for (size_t i = 0; i < size_t(64 * 63); i++)
            for (int k = 0; k < 3; k++)
                if (bgra[i * 4 + 2 - k] != (uint8_t)reference[header.size() + i * 3 + k]) differing++;
        EXPECT_EQ(differing, 0);
    }

    const uint32_t red = 0xE02020, blue = 0x2020E0, green = 0x20C020;
    // Each picture repeats the one before and adds a patch: first plain red, then blue at columns
    // and rows 5 to 14, then also green at columns 22 to 29 and rows 12 to 19.
    std::vector<std::string> frames = {Ppm(40, 30, red, {}), Ppm(40, 30, red, {{5, 5, 10, 10, blue}}),
                                       Ppm(40, 30, red, {{5, 5, 10, 10, blue}, {22, 12, 8, 8, green}})};
    // Held by pointer because a growing vector of TempPath would copy its elements and destroy the
    // old ones, which deletes the files before img2webp reads them.
    std::vector<std::unique_ptr<TempPath>> inputs;
    // Lossless, so that the probes below can ask for exact colours.
    std::string command = "img2webp -lossless";
    for (const std::string& f : frames) {
        inputs.push_back(std::make_unique<TempPath>(".ppm"));
        inputs.back()->Write(f);
        command += " '" + inputs.back()->path + "'";
    }
    TempPath animated(".webp");
    command += " -o '" + animated.path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto engine = OpenImageFile(animated.Wide().c_str());
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 3);
    // (8, 8) lies in the blue patch, (25, 15) in the green one, and (1, 1) and (39, 29) in
    // neither. Blue on page 3 has to survive from the frame before. Page 1 is asked for after page
    // 3, so going back must not leave later patches on the canvas.
    struct Probe {
        int page, x, y;
        uint32_t rgb;
    } probes[] = {{2, 8, 8, blue}, {2, 25, 15, red}, {3, 8, 8, blue}, {3, 25, 15, green}, {1, 8, 8, red},
                  {3, 1, 1, red},  {2, 39, 29, red}};
    for (const Probe& p : probes) {
        SCOPED_TRACE("page " + std::to_string(p.page) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(engine->GetPageBox(p.page), RectDbl(0, 0, 40, 30));
        auto bitmap = engine->RenderPageBitmap(p.page, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr);
        ASSERT_TRUE(bitmap);
        std::vector<uint8_t> bgra = PageBitmapPixels(*bitmap);
        // Rows are 40 pixels of 4 bytes with no padding: (8, 8) starts at byte (8 * 40 + 8) * 4 =
        // 1312.
        const uint8_t* px = &bgra[(size_t(p.y) * 40 + p.x) * 4];
        EXPECT_EQ((uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0], p.rgb);
    }
    // Clones share the frames and print them too.
    auto clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetPageCount(), 3);
    // The clone's first drawing is the last page, so it cannot lean on earlier pages drawn through
    // the clone itself.
    EXPECT_TRUE(clone->RenderPageBitmap(3, 0.5f, 0, nullptr, RenderPurpose_Print, nullptr));
}

// BigTIFF files (written here by libtiff's own tiffcp) open by content like the classic files
// they were made from: same pages, sizes and pixels.
TEST(ImageFileEngine, BigTiffOpensLikeClassicTiff) {
    for (const char* file : {"tiff/multipage-3-frames.tiff", "tiff/fax-g4-3-pages.tiff", "tiff/two-pages-lzw.tif"}) {
        SCOPED_TRACE(file);
        TempPath big(".data");  // no image extension: the bytes alone must tell
        std::string command = "tiffcp -8 '" + Corpus(file) + "' '" + big.path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string bytes = ReadBytes(big.path);
        ASSERT_GE(bytes.size(), 16u);
        // "II" marks little-endian and 0x2B (43) BigTIFF, where a classic TIFF has 42. The length
        // 4 is given because the literal contains a zero byte.
        ASSERT_EQ(bytes.substr(0, 4), std::string("II\x2B\0", 4));
        auto classic = OpenCorpusImage(file);
        ASSERT_TRUE(classic);
        // Goes through the general opener, so the choice of engine also has to recognise the
        // content without help from the name.
        auto engine = OpenEngineForFile(big.Wide().c_str());
        ASSERT_TRUE(engine);
        EXPECT_TRUE(SameText(engine->GetDefaultExt(), u".tif"));
        ASSERT_EQ(engine->GetPageCount(), classic->GetPageCount());
        for (int page = 1; page <= engine->GetPageCount(); page++) {
            EXPECT_EQ(engine->GetPageBox(page), classic->GetPageBox(page)) << page;
            // The zoom comes from the classic file for both engines, so the pixel comparison does
            // not depend on the BigTIFF's own box.
            float zoom = (float)(60.0 / classic->GetPageBox(page).dx);
            auto a = engine->RenderPageBitmap(page, zoom, 0, nullptr, RenderPurpose_Print, nullptr);
            auto b = classic->RenderPageBitmap(page, zoom, 0, nullptr, RenderPurpose_Print, nullptr);
            ASSERT_TRUE(a && b) << page;
            EXPECT_EQ(a->size, b->size) << page;
            EXPECT_EQ(PageBitmapPixels(*a), PageBitmapPixels(*b)) << page;
        }
        // Reads the size from the raw bytes with no engine involved; it has to agree with the box
        // of page 1.
        Gdiplus::Size size = ImageSizeFromData(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
        EXPECT_EQ(size.Width, (INT)classic->GetPageBox(1).dx);
        EXPECT_EQ(size.Height, (INT)classic->GetPageBox(1).dy);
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
    // The suffix is misleading on purpose. The 60 bytes of the truncated PNG still hold its 8-byte
    // signature, so refusing that file takes more than a look at the signature.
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
        // Keeps an unexpected result from being dereferenced; the expectation above has already
        // reported it.
        if (engine && c.type) {
            EXPECT_TRUE(SameText(engine->GetDefaultExt(), c.type)) << c.what;
        }
    }
    EXPECT_FALSE(OpenImageFile(u"/nonexistent/picture.png"));

    struct NameCase {
        const char16_t* path;
        bool image;
    };
    // With false the name alone decides, so these files need not exist. Case is ignored, and "png"
    // without a dot is not an extension.
    for (const NameCase& c : {NameCase{u"a.PNG", true}, NameCase{u"b.jpeg", true}, NameCase{u"c.wdp", true},
                              NameCase{u"d.tiff", true}, NameCase{u"e.pdf", false}, NameCase{u"png", false}}) {
        EXPECT_EQ(IsImageFileName(c.path, false), c.image) << ToUtf8String(c.path);
    }
    TempPath misnamed(".dat");
    misnamed.Write(png);
    // With true the content counts too, and a PNG named .dat is recognised.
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
    // A property without a value is a null pointer and not an empty string.
    EXPECT_FALSE(engine->GetDocProperty(DocProperty_Author));
}

TEST(ImageFileEngine, WritesPdfs) {
    // A JPEG is embedded as it is: its bytes appear unchanged in the PDF.
    std::string jpegPath = Corpus("jpeg/baseline-ijg-testorig.jpg");
    auto jpeg = OpenCorpusImage("jpeg/baseline-ijg-testorig.jpg");
    // Also guards the search below: an unreadable file would read as an empty string, which find
    // locates in any text.
    ASSERT_TRUE(jpeg);
    TempPath jpegPdf(".pdf");
    ASSERT_TRUE(jpeg->WriteAsPdf(jpegPdf.Wide().c_str()));
    std::string written = ReadBytes(jpegPdf.path);
    // The whole JPEG has to appear as one unbroken run, so encoding it again or splitting it would
    // fail.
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
        // Building and writing the file happens before the clock starts, so only the engine's work
        // is measured.
        file.Write(imageset::TinyPagesTiff(pages));
        auto start = std::chrono::steady_clock::now();
        auto engine = OpenImageFile(file.Wide().c_str());
        // EXPECT with a separate return, because ASSERT returns no value and so does not compile
        // in a lambda that returns double.
        EXPECT_TRUE(engine);
        if (!engine) return 0.0;
        EXPECT_EQ(engine->GetPageCount(), pages);
        for (int pageNo = 1; pageNo <= pages; pageNo++) {
            EXPECT_EQ(engine->GetPageBox(pageNo), RectDbl(0, 0, 1, 1)) << pageNo;
            EXPECT_TRUE(engine->RenderPageBitmap(pageNo, 2.0f, 0, nullptr, RenderPurpose_Print, nullptr)) << pageNo;
        }
        // The clock is read before engine and file are destroyed, so closing and deleting are not
        // part of the time.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The faster of two runs, since a slow first run would raise the limit and could hide a real
    // slowdown. If 500 pages take 0.05 s, 4000 may take up to 0.8 s.
    double few = std::min(seconds(500), seconds(500));
    double many = seconds(4000);
    EXPECT_LT(many, 16 * few) << "500 pages: " << few << " s, 4000 pages: " << many << " s";
}

}  // namespace
