// The font cache, the two GDI+ measuring algorithms, CountFittingChars and the painters.
#include "layout/TextPainter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Gdiplus;

namespace {

// Compares text measuring and drawing with numbers worked out from font units, or with a second
// run. The tests take fonts from a shared cache through AcquireFont, then either borrow a
// per-thread Graphics for measuring or draw on a Canvas and read the ink back from its pixels.
// Painters are given a font before they measure and a text colour before they draw. Because fonts
// and widths are shared state, two tests compare eight threads with a single one.
constexpr double kEm10 = 40.0 / 3;  // 10 points at 96 DPI, in pixels

// Keeps only the low byte of each unit, which is enough for the ASCII names and texts here. Null
// gives an empty string, so a null name and "" look alike in the result.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; s++) out += char(*s);
    return out;
}

// Counts UTF-16 units up to the terminating zero, so null must not be passed.
int Length(const char16_t* s) { return int(std::char_traits<char16_t>::length(s)); }

// A white bitmap with a Graphics set up as the e-book pages are.
struct Canvas {
    // Declared before graphics, which draws on it: members are built in this order and destroyed
    // in reverse.
    Bitmap bitmap;
    Graphics graphics;
    Canvas(int w, int h) : bitmap(w, h, PixelFormat32bppARGB), graphics(&bitmap) {
        ApplyDrawingQuality(&graphics);
        graphics.Clear(Color(0xFFFFFFFF));
    }
    // Grey level (0 black .. 255 white) of every pixel, rows top to bottom.
    std::vector<BYTE> Grey() {
        // Pending drawing must reach the bitmap before its pixels are locked.
        graphics.Flush();
        UINT w = bitmap.GetWidth(), h = bitmap.GetHeight();
        std::vector<BYTE> grey(size_t(w) * h);
        BitmapData data{};
        Rect all(0, 0, INT(w), INT(h));
        if (bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data) != Ok) return grey;
        for (UINT y = 0; y < h; y++) {
            // The stride is signed and can be negative for a bottom-up bitmap; without the cast,
            // multiplying it by the unsigned y would wrap.
            const BYTE* row = static_cast<const BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride;
            for (UINT x = 0; x < w; x++) grey[y * w + x] = BYTE((row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2]) / 3);
        }
        bitmap.UnlockBits(&data);
        return grey;
    }
    // Columns [first, last) that hold a pixel darker than mid grey; first > last when none.
    std::pair<int, int> InkColumns() {
        std::vector<BYTE> grey = Grey();
        int w = int(bitmap.GetWidth()), h = int(bitmap.GetHeight());
        // Start values that the first dark pixel replaces; a blank bitmap returns them unchanged,
        // as {w, -1}.
        int first = w, last = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (grey[size_t(y) * w + x] < 128) first = std::min(first, x), last = std::max(last, x + 1);
        return {first, last};
    }
};

// The width GDI+ itself reports, without the corrections that MeasureByRanges adds, as a base to
// compare with.
RectF RawTypographicWidth(Graphics* g, Font* font, const char16_t* text) {
    StringFormat format(StringFormat::GenericTypographic());
    // Without this flag trailing spaces are left out, and "word " would measure the same as
    // "word".
    format.SetFormatFlags(format.GetFormatFlags() | StringFormatFlagsMeasureTrailingSpaces);
    CharacterRange range(0, Length(text));
    format.SetMeasurableCharacterRanges(1, &range);
    Region region;
    g->MeasureCharacterRanges(text, Length(text), font, RectF(0, 0, 0, 0), &format, 1, &region);
    RectF bounds;
    region.GetBounds(&bounds, g);
    return bounds;
}

}  // namespace

