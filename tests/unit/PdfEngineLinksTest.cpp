// The PDF engine's links and their destinations, comments, images, named destinations and
// user annotations saved into copies, over small PDFs made here and the real-world samples.
#include "PdfEngine.h"
#include "PdfFixtures.h"

#include "utils/InlineVec.h"
#include "utils/TextUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// The folder comes from the environment at run time if the variable holds any text, otherwise from
// the build setting.
std::string CorpusPath(const char* name) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    return std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/pdf/" + name;
}

// Binary mode keeps the bytes as they are, which the prefix comparisons of saved copies depend on.
// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Null gets a visible marker, so the expected values can tell "no text" from empty text.
std::string Utf8(const OwnedWStr& text) { return text ? ToUtf8String(text.get()) : std::string("(null)"); }

// Several callers pass a temporary string that is gone once the statement ends, so these tests
// hold only if the engine does not go on reading the caller's memory. An engine opened this way
// has no path; tests that save a copy or expect a path use OpenPath.
std::unique_ptr<PdfEngine> OpenBytes(const std::string& pdf) {
    auto engine = std::make_unique<PdfEngine>();
    if (!engine->LoadFromBytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size())) return nullptr;
    return engine;
}

// Null on a failed load, as with OpenBytes.
std::unique_ptr<PdfEngine> OpenPath(const std::string& path) {
    auto engine = std::make_unique<PdfEngine>();
    std::u16string wide = ToWideString(path);
    if (!engine->Load(wide.c_str(), nullptr)) return nullptr;
    return engine;
}

// Stands for a coordinate that the destination leaves open, which is not the same as 0: /Fit fixes
// none of the four, while /XYZ with a left and a top gives a real 0 for width and height.
constexpr double kNo = kNoAreaCoordinate;

// One link annotation per case, stacked down page 1 (612 x 792): case i covers PDF y from
// 700 - 20i to 710 - 20i, so its element sits at (10..110, 82 + 20i .. 92 + 20i).
struct DestCase {
    const char* name;
    const char* annotTail;  // the annotation's /Dest or /A entry
    TargetKind kind;
    // Counts from 1, with 0 for targets that name no page. A remote go-to gives a zero-based
    // index, so /D [3 ...] becomes page 4.
    int page;
    // Left, top, width and height with y running down from the top of the page: a PDF top of 700
    // on the 792-high page is 92. An empty /FitR rectangle keeps its corner and gets 0.1 for width
    // and height instead of 0.
    RectDbl area;
    const char* value;  // "(null)" for none
    // The name of a destination inside another file. A name in this document is resolved to its
    // page instead, so the "named destination" row expects none.
    const char* targetName;
};

