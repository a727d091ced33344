// The factory's two passes, its kind order and its skip rules, over a table of test rows and
// over the real table.
#include "EngineFactory.h"
#include "BookTestSupport.h"
#include "PdfFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Test rows judge by a letter in the path: kind K matches by name when the path contains "nK",
// by content when it contains "cK", and its engine opens when it contains "oK".
std::vector<std::string> attempts;

// An inert engine with fixed answers. The factory tests look just at whether an engine came back,
// so the methods exist to make the class concrete.
class StubEngine : public DocEngine {
public:
    std::unique_ptr<DocEngine> CloneEngine() override { return nullptr; }
    const WCHAR* GetFilePath() override { return nullptr; }
    int GetPageCount() override { return 1; }
    RectDbl GetPageBox(int) override { return RectDbl(0, 0, 1, 1); }
    std::unique_ptr<PageBitmap> RenderPageBitmap(int, float, int, const RectDbl*, RenderPurpose,
                                                 std::unique_ptr<AbortToken>*) override {
        return nullptr;
    }
    RectDbl MapRect(RectDbl r, int, float, int, bool) override { return r; }
    PointDbl MapPoint(PointDbl p, int, float, int, bool) override { return p; }
    OwnedBytes LoadFileBytes(size_t*) override { return nullptr; }
    bool WriteCopyTo(const WCHAR*, bool) override { return false; }
    OwnedWStr GetPageText(int, const WCHAR*, std::unique_ptr<RectInt[]>*, RenderPurpose) override { return nullptr; }
    bool HasClipShortcut(int) override { return false; }
    OwnedWStr GetDocProperty(DocProperty) override { return nullptr; }
    bool CanAnnotate(bool) override { return false; }
    void SetUserAnnotations(const UserAnnotationList*) override {}
    const WCHAR* GetDefaultExt() override { return u""; }
    std::unique_ptr<PageItemList> GetPageElements(int) override { return nullptr; }
    std::unique_ptr<PageItem> GetElementAt(int, PointDbl) override { return nullptr; }
    bool PreloadPage(int) override { return true; }
};

// Cuts each UTF-16 unit to one char, which is enough for the ASCII test paths. Null gives an empty
// string.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; s++) out += (char)*s;
    return out;
}

// The letter is a template parameter, so each instance is a plain function with the signature a
// table row expects and still knows its own kind.
template <char K>
bool NameTest(const WCHAR* path) {
    return path && Narrow(path).find(std::string("n") + K) != std::string::npos;
}
// Content is simulated: the letters are looked up in the path and no file is opened, so the paths
// need not exist.
template <char K>
bool ContentTest(const WCHAR* path) {
    return path && Narrow(path).find(std::string("c") + K) != std::string::npos;
}
template <char K>
std::unique_ptr<DocEngine> Create(const WCHAR* path, PasswordUI*) {
    // Recorded before the decision to open, so failed attempts show up in the log as well.
    attempts.push_back(std::string(1, K));
    if (Narrow(path).find(std::string("o") + K) == std::string::npos) return nullptr;
    return std::make_unique<StubEngine>();
}

// Kinds in the table in an order unlike their numbering: documents, CHM, then e-books.
const EngineKindEntry kRows[] = {
    {EngineKind_Pdf, EngineGroup_Document, NameTest<'p'>, ContentTest<'p'>, Create<'p'>},
    {EngineKind_DjVu, EngineGroup_Document, NameTest<'d'>, ContentTest<'d'>, Create<'d'>},
    {EngineKind_ImageFolder, EngineGroup_Document, NameTest<'f'>, nullptr, Create<'f'>},
    {EngineKind_Epub, EngineGroup_Ebook, NameTest<'e'>, ContentTest<'e'>, Create<'e'>},
    {EngineKind_Chm, EngineGroup_Chm, NameTest<'h'>, ContentTest<'h'>, Create<'h'>},
    {EngineKind_Text, EngineGroup_Ebook, NameTest<'t'>, nullptr, Create<'t'>},
};