// The key is the name, size and style exactly as asked for: 10.0001 isn't 10, georgia isn't
// Georgia and null isn't "". An equal request must give the same pointer, so that callers share
// one Font.
TEST(TextPainter, FontCacheIdentity) {
    struct Request {
        const char16_t* name;
        float size;
        FontStyleBits style;
    };
    struct Case {
        Request a, b;
        bool same;
    };
    const Case cases[] = {
        {{u"Georgia", 10, FontStyleBits_Regular}, {u"Georgia", 10, FontStyleBits_Regular}, true},
        {{u"Georgia", 10, FontStyleBits_Regular}, {u"Georgia", 10.0001f, FontStyleBits_Regular}, false},
        {{u"Georgia", 10, FontStyleBits_Regular}, {u"georgia", 10, FontStyleBits_Regular}, false},  // case-sensitive
        {{u"Georgia", 10, FontStyleBits_Regular}, {u"Georgia", 10, FontStyleBits_Bold}, false},
        {{u"Georgia", 12, FontStyleBits_Bold | FontStyleBits_Italic},
         {u"Georgia", 12, FontStyleBits_Bold | FontStyleBits_Italic},
         true},
        {{nullptr, 10, FontStyleBits_Regular}, {nullptr, 10, FontStyleBits_Regular}, true},
        {{nullptr, 10, FontStyleBits_Regular}, {u"", 10, FontStyleBits_Regular}, false},
        {{u"No Such Family 7731", 9, FontStyleBits_Regular}, {u"No Such Family 7731", 9, FontStyleBits_Regular}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.a.name) + " " + std::to_string(c.a.size) + " / " + Narrow(c.b.name) + " " +
                     std::to_string(c.b.size));
        FontCacheEntry* a = AcquireFont(c.a.name, c.a.size, c.a.style);
        FontCacheEntry* b = AcquireFont(c.b.name, c.b.size, c.b.style);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(c.same, a == b);
        // The entry keeps the requested name even when another family stands in for it; otherwise
        // the next request for that name would not find it.
        EXPECT_EQ(Narrow(c.b.name), Narrow(b->name.get()));
        // Narrow turns null into "", so the null name has to be told apart here.
        EXPECT_EQ(c.b.name == nullptr, b->name == nullptr);
        EXPECT_EQ(c.b.size, b->size);
        EXPECT_EQ(c.b.style, b->style);
        ASSERT_TRUE(b->font);
        // Works because FontStyleBits_Bold and GDI+'s FontStyleBold are the same bit.
        EXPECT_EQ(c.b.style & FontStyleBits_Bold, b->font->GetStyle() & FontStyleBold);
    }
}

TEST(TextPainter, UnknownFamilyBecomesSansSerif) {
    FontCacheEntry* entry = AcquireFont(u"No Such Family 7731", 11, FontStyleBits_Regular);
    ASSERT_TRUE(entry && entry->font);
    FontFamily family;
    ASSERT_EQ(Ok, entry->font->GetFamily(&family));
    WCHAR name[LF_FACESIZE];
    ASSERT_EQ(Ok, family.GetFamilyName(name));
    EXPECT_EQ("DejaVu Sans", Narrow(name));
    Graphics* g = BorrowScratchGraphics();
    // Shows that a usable face is behind the replacement: for four characters the correction alone
    // would give only 1.8 pixels.
    EXPECT_GT(MeasureByRanges(g, entry->font.get(), u"word", 4).Width, 10);
    ReturnScratchGraphics(g);
}

// A size no font can have gives the most recent entry instead of failing.
TEST(TextPainter, UnusableSizeGivesTheNewestEntry) {
    // This size and style occur nowhere else in the file, so the call adds an entry instead of
    // finding an older one.
    FontCacheEntry* newest = AcquireFont(u"Times New Roman", 13.5f, FontStyleBits_Italic);
    ASSERT_NE(nullptr, newest);
    // None of the three bad sizes may leave an entry behind, or the next request would no longer
    // get newest.
    EXPECT_EQ(newest, AcquireFont(u"Georgia", 0, FontStyleBits_Regular));
    EXPECT_EQ(newest, AcquireFont(u"Georgia", NAN, FontStyleBits_Regular));
    EXPECT_EQ(newest, AcquireFont(u"Georgia", -4, FontStyleBits_Regular));
}

