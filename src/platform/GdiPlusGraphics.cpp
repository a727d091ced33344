// GDI+ Graphics over cairo image surfaces that share the target's pixels.
//
// Pixel model: fills and images use cairo's grid (pixel (i, j) covers [i, i+1) x [j, j+1)), so an
// image drawn at its own size lands exactly on the pixels and integer rectangles have sharp
// edges. Strokes follow GDI+'s default pixel-centre convention: a 1-pixel line at y = 10 covers
// row 10 only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "platform/GdiPlusInternal.h"

namespace Gdiplus {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// Device pixels per page unit. At 96 dpi a point is 96 / 72 = 1.33 pixels and a millimetre 96 /
// 25.4 = 3.78. Units without a case, such as pixel and display, count as one pixel. The horizontal
// DPI serves both axes.
REAL PageScale(const GpGraphics* g) {
    switch (g->pageUnit) {
        case UnitPoint:
            return g->dpiX / 72.0f;
        case UnitInch:
            return g->dpiX;
        case UnitDocument:
            return g->dpiX / 300.0f;
        case UnitMillimeter:
            return g->dpiX / 25.4f;
        default:
            return 1;
    }
}

// Cairo takes straight, not premultiplied, components from 0 to 1 and premultiplies them itself.
void SetSourceArgb(cairo_t* cr, ARGB c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                          ((c >> 24) & 255) / 255.0);
}

// A cairo context keeps its first error for good, so after one failure the drawing methods that
// ask here refuse to run.
bool Usable(const GpGraphics* g) { return g && g->cr && cairo_status(g->cr) == CAIRO_STATUS_SUCCESS; }

// A cairo surface showing an image's active frame: over its own pixels when cairo reads the
// format, else over a converted copy kept alive with the surface.
struct SourceSurface {
    SurfacePtr surface;
    std::unique_ptr<BYTE[]> copy;
};

bool MakeSourceSurface(const GpImage* image, SourceSurface& out) {
    // The direct path needs a positive stride and a layout cairo knows. Straight-alpha ARGB is not
    // one, because CAIRO_FORMAT_ARGB32 is premultiplied; it goes through the copy below.
    if (image->stride > 0 && (image->format == PixelFormat32bppPARGB || image->format == PixelFormat32bppRGB)) {
        cairo_format_t f = image->format == PixelFormat32bppPARGB ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
        out.surface.reset(cairo_image_surface_create_for_data(image->scan0, f, image->width, image->height, image->stride));
    } else {
        // Formats other than these three count as opaque and become RGB24, where cairo ignores the
        // fourth byte.
        bool opaque = image->format != PixelFormat32bppARGB && image->format != PixelFormat32bppPARGB &&
                      image->format != PixelFormat16bppARGB1555;
        PixelFormat pf = opaque ? PixelFormat32bppRGB : PixelFormat32bppPARGB;
        // Four bytes per pixel also meets cairo's rule that a stride is a multiple of 4.
        INT stride = image->width * 4;
        out.copy.reset(new (std::nothrow) BYTE[size_t(stride) * size_t(image->height)]);
        if (!out.copy) return false;
        for (INT y = 0; y < image->height; y++)
            ConvertRow(image->Row(y), image->format, out.copy.get() + size_t(y) * stride, pf, image->width);
        out.surface.reset(cairo_image_surface_create_for_data(
            out.copy.get(), opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, image->width, image->height, stride));
    }
    // Cairo returns an error surface rather than null, so failure shows only in the status.
    return cairo_surface_status(out.surface.get()) == CAIRO_STATUS_SUCCESS;
}

// GdipSetInterpolationMode stores some modes under another name, so bilinear is what usually
// reaches the default case.
cairo_filter_t FilterFor(InterpolationMode mode) {
    switch (mode) {
        case InterpolationModeNearestNeighbor:
            return CAIRO_FILTER_NEAREST;
        case InterpolationModeHighQuality:
        case InterpolationModeHighQualityBicubic:
        case InterpolationModeBicubic:
            return CAIRO_FILTER_BEST;
        default:
            return CAIRO_FILTER_GOOD;
    }
}

