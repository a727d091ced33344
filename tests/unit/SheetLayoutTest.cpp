// Laying reflowable documents out again for a sheet: the settings items, the engines' new
// pages, their text and clones, and the sizes that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFactory.h"
#include "PrintSettings.h"
#include "utils/TextUtils.h"

namespace {

// The environment variable VREL_CORPUS_DIR overrides the folder compiled in under the same name;
// an empty value counts as unset.
std::u16string Corpus(const char* relative) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    return ToWideString(std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/" + relative);
}

// Collects the text of all pages, numbered from 1, split at white space. Line and page breaks thus
// drop out, and the lists from two different layouts can be compared directly.
std::vector<std::string> Words(DocEngine& engine) {
    std::vector<std::string> words;
    for (int p = 1; p <= engine.GetPageCount(); p++) {
        OwnedWStr text = engine.GetPageText(p, u"\n");
        // A page without text gives a null pointer and adds no words.
        std::istringstream in(text ? ToUtf8String(text.get()) : std::string());
        for (std::string w; in >> w;) words.push_back(w);
    }
    return words;
}

TEST(LayoutSettings, Items) {
    struct Case {
        const char16_t* settings;
        PageLayout layout;
        float points;
    } cases[] = {
        {nullptr, PageLayout_Book, 11},
        {u"", PageLayout_Book, 11},
        {u"layout=sheet", PageLayout_Sheet, 11},
        {u"1-3,LAYOUT=Sheet,fontsize=9.5", PageLayout_Sheet, 9.5f},
        {u"layout=sheet,layout=book", PageLayout_Book, 11},
        {u"layout=sheet,fontsize=2", PageLayout_Sheet, 11},
        {u"layout=sheet,fontsize=100", PageLayout_Sheet, 11},
        {u"layout=sheet,fontsize=12pt", PageLayout_Sheet, 11},
        {u"layout=pages,fontsize=14", PageLayout_Book, 14},
    };
    // Items are read in order and the last layout wins; names and values ignore case. A font size
    // that is out of range or has trailing letters leaves the default of 11, while an unknown
    // layout leaves Book and still lets fontsize=14 through.
    for (const Case& c : cases) {
        LayoutSettings s = ParseLayoutSettings(c.settings);
        std::string name = c.settings ? ToUtf8String(c.settings) : "(null)";
        EXPECT_EQ(s.layout, c.layout) << name;
        EXPECT_FLOAT_EQ(s.fontPoints, c.points) << name;
    }
}

TEST(SheetLayout, ABookLaysOutAgainWithEveryWordInOrder) {
    std::u16string path = Corpus("epub/gutenberg-alice-epub3.epub");
    std::unique_ptr<DocEngine> engine = OpenEngineForFile(path.c_str(), nullptr, nullptr, true, true);
    ASSERT_TRUE(engine);
    int bookPages = engine->GetPageCount();
    // Taken before LayOutPages, which replaces the pages inside this same engine.
    std::vector<std::string> bookWords = Words(*engine);
    // Guards the comparisons below: two empty word lists would be equal as well.
    ASSERT_GT(bookWords.size(), 20000u);

    ASSERT_TRUE(engine->LayOutPages(SizeDbl(7.77, 11.19), 11));
    RectDbl box = engine->GetPageBox(1);
    // The sheet is given in inches and the page box comes back in 96ths of an inch: 7.77 * 96 =
    // 745.92.
    EXPECT_NEAR(box.dx, 7.77 * 96, 0.01);
    EXPECT_NEAR(box.dy, 11.19 * 96, 0.01);
    int sheetPages = engine->GetPageCount();
    EXPECT_LT(sheetPages, bookPages);
    EXPECT_EQ(Words(*engine), bookWords);
    // The outline follows the new pages.
    std::unique_ptr<OutlineItem> outline = engine->GetOutline();
    ASSERT_TRUE(outline);
    int last = 0;
    // Follows next only, so this looks at the top level of the outline. An entry still numbered
    // for the longer book layout would point past the last sheet.
    for (OutlineItem* item = outline.get(); item; item = item->next) last = std::max(last, item->pageNo);
    EXPECT_LE(last, sheetPages);

    std::unique_ptr<DocEngine> clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    // The clone must take over the present layout, not the one the file was opened with.
    EXPECT_EQ(clone->GetPageCount(), sheetPages);
    EXPECT_EQ(clone->GetPageBox(1).dx, box.dx);

    // Larger text, more pages; each layout replaces the one before.
    ASSERT_TRUE(engine->LayOutPages(SizeDbl(7.77, 11.19), 16));
    EXPECT_GT(engine->GetPageCount(), sheetPages);
    // Lines of larger text break some words after an opening quote: the characters stay.
    auto joined = [](const std::vector<std::string>& words) {
        std::string all;
        for (const std::string& w : words) all += w;
        return all;
    };
    // Compares the text with its word boundaries removed, since a word broken in two adds an entry
    // to the list but no character.
    EXPECT_EQ(joined(Words(*engine)), joined(bookWords));
    // Drawing the last page shows that the new pages can be rendered, not just counted.
    EXPECT_TRUE(engine->RenderPageBitmap(engine->GetPageCount(), 0.25f, 0));
}

// A refused layout must have no effect: the page count and page width stay as they were. NaN needs
// its own row because every ordered comparison with it is false, so a plain range check can let it
// through.
TEST(SheetLayout, RefusedSizesKeepThePages) {
    std::u16string path = Corpus("epub/gutenberg-alice-epub3.epub");
    std::unique_ptr<DocEngine> engine = OpenEngineForFile(path.c_str(), nullptr, nullptr, true, true);
    ASSERT_TRUE(engine);
    int pages = engine->GetPageCount();
    RectDbl box = engine->GetPageBox(1);
    struct Case {
        const char* name;
        SizeDbl inches;
        float points;
    } cases[] = {
        {"no width", SizeDbl(0, 11), 11},
        {"narrower than four letters", SizeDbl(0.3, 11), 11},
        {"not a number", SizeDbl(NAN, 11), 11},
        {"a hundred-inch sheet", SizeDbl(120, 11), 11},
        {"no font size", SizeDbl(8, 11), 0},
        {"font size not a number", SizeDbl(8, 11), NAN},
    };
    // All rows use one engine, so a change left behind by one row would also show in the rows
    // after it.
    for (const Case& c : cases) {
        EXPECT_FALSE(engine->LayOutPages(c.inches, c.points)) << c.name;
        EXPECT_EQ(engine->GetPageCount(), pages) << c.name;
        EXPECT_EQ(engine->GetPageBox(1).dx, box.dx) << c.name;
    }
}

// Only the PDF has fixed pages here. The CHM file goes through the same call to show the contrast:
// it does reflow and takes the new width.
TEST(SheetLayout, FixedPagesStayAsTheyAre) {
    for (const char* file : {"pdf/outline-and-internal-links.pdf", "chm/svn-book.chm"}) {
        std::string relative = file;
        std::u16string path = Corpus(file);
        std::unique_ptr<DocEngine> engine = OpenEngineForFile(path.c_str(), nullptr, nullptr, true, true);
        ASSERT_TRUE(engine) << file;
        int pages = engine->GetPageCount();
        bool reflows = engine->LayOutPages(SizeDbl(7.5, 10), 11);
        if (relative.rfind("pdf/", 0) == 0) {
            EXPECT_FALSE(reflows) << file;
            EXPECT_EQ(engine->GetPageCount(), pages) << file;
        } else {
            EXPECT_TRUE(reflows) << file;
            // 7.5 inches * 96 = 720.
            EXPECT_NEAR(engine->GetPageBox(1).dx, 720, 0.01) << file;
        }
    }
}

} // namespace
