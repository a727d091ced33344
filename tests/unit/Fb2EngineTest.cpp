// FictionBook books built in code: plain and zipped sources, namespaces, metadata, binaries, bodies, contents, cover.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BookTestSupport.h"
#include "Fb2Engine.h"
#include "ebook/Fb2Doc.h"

using namespace booktest;

namespace {

// Builds FictionBook sources as strings, opens them from memory and compares what the composed
// pages hold with what each case expects. A test wraps its markup with Book, passes the bytes to
// Open and reads the result back as page text, drawing instructions, document properties or
// outline text. A source that cannot be opened shows as a null engine, so the pointer is checked
// before anything else is asked of it. The shared strings are constant, so the tests can run in
// any order. Only the corpus test reads books from disk.
const char kRoot[] = "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" xmlns:l=\"http://www.w3.org/1999/xlink\">";

// The root and end arguments have to fit each other: a root with a prefixed name needs its own end
// tag, while a bare FictionBook root without a namespace can keep the default one. The default
// root binds the prefix l, which the l:href attributes in the cases rely on.
std::string Book(const std::string& inner, const std::string& root = kRoot, const std::string& end = "</FictionBook>") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + inner + end;
}

// Composes to "Chapter" and "Hello world." on one page. DamagedBooks cuts a book at the
// "</section>" and "<body" found in this string, so both must stay in it: a failed find would give
// npos, and substr would then keep the whole book.
const std::string kBody = "<body><section><title><p>Chapter</p></title><p>Hello world.</p></section></body>";

// The length is passed along because zip bytes may contain zeros; an empty string arrives as a
// size of 0. The result is null when the bytes are refused.
std::unique_ptr<Fb2BookEngine> Open(const std::string& bytes) { return Fb2BookEngine::CreateFromBytes(bytes.data(), bytes.size()); }

// The element has no prefix, so it fits only books whose root leaves names unprefixed. The id goes
// into the markup as given, without escaping.
std::string Binary(const std::string& id, const std::string& bytes) {
    return "<binary id=\"" + id + "\" content-type=\"image/bmp\">" + Base64(bytes) + "</binary>";
}

// Pages count from 1. The cast is unchecked, so only engines derived from BookEngine may be passed
// in.
size_t PicturesIn(DocEngine* engine) {
    size_t n = 0;
    for (int p = 1; p <= engine->GetPageCount(); p++) n += CountOps(static_cast<BookEngine*>(engine)->PageAt(p), Op_Picture);
    return n;
}

// For zips the cases fix this rule: shortcut entries are left out of account, whatever the case of
// their extension, and exactly one entry must remain, which has to be a book but may have another
// extension. Thus "site.url" with "Book.FB2" opens, while a picture beside the book or a second
// book makes the zip refused.
TEST(Fb2Engine, PlainAndZippedSources) {
    std::string book = Book(kBody);
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        const char* ext;
    } cases[] = {
        {"plain", book, true, ".fb2"},
        {"zip of the book", ZipBytes({{"book.fb2", book}}), true, ".fb2z"},
        {"zip of one entry of any name", ZipBytes({{"book.xml", book}}), true, ".fb2z"},
        {"book and shortcut", ZipBytes({{"book.fb2", book}, {"site.URL", "[InternetShortcut]"}}), true, ".fb2z"},
        {"shortcut first", ZipBytes({{"site.url", "x"}, {"Book.FB2", book}}), true, ".fb2z"},
        {"book and picture", ZipBytes({{"book.fb2", book}, {"cover.png", "x"}}), false, ""},
        {"two books", ZipBytes({{"a.fb2", book}, {"b.fb2", book}}), false, ""},
        {"shortcuts only", ZipBytes({{"a.url", "x"}, {"b.url", "y"}}), false, ""},
        {"zip of something else", ZipBytes({{"notes.txt", "no markup at all"}}), false, ""},
        {"no body", Book("<description><title-info><book-title>T</book-title></title-info></description>"), false, ""},
        {"empty file", "", false, ""},
    };
    for (const Case& c : cases) {
        auto engine = Open(c.bytes);
        EXPECT_EQ(engine != nullptr, c.opens) << c.name;
        // Refused sources stop here, so the empty extension in their rows is never compared.
        if (!engine) continue;
        EXPECT_EQ(ToUtf8String(engine->GetDefaultExt()), c.ext) << c.name;
        EXPECT_NE(AllText(engine.get()).find("Hello world."), std::string::npos) << c.name;
    }
}

