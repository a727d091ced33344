// GDI+ text over the font module: family lookup, font heights, widths of known words.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Fonts.h"
#include "platform/GdiPlusText.h"

using namespace Gdiplus;

namespace {

// Only the low byte of each character is kept, which is enough for the ASCII family names used
// here. A null pointer gives an empty string.
std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; s++) out += char(*s);
    return out;
}

// Owns a font for the length of a test. The pointer stays null when the family or the font is
// refused, so tests check it before use.
struct FontHolder {
    GpFont* font = nullptr;
    FontHolder(const char16_t* family, REAL size, INT style, Unit unit = UnitPoint) {
        GpFontFamily* f = nullptr;
        if (GdipCreateFontFamilyFromName(family, nullptr, &f) == Ok) GdipCreateFont(f, size, style, unit, &font);
        // The family is released while the font lives on, so a font must not depend on its
        // creator's family handle. This call also runs with a null f after a failed lookup.
        GdipDeleteFontFamily(f);
    }
    ~FontHolder() { GdipDeleteFont(font); }
};

// Returns the shared generic format, which callers here neither delete nor change. A test that
// needs other flags clones it first.
GpStringFormat* Typographic() {
    GpStringFormat* format = nullptr;
    GdipStringFormatGetGenericTypographic(&format);
    return format;
}

// Measures without a Graphics. The length -1 means that the text ends at its zero, and the empty
// layout rectangle sets no limit for wrapping. A null format selects the default one.
REAL Width(GpFont* font, const char16_t* text, GpStringFormat* format) {
    RectF layout, box;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(Ok, GdipMeasureString(nullptr, text, -1, font, &layout, format, &box, nullptr, nullptr));
    return box.Width;
}

// 10 points at 96 DPI.
constexpr double kEm10 = 40.0 / 3;

}  // namespace

TEST(GdiPlusText, FamilyLookup) {
    struct Case {
        const char16_t* asked;
        Status status;
        const char* reported;
    };
    const Case cases[] = {
        {u"Georgia", Ok, "Georgia"},
        {u"georgia", Ok, "Georgia"},  // case does not matter, the canonical name is reported
        {u"Times New Roman", Ok, "Times New Roman"},
        {u"Arial", Ok, "Arial"},
        {u"Courier New", Ok, "Courier New"},
        {u"DejaVu Sans", Ok, "DejaVu Sans"},  // installed families are found under their own name
        {u"sans-serif", Ok, "DejaVu Sans"},   // pinned generic
        {u"serif", Ok, "DejaVu Serif"},
        // Unknown names must fail, whatever fontconfig would substitute, so that callers'
        // fallbacks run.
        {u"No Such Family 7731", FontFamilyNotFound, ""},
        {u"Consolas", FontFamilyNotFound, ""},
        {u"", FontFamilyNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.asked));
        GpFontFamily* family = nullptr;
        EXPECT_EQ(c.status, GdipCreateFontFamilyFromName(c.asked, nullptr, &family));
        // The zero fill makes the name an empty string when the lookup fails, which matches the
        // empty reported column of those rows.
        WCHAR name[LF_FACESIZE] = {};
        if (family) {
            EXPECT_EQ(Ok, GdipGetFamilyName(family, name, 0));
        }
        EXPECT_EQ(c.reported, Narrow(name));
        // A failed lookup must also leave the output pointer null.
        EXPECT_EQ(c.status == Ok, family != nullptr);
        GdipDeleteFontFamily(family);
    }
}

// The faces that really draw each pinned family, in every style (a missing font folder or
// package would silently give another face with other widths).
TEST(GdiPlusText, PinnedFaces) {
    struct Case {
        const char16_t* asked;
        // The second entry is null where only one face is right.
        const char* faces[2];  // either is right
    };
    const Case cases[] = {
        {u"Georgia", {"Gelasio", nullptr}},
        {u"Times New Roman", {"Tinos", "Liberation Serif"}},
        {u"Arial", {"Arimo", "Liberation Sans"}},
        {u"Courier New", {"Cousine", "Liberation Mono"}},
        {u"sans-serif", {"DejaVu Sans", nullptr}},
        {u"serif", {"DejaVu Serif", nullptr}},
    };
    EXPECT_FALSE(fonts::FontDataDir().empty());
    for (const Case& c : cases) {
        for (int style = 0; style < 4; style++) {
            SCOPED_TRACE(Narrow(c.asked) + " style " + std::to_string(style));
            // This asks the font module directly, because the GDI+ calls report the family name
            // that was pinned. For Arial they say "Arial", while the face that draws it is Arimo
            // or Liberation Sans.
            std::shared_ptr<fonts::FontFace> face = fonts::LookupFamily(c.asked)->FaceForStyle(style);
            ASSERT_NE(nullptr, face);
            const std::string& name = face->FamilyName();
            // The null check has to come before the comparison, since comparing a std::string with
            // a null pointer is undefined.
            EXPECT_TRUE(name == c.faces[0] || (c.faces[1] && name == c.faces[1])) << name;
            EXPECT_EQ((style & fonts::Style_Bold) != 0, face->IsBold());
            EXPECT_EQ((style & fonts::Style_Italic) != 0, face->IsItalic());
        }
    }
}

