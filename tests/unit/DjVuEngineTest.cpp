// DjVu engine: page sizes from the chunks, links, outline, labels, text and rendering of real files.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <locale.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DjVuEngine.h"
#include "EngineFactory.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/InlineVec.h"
#include "utils/TextUtils.h"

namespace {

// VREL_CORPUS_DIR is a macro the build must define as a string literal; it is wrapped in
// std::string so that the + signs concatenate at run time.
std::string CorpusPath(const char* name) { return std::string(VREL_CORPUS_DIR) + "/djvu/" + name; }

std::u16string Wide(const std::string& s) { return ToWideString(s); }

// The widened path is a temporary that lives until the end of the full expression, so its c_str()
// stays valid for the whole open call. A failed open gives a null pointer, which callers check
// before using the engine.
std::unique_ptr<DocEngine> OpenCorpus(const char* name) { return OpenDjVuFile(Wide(CorpusPath(name)).c_str()); }

// Appends `v` with the high byte first, the order of chunk lengths in this format: the shift runs
// 24, 16, 8, 0, so 22 becomes 00 00 00 16 in hex.
void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

// A FORM:DJVU page holding only an INFO chunk of `infoLength` bytes.
std::string PageForm(int width, int height, int dpi, int flags, uint32_t infoLength = 10) {
    // Width and height go in high byte first, but the resolution goes in low byte first. Swapping
    // either order would give the reader other numbers: 300 is 01 2C as a width and 2C 01 as a
    // resolution.
    std::string info;
    info += char(width >> 8);
    info += char(width & 0xFF);
    info += char(height >> 8);
    info += char(height & 0xFF);
    info += char(24);
    info += char(0);
    info += char(dpi & 0xFF);
    info += char(dpi >> 8);
    info += char(22);
    info += char(flags);
    // Cuts or zero-fills the payload to the length asked for. With 5, only the two sizes and one
    // more byte remain, so the `dpi` and `flags` arguments never reach the file.
    info.resize(infoLength);
    std::string form = "FORM";
    // The form length counts what follows it: 4 for "DJVU", 8 for the INFO name and its length,
    // the payload and the pad byte. A 10-byte payload gives 22, a 5-byte one gives 4 + 8 + 5 + 1 =
    // 18.
    Put32(form, 4 + 8 + infoLength + (infoLength & 1));
    form += "DJVUINFO";
    // The chunk's own length leaves out the pad byte, unlike the form length around it. A 5-byte
    // payload is declared as 5 although 6 bytes follow.
    Put32(form, infoLength);
    form += info;
    // Chunks start at even offsets, so an odd payload is followed by one zero byte; without it the
    // next form in a bundle would be looked for one byte off.
    if (infoLength & 1) form += '\0';
    return form;
}

std::string SinglePageFile(int width, int height, int dpi, int flags, uint32_t infoLength = 10) {
    // The four-byte magic stands before the outermost form only; the pages inside a bundle are
    // bare forms, which is why PageForm leaves it out.
    return "AT&T" + PageForm(width, height, dpi, flags, infoLength);
}

// Builds a multi-page file: a small directory chunk, then the page forms one after another. The
// directory bytes are the same whatever `pages` holds, so a page count read from the file has to
// come from the forms themselves.
std::string BundledFile(const std::vector<std::string>& pages) {
    std::string body = "DJVM";
    body += "DIRM";
    Put32(body, 3);
    // The explicit length 3 is needed because the literal holds a zero byte, at which the plain
    // constructor would stop.
    body += std::string("\x01\x00\x02", 3);
    body += '\0';  // pad to an even length
    for (const std::string& page : pages) body += page;
    std::string file = "AT&TFORM";
    // The body is complete before its length is written, since the length comes first in the file.
    // Two pages with 10-byte INFO chunks take 30 bytes each, so the body is 16 + 60 = 76 bytes.
    // The directory chunk begins at file offset 16: 8 for the magic and FORM, 4 for the length and
    // 4 for "DJVM".
    Put32(file, (uint32_t)body.size());
    return file + body;
}

// Puts bytes on disk for the engine calls that take a path, and deletes the file when the object
// goes out of scope. Whatever opens the file by name has to do so while the object is alive.
class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        // A writable array, not a pointer to a literal, because mkstemp overwrites the six X
        // characters in place. `path` is therefore set only after that call.
        char name[] = "/tmp/djvu-test-XXXXXX";
        int fd = mkstemp(name);
        path = name;
        FILE* f = fdopen(fd, "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        // Flushes the buffered bytes, so that a reader opening the path sees the whole content,
        // and also closes `fd`, which the stream took over in fdopen.
        fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::u16string WidePath() const { return Wide(path); }
    // Public and changeable because the factory test renames the file. WidePath and the destructor
    // both use the current value, so whoever renames the file must update this too.
    std::string path;
};

TEST(DjVuPageSizes, InfoChunks) {
    // `pages` is the number of boxes asked for, which may be more than the file has. `boxes` is
    // filled only for cases that should succeed.
    struct Case {
        const char* what;
        std::string bytes;
        int pages;
        bool ok;
        std::vector<RectDbl> boxes;
    };
    // Boxes are expected in units of 1/300 inch, so a pixel size is multiplied by 300 / dpi: 100 x
    // 200 at 150 dpi gives 200 x 400, and 600 x 300 at 600 dpi gives 300 x 150. Resolutions of 0
    // and 7000 count as 300. Flags 5 and 6 are quarter turns, which swap the sides.
    const Case cases[] = {
        {"single page at 300 dpi", SinglePageFile(2550, 3300, 300, 1), 1, true, {{0, 0, 2550, 3300}}},
        {"resolution 150 doubles the box", SinglePageFile(100, 200, 150, 1), 1, true, {{0, 0, 200, 400}}},
        {"resolution 0 is 300", SinglePageFile(100, 200, 0, 1), 1, true, {{0, 0, 100, 200}}},
        {"resolution 7000 is 300", SinglePageFile(100, 200, 7000, 1), 1, true, {{0, 0, 100, 200}}},
        {"flag 5 swaps", SinglePageFile(100, 200, 300, 5), 1, true, {{0, 0, 200, 100}}},
        {"flag 6 swaps", SinglePageFile(100, 200, 300, 6), 1, true, {{0, 0, 200, 100}}},
        {"old 5-byte INFO has 300 dpi", SinglePageFile(600, 900, 150, 5, 5), 1, true, {{0, 0, 600, 900}}},
        {"bundled, scanned from byte 16",
         BundledFile({PageForm(300, 600, 300, 1), PageForm(600, 300, 600, 1)}), 2, true,
         {{0, 0, 300, 600}, {0, 0, 300, 150}}},
        {"fewer pages than asked", BundledFile({PageForm(300, 600, 300, 1)}), 2, false, {}},
        {"not DjVu", std::string("%PDF-1.4 and more bytes to read"), 1, false, {}},
        {"truncated header", std::string("AT&TFORM"), 1, false, {}},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        // The function gets a bare pointer and a count, so the buffer must already have room for
        // every page asked for.
        std::vector<RectDbl> boxes(c.pages);
        bool ok = ReadDjVuPageSizes(file.WidePath().c_str(), boxes.data(), c.pages);
        EXPECT_EQ(ok, c.ok) << c.what;
        // A refused case has an empty `boxes` list, so going on would index past its end; a wrong
        // result has already been reported by the check above.
        if (!ok || !c.ok) continue;
        for (int i = 0; i < c.pages; i++) {
            EXPECT_EQ(boxes[i], c.boxes[i]) << c.what << " page " << i + 1 << ": " << boxes[i].dx << "x" << boxes[i].dy;
        }
    }
}

// Kind and page are worked out from the target string alone, with no document at hand. That is why
// "#p0001.djvu" has no kind here, though an open engine can resolve such a name. Of the signed
// forms only +1 and -1 mean something, web schemes match in any letter case, and the page is 0
// unless the kind is Target_Page.
TEST(DjVuLinks, TargetKinds) {
    struct Case {
        const char* target;
        TargetKind kind;
        int page;
    };
    const Case cases[] = {
        {"#12", Target_Page, 12},     {"# 3", Target_Page, 3},         {"#+1", Target_PageNext, 0},
        {"#-1", Target_PagePrevious, 0}, {"#+2", Target_None, 0},      {"#p0001.djvu", Target_None, 0},
        {"http://example.org/", Target_Web, 0}, {"HTTPS://x", Target_Web, 0}, {"MailTo:a@b", Target_Web, 0},
        {"ftp://x", Target_None, 0},  {"", Target_None, 0},            {"#", Target_None, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DjVuLinkKind(c.target), c.kind) << c.target;
        EXPECT_EQ(DjVuLinkPage(c.target), c.page) << c.target;
    }
    // An absent target is treated like an empty one.
    EXPECT_EQ(DjVuLinkKind(nullptr), Target_None);
}

// Full alpha becomes 119 (0x77), and the colour is darkened so that blending it over white gives
// back the colour asked for. For 200: 255 - 55 * 255 / 119 is about 137, or 0x89. For 100 the same
// sum falls below zero and is held at 0, while 255 stays 255.
TEST(DjVuAnnotations, HighlightColour) {
    struct Case {
        uint8_t rgba[4];
        uint32_t argb;
    };
    const Case cases[] = {
        {{255, 255, 0, 255}, 0x77FFFF00u},  // a = 119; yellow stays yellow
        {{255, 255, 255, 0}, 0x00FFFFFFu},  // a = 0: invisible
        {{200, 100, 255, 255}, 0x778900FFu},
    };
    for (const Case& c : cases) EXPECT_EQ(DjVuHighlightColor(c.rgba), c.argb) << std::hex << c.argb;
}

TEST(DjVuEngine, OpensCorpusFiles) {
    struct Case {
        const char* file;
        int pages;
        double width, height;  // of page 1
    };
    const Case cases[] = {
        {"djvu2spec-bundled-39-pages-outline-text.djvu", 39, 2550, 3300},
        {"emerg01-single-page-color.djvu", 1, 2364, 3216},
        {"lizard2002-scanned-letter-2-pages.djvu", 2, 2539, 3295},
        {"lizard2003-navm-outline-annotations.djvu", 6, 2550, 3300},
        {"two-pages-outline-hyperlinks-text.djvu", 2, 2550, 3300},
    };
    for (const Case& c : cases) {
        auto engine = OpenCorpus(c.file);
        ASSERT_TRUE(engine) << c.file;
        EXPECT_EQ(engine->GetPageCount(), c.pages) << c.file;
        // Corpus pages are checked in the same 1/300 inch units as the synthetic ones, with the
        // origin at the page's corner; pages are numbered from 1.
        EXPECT_EQ(engine->GetPageBox(1), RectDbl(0, 0, c.width, c.height)) << c.file;
        EXPECT_FLOAT_EQ(engine->GetNativeDpi(), 300.0f);
        EXPECT_TRUE(SameText(engine->GetDefaultExt(), u".djvu"));

        // The library's own page sizes (the path used for streams) agree with the chunk scan.
        size_t size = 0;
        OwnedBytes bytes = engine->LoadFileBytes(&size);
        ASSERT_TRUE(bytes) << c.file;
        // The bytes loaded through the first engine feed a second one, so both describe the same
        // document. `bytes` and `stream` are declared before `fromStream` and so outlive it.
        StreamRef stream(StreamFromBytes(bytes.get(), size));
        auto fromStream = OpenDjVuStream(stream.Get());
        ASSERT_TRUE(fromStream) << c.file;
        // An engine opened from a stream has no file behind it and reports a null path, so callers
        // must not assume that there is a path to reopen.
        EXPECT_EQ(fromStream->GetFilePath(), nullptr);
        for (int page = 1; page <= c.pages; page++)
            EXPECT_EQ(fromStream->GetPageBox(page), engine->GetPageBox(page)) << c.file << " page " << page;
        // Cloning is tried on the stream engine because, with no path, the copy cannot be made by
        // opening a file again.
        auto clone = fromStream->CloneEngine();
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetPageCount(), c.pages);
    }
}

