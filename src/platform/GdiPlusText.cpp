// GDI+ font families, fonts, string formats and the Graphics text calls over the font module.
#include "platform/GdiPlusText.h"


#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/Fonts.h"
#include "platform/GdiPlusInternal.h"
#include "platform/CairoApi.h"

namespace Gdiplus {

// Carries out the flat GDI+ text calls and the class members built on them, leaving face lookup,
// shaping and glyph drawing to the fonts module. A family holds a shared match; a font takes a
// face from it and adds size, unit and style; measuring and drawing combine that font with a
// string format. Lengths start in ems, become pixels through the font's unit and the DPI, and are
// then divided into the page unit of the Graphics. Generic families and formats are built once,
// shared by all callers and flagged so that deleting them does nothing.
struct GpFontFamily {
    std::shared_ptr<const fonts::FamilyMatch> match;
    bool generic = false;  // process-wide: deleting it does nothing
};

// Family and face are shared pointers, so copying the struct is a full clone, and a font stays
// usable after the GpFontFamily it was made from is deleted.
struct GpFont {
    // Kept beside the face for the display name and for metrics that override the face's own.
    std::shared_ptr<const fonts::FamilyMatch> family;
    std::shared_ptr<fonts::FontFace> face;
    // Counted in `unit`; GdipCreateFont lets in only finite values above 0 and up to 1e5.
    REAL emSize = 0;
    INT style = FontStyleRegular;
    Unit unit = UnitPoint;
};

struct GpStringFormat {
    INT flags = 0;
    bool typographic = false;  // no padding around the text
    bool generic = false;      // process-wide: deleting it does nothing
    // At most kMostCharacterRanges entries; GdipMeasureCharacterRanges wants exactly one region
    // for each.
    std::vector<CharacterRange> ranges;
};

namespace {

// Most character ranges a format holds, as GDI+ limits them.
constexpr INT kMostCharacterRanges = 32;

// Multiplying by the result turns a length in `unit` into pixels. At 96 DPI a point is 96 / 72 =
// 1.333 pixels, so a 12 point font has an em of 16 pixels.
REAL PixelsPerUnit(Unit unit, REAL dpi) {
    switch (unit) {
        case UnitPoint:
            return dpi / 72.0f;
        case UnitInch:
            return dpi;
        case UnitDocument:
            return dpi / 300.0f;
        case UnitMillimeter:
            return dpi / 25.4f;
        default:  // world, display and pixel units are pixels here
            return 1;
    }
}

// The vertical resolution serves for widths as well as heights. No Graphics, or one without a
// positive DPI, counts as 96.
REAL GraphicsDpi(const GpGraphics* graphics) { return graphics && graphics->dpiY > 0 ? graphics->dpiY : 96; }

// Pixels per page unit of the Graphics (the unit its coordinates and results are in).
REAL PagePixels(const GpGraphics* graphics) {
    // With no Graphics there is no page unit, so results stay in pixels.
    if (!graphics) return 1;
    return PixelsPerUnit(graphics->pageUnit, GraphicsDpi(graphics));
}

REAL EmPixels(const GpFont* font, REAL dpi) { return font->emSize * PixelsPerUnit(font->unit, dpi); }

// An override replaces the face's values for line spacing and for the baseline. Underline and
// strikeout do not come through here: GdipDrawString takes them from the face itself.
const fonts::FaceMetrics& VerticalMetrics(const GpFont* font) {
    return font->family->hasMetricsOverride ? font->family->metricsOverride : font->face->Metrics();
}

// Distance from one baseline to the next, in ems. The descent is added, so it is taken as a
// positive distance below the baseline: ascent 1900, descent 500 and no gap at 2048 units per em
// give about 1.17.
REAL LineSpacingEm(const GpFont* font) {
    const fonts::FaceMetrics& m = VerticalMetrics(font);
    return REAL(m.ascent + m.descent + m.lineGap) / m.unitsPerEm;
}

// Counts UTF-16 units, not characters. Any negative length, not just -1, means up to the
// terminating zero, which is left out of the count; null text counts as empty whatever the length.
INT TextLength(const WCHAR* text, INT length) {
    if (!text) return 0;
    if (length >= 0) return length;
    INT n = 0;
    while (text[n]) n++;
    return n;
}

// Line breaks and no-break spaces are not in this set, so they are never trimmed from the end of a
// line.
bool IsTrailingSpace(WCHAR c) { return c == u' ' || c == u'\t' || c == 0x3000; }

// Leading (and trailing) padding of the non-typographic formats: GDI+ leaves 1/6 em at
// each end of a line.
REAL PaddingEm(const GpStringFormat* format) { return format && format->typographic ? 0 : 1.0f / 6; }

// Needed before the helpers above, which follow `family` and `face` without testing them.
bool UsableFont(const GpFont* font) { return font && font->face && font->family; }

// The object is never freed. Its generic flag makes GdipDeleteStringFormat pass over it and makes
// the calls that set flags or ranges refuse it, so one caller cannot change the format under the
// others.
GpStringFormat* MakeGenericFormat(bool typographic) {
    auto* format = new GpStringFormat();
    format->generic = true;
    format->typographic = typographic;
    if (typographic)
        format->flags = StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip;
    return format;
}

// Never freed either: each caller keeps the result in a function static, and the flag keeps
// GdipDeleteFontFamily from deleting it.
GpFontFamily* MakeGenericFamily(const char* name) {
    auto* family = new GpFontFamily();
    family->match = fonts::GenericFamily(name);
    family->generic = true;
    return family;
}

// Cairo takes straight alpha here and premultiplies by itself, so the channels are only scaled to
// 0..1: 0x80FF0000 becomes red 1, green 0, blue 0, alpha 128 / 255, about 0.5.
void SetSourceArgb(cairo_t* cr, ARGB c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                          ((c >> 24) & 255) / 255.0);
}

}  // namespace

Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection*, GpFontFamily** family) {
    if (!name || !family) return InvalidParameter;
    *family = nullptr;
    std::shared_ptr<const fonts::FamilyMatch> match = fonts::LookupFamily(std::u16string_view(name));
    // No family object is made for an unknown name, and *family keeps the null set above.
    if (!match->found) return FontFamilyNotFound;
    auto* created = new GpFontFamily();
    created->match = std::move(match);
    *family = created;
    return Ok;
}

Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
    if (!family) return InvalidParameter;
    // A function static is initialised once even when several threads arrive together, so all
    // callers get the same pointer.
    static GpFontFamily* generic = MakeGenericFamily("sans-serif");
    *family = generic;
    return Ok;
}