// One book is written in three ways and must give the same text, picture and contents each time.
// The emphasis element also checks that a change of style inside a paragraph adds no blank: "Hello
// ", "world" and "." join to "Hello world.".
TEST(Fb2Engine, ElementsAreKnownWithAndWithoutNamespace) {
    // Serves the first two cases; the third writes its binary by hand because that tag needs the
    // fb prefix too.
    std::string picture = Binary("p.bmp", BmpBytes(20, 10, 0));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"default namespace",
         Book("<body><section><title><p>Chapter</p></title><p>Hello <emphasis>world</emphasis>.</p>"
              "<image l:href=\"#p.bmp\"/></section></body>" + picture)},
        {"no namespace",
         Book("<body><section><title><p>Chapter</p></title><p>Hello <emphasis>world</emphasis>.</p>"
              "<image href=\"#p.bmp\"/></section></body>" + picture,
              "<FictionBook>")},
        {"prefixed names",
         Book("<fb:body><fb:section><fb:title><fb:p>Chapter</fb:p></fb:title><fb:p>Hello <fb:emphasis>world</fb:emphasis>."
              "</fb:p><fb:image xlink:href=\"#p.bmp\"/></fb:section></fb:body>" +
                  std::string("<fb:binary id=\"p.bmp\">") + Base64(BmpBytes(20, 10, 0)) + "</fb:binary>",
              "<fb:FictionBook xmlns:fb=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
              "xmlns:xlink=\"http://www.w3.org/1999/xlink\">",
              "</fb:FictionBook>")},
    };
    for (const Case& c : cases) {
        auto engine = Open(c.bytes);
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(AllText(engine.get()), "Chapter\nHello world.\n") << c.name;
        // One picture means that both the reference and the binary were recognised, under each
        // spelling of href.
        EXPECT_EQ(PicturesIn(engine.get()), 1u) << c.name;
        EXPECT_TRUE(engine->HasOutline()) << c.name;
        EXPECT_EQ(OutlineText(engine->GetOutline().get()), "Chapter @1\n") << c.name;
    }
}

TEST(Fb2Engine, MetadataFromTitleAndDocumentInfo) {
    struct Case {
        const char* name;
        std::string description;
        const char* title;
        const char* author;
        const char* created;
        const char* modified;
        const char* creator;
    } cases[] = {
        {"everything",
         "<title-info><author>\n  <first-name>Lev</first-name>\n  <middle-name>N.</middle-name>  <last-name>Tolstoy</last-name>"
         "</author><book-title>War &amp; Peace</book-title><date value=\"1869-01-01\">1869</date></title-info>"
         "<document-info><author><nickname>Editor</nickname></author><program-used>Writer 1.0</program-used>"
         "<date value=\"2002-10-15\">15.10.2002</date></document-info>",
         "War & Peace", "Lev N. Tolstoy", "1869-01-01", "2002-10-15", "Writer 1.0"},
        {"title-info author replaces the document's", "<document-info><author>Editor</author></document-info>"
                                                      "<title-info><author>Writer</author></title-info>",
         "<none>", "Writer", "<none>", "<none>", "<none>"},
        {"document author only without another", "<title-info><author> </author></title-info>"
                                                 "<document-info><author>Editor</author></document-info>",
         "<none>", "Editor", "<none>", "<none>", "<none>"},
        {"first title wins; a blank one is none", "<title-info><book-title> </book-title><book-title>Later</book-title>"
                                                  "<book-title>Last</book-title></title-info>",
         "Later", "<none>", "<none>", "<none>", "<none>"},
        {"dates need a value", "<title-info><date>1869</date></title-info><document-info><date>2002</date></document-info>",
         "<none>", "<none>", "<none>", "<none>", "<none>"},
        {"program outside document-info is ignored", "<title-info><program-used>X</program-used></title-info>", "<none>",
         "<none>", "<none>", "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        // The body is appended because a book without one does not open, whatever its description
        // says.
        auto engine = Open(Book("<description>" + c.description + "</description>" + kBody));
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Title), c.title) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Author), c.author) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Created), c.created) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Modified), c.modified) << c.name;
        EXPECT_EQ(Property(engine.get(), DocProperty_Creator), c.creator) << c.name;
        // The font is the same in each case, as nothing in the description affects it.
        EXPECT_EQ(Property(engine.get(), DocProperty_Fonts), "Georgia") << c.name;
    }
}