TEST(TextPainter, MeasureByRangesCorrection) {
    Graphics* g = BorrowScratchGraphics();
    Font* times = AcquireFont(u"Times New Roman", 10, FontStyleBits_Regular)->font.get();
    // No text means no width: the fixed 1 pixel of the correction is not added.
    RectF empty = MeasureByRanges(g, times, u"", 0);
    EXPECT_EQ(0, empty.Width);
    EXPECT_EQ(0, empty.Height);
    struct Case {
        const char16_t* text;
        double rawUnits;  // Times New Roman advances per 2048 units per em
    };
    const Case cases[] = {
        {u"Hello world", 1479 + 909 + 569 + 569 + 1024 + 512 + 1479 + 1024 + 682 + 569 + 1024},
        {u"word ", 1479 + 1024 + 682 + 1024 + 512},  // the trailing space counts
        {u"l", 569},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        RectF raw = RawTypographicWidth(g, times, c.text);
        // At 40/3 pixels per em, "l" is 569 / 2048 * 13.33 = 3.70 pixels wide.
        EXPECT_NEAR(c.rawUnits / 2048 * kEm10, raw.Width, 0.01);
        RectF measured = MeasureByRanges(g, times, c.text, Length(c.text));
        // The correction adds 0.2 pixel per character plus 1, so "l" grows from 3.70 to 4.90.
        EXPECT_NEAR(raw.Width + 0.2 * Length(c.text) + 1, measured.Width, 1e-3);
        // The height is the font's line height, 2355 units or 15.33 pixels, whatever the text.
        EXPECT_NEAR(2355.0 / 2048 * kEm10, measured.Height, 0.005);
    }
    ReturnScratchGraphics(g);
}

TEST(TextPainter, MeasureByStringCorrection) {
    Graphics* g = BorrowScratchGraphics();
    struct Case {
        const char16_t* family;
        FontStyleBits style;
        const char16_t* text;
        // The factor is 1 less the average allowance per character, times 0.99. "ill" has 0.6 over
        // three characters, so 0.8 * 0.99 = 0.792. Spaces count in the length, which is why "I,
        // t!" divides by 5.
        double factor;  // applied to GDI+'s width
    };
    const Case cases[] = {
        // i and l count 0.2 each; !, comma, period, I, f and t 0.1.
        {u"Georgia", FontStyleBits_Regular, u"ill", (1 - 0.6 / 3) * 0.99},
        {u"Times New Roman", FontStyleBits_Bold, u"fit.", (1 - 0.5 / 4) * 0.99},
        {u"Arial", FontStyleBits_Regular, u"I, t!", (1 - 0.4 / 5) * 0.99},
        {u"Georgia", FontStyleBits_Regular, u"now", 0.99},
        {u"Georgia", FontStyleBits_Regular, u"Functionality", (1 - 0.8 / 13) * 0.99},
        {u"Courier New", FontStyleBits_Regular, u"ill", 1},  // exempt: monospaced by name
        {u"Georgia", FontStyleBits_Italic, u"ill", 1},       // exempt: italic
        {u"monospace", FontStyleBits_Regular, u"ill", 1},    // "DejaVu Sans Mono" ends in Mono
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.family) + " " + Narrow(c.text));
        Font* font = AcquireFont(c.family, 10, c.style)->font.get();
        RectF raw;
        // A null format means the default one, which pads the text on both sides; the typographic
        // measurement below goes without that padding.
        ASSERT_EQ(Ok, g->MeasureString(c.text, Length(c.text), font, RectF(0, 0, 0, 0), nullptr, &raw));
        RectF measured = MeasureByString(g, font, c.text, Length(c.text));
        // Never narrower than where the drawn glyphs end: one padding (half of what GDI+ adds
        // to the typographic width) in from the end of the box.
        RectF typographic;
        ASSERT_EQ(Ok, g->MeasureString(c.text, Length(c.text), font, RectF(0, 0, 0, 0),
                                       StringFormat::GenericTypographic(), &typographic));
        double glyphsEnd = raw.Width - (raw.Width - typographic.Width) / 2;
        // With a raw width of 20 and a typographic one of 15, the glyphs end at 17.5. A factor of
        // 0.792 would give 15.84, so 17.5 is expected. Exempt fonts keep the raw width.
        double expected = c.factor == 1 ? raw.Width : std::max(raw.Width * c.factor, glyphsEnd);
        EXPECT_NEAR(expected, measured.Width, 1e-3);
        // The height shrinks to 95% for the exempt fonts too.
        EXPECT_NEAR(raw.Height * 0.95, measured.Height, 1e-3);
    }
    ReturnScratchGraphics(g);
}