Status GdipGetGenericFontFamilySerif(GpFontFamily** family) {
    if (!family) return InvalidParameter;
    static GpFontFamily* generic = MakeGenericFamily("serif");
    *family = generic;
    return Ok;
}

Status GdipGetGenericFontFamilyMonospace(GpFontFamily** family) {
    if (!family) return InvalidParameter;
    static GpFontFamily* generic = MakeGenericFamily("monospace");
    *family = generic;
    return Ok;
}

Status GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone) {
    if (!family || !clone) return InvalidParameter;
    // The clone of a generic family is the family itself. A real copy would carry the generic flag
    // along, and GdipDeleteFontFamily would then never free it.
    if (family->generic) {
        *clone = family;
        return Ok;
    }
    *clone = new GpFontFamily(*family);
    return Ok;
}

Status GdipDeleteFontFamily(GpFontFamily* family) {
    // Null is accepted, so a wrapper whose creation failed can pass its empty handle from the
    // destructor.
    if (family && !family->generic) delete family;
    return Ok;
}

Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[LF_FACESIZE], WORD) {
    if (!family || !name) return InvalidParameter;
    const std::u16string& display = family->match->displayName;
    // LF_FACESIZE includes the terminating zero, so one unit is held back for it. With the Windows
    // value of 32, a 40-unit name is cut to 31 units.
    size_t n = std::min(display.size(), size_t(LF_FACESIZE - 1));
    for (size_t i = 0; i < n; i++) name[i] = display[i];
    name[n] = 0;
    return Ok;
}

Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
    if (!font) return InvalidParameter;
    *font = nullptr;
    // Written as !(emSize > 0) so that NaN, for which each comparison is false, is refused along
    // with zero and negative sizes.
    if (!family || !(emSize > 0) || !std::isfinite(emSize) || emSize > 1e5f) return InvalidParameter;
    // The two range tests rely on UnitWorld being the lowest and UnitMillimeter the highest unit;
    // UnitDisplay lies between them and has to be ruled out by name.
    if (unit == UnitDisplay || unit < UnitWorld || unit > UnitMillimeter) return InvalidParameter;
    // Only bold and italic choose a face; underline and strikeout are drawn as rectangles in
    // GdipDrawString. Style 7 (bold, italic, underline) asks for face style 3.
    std::shared_ptr<fonts::FontFace> face = family->match->FaceForStyle(style & FontStyleBoldItalic);
    if (!face) return FontFamilyNotFound;
    auto* created = new GpFont();
    created->family = family->match;
    created->face = std::move(face);
    created->emSize = emSize;
    // Unknown bits are dropped, so GdipGetFontStyle reports known styles only: 23 is stored as 7.
    created->style = style & (FontStyleBoldItalic | FontStyleUnderline | FontStyleStrikeout);
    created->unit = unit;
    *font = created;
    return Ok;
}

