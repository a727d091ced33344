// Folders of images: natural order of the names, labels and their lookup, copies into a new
// directory, PDF conversion and damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngineFactory.h"
#include "ImageFolderEngine.h"
#include "ImageSetFixtures.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace {

using imageset::SolidBmp;
using imageset::TempDir;

std::unique_ptr<DocEngine> OpenFolder(const std::string& path) { return OpenImageFolder(ToWideString(path).c_str()); }

// Pages count from 1, so the result lists the labels in the engine's page order and shows both
// sorting and naming at once.
std::vector<std::string> Labels(DocEngine& engine) {
    std::vector<std::string> labels;
    for (int page = 1; page <= engine.GetPageCount(); page++)
        labels.push_back(ToUtf8String(engine.GetLabelForPage(page).get()));
    return labels;
}

// Runs of digits compare as numbers: img2 comes before img10, although the character '1' sorts
// before '2'. Labels are the names without their extension.
TEST(ImageFolderEngine, ListsImagesInNaturalOrder) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> labels;
    } cases[] = {
        {{"img2.png", "img10.png", "IMG1.png"}, {"IMG1", "img2", "img10"}},
        // A space is neither letter nor digit, so it sorts before one.
        {{"a1.png", "a 1.png"}, {"a 1", "a1"}},
        // Equal in natural order, then plain code-unit order.
        {{"img7.png", "img007.png"}, {"img007", "img7"}},
        {{"page 10.jpg", "page 9.jpg", "page 100.jpg", "cover.jpg"}, {"cover", "page 9", "page 10", "page 100"}},
        // Other files and directories are left out; the extension test ignores case.
        {{"b.TIFF", "notes.txt", "a.webp", "c.jp2", "d.JXR", "Thumbs.db"}, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Empty files: listing goes by name, and the engine opens even when pages do not load.
        for (const std::string& name : c.files) dir.Write(name, "");
        // A directory with an image's name is present in each case, so the listing has to look at
        // the kind of entry and not only at the name.
        ASSERT_EQ(mkdir(dir.File("sub.png").c_str(), 0755), 0);
        auto engine = OpenFolder(dir.path);
        ASSERT_TRUE(engine) << c.files[0];
        EXPECT_EQ(Labels(*engine), c.labels);
        EXPECT_FALSE(engine->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr));
        // A page that cannot be measured has the default box, not an error.
        EXPECT_EQ(engine->GetPageBox(1), RectDbl());
    }
}

TEST(ImageFolderEngine, RefusesFoldersWithoutImages) {
    TempDir dir;
    EXPECT_FALSE(OpenFolder(dir.path));
    dir.Write("readme.txt", "x");
    // Has to succeed before the next write: Write reports no error, so without the directory the
    // check after it would prove less.
    ASSERT_EQ(mkdir(dir.File("pictures.png").c_str(), 0755), 0);
    dir.Write("pictures.png/inside.png", SolidBmp(2, 2));  // no recursion
    EXPECT_FALSE(OpenFolder(dir.path));
    // A missing path, a plain file and an empty path are refused with null, just like a folder
    // without images.
    EXPECT_FALSE(OpenFolder(dir.File("missing")));
    EXPECT_FALSE(OpenFolder(dir.File("readme.txt")));
    EXPECT_FALSE(OpenFolder(""));
}