TEST(DjVuEngine, RejectsBrokenFiles) {
    std::string whole;
    {
        std::ifstream in(CorpusPath("lizard2003-navm-outline-annotations.djvu"), std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Makes sure that the corpus file was really read; an unreadable one would leave an empty
    // string and make the half-file part below meaningless.
    ASSERT_GT(whole.size(), 1000u);
    // Rejected at open: not DjVu at all, or not even a header.
    for (const std::string& bytes : {std::string("AT&TFORM\0\0\0\4DJVU", 16), std::string("garbage"), std::string()}) {
        // Each input goes through both ways of opening, by path and by stream, which must agree in
        // refusing it. The first is 16 bytes long: a well-formed header whose form length of 4
        // covers just the word "DJVU", with no chunk after it.
        TempFile file(bytes);
        EXPECT_FALSE(OpenDjVuFile(file.WidePath().c_str()));
        StreamRef stream(StreamFromBytes(bytes.data(), bytes.size()));
        EXPECT_FALSE(OpenDjVuStream(stream.Get()));
    }
    EXPECT_FALSE(OpenDjVuFile(u"/nonexistent/file.djvu"));

    // Cut in half: either refused, or pages that cannot be decoded give null or white bitmaps.
    TempFile half(whole.substr(0, whole.size() / 2));
    // Both outcomes of the open are accepted, so nothing is asserted about it. The loop passes if
    // every call on every page returns; the results are held only to be released.
    auto engine = OpenDjVuFile(half.WidePath().c_str());
    if (engine) {
        for (int page = 1; page <= engine->GetPageCount(); page++) {
            auto bitmap = engine->RenderPageBitmap(page, 0.05f, 0, nullptr, RenderPurpose_Print, nullptr);
            (void)bitmap;
            OwnedWStr text = engine->GetPageText(page, u"\n", nullptr, RenderPurpose_Display);
            (void)text;
        }
    }
}

// The pages of this bundle include a shared dictionary whose directory entry points at a
// chunk that is not a component: the library answers "not yet" for their annotations for ever.
// Each request must end (with nothing) rather than wait, opened from a file or from memory.
TEST(DjVuEngine, PagesMissingTheirDictionaryEndWithoutWaiting) {
    const std::string path = std::string(VREL_SOURCE_DIR) + "/tests/data/fuzz/djvu/missing-dictionary-endless-wait.djvu";
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A missing test file would read as an empty string, so this separates a wrong path from a
    // failing engine.
    ASSERT_FALSE(bytes.empty());
    StreamRef stream(StreamFromBytes(bytes.data(), bytes.size()));
    // `stream` is declared before the array, so the engines are destroyed first and the stream
    // outlives them.
    std::unique_ptr<DocEngine> engines[] = {OpenDjVuFile(Wide(path).c_str()), OpenDjVuStream(stream.Get())};
    for (auto& engine : engines) {
        ASSERT_TRUE(engine);
        // The clock is restarted for each engine, so the limit below applies to the file and the
        // stream separately and covers rendering, text and elements of all pages together.
        auto start = std::chrono::steady_clock::now();
        for (int page = 1; page <= engine->GetPageCount(); page++) {
            engine->RenderPageBitmap(page, 0.05f, 0, nullptr, RenderPurpose_Print, nullptr);
            engine->GetPageText(page, u"\n", nullptr, RenderPurpose_Display);
            auto elements = engine->GetPageElements(page);
            // Later pages are asked too, for the time they take, but whether they have elements is
            // left open.
            if (page <= 3) EXPECT_FALSE(elements) << page;  // the pages that include the dictionary
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 20.0) << engine->GetPageCount() << " pages";
    }
}

TEST(DjVuEngine, OutlineResolvesPageFileNames) {
    auto engine = OpenCorpus("two-pages-outline-hyperlinks-text.djvu");
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->HasOutline());
    auto outline = engine->GetOutline();
    ASSERT_TRUE(outline);
    // One outline entry as the reader should see it. The ids run in reading order, a parent before
    // its children: 1 and 2 at the top level, then 3 and 4 below the second.
    struct Expected {
        const char16_t* title;
        int page, id;
        bool open;
    };
    // These are plain pointers into the tree that `outline` owns, so `outline` has to stay alive
    // while they are used.
    OutlineItem* first = outline.get();
    OutlineItem* second = first->next;
    ASSERT_TRUE(second);
    EXPECT_EQ(second->next, nullptr);
    // A missing child becomes a null entry here instead of being followed, and the first assertion
    // in the loop then reports it.
    const std::pair<OutlineItem*, Expected> items[] = {
        {first, {u"Lorem ipsum", 1, 1, true}},
        {second, {u"Hyperlinks", 2, 2, true}},
        {second->child, {u"local", 2, 3, false}},
        {second->child ? second->child->next : nullptr, {u"remote", 2, 4, false}},
    };
    for (const auto& [item, want] : items) {
        ASSERT_TRUE(item);
        EXPECT_TRUE(SameText(item->title.get(), want.title)) << ToUtf8String(item->title.get());
        EXPECT_EQ(item->pageNo, want.page);
        EXPECT_EQ(item->id, want.id);
        EXPECT_EQ(item->open, want.open);
        // The page is given twice, on the item and in its destination, and the two must agree.
        ASSERT_TRUE(item->Destination());
        EXPECT_EQ(item->Destination()->Kind(), Target_Page);
        EXPECT_EQ(item->Destination()->Page(), want.page);
    }

    // Four top-level bookmarks: none is open.
    auto lizard = OpenCorpus("lizard2003-navm-outline-annotations.djvu");
    ASSERT_TRUE(lizard);
    auto lizardOutline = lizard->GetOutline();
    ASSERT_TRUE(lizardOutline);
    int count = 0;
    for (OutlineItem* item = lizardOutline.get(); item; item = item->next) {
        count++;
        EXPECT_FALSE(item->open);
    }
    EXPECT_EQ(count, 4);
    // The first child of the third top-level bookmark. Its page number shows that targets below
    // the top level are resolved as well.
    EXPECT_EQ(lizardOutline->next->next->child->pageNo, 4);

    auto noOutline = OpenCorpus("lizard2002-scanned-letter-2-pages.djvu");
    ASSERT_TRUE(noOutline);
    // The quick check and the real request must agree: a document without bookmarks gives a null
    // outline, not an empty one.
    EXPECT_FALSE(noOutline->HasOutline());
    EXPECT_FALSE(noOutline->GetOutline());
}

TEST(DjVuEngine, LinksAndNamedDestinations) {
    auto engine = OpenCorpus("two-pages-outline-hyperlinks-text.djvu");
    ASSERT_TRUE(engine);
    auto elements = engine->GetPageElements(2);
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 2u);
    // References into the vector that `elements` owns, valid as long as it lives.
    PageItem& toPage = *(*elements)[0];
    EXPECT_EQ(toPage.Kind(), ElementKind_Link);
    EXPECT_EQ(toPage.Page(), 2);
    // (rect 520 2502 33 42) on a 3300-unit page, y from the top.
    EXPECT_EQ(toPage.Area(), RectDbl(520, 3300 - 42 - 2502, 33, 42));
    ASSERT_TRUE(toPage.Destination());
    EXPECT_EQ(toPage.Destination()->Kind(), Target_Page);
    EXPECT_EQ(toPage.Destination()->Page(), 1);
    EXPECT_FALSE(toPage.TextValue());
    PageItem& web = *(*elements)[1];
    EXPECT_EQ(web.Destination()->Kind(), Target_Web);
    OwnedWStr url = web.TextValue();
    EXPECT_TRUE(SameText(url.get(), u"http://jwilk.net/"));
    // -999.9 in all four fields marks "no particular area": a web address has no place on a page
    // to scroll to.
    EXPECT_EQ(web.Destination()->Area(), RectDbl(-999.9, -999.9, -999.9, -999.9));

    // The point is (530, 778), inside the link's box of x 520 to 553 and y 756 to 798. The point
    // (5, 5) below lies in no element and must give null.
    auto hit = engine->GetElementAt(2, PointDbl(530, 3300 - 2502 - 20));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->Destination()->Page(), 1);
    EXPECT_FALSE(engine->GetElementAt(2, PointDbl(5, 5)));

    struct Case {
        const char16_t* name;
        int page;  // 0: not found
    };
    // Names are component file names from the bundle, matched without regard to case and with or
    // without the leading "#". An unknown name gives null, which the check turns into page 0.
    for (const Case& c : {Case{u"p0002.djvu", 2}, Case{u"#P0001.DJVU", 1}, Case{u"p0003.djvu", 0}}) {
        auto dest = engine->ResolveNamedDest(c.name);
        EXPECT_EQ(dest ? dest->Page() : 0, c.page) << ToUtf8String(c.name);
    }
    EXPECT_FALSE(engine->HasLabels());
    // Without labels of its own, the document uses the page number in decimal as the label, and
    // the lookup works the same way in reverse.
    OwnedWStr label = engine->GetLabelForPage(2);
    EXPECT_TRUE(SameText(label.get(), u"2"));
    EXPECT_EQ(engine->GetPageForLabel(u"2"), 2);
}

