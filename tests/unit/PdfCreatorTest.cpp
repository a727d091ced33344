// PdfCreator output read back with MuPDF and poppler's pdfimages: page sizes, image encodings,
// embedded bytes, flattening and Info entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "ImageTestSupport.h"
#include "PdfCreator.h"
#include "utils/TextUtils.h"

using namespace Gdiplus;
using namespace imagetest;

namespace {

// Writes PDFs with PdfCreator and reads them back to compare page sizes, image encodings, pixels
// and Info strings with what went in. The usual path is to make or load an image, add it as a
// page, write the file into a TempDir and let ReadPdf turn it into plain PdfContents, which holds
// no MuPDF objects. Two tests also ask poppler's pdfimages, a second reader independent of MuPDF.
// The TempDir removes its directory when the test ends, so files must be read before that.
class TempDir {
public:
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/vrel-pdfcreator-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~TempDir() {
        // Skipped when no directory could be made, since path is then empty.
        if (!path.empty()) CommandOutput("rm -rf '" + path + "'");
    }
    std::string File(const char* name) const { return path + "/" + name; }
    std::string path;
};

std::u16string Wide(const std::string& s) { return ToWideString(s); }

// What a written PDF holds, read back with MuPDF.
struct PdfPage {
    // In points, taken from the MediaBox; one point is 1/72 inch.
    float width = 0, height = 0;
    std::string filter;      // of the page's image
    std::string colorSpace;  // of the page's image
    int bpc = 0;
    std::vector<BYTE> rawStream;  // the image stream as stored (still encoded)
    std::vector<BYTE> rgb;        // the decoded image, R, G, B
    int imageWidth = 0, imageHeight = 0;
};

struct PdfContents {
    // Set only after the pages and Info entries have all been read, so true means that no MuPDF
    // call failed on the way. After an error, pages may still hold those read before it.
    bool opened = false;
    std::vector<PdfPage> pages;
    std::map<std::string, std::string> info;  // raw bytes of each Info string
};

PdfContents ReadPdf(const std::string& path) {
    PdfContents out;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    pdf_document* doc = nullptr;
    // MuPDF reports errors by a long jump back to fz_try. Marking doc keeps its value reliable
    // afterwards, when fz_always has to release it.
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        int count = pdf_count_pages(ctx, doc);
        for (int i = 0; i < count; i++) {
            PdfPage page;
            pdf_obj* pageObj = pdf_lookup_page_obj(ctx, doc, i);
            fz_rect box = pdf_to_rect(ctx, pdf_dict_get(ctx, pageObj, PDF_NAME(MediaBox)));
            page.width = box.x1 - box.x0;
            page.height = box.y1 - box.y0;
            pdf_obj* xobjects = pdf_dict_getp(ctx, pageObj, "Resources/XObject");
            // Looks at the first XObject alone, which is enough for pages made of one image.
            // Without any, the image fields keep their defaults.
            if (pdf_dict_len(ctx, xobjects) > 0) {
                pdf_obj* img = pdf_dict_get_val(ctx, xobjects, 0);
                pdf_obj* filter = pdf_dict_get(ctx, img, PDF_NAME(Filter));
                // A filter may be stored as a name or as an array of names; for an array the first
                // entry is reported.
                page.filter = pdf_to_name(ctx, pdf_is_array(ctx, filter) ? pdf_array_get(ctx, filter, 0) : filter);
                pdf_obj* cs = pdf_dict_get(ctx, img, PDF_NAME(ColorSpace));
                // A colour space that is not a plain name, such as an array, is reported as
                // "other"; an absent one gives an empty string.
                page.colorSpace = pdf_is_name(ctx, cs) ? pdf_to_name(ctx, cs) : (cs ? "other" : "");
                page.bpc = pdf_dict_get_int(ctx, img, PDF_NAME(BitsPerComponent));
                // The raw stream is loaded without undoing the filter, so it can be compared byte
                // for byte with the file that was embedded.
                fz_buffer* raw = pdf_load_raw_stream(ctx, img);
                unsigned char* data = nullptr;
                size_t len = fz_buffer_storage(ctx, raw, &data);
                // Copied because data points into the buffer's own storage, which goes away when
                // the buffer is dropped.
                page.rawStream.assign(data, data + len);
                fz_drop_buffer(ctx, raw);
                fz_image* image = pdf_load_image(ctx, doc, img);
                fz_pixmap* pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
                // Converting to RGB gives grey, RGB and CMYK images one comparable form: a grey
                // value of 128 becomes 128, 128, 128. The final 0 leaves out alpha, so each pixel
                // is exactly three bytes.
                fz_pixmap* rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr,
                                                   fz_default_color_params, 0);
                page.imageWidth = rgb->w;
                page.imageHeight = rgb->h;
                // Copied row by row because stride may be larger than the three bytes per pixel
                // that a row uses.
                for (int y = 0; y < rgb->h; y++)
                    page.rgb.insert(page.rgb.end(), rgb->samples + y * rgb->stride,
                                    rgb->samples + y * rgb->stride + rgb->w * 3);
                fz_drop_pixmap(ctx, rgb);
                fz_drop_pixmap(ctx, pix);
                fz_drop_image(ctx, image);
            }
            out.pages.push_back(page);
        }
        pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
        for (int i = 0; i < pdf_dict_len(ctx, info); i++) {
            size_t len = 0;
            const char* s = pdf_to_string(ctx, pdf_dict_get_val(ctx, info, i), &len);
            // The length is needed because UTF-16 strings contain zero bytes, at which a plain C
            // string would end.
            out.info[pdf_to_name(ctx, pdf_dict_get_key(ctx, info, i))] = std::string(s, len);
        }
        out.opened = true;
    }
    // Runs after success and after an error alike; the context is dropped last because the
    // document depends on it.
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { out.opened = false; }
    fz_drop_context(ctx);
    return out;
}

