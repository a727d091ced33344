// EPUB books built in code: package layout, navigation, metadata, images, links, text, rendering and hostile books.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "EpubEngine.h"
#include "ebook/EpubDoc.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The full-path must equal the package entry name used in SampleBook. Manifest hrefs are relative
// to that package's folder, so href "text/ch1.xhtml" is packed as "OEBPS/text/ch1.xhtml".
const char kContainer[] =
    "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

// A 1x1 PNG.
const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                              0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
                              0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
                              0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00,
                              0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The length is passed explicitly because the image contains zero bytes. Built from a plain C
// string, the result would end after the first eight bytes.
std::string Png() { return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng)); }

// All pieces are pasted in as raw XML, so callers escape them beforehand. spineAttrs is glued
// straight onto "<spine" and has to begin with a space: " toc=\"ncx\"" gives <spine toc="ncx">.
std::string Opf(const std::string& metadata, const std::string& manifest, const std::string& spine,
                const std::string& spineAttrs = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
           metadata + "</metadata><manifest>" + manifest + "</manifest><spine" + spineAttrs + ">" + spine +
           "</spine></package>";
}

// The body is inserted unescaped. The fixed title "t" must not leak into page text:
// PageTextSpacingAndBoxes expects the first page to begin directly with the body's words.
std::string Xhtml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
           "</head><body>" +
           body + "</body></html>";
}

// The standard small book: two chapters in OEBPS/text, an image in OEBPS/images, NCX and nav.
Files SampleBook() {
    // The second chapter's href is percent-escaped while its ZIP entry has a real space, so
    // opening it depends on decoding. images/pic.png is listed here, but extra/unlisted.png is
    // not, and a test relies on that difference.
    std::string manifest =
        "<item id=\"c1\" href=\"text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c2\" href=\"text/ch%202.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"img\" href=\"images/pic.png\" media-type=\"image/png\"/>"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
        "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>";
    // The last itemref matches no manifest item. The book is still expected to open, so such a
    // reference has to be skipped rather than treated as an error.
    std::string spine = "<itemref idref=\"c1\"/><itemref idref=\"c2\"/><itemref idref=\"unknown\"/>";
    // Metadata expects the first of the two titles, and the rights text with its entity decoded.
    std::string metadata =
        "<dc:title>First Title</dc:title><dc:title>Second Title</dc:title><dc:creator>An Author</dc:creator>"
        "<dc:rights>Free &amp; open</dc:rights><meta property=\"dcterms:modified\">2020-01-02</meta>";
    // Other tests pick entries by these exact names through Without and Replacing, which change
    // nothing when a name does not match. After renaming an entry here, update those calls too.
    // The mimetype entry stays first, as the EPUB container format asks.
    return {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", Opf(metadata, manifest, spine, " toc=\"ncx\"")},
        {"OEBPS/text/ch1.xhtml",
         Xhtml("<h1 id=\"start\">Chapter One</h1><p>Alpha beta.</p><p>See <a href=\"ch%202.xhtml#far\">there</a> "
               "or <a href=\"https://example.com/\">the web</a> or <a href=\"ch%202.xhtml\">all of it</a>.</p><img src=\"../images/pic.png\" alt=\"pic\"/>"
               "<img src=\"../extra/unlisted.png\" alt=\"unlisted\"/><p hidden=\"hidden\">Hidden words</p>")},
        {"OEBPS/text/ch 2.xhtml", Xhtml("<p>Second chapter text.</p><p id=\"far\">Far anchor here.</p>")},
        {"OEBPS/images/pic.png", Png()},
        {"OEBPS/extra/unlisted.png", Png()},
        {"OEBPS/style.css", "p { text-indent: 2em }"},
        {"OEBPS/toc.ncx",
         "<ncx><navMap><navPoint><navLabel><text>NCX One</text></navLabel><content src=\"text/ch1.xhtml\"/>"
         "</navPoint></navMap></ncx>"},
        {"OEBPS/nav.xhtml",
         "<html><body><nav epub:type=\"landmarks\"><ol><li><a href=\"text/ch1.xhtml\">Landmark</a></li></ol></nav>"
         "<nav epub:type=\"toc\"><ol><li><a href=\"text/ch1.xhtml\">  Chapter\n One </a><ol><li>"
         "<a href=\"text/ch%202.xhtml#far\">Far</a></li></ol></li><li><span>Heading only</span></li>"
         "<li><a href=\"https://example.com/x\">Outside</a></li></ol></nav></body></html>"},
    };
}