// In these rows 3 0 R is page 1 and 4 0 R is page 2. A row's position decides where its link lies,
// so rows can be added or moved freely as long as they fit the page: row index 35 would reach PDF
// y 0.
const DestCase kDestCases[] = {
    {"XYZ with left and top", "/Dest [4 0 R /XYZ 100 700 0]", Target_Page, 2, {100, 92, 0, 0}, "(null)", "(null)"},
    {"XYZ with the top only", "/Dest [4 0 R /XYZ null 700 0]", Target_Page, 2, {kNo, 92, 0, 0}, "(null)", "(null)"},
    {"FitR", "/Dest [4 0 R /FitR 100 600 200 700]", Target_Page, 2, {100, 92, 100, 100}, "(null)", "(null)"},
    {"FitR with one corner twice", "/Dest [4 0 R /FitR 100 600 100 600]", Target_Page, 2, {100, 192, 0.1, 0.1},
     "(null)", "(null)"},
    {"FitH with a top", "/Dest [4 0 R /FitH 700]", Target_Page, 2, {kNo, 92, kNo, kNo}, "(null)", "(null)"},
    {"Fit", "/Dest [4 0 R /Fit]", Target_Page, 2, {kNo, kNo, kNo, kNo}, "(null)", "(null)"},
    {"FitV", "/Dest [3 0 R /FitV 50]", Target_Page, 1, {kNo, kNo, kNo, kNo}, "(null)", "(null)"},
    {"named destination", "/Dest (chap1)", Target_Page, 2, {72, 42, 0, 0}, "(null)", "(null)"},
    {"go-to action", "/A << /S /GoTo /D [4 0 R /XYZ 10 20 0] >>", Target_Page, 2, {10, 772, 0, 0}, "(null)",
     "(null)"},
    {"absolute URI", "/A << /S /URI /URI (http://x.org/a) >>", Target_Web, 0, {kNo, kNo, kNo, kNo}, "http://x.org/a",
     "(null)"},
    {"relative URI gets the base", "/A << /S /URI /URI (doc/a.html) >>", Target_Web, 0, {kNo, kNo, kNo, kNo},
     "http://base.org/doc/a.html", "(null)"},
    {"named FullScreen", "/A << /S /Named /N /FullScreen >>", Target_WholeScreen, 0, {kNo, kNo, kNo, kNo}, "(null)",
     "(null)"},
    {"named NextPage", "/A << /S /Named /N /NextPage >>", Target_PageNext, 0, {kNo, kNo, kNo, kNo}, "(null)",
     "(null)"},
    {"named ZoomTo", "/A << /S /Named /N /ZoomTo >>", Target_ZoomPrompt, 0, {kNo, kNo, kNo, kNo}, "(null)", "(null)"},
    {"unknown named action", "/A << /S /Named /N /Dance >>", Target_None, 0, {kNo, kNo, kNo, kNo}, "(null)",
     "(null)"},
    {"launch a file", "/A << /S /Launch /F (other.pdf) >>", Target_OpenFile, 0, {kNo, kNo, kNo, kNo}, "other.pdf",
     "(null)"},
    {"launch a URL file reference", "/A << /S /Launch /F << /FS /URL /F (http://u.org/) >> >>", Target_Web, 0,
     {kNo, kNo, kNo, kNo}, "http://u.org/", "(null)"},
    {"remote go-to with a page", "/A << /S /GoToR /F (remote.pdf) /D [3 /XYZ 0 0 0] >>", Target_OpenFile, 4,
     {kNo, kNo, kNo, kNo}, "remote.pdf", "(null)"},
    {"remote go-to with a name", "/A << /S /GoToR /F (remote.pdf) /D (there) >>", Target_OpenFile, 0,
     {kNo, kNo, kNo, kNo}, "remote.pdf", "there"},
};

// Builds the document for the table: the links on page 1, a base address for relative URIs and one
// entry in the name tree. The annotations are numbered from 10, which keeps them clear of the
// pages and of objects 6 and 7 below.
std::string DestinationsPdf() {
    std::string annots;
    int num = 10;
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 612 792] /Annots 6 0 R", "/MediaBox [0 0 612 792]"},
                                         "/URI << /Base (http://base.org/) >> /Names << /Dests 7 0 R >>");
    std::string refs;
    for (size_t i = 0; i < sizeof(kDestCases) / sizeof(kDestCases[0]); i++, num++) {
        int y = 700 - 20 * (int)i;
        f.Add(num, "<< /Type /Annot /Subtype /Link /Rect [10 " + std::to_string(y) + " 110 " + std::to_string(y + 10) +
                       "] " + kDestCases[i].annotTail + " >>");
        refs += std::to_string(num) + " 0 R ";
    }
    // The page refers to its annotations through this one array, which can be written only after
    // the loop has collected all references. Their order is the order of the table.
    f.Add(6, "[" + refs + "]");
    // A top of 750 on the 792-high page puts chap1 at y 42. The null zoom must not stop the
    // position from being read.
    f.Add(7, "<< /Names [(chap1) [4 0 R /XYZ 72 750 null]] >>");
    return f.Bytes();
}