// In "nd-cp-op" the name pass picks DjVu, which fails for lack of "od"; the content pass then
// finds "cp" and opens PDF, so the log reads "dp". In "ne-nh-oe-oh" both names match and CHM wins
// although its row stands after Epub, so the group decides before the row order does.
TEST(EngineFactory, PassesOrderAndSkipRules) {
    struct Case {
        const char* path;
        // Switches for the CHM and e-book groups. A switched-off kind must not even be
        // constructed, which is why those rows expect an empty log.
        bool chm, ebooks;
        EngineKind kind;
        const char* tried;  // the engines constructed, in order
    } cases[] = {
        {"np-op", true, true, EngineKind_Pdf, "p"},
        {"nd-cp-op", true, true, EngineKind_Pdf, "dp"},       // named DjVu, content PDF
        {"np-cd", true, true, EngineKind_None, "pd"},         // named and sniffed kinds both fail
        {"np-cp", true, true, EngineKind_None, "p"},          // the failed kind is not tried again
        {"np-cp-cd-od", true, true, EngineKind_DjVu, "pd"},   // second pass skips PDF, takes DjVu
        {"cd-od", true, true, EngineKind_DjVu, "d"},          // no name match: straight to content
        {"nf-of", true, true, EngineKind_ImageFolder, "f"},
        {"ne-oe", true, false, EngineKind_None, ""},          // e-books switched off
        {"ne-oe", true, true, EngineKind_Epub, "e"},
        {"nh-oh", false, true, EngineKind_None, ""},          // CHM switched off
        {"nh-oh", true, true, EngineKind_Chm, "h"},
        {"ne-nh-oe-oh", true, true, EngineKind_Chm, "h"},     // CHM before every e-book kind
        {"nt-ce-oe", true, true, EngineKind_Epub, "te"},      // text fails, content says EPUB
        {"nt", true, true, EngineKind_None, "t"},             // text judged by name only: not again
        {"nt-ot", true, true, EngineKind_Text, "t"},
        {"nothing", true, true, EngineKind_None, ""},
    };
    for (const Case& c : cases) {
        // The log is shared by all the Create instances and has to start empty for each case.
        attempts.clear();
        // A start value that no case expects, so the check also proves that the factory writes the
        // kind when it fails.
        EngineKind kind = (EngineKind)99;
        std::u16string path(c.path, c.path + strlen(c.path));
        auto engine = OpenEngineWithTable(kRows, std::size(kRows), path.c_str(), nullptr, &kind, c.chm, c.ebooks);
        EXPECT_EQ(kind, c.kind) << c.path;
        // The two results must agree: an engine comes back exactly when the kind is not None.
        EXPECT_EQ(engine != nullptr, c.kind != EngineKind_None) << c.path;
        std::string tried;
        for (const std::string& a : attempts) tried += a;
        // Comparing the joined letters checks the order of the attempts and also that no kind was
        // tried twice.
        EXPECT_EQ(tried, c.tried) << c.path;
    }
    // A null path must give no engine and still reset the kind to None.
    EngineKind kind = (EngineKind)99;
    EXPECT_EQ(OpenEngineWithTable(kRows, std::size(kRows), nullptr, nullptr, &kind, true, true), nullptr);
    EXPECT_EQ(kind, EngineKind_None);
}

// The built table tries the kinds that exist in the fixed order, each once, in its right group.
TEST(EngineFactory, BuiltTableOrder) {
    // The full order; a build may lack some of these kinds but may not add others. A new kind
    // needs its place here, and the group test below counts on CHM at index 7 and the e-books from
    // index 8 on.
    const EngineKind order[] = {EngineKind_Pdf,        EngineKind_Xps,     EngineKind_DjVu,        EngineKind_ImageFile,
                                EngineKind_ImageFolder, EngineKind_ComicBook, EngineKind_PostScript, EngineKind_Chm,
                                EngineKind_Epub,       EngineKind_FictionBook, EngineKind_Mobipocket, EngineKind_PalmDoc,
                                EngineKind_Html,       EngineKind_Text};
    size_t count = 0;
    const EngineKindEntry* table = EngineKindTable(&count);
    ASSERT_GE(count, 1u);
    int last = -1;
    for (size_t i = 0; i < count; i++) {
        const EngineKindEntry& row = table[i];
        // The kind's index in the order above. A kind that is not listed gives the array's size,
        // which the next assert rejects.
        int position = (int)(std::find(std::begin(order), std::end(order), row.kind) - std::begin(order));
        ASSERT_LT(position, (int)std::size(order)) << "row " << i;
        // Strictly greater, so this rejects a repeated kind as well as a wrong order. Starting
        // from -1 lets index 0 pass.
        EXPECT_GT(position, last) << EngineKindName(row.kind) << " out of order";
        last = position;
        EngineGroup group = row.kind == EngineKind_Chm ? EngineGroup_Chm
                            : position >= 8          ? EngineGroup_Ebook
                                                     : EngineGroup_Document;
        EXPECT_EQ(row.group, group) << EngineKindName(row.kind);
        EXPECT_NE(row.create, nullptr) << EngineKindName(row.kind);
        // The content test is not checked, because a row may leave it null when its kind is judged
        // by name alone.
        EXPECT_NE(row.matchesName, nullptr) << EngineKindName(row.kind);
    }
}

