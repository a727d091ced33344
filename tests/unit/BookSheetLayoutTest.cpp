// FictionBook, PalmDoc, HTML and text documents laid out again for a sheet: the text kept in
// order, the new page size, clones that keep the layout, and the FictionBook cover still first.
#include <gtest/gtest.h>

#include <string>

#include "BookTestSupport.h"
#include "EngineFactory.h"
#include "Fb2Engine.h"

using namespace booktest;

namespace {

// The characters of the document's text in order, white space left out: lines broken
// elsewhere (and long words split at other places) give the same.
std::string Letters(DocEngine& engine) {
    std::string letters;
    for (char c : AllText(&engine)) {
        if (c != ' ' && c != '\n' && c != '\f' && c != '\t') letters += c;
    }
    return letters;
}

TEST(BookSheetLayout, EveryKindLaysOutAgain) {
    struct Case {
        const char* file;
        EngineKind kind;
    } cases[] = {
        {"fb2/war-and-peace-demo-with-images.fb2", EngineKind_FictionBook},
        {"fb2/calibre-lorem-ipsum.fb2.zip", EngineKind_FictionBook},
        {"palmdoc/calibre-lorem-ipsum.pdb", EngineKind_PalmDoc},
        {"html/complex-structure-fr.html", EngineKind_Html},
        {"text/rfc2324.txt", EngineKind_Text},
        {"text/lorem-ipsum-ascii.txt", EngineKind_Text},
    };
    for (const Case& c : cases) {
        EngineKind kind = EngineKind_None;
        std::unique_ptr<DocEngine> engine = OpenEngineForFile(Wide(CorpusPath(c.file)).c_str(), nullptr, &kind);
        ASSERT_TRUE(engine) << c.file;
        EXPECT_EQ(kind, c.kind) << c.file;
        std::string letters = Letters(*engine);
        ASSERT_GT(letters.size(), 100u) << c.file;
        // A narrow sheet: more pages than the document's own.
        int ownPages = engine->GetPageCount();
        ASSERT_TRUE(engine->LayOutPages(SizeDbl(3.5, 5), 11)) << c.file;
        EXPECT_NEAR(engine->GetPageBox(1).dx, 3.5 * 96, 0.01) << c.file;
        EXPECT_GE(engine->GetPageCount(), ownPages) << c.file;
        EXPECT_EQ(Letters(*engine), letters) << c.file;
        std::unique_ptr<DocEngine> clone = engine->CloneEngine();
        ASSERT_TRUE(clone) << c.file;
        EXPECT_EQ(clone->GetPageCount(), engine->GetPageCount()) << c.file;
        EXPECT_FALSE(engine->LayOutPages(SizeDbl(0.1, 0.1), 11)) << c.file;
    }
}

TEST(BookSheetLayout, FictionBookCoverStaysFirst) {
    std::string book = "<FictionBook><description><title-info><coverpage><image href=\"#c\"/></coverpage></title-info>"
                       "</description><body><p>Story.</p></body><binary id=\"c\">" +
                       Base64(BmpBytes(40, 40, 0)) + "</binary></FictionBook>";
    auto engine = Fb2BookEngine::CreateFromBytes(book.data(), book.size());
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->LayOutPages(SizeDbl(6, 8), 12));
    EXPECT_EQ(CountOps(engine->PageAt(1), Op_Picture), 1u);
    EXPECT_EQ(PageText(engine.get(), 1), "Story.\n");
}

}  // namespace
