// GDI text over the font module: logical fonts, extents, ExtTextOutW into DIBs, regions.
#include "platform/GdiText.h"


#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/Fonts.h"
#include "platform/CairoApi.h"

// Maps GDI text and region calls onto the font module and cairo. CreateFontIndirectW turns a
// LOGFONTW into a face with whole-pixel metrics, which GetTextExtentPoint32W and ExtTextOutW reach
// through the font selected into the DC. The colour, background mode and clip setters store state
// in the DC, and ExtTextOutW applies it when it draws into the selected bitmap. Regions are lists
// of rectangles, combined by intersecting and subtracting them pairwise.
GdiFont::~GdiFont() = default;
GdiRegion::~GdiRegion() = default;

namespace {

// A family's override replaces the face's own numbers for cell height, ascent and descent;
// underline and strikeout placement in ExtTextOutW reads the face's metrics directly.
const fonts::FaceMetrics& VerticalMetrics(const fonts::FamilyMatch& family, const fonts::FontFace& face) {
    return family.hasMetricsOverride ? family.metricsOverride : face.Metrics();
}

// Font units to whole pixels: 1900 units at a 16 pixel em with 2048 units per em is 14.84, so 15.
// The product is formed in double, so it cannot overflow int.
int RoundedUnits(int units, int pixelEm, int unitsPerEm) {
    return int(std::lround(double(units) * pixelEm / unitsPerEm));
}

// A GdiFont can hold a GdiFace whose inner face is null, when no face was found for the style;
// that counts as no font here.
fonts::GdiFace* FaceOf(HDC dc) {
    if (!dc || !dc->selectedFont || dc->selectedFont->kind != GdiObject::Kind_Font) return nullptr;
    fonts::GdiFace* face = dc->selectedFont->face.get();
    return face && face->face ? face : nullptr;
}

// Right and bottom are exclusive, so rectangles that merely share an edge do not intersect. On
// false, `out` is left untouched.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return false;
    *out = r;
    return true;
}

// a minus b as up to four rectangles.
void Subtract(const RECT& a, const RECT& b, std::vector<RECT>* out) {
    RECT i;
    if (!Intersect(a, b, &i)) {
        out->push_back(a);
        return;
    }
    // The top and bottom bands take the full width of a, and the side pieces only the rows of the
    // overlap, so no two pieces overlap. (0,0,10,10) minus (2,3,5,6) gives (0,0,10,3),
    // (0,6,10,10), (0,3,2,6) and (5,3,10,6).
    if (a.top < i.top) out->push_back(RECT{a.left, a.top, a.right, i.top});
    if (i.bottom < a.bottom) out->push_back(RECT{a.left, i.bottom, a.right, a.bottom});
    if (a.left < i.left) out->push_back(RECT{a.left, i.top, i.left, i.bottom});
    if (i.right < a.right) out->push_back(RECT{i.right, i.top, a.right, i.bottom});
}

// Each removal works on the pieces left by the previous one, so disjoint input stays disjoint.
std::vector<RECT> SubtractAll(const std::vector<RECT>& from, const std::vector<RECT>& remove) {
    std::vector<RECT> current = from;
    for (const RECT& r : remove) {
        std::vector<RECT> next;
        for (const RECT& c : current) Subtract(c, r, &next);
        current.swap(next);
    }
    return current;
}