TEST(DjVuEngine, PageTextWithBoxes) {
    auto engine = OpenCorpus("two-pages-outline-hyperlinks-text.djvu");
    ASSERT_TRUE(engine);
    // Receives an array with one box for each UTF-16 unit of the text, line breaks included, so
    // both are read with the same index.
    std::unique_ptr<RectInt[]> boxes;
    OwnedWStr text = engine->GetPageText(1, u"\r\n", &boxes, RenderPurpose_Display);
    ASSERT_TRUE(text);
    std::u16string s(text.get());
    // "1 Lorem ipsum" fills indexes 0 to 12, the two characters of the line break are 13 and 14,
    // and the next line starts at 15.
    EXPECT_EQ(s.substr(0, 21), u"1 Lorem ipsum\r\nOptio ");
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.substr(s.size() - 2), u"\r\n");
    // find gives the first match, so a match three characters from the end proves that no earlier
    // line has a space before its break.
    EXPECT_EQ(s.find(u" \r\n"), s.size() - 3) << "only the last line keeps its trailing space";
    ASSERT_TRUE(boxes);
    // "1" is (word 466 2727 493 2776): flipped into the 3300-unit page from the top.
    EXPECT_EQ(boxes[0], RectInt(466, 3300 - 2776, 27, 49));
    // The space after a word has a 2-unit box at the word's right edge.
    EXPECT_EQ(boxes[1], RectInt(493, 3300 - 2776, 2, 49));
    // The line break has empty boxes.
    EXPECT_TRUE(boxes[13].dx == 0 && boxes[13].dy == 0);
    // Both halves of "\r\n" need a box of their own, or every later box would be one place behind
    // its character.
    EXPECT_TRUE(boxes[14].dx == 0 && boxes[14].dy == 0);

    auto noText = OpenCorpus("lizard2003-navm-outline-annotations.djvu");
    ASSERT_TRUE(noText);
    // A caller that needs no boxes passes null for them. A page without text gives a null string,
    // not an empty one.
    OwnedWStr none = noText->GetPageText(1, u"\n", nullptr, RenderPurpose_Display);
    EXPECT_FALSE(none) << "no hidden text layer";
}