// A reference finds its binary by the exact id, on either side of the body. When no usable picture
// is found, the alt text takes its place as a line of its own, as in "Hello world.\nmissing\n".
TEST(Fb2Engine, PicturesFromBinariesWhereverTheyStand) {
    std::string good = Binary("pic.bmp", BmpBytes(30, 20, 0));
    // Shares its id with the good picture, so the last case can put both into one book. The
    // asterisk is outside the base64 alphabet.
    std::string broken = "<binary id=\"pic.bmp\">not*base64</binary>";
    struct Case {
        const char* name;
        std::string before;  // between description and body
        std::string image;
        std::string after;   // after the body
        size_t pictures;
        const char* text;
    } cases[] = {
        {"binary after its reference", "", "<image l:href=\"#pic.bmp\"/>", good, 1, "Hello world.\n"},
        {"binary before its reference", good, "<image l:href=\"#pic.bmp\"/>", "", 1, "Hello world.\n"},
        {"escaped id", "<binary id=\"my%20pic\">" + Base64(BmpBytes(5, 5, 0)) + "</binary>",
         "<image l:href=\"#my%20pic\"/>", "", 1, "Hello world.\n"},
        {"ids are case-sensitive", "", "<image l:href=\"#PIC.bmp\" alt=\"missing\"/>", good, 0, "Hello world.\nmissing\n"},
        {"broken binary is skipped", "", "<image l:href=\"#pic.bmp\" alt=\"broken\"/>", broken, 0, "Hello world.\nbroken\n"},
        {"first of two binaries with one id", "", "<image l:href=\"#pic.bmp\"/>", good + broken, 1, "Hello world.\n"},
    };
    for (const Case& c : cases) {
        // The empty description comes first so that the markup in "before" really stands between
        // the description and the body.
        auto engine = Open(Book("<description/>" + c.before + "<body><p>Hello world.</p>" + c.image + "</body>" + c.after));
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(PicturesIn(engine.get()), c.pictures) << c.name;
        EXPECT_EQ(AllText(engine.get()), c.text) << c.name;
    }
}

// The second body begins page 2 although page 1 is almost empty. The link names the section id n1,
// which lies in that later body, so its page can be known only after the notes are composed.
TEST(Fb2Engine, NotesBodyStartsANewPageAndNoteLinksResolve) {
    auto engine = Open(Book("<body><p>Main text<a l:href=\"#n1\" type=\"note\">1</a>.</p></body>"
                            "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>The note.</p></section></body>"));
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetPageCount(), 2);
    EXPECT_EQ(PageText(engine.get(), 1), "Main text1.\n");
    EXPECT_EQ(PageText(engine.get(), 2), "1\nThe note.\n");
    auto elements = engine->GetPageElements(1);
    // With exactly one element on the page, index 0 below must be the note link.
    ASSERT_EQ(elements->size(), 1u);
    // A raw pointer that is not freed here; the elements stay in scope for as long as it is read.
    NavTarget* dest = (*elements)[0]->Destination();
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->Kind(), Target_Page);
    EXPECT_EQ(dest->Page(), 2);
}