TEST(GdiPlusText, GenericFamiliesAreProcessWide) {
    GpFontFamily* a = nullptr;
    GpFontFamily* b = nullptr;
    ASSERT_EQ(Ok, GdipGetGenericFontFamilySansSerif(&a));
    GdipDeleteFontFamily(a);  // must not free it
    ASSERT_EQ(Ok, GdipGetGenericFontFamilySansSerif(&b));
    EXPECT_EQ(a, b);
    GpFont* font = nullptr;
    // Making a font from the family shows that it is still usable after the delete above, which an
    // equal pointer alone would not prove.
    EXPECT_EQ(Ok, GdipCreateFont(b, 10, FontStyleRegular, UnitPoint, &font));
    GdipDeleteFont(font);
}

// GDI+ line spacing is (win ascent + win descent + line gap) per em, unrounded; Georgia's
// stand-in takes Georgia's own vertical metrics.
TEST(GdiPlusText, FontHeights) {
    struct Case {
        const char16_t* family;
        REAL points;
        INT style;
        REAL dpi;
        // The height in pixels: line spacing per em times the em size. Georgia at 12 points and
        // 300 DPI has an em of 12 * 300 / 72 = 50 pixels, so the result is 2327 / 2048 * 50, about
        // 56.81.
        double expected;
    };
    const Case cases[] = {
        {u"Georgia", 10, FontStyleRegular, 96, 2327.0 / 2048 * kEm10},  // 15.15, not Gelasio's
        {u"Georgia", 10, FontStyleBoldItalic, 96, 2327.0 / 2048 * kEm10},
        {u"Georgia", 12, FontStyleRegular, 300, 2327.0 / 2048 * 12 * 300 / 72},
        {u"Times New Roman", 10, FontStyleRegular, 96, 2355.0 / 2048 * kEm10},  // 15.33
        {u"Arial", 10, FontStyleBold, 96, 2355.0 / 2048 * kEm10},
        {u"Courier New", 10, FontStyleRegular, 96, 2320.0 / 2048 * kEm10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.family) + " " + std::to_string(c.points) + "pt style " + std::to_string(c.style));
        FontHolder f(c.family, c.points, c.style);
        ASSERT_NE(nullptr, f.font);
        REAL height = 0;
        ASSERT_EQ(Ok, GdipGetFontHeightGivenDPI(f.font, c.dpi, &height));
        EXPECT_NEAR(c.expected, height, 0.005);
        // Without a Graphics the height is computed for 96 DPI, so only those rows can be compared
        // with this call.
        if (c.dpi == 96) {
            ASSERT_EQ(Ok, GdipGetFontHeight(f.font, nullptr, &height));
            EXPECT_NEAR(c.expected, height, 0.005);
        }
    }
}

// The stand-ins have the advance widths of the fonts they replace: these sums come from
// the original fonts' advance widths (units per em 2048), unhinted.
TEST(GdiPlusText, TypographicWidthsOfKnownWords) {
    struct Case {
        const char16_t* family;
        const char16_t* text;
        // The sum of the advance widths in font units, one term per character. Courier New has the
        // same width for all 11 characters: 11 * 1229 = 13519 units, or about 88.01 pixels at 10
        // points.
        double units;
    };
    const Case cases[] = {
        {u"Times New Roman", u"Hello world", 1479 + 909 + 569 + 569 + 1024 + 512 + 1479 + 1024 + 682 + 569 + 1024},
        {u"Arial", u"Hello world", 1479 + 1139 + 455 + 455 + 1139 + 569 + 1479 + 1139 + 682 + 455 + 1139},
        {u"Courier New", u"Hello world", 11 * 1229},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.family));
        FontHolder f(c.family, 10, FontStyleRegular);
        ASSERT_NE(nullptr, f.font);
        EXPECT_NEAR(c.units / 2048 * kEm10, Width(f.font, c.text, Typographic()), 0.01);
    }
}