struct BitmapFacts {
    int bitCount = 0;
    int width = 0, height = 0;
    double meanLevel = 0;  // 0 black .. 255 white
};

// Reduces a rendering to a few numbers that can be compared without a reference image. A
// PageBitmap without pixel data gives all zeros, which fails the size and brightness checks
// instead of crashing.
BitmapFacts Inspect(const PageBitmap& bitmap) {
    BitmapFacts facts;
    const GdiBitmap* dib = bitmap.bitmap;
    if (!dib) return facts;
    facts.bitCount = dib->bitCount;
    facts.width = dib->width;
    facts.height = dib->height;
    double sum = 0;
    int bytes = dib->bitCount / 8;
    for (int y = 0; y < dib->height; y++) {
        // Rows are stepped by stride, not by width, because bitmap rows are padded. The cast makes
        // the product a size_t, so it cannot overflow an int.
        const BYTE* row = dib->bits + (size_t)y * dib->stride;
        // Only the first byte of each pixel is added: the whole level at 8 bits, and blue at 24
        // bits in GDI's byte order. That tells ink from paper, but ink of full blue would count as
        // white.
        for (int x = 0; x < dib->width; x++) sum += row[x * bytes];
    }
    facts.meanLevel = sum / ((double)dib->width * dib->height);
    return facts;
}