Status GdipCloneFont(GpFont* font, GpFont** clone) {
    if (!font || !clone) return InvalidParameter;
    *clone = new GpFont(*font);
    return Ok;
}

Status GdipDeleteFont(GpFont* font) {
    delete font;
    return Ok;
}

Status GdipGetFamily(GpFont* font, GpFontFamily** family) {
    if (!font || !family) return InvalidParameter;
    // A new, non-generic family even if the font was made from a generic one, so the caller has to
    // delete it. It shares the font's match.
    auto* created = new GpFontFamily();
    created->match = font->family;
    *family = created;
    return Ok;
}

Status GdipGetFontSize(GpFont* font, REAL* size) {
    if (!font || !size) return InvalidParameter;
    *size = font->emSize;
    return Ok;
}

Status GdipGetFontStyle(GpFont* font, INT* style) {
    if (!font || !style) return InvalidParameter;
    *style = font->style;
    return Ok;
}

Status GdipGetFontUnit(GpFont* font, Unit* unit) {
    if (!font || !unit) return InvalidParameter;
    *unit = font->unit;
    return Ok;
}

Status GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height) {
    // *height is written only on success; a caller's earlier value survives a refused call.
    if (!UsableFont(font) || !height) return InvalidParameter;
    *height = LineSpacingEm(font) * EmPixels(font, GraphicsDpi(graphics)) / PagePixels(graphics);
    return Ok;
}

Status GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height) {
    // No page unit applies here: the result is in pixels at the given DPI. For 12 points at 96 DPI
    // and a line spacing of 1.2 em it is 1.2 * 16 = 19.2.
    if (!UsableFont(font) || !height || !(dpi > 0)) return InvalidParameter;
    *height = LineSpacingEm(font) * EmPixels(font, dpi);
    return Ok;
}