TEST(PdfLinksTest, DestinationsOfEveryKindAndRectangleRule) {
    std::string pdf = DestinationsPdf();
    auto engine = OpenBytes(pdf);
    ASSERT_TRUE(engine);
    // Links are served for loaded pages only, so without this call every lookup below would give
    // null.
    ASSERT_TRUE(engine->PreloadPage(1));
    for (size_t i = 0; i < sizeof(kDestCases) / sizeof(kDestCases[0]); i++) {
        const DestCase& c = kDestCases[i];
        // The middle of link i: its element spans y 82 + 20i to 92 + 20i, so 87 + 20i lies 5 from
        // either edge. Neighbouring links are 10 apart and cannot be hit by mistake.
        std::unique_ptr<PageItem> item = engine->GetElementAt(1, PointDbl(50, 87 + 20.0 * i));
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->Kind(), ElementKind_Link) << c.name;
        EXPECT_EQ(item->Area(), RectDbl(10, 82 + 20.0 * i, 100, 10)) << c.name;
        // The target belongs to the item and must not be used after it.
        NavTarget* dest = item->Destination();
        ASSERT_TRUE(dest) << c.name;
        EXPECT_EQ(dest->Kind(), c.kind) << c.name;
        EXPECT_EQ(dest->Page(), c.page) << c.name;
        RectDbl a = dest->Area();
        EXPECT_NEAR(a.x, c.area.x, 0.01) << c.name;
        EXPECT_NEAR(a.y, c.area.y, 0.01) << c.name;
        EXPECT_NEAR(a.dx, c.area.dx, 0.01) << c.name;
        EXPECT_NEAR(a.dy, c.area.dy, 0.01) << c.name;
        EXPECT_EQ(Utf8(dest->TextValue()), c.value) << c.name;
        // A link has no text of its own to show; it answers with the text of its target.
        EXPECT_EQ(Utf8(item->TextValue()), c.value) << c.name;
        EXPECT_EQ(Utf8(dest->TargetName()), c.targetName) << c.name;
    }
}

// Before the page is loaded the answer is a null list, not an empty one, so "not known yet"
// differs from "nothing there".
TEST(PdfLinksTest, ElementsOnlyForLoadedPagesLinksFirst) {
    std::string pdf = DestinationsPdf();
    auto engine = OpenBytes(pdf);
    ASSERT_TRUE(engine);
    EXPECT_FALSE(engine->GetPageElements(1)) << "page not loaded yet";
    EXPECT_FALSE(engine->GetElementAt(1, PointDbl(50, 87)));
    ASSERT_TRUE(engine->PreloadPage(1));
    std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), sizeof(kDestCases) / sizeof(kDestCases[0]));
    // The page keeps its links last annotation first; the element list turns that round.
    EXPECT_EQ(items->front()->Area().y, 82);
    // With 19 rows the last link sits at 82 + 20 * 18 = 442.
    EXPECT_EQ(items->back()->Area().y, 82 + 20.0 * (items->size() - 1));
    // The links reach from x 10 to 110, so this point misses them all.
    EXPECT_FALSE(engine->GetElementAt(1, PointDbl(500, 500)));
}

TEST(PdfLinksTest, ImageMapLinkAppendsTheHitPoint) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 200 200] /Annots [<< /Type /Annot /Subtype /Link /Rect [10 "
                                          "150 110 190] /A << /S /URI /URI (http://map.org/m) /IsMap true >> >>]"});
    auto engine = OpenBytes(f.Bytes());
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->PreloadPage(1));
    std::unique_ptr<PageItem> item = engine->GetElementAt(1, PointDbl(15.4, 13.6));
    ASSERT_TRUE(item);
    EXPECT_EQ(Utf8(item->TextValue()), "http://map.org/m?5,4");
    // Elements taken from the list were not found by a point, so the same link yields a different
    // address here than through GetElementAt.
    std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
    ASSERT_TRUE(items && items->size() == 1);
    EXPECT_EQ(Utf8((*items)[0]->TextValue()), "http://map.org/m?0,0") << "no point: 0,0";
}

// The link points at its own page, so one rotation applies to both the link's rectangle and the
// target position.
TEST(PdfLinksTest, RotatedPageTransformsLinksAndDestinations) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 200 100] /Rotate 90 /Annots [<< /Type /Annot /Subtype /Link "
                                          "/Rect [10 20 30 40] /Dest [3 0 R /XYZ 50 60 0] >>]"});
    auto engine = OpenBytes(f.Bytes());
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->PreloadPage(1));
    std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
    ASSERT_TRUE(items && items->size() == 1);
    // Turned a quarter clockwise, PDF (x, y) lands at (y, x) of the 100 x 200 page.
    EXPECT_EQ((*items)[0]->Area(), RectDbl(20, 10, 20, 20));
    // The target (50, 60) swaps to (60, 50) by the same rule.
    RectDbl a = (*items)[0]->Destination()->Area();
    EXPECT_NEAR(a.x, 60, 0.01);
    EXPECT_NEAR(a.y, 50, 0.01);
}