TEST(DjVuEngine, RendersBitonalAndColourPages) {
    struct Case {
        const char* file;
        int bitCount;
    };
    for (const Case& c : {Case{"djvu2spec-bundled-39-pages-outline-text.djvu", 8}, Case{"lizard2002-scanned-letter-2-pages.djvu", 24}, Case{"emerg01-single-page-color.djvu", 24}}) {
        auto engine = OpenCorpus(c.file);
        ASSERT_TRUE(engine) << c.file;
        RectDbl box = engine->GetPageBox(1);
        const float zoom = 0.1f;
        auto bitmap = engine->RenderPageBitmap(1, zoom, 0, nullptr, RenderPurpose_Print, nullptr);
        ASSERT_TRUE(bitmap) << c.file;
        BitmapFacts facts = Inspect(*bitmap);
        EXPECT_EQ(facts.bitCount, c.bitCount) << c.file;
        // The bitmap must have the scaled and rounded page size: 2550 x 3300 at 0.1 gives 255 x
        // 330. The same float zoom is used here as in the render call, so both start from the same
        // product.
        RectInt expected = RectDbl(0, 0, box.dx * zoom, box.dy * zoom).Round();
        EXPECT_EQ(bitmap->size, expected.Size()) << c.file;
        EXPECT_EQ(facts.width, expected.dx);
        // The two limits work together: an all-black bitmap fails the lower one, and a blank white
        // page fails the upper one.
        EXPECT_GT(facts.meanLevel, 100) << c.file << ": mostly paper";
        EXPECT_LT(facts.meanLevel, 254.5) << c.file << ": something is drawn";

        // A quarter turn swaps the sides; a part of the page gives only that part.
        auto turned = engine->RenderPageBitmap(1, zoom, 90, nullptr, RenderPurpose_Print, nullptr);
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->size, SizeInt(expected.dy, expected.dx)) << c.file;
        // The part is given in unscaled page units, and the result has the size of the scaled
        // part, not of the page.
        RectDbl part(0, 0, box.dx / 2, box.dy / 4);
        auto clipped = engine->RenderPageBitmap(1, zoom, 0, &part, RenderPurpose_Print, nullptr);
        ASSERT_TRUE(clipped);
        EXPECT_EQ(clipped->size, RectDbl(0, 0, part.dx * zoom, part.dy * zoom).Round().Size());
    }
    auto engine = OpenCorpus("lizard2002-scanned-letter-2-pages.djvu");
    // A page number past the end gives null; the document has two pages.
    EXPECT_FALSE(engine->RenderPageBitmap(3, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr));
}