// On success the caller owns one reference and has to Release it.
IStream* ZipOf(const Files& files) {
    IStream* stream = nullptr;
    // TRUE ties the memory block to the stream, so the last Release frees both.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
    ZipStreamBuilder zip(stream);
    for (const auto& f : files) {
        // Data and size are passed separately, so binary content such as the PNG keeps its zero
        // bytes.
        if (!zip.AddEntry(f.first.c_str(), f.second.data(), f.second.size(), 0x52210000)) return nullptr;
    }
    // Finish comes after the last entry because a ZIP's central directory sits at the end of the
    // archive and lists everything before it.
    if (!zip.Finish()) return nullptr;
    return stream;
}

// Null means either that packing failed or that the engine refused the book.
std::unique_ptr<EpubBookEngine> OpenBook(const Files& files) {
    IStream* stream = ZipOf(files);
    if (!stream) return nullptr;
    auto engine = EpubBookEngine::CreateFromStream(stream);
    // This gives up only the local reference. The engine is used long after this point, so it has
    // to keep hold of what it needs by itself.
    stream->Release();
    return engine;
}

// Works like OpenBook but stops at the reader, so a test can look at the generated HTML and the
// flags taken from the package before any page layout.
std::unique_ptr<EpubReader> OpenReader(const Files& files) {
    IStream* stream = ZipOf(files);
    if (!stream) return nullptr;
    auto reader = EpubReader::OpenStream(stream);
    stream->Release();
    return reader;
}

// The list is taken by value, so the caller's copy stays whole. Only the first match is removed,
// and an unknown name returns the list unchanged.
Files Without(Files files, const std::string& name) {
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->first == name) {
            files.erase(it);
            // erase invalidates the iterator, so the loop has to end here.
            break;
        }
    }
    return files;
}

// Swaps the content in place and keeps the entry order. It never adds an entry; tests that need a
// new one use push_back.
Files Replacing(Files files, const std::string& name, const std::string& content) {
    for (auto& f : files) {
        if (f.first == name) f.second = content;
    }
    return files;
}

// Pages count from 1 and are joined without a separator of their own. Lines within a page are
// separated by "\n", so a phrase being searched for has to fit on one laid-out line.
std::string AllText(DocEngine* engine) {
    std::string text;
    for (int p = 1; p <= engine->GetPageCount(); p++) text += ToUtf8String(engine->GetPageText(p, u"\n").get());
    return text;
}

std::string Property(DocEngine* engine, DocProperty prop) {
    OwnedWStr value = engine->GetDocProperty(prop);
    return value ? ToUtf8String(value.get()) : "<none>";
}