// Title text is normalised for the contents: "Part  one" loses its double blank, and the two
// paragraphs "Chapter" and "1" become "Chapter 1". The section with an empty title gets no entry.
// Nested sections are indented by two blanks, while the title of the body stands at the same level
// as the part.
TEST(Fb2Engine, ContentsFollowSectionsAndPoemsKeepTheirLines) {
    // Sixty paragraphs push the second chapter off the first page, so its page number in the
    // contents differs from that of the first chapter.
    std::string filler;
    for (int i = 0; i < 60; i++) filler += "<p>Filler line number " + std::to_string(i) + ".</p>";
    auto engine = Open(Book("<body><title><p>Book</p></title>"
                            "<section><title><p>Part  one</p></title>"
                            "<section><title><p>Chapter</p><p>1</p></title>" + filler + "</section>"
                            "<section><title></title><p>Untitled.</p></section>"
                            "<section><title><p>Chapter 2</p></title><poem><stanza><v>First verse</v><v>Second verse</v>"
                            "</stanza></poem></section></section></body>"));
    ASSERT_TRUE(engine);
    // With a single page, the last page would be page 1 and the expected number for "Chapter 2"
    // would prove nothing.
    ASSERT_GE(engine->GetPageCount(), 2);
    EXPECT_TRUE(engine->HasOutline());
    int last = engine->GetPageCount();
    EXPECT_EQ(OutlineText(engine->GetOutline().get()),
              "Book @1\nPart one @1\n  Chapter 1 @1\n  Chapter 2 @" + std::to_string(last) + "\n");
    EXPECT_NE(PageText(engine.get(), last).find("First verse\nSecond verse\n"), std::string::npos);

    // Without any title there is no outline at all, rather than an empty one.
    auto plain = Open(Book("<body><p>No titles.</p></body>"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->HasOutline());
}

// A cover 500 pixels high fills the first page and the story moves to page 2; one of 40 pixels
// leaves room, so a rule separates it from the story on page 1.
TEST(Fb2Engine, CoverComesFirstWithABreakOrARule) {
    struct Case {
        const char* name;
        std::string cover;
        int textPage;
        size_t rulesOnFirstPage;
    } cases[] = {
        {"tall cover", BmpBytes(40, 500, 0), 2, 0},
        {"small cover", BmpBytes(40, 40, 0), 1, 1},
    };
    for (const Case& c : cases) {
        auto engine = Open(Book("<description><title-info><coverpage>\n  <image l:href=\"#cover\"/></coverpage></title-info>"
                                "</description><body><p>Story.</p></body>" + Binary("cover", c.cover)));
        ASSERT_TRUE(engine) << c.name;
        const ComposedPage* first = engine->PageAt(1);
        ASSERT_TRUE(first) << c.name;
        ASSERT_GE(first->instructions.size(), 2u) << c.name;
        EXPECT_EQ(CountOps(first, Op_Picture), 1u) << c.name;
        EXPECT_EQ(CountOps(first, Op_Rule), c.rulesOnFirstPage) << c.name;
        // The whole page text is compared, so the cover must not add any text of its own.
        EXPECT_EQ(PageText(engine.get(), c.textPage), "Story.\n") << c.name;
        // The black picture is drawn: it covers its box on the rendered page.
        EXPECT_GT(DarkPixels(engine.get(), 1), 1000u) << c.name;
    }
    // A cover whose binary does not exist is dropped: the story starts on page 1 with nothing
    // before it.
    auto missing = Open(Book("<description><title-info><coverpage><image l:href=\"#none\"/></coverpage></title-info>"
                             "</description><body><p>Story.</p></body>"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(PageText(missing.get(), 1), "Story.\n");
}

// In the expected text "\f" marks a page break between bodies. A body opened directly inside
// another continues it, but one that follows a binary starts a new page even if the first was
// never closed. Stray and mismatched end tags are ignored and the text around them is kept.
TEST(Fb2Engine, DamagedBooks) {
    std::string full = Book(kBody);
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        const char* text;
    } cases[] = {
        {"cut inside the body", full.substr(0, full.find("</section>")), true, "Chapter\nHello world.\n"},
        {"cut before the body", full.substr(0, full.find("<body")), false, ""},
        {"body never closed before the binaries",
         Book("<body><p>Text.</p>" + Binary("p", BmpBytes(4, 4, 0)) + "<body><p>Notes.</p></body>"), true, "Text.\n\fNotes.\n"},
        {"body closed twice", Book("<body><p>One.</p></body></body><body><p>Two.</p></body>"), true, "One.\n\fTwo.\n"},
        {"nested bodies are one", Book("<body><p>Outer</p><body><p>inner</p></body></body>"), true, "Outer\ninner\n"},
        {"unbalanced markup", Book("<body><p>Text <strong>bold</emphasis> <a>x</p></section></title></body>"), true,
         "Text bold x\n"},
    };
    for (const Case& c : cases) {
        auto engine = Open(c.bytes);
        EXPECT_EQ(engine != nullptr, c.opens) << c.name;
        // A refused book has no text to compare; its null pointer was already checked against the
        // table.
        if (engine) {
            EXPECT_EQ(AllText(engine.get()), c.text) << c.name;
        }
    }
}

TEST(Fb2Engine, CorpusBooks) {
    // The same book in both forms, so the two engines must agree on everything but the extension.
    std::string zipped = CorpusPath("fb2/calibre-lorem-ipsum.fb2.zip"), plain = CorpusPath("fb2/calibre-lorem-ipsum.fb2");
    auto a = Fb2BookEngine::CreateFromFile(Wide(plain).c_str());
    auto b = Fb2BookEngine::CreateFromFile(Wide(zipped).c_str());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(AllText(a.get()), AllText(b.get()));
    EXPECT_EQ(ToUtf8String(a->GetDefaultExt()), ".fb2");
    EXPECT_EQ(ToUtf8String(b->GetDefaultExt()), ".fb2z");
    EXPECT_EQ(Property(a.get(), DocProperty_Creator), "calibre 0.9.0");

    auto war = Fb2BookEngine::CreateFromFile(Wide(CorpusPath("fb2/war-and-peace-demo-with-images.fb2")).c_str());
    ASSERT_TRUE(war);
    EXPECT_EQ(Property(war.get(), DocProperty_Title), "Война и мир");
    EXPECT_EQ(Property(war.get(), DocProperty_Author), "Лев Николаевич Толстой");
    std::string outline = OutlineText(war->GetOutline().get());
    // Cuts the outline before the first second-level entry, "I", which leaves the two top-level
    // titles, both on page 1.
    EXPECT_EQ(outline.substr(0, outline.find("\n  I ")), "ТОМ 1 @1\nЧАСТЬ ПЕРВАЯ @1");
    // The clone is an engine of its own and has to arrive at the same pages and the same text as
    // its source.
    auto clone = war->CloneEngine();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetPageCount(), war->GetPageCount());
    EXPECT_EQ(AllText(clone.get()), AllText(war.get()));
}

}  // namespace