// The same name is used by a link in the table and must lead to the same place here. An unknown
// name and a null name both give null rather than a default target.
TEST(PdfLinksTest, ResolvesNamedDestinations) {
    auto engine = OpenBytes(DestinationsPdf());
    ASSERT_TRUE(engine);
    std::unique_ptr<NavTarget> dest = engine->ResolveNamedDest(u"chap1");
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->Kind(), Target_Page);
    EXPECT_EQ(dest->Page(), 2);
    EXPECT_NEAR(dest->Area().x, 72, 0.01);
    EXPECT_NEAR(dest->Area().y, 42, 0.01);
    EXPECT_FALSE(engine->ResolveNamedDest(u"nowhere"));
    EXPECT_FALSE(engine->ResolveNamedDest(nullptr));
}

// A comment must show up both in the element list and under a point, and an annotation that is no
// comment in neither.
TEST(PdfLinksTest, CommentsAreAnnotationsWithContentsButNotFreeTextOrReadOnlyWidgets) {
    struct Case {
        const char* name;
        const char* annot;
        // A widget's tooltip counts as its comment unless the lowest bit of /Ff marks it
        // read-only; 1.2 is cut to 1 and so counts as read-only too. Real /Contents are kept even
        // on a read-only widget.
        const char* comment;  // null: no comment
    };
    const Case cases[] = {
        {"text note", "/Subtype /Text /Contents (a note)", "a note"},
        {"free text", "/Subtype /FreeText /Contents (typed on the page)", nullptr},
        {"square without contents", "/Subtype /Square", nullptr},
        {"widget with a tooltip", "/Subtype /Widget /FT /Tx /TU (your name) /Ff 0", "your name"},
        {"read-only widget with a tooltip", "/Subtype /Widget /FT /Tx /TU (your name) /Ff 1", nullptr},
        {"read-only flag as a real", "/Subtype /Widget /FT /Tx /TU (your name) /Ff 1.2", nullptr},
        {"widget with contents", "/Subtype /Widget /FT /Tx /Contents (help) /Ff 1", "help"},
        {"highlight with contents", "/Subtype /Highlight /Contents (marked) /QuadPoints [10 60 60 60 10 40 60 40]",
         "marked"},
    };
    for (const Case& c : cases) {
        // On the 100-high page, PDF y 40 to 60 is again 40 to 60 from the top, so the expected
        // area has the same numbers as /Rect.
        PdfFixture f = PdfFixture::WithPages(
            {std::string("/MediaBox [0 0 200 100] /Annots [<< /Type /Annot /Rect [10 40 60 60] ") + c.annot + " >>]"});
        auto engine = OpenBytes(f.Bytes());
        ASSERT_TRUE(engine) << c.name;
        ASSERT_TRUE(engine->PreloadPage(1)) << c.name;
        std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
        ASSERT_TRUE(items) << c.name;
        // Fetched before the branch because both outcomes check it; (30, 50) is well inside the
        // rectangle.
        std::unique_ptr<PageItem> hit = engine->GetElementAt(1, PointDbl(30, 50));
        if (!c.comment) {
            EXPECT_TRUE(items->empty()) << c.name;
            EXPECT_FALSE(hit) << c.name;
            continue;
        }
        ASSERT_EQ(items->size(), 1u) << c.name;
        EXPECT_EQ((*items)[0]->Kind(), ElementKind_Comment) << c.name;
        EXPECT_EQ(Utf8((*items)[0]->TextValue()), c.comment) << c.name;
        EXPECT_EQ((*items)[0]->Area(), RectDbl(10, 40, 50, 20)) << c.name;
        ASSERT_TRUE(hit) << c.name;
        EXPECT_EQ(Utf8(hit->TextValue()), c.comment) << c.name;
    }
}

// Copies the bytes into its own string, so a test can look at them after the save has returned.
// Each call replaces the previous content, so the whole attachment is expected in one call.
class CollectBytes : public AttachmentReceiver {
public:
    bool ReceiveBytes(const uint8_t* data, size_t length) override {
        bytes.assign(reinterpret_cast<const char*>(data), length);
        return true;
    }
    std::string bytes;
};