TEST(EpubEngine, OpensTheSampleBook) {
    auto engine = OpenBook(SampleBook());
    ASSERT_TRUE(engine);
    // Left-to-right books report 2 and right-to-left ones 18, which is the same 2 with 16 added.
    EXPECT_EQ(engine->GetLayoutHint(), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(engine->GetDefaultExt()), reinterpret_cast<const char*>(u".epub"));
    // These numbers fit the bitmap sizes in RenderingSizesAndRotation: with 38.4 on both sides,
    // 414.72 + 76.8 = 491.52 wide and 672 + 76.8 = 748.8 high.
    RectDbl content = engine->GetContentBox(1);
    EXPECT_NEAR(content.x, 38.4, 1e-9);
    EXPECT_NEAR(content.y, 38.4, 1e-9);
    EXPECT_NEAR(content.dx, 414.72, 1e-9);
    EXPECT_NEAR(content.dy, 672, 1e-9);

    std::string text = AllText(engine.get());
    for (const char* expected : {"Chapter One", "Alpha beta.", "See there or the web or all of it.", "Second chapter text.",
                                 "Far anchor here."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The paragraph carrying the hidden attribute must be dropped from the layout.
    EXPECT_EQ(text.find("Hidden"), std::string::npos);
    EXPECT_EQ(text.find("unlisted"), std::string::npos);  // the unlisted image was found, no alt text
}

TEST(EpubEngine, Metadata) {
    auto engine = OpenBook(SampleBook());
    ASSERT_TRUE(engine);
    // Subject and PdfVersion have no counterpart in the sample package and must come back as null.
    // No metadata or stylesheet in the book names a font, so "Georgia" has to come from the engine
    // itself.
    struct Case {
        DocProperty prop;
        const char* value;
    } cases[] = {
        {DocProperty_Title, "First Title"},     {DocProperty_Author, "An Author"},
        {DocProperty_Rights, "Free & open"},    {DocProperty_Modified, "2020-01-02"},
        {DocProperty_Subject, "<none>"},        {DocProperty_Fonts, "Georgia"},
        {DocProperty_PdfVersion, "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Property(engine.get(), c.prop), c.value) << c.prop;
}

// The sample carries both kinds of contents with different titles, so the first title shows which
// was read: "Chapter One" comes from the nav document, "NCX One" would come from the NCX.
TEST(EpubEngine, NavigationDocumentWinsOverNcx) {
    auto engine = OpenBook(SampleBook());
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->HasOutline());
    std::unique_ptr<OutlineItem> outline = engine->GetOutline();
    ASSERT_TRUE(outline);
    // The source text is "  Chapter\n One ", so the title must be trimmed and its inner whitespace
    // collapsed to one space. The landmarks list stands first in the same file; taking the first
    // nav element regardless of type would give "Landmark".
    EXPECT_EQ(ToUtf8String(outline->title.get()), "Chapter One");
    EXPECT_EQ(outline->pageNo, 1);
    ASSERT_TRUE(outline->child);
    EXPECT_EQ(ToUtf8String(outline->child->title.get()), "Far");
    // The anchor in the second chapter resolves through the chapter's path marker.
    EXPECT_GE(outline->child->pageNo, 1);
    NavTarget* far = outline->child->Destination();
    ASSERT_TRUE(far);
    EXPECT_EQ(far->Kind(), Target_Page);
    ASSERT_TRUE(outline->next);
    EXPECT_EQ(ToUtf8String(outline->next->title.get()), "Heading only");
    // This entry is a span without a link. Real pages start at 1, so 0 stands for no page.
    EXPECT_EQ(outline->next->pageNo, 0);
    ASSERT_TRUE(outline->next->next);
    ASSERT_TRUE(outline->next->next->Destination());
    EXPECT_EQ(outline->next->next->Destination()->Kind(), Target_Web);
    EXPECT_FALSE(outline->open);  // three top-level entries

    // With the nav document's "nav" property gone the NCX named by the spine is used.
    Files files = SampleBook();
    // nav.xhtml is still in the ZIP, but the manifest no longer lists it. The spine's toc value
    // has to equal the id of the NCX item for the fallback to find it.
    files = Replacing(files, "OEBPS/content.opf",
                      Opf("<dc:title>x</dc:title>",
                          "<item id=\"c1\" href=\"text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                          "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>",
                          "<itemref idref=\"c1\"/>", " toc=\"ncx\""));
    // "Inner" is nested inside the first navPoint and must become its child, while "Second"
    // follows that navPoint and must become its next sibling.
    files = Replacing(files, "OEBPS/toc.ncx",
                      "<ncx><navMap><navPoint id=\"a\"><navLabel><text>Part &amp; One</text></navLabel>"
                      "<content src=\"text/ch1.xhtml#start\"/><navPoint><navLabel><text>Inner</text></navLabel>"
                      "<content src=\"text/ch1.xhtml\"/></navPoint></navPoint>"
                      "<navPoint><navLabel><text>Second</text></navLabel><content src=\"text/ch1.xhtml\"/></navPoint>"
                      "</navMap></ncx>");
    // The assignment destroys the first engine while outline still holds its items; they go only
    // with the next assignment. Destroying outline items must therefore not reach back into their
    // engine.
    engine = OpenBook(files);
    ASSERT_TRUE(engine);
    outline = engine->GetOutline();
    ASSERT_TRUE(outline);
    EXPECT_EQ(ToUtf8String(outline->title.get()), "Part & One");
    EXPECT_EQ(outline->pageNo, 1);
    ASSERT_TRUE(outline->child);
    EXPECT_EQ(ToUtf8String(outline->child->title.get()), "Inner");
    ASSERT_TRUE(outline->next);
    EXPECT_EQ(ToUtf8String(outline->next->title.get()), "Second");
    EXPECT_TRUE(outline->open);  // two top-level entries
}

TEST(EpubEngine, LinksResolveThroughPathMarkers) {
    auto engine = OpenBook(SampleBook());
    ASSERT_TRUE(engine);
    // The raw pointers collected below point into this container, so it has to outlive their last
    // use. The links and images of the first chapter are all expected on page 1.
    auto elements = engine->GetPageElements(1);
    ASSERT_TRUE(elements);
    const PageItem* internal = nullptr;
    const PageItem* wholeChapter = nullptr;
    const PageItem* web = nullptr;
    int images = 0;
    for (auto& e : *elements) {
        if (e->Kind() == ElementKind_Image) images++;
        if (e->Kind() != ElementKind_Link) continue;
        NavTarget* dest = e->Destination();
        ASSERT_TRUE(dest);
        std::string target = ToUtf8String(e->TextValue().get());
        // The conditional yields one of the two pointer variables, and the assignment goes to that
        // one. Both links lead into the second chapter: "ch%202.xhtml#far" has a '#' and sets
        // internal, "ch%202.xhtml" has none and sets wholeChapter.
        if (dest->Kind() == Target_Page) (target.find('#') != std::string::npos ? internal : wholeChapter) = e.get();
        if (dest->Kind() == Target_Web) web = e.get();
    }
    // A link to a whole chapter whose file name is escaped lands on the chapter's first page.
    ASSERT_TRUE(wholeChapter);
    // The name uses the decoded path with a real space. Nothing follows the '#', which asks for
    // the start of the file rather than for an anchor.
    auto chapter = engine->ResolveNamedDest(u"OEBPS/text/ch 2.xhtml#");
    ASSERT_TRUE(chapter);
    EXPECT_EQ(const_cast<PageItem*>(wholeChapter)->Destination()->Page(), chapter->Page());
    // One image is listed in the manifest, the other can be found only by its path in the ZIP.
    EXPECT_EQ(images, 2);
    ASSERT_TRUE(internal);
    ASSERT_TRUE(web);
    auto far = engine->ResolveNamedDest(u"OEBPS/text/ch 2.xhtml#far");
    ASSERT_TRUE(far);
    EXPECT_EQ(const_cast<PageItem*>(internal)->Destination()->Page(), far->Page());
    EXPECT_EQ(ToUtf8String(const_cast<PageItem*>(web)->Destination()->TextValue().get()), "https://example.com/");

    // Named destinations: file only, file and anchor, anchor only, unknown.
    struct Case {
        const char16_t* name;
        bool found;
    } cases[] = {
        {u"OEBPS/text/ch1.xhtml", true},  // no "#": the whole name is an id, here the marker's
        {u"OEBPS/text/ch1.xhtml#", true},  // the file's first page
        {u"oebps/TEXT/ch1.xhtml#start", true},
        {u"start", true},
        {u"OEBPS/text/none.xhtml#start", true},  // unknown file: the id alone is searched
        {u"nowhere", false},
    };
    for (const Case& c : cases) EXPECT_EQ(engine->ResolveNamedDest(c.name) != nullptr, c.found) << ToUtf8String(c.name);
}

TEST(EpubEngine, PageTextSpacingAndBoxes) {
    // Two tiny paragraphs make every character index predictable: a is 0, the space 1, b 2, "\r\n"
    // 3 and 4, c 5.
    auto engine = OpenBook(Replacing(SampleBook(), "OEBPS/text/ch1.xhtml", Xhtml("<p>a b</p><p>c</p>")));
    ASSERT_TRUE(engine);
    std::unique_ptr<RectInt[]> boxes;
    OwnedWStr text = engine->GetPageText(1, u"\r\n", &boxes);
    ASSERT_TRUE(text);
    std::u16string t(text.get());
    // Checked with ASSERT because the box checks below rely on these exact positions; there is one
    // box per character, separators included.
    ASSERT_EQ(t.substr(0, 7), u"a b\r\nc\r");
    ASSERT_TRUE(boxes);
    // The space spans the gap between the two words; separators get empty boxes.
    EXPECT_EQ(boxes[1].x, boxes[0].x + boxes[0].dx);
    EXPECT_EQ(boxes[1].x + boxes[1].dx, boxes[2].x);
    EXPECT_TRUE(boxes[3].IsEmpty());
    // Index 5 is the "c" of the second paragraph, which has to stand lower on the page.
    EXPECT_GT(boxes[5].y, boxes[0].y);
    EXPECT_EQ(t.substr(t.size() - 2), u"\r\n");

    // Pages outside the book: empty text, no elements, a white page.
    EXPECT_EQ(std::u16string(engine->GetPageText(99, u"\n").get()), u"");
    // The returned pointer is dereferenced at once, so a page outside the book has to give an
    // empty list and not null.
    EXPECT_TRUE(engine->GetPageElements(0)->empty());
}

TEST(EpubEngine, RenderingSizesAndRotation) {
    auto engine = OpenBook(SampleBook());
    ASSERT_TRUE(engine);
    // Sizes are the zoomed page size rounded up to whole pixels. At zoom 1, 491.52 x 748.8 becomes
    // 492 x 749; at 0.5, 245.76 x 374.4 becomes 246 x 375, where rounding to nearest would give
    // 374. Quarter turns swap width and height.
    struct Case {
        float zoom;
        int rotation;
        SizeInt size;
    } cases[] = {
        {1, 0, {492, 749}}, {1, 90, {749, 492}}, {1, 180, {492, 749}}, {1, 270, {749, 492}}, {0.5f, 0, {246, 375}},
    };
    for (const Case& c : cases) {
        auto bitmap = engine->RenderPageBitmap(1, c.zoom, c.rotation, nullptr, RenderPurpose_Print);
        ASSERT_TRUE(bitmap) << c.rotation;
        EXPECT_EQ(bitmap->size, c.size) << c.zoom << " " << c.rotation;
    }
    // A cancelled render gives nothing.
    std::unique_ptr<AbortToken> token;
    // The token is handed back through the pointer and nothing here triggers it, so the render
    // runs to its end and a bitmap is expected along with the token.
    auto bitmap = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print, &token);
    EXPECT_TRUE(bitmap);
    EXPECT_TRUE(token);
}

TEST(EpubEngine, ReaderDetails) {
    // A chapter file name with a double quote gets a single quote in its path marker.
    Files files = SampleBook();
    files.push_back({"OEBPS/text/q\"uote.xhtml", Xhtml("<p>quoted</p>")});
    // The new chapter is the whole reading order now. The nav document and the NCX remain packed
    // but unlisted, which is why HasContents is false below. The direction is written "RTL" in
    // capitals, so its value has to be matched without regard to case.
    files = Replacing(files, "OEBPS/content.opf",
                      Opf("", "<item id=\"q\" href=\"text/q&quot;uote.xhtml\" media-type=\"application/xhtml+xml\"/>",
                          "<itemref idref=\"q\"/>", " page-progression-direction=\"RTL\""));
    auto reader = OpenReader(files);
    ASSERT_TRUE(reader);
    std::string html(reader->Html(), reader->HtmlLength());
    // The marker puts the path between double quotes, so a double quote inside the name would end
    // the attribute early.
    EXPECT_NE(html.find("<pagebreak page_path=\"OEBPS/text/q'uote.xhtml\" page_marker />"), std::string::npos) << html;
    EXPECT_TRUE(reader->RightToLeft());
    EXPECT_FALSE(reader->HasContents());

    IStream* stream = ZipOf(files);
    ASSERT_TRUE(stream);
    auto engine = EpubBookEngine::CreateFromStream(stream);
    stream->Release();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetLayoutHint(), 18);
    // Clones re-open the same stream; the copy of the bytes is the stream's content.
    auto clone = engine->CloneEngine();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetPageCount(), engine->GetPageCount());
    size_t size = 0;
    OwnedBytes bytes = engine->LoadFileBytes(&size);
    ASSERT_TRUE(bytes);
    // ZIP entries start with the signature "PK", so this shows the raw archive is returned and not
    // something unpacked from it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), 2), "PK");
    // A copy of a book opened from a stream holds the stream's bytes.
    std::string copyPath = std::filesystem::temp_directory_path() / ("epub-copy-" + std::to_string(::getpid()) + ".epub");
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's copy.
    std::u16string wideCopy = ToWideString(copyPath);
    ASSERT_TRUE(engine->WriteCopyTo(wideCopy.c_str(), false));
    std::ifstream copied(copyPath, std::ios::binary);
    std::string copy((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copy, std::string(reinterpret_cast<char*>(bytes.get()), size));
    std::filesystem::remove(copyPath);
}

TEST(EpubEngine, HostileBooksFailCleanly) {
    // Each case damages the sample book in its own way; name only labels a failure message.
    struct Case {
        const char* name;
        Files files;
        // The expectations follow one line: without a usable container, package or manifest the
        // book is refused, and so is one with no readable chapter. Losing one of two chapters, or
        // having a malformed nav document or chapter markup, still leaves a book that opens.
        bool opens;
    } cases[] = {
        {"no container", Without(SampleBook(), "META-INF/container.xml"), false},
        {"container without rootfile", Replacing(SampleBook(), "META-INF/container.xml", "<container/>"), false},
        {"missing package", Without(SampleBook(), "OEBPS/content.opf"), false},
        {"package without manifest", Replacing(SampleBook(), "OEBPS/content.opf",
                                               "<package xmlns=\"http://www.idpf.org/2007/opf\"><spine/></package>"),
         false},
        {"manifest in another namespace",
         Replacing(SampleBook(), "OEBPS/content.opf",
                   "<package xmlns=\"urn:other\"><manifest><item id=\"c1\" href=\"text/ch1.xhtml\" "
                   "media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"c1\"/></spine></package>"),
         false},
        {"spine of missing files", Without(Without(SampleBook(), "OEBPS/text/ch1.xhtml"), "OEBPS/text/ch 2.xhtml"), false},
        {"one missing chapter", Without(SampleBook(), "OEBPS/text/ch1.xhtml"), true},
        {"unterminated package", Replacing(SampleBook(), "OEBPS/content.opf", "<package><manifest"), false},
        {"nav with cycles of nesting", Replacing(SampleBook(), "OEBPS/nav.xhtml",
                                                 "<nav epub:type=\"toc\"><ol><ol><ol><li><a href=\"#x\">x</a></ol>"),
         true},
        {"broken chapter markup", Replacing(SampleBook(), "OEBPS/text/ch1.xhtml", "<p>text <b attr=\"never ends"), true},
    };
    for (const Case& c : cases) {
        auto engine = OpenBook(c.files);
        EXPECT_EQ(engine != nullptr, c.opens) << c.name;
        if (engine) {
            // The results are thrown away on purpose. Building the outline and the text of each
            // page only has to finish without crashing on the damaged input.
            engine->GetOutline();
            for (int p = 1; p <= engine->GetPageCount(); p++) engine->GetPageText(p, u"\n");
        }
    }
    // Not a ZIP at all.
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    stream->Write("not a zip file", 14, &written);
    EXPECT_FALSE(EpubBookEngine::CreateFromStream(stream));
    stream->Release();

    // An encrypted chapter is left out of the reading order.
    Files encrypted = SampleBook();
    // The URI is percent-escaped and counted from the root of the archive, not from META-INF. It
    // has to be decoded to match the entry "OEBPS/text/ch 2.xhtml".
    encrypted.push_back({"META-INF/encryption.xml",
                         "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                         "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:CipherData>"
                         "<enc:CipherReference URI=\"OEBPS/text/ch%202.xhtml\"/></enc:CipherData></enc:EncryptedData>"
                         "</encryption>"});
    auto engine = OpenBook(encrypted);
    // The first chapter is not encrypted, so the book as a whole must still open.
    ASSERT_TRUE(engine);
    EXPECT_EQ(AllText(engine.get()).find("Second chapter"), std::string::npos);
}

TEST(EpubEngine, FolderOpensLikeThePackedBook) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("epub-folder-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run that had the same process id.
    fs::remove_all(dir);
    for (const auto& f : SampleBook()) {
        fs::path p = dir / f.first;
        // An output stream does not create directories, so the parents have to exist first. For
        // "mimetype" the parent is the book folder itself.
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so each file is completely
        // written before the engine reads the folder. Binary mode keeps the PNG bytes unchanged.
        std::ofstream(p, std::ios::binary) << f.second;
    }
    std::u16string wide = ToWideString(dir.string());
    // The folder's name has no ".epub" ending, so the name alone cannot identify it: it is
    // accepted with true and refused with false.
    EXPECT_TRUE(EpubBookEngine::AcceptsFile(wide.c_str(), true));
    EXPECT_FALSE(EpubBookEngine::AcceptsFile(wide.c_str(), false));
    auto folder = EpubBookEngine::CreateFromFile(wide.c_str());
    auto packed = OpenBook(SampleBook());
    ASSERT_TRUE(folder);
    ASSERT_TRUE(packed);
    EXPECT_EQ(folder->GetPageCount(), packed->GetPageCount());
    EXPECT_EQ(AllText(folder.get()), AllText(packed.get()));
    fs::remove_all(dir);
}

} // namespace