TEST(TextPainter, CountFittingChars) {
    Graphics* g = BorrowScratchGraphics();
    for (PainterKind kind : {PainterKind_GdiplusExact, PainterKind_GdiplusQuick, PainterKind_Gdi}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<TextPainter> painter = MakeTextPainter(kind, g, 10, 10);
        ASSERT_NE(nullptr, painter);
        painter->UseFont(AcquireFont(u"Georgia", 10, FontStyleBits_Regular));
        const char16_t* text = u"Antidisestablishmentarianism";
        int n = Length(text);
        float whole = painter->MeasureU16(text, n).Width;
        // The limit is inclusive: a width exactly equal to that of the text still fits.
        EXPECT_EQ(n, CountFittingChars(painter.get(), text, n, whole));
        EXPECT_EQ(n, CountFittingChars(painter.get(), text, n, whole + 50));
        EXPECT_EQ(0, CountFittingChars(painter.get(), text, n, 1));
        EXPECT_EQ(0, CountFittingChars(painter.get(), text, n, -5));
        // In between: the prefix found fits and one more character would not.
        float first = painter->MeasureU16(text, 1).Width;
        EXPECT_EQ(0, CountFittingChars(painter.get(), text, n, first - 0.5f));
        // Starts just above the width of one character and stops below that of the whole text, so
        // the count must lie strictly between 0 and n.
        for (float maxDx = first + 0.5f; maxDx < whole; maxDx += 7.3f) {
            int fit = CountFittingChars(painter.get(), text, n, maxDx);
            ASSERT_GT(fit, 0) << maxDx;
            // Also keeps fit + 1 within the text for the measurement below.
            ASSERT_LT(fit, n) << maxDx;
            EXPECT_LE(painter->MeasureU16(text, fit).Width, maxDx) << maxDx;
            EXPECT_GT(painter->MeasureU16(text, fit + 1).Width, maxDx) << maxDx;
        }
    }
    ReturnScratchGraphics(g);
}

// The size in points is 960 / DPI, which keeps an em at 13.33 pixels: 120 DPI gives 8 points. A
// setting that isn't a number, or one as low as 5, falls back to 10 points.
TEST(TextPainter, DefaultReadingFontSize) {
    struct Case {
        const char* dpi;  // null: no setting
        float size;
    };
    const Case cases[] = {{nullptr, 10}, {"96", 10}, {"120", 8}, {"144", 960.0f / 144}, {"garbage", 10}, {"5", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi ? c.dpi : "unset");
        if (c.dpi) setenv("VREL_SCREEN_DPI", c.dpi, 1);
        else unsetenv("VREL_SCREEN_DPI");
        EXPECT_FLOAT_EQ(c.size, DefaultReadingFontSize());
    }
    // Leaves the variable unset for tests that run later in the same process.
    unsetenv("VREL_SCREEN_DPI");
}

TEST(TextPainter, ScratchGraphicsPerThread) {
    Graphics* mine = BorrowScratchGraphics();
    // Borrowing twice on one thread gives the same object, and each borrow needs its own return.
    // One borrow stays open after the next line, so the other thread can't be handed this object.
    EXPECT_EQ(mine, BorrowScratchGraphics());
    ReturnScratchGraphics(mine);
    Graphics* other = nullptr;
    std::thread([&other] {
        other = BorrowScratchGraphics();
        ReturnScratchGraphics(other);
    }).join();
    EXPECT_NE(mine, other);
    // Many short-lived threads: the pool keeps working (idle entries are dropped).
    for (int i = 0; i < 80; i++) {
        std::thread([] {
            Graphics* g = BorrowScratchGraphics();
            EXPECT_NE(nullptr, g);
            ReturnScratchGraphics(g);
        }).join();
    }
    EXPECT_EQ(mine, BorrowScratchGraphics());
    ReturnScratchGraphics(mine);
    // Three borrows were made on this thread, so this is the third return.
    ReturnScratchGraphics(mine);
}