// The annotation has /Contents as well, which would make it a comment by the rule tested above;
// the attached stream takes precedence.
TEST(PdfLinksTest, FileAttachmentAnnotationsBecomeAttachmentLinks) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 200 100] /Annots [<< /Type /Annot /Subtype /FileAttachment "
                                          "/Rect [10 40 30 60] /Contents (see the file) /FS << /Type /Filespec /F "
                                          "(inner.pdf) /EF << /F 6 0 R >> >> >>]"});
    f.AddStream(6, "/Type /EmbeddedFile", "%PDF-1.4 inner bytes");
    // A file on disk is needed because the expected text starts with the document's path. The
    // rest, ":6:0", is the object and generation number of the embedded stream.
    TempPdfFile file("attachment.pdf", f.Bytes());
    auto engine = OpenPath(file.path);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->PreloadPage(1));
    std::unique_ptr<PageItemList> items = engine->GetPageElements(1);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u) << "an attachment with a stream is a link, not a comment";
    // Borrowed from the list, which must outlive its use below.
    PageItem* link = (*items)[0].get();
    EXPECT_EQ(link->Kind(), ElementKind_Link);
    EXPECT_EQ(link->Area(), RectDbl(10, 40, 20, 20));
    ASSERT_TRUE(link->Destination());
    EXPECT_EQ(link->Destination()->Kind(), Target_Attachment);
    EXPECT_EQ(Utf8(link->TextValue()), file.path + ":6:0") << "an embedded PDF opens as a path suffix";
    CollectBytes receiver;
    EXPECT_TRUE(link->Destination()->SaveAttachment(receiver));
    EXPECT_EQ(receiver.bytes, "%PDF-1.4 inner bytes");
}

TEST(PdfLinksTest, ImageElementsGiveTheirPicture) {
    // 24 x 20 pixels with three bytes each make 1440 bytes, just what the uncompressed 8-bit RGB
    // image below declares.
    std::string pixels(24 * 20 * 3, '\x80');
    PdfFixture f = PdfFixture::WithPages(
        {"/MediaBox [0 0 200 100] /Contents 6 0 R /Resources << /XObject << /Im1 7 0 R >> >>"});
    // An image fills the unit square, which this matrix scales to 40 x 30 and moves to (10, 20).
    // On the 100-high page its top is 100 - 20 - 30 = 50, which gives the area (10, 50, 40, 30).
    f.AddStream(6, "", "q 40 0 0 30 10 20 cm /Im1 Do Q");
    f.AddStream(7, "/Type /XObject /Subtype /Image /Width 24 /Height 20 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                pixels);
    auto engine = OpenBytes(f.Bytes());
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->RenderPageBitmap(1, 0.5f, 0));  // the first display list records the images
    std::unique_ptr<PageItem> item = engine->GetElementAt(1, PointDbl(20, 60));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Kind(), ElementKind_Image);
    EXPECT_EQ(item->Area(), RectDbl(10, 50, 40, 30));
    std::unique_ptr<PageBitmap> picture = item->Picture();
    ASSERT_TRUE(picture);
    // The picture comes in its own pixel size, not in the 40 x 30 it covers on the page.
    EXPECT_EQ(picture->size, SizeInt(24, 20));
    // An image is asked for by index and rectangle together, and both must fit. Index 0 exists but
    // has another rectangle here; the next line has the right rectangle with an index too many.
    EXPECT_FALSE(engine->GetPageImage(1, RectDbl(0, 0, 1, 1), 0)) << "a rectangle that no longer matches";
    EXPECT_FALSE(engine->GetPageImage(1, RectDbl(10, 50, 40, 30), 1)) << "an index beyond the list";
}