int RegionKind(const GdiRegion* region) {
    return region->rects.empty() ? NULLREGION : region->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool IsRegion(HRGN region) { return region && region->kind == GdiObject::Kind_Region; }

void SetCairoColor(cairo_t* cr, COLORREF color) {
    cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* logFont) {
    if (!logFont) return nullptr;
    // The name may fill the whole array without a terminator, so the scan is bounded by
    // LF_FACESIZE.
    size_t nameLength = 0;
    while (nameLength < LF_FACESIZE && logFont->lfFaceName[nameLength]) nameLength++;
    std::shared_ptr<const fonts::FamilyMatch> family =
        fonts::LookupFamily(std::u16string_view(logFont->lfFaceName, nameLength));
    // GDI always gives a font: an unknown face name becomes the sans-serif family.
    if (!family->found) family = fonts::GenericFamily("sans-serif");
    int style = (logFont->lfWeight >= 600 ? fonts::Style_Bold : 0) | (logFont->lfItalic ? fonts::Style_Italic : 0);
    auto gdiFace = std::make_shared<fonts::GdiFace>();
    gdiFace->face = family->FaceForStyle(style);
    gdiFace->bold = logFont->lfWeight >= 600;
    gdiFace->italic = logFont->lfItalic != 0;
    gdiFace->underline = logFont->lfUnderline != 0;
    gdiFace->strikeout = logFont->lfStrikeOut != 0;
    // Without a face the pixel metrics are not computed; the font is still returned, but FaceOf
    // rejects it.
    if (gdiFace->face) {
        const fonts::FaceMetrics& m = VerticalMetrics(*family, *gdiFace->face);
        int64_t height = logFont->lfHeight;
        int64_t em;
        if (height < 0) {
            // Negated in 64 bits, because the smallest LONG has no positive counterpart in 32.
            em = -height;
        } else {
            // A positive height is the cell height (ascent + descent); 0 asks for the default.
            int64_t cell = height > 0 ? height : 16;
            // Scales so that ascent plus descent fills the cell: height 20 with 2048 units per em
            // and 2400 units of ascent plus descent gives 17.07, so an em of 17.
            em = std::llround(double(cell) * m.unitsPerEm / std::max(1, m.ascent + m.descent));
        }
        // The lower bound matters: ExtTextOutW divides by pixelEm.
        gdiFace->pixelEm = int(std::clamp<int64_t>(em, 1, 16384));
        gdiFace->ascentPx = RoundedUnits(m.ascent, gdiFace->pixelEm, m.unitsPerEm);
        gdiFace->descentPx = RoundedUnits(m.descent, gdiFace->pixelEm, m.unitsPerEm);
    }
    auto* font = new GdiFont();
    font->logFont = *logFont;
    font->face = std::move(gdiFace);
    return font;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
    fonts::GdiFace* face = FaceOf(dc);
    if (!face || !size || count < 0 || (count > 0 && !text)) return FALSE;
    size->cx = face->Width(text, size_t(count));
    // The same cell height that ExtTextOutW fills behind opaque text.
    size->cy = face->ascentPx + face->descentPx;
    return TRUE;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
    if (!dc || dx || (count > 0 && !text)) return FALSE;
    GdiBitmap* bitmap = dc->selectedBitmap;
    if (!bitmap || !bitmap->bits || bitmap->bitCount != 32 || bitmap->width <= 0 || bitmap->height <= 0) return FALSE;
    // With no characters a font is not needed, so a call can serve just to fill `rect`.
    fonts::GdiFace* face = count > 0 ? FaceOf(dc) : nullptr;
    if (count > 0 && !face) return FALSE;

    // Cairo draws straight into the bitmap's own memory. RGB24 takes 32 bits per pixel, hence the
    // bitCount check above.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(bitmap->bits, CAIRO_FORMAT_RGB24, bitmap->width,
                                                                   bitmap->height, bitmap->stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return FALSE;
    }
    cairo_t* cr = cairo_create(surface);
    if (!bitmap->topDown) {
        // Rows are stored bottom first: draw in GDI's top-down coordinates through a flip.
        cairo_matrix_t flip;
        // Maps y to height - y: in a 100 pixel high bitmap the top edge, y = 0, lands at 100, the
        // end of the last stored row.
        cairo_matrix_init(&flip, 1, 0, 0, -1, 0, bitmap->height);
        cairo_set_matrix(cr, &flip);
    }
    // The rectangles go into one path before a single clip, which gives their union; clipping to
    // them one by one would intersect them. An empty region leaves an empty path, so nothing is
    // drawn. The flip is already set, so region coordinates are top-down too.
    if (IsRegion(dc->clipRegion)) {
        for (const RECT& r : dc->clipRegion->rects)
            cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_clip(cr);
    }
    if ((options & ETO_OPAQUE) && rect) {
        SetCairoColor(cr, dc->backgroundColor);
        cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        cairo_fill(cr);
    }
    if (face) {
        thread_local std::vector<fonts::ShapedGlyph> glyphs;
        face->face->Shape(text, count, (options & ETO_RTLREADING) != 0, false, &glyphs);
        // GDI places glyphs on whole-pixel hinted advances.
        int width = 0;
        for (fonts::ShapedGlyph& g : glyphs) {
            // Measured with the glyph's own g.face, which is passed along with its glyph index.
            int advance = face->face->HintedAdvance(g.face, g.glyph, face->pixelEm);
            // Stored as a fraction of the em: 9 pixels at an em of 16 becomes 0.5625. `width` sums
            // the same whole pixels, so the background and lines match the advances.
            g.xAdvance = float(advance) / face->pixelEm;
            width += advance;
        }
        int cellHeight = face->ascentPx + face->descentPx;
        if (dc->backgroundMode == OPAQUE) {
            SetCairoColor(cr, dc->backgroundColor);
            cairo_rectangle(cr, x, y, width, cellHeight);
            cairo_fill(cr);
        }
        SetCairoColor(cr, dc->textColor);
        // y is the top of the cell, while glyphs are placed from the baseline.
        int baseline = y + face->ascentPx;
        face->face->DrawGlyphs(cr, glyphs, x, baseline, face->pixelEm, face->bold, face->italic);
        const fonts::FaceMetrics& m = face->face->Metrics();
        double scale = double(face->pixelEm) / m.unitsPerEm;
        if (face->underline) {
            // At least one pixel, so the line stays visible at small sizes. Positions count
            // upwards from the baseline, hence the subtraction below: -150 units at scale 16/2048
            // with baseline 20 gives 21.17, so row 21.
            double thickness = std::max(1.0, std::round(m.underlineThickness * scale));
            cairo_rectangle(cr, x, std::round(baseline - m.underlinePosition * scale), width, thickness);
            cairo_fill(cr);
        }
        if (face->strikeout) {
            double thickness = std::max(1.0, std::round(m.strikeoutThickness * scale));
            cairo_rectangle(cr, x, std::round(baseline - m.strikeoutPosition * scale), width, thickness);
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    // Pending drawing must reach the bitmap's memory before the caller reads the bits.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    if (!dc) return CLR_INVALID;
    COLORREF previous = dc->textColor;
    // Dropping the top byte also keeps a stored colour from equalling CLR_INVALID, the failure
    // result.
    dc->textColor = color & 0xFFFFFF;
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    if (!dc) return CLR_INVALID;
    COLORREF previous = dc->backgroundColor;
    dc->backgroundColor = color & 0xFFFFFF;
    return previous;
}

int SetBkMode(HDC dc, int mode) {
    // Both valid modes are nonzero, so 0 is unambiguous as failure.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int previous = dc->backgroundMode;
    dc->backgroundMode = mode;
    return previous;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto* region = new GdiRegion();
    // Corners may come in either order. A zero width or height still yields a region object, with
    // no rectangles.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (left < right && top < bottom) region->rects.push_back(RECT{left, top, right, bottom});
    return region;
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
    if (!IsRegion(destination) || !IsRegion(source1) || (mode != RGN_COPY && !IsRegion(source2))) return 0;
    // Built apart from the destination, which may therefore be one of the sources, and which stays
    // unchanged when the mode is unknown.
    std::vector<RECT> result;
    switch (mode) {
        case RGN_COPY:
            result = source1->rects;
            break;
        case RGN_AND:
            for (const RECT& a : source1->rects)
                for (const RECT& b : source2->rects) {
                    RECT i;
                    if (Intersect(a, b, &i)) result.push_back(i);
                }
            break;
        case RGN_OR:
            result = source1->rects;
            // Only the parts of source2 outside source1 are added, which keeps the list free of
            // overlaps.
            for (const RECT& r : SubtractAll(source2->rects, source1->rects)) result.push_back(r);
            break;
        case RGN_DIFF:
            result = SubtractAll(source1->rects, source2->rects);
            break;
        case RGN_XOR:
            result = SubtractAll(source1->rects, source2->rects);
            for (const RECT& r : SubtractAll(source2->rects, source1->rects)) result.push_back(r);
            break;
        default:
            return 0;
    }
    destination->rects = std::move(result);
    return RegionKind(destination);
}

int GetRgnBox(HRGN region, RECT* box) {
    if (!IsRegion(region) || !box) return 0;
    if (region->rects.empty()) {
        *box = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    // Seeded from a real rectangle, since starting at zeros would wrongly pull the origin into the
    // box.
    RECT b = region->rects[0];
    for (const RECT& r : region->rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    *box = b;
    return RegionKind(region);
}

int SelectClipRgn(HDC dc, HRGN region) {
    if (!dc || (region && !IsRegion(region))) return 0;
    GdiRegion* previous = IsRegion(dc->clipRegion) ? dc->clipRegion : nullptr;
    GdiRegion* copy = nullptr;
    if (region) {
        // Copied before the old clip is deleted, so passing the DC's current clip region works.
        copy = new GdiRegion();
        copy->rects = region->rects;
    }
    dc->clipRegion = copy;
    delete previous;
    return copy ? RegionKind(copy) : SIMPLEREGION;
}

int ScreenLogicalDpiY() {
    if (const char* env = getenv("VREL_SCREEN_DPI")) {
        int dpi = atoi(env);
        // atoi yields 0 for text that is not a number, which falls out of range and gives 96.
        if (dpi >= 48 && dpi <= 960) return dpi;
    }
    return 96;
}