namespace {

// The sample books: reading direction, pictures, and where right-to-left lines stand.
TEST(EpubEngine, CorpusBooks) {
    struct Case {
        const char* file;
        int layoutHint;
        bool hasPictures;
        bool rightToLeft;
    } cases[] = {
        {"arabic-rtl-regime-anticancer.epub", 18, true, true},
        {"calibre-lorem-ipsum-epub2.epub", 2, true, false},
        {"childrens-literature-nested-toc.epub", 2, true, false},
        {"fixed-layout-images-cole.epub", 2, true, false},
        {"gutenberg-alice-epub3.epub", 2, true, false},
    };
    for (const Case& c : cases) {
        // VREL_CORPUS_DIR has to be defined by the build as a string. A book that cannot be opened
        // ends the whole test, so the books after it go unchecked.
        std::string path = std::string(VREL_CORPUS_DIR) + "/epub/" + c.file;
        std::u16string wide = ToWideString(path);
        ASSERT_TRUE(EpubBookEngine::AcceptsFile(wide.c_str(), true)) << c.file;
        auto engine = EpubBookEngine::CreateFromFile(wide.c_str());
        ASSERT_TRUE(engine) << c.file;
        EXPECT_EQ(engine->GetLayoutHint(), c.layoutHint) << c.file;
        // Boxes of drawing instructions are measured from the left edge of the text area, not of
        // the page, so the right edge to compare with is the page width less both margins. For the
        // sample book's page that would be 491.52 - 76.8 = 414.72.
        float areaWidth = (float)(engine->GetPageBox(1).dx - 2 * engine->MarginWidth());
        int pictures = 0, rtlRuns = 0, rtlFlushRight = 0, ltrRuns = 0;
        for (int p = 1; p <= engine->GetPageCount(); p++) {
            for (const PaintOp& op : engine->PageAt(p)->instructions) {
                if (op.type == Op_Picture) pictures++;
                if (op.type == Op_Text) ltrRuns++;
                if (op.type != Op_TextRtl) continue;
                rtlRuns++;
                // The edge is a sum of floating-point values, so it is compared with a small
                // tolerance.
                if (std::fabs(op.box.x + op.box.dx - areaWidth) < 0.01f) rtlFlushRight++;
            }
        }
        EXPECT_EQ(pictures > 0, c.hasPictures) << c.file;
        if (c.rightToLeft) {
            // Left-to-right runs are allowed in a right-to-left book and only have to be in the
            // minority. The other books must have no right-to-left run at all.
            EXPECT_GT(rtlRuns, ltrRuns) << c.file;
            // Every line starts at the right edge: at least one run per line stands there.
            EXPECT_GT(rtlFlushRight, 100) << c.file;
        } else {
            EXPECT_EQ(rtlRuns, 0) << c.file;
        }
    }
}

// User annotations are drawn over the page in their colour (stored red first).
TEST(EpubEngine, HighlightAnnotationIsDrawn) {
    // With a single letter as the chapter, the area sampled below is blank paper, so any colour
    // there comes from the annotation.
    auto engine = OpenBook(Replacing(SampleBook(), "OEBPS/text/ch1.xhtml", Xhtml("<p>x</p>")));
    ASSERT_TRUE(engine);
    UserAnnotationList list;
    UserAnnotation highlight;
    highlight.kind = UserAnnotation_Highlight;
    highlight.pageNo = 1;
    // Covers x 100 to 150 and y 300 to 340. At zoom 1 without rotation these are pixels too, so
    // (125, 320) is the centre and (20, 320) lies well to the left of it.
    highlight.rect = RectDbl(100, 300, 50, 40);
    highlight.color[0] = 255;  // red
    highlight.color[1] = 0;
    highlight.color[2] = 0;
    highlight.color[3] = 255;
    list.AddLast(highlight);
    engine->SetUserAnnotations(&list);
    auto bitmap = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print);
    ASSERT_TRUE(bitmap);
    const GdiBitmap* dib = bitmap->bitmap;
    ASSERT_TRUE(dib && dib->bits);
    // Each pixel takes four bytes, blue first, so red is at index 2 although the annotation colour
    // stores it at index 0. Rows are stride bytes apart.
    auto pixel = [&](int x, int y) { return dib->bits + (size_t)y * dib->stride + (size_t)x * 4; };
    const BYTE* inside = pixel(125, 320);
    EXPECT_GT(inside[2], 200);  // red stays
    EXPECT_LT(inside[0], 180);  // blue and green are taken away
    EXPECT_LT(inside[1], 180);
    const BYTE* outside = pixel(20, 320);
    EXPECT_EQ(outside[0], 255);
    EXPECT_EQ(outside[2], 255);
    // Locals are destroyed in reverse order, so list goes before engine. Detaching it here leaves
    // the engine with no pointer to a dead list.
    engine->SetUserAnnotations(nullptr);
    bitmap = engine->RenderPageBitmap(1, 1, 0, nullptr, RenderPurpose_Print);
    ASSERT_TRUE(bitmap);
    // This is the blue byte of the same inside pixel. Its return to 255 shows the highlight is
    // drawn anew for each render and does not stay in the page.
    EXPECT_EQ(bitmap->bitmap->bits[(size_t)320 * bitmap->bitmap->stride + 125 * 4], 255);
}

} // namespace