TEST(PdfLinksTest, CorpusLinksAndAttachments) {
    auto links = OpenPath(CorpusPath("link-annotations-16.pdf"));
    ASSERT_TRUE(links);
    int total = 0;
    for (int pageNo = 1; pageNo <= links->GetPageCount(); pageNo++) {
        // Each page is loaded before its list is requested, otherwise the list would be null.
        ASSERT_TRUE(links->PreloadPage(pageNo));
        auto items = links->GetPageElements(pageNo);
        ASSERT_TRUE(items);
        for (auto& item : *items) {
            EXPECT_EQ(item->Destination()->Kind(), Target_Page);
            total++;
        }
    }
    // The total runs over all pages, so it also catches links that are lost or counted twice on
    // any one of them.
    EXPECT_EQ(total, 16);

    auto attached = OpenPath(CorpusPath("file-attachment-annotation.pdf"));
    ASSERT_TRUE(attached);
    ASSERT_TRUE(attached->PreloadPage(1));
    auto items = attached->GetPageElements(1);
    ASSERT_TRUE(items && !items->empty());
    CollectBytes receiver;
    EXPECT_TRUE((*items)[0]->Destination()->SaveAttachment(receiver));
    EXPECT_FALSE(receiver.bytes.empty());
}

// --- user annotations --------------------------------------------------------------------------

struct SavedAnnot {
    std::string subtype;
    std::vector<float> quads;
    std::vector<float> colour;
    // When this stays false, the three members below are left empty, so a test checks it before
    // looking at them.
    bool hasAppearance = false;
    std::vector<float> bbox;
    std::vector<float> matrix;
    std::string content;
};

// A missing entry has array length 0 in MuPDF and gives an empty vector. That is how a test sees
// that there is no /Matrix.
std::vector<float> Numbers(fz_context* ctx, pdf_obj* array) {
    std::vector<float> out;
    for (int i = 0; i < pdf_array_len(ctx, array); i++) out.push_back(pdf_to_real(ctx, pdf_array_get(ctx, array, i)));
    return out;
}

// The annotations of a page of a saved file, read back with the library itself.
std::vector<SavedAnnot> ReadBackAnnotations(const std::string& path, int pageIndex, const char* password = "") {
    std::vector<SavedAnnot> out;
    // A context of its own keeps the check independent of the engine under test: only what reached
    // the file counts.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document* doc = nullptr;
    // fz_try is built on setjmp, so a local changed inside it may hold an old value after an
    // error. This keeps doc correct for the drop in fz_always.
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        // An encrypted file has to be unlocked before its strings and streams can be read. The
        // empty default fits files with an empty user password.
        pdf_authenticate_password(ctx, doc, password);
        // Page indices count from 0 here, while the engine's page numbers count from 1: index 1 is
        // page 2.
        pdf_obj* annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, pageIndex), PDF_NAME(Annots));
        for (int i = 0; i < pdf_array_len(ctx, annots); i++) {
            pdf_obj* a = pdf_array_get(ctx, annots, i);
            SavedAnnot s;
            s.subtype = pdf_to_name(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)));
            s.quads = Numbers(ctx, pdf_dict_get(ctx, a, PDF_NAME(QuadPoints)));
            s.colour = Numbers(ctx, pdf_dict_get(ctx, a, PDF_NAME(C)));
            pdf_obj* ap = pdf_dict_getp(ctx, a, "AP/N");
            s.hasAppearance = ap != nullptr;
            if (ap) {
                s.bbox = Numbers(ctx, pdf_dict_get(ctx, ap, PDF_NAME(BBox)));
                s.matrix = Numbers(ctx, pdf_dict_get(ctx, ap, PDF_NAME(Matrix)));
                fz_buffer* buf = pdf_load_stream(ctx, ap);
                unsigned char* data = nullptr;
                size_t n = fz_buffer_storage(ctx, buf, &data);
                // The data pointer leads into the buffer, so the content is copied before the
                // buffer is dropped.
                s.content.assign(reinterpret_cast<char*>(data), n);
                fz_drop_buffer(ctx, buf);
            }
            out.push_back(s);
        }
    }
    // Runs on success and on error alike, and before the context goes, which dropping the document
    // still needs.
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    // After an error nothing is returned, so a partly read list cannot pass for the page's
    // annotations.
    fz_catch(ctx) { out.clear(); }
    fz_drop_context(ctx);
    return out;
}

// Gives a test a fresh folder for its copies and removes it with everything in it at the end of
// the scope.
class TempFolder {
public:
    TempFolder() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vrel-links-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer with
        // a terminating zero.
        buffer.push_back(0);
        // On failure the path stays empty, and the destructor then has nothing to remove.
        if (mkdtemp(buffer.data())) path = buffer.data();
    }
    ~TempFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