// The same PDF bytes under three names: real.pdf can be found by its name, while the other two
// depend on the content pass. damaged.pdf has the right name, but no engine can open its bytes, so
// the result is None.
TEST(EngineFactory, RealTableWithPdf) {
    std::string pdf = PdfFixture::WithPages({"/MediaBox [0 0 10 10]"}).Bytes();
    TempPdfFile named("real.pdf", pdf);
    TempPdfFile misnamed("real.djvu", pdf);
    TempPdfFile unnamed("real.bin", pdf);
    TempPdfFile damaged("damaged.pdf", "not a pdf");
    struct Case {
        // Points to the local files above, which stay alive for the whole loop.
        const TempPdfFile* file;
        EngineKind kind;
    } cases[] = {
        {&named, EngineKind_Pdf}, {&misnamed, EngineKind_Pdf}, {&unnamed, EngineKind_Pdf}, {&damaged, EngineKind_None}};
    for (const Case& c : cases) {
        EngineKind kind = (EngineKind)99;
        auto engine = OpenEngineForFile(c.file->WidePath().c_str(), nullptr, &kind);
        EXPECT_EQ(kind, c.kind) << c.file->path;
        EXPECT_EQ(engine != nullptr, c.kind != EngineKind_None) << c.file->path;
    }
    EngineKind kind = (EngineKind)99;
    EXPECT_EQ(OpenEngineForFile(nullptr, nullptr, &kind), nullptr);
    EXPECT_EQ(kind, EngineKind_None);
}

// The book kinds judge by name (FictionBook, HTML, text in both passes; PalmDoc also by its
// database type); a name that promises a book the file is not gives nothing.
TEST(EngineFactory, RealTableWithBooks) {
    booktest::ScratchDir dir;
    // Used plain, zipped under two names, and as fb2.txt. The last opens as text, because a name
    // match that opens ends the search before the content is considered.
    std::string fb2 = "<FictionBook><body><p>Story</p></body></FictionBook>";
    std::string palmDoc = booktest::PalmDoc("Palm text");
    struct Case {
        // Upper-case endings such as .FB2.zip and .XHTML check that letter case does not matter.
        // palm.bin has no telling name and is found by its content, while notes.bin matches
        // neither way.
        const char* name;
        std::string content;
        // The last row repeats notes.txt with e-books switched off: the same file that opened as
        // text before now gives None.
        bool ebooks;
        EngineKind kind;
    } cases[] = {
        {"book.fb2", fb2, true, EngineKind_FictionBook},
        {"book.FB2.zip", booktest::ZipBytes({{"book.fb2", fb2}}), true, EngineKind_FictionBook},
        {"book.zfb2", booktest::ZipBytes({{"book.fb2", fb2}}), true, EngineKind_FictionBook},
        {"book.pdb", palmDoc, true, EngineKind_PalmDoc},
        {"book.prc", palmDoc, true, EngineKind_PalmDoc},
        {"palm.bin", palmDoc, true, EngineKind_PalmDoc},
        {"page.html", "<p>Page</p>", true, EngineKind_Html},
        {"page.XHTML", "<p>Page</p>", true, EngineKind_Html},
        {"page.htm", "", true, EngineKind_None},
        {"notes.txt", "Notes", true, EngineKind_Text},
        {"run.log", "Log", true, EngineKind_Text},
        {"file_id.diz", "Diz", true, EngineKind_Text},
        {"empty.txt", "", true, EngineKind_None},
        {"notes.fb2", "Not a book", true, EngineKind_None},
        {"fb2.txt", fb2, true, EngineKind_Text},
        {"notes.bin", "Notes", true, EngineKind_None},
        {"notes.txt", "Notes", false, EngineKind_None},
    };
    for (const Case& c : cases) {
        std::string path = dir.Write(c.name, c.content);
        EngineKind kind = (EngineKind)99;
        // CHM stays switched on throughout; only the e-book switch varies by row.
        auto engine = OpenEngineForFile(booktest::Wide(path).c_str(), nullptr, &kind, true, c.ebooks);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(engine != nullptr, c.kind != EngineKind_None) << c.name;
        // Two rows share the name notes.txt, so each file is removed before the next case writes
        // its own.
        std::filesystem::remove(path);
    }
}

// The name test wants the ending ".djvu" with its dot, in any letter case: ".djvu" alone passes,
// while "djvu" and "a.djv" do not. A null path is refused in both modes.
TEST(EngineFactory, DjVuTest) {
    // Both files end in .bin, so the name cannot help and the leading bytes decide.
    TempPdfFile djvu("x.bin", "AT&TFORM\0\0\0\0DJVU");
    TempPdfFile other("y.bin", "AT&");
    struct Case {
        const char16_t* path;
        bool sniff;
        bool djvu;
    } cases[] = {
        {u"a.djvu", false, true}, {u"A.DJVU", false, true}, {u".djvu", false, true}, {u"djvu", false, false},
        {u"a.djv", false, false}, {nullptr, false, false},  {nullptr, true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(LooksLikeDjVu(c.path, c.sniff), c.djvu);
    EXPECT_TRUE(LooksLikeDjVu(djvu.WidePath().c_str(), true));
    // Three bytes are too few for the AT&T mark that opens a DjVu file, so a short file must be
    // refused.
    EXPECT_FALSE(LooksLikeDjVu(other.WidePath().c_str(), true));
}

} // namespace