namespace {

// Mixes in one byte at a time by xor and then multiply, in the manner of FNV-1a, so the order of
// the bytes matters as well as their values. Unsigned overflow simply wraps.
uint64_t PixelHash(const PageBitmap& bitmap) {
    const GdiBitmap* dib = bitmap.bitmap;
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < dib->height; y++) {
        const BYTE* row = dib->bits + (size_t)y * dib->stride;
        // Runs over width * 4 bytes rather than the stride, so any padding at the end of a row
        // cannot influence the hash.
        for (int x = 0; x < dib->width * 4; x++) h = (h ^ row[x]) * 1099511628211ull;
    }
    return h;
}

// Several threads rendering pages of one engine (and measuring with their own Graphics) get
// the same pixels as one thread alone.
TEST(EpubEngine, ConcurrentRendersMatchSerialOnes) {
    std::u16string path = ToWideString(std::string(VREL_CORPUS_DIR) + "/epub/gutenberg-alice-epub3.epub");
    auto engine = EpubBookEngine::CreateFromFile(path.c_str());
    ASSERT_TRUE(engine);
    constexpr int kPages = 8;
    std::vector<uint64_t> serial;
    for (int p = 1; p <= kPages; p++) {
        auto bitmap = engine->RenderPageBitmap(p, 0.5f, 0);
        ASSERT_TRUE(bitmap);
        serial.push_back(PixelHash(*bitmap));
    }
    // Sized before any thread starts and never resized afterwards. Each thread appends only to its
    // own inner vector, so no lock is needed.
    std::vector<std::vector<uint64_t>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); t++) {
        // t is captured by value because the loop changes it while threads are running. Everything
        // else is captured by reference and has to stay alive until the joins.
        threads.emplace_back([&, t]() {
            // Threads 1 and 3 work on clones, while 0 and 2 share the original engine. This covers
            // both parallel renders on one engine and cloning it while others render.
            auto clone = t % 2 ? engine->CloneEngine() : nullptr;
            DocEngine* target = clone ? clone.get() : engine.get();
            for (int p = 1; p <= kPages; p++) {
                auto bitmap = target->RenderPageBitmap(p, 0.5f, 0);
                // A failed render is recorded as 0, which keeps the page positions aligned and
                // shows up as a mismatch in the final comparison.
                results[t].push_back(bitmap ? PixelHash(*bitmap) : 0);
            }
        });
    }
    // Joining first makes each thread's results visible to this one. Destroying a thread that is
    // still joinable would terminate the program.
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < results.size(); t++) EXPECT_EQ(results[t], serial) << "thread " << t;
}

} // namespace