// The list lives only until this function returns, so setting the annotations and writing the copy
// belong together in one call.
bool SaveWith(PdfEngine& engine, const std::vector<UserAnnotation>& annotations, const std::string& target) {
    UserAnnotationList list;
    for (const UserAnnotation& a : annotations) list.AddLast(a);
    engine.SetUserAnnotations(&list);
    std::u16string wide = ToWideString(target);
    bool ok = engine.WriteCopyTo(wide.c_str(), true);
    // A failed save alone says little, so the engine's warnings are added to the test output to
    // show the reason.
    if (!ok)
        for (const std::string& w : engine.RecentWarnings()) ADD_FAILURE() << "warning: " << w;
    return ok;
}

// The rectangle is in page coordinates with y running down, as for elements, and not in PDF space.
// The last colour value is the opacity, 255 being solid.
UserAnnotation Annot(int kind, int pageNo, RectDbl rect, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    UserAnnotation annot;
    annot.kind = kind;
    annot.pageNo = pageNo;
    annot.rect = rect;
    annot.color[0] = r;
    annot.color[1] = g;
    annot.color[2] = b;
    annot.color[3] = a;
    return annot;
}

// The size is checked first because the loop indexes both vectors. The ASSERT leaves only this
// helper, so the calling test goes on after a mismatch.
void ExpectNumbers(const std::vector<float>& got, const std::vector<float>& expected, const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], expected[i], 0.01) << what << " [" << i << "]";
}

// One plain page and one page turned by 90 degrees get an annotation each, so both ways of placing
// an appearance are covered in one save.
TEST(PdfUserAnnotationsTest, SavedIncrementallyWithQuadPointsColourAndAppearance) {
    PdfFixture f = PdfFixture::WithPages({"/MediaBox [0 0 200 100]", "/MediaBox [0 0 200 100] /Rotate 90"});
    std::string original = f.Bytes();
    TempPdfFile source("annotate.pdf", original);
    TempFolder folder;
    auto engine = OpenPath(source.path);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine->CanAnnotate(true));
    std::string target = folder.path + "/copy.pdf";
    ASSERT_TRUE(SaveWith(*engine,
                         {Annot(UserAnnotation_Highlight, 1, RectDbl(10, 20, 30, 10), 255, 0, 0, 128),
                          Annot(UserAnnotation_Underline, 2, RectDbl(10, 20, 30, 10), 0, 0, 255, 255),
                          Annot(7, 1, RectDbl(0, 0, 5, 5), 0, 0, 0, 255)},
                         target));
    std::string copy = ReadFile(target);
    ASSERT_GT(copy.size(), original.size());
    // An incremental save only appends. Any change within the original length would mean that the
    // file was rewritten.
    EXPECT_EQ(copy.compare(0, original.size(), original), 0) << "the original bytes are a prefix of the copy";

    std::vector<SavedAnnot> first = ReadBackAnnotations(target, 0);
    ASSERT_EQ(first.size(), 1u) << "kinds other than 1 to 4 are not written";
    EXPECT_EQ(first[0].subtype, "Highlight");
    // Page rectangle (10, 20)-(40, 30) is PDF (10, 70)-(40, 80) on this 100-high page.
    ExpectNumbers(first[0].quads, {10, 80, 40, 80, 10, 70, 40, 70}, "highlight quads");
    // Colour bytes are scaled from 0..255 to 0..1. The alpha of 128 is not part of /C, which has
    // three numbers.
    ExpectNumbers(first[0].colour, {1, 0, 0}, "highlight colour");
    ASSERT_TRUE(first[0].hasAppearance);
    // The box starts at its own origin and takes only the size of the rectangle, not its place on
    // the page.
    ExpectNumbers(first[0].bbox, {0, 0, 30, 10}, "highlight box");
    // An upright page needs no rotation, so no matrix is written.
    EXPECT_TRUE(first[0].matrix.empty());
    // A highlight is a filled rectangle, "re f"; the underline further down is a stroked line, " l
    // S".
    EXPECT_NE(first[0].content.find("re f"), std::string::npos) << first[0].content;

    std::vector<SavedAnnot> second = ReadBackAnnotations(target, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].subtype, "Underline");
    ExpectNumbers(second[0].colour, {0, 0, 1}, "underline colour");
    ASSERT_TRUE(second[0].hasAppearance);
    // In PDF space the rectangle is 10 wide and 30 high; the box takes the turned size.
    ExpectNumbers(second[0].bbox, {0, 0, 30, 10}, "width and height swapped on a quarter turn");
    // This matrix sends (x, y) to (-y, x), a quarter turn. The 30 x 10 box thereby covers 10 x 30
    // in PDF space, the shape of the rectangle on the turned page.
    ExpectNumbers(second[0].matrix, {0, 1, -1, 0, 0, 0}, "rotation matrix");
    EXPECT_NE(second[0].content.find(" l S"), std::string::npos) << second[0].content;
}