// Fonts and the width cache are shared between threads: every thread must measure what
// one thread measures alone.
TEST(TextPainter, ConcurrentMeasuring) {
    const char16_t* words[] = {u"alpha", u"beta", u"gamma", u"\u0416\u0443\u043A", u"\u05E9\u05DC\u05D5\u05DD",
                               u"office", u"Wavy", u"\u4E2D\u6587"};
    std::vector<float> expected;
    {
        Graphics* g = BorrowScratchGraphics();
        auto painter = MakeTextPainter(PainterKind_GdiplusQuick, g, 0, 0);
        painter->UseFont(AcquireFont(u"Georgia", 10.25f, FontStyleBits_Regular));
        // Measured before the threads start, so the reference values can't depend on a race. The
        // length -1 means up to the terminating zero.
        for (const char16_t* w : words) expected.push_back(painter->MeasureU16(w, -1).Width);
        ReturnScratchGraphics(g);
    }
    std::vector<std::thread> threads;
    // One slot per thread: no two threads write the same element, so no lock is needed. The counts
    // are read after the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            Graphics* g = BorrowScratchGraphics();
            auto painter = MakeTextPainter(PainterKind_GdiplusQuick, g, 0, 0);
            // Even threads run through seven sizes, 10.25 to 13.25, and then go back to 10.25, as
            // expected holds widths for that size alone. Odd threads stay at 10.25 throughout.
            for (int round = 0; round < 200; round++) {
                // Some threads make new fonts (new faces) while others measure.
                painter->UseFont(AcquireFont(u"Georgia", 10.25f + (t % 2 ? 0 : float(round % 7) * 0.5f),
                                             FontStyleBits_Regular));
                painter->UseFont(AcquireFont(u"Georgia", 10.25f, FontStyleBits_Regular));
                // Compared without a tolerance: a width from the cache must equal the one first
                // measured exactly.
                for (size_t i = 0; i < std::size(words); i++)
                    if (painter->MeasureU16(words[i], -1).Width != expected[i]) mismatches[t]++;
            }
            ReturnScratchGraphics(g);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}

// Several threads at once meet a face's fallbacks for the first time and draw with the
// shared faces: each must get what a single thread gets afterwards.
TEST(TextPainter, ConcurrentFirstUseAndDrawing) {
    // Latin, Arabic and Cyrillic letters in one line, so that a single measurement can call for
    // several fallbacks.
    const char16_t* line = u"Wavy \u0627\u0644\u0646\u0638\u0627\u0645 \u0416\u0443\u043A \u00E6\u0151 office";
    auto drawLine = [line](std::vector<BYTE>* grey, float* width) {
        Canvas canvas(260, 24);
        auto painter = MakeTextPainter(PainterKind_GdiplusQuick, &canvas.graphics, 0, 0);
        // This family, size and style are asked for only here, so the threads compete to create
        // the font.
        painter->UseFont(AcquireFont(u"Courier New", 9.5f, FontStyleBits_Bold | FontStyleBits_Italic));
        painter->UseTextColor(0xFF000000);
        *width = painter->MeasureU16(line, -1).Width;
        painter->DrawU16(line, -1, RectF(2, 2, *width, 20), false);
        *grey = canvas.Grey();
    };
    std::vector<std::vector<BYTE>> greys(8);
    std::vector<float> widths(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) threads.emplace_back([&, t] { drawLine(&greys[t], &widths[t]); });
    for (auto& th : threads) th.join();
    std::vector<BYTE> expected;
    float expectedWidth = 0;
    // Runs after the threads on purpose: done first, it would fill the caches whose first use is
    // being tested.
    drawLine(&expected, &expectedWidth);
    for (int t = 0; t < 8; t++) {
        EXPECT_EQ(expectedWidth, widths[t]) << "thread " << t;
        EXPECT_TRUE(expected == greys[t]) << "thread " << t;
    }
}

TEST(TextPainter, Utf8Buffer) {
    // Wide enough for 511 cells of 8 pixels, so text drawn beyond the cut would leave ink where
    // the check below sees it.
    Canvas canvas(4200, 30);
    auto painter = MakeTextPainter(PainterKind_GdiplusExact, &canvas.graphics, 0, 0);
    painter->UseFont(AcquireFont(u"Courier New", 10, FontStyleBits_Regular));
    painter->UseTextColor(0xFF000000);
    // Multi-byte text that fits is converted whole.
    std::string accented;
    for (int i = 0; i < 300; i++) accented += "\xC3\xA9";  // 600 bytes, 300 units
    EXPECT_NEAR(painter->MeasureU16(std::u16string(300, u'\u00E9').c_str(), 300).Width,
                painter->MeasureU8(accented.data(), int(accented.size())).Width, 1e-3);
    // Text of more than 511 units: only its first 256 bytes are used.
    std::string longText(600, 'x');
    float first256 = painter->MeasureU16(std::u16string(256, u'x').c_str(), 256).Width;
    EXPECT_NEAR(first256, painter->MeasureU8(longText.data(), 600).Width, 1e-3);
    painter->BeginDraw();
    painter->DrawU8(longText.data(), 600, RectF(0, 2, first256, 20), false);
    painter->EndDraw();
    auto [first, last] = canvas.InkColumns();
    float cell = 1229.0f / 2048 * float(kEm10);  // Courier New advance
    EXPECT_LT(first, 5);
    // The ink must end in the 256th cell or just after it, between about 2040 and 2056 pixels.
    EXPECT_GT(last, 255 * cell);
    EXPECT_LT(last, 257 * cell);
    // A cut never ends inside a character.
    std::string mixed = "x" + accented;  // the 256th byte is a lead byte
    std::u16string expect = u"x" + std::u16string(127, u'\u00E9');
    EXPECT_NEAR(painter->MeasureU16(expect.c_str(), int(expect.size())).Width,
                painter->MeasureU8((mixed + std::string(300, 'y')).data(), int(mixed.size() + 300)).Width, 1e-3);
}