Status GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* logFont) {
    if (!UsableFont(font) || !logFont) return InvalidParameter;
    *logFont = LOGFONTW{};
    // A negative lfHeight asks for an em height, a positive one for a cell height that includes
    // internal leading. 12 points at 96 DPI give -16. Neither the page unit nor the world
    // transform enters into it.
    logFont->lfHeight = -LONG(std::lround(EmPixels(font, GraphicsDpi(graphics))));
    logFont->lfWeight = (font->style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
    logFont->lfItalic = (font->style & FontStyleItalic) ? 1 : 0;
    logFont->lfUnderline = (font->style & FontStyleUnderline) ? 1 : 0;
    logFont->lfStrikeOut = (font->style & FontStyleStrikeout) ? 1 : 0;
    logFont->lfCharSet = DEFAULT_CHARSET;
    logFont->lfQuality = CLEARTYPE_QUALITY;
    const std::u16string& name = font->family->displayName;
    // The struct was zeroed above, so stopping one unit short of LF_FACESIZE leaves the name
    // terminated.
    size_t n = std::min(name.size(), size_t(LF_FACESIZE - 1));
    for (size_t i = 0; i < n; i++) logFont->lfFaceName[i] = name[i];
    return Ok;
}

Status GdipCreateStringFormat(INT formatAttributes, WORD, GpStringFormat** format) {
    if (!format) return InvalidParameter;
    auto* created = new GpStringFormat();
    // The flags are stored as given, without a check for unknown bits.
    created->flags = formatAttributes;
    *format = created;
    return Ok;
}

Status GdipStringFormatGetGenericDefault(GpStringFormat** format) {
    if (!format) return InvalidParameter;
    // The shared object itself is handed out, not a copy; callers who want other flags have to
    // clone it first.
    static GpStringFormat* generic = MakeGenericFormat(false);
    *format = generic;
    return Ok;
}

Status GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
    if (!format) return InvalidParameter;
    static GpStringFormat* generic = MakeGenericFormat(true);
    *format = generic;
    return Ok;
}

Status GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone) {
    if (!format || !clone) return InvalidParameter;
    auto* created = new GpStringFormat(*format);
    // The copy belongs to the caller. With the flag left set it could be neither changed nor
    // deleted.
    created->generic = false;
    *clone = created;
    return Ok;
}

Status GdipDeleteStringFormat(GpStringFormat* format) {
    if (format && !format->generic) delete format;
    return Ok;
}

Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
    if (!format || format->generic) return InvalidParameter;
    format->flags = flags;
    return Ok;
}

Status GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags) {
    if (!format || !flags) return InvalidParameter;
    *flags = format->flags;
    return Ok;
}

Status GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, INT rangeCount,
                                                    const CharacterRange* ranges) {
    // A null array is fine with a count of zero, which clears the ranges.
    if (!format || format->generic || rangeCount < 0 || (rangeCount > 0 && !ranges)) return InvalidParameter;
    if (rangeCount > kMostCharacterRanges) return ValueOverflow;
    // Replaces the earlier ranges and copies the new ones, so the caller's array may go away.
    // Positions are not checked here, because the text they refer to is not known yet.
    format->ranges.assign(ranges, ranges + rangeCount);
    return Ok;
}

Status GdipGetStringFormatMeasurableCharacterRangeCount(const GpStringFormat* format, INT* count) {
    if (!format || !count) return InvalidParameter;
    *count = INT(format->ranges.size());
    return Ok;
}

Status GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* format, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled) {
    // Null text passes only with a length of 0; with -1 it is refused, since there is no
    // terminator to look for.
    if (!UsableFont(font) || !layoutRect || !boundingBox || (!string && length != 0)) return InvalidParameter;
    INT n = TextLength(string, length);
    INT measured = n;
    bool trailing = format && (format->flags & StringFormatFlagsMeasureTrailingSpaces);
    // Trailing spaces take no width unless the format asks for them: "ab" with two spaces after it
    // has n = 4 but measured = 2.
    if (!trailing)
        while (measured > 0 && IsTrailingSpace(string[measured - 1])) measured--;
    REAL pagePixels = PagePixels(graphics);
    // The em in page units. Scaling by it once gives results in the same unit as the layout
    // rectangle.
    REAL em = EmPixels(font, GraphicsDpi(graphics)) / pagePixels;
    REAL width = 0, height = 0;
    if (n > 0) {
        // Padding counts at both ends: with an em of 16 the default format adds 2 * 16 / 6, about
        // 5.3. The test is on n, not on `measured`, so text made only of spaces still gets its
        // padding and a full line height, while empty text gets a zero-sized box.
        width = REAL(font->face->MeasureEm(string, size_t(measured)) + 2 * PaddingEm(format)) * em;
        height = LineSpacingEm(font) * em;
    }
    *boundingBox = RectF(layoutRect->X, layoutRect->Y, width, height);
    // Nothing wraps or is cut off, so the whole text fits, trimmed spaces included. The count is
    // in UTF-16 units.
    if (codepointsFitted) *codepointsFitted = n;
    if (linesFilled) *linesFilled = n > 0 ? 1 : 0;
    return Ok;
}