// A bitmap filled with one colour, optionally with one pixel of another.
std::unique_ptr<Bitmap> SolidBitmap(INT w, INT h, ARGB fill, PixelFormat format = PixelFormat32bppARGB) {
    auto bitmap = std::make_unique<Bitmap>(w, h, format);
    for (INT y = 0; y < h; y++)
        for (INT x = 0; x < w; x++) bitmap->SetPixel(x, y, Color(fill));
    return bitmap;
}

// Only the properties matter here; the remaining overrides give the least answer that satisfies
// the interface. A property missing from props comes back as null, which is how
// TakeEngineProperties learns that there is nothing to write.
class FakeEngine : public DocEngine {
public:
    std::map<DocProperty, std::u16string> props;
    std::unique_ptr<DocEngine> CloneEngine() override { return nullptr; }
    const WCHAR* GetFilePath() override { return nullptr; }
    int GetPageCount() override { return 0; }
    RectDbl GetPageBox(int) override { return RectDbl(); }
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
    OwnedWStr GetDocProperty(DocProperty prop) override {
        auto it = props.find(prop);
        return it == props.end() ? nullptr : CopyWStr(it->second.c_str());
    }
    bool CanAnnotate(bool) override { return false; }
    void SetUserAnnotations(const UserAnnotationList*) override {}
    const WCHAR* GetDefaultExt() override { return u".x"; }
    std::unique_ptr<PageItemList> GetPageElements(int) override { return nullptr; }
    std::unique_ptr<PageItem> GetElementAt(int, PointDbl) override { return nullptr; }
    bool PreloadPage(int) override { return false; }
};

}  // namespace