// Maps the four corners and returns the upright box around them, from world to device or back.
// Under a 45 degree rotation a 10 x 10 square gives a box about 14.1 wide. Negative sizes come out
// normalised: x = 10 with w = -4 gives X = 6 and width 4 under an identity transform.
RectF DeviceBounds(const GpGraphics* g, REAL x, REAL y, REAL w, REAL h, bool toDevice) {
    double xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    cairo_matrix_t m = DeviceTransform(g);
    // With no inverse there is no way back to world coordinates, and the result is an empty
    // rectangle.
    if (!toDevice && cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return RectF();
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (int i = 0; i < 4; i++) {
        cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
        x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]);
        x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
    }
    return RectF(REAL(x0), REAL(y0), REAL(x1 - x0), REAL(y1 - y0));
}

}  // namespace

// World transform first, then page scale, which is why the translation in m[4] and m[5] is scaled
// as well: a world offset of 10 with UnitInch at 96 dpi moves the drawing 960 pixels.
cairo_matrix_t DeviceTransform(const GpGraphics* g) {
    REAL s = PageScale(g);
    const REAL* m = g->world.m;
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, double(m[0]) * s, double(m[1]) * s, double(m[2]) * s, double(m[3]) * s, double(m[4]) * s,
                      double(m[5]) * s);
    return cm;
}

// Rebuilds cairo's clip, matrix and antialiasing from the fields of g. A method that changes one
// of those fields must call this, or cairo goes on drawing with the old state.
void SyncCairoState(GpGraphics* g) {
    if (!g || !g->cr) return;
    // cairo_clip can only shrink the current clip, so the old one has to go before a larger one
    // can take effect.
    cairo_reset_clip(g->cr);
    if (g->clipSet) {
        // clipRect is in device pixels, so its path is built under the identity matrix; the world
        // matrix is set only afterwards.
        cairo_identity_matrix(g->cr);
        cairo_rectangle(g->cr, g->clipRect.X, g->clipRect.Y, g->clipRect.Width, g->clipRect.Height);
        cairo_clip(g->cr);
    }
    cairo_matrix_t m = DeviceTransform(g);
    // cairo_matrix_invert overwrites m, hence the second DeviceTransform. A singular matrix is
    // skipped because cairo_set_matrix would put the context into its lasting error state.
    if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) {
        m = DeviceTransform(g);
        cairo_set_matrix(g->cr, &m);
    }
    bool smooth = g->smoothingMode == SmoothingModeAntiAlias || g->smoothingMode == SmoothingModeHighQuality;
    cairo_set_antialias(g->cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// Lets cairo draw straight into the target where it can read the layout, else into a shadow that
// WriteBackShadow converts back. The target's memory must stay valid as long as g. On false, g may
// be half filled, and the caller passes it to GdipDeleteGraphics.
bool AttachGraphicsTarget(GpGraphics* g, BYTE* row0, INT stride, INT width, INT height, PixelFormat format) {
    if (!row0 || width <= 0 || height <= 0) return false;
    g->width = width;
    g->height = height;
    g->targetRow0 = row0;
    g->targetStride = stride;
    g->targetFormat = format;
    // Bottom-up DIBs arrive with a negative stride and 24-bit ones with a format cairo is not
    // given here, so both take the shadow.
    bool direct = stride > 0 && stride % 4 == 0 && (format == PixelFormat32bppPARGB || format == PixelFormat32bppRGB);
    BYTE* data = row0;
    INT surfaceStride = stride;
    cairo_format_t cf = format == PixelFormat32bppPARGB ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    if (!direct) {
        bool opaque = format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB &&
                      format != PixelFormat16bppARGB1555;
        g->shadowFormat = opaque ? PixelFormat32bppRGB : PixelFormat32bppPARGB;
        cf = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
        surfaceStride = width * 4;
        g->shadow.reset(new (std::nothrow) BYTE[size_t(surfaceStride) * size_t(height)]);
        if (!g->shadow) return false;
        // The shadow starts as a copy of the target: cairo blends over the existing pixels, and
        // WriteBackShadow later writes whole rows, including pixels that nothing has drawn on.
        for (INT y = 0; y < height; y++)
            ConvertRow(row0 + ptrdiff_t(y) * stride, format, g->shadow.get() + size_t(y) * surfaceStride,
                       g->shadowFormat, width);
        data = g->shadow.get();
    }
    g->surface = cairo_image_surface_create_for_data(data, cf, width, height, surfaceStride);
    if (cairo_surface_status(g->surface) != CAIRO_STATUS_SUCCESS) return false;
    g->cr = cairo_create(g->surface);
    if (cairo_status(g->cr) != CAIRO_STATUS_SUCCESS) return false;
    // Comes last, since it needs g->cr.
    SyncCairoState(g);
    return true;
}

// Brings the target up to date with what cairo has drawn. Callers need it before something else
// reads or changes the target's pixels.
void WriteBackShadow(GpGraphics* g) {
    if (!g || !g->surface) return;
    // Finishes pending drawing, so it must precede the copy. Without a shadow this is all that is
    // needed, as cairo already draws into the target.
    cairo_surface_flush(g->surface);
    if (!g->shadow) return;
    INT surfaceStride = g->width * 4;
    for (INT y = 0; y < g->height; y++)
        ConvertRow(g->shadow.get() + size_t(y) * surfaceStride, g->shadowFormat,
                   g->targetRow0 + ptrdiff_t(y) * g->targetStride, g->targetFormat, g->width);
}

Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    if (!image || !graphics) return InvalidParameter;
    *graphics = nullptr;
    // A locked bitmap is refused, as GdipCreateHBITMAPFromBitmap and GdipDrawImageRectRect do too.
    if (image->locked) return WrongState;
    if (image->format == PixelFormat32bppCMYK) return InvalidParameter;
    std::unique_ptr<GpGraphics> g(new (std::nothrow) GpGraphics);
    if (!g) return OutOfMemory;
    // The Graphics works on the image's own pixels and takes no copy to keep, so the image has to
    // stay alive until GdipDeleteGraphics has run.
    g->image = image;
    g->dpiX = image->dpiX;
    g->dpiY = image->dpiY;
    if (!AttachGraphicsTarget(g.get(), image->scan0, image->stride, image->width, image->height, image->format)) {
        GdipDeleteGraphics(g.release());
        return OutOfMemory;
    }
    *graphics = g.release();
    return Ok;
}