// With the right-to-left flag the text ends at the right edge of its box.
TEST(TextPainter, RightToLeftDrawing) {
    struct Case {
        const char16_t* text;
        bool rightToLeft;
    };
    const Case cases[] = {{u"abc", false}, {u"abc", true}, {u"\u05E9\u05DC\u05D5\u05DD", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rightToLeft);
        Canvas canvas(300, 30);
        auto painter = MakeTextPainter(PainterKind_GdiplusExact, &canvas.graphics, 0, 0);
        painter->UseFont(AcquireFont(u"Georgia", 12, FontStyleBits_Regular));
        painter->UseTextColor(0xFF000000);
        RectF box = painter->MeasureU16(c.text, -1);
        box.X = 100;
        box.Y = 4;
        painter->BeginDraw();
        // The box is fixed at 150 pixels, from 100 to 250, so it is wider than the text and the
        // two alignments end up in different places.
        painter->DrawU16(c.text, -1, RectF(box.X, box.Y, 150, box.Height), c.rightToLeft);
        painter->EndDraw();
        auto [first, last] = canvas.InkColumns();
        if (c.rightToLeft) {
            // Ends at 250, less the default format's 1/6 em.
            EXPECT_NEAR(250 - 16.0 / 6, last, 2.5);
            // The ink is narrower than the measured box by the correction, 0.2 per character plus
            // 1, or 1.6 pixels for abc. At 12 points an em is 16 pixels, so the right end lies at
            // about 247.3 and the left end is counted back from there.
            EXPECT_NEAR(250 - 16.0 / 6 - (box.Width - 0.2 * Length(c.text) - 1), first, 3);
        } else {
            EXPECT_NEAR(100 + 16.0 / 6, first, 2.5);
        }
    }
    // Hebrew in visual order: the first letter (shin) is the rightmost.
    Canvas word(300, 30), shin(300, 30);
    for (auto [canvas, text] : {std::pair{&word, u"\u05E9\u05DC\u05D5\u05DD"}, std::pair{&shin, u"\u05E9"}}) {
        auto painter = MakeTextPainter(PainterKind_GdiplusExact, &canvas->graphics, 0, 0);
        painter->UseFont(AcquireFont(u"Georgia", 12, FontStyleBits_Regular));
        painter->UseTextColor(0xFF000000);
        painter->DrawU16(text, -1, RectF(0, 4, 250, 20), true);
    }
    auto [wordFirst, wordLast] = word.InkColumns();
    auto [shinFirst, shinLast] = shin.InkColumns();
    // Both texts are drawn against the same right edge, so equal right ends mean that the word
    // ends with the shin on that side. The other letters must then reach more than 10 pixels
    // further left.
    EXPECT_NEAR(wordLast, shinLast, 1);
    EXPECT_GT(shinFirst, wordFirst + 10);
}