TEST(PdfCreator, JpegEmbeddedByteForByteAtTheDpiPageSize) {
    TempDir dir;
    std::string jpg = dir.File("in.jpg");
    CommandOutput("/usr/bin/convert -size 600x300 gradient:red-blue -quality 90 '" + jpg + "'");
    std::vector<BYTE> bytes = ReadBytes(jpg);
    // Also catches a machine where the image could not be created, before an empty buffer reaches
    // the creator.
    ASSERT_FALSE(bytes.empty());

    // The page size is pixels * 72 / dpi: 600 by 300 pixels at 300 dpi give 144 by 72 points. For
    // this file a dpi of 0 leads to the same page as 72.
    struct Case {
        float dpi;
        float width, height;
    } cases[] = {{300, 144, 72}, {0, 600, 300}, {72, 600, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        PdfCreator creator;
        ASSERT_TRUE(creator.AddPageFromImageData(bytes.data(), bytes.size(), c.dpi));
        std::string out = dir.File("jpeg.pdf");
        ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
        PdfContents pdf = ReadPdf(out);
        ASSERT_TRUE(pdf.opened);
        ASSERT_EQ(pdf.pages.size(), 1u);
        EXPECT_FLOAT_EQ(pdf.pages[0].width, c.width);
        EXPECT_FLOAT_EQ(pdf.pages[0].height, c.height);
        EXPECT_EQ(pdf.pages[0].filter, "DCTDecode");
        EXPECT_TRUE(pdf.pages[0].rawStream == bytes);
    }
    // poppler sees the same: one DCT image of the file's size.
    std::string listing = [&] {
        // Each pass of the loop overwrites jpeg.pdf, so this lists the file of the last case.
        // Error output is merged in so that a failed run shows up in the message below.
        std::vector<BYTE> o = CommandOutput("/usr/bin/pdfimages -list '" + dir.File("jpeg.pdf") + "' 2>&1");
        return std::string(o.begin(), o.end());
    }();
    EXPECT_NE(listing.find("600   300  rgb     3   8  jpeg"), std::string::npos) << listing;
}

// Grey and CMYK JPEGs keep their own colour space, so viewers draw them right.
TEST(PdfCreator, JpegColourSpacesSurviveEmbedding) {
    struct Case {
        const char* file;
        const char* colorSpace;
    } cases[] = {{"jpeg/cmyk-adobe.jpg", "DeviceCMYK"}, {"jpeg/baseline-ijg-testorig.jpg", "DeviceRGB"}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<BYTE> bytes = ReadBytes(CorpusDir() + "/" + c.file);
        PdfCreator creator;
        ASSERT_TRUE(creator.AddPageFromImageData(bytes.data(), bytes.size(), 96));
        std::string out = dir.File("c.pdf");
        ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
        PdfContents pdf = ReadPdf(out);
        ASSERT_EQ(pdf.pages.size(), 1u);
        EXPECT_EQ(pdf.pages[0].colorSpace, c.colorSpace);
        EXPECT_TRUE(pdf.pages[0].rawStream == bytes);
        // Drawn from the PDF, the page looks like the JPEG decoded directly.
        std::unique_ptr<Bitmap> direct(new Bitmap(bytes.data(), bytes.size()));
        ASSERT_EQ(direct->GetLastStatus(), Ok);
        // Name and bytes can be right while the colours are still drawn inverted, which this
        // comparison would reveal. The allowance of 4 leaves room for small differences between
        // two decoders.
        EXPECT_LE(MeanAbsoluteDifference(pdf.pages[0].rgb, FlattenedRgb(*direct)), 4.0);
    }
}

TEST(PdfCreator, Jpeg2000EmbeddedAsJpx) {
    std::vector<BYTE> bytes = ReadBytes(CorpusDir() + "/jp2/test-card-lossless.jp2");
    TempDir dir;
    PdfCreator creator;
    ASSERT_TRUE(creator.AddPageFromImageData(bytes.data(), bytes.size(), 96));
    std::string out = dir.File("jp2.pdf");
    ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
    PdfContents pdf = ReadPdf(out);
    ASSERT_EQ(pdf.pages.size(), 1u);
    EXPECT_EQ(pdf.pages[0].filter, "JPXDecode");
    EXPECT_TRUE(pdf.pages[0].rawStream == bytes);
    // At 96 dpi, 480 by 360 points correspond to 640 by 480 pixels.
    EXPECT_FLOAT_EQ(pdf.pages[0].width, 480);
    EXPECT_FLOAT_EQ(pdf.pages[0].height, 360);
}

TEST(PdfCreator, BitmapsBecomeGreyOrRgbFlateImagesOnWhite) {
    // The colour space follows from the pixels after they are laid on white. Black with alpha 0x80
    // lets 255 - 128 = 127 of the white through on each channel, so the result is still grey.
    struct Case {
        const char* name;
        ARGB fill;
        bool oddPixel;  // one pixel of pure red
        const char* colorSpace;
        BYTE firstPixel[3];
    } cases[] = {
        {"all grey", 0xFF808080, false, "DeviceGray", {128, 128, 128}},
        {"one coloured pixel", 0xFF808080, true, "DeviceRGB", {128, 128, 128}},
        {"transparent flattens to white", 0x00000000, false, "DeviceGray", {255, 255, 255}},
        {"half-transparent black", 0x80000000, false, "DeviceGray", {127, 127, 127}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 7 gives rows of 7 or 21 bytes, neither a multiple of 4, so padding between
        // rows that slipped into the image would shift the pixels.
        std::unique_ptr<Bitmap> bitmap = SolidBitmap(7, 5, c.fill);
        // The red pixel is the very last one, so a search for colour that stops early would
        // wrongly settle on grey.
        if (c.oddPixel) bitmap->SetPixel(6, 4, Color(255, 255, 0, 0));
        PdfCreator creator;
        ASSERT_TRUE(creator.AddPageFromBitmap(bitmap.get(), 72));
        std::string out = dir.File("bitmap.pdf");
        ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
        PdfContents pdf = ReadPdf(out);
        ASSERT_EQ(pdf.pages.size(), 1u);
        const PdfPage& page = pdf.pages[0];
        EXPECT_EQ(page.filter, "FlateDecode");
        EXPECT_EQ(page.colorSpace, c.colorSpace);
        EXPECT_EQ(page.bpc, 8);
        EXPECT_FLOAT_EQ(page.width, 7);
        EXPECT_FLOAT_EQ(page.height, 5);
        // Must hold before the indexing below: 7 * 5 * 3 = 105 bytes, with the last pixel at 102.
        ASSERT_EQ(page.rgb.size(), size_t(7 * 5 * 3));
        for (int i = 0; i < 3; i++) EXPECT_NEAR(page.rgb[size_t(i)], c.firstPixel[i], 1);
        if (c.oddPixel) {
            size_t last = page.rgb.size() - 3;
            EXPECT_EQ(page.rgb[last], 255);
            EXPECT_EQ(page.rgb[last + 1], 0);
        }
    }
}

TEST(PdfCreator, BitmapDpiZeroTakesTheBitmapResolution) {
    std::unique_ptr<Bitmap> bitmap = SolidBitmap(300, 150, 0xFF000000, PixelFormat24bppRGB);
    bitmap->SetResolution(150, 150);
    TempDir dir;
    PdfCreator creator;
    ASSERT_TRUE(creator.AddPageFromBitmap(bitmap.get(), 0));
    // An explicit dpi wins over the bitmap's own resolution. The same 300 pixels are 2 inches or
    // 144 points at the stored 150 dpi, but 1 inch or 72 points at 300.
    ASSERT_TRUE(creator.AddPageFromBitmap(bitmap.get(), 300));
    std::string out = dir.File("dpi.pdf");
    ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
    PdfContents pdf = ReadPdf(out);
    ASSERT_EQ(pdf.pages.size(), 2u);
    EXPECT_FLOAT_EQ(pdf.pages[0].width, 144);
    EXPECT_FLOAT_EQ(pdf.pages[0].height, 72);
    EXPECT_FLOAT_EQ(pdf.pages[1].width, 72);
    EXPECT_FLOAT_EQ(pdf.pages[1].height, 36);
}

TEST(PdfCreator, PngThroughImageDataIsDecodedAndPoppleSeesGrey) {
    TempDir dir;
    std::string png = dir.File("grey.png");
    // The file is forced to three colour channels although every pixel is grey. The single
    // component expected below therefore has to come from examining the pixels, not from the
    // format of the file.
    CommandOutput("/usr/bin/convert -size 40x20 gradient:black-white -type TrueColor 'PNG24:" + png + "'");
    std::vector<BYTE> bytes = ReadBytes(png);
    ASSERT_FALSE(bytes.empty());
    PdfCreator creator;
    ASSERT_TRUE(creator.AddPageFromImageData(bytes.data(), bytes.size(), 0));
    std::string out = dir.File("png.pdf");
    ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
    std::vector<BYTE> o = CommandOutput("/usr/bin/pdfimages -list '" + out + "' 2>&1");
    std::string listing(o.begin(), o.end());
    EXPECT_NE(listing.find("40    20  gray    1   8  image"), std::string::npos) << listing;
}

TEST(PdfCreator, InfoEntriesAsciiOrUtf16) {
    // Plain ASCII text is stored as it is; anything else becomes big-endian UTF-16 behind the mark
    // FE FF. The author's six characters thus take 2 + 6 * 2 = 14 bytes. A tab is enough to force
    // UTF-16 as well. Some literals are split because a hex escape would otherwise swallow a
    // following letter such as "e" or "a".
    struct Case {
        DocProperty prop;
        std::u16string value;
        const char* key;
        std::string bytes;  // empty: not written
    } cases[] = {
        {DocProperty_Title, u"Plain Title", "Title", "Plain Title"},
        {DocProperty_Author, u"J\u00e9r\u00f4me", "Author", std::string("\xFE\xFF\x00J\x00\xE9\x00r\x00\xF4\x00m\x00" "e", 14)},
        {DocProperty_Rights, u"(c) 2001", "Copyright", "(c) 2001"},
        {DocProperty_Modified, u"2001:02:03 04:05:06", "ModDate", "2001:02:03 04:05:06"},
        {DocProperty_Creator, u"Scanner", "Creator", "Scanner"},
        {DocProperty_Subject, u"tab\there", "Subject", std::string("\xFE\xFF\x00t\x00" "a\x00" "b\x00\t\x00h\x00" "e\x00r\x00" "e", 18)},
    };
    TempDir dir;
    PdfCreator creator;
    std::unique_ptr<Bitmap> bitmap = SolidBitmap(2, 2, 0xFFFFFFFF);
    ASSERT_TRUE(creator.AddPageFromBitmap(bitmap.get(), 72));
    for (const Case& c : cases) EXPECT_TRUE(creator.WriteInfoEntry(c.prop, c.value.c_str())) << c.key;
    // Properties without an Info key are refused.
    EXPECT_FALSE(creator.WriteInfoEntry(DocProperty_Created, u"2001"));
    EXPECT_FALSE(creator.WriteInfoEntry(DocProperty_Producer, u"x"));
    std::string out = dir.File("info.pdf");
    ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
    PdfContents pdf = ReadPdf(out);
    ASSERT_TRUE(pdf.opened);
    // A missing key makes the map insert an empty string, so the comparison fails with a message
    // and nothing crashes.
    for (const Case& c : cases) EXPECT_EQ(pdf.info[c.key], c.bytes) << c.key;
    EXPECT_EQ(pdf.info.count("CreationDate"), 0u);
}

TEST(PdfCreator, TakeEnginePropertiesWritesWhatTheEngineHas) {
    FakeEngine engine;
    engine.props[DocProperty_Author] = u"Ann Author";
    engine.props[DocProperty_Created] = u"2001";  // cannot be written, and is not asked for
    TempDir dir;
    PdfCreator creator;
    std::unique_ptr<Bitmap> bitmap = SolidBitmap(2, 2, 0xFFFFFFFF);
    ASSERT_TRUE(creator.AddPageFromBitmap(bitmap.get(), 72));
    // Returns true although the engine has a creation date that has no Info key: such a property
    // does not count as a failure.
    EXPECT_TRUE(creator.TakeEngineProperties(&engine));
    std::string out = dir.File("props.pdf");
    ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
    PdfContents pdf = ReadPdf(out);
    EXPECT_EQ(pdf.info["Author"], "Ann Author");
    // Asked with count because indexing would insert the key. A property the engine lacks must
    // leave no entry at all, not an empty one.
    EXPECT_EQ(pdf.info.count("Title"), 0u);
    EXPECT_EQ(pdf.info.count("CreationDate"), 0u);
}

TEST(PdfCreator, FailuresAreFalse) {
    PdfCreator creator;
    const BYTE garbage[] = "not an image at all, just text";
    EXPECT_FALSE(creator.AddPageFromImageData(garbage, sizeof(garbage), 96));
    // A JPEG signature over broken data cannot become a page.
    const BYTE brokenJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(creator.AddPageFromImageData(brokenJpeg, sizeof(brokenJpeg), 96));
    EXPECT_FALSE(creator.AddPageFromBitmap(nullptr, 96));
    EXPECT_FALSE(creator.AddPageFromHBitmap(nullptr, 10, 10, 96));
    std::unique_ptr<Bitmap> bitmap = SolidBitmap(2, 2, 0xFFFFFFFF);
    ASSERT_TRUE(creator.AddPageFromBitmap(bitmap.get(), 72));
    // The directory does not exist, so writing fails; the creator must remain usable, as the
    // second write below shows.
    EXPECT_FALSE(creator.WritePdfFile(u"/nonexistent-dir-vrel/x/out.pdf"));
    // The page added before the failures is still there.
    TempDir dir;
    std::string out = dir.File("after.pdf");
    ASSERT_TRUE(creator.WritePdfFile(Wide(out).c_str()));
    // One page means that none of the four refused additions left an empty page behind and that
    // the failed write did not use up the document.
    EXPECT_EQ(ReadPdf(out).pages.size(), 1u);
}