TEST(ImageFolderEngine, LabelsAndTheirPages) {
    TempDir dir;
    // "back" has no extension and is left out; back.gif, written next, supplies the label "back".
    // The file ".png" does count as an image and keeps its whole name as label.
    for (const char* name : {"scan.01.jpg", "scan.02.jpg", "cover.png", ".png", "back"}) dir.Write(name, "");
    dir.Write("back.gif", "");
    auto engine = OpenFolder(dir.path + "/");  // a trailing separator is not doubled
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->HasLabels());
    // A leading dot starts no extension.
    EXPECT_EQ(Labels(*engine), (std::vector<std::string>{".png", "back", "cover", "scan.01", "scan.02"}));
    // The path comes back as it was given, with the trailing separator.
    EXPECT_EQ(ToUtf8String(engine->GetFilePath()), dir.path + "/");
    // A label matches with or without the full extension and in any case, but not by a part:
    // "scan" and "scan.01.j" give 0. Text that is no label but a number is taken as a page number,
    // even past the end: "7" gives 7 with only five pages.
    struct Case {
        const char16_t* label;
        int page;
    } cases[] = {
        {u"scan.01", 4}, {u"SCAN.01", 4},   {u"scan.01.jpg", 4}, {u"Scan.02", 5}, {u"cover", 3},
        {u".png", 1},    {u"back.gif", 2},  {u"scan", 0},        {u"scan.0", 0}, {u"7", 7},
        {u"2", 2},       {u"scan.01.j", 0}, {u"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(engine->GetPageForLabel(c.label), c.page) << ToUtf8String(c.label);
    // Pages outside the range are labelled with their number.
    EXPECT_EQ(ToUtf8String(engine->GetLabelForPage(0).get()), "0");
    EXPECT_EQ(ToUtf8String(engine->GetLabelForPage(9).get()), "9");

    ASSERT_TRUE(engine->HasOutline());
    std::unique_ptr<OutlineItem> outline = engine->GetOutline();
    std::vector<std::string> titles;
    int expectedPage = 1;
    // The outline is a flat chain of siblings, one for each page in order, so expectedPage
    // advances together with item.
    for (OutlineItem* item = outline.get(); item; item = item->next, expectedPage++) {
        titles.push_back(ToUtf8String(item->title.get()));
        EXPECT_EQ(item->pageNo, expectedPage);
        ASSERT_TRUE(item->Destination());
        EXPECT_EQ(item->Destination()->Kind(), Target_Page);
        EXPECT_EQ(item->Destination()->Page(), expectedPage);
        EXPECT_FALSE(item->child);
    }
    // Comparing whole lists also catches an outline that stops early or runs on.
    EXPECT_EQ(titles, Labels(*engine));
}

TEST(ImageFolderEngine, PagesSizesAndDamagedImages) {
    TempDir dir;
    dir.Write("1.bmp", SolidBmp(30, 20));
    dir.Write("2.bmp", SolidBmp(12, 40).substr(0, 30));  // cut inside the header
    dir.Write("3.bmp", SolidBmp(16, 8, 0xFF0000));
    EngineKind kind = EngineKind_None;
    auto engine = OpenEngineForFile(ToWideString(dir.path).c_str(), nullptr, &kind);
    ASSERT_TRUE(engine);
    EXPECT_EQ(kind, EngineKind_ImageFolder);
    // The damaged file keeps its place as page 2, so 3.bmp is still page 3.
    ASSERT_EQ(engine->GetPageCount(), 3);
    EXPECT_EQ(engine->GetPageBox(1), RectDbl(0, 0, 30, 20));
    EXPECT_EQ(engine->GetPageBox(3), RectDbl(0, 0, 16, 8));
    // A folder has no single file type, so the extension is empty but not null.
    EXPECT_STREQ(ToUtf8String(engine->GetDefaultExt()).c_str(), "");
    EXPECT_EQ(engine->GetDocProperty(DocProperty_Title), nullptr);
    EXPECT_EQ(engine->LoadFileBytes(nullptr), nullptr);

    EXPECT_FALSE(engine->RenderPageBitmap(2, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr));
    auto bitmap = engine->RenderPageBitmap(3, 2.0f, 270, nullptr, RenderPurpose_Print, nullptr);
    ASSERT_TRUE(bitmap);
    // 16 x 8 at zoom 2 is 32 x 16, and the turn by 270 swaps the sides.
    EXPECT_EQ(bitmap->size, SizeInt(16, 32));

    // A file removed after opening fails as a page; the list does not change.
    std::filesystem::remove(dir.File("1.bmp"));
    dir.Write("4.bmp", SolidBmp(4, 4));
    // Cloned after one file went and another came: three pages show that the clone takes over the
    // list instead of reading the folder again.
    auto again = engine->CloneEngine();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetPageCount(), 3);
    EXPECT_FALSE(again->PreloadPage(1));
    EXPECT_EQ(engine->GetPageCount(), 3);
}

TEST(ImageFolderEngine, CopiesIntoANewDirectoryOnly) {
    TempDir dir, target;
    dir.Write("a.bmp", SolidBmp(3, 3));
    dir.Write("b.bmp", SolidBmp(4, 4));
    auto engine = OpenFolder(dir.path);
    ASSERT_TRUE(engine);
    // Only a name so far: WriteCopyTo creates this directory itself and refuses one that exists.
    std::string copy = target.File("copy");
    ASSERT_TRUE(engine->WriteCopyTo(ToWideString(copy).c_str(), false));
    // 102 bytes: a header of 54 and four rows of 12.
    EXPECT_EQ(SizeOfFile(ToWideString(copy + "/b.bmp").c_str()), (int64_t)SolidBmp(4, 4).size());
    // The directory exists now: nothing is copied into it again.
    std::filesystem::remove(copy + "/a.bmp");
    EXPECT_FALSE(engine->WriteCopyTo(ToWideString(copy).c_str(), false));
    // a.bmp was removed above so that a second copy would show up here.
    EXPECT_FALSE(IsRegularFile(ToWideString(copy + "/a.bmp").c_str()));
    // Only the last directory of the path is created, never its parents.
    EXPECT_FALSE(engine->WriteCopyTo(ToWideString(target.File("no/such/parent")).c_str(), false));
}

TEST(ImageFolderEngine, WritesPdfOfEveryImageOrNothing) {
    TempDir dir, out;
    dir.Write("1.bmp", SolidBmp(96, 48));
    dir.Write("2.bmp", SolidBmp(48, 96));
    auto engine = OpenFolder(dir.path);
    ASSERT_TRUE(engine);
    std::string pdf = out.File("folder.pdf");
    ASSERT_TRUE(engine->WriteAsPdf(ToWideString(pdf).c_str()));
    auto back = OpenEngineForFile(ToWideString(pdf).c_str());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetPageCount(), 2);
    // Every page at the folder's resolution, the first image's.
    double inches = 96.0 / engine->GetNativeDpi();
    // PDF boxes are in points, 72 to the inch. At 96 dpi, 96 pixels are one inch or 72 points, and
    // the 48 pixel sides are 36.
    EXPECT_NEAR(back->GetPageBox(1).dx, 72 * inches, 0.5);
    EXPECT_NEAR(back->GetPageBox(2).dy, 72 * inches, 0.5);
    EXPECT_NEAR(back->GetPageBox(2).dx, 36 * inches, 0.5);

    dir.Write("3.bmp", "not an image");
    // A new engine is needed, since one that is already open keeps its old list. It opens despite
    // the bad file; only the conversion fails.
    auto damaged = OpenFolder(dir.path);
    ASSERT_TRUE(damaged);
    std::string none = out.File("none.pdf");
    EXPECT_FALSE(damaged->WriteAsPdf(ToWideString(none).c_str()));
    // A failed conversion leaves no partial PDF behind.
    EXPECT_FALSE(IsRegularFile(ToWideString(none).c_str()));
}

} // namespace