TEST(DjVuEngine, MapsPointsBothWays) {
    auto engine = OpenCorpus("two-pages-outline-hyperlinks-text.djvu");
    ASSERT_TRUE(engine);
    // The scaled page is 1275 x 1650 and the unrotated point lands on (50, 100). A turn of 90
    // gives (1650 - 100, 50) = (1550, 50), and 180 gives (1275 - 50, 1650 - 100) = (1225, 1550).
    // Angles outside 0 to 270 are wrapped, so -90 acts as 270 and 450 as 90.
    struct Case {
        int rotation;
        PointDbl device;  // of page point (100, 200) at zoom 0.5 on a 2550 x 3300 page
    };
    for (const Case& c : {Case{0, {50, 100}}, Case{90, {1550, 50}}, Case{180, {1225, 1550}}, Case{270, {100, 1225}},
                          Case{-90, {100, 1225}}, Case{450, {1550, 50}}}) {
        PointDbl device = engine->MapPoint(PointDbl(100, 200), 1, 0.5f, c.rotation, false);
        EXPECT_EQ(device, c.device) << c.rotation;
        // The last argument asks for the way back, from device to page; it must undo the same zoom
        // and rotation up to floating-point error.
        PointDbl back = engine->MapPoint(device, 1, 0.5f, c.rotation, true);
        EXPECT_NEAR(back.x, 100, 1e-9) << c.rotation;
        EXPECT_NEAR(back.y, 200, 1e-9) << c.rotation;
    }
    // A zoom of 0 could not be undone, so the point comes back unchanged, even with a rotation
    // given.
    EXPECT_EQ(engine->MapPoint(PointDbl(3, 4), 1, 0.0f, 90, false), PointDbl(3, 4));
    EXPECT_EQ(engine->MapRect(RectDbl(0, 0, 2550, 3300), 1, 1.0f, 90, false), RectDbl(0, 0, 3300, 2550));
}