// Also the cleanup for a Graphics whose setup failed halfway: the cairo handles are tested for
// null one by one.
Status GdipDeleteGraphics(GpGraphics* graphics) {
    if (!graphics) return InvalidParameter;
    // The DC goes back first. For a DC target with a shadow, GdipReleaseDC refreshes the shadow
    // from the DIB; writing back before that would lose GDI's drawing. It also needs the surface,
    // which is destroyed further down.
    if (graphics->borrowedDc && graphics->releaseDc) graphics->releaseDc(graphics, graphics->borrowedDc);
    WriteBackShadow(graphics);
    if (graphics->cr) cairo_destroy(graphics->cr);
    if (graphics->surface) cairo_surface_destroy(graphics->surface);
    delete graphics;
    return Ok;
}

// The flush mode is ignored: the pixels are complete on return in any case.
Status GdipFlush(GpGraphics* graphics, INT) {
    if (!graphics) return InvalidParameter;
    WriteBackShadow(graphics);
    return Ok;
}

Status GdipSetCompositingQuality(GpGraphics* g, CompositingQuality quality) {
    if (!g || quality < CompositingQualityDefault || quality > CompositingQualityAssumeLinear) return InvalidParameter;
    g->compositingQuality = quality;
    return Ok;
}

Status GdipGetCompositingQuality(GpGraphics* g, CompositingQuality* quality) {
    if (!g || !quality) return InvalidParameter;
    *quality = g->compositingQuality;
    return Ok;
}