// An alpha of 64 is 64 / 255 = 0.251. Rounded to a whole number it would be 0 and the highlight
// would be invisible.
TEST(PdfUserAnnotationsTest, AppearanceKeepsTheOpacityFraction) {
    TempPdfFile source("opacity.pdf", PdfFixture::WithPages({"/MediaBox [0 0 200 100]"}).Bytes());
    TempFolder folder;
    auto engine = OpenPath(source.path);
    ASSERT_TRUE(engine);
    std::string target = folder.path + "/copy.pdf";
    ASSERT_TRUE(SaveWith(*engine, {Annot(UserAnnotation_Highlight, 1, RectDbl(10, 20, 30, 10), 255, 255, 0, 64)}, target));
    std::string copy = ReadFile(target);
    // Searching the raw bytes works because the appended graphics state is plain text in the file.
    size_t at = copy.find("/ca ");
    ASSERT_NE(at, std::string::npos);
    // Adding 4 skips "/ca " itself, so the conversion starts at the number.
    EXPECT_NEAR(std::atof(copy.c_str() + at + 4), 0.251, 0.001) << "a quarter-opaque highlight must not vanish";
}

TEST(PdfUserAnnotationsTest, EncryptedDocumentGetsEmptyAppearances) {
    std::string source = CorpusPath("encrypted-rc4-40-empty-user-password.pdf");
    TempFolder folder;
    auto engine = OpenPath(source);
    ASSERT_TRUE(engine);
    std::string target = folder.path + "/copy.pdf";
    ASSERT_TRUE(SaveWith(*engine, {Annot(UserAnnotation_StrikeOut, 1, RectDbl(10, 20, 30, 10), 0, 128, 0, 255)}, target));
    std::string original = ReadFile(source), copy = ReadFile(target);
    // The copy of an encrypted file must be an append as well, leaving the encrypted part
    // untouched.
    EXPECT_EQ(copy.compare(0, original.size(), original), 0);
    std::vector<SavedAnnot> annots = ReadBackAnnotations(target, 0);
    ASSERT_FALSE(annots.empty());
    // The sample may have annotations of its own; the new one is the last of the page.
    EXPECT_EQ(annots.back().subtype, "StrikeOut");
    // The annotation is still written, but without an appearance stream.
    EXPECT_FALSE(annots.back().hasAppearance);
}

TEST(PdfUserAnnotationsTest, NothingToSaveAndDirectPageObjects) {
    TempPdfFile source("plain.pdf", PdfFixture::WithPages({"/MediaBox [0 0 200 100]"}).Bytes());
    TempFolder folder;
    auto engine = OpenPath(source.path);
    ASSERT_TRUE(engine);
    std::string target = folder.path + "/copy.pdf";
    // An empty list still produces a file, and nothing at all may be appended to it.
    ASSERT_TRUE(SaveWith(*engine, {}, target));
    EXPECT_EQ(ReadFile(target), ReadFile(source.path)) << "without annotations the copy is the original";

    // Written by hand because the page has to stand directly inside /Kids. In the documents from
    // WithPages each page is an object with its own number, which other objects can refer to.
    PdfFixture direct;
    direct.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    direct.Add(2, "<< /Type /Pages /Kids [<< /Type /Page /MediaBox [0 0 200 100] >>] /Count 1 >>");
    auto directEngine = OpenBytes(direct.Bytes());
    ASSERT_TRUE(directEngine);
    // The same document gives both answers, so the result depends on the argument and not on the
    // document alone.
    EXPECT_TRUE(directEngine->CanAnnotate(false));
    EXPECT_FALSE(directEngine->CanAnnotate(true)) << "a direct page object cannot carry a reference from /P";
}

} // namespace