Status GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                                  const RectF& layoutRect, const GpStringFormat* format, INT regionCount,
                                  GpRegion** regions) {
    if (!UsableFont(font) || !format || (!string && length != 0) || regionCount < 0) return InvalidParameter;
    // Regions and ranges are paired by index below, so their numbers have to be equal.
    if (regionCount != INT(format->ranges.size()) || (regionCount > 0 && !regions)) return InvalidParameter;
    INT n = TextLength(string, length);
    bool trailing = (format->flags & StringFormatFlagsMeasureTrailingSpaces) != 0;
    INT lineEnd = n;
    if (!trailing)
        while (lineEnd > 0 && IsTrailingSpace(string[lineEnd - 1])) lineEnd--;
    REAL em = EmPixels(font, GraphicsDpi(graphics)) / PagePixels(graphics);
    REAL height = LineSpacingEm(font) * em;
    REAL padding = PaddingEm(format) * em;
    bool rightToLeft = (format->flags & StringFormatFlagsDirectionRightToLeft) != 0;
    // Width of the whole line without padding, needed to mirror positions for right-to-left text.
    double lineWidth = font->face->MeasureEm(string, size_t(lineEnd)) * em;
    for (INT i = 0; i < regionCount; i++) {
        GpRegion* region = regions[i];
        if (!region) return InvalidParameter;
        // A new GpRegion starts out infinite. Making it finite and empty first means a range that
        // covers no text ends up as an empty region, not as the whole plane, and that rectangles
        // from an earlier call do not linger.
        region->infinite = false;
        region->rects.clear();
        const CharacterRange& range = format->ranges[i];
        INT first = std::clamp(range.First, 0, n);
        INT last = std::clamp(range.First + std::max(range.Length, 0), first, std::min(n, lineEnd));
        if (last <= first) continue;
        // Widths of prefixes, so that a range measures what it covers in the whole line.
        double x0 = font->face->MeasureEm(string, size_t(first)) * em;
        double x1 = font->face->MeasureEm(string, size_t(last)) * em;
        // Right-to-left text starts at the line's right end, so the range is mirrored within the
        // line: with a line width of 100, a range from 20 to 50 gets left = 50 and reaches to 80.
        double left = rightToLeft ? lineWidth - x1 : x0;
        region->rects.push_back(RectF(layoutRect.X + padding + REAL(left), layoutRect.Y, REAL(x1 - x0), height));
    }
    return Ok;
}