TEST(GdiPlusText, MeasureStringPaddingAndTrailingSpaces) {
    FontHolder f(u"Times New Roman", 10, FontStyleRegular);
    ASSERT_NE(nullptr, f.font);
    // The default format leaves 1/6 em at each end; the typographic one none.
    EXPECT_NEAR(kEm10 / 3, Width(f.font, u"word", nullptr) - Width(f.font, u"word", Typographic()), 0.001);
    // Trailing spaces count only with the flag.
    EXPECT_FLOAT_EQ(Width(f.font, u"word", Typographic()), Width(f.font, u"word  ", Typographic()));
    // The generic format is shared by the whole process and refuses changes, so the flag is set on
    // a private copy, which this test deletes.
    GpStringFormat* trailing = nullptr;
    ASSERT_EQ(Ok, GdipCloneStringFormat(Typographic(), &trailing));
    ASSERT_EQ(Ok, GdipSetStringFormatFlags(trailing, StringFormatFlagsMeasureTrailingSpaces));
    // A space is 512 of 2048 units, a quarter of an em or 3.33 pixels, so the two of them add
    // about 6.67.
    EXPECT_NEAR(Width(f.font, u"word", Typographic()) + 2 * 512.0 / 2048 * kEm10, Width(f.font, u"word  ", trailing),
                0.001);
    GdipDeleteStringFormat(trailing);
    // Generic formats cannot be changed.
    EXPECT_EQ(InvalidParameter, GdipSetStringFormatFlags(Typographic(), 0));

    // The rectangle has an origin but no size. The origin must come back in the box, while zero
    // width and height must not cut the text off.
    RectF layout(5, 7, 0, 0), box;
    // The starting value -1 is no valid count, so an output that was never written shows up in the
    // checks.
    INT fitted = -1, lines = -1;
    ASSERT_EQ(Ok, GdipMeasureString(nullptr, u"", 0, f.font, &layout, nullptr, &box, &fitted, &lines));
    EXPECT_EQ(0, box.Width);
    EXPECT_EQ(0, box.Height);
    EXPECT_EQ(0, lines);
    ASSERT_EQ(Ok, GdipMeasureString(nullptr, u"ab", -1, f.font, &layout, nullptr, &box, &fitted, &lines));
    EXPECT_EQ(5, box.X);
    EXPECT_EQ(7, box.Y);
    // One line of text is as high as the font's line spacing, about 15.33 pixels here.
    EXPECT_NEAR(2355.0 / 2048 * kEm10, box.Height, 0.005);
    EXPECT_EQ(2, fitted);
    EXPECT_EQ(1, lines);
}

TEST(GdiPlusText, KerningAndFallbackFaces) {
    FontHolder times(u"Times New Roman", 10, FontStyleRegular);
    FontHolder georgia(u"Georgia", 10, FontStyleRegular);
    FontHolder dejavu(u"DejaVu Sans", 10, FontStyleRegular);
    ASSERT_TRUE(times.font && georgia.font && dejavu.font);
    GpStringFormat* t = Typographic();
    // Kerning must pull the pair together by more than a whole pixel, so rounding differences
    // cannot satisfy this check.
    EXPECT_LT(Width(times.font, u"AV", t), Width(times.font, u"A", t) + Width(times.font, u"V", t) - 1);
    // Gelasio's Latin subset lacks these: its Latin Extended file, then the pinned fallback
    // faces supply them (never the missing-glyph box).
    EXPECT_FLOAT_EQ(Width(georgia.font, u"o", t), Width(georgia.font, u"\u0151", t));
    // Equal widths show that the fallback glyphs are taken at the same em size as in DejaVu Sans
    // itself.
    EXPECT_FLOAT_EQ(Width(dejavu.font, u"\u0416", t), Width(georgia.font, u"\u0416", t));
    EXPECT_FLOAT_EQ(Width(dejavu.font, u"\u05E9\u05DC\u05D5\u05DD", t),
                    Width(georgia.font, u"\u05E9\u05DC\u05D5\u05DD", t));
    // Unpaired surrogates and control characters measure without failing.
    EXPECT_GE(Width(georgia.font,
                    u"a\xD800"
                    u"b\x0001",
                    t),
              Width(georgia.font, u"ab", t));
}

// Which face draws each character of Georgia's stand-in: the face itself, its other
// subset file, or a fallback face; never the missing glyph.
TEST(GdiPlusText, FallbackFaceForEachScript) {
    struct Case {
        const char16_t* text;
        const char* family;
    };
    const Case cases[] = {
        {u"a", "Gelasio"},
        {u"\u0151", "Gelasio"},  // o with double acute, in the Latin Extended file
        {u"\u0416", "DejaVu Sans"},
        {u"\u05E9", "DejaVu Sans"},
        {u"\u0627", "DejaVu Sans"},
        {u"\u4E2D", "Droid Sans Fallback"},  // fonts-droid-fallback
    };
    // Each case is shaped by Georgia's regular face, so the fallback choice is made inside Shape
    // and not by the test.
    std::shared_ptr<fonts::FontFace> georgia = fonts::LookupFamily(u"Georgia")->FaceForStyle(0);
    ASSERT_NE(nullptr, georgia);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        std::vector<fonts::ShapedGlyph> glyphs;
        georgia->Shape(c.text, std::char_traits<char16_t>::length(c.text), false, true, &glyphs);
        ASSERT_EQ(1u, glyphs.size());
        // Glyph 0 is the missing-glyph box in a font, so any other number means that the character
        // was found.
        EXPECT_NE(0u, glyphs[0].glyph);
        // The glyph carries only an index for its face. It has meaning for the face that did the
        // shaping, so that one resolves it.
        EXPECT_EQ(c.family, georgia->FaceAt(glyphs[0].face)->FamilyName());
    }
}