TEST(DjVuEngine, ContentBoxIsInsideThePage) {
    auto engine = OpenCorpus("two-pages-outline-hyperlinks-text.djvu");
    ASSERT_TRUE(engine);
    RectDbl box = engine->GetPageBox(1);
    RectDbl content = engine->GetContentBox(1, RenderPurpose_Print);
    // A content box equal to the page would mean that no margin was found.
    EXPECT_FALSE(content == box);
    EXPECT_GT(content.dx, 100);
    EXPECT_GE(content.x, 0);
    EXPECT_LE(content.x + content.dx, box.dx + 1e-6);
    // The text starts near (462, 3300 - 2777) in page units; the box is found on a small render.
    EXPECT_NEAR(content.x, 462, 30);
    // The expected top is 523. The tolerance of 30 page units allows for the coarse pixels of the
    // small render, each of which covers several units.
    EXPECT_NEAR(content.y, 3300 - 2777, 30);
}

TEST(DjVuEngine, UserAnnotationsAreDrawnOnTheirPage) {
    auto engine = OpenCorpus("lizard2002-scanned-letter-2-pages.djvu");
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->CanAnnotate(false));
    EXPECT_FALSE(engine->CanAnnotate(true));
    // The unmarked rendering is the baseline for both later comparisons: marks must darken it, and
    // clearing them must bring it back.
    auto plain = engine->RenderPageBitmap(1, 0.05f, 0, nullptr, RenderPurpose_Display, nullptr);
    ASSERT_TRUE(plain);
    UserAnnotationList list;
    UserAnnotation mark;
    mark.kind = UserAnnotation_Highlight;
    mark.pageNo = 1;
    // Covers the whole page in black at full alpha, so that the mean drops far more than the
    // margin of 20 asked for below.
    mark.rect = RectDbl(0, 0, 2539, 3295);
    mark.color[0] = 0;
    mark.color[1] = 0;
    mark.color[2] = 0;
    mark.color[3] = 255;
    list.AddLast(mark);
    engine->SetUserAnnotations(&list);
    auto marked = engine->RenderPageBitmap(1, 0.05f, 0, nullptr, RenderPurpose_Display, nullptr);
    ASSERT_TRUE(marked);
    EXPECT_LT(Inspect(*marked).meanLevel, Inspect(*plain).meanLevel - 20);
    // The list holds a mark for page 1 only, so page 2 must stay as light as paper.
    auto otherPage = engine->RenderPageBitmap(2, 0.05f, 0, nullptr, RenderPurpose_Display, nullptr);
    ASSERT_TRUE(otherPage);
    EXPECT_GT(Inspect(*otherPage).meanLevel, 200);
    // A grey page that gets marks is widened to colour; every kind of mark leaves ink.
    auto bitonal = OpenCorpus("djvu2spec-bundled-39-pages-outline-text.djvu");
    ASSERT_TRUE(bitonal);
    auto greyPlain = bitonal->RenderPageBitmap(2, 0.5f, 0, nullptr, RenderPurpose_Display, nullptr);
    ASSERT_TRUE(greyPlain);
    EXPECT_EQ(Inspect(*greyPlain).bitCount, 8);
    for (int kind : {UserAnnotation_Underline, UserAnnotation_StrikeOut, UserAnnotation_Squiggly}) {
        UserAnnotationList marks;
        UserAnnotation line;
        line.kind = kind;
        line.pageNo = 2;
        line.rect = RectDbl(100, 100, 2000, 40);
        line.color[0] = 255;
        line.color[3] = 255;
        // Twenty marks, 150 units apart, at y from 100 to 2950. A single thin line would hardly
        // move the mean of a whole page.
        for (int i = 0; i < 20; i++, line.rect.y += 150) marks.AddLast(line);
        bitonal->SetUserAnnotations(&marks);
        auto drawn = bitonal->RenderPageBitmap(2, 0.5f, 0, nullptr, RenderPurpose_Display, nullptr);
        ASSERT_TRUE(drawn);
        BitmapFacts facts = Inspect(*drawn);
        // An 8-bit bitmap has no room for coloured ink, so the same page that rendered at 8 bits
        // above must now come back at 24.
        EXPECT_EQ(facts.bitCount, 24) << kind;
        // Pens are zoom (squiggly: half of it) pixels wide: thin, but they leave ink.
        EXPECT_LT(facts.meanLevel, Inspect(*greyPlain).meanLevel - 0.1) << kind;
    }

    // Null removes the marks. The mean must then match the baseline, which also requires rendering
    // to give the same pixels each time.
    engine->SetUserAnnotations(nullptr);
    auto cleared = engine->RenderPageBitmap(1, 0.05f, 0, nullptr, RenderPurpose_Display, nullptr);
    EXPECT_DOUBLE_EQ(Inspect(*cleared).meanLevel, Inspect(*plain).meanLevel);
}