Status GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* format, const GpBrush* brush) {
    if (!graphics || !UsableFont(font) || !layoutRect || !brush || (!string && length != 0)) return InvalidParameter;
    INT n = TextLength(string, length);
    // Empty text succeeds before the context is looked at, so it gives Ok even where drawing would
    // fail.
    if (n == 0) return Ok;
    cairo_t* cr = graphics->cr;
    // A cairo context that has met an error stays in error and ignores later drawing. Testing it
    // here reports that instead of returning Ok for text that never appears.
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return GenericError;

    bool rightToLeft = format && (format->flags & StringFormatFlagsDirectionRightToLeft);
    REAL em = EmPixels(font, GraphicsDpi(graphics)) / PagePixels(graphics);
    // Kept per thread so that its memory is reused from one call to the next.
    thread_local std::vector<fonts::ShapedGlyph> glyphs;
    font->face->Shape(string, size_t(n), rightToLeft, true, &glyphs);
    double width = 0;
    // Advances are in ems; the sum is scaled once afterwards and also sets the length of the
    // underline and strikeout.
    for (const fonts::ShapedGlyph& g : glyphs) width += g.xAdvance;
    width *= em;
    double padding = PaddingEm(format) * em;
    // x is the left edge of the text in both directions. With an origin of 200, an em of 16 and a
    // width of 50, left-to-right text starts at about 202.7 and right-to-left text at 200 - 2.7 -
    // 50, about 147.3.
    double x = rightToLeft ? layoutRect->X - padding - width : layoutRect->X + padding;
    const fonts::FaceMetrics& vertical = VerticalMetrics(font);
    // The layout origin is the top of the line while glyphs sit on the baseline, so the ascent is
    // added: 1900 / 2048 of a 16 unit em is about 14.8.
    double baseline = layoutRect->Y + double(vertical.ascent) / vertical.unitsPerEm * em;

    // The context is shared by later drawing on this Graphics, so the colour set here has to be
    // undone. Its matrix already holds the world and page transform, which is why the coordinates
    // above stay in page units.
    cairo_save(cr);
    SetSourceArgb(cr, brush->color);
    // Grey anti-aliasing stands for ClearType; the one-bit hints draw without it.
    bool antialias = graphics->textRenderingHint != TextRenderingHintSingleBitPerPixel &&
                     graphics->textRenderingHint != TextRenderingHintSingleBitPerPixelGridFit;
    font->face->DrawGlyphs(cr, glyphs, x, baseline, em, (font->style & FontStyleBold) != 0,
                           (font->style & FontStyleItalic) != 0, antialias);
    // The face's own metrics, not a family override: underline and strikeout go with the glyph
    // design.
    const fonts::FaceMetrics& m = font->face->Metrics();
    double unit = em / m.unitsPerEm;
    if (font->style & FontStyleUnderline) {
        // Positions count upwards from the baseline while y grows downwards, hence the minus. A
        // position of -200 at 2048 units per em and an em of 16 puts the top of the bar about 1.6
        // below the baseline.
        cairo_rectangle(cr, x, baseline - m.underlinePosition * unit, width, m.underlineThickness * unit);
        cairo_fill(cr);
    }
    if (font->style & FontStyleStrikeout) {
        cairo_rectangle(cr, x, baseline - m.strikeoutPosition * unit, width, m.strikeoutThickness * unit);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    return Ok;
}

Status GdipGetRegionHRgn(GpRegion* region, GpGraphics* graphics, HRGN* hRgn) {
    if (!region || !hRgn) return InvalidParameter;
    *hRgn = nullptr;
    // Callers have to test the handle as well as the status: Ok with a null handle means no limit,
    // whereas a region without rectangles gives a real but empty HRGN.
    if (region->infinite) return Ok;
    REAL m[6] = {1, 0, 0, 1, 0, 0};
    REAL scale = 1;
    if (graphics) {
        // Without a Graphics the identity matrix and a scale of 1 stay, so the rectangles are
        // taken as device pixels.
        for (int i = 0; i < 6; i++) m[i] = graphics->world.m[i];
        scale = PagePixels(graphics);
    }
    // An empty region to start the union from. It is handed to the caller, who has to free it.
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    for (const RectF& r : region->rects) {
        // All four corners are transformed, since a rotation or a flip changes which of them are
        // outermost. Under the quarter turn {0, 1, -1, 0, 0, 0} a 10 by 4 rectangle at the origin
        // covers x from -4 to 0 and y from 0 to 10.
        double xs[4] = {r.X, r.X + r.Width, r.X, r.X + r.Width};
        double ys[4] = {r.Y, r.Y, r.Y + r.Height, r.Y + r.Height};
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        for (int i = 0; i < 4; i++) {
            // World matrix first, then the page scale over the translation too, the same order as
            // DeviceTransform.
            double x = (xs[i] * m[0] + ys[i] * m[2] + m[4]) * scale;
            double y = (xs[i] * m[1] + ys[i] * m[3] + m[5]) * scale;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        // Clamped before the cast, because converting a double that does not fit in an int is
        // undefined; 1e9 does fit.
        auto clampInt = [](double v) { return int(std::clamp(std::round(v), -1e9, 1e9)); };
        HRGN piece = CreateRectRgn(clampInt(x0), clampInt(y0), clampInt(x1), clampInt(y1));
        CombineRgn(result, result, piece, RGN_OR);
        delete piece;  // our own object; DeleteObject would do the same
    }
    *hRgn = result;
    return Ok;
}

// ---- Thin class statics and the Graphics text members ----------------------------------

const FontFamily* FontFamily::GenericSansSerif() {
    // A heap object held by a static pointer, so no destructor runs at exit and code running that
    // late can still use the family.
    static FontFamily* family = [] {
        auto* f = new FontFamily();
        f->lastResult = GdipGetGenericFontFamilySansSerif(&f->nativeFamily);
        return f;
    }();
    return family;
}

const FontFamily* FontFamily::GenericSerif() {
    static FontFamily* family = [] {
        auto* f = new FontFamily();
        f->lastResult = GdipGetGenericFontFamilySerif(&f->nativeFamily);
        return f;
    }();
    return family;
}

const FontFamily* FontFamily::GenericMonospace() {
    static FontFamily* family = [] {
        auto* f = new FontFamily();
        f->lastResult = GdipGetGenericFontFamilyMonospace(&f->nativeFamily);
        return f;
    }();
    return family;
}

const StringFormat* StringFormat::GenericDefault() {
    static StringFormat* format = [] {
        GpStringFormat* native = nullptr;
        GdipStringFormatGetGenericDefault(&native);
        // The GpStringFormat* argument selects the private constructor, which wraps the shared
        // object instead of cloning it. The generic flag therefore stays in force.
        return new StringFormat(native);
    }();
    return format;
}

const StringFormat* StringFormat::GenericTypographic() {
    static StringFormat* format = [] {
        GpStringFormat* native = nullptr;
        GdipStringFormatGetGenericTypographic(&native);
        return new StringFormat(native);
    }();
    return format;
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
    // A null format behaves like the generic default one: 1/6 em of padding, left to right.
    return DrawString(string, length, font, origin, nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
    // An empty rectangle is enough, because only the origin of the layout is used.
    RectF layout(origin.X, origin.Y, 0, 0);
    return DrawString(string, length, font, layout, format, brush);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                            const StringFormat* format, const Brush* brush) {
    // Null wrappers become null handles. The flat call refuses a missing font or brush but accepts
    // a missing format.
    return SetStatus(GdipDrawString(nativeGraphics, string, length, font ? font->nativeFont : nullptr, &layoutRect,
                                    format ? format->nativeFormat : nullptr, brush ? brush->nativeBrush : nullptr));
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                               const StringFormat* format, RectF* boundingBox, INT* codepointsFitted,
                               INT* linesFilled) const {
    return SetStatus(GdipMeasureString(nativeGraphics, string, length, font ? font->nativeFont : nullptr, &layoutRect,
                                       format ? format->nativeFormat : nullptr, boundingBox, codepointsFitted,
                                       linesFilled));
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* boundingBox) const {
    // As in DrawString, the zero size does not limit the measured box.
    RectF layout(origin.X, origin.Y, 0, 0);
    return MeasureString(string, length, font, layout, format, boundingBox);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                               RectF* boundingBox) const {
    return MeasureString(string, length, font, origin, nullptr, boundingBox);
}

Status Graphics::MeasureCharacterRanges(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                                        const StringFormat* format, INT regionCount, Region* regions) const {
    // The count has to be checked before the fixed array below is filled. A format holds no more
    // than kMostCharacterRanges ranges, so a larger count could not match one anyway.
    if (regionCount < 0 || regionCount > kMostCharacterRanges || (regionCount > 0 && !regions))
        return SetStatus(InvalidParameter);
    GpRegion* natives[kMostCharacterRanges];
    // The flat call takes an array of handles, while the caller passes an array of Region objects.
    for (INT i = 0; i < regionCount; i++) natives[i] = regions[i].nativeRegion;
    return SetStatus(GdipMeasureCharacterRanges(nativeGraphics, string, length, font ? font->nativeFont : nullptr,
                                                layoutRect, format ? format->nativeFormat : nullptr, regionCount,
                                                natives));
}

}  // namespace Gdiplus
