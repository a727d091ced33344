// The native objects behind the GDI+ handles; for src/platform only (it includes cairo).
#pragma once

#include "platform/CairoApi.h"

#include <memory>
#include <vector>

#include "platform/GdiPlus.h"

namespace Gdiplus {

struct GpMatrix {
    // m11 m12 m21 m22 dx dy, in single precision as GDI+ keeps them.
    REAL m[6] = {1, 0, 0, 1, 0, 0};
};

struct StoredProperty {
    PROPID id = 0;
    WORD type = 0;
    std::vector<BYTE> value;
};

// Produces the pixels of one frame of a multi-frame image on demand (GIF animation frames,
// TIFF pages). Shared between an image and its clones; immutable once made.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual const GUID& Dimension() const = 0;
    virtual UINT FrameCount() const = 0;
    // Replaces the pixels (size, format, resolution) of `into` with frame `index`.
    virtual bool DecodeFrame(UINT index, GpImage& into) const = 0;
};

struct GpImage {
    INT width = 0;
    INT height = 0;
    PixelFormat format = PixelFormat32bppARGB;
    INT stride = 0;
    BYTE* scan0 = nullptr;         // first row; owned or the caller's (see GdipCreateBitmapFromScan0)
    std::unique_ptr<BYTE[]> owned;  // when the bitmap owns its pixels
    REAL dpiX = 96;
    REAL dpiY = 96;
    std::vector<StoredProperty> properties;
    std::shared_ptr<const FrameSource> frames;
    UINT activeFrame = 0;

    // One lock at a time, as GDI+ allows.
    bool locked = false;
    UINT lockFlags = 0;
    Rect lockRect;
    PixelFormat lockFormat = 0;
    std::unique_ptr<BYTE[]> lockBuffer;  // when the lock converts formats
    INT lockStride = 0;

    // Allocates pixels of this size and format, zeroed unless the caller overwrites them all;
    // false when too large.
    enum Fill { Fill_Zero, Fill_Overwritten };
    bool Allocate(INT w, INT h, PixelFormat f, Fill fill = Fill_Zero);
    BYTE* Row(INT y) const { return scan0 + ptrdiff_t(y) * stride; }
};

// Decodes any format the layer reads (see GdipCreateBitmapFromMemory).
Status DecodeImage(const BYTE* data, size_t length, GpImage** out);
// Sets up g->surface and g->cr over target pixels (top row, stride, format), directly when
// cairo can draw in them, else through a shadow copy. False when the pixels cannot be used.
bool AttachGraphicsTarget(GpGraphics* g, BYTE* row0, INT stride, INT width, INT height, PixelFormat format);
// Writes a shadow surface back to its target (bitmap or DIB) after cairo drew into it.
void WriteBackShadow(GpGraphics* g);

// Converts one row between pixel formats through straight-alpha B,G,R,A.
void ConvertRow(const BYTE* src, PixelFormat srcFormat, BYTE* dst, PixelFormat dstFormat, INT count);
bool IsSupportedPixelFormat(PixelFormat format);

struct GpBrush {
    ARGB color = 0xFF000000;
};

struct GpPen {
    ARGB color = 0xFF000000;
    REAL width = 1;
    std::vector<REAL> dashes;  // in pen widths; empty: solid
    REAL dashOffset = 0;
};

struct GpImageAttributes {
    WrapMode wrap = WrapModeClamp;
    ARGB wrapColor = 0;
    bool hasWrap = false;
};

struct GpRegion {
    bool infinite = true;
    std::vector<RectF> rects;  // union, in world coordinates of the Graphics that filled it
};

// Drawing state. The cairo context draws into pixels shared with the DIB section or bitmap;
// its matrix is kept equal to DeviceTransform() after every transform change, so the font
// module can draw through `cr` directly (save/restore around its own changes).
struct GpGraphics {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    HDC hdc = nullptr;         // when made from a DC
    GpImage* image = nullptr;  // when made from a bitmap
    // Targets cairo cannot draw into directly (straight alpha, 24 bits, bottom-up DIBs) get a
    // premultiplied top-down shadow copy, written back to the target on flush and deletion.
    std::unique_ptr<BYTE[]> shadow;
    PixelFormat shadowFormat = PixelFormat32bppPARGB;  // cairo ARGB32, or RGB24 as 32bppRGB
    BYTE* targetRow0 = nullptr;  // top row of the target; rows targetStride apart (may be negative)
    INT targetStride = 0;
    PixelFormat targetFormat = PixelFormat32bppRGB;
    INT width = 0;
    INT height = 0;

    GpMatrix world;
    Unit pageUnit = UnitDisplay;
    REAL dpiX = 96;
    REAL dpiY = 96;
    CompositingQuality compositingQuality = CompositingQualityDefault;
    SmoothingMode smoothingMode = SmoothingModeDefault;
    InterpolationMode interpolationMode = InterpolationModeBilinear;
    TextRenderingHint textRenderingHint = TextRenderingHintSystemDefault;
    bool clipSet = false;
    RectF clipRect;  // in device pixels

    HDC borrowedDc = nullptr;  // handed out by GdipGetDC
    Status (*releaseDc)(GpGraphics*, HDC) = nullptr;  // set with borrowedDc
};

// World transform followed by the page unit scale: user space to device pixels.
cairo_matrix_t DeviceTransform(const GpGraphics* g);
// Re-applies DeviceTransform and the clip to g->cr (after the font module changed it).
void SyncCairoState(GpGraphics* g);

}  // namespace Gdiplus