// A library inside a host leaves the host's locale alone: neither the process's (set by
// setlocale) nor the calling thread's. Each ctest case runs in its own process, so this test
// is the one that creates the shared DjVu context, which is where the process's locale was
// changed.
TEST(DjVuEngine, LeavesTheHostsLocaleAlone) {
    // A program starts in the "C" locale, so a different one is set first; otherwise a library
    // that switched to "C" would go unnoticed. The test stops here if the system lacks this
    // locale.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // Copied into a string because later setlocale calls may overwrite the buffer behind the
    // returned pointer.
    std::string before = setlocale(LC_ALL, nullptr);
    for (const char* file : {"lizard2003-navm-outline-annotations.djvu", "two-pages-outline-hyperlinks-text.djvu"}) {
        SCOPED_TRACE(file);
        std::unique_ptr<DocEngine> engine = OpenCorpus(file);
        ASSERT_NE(engine, nullptr);
        // With a null argument uselocale only asks. LC_GLOBAL_LOCALE means that the thread has no
        // locale of its own and follows the process.
        EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);
        for (int pageNo = 1; pageNo <= engine->GetPageCount(); pageNo++) {
            EXPECT_NE(engine->RenderPageBitmap(pageNo, 0.2f, 0, nullptr, RenderPurpose_Print), nullptr);
            engine->GetPageElements(pageNo);
            OwnedWStr text = engine->GetPageText(pageNo, nullptr, nullptr, RenderPurpose_Print);
        }
        EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
        EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);  // the thread's locale is back too
    }
    // Puts back the startup locale for tests that run later in the same process.
    setlocale(LC_ALL, "C");
}

TEST(DjVuEngine, FactoryFindsDjVuByNameAndContent) {
    std::string whole;
    {
        std::ifstream in(CorpusPath("two-pages-outline-hyperlinks-text.djvu"), std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // `kind` is what the content calls for, whatever the suffix says: DjVu bytes named .pdf still
    // open as DjVu, and a .djvu name does not rescue bytes that are not.
    struct Case {
        const char* what;
        std::string bytes;
        const char* suffix;
        EngineKind kind;
    };
    const Case cases[] = {
        {"named", whole, ".djvu", EngineKind_DjVu},
        {"unnamed", whole, ".bin", EngineKind_DjVu},
        {"named .pdf", whole, ".pdf", EngineKind_DjVu},
        {"damaged", std::string("AT&TFORM garbage"), ".djvu", EngineKind_None},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        // The suffix is added to the unique name from mkstemp, so the new name is very unlikely to
        // clash with another file.
        std::string path = file.path + c.suffix;
        ASSERT_EQ(std::rename(file.path.c_str(), path.c_str()), 0);
        // Keeps the object in step with the rename, so that WidePath finds the file and the
        // destructor deletes it.
        file.path = path;
        // Starts as a value that no case expects, so the check also proves that the factory writes
        // the kind when it fails, as EngineKind_None.
        EngineKind kind = (EngineKind)99;
        auto engine = OpenEngineForFile(file.WidePath().c_str(), nullptr, &kind);
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(engine != nullptr, c.kind != EngineKind_None) << c.what;
    }
}

}  // namespace