Status GdipSetSmoothingMode(GpGraphics* g, SmoothingMode mode) {
    // The range check relies on the order of the enumerators and also turns away the negative
    // Invalid value.
    if (!g || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
    g->smoothingMode = mode;
    SyncCairoState(g);
    return Ok;
}

Status GdipGetSmoothingMode(GpGraphics* g, SmoothingMode* mode) {
    if (!g || !mode) return InvalidParameter;
    *mode = g->smoothingMode;
    return Ok;
}

// No SyncCairoState here: GdipDrawImageRectRect reads the mode afresh for each image.
Status GdipSetInterpolationMode(GpGraphics* g, InterpolationMode mode) {
    if (!g || mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return InvalidParameter;
    // Aliases are resolved on the way in, so the getter returns the resolved mode: HighQuality
    // reads back as HighQualityBicubic.
    if (mode == InterpolationModeDefault || mode == InterpolationModeLowQuality) mode = InterpolationModeBilinear;
    if (mode == InterpolationModeHighQuality) mode = InterpolationModeHighQualityBicubic;
    g->interpolationMode = mode;
    return Ok;
}

Status GdipGetInterpolationMode(GpGraphics* g, InterpolationMode* mode) {
    if (!g || !mode) return InvalidParameter;
    *mode = g->interpolationMode;
    return Ok;
}

Status GdipSetTextRenderingHint(GpGraphics* g, TextRenderingHint hint) {
    if (!g || hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit) return InvalidParameter;
    g->textRenderingHint = hint;
    return Ok;
}

Status GdipGetTextRenderingHint(GpGraphics* g, TextRenderingHint* hint) {
    if (!g || !hint) return InvalidParameter;
    *hint = g->textRenderingHint;
    return Ok;
}

Status GdipSetPageUnit(GpGraphics* g, GpUnit unit) {
    // UnitWorld lies below UnitDisplay and is refused, as a page unit cannot be defined by the
    // world itself.
    if (!g || unit < UnitDisplay || unit > UnitMillimeter) return InvalidParameter;
    // An existing clip stays where it is on the device, because clipRect is held in device pixels.
    g->pageUnit = unit;
    SyncCairoState(g);
    return Ok;
}

Status GdipGetPageUnit(GpGraphics* g, GpUnit* unit) {
    if (!g || !unit) return InvalidParameter;
    *unit = g->pageUnit;
    return Ok;
}

Status GdipGetDpiX(GpGraphics* g, REAL* dpi) {
    if (!g || !dpi) return InvalidParameter;
    *dpi = g->dpiX;
    return Ok;
}

Status GdipGetDpiY(GpGraphics* g, REAL* dpi) {
    if (!g || !dpi) return InvalidParameter;
    *dpi = g->dpiY;
    return Ok;
}

Status GdipSetWorldTransform(GpGraphics* g, GpMatrix* matrix) {
    if (!g || !matrix) return InvalidParameter;
    // Starts as FALSE, so the matrix is refused unless the test says otherwise. A singular world
    // could not be given to cairo, nor could DeviceBounds map back through it.
    BOOL invertible = FALSE;
    GdipIsMatrixInvertible(matrix, &invertible);
    if (!invertible) return InvalidParameter;
    g->world = *matrix;
    SyncCairoState(g);
    return Ok;
}

Status GdipGetWorldTransform(GpGraphics* g, GpMatrix* matrix) {
    if (!g || !matrix) return InvalidParameter;
    *matrix = g->world;
    return Ok;
}

Status GdipResetWorldTransform(GpGraphics* g) {
    if (!g) return InvalidParameter;
    // Resets the world part only; the page unit still scales the drawing.
    g->world = GpMatrix();
    SyncCairoState(g);
    return Ok;
}

// Shared path for translate and scale. It changes a copy and stores it only once op has succeeded
// and the result can be inverted, so a refused call leaves the world as it was. Scaling by sx = 0,
// for instance, returns InvalidParameter.
static Status ChangeWorld(GpGraphics* g, Status (*op)(GpMatrix*, REAL, REAL, MatrixOrder), REAL a, REAL b,
                          MatrixOrder order) {
    if (!g) return InvalidParameter;
    GpMatrix m = g->world;
    Status s = op(&m, a, b, order);
    if (s != Ok) return s;
    BOOL invertible = FALSE;
    GdipIsMatrixInvertible(&m, &invertible);
    if (!invertible) return InvalidParameter;
    g->world = m;
    SyncCairoState(g);
    return Ok;
}

Status GdipMultiplyWorldTransform(GpGraphics* g, const GpMatrix* matrix, MatrixOrder order) {
    if (!g || !matrix) return InvalidParameter;
    GpMatrix m = g->world;
    GdipMultiplyMatrix(&m, matrix, order);
    // The product is tested rather than the argument: a singular factor makes it singular in
    // either order.
    BOOL invertible = FALSE;
    GdipIsMatrixInvertible(&m, &invertible);
    if (!invertible) return InvalidParameter;
    g->world = m;
    SyncCairoState(g);
    return Ok;
}

Status GdipTranslateWorldTransform(GpGraphics* g, REAL dx, REAL dy, MatrixOrder order) {
    return ChangeWorld(g, GdipTranslateMatrix, dx, dy, order);
}

Status GdipScaleWorldTransform(GpGraphics* g, REAL sx, REAL sy, MatrixOrder order) {
    return ChangeWorld(g, GdipScaleMatrix, sx, sy, order);
}

Status GdipRotateWorldTransform(GpGraphics* g, REAL angle, MatrixOrder order) {
    if (!g) return InvalidParameter;
    GpMatrix m = g->world;
    // A rotation has determinant 1, so an invertible world stays invertible and needs no test
    // here.
    GdipRotateMatrix(&m, angle, order);
    g->world = m;
    SyncCairoState(g);
    return Ok;
}

Status GdipGraphicsClear(GpGraphics* g, ARGB color) {
    if (!Usable(g)) return InvalidParameter;
    cairo_save(g->cr);
    // SOURCE replaces the pixels, alpha included; under cairo's default OVER operator a
    // transparent colour would change nothing. The paint still stops at the clip, and the restore
    // brings the earlier operator back.
    cairo_set_operator(g->cr, CAIRO_OPERATOR_SOURCE);
    SetSourceArgb(g->cr, color);
    cairo_paint(g->cr);
    cairo_restore(g->cr);
    return Ok;
}

Status GdipFillRectangle(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
    if (!Usable(g) || !brush) return InvalidParameter;
    // Written as a negated comparison so that NaN is caught too. An empty or negative size draws
    // nothing and still counts as success.
    if (!(width > 0) || !(height > 0)) return Ok;
    // The colour stays set in the context afterwards, so a drawing method has to set its own
    // source.
    SetSourceArgb(g->cr, brush->color);
    cairo_rectangle(g->cr, x, y, width, height);
    cairo_fill(g->cr);
    return Ok;
}

Status GdipFillRectangleI(GpGraphics* g, GpBrush* brush, INT x, INT y, INT width, INT height) {
    return GdipFillRectangle(g, brush, REAL(x), REAL(y), REAL(width), REAL(height));
}

// Strokes in GDI+'s pixel-centre convention: shift by half a device pixel.
static void BeginStroke(GpGraphics* g, const GpPen* pen) {
    // This save is left open on purpose: the caller must call cairo_restore after its stroke,
    // which also drops the shifted matrix, line width and dashes.
    cairo_save(g->cr);
    cairo_matrix_t device = DeviceTransform(g), shift, combined;
    cairo_matrix_init_translate(&shift, 0.5, 0.5);
    // cairo_matrix_multiply applies its first matrix first, so the shift comes after scaling and
    // remains half a device pixel at any zoom.
    cairo_matrix_multiply(&combined, &device, &shift);
    cairo_set_matrix(g->cr, &combined);
    SetSourceArgb(g->cr, pen->color);
    double width = pen->width;
    // GDI+ draws pens thinner than one device pixel (zero included) one device pixel wide.
    double dx = 1, dy = 0;
    // Needs the matrix set above. At a scale of 4, one device pixel is 0.25 user units, so a pen
    // of width 0.1 is raised to 0.25. The hypot keeps the length right under rotation.
    cairo_device_to_user_distance(g->cr, &dx, &dy);
    double onePixel = std::hypot(dx, dy);
    if (!(width >= onePixel)) width = onePixel;
    cairo_set_line_width(g->cr, width);
    // Dash lengths are in multiples of the pen width, while cairo wants user units: {3, 1} with
    // width 2 becomes {6, 2}. The width after the one-pixel minimum is used, so dashes of thin
    // pens stay in proportion.
    if (!pen->dashes.empty()) {
        std::vector<double> lengths;
        for (REAL d : pen->dashes) lengths.push_back(d * width);
        cairo_set_dash(g->cr, lengths.data(), (int)lengths.size(), pen->dashOffset * width);
    }
}

Status GdipDrawLine(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    if (!Usable(g) || !pen) return InvalidParameter;
    BeginStroke(g, pen);
    // Butt caps end the line exactly at its two points, with nothing added beyond them.
    cairo_set_line_cap(g->cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(g->cr, x1, y1);
    cairo_line_to(g->cr, x2, y2);
    cairo_stroke(g->cr);
    cairo_restore(g->cr);
    return Ok;
}

Status GdipDrawRectangle(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
    if (!Usable(g) || !pen) return InvalidParameter;
    BeginStroke(g, pen);
    // With a one-pixel pen and no scaling, x = 0 and width 10 put the sides in columns 0 and 10,
    // so the outline spans 11 columns where a fill spans 10.
    cairo_rectangle(g->cr, x, y, width, height);
    cairo_stroke(g->cr);
    cairo_restore(g->cr);
    return Ok;
}

Status GdipDrawImageRectRect(GpGraphics* g, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth, REAL dstheight,
                             REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, GpUnit srcUnit,
                             const GpImageAttributes* attrs, void*, void*) {
    if (!Usable(g) || !image) return InvalidParameter;
    if (srcUnit != UnitPixel) return NotImplemented;
    if (image->locked) return WrongState;
    // Must come before the divisions below; an empty source or destination is a successful no-op.
    if (srcwidth == 0 || srcheight == 0 || dstwidth == 0 || dstheight == 0) return Ok;
    SourceSurface source;
    if (!MakeSourceSurface(image, source)) return OutOfMemory;
    PatternPtr pattern(cairo_pattern_create_for_surface(source.surface.get()));
    // A cairo pattern matrix maps from user space to the source, the reverse of the drawing
    // direction. For a source from 0 to 50 drawn at dstx = 100 with width 100, sx is 0.5 and the
    // offset -50, so x = 150 reads source column 25. A negative destination width makes sx
    // negative and mirrors the image.
    double sx = double(srcwidth) / dstwidth, sy = double(srcheight) / dstheight;
    cairo_matrix_t pm;
    cairo_matrix_init(&pm, sx, 0, 0, sy, srcx - dstx * sx, srcy - dsty * sy);
    cairo_pattern_set_matrix(pattern.get(), &pm);
    cairo_extend_t extend = CAIRO_EXTEND_NONE;
    // Of the attributes only the wrap mode is used. It decides what is read outside the image;
    // without it those pixels are transparent.
    if (attrs && attrs->hasWrap) {
        switch (attrs->wrap) {
            case WrapModeTile:
                extend = CAIRO_EXTEND_REPEAT;
                break;
            // Cairo's extend mode works on both axes at once, so the three flip modes share
            // REFLECT.
            case WrapModeTileFlipX:
            case WrapModeTileFlipY:
            case WrapModeTileFlipXY:
                extend = CAIRO_EXTEND_REFLECT;
                break;
            default:
                break;
        }
    }
    cairo_pattern_set_extend(pattern.get(), extend);
    cairo_pattern_set_filter(pattern.get(), FilterFor(g->interpolationMode));
    cairo_save(g->cr);
    cairo_set_source(g->cr, pattern.get());
    cairo_rectangle(g->cr, dstx, dsty, dstwidth, dstheight);
    cairo_fill(g->cr);
    // Brings back the earlier source too, so the context holds no pattern over pixels that are
    // released on return.
    cairo_restore(g->cr);
    return cairo_status(g->cr) == CAIRO_STATUS_SUCCESS ? Ok : GenericError;
}

Status GdipDrawImageRect(GpGraphics* g, GpImage* image, REAL x, REAL y, REAL width, REAL height) {
    // The image is read for its size before GdipDrawImageRectRect can check it; g is left to that
    // method.
    if (!image) return InvalidParameter;
    return GdipDrawImageRectRect(g, image, x, y, width, height, 0, 0, REAL(image->width), REAL(image->height),
                                 UnitPixel, nullptr, nullptr, nullptr);
}

Status GdipDrawImageRectI(GpGraphics* g, GpImage* image, INT x, INT y, INT width, INT height) {
    return GdipDrawImageRect(g, image, REAL(x), REAL(y), REAL(width), REAL(height));
}

// Without a size GDI+ draws the image at its physical size: pixels scaled by the DPI ratio.
Status GdipDrawImageI(GpGraphics* g, GpImage* image, INT x, INT y) {
    if (!g || !image) return InvalidParameter;
    // An image 100 pixels wide at 192 dpi becomes 50 wide on a 96 dpi Graphics. An image without a
    // usable DPI is taken as 96.
    REAL w = image->width * (g->dpiX / (image->dpiX > 0 ? image->dpiX : 96));
    REAL h = image->height * (g->dpiY / (image->dpiY > 0 ? image->dpiY : 96));
    return GdipDrawImageRect(g, image, REAL(x), REAL(y), w, h);
}

Status GdipSetClipRect(GpGraphics* g, REAL x, REAL y, REAL width, REAL height, CombineMode mode) {
    if (!g) return InvalidParameter;
    // Converted with the transform in force now, so later changes to the world or page unit do not
    // move the clip. Under rotation the clip is the upright box around the rectangle.
    RectF r = DeviceBounds(g, x, y, width, height, true);
    switch (mode) {
        case CombineModeReplace:
            g->clipRect = r;
            break;
        case CombineModeIntersect:
            if (g->clipSet) {
                // Ranges 0 to 10 and 20 to 30 give x0 = 20 and x1 = 10. The clamp turns that into
                // width 0, which clips everything away; cairo would take a width of -10 as a real
                // area.
                REAL x0 = std::max(r.X, g->clipRect.X), y0 = std::max(r.Y, g->clipRect.Y);
                REAL x1 = std::min(r.GetRight(), g->clipRect.GetRight());
                REAL y1 = std::min(r.GetBottom(), g->clipRect.GetBottom());
                g->clipRect = RectF(x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0));
            } else {
                // No clip means unbounded, so the intersection is the new rectangle itself.
                g->clipRect = r;
            }
            break;
        case CombineModeUnion:
            if (!g->clipSet) return Ok;  // already unbounded
            {
                // The clip is a single rectangle, so a union is the box around both: 0 to 10 with
                // 20 to 30 gives 0 to 30, gap included.
                REAL x0 = std::min(r.X, g->clipRect.X), y0 = std::min(r.Y, g->clipRect.Y);
                REAL x1 = std::max(r.GetRight(), g->clipRect.GetRight());
                REAL y1 = std::max(r.GetBottom(), g->clipRect.GetBottom());
                g->clipRect = RectF(x0, y0, x1 - x0, y1 - y0);
            }
            break;
        default:
            // Other modes leave before clipSet and cairo are touched, so the old clip stays in
            // force.
            return InvalidParameter;
    }
    g->clipSet = true;
    SyncCairoState(g);
    return Ok;
}

Status GdipResetClip(GpGraphics* g) {
    if (!g) return InvalidParameter;
    // clipRect keeps its old numbers, which is why its readers test clipSet first.
    g->clipSet = false;
    SyncCairoState(g);
    return Ok;
}

Status GdipGetClip(GpGraphics* g, GpRegion* region) {
    if (!g || !region) return InvalidParameter;
    if (!g->clipSet) return GdipSetInfinite(region);
    // Given in world coordinates under the current transform, so the numbers differ from those
    // passed to GdipSetClipRect if the transform has changed since.
    RectF r = DeviceBounds(g, g->clipRect.X, g->clipRect.Y, g->clipRect.Width, g->clipRect.Height, false);
    region->infinite = false;
    region->rects.assign(1, r);
    return Ok;
}

Status GdipGetClipBounds(GpGraphics* g, RectF* rect) {
    if (!g || !rect) return InvalidParameter;
    // Without a clip the whole surface is the bound. A clip that is set is not cut to the surface
    // and may reach beyond it.
    RectF device = g->clipSet ? g->clipRect : RectF(0, 0, REAL(g->width), REAL(g->height));
    *rect = DeviceBounds(g, device.X, device.Y, device.Width, device.Height, false);
    return Ok;
}

}  // namespace Gdiplus