// The GDI painter draws through the Graphics' DC; the DIB painter draws into its own
// bitmap (cleared to black at BeginDraw) and puts all of it at the origin at EndDraw.
TEST(TextPainter, GdiPaintersDraw) {
    for (PainterKind kind : {PainterKind_Gdi, PainterKind_Dib}) {
        SCOPED_TRACE(kind);
        Canvas canvas(120, 40);
        // The size given, 60 by 30, is smaller than the canvas, which lets the checks below tell
        // the DIB's area from the rest.
        auto painter = MakeTextPainter(kind, &canvas.graphics, 60, 30);
        ASSERT_NE(nullptr, painter);
        painter->UseFont(AcquireFont(u"Arial", 12, FontStyleBits_Regular));
        painter->UseTextColor(0xFF000000);
        painter->UseBackColor(0xFFFFFFFF);
        RectF box = painter->MeasureU16(u"Ink", 3);
        // GDI measures whole pixels.
        EXPECT_EQ(std::floor(box.Width), box.Width);
        EXPECT_EQ(std::floor(box.Height), box.Height);
        painter->BeginDraw();
        painter->DrawU16(u"Ink", 3, RectF(10, 10, box.Width, box.Height), false);
        painter->EndDraw();
        std::vector<BYTE> grey = canvas.Grey();
        auto at = [&grey](int x, int y) { return grey[size_t(y) * 120 + x]; };
        int ink = 0;
        for (int y = 10; y < 10 + int(box.Height); y++)
            for (int x = 10; x < 10 + int(box.Width); x++) ink += at(x, y) < 128;
        EXPECT_GT(ink, 20);
        EXPECT_LT(ink, int(box.Width * box.Height) / 2);
        EXPECT_EQ(255, at(100, 35));  // outside everything
        // On the DIB's black ground, a white corner shows that the cell is filled with the back
        // colour.
        EXPECT_EQ(255, at(10 + int(box.Width) - 1, 10));  // opaque white cell
        EXPECT_EQ(kind == PainterKind_Dib ? 0 : 255, at(50, 25));  // inside the DIB, outside the cell
    }
}

// A small page of text at 96 DPI compared with a kept render (grey levels, with a tolerance
// for anti-aliasing differences between library versions).
TEST(TextPainter, GoldenRender) {
    const int w = 240, h = 64;
    Canvas canvas(w, h);
    auto painter = MakeTextPainter(PainterKind_GdiplusQuick, &canvas.graphics, 0, 0);
    painter->UseTextColor(0xFF000000);
    struct Run {
        const char16_t* family;
        FontStyleBits style;
        const char16_t* text;
    };
    const Run runs[] = {{u"Georgia", FontStyleBits_Regular, u"Alice was beginning"},
                        {u"Georgia", FontStyleBits_Italic | FontStyleBits_Bold, u"to get very tired"},
                        {u"Times New Roman", FontStyleBits_Underline, u"of sitting by her"}};
    float y = 2;
    for (const Run& r : runs) {
        painter->UseFont(AcquireFont(r.family, 10, r.style));
        painter->DrawU16(r.text, -1, RectF(4, y, 0, 0), false);
        // The height belongs to the font set last, so it is read before the next UseFont.
        y += painter->LineHeight();
    }
    std::vector<BYTE> grey = canvas.Grey();
    std::string golden = std::string(VREL_SOURCE_DIR) + "/tests/data/text/golden-page.pgm";
    // With this variable set, the fresh render overwrites the kept file first, and the comparison
    // below reads back what was just written.
    if (getenv("VREL_UPDATE_GOLDEN")) {
        std::ofstream out(golden, std::ios::binary);
        out << "P5\n" << w << " " << h << "\n255\n";
        out.write(reinterpret_cast<const char*>(grey.data()), std::streamsize(grey.size()));
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::string magic;
    int gw = 0, gh = 0, maxValue = 0;
    in >> magic >> gw >> gh >> maxValue;
    // Eats the single whitespace byte after the last header number; the grey bytes begin right
    // behind it, and one of them could itself look like whitespace.
    in.get();
    ASSERT_EQ("P5", magic);
    ASSERT_EQ(w, gw);
    ASSERT_EQ(h, gh);
    std::vector<BYTE> expected(size_t(w) * h);
    in.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size()));
    long total = 0, far = 0, ink = 0;
    for (size_t i = 0; i < grey.size(); i++) {
        int d = std::abs(int(grey[i]) - int(expected[i]));
        total += d;
        if (d > 96) far++;
        if (expected[i] < 128) ink++;
    }
    EXPECT_GT(ink, 500);  // the kept render does hold text
    EXPECT_LT(double(total) / double(grey.size()), 3.0);
    // Of 15360 pixels, fewer than 76 may be off by more than 96 levels. This catches a few badly
    // wrong pixels that the mean over the page would hide.
    EXPECT_LT(far, long(grey.size() / 200));
}