TEST(GdiPlusText, LogFont) {
    struct Case {
        const char16_t* family;
        REAL points;
        INT style;
        // A negative height gives the em size, not the cell height, in pixels at 96 DPI. Ten
        // points are 13.33 pixels and give -13, 12 points give -16 and 9 points give -12.
        LONG height;
        LONG weight;
        BYTE italic, underline;
        const char* face;
    };
    const Case cases[] = {
        {u"Georgia", 10, FontStyleRegular, -13, FW_NORMAL, 0, 0, "Georgia"},
        {u"Georgia", 12, FontStyleBold | FontStyleUnderline, -16, FW_BOLD, 0, 1, "Georgia"},
        {u"Courier New", 9, FontStyleItalic, -12, FW_NORMAL, 1, 0, "Courier New"},
        {u"sans-serif", 10, FontStyleRegular, -13, FW_NORMAL, 0, 0, "DejaVu Sans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.family));
        FontHolder f(c.family, c.points, c.style);
        ASSERT_NE(nullptr, f.font);
        LOGFONTW lf;
        ASSERT_EQ(Ok, GdipGetLogFontW(f.font, nullptr, &lf));
        EXPECT_EQ(c.height, lf.lfHeight);
        EXPECT_EQ(c.weight, lf.lfWeight);
        EXPECT_EQ(c.italic, lf.lfItalic);
        EXPECT_EQ(c.underline, lf.lfUnderline);
        // The name is that of the family: Georgia stays "Georgia" although another face draws it,
        // and the generic name is resolved to "DejaVu Sans".
        EXPECT_EQ(c.face, Narrow(lf.lfFaceName));
    }
}

TEST(GdiPlusText, BadFontParameters) {
    GpFontFamily* family = nullptr;
    ASSERT_EQ(Ok, GdipGetGenericFontFamilySansSerif(&family));
    // NaN needs its own row because it compares false with everything, so a test for size <= 0
    // lets it through. The last value is finite but too large.
    const REAL sizes[] = {0, -3, NAN, INFINITY, 1e9f};
    for (REAL size : sizes) {
        // The pointer starts as a non-null marker that is never dereferenced, so finding null
        // afterwards proves that the failing call cleared its output.
        GpFont* font = reinterpret_cast<GpFont*>(1);
        EXPECT_EQ(InvalidParameter, GdipCreateFont(family, size, FontStyleRegular, UnitPoint, &font)) << size;
        EXPECT_EQ(nullptr, font);
    }
    GpFont* font = nullptr;
    // Size and family are valid here, so the unit alone causes the refusal.
    EXPECT_EQ(InvalidParameter, GdipCreateFont(family, 10, FontStyleRegular, UnitDisplay, &font));
    EXPECT_EQ(InvalidParameter, GdipCreateFont(nullptr, 10, FontStyleRegular, UnitPoint, &font));
    // A null name is a wrong argument, unlike the empty name in FamilyLookup, which is merely not
    // found.
    EXPECT_EQ(InvalidParameter, GdipCreateFontFamilyFromName(nullptr, nullptr, &family));
    RectF layout, box;
    EXPECT_EQ(InvalidParameter, GdipMeasureString(nullptr, u"x", 1, nullptr, &layout, nullptr, &box, nullptr, nullptr));
}

// Sizes in other units: a 20-pixel font is 15 points at 96 DPI.
TEST(GdiPlusText, FontUnits) {
    // All three fonts have an em of 20 pixels at 96 DPI: 15 points are 15 * 96 / 72 = 20, and 15 /
    // 72 of an inch is the same length. Their heights must therefore agree.
    FontHolder pixels(u"Times New Roman", 20, FontStyleRegular, UnitPixel);
    FontHolder points(u"Times New Roman", 15, FontStyleRegular, UnitPoint);
    FontHolder inches(u"Times New Roman", 15.0f / 72, FontStyleRegular, UnitInch);
    ASSERT_TRUE(pixels.font && points.font && inches.font);
    REAL a = 0, b = 0, c = 0;
    GdipGetFontHeight(pixels.font, nullptr, &a);
    GdipGetFontHeight(points.font, nullptr, &b);
    GdipGetFontHeight(inches.font, nullptr, &c);
    EXPECT_NEAR(a, b, 1e-4);
    EXPECT_NEAR(b, c, 1e-4);
}
