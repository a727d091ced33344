// GDI+ bitmaps, decoding and drawing: the flat calls and the thin Gdiplus:: classes over them.
#pragma once

#include "platform/ResourceCaps.h"
#include "platform/WinTypes.h"

#ifndef GUID_DEFINED
#define GUID_DEFINED
// Defined only while GUID_DEFINED is unset, so another header that sets the macro can supply the
// type instead.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
#endif

class IStream;  // platform/Stream.h
typedef void* HPALETTE;

namespace Gdiplus {

// Ok is zero and all failures are nonzero. The wrapper classes store any value other than Ok as
// their last failure.
enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    // Also returned when a bitmap is refused for exceeding the pixel cap, so it does not prove
    // that memory has run out.
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    // Returned for a bitmap whose pixels are locked when a call would lock, clone, switch frames
    // or access single pixels, and for unlocking a bitmap that is not locked.
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    // The property calls return this for an id that the image does not hold, which is a normal
    // answer when probing for optional metadata.
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};

// Packed as 0xAARRGGBB, with colour values that are not premultiplied. In little-endian memory the
// bytes read B,G,R,A, the same as a PixelFormat32bppARGB pixel.
typedef DWORD ARGB;
typedef INT PixelFormat;
typedef DWORD PROPID;

// Pixel formats with the Windows values: bits 8-15 hold the bits per pixel.
// Memory layouts (little-endian): 24bppRGB B,G,R; 32bppRGB B,G,R,X; 32bppARGB B,G,R,A
// (straight alpha); 32bppPARGB B,G,R,A (premultiplied); 32bppCMYK C,M,Y,K;
// 16bppRGB555 a 16-bit word X:1 R:5 G:5 B:5; 16bppARGB1555 the same with alpha in bit 15.
const PixelFormat PixelFormatUndefined = 0;
// Has the same value as PixelFormatUndefined. The clone calls take it as a request to keep the
// source format; creating or locking with it fails, because 0 is not a supported format.
const PixelFormat PixelFormatDontCare = 0;
const PixelFormat PixelFormat16bppRGB555 = 0x00021005;
const PixelFormat PixelFormat16bppARGB1555 = 0x00061007;
const PixelFormat PixelFormat24bppRGB = 0x00021808;
const PixelFormat PixelFormat32bppRGB = 0x00022009;
const PixelFormat PixelFormat32bppARGB = 0x0026200A;
const PixelFormat PixelFormat32bppPARGB = 0x000E200B;
const PixelFormat PixelFormat32bppCMYK = 0x0000200F;

// 0x00021808 >> 8 is 0x218, and the mask leaves 0x18 = 24 bits. The result is in bits, so code
// that needs bytes divides by 8. PixelFormatUndefined gives 0.
inline UINT GetPixelFormatSize(PixelFormat format) { return (format >> 8) & 0xff; }

// Decoded bitmaps are refused above this many pixels, whatever a header claims.
using ::kMaxBitmapPixels;

// Flags to be combined with |. A lock must include Read or Write, and passing only UserInputBuf is
// refused. Read decides whether the caller sees the current pixels in a converted buffer, Write
// whether that buffer is copied back.
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

// The Invalid value is what Graphics::GetCompositingQuality returns when the native call fails;
// the smoothing and interpolation enums below follow the same pattern.
enum CompositingQuality {
    CompositingQualityInvalid = -1,
    CompositingQualityDefault = 0,
    CompositingQualityHighSpeed = 1,
    CompositingQualityHighQuality = 2,
    CompositingQualityGammaCorrected = 3,
    CompositingQualityAssumeLinear = 4,
};
enum SmoothingMode {
    SmoothingModeInvalid = -1,
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};
enum InterpolationMode {
    InterpolationModeInvalid = -1,
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};
// Has no invalid member, so Graphics::GetTextRenderingHint falls back to SystemDefault on failure
// and only GetLastStatus tells the two apart.
enum TextRenderingHint {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintSingleBitPerPixelGridFit = 1,
    TextRenderingHintSingleBitPerPixel = 2,
    TextRenderingHintAntiAliasGridFit = 3,
    TextRenderingHintAntiAlias = 4,
    TextRenderingHintClearTypeGridFit = 5,
};
enum Unit {
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
    UnitInch = 4,
    UnitDocument = 5,
    UnitMillimeter = 6,
};
typedef Unit GpUnit;
// The values must stay contiguous from Tile to Clamp, because GdipSetImageAttributesWrapMode
// validates by range.
enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };
// Decides which side a new operation is multiplied on. Prepend lets it act on points before the
// existing transform, Append after it; the wrapper methods default to Prepend.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };
// Replace discards the old area, Intersect keeps the common part and Union adds to it.
// GdipCombineRegionRect refuses any other value and leaves the region alone.
enum CombineMode { CombineModeReplace = 0, CombineModeIntersect = 1, CombineModeUnion = 2 };

// Property item types and the tags the system reads or writes.
const WORD PropertyTagTypeByte = 1;
const WORD PropertyTagTypeASCII = 2;
const WORD PropertyTagTypeShort = 3;
const WORD PropertyTagTypeLong = 4;
const WORD PropertyTagTypeRational = 5;
const WORD PropertyTagTypeUndefined = 7;
const WORD PropertyTagTypeSLONG = 9;
const WORD PropertyTagTypeSRational = 10;
const PROPID PropertyTagImageDescription = 0x010E;
const PROPID PropertyTagEquipMake = 0x010F;
const PROPID PropertyTagEquipModel = 0x0110;
const PROPID PropertyTagSoftwareUsed = 0x0131;
const PROPID PropertyTagDateTime = 0x0132;
const PROPID PropertyTagArtist = 0x013B;
const PROPID PropertyTagCopyright = 0x8298;
const PROPID PropertyTagExifDTOrig = 0x9003;
const PROPID PropertyTagExifDTDigitized = 0x9004;
const PROPID PropertyTagXPTitle = 0x9C9B;
const PROPID PropertyTagXPComment = 0x9C9C;
const PROPID PropertyTagXPAuthor = 0x9C9D;
const PROPID PropertyTagXPKeywords = 0x9C9E;
const PROPID PropertyTagXPSubject = 0x9C9F;

// Header of one metadata entry. When read through GdipGetPropertyItem the header and its value
// share a single block supplied by the caller; when passed to GdipSetPropertyItem the value may
// lie anywhere, as its bytes are copied.
struct PropertyItem {
    PROPID id;
    ULONG length;  // bytes at value
    WORD type;
    // Raw bytes to be read according to type. May be null only when length is 0.
    void* value;
};

// Filled in by the lock call and handed back to the unlock call, which reads Scan0 and Stride
// again, so keep the structure unchanged in between. With ImageLockModeUserInputBuf those two
// fields are inputs as well.
struct BitmapData {
    UINT Width;
    UINT Height;
    // Distance in bytes from one row to the next. It is signed, since rows may be stored
    // bottom-up, and it can exceed Width times the pixel size. Step between rows with it and not
    // with Width.
    INT Stride;
    // The member has the same name as its type, so the type is qualified to keep the two apart.
    Gdiplus::PixelFormat PixelFormat;
    void* Scan0;
    UINT_PTR Reserved;
};

// Frame dimensions: animation frames of a GIF, pages of a TIFF.
extern const GUID FrameDimensionTime;
extern const GUID FrameDimensionPage;
extern const GUID FrameDimensionResolution;

// GUID is a global type, so argument-dependent lookup does not find this operator: code outside
// the namespace needs a using directive or declaration. There is no matching != here, so
// inequality is written as !(a == b).
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; i++)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

struct Point {
    INT X = 0, Y = 0;
    Point() = default;
    Point(INT x, INT y) : X(x), Y(y) {}
};
struct PointF {
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct Size {
    INT Width = 0, Height = 0;
    Size() = default;
    Size(INT w, INT h) : Width(w), Height(h) {}
};
struct SizeF {
    REAL Width = 0, Height = 0;
    SizeF() = default;
    SizeF(REAL w, REAL h) : Width(w), Height(h) {}
};
struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
    INT GetLeft() const { return X; }
    INT GetTop() const { return Y; }
    // The right and bottom edges are exclusive: X = 2 and Width = 3 cover columns 2 to 4 and give
    // 5. The sum is plain INT, while the bounds checks for lock and clone widen to 64 bits and do
    // not use it.
    INT GetRight() const { return X + Width; }
    INT GetBottom() const { return Y + Height; }
};
struct RectF {
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
    RectF(const PointF& p, const SizeF& s) : X(p.X), Y(p.Y), Width(s.Width), Height(s.Height) {}
    REAL GetLeft() const { return X; }
    REAL GetTop() const { return Y; }
    REAL GetRight() const { return X + Width; }
    REAL GetBottom() const { return Y + Height; }
    void GetLocation(PointF* p) const { *p = PointF(X, Y); }
    void GetSize(SizeF* s) const { *s = SizeF(Width, Height); }
    // Negative sizes count as empty too. The region code uses this to drop or skip rectangles that
    // cover nothing.
    BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
};

// Value type around one packed ARGB number. It has no failure state and can be copied freely,
// unlike the handle classes below.
class Color {
public:
    // Default is opaque black, not transparent. SolidBrush and Pen take whatever alpha the colour
    // carries.
    Color() : argb(0xFF000000) {}
    Color(BYTE r, BYTE g, BYTE b) : argb(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb(MakeARGB(a, r, g, b)) {}
    // Explicit, so that a plain number is not silently taken for a colour. In a value written
    // without its top byte, such as 0x00FF0000, alpha is 0 and the colour is fully transparent.
    explicit Color(ARGB value) : argb(value) {}
    // The cast to BYTE cuts off everything above the wanted eight bits, so the getters need a
    // shift but no mask.
    BYTE GetA() const { return BYTE(argb >> 24); }
    BYTE GetR() const { return BYTE(argb >> 16); }
    BYTE GetG() const { return BYTE(argb >> 8); }
    BYTE GetB() const { return BYTE(argb); }
    ARGB GetValue() const { return argb; }
    void SetValue(ARGB value) { argb = value; }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        // Each byte is widened before shifting. A BYTE would otherwise be promoted to int, and 255
        // << 24 does not fit in one. A,R,G,B = 255, 18, 52, 86 gives 0xFF123456.
        return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
    }

private:
    ARGB argb;
};

// Native objects behind the handles; defined in platform/GdiPlusInternal.h.
struct GpImage;
// Image and bitmap handles are the same type, so a handle from any image call can go to the bitmap
// calls without a cast.
typedef GpImage GpBitmap;
struct GpGraphics;
struct GpMatrix;
struct GpImageAttributes;
struct GpBrush;
// Likewise a solid fill is a plain brush, and GdipDeleteBrush releases it.
typedef GpBrush GpSolidFill;
struct GpPen;
struct GpRegion;
// Text objects, owned by the font module (platform/GdiPlusText.h).
struct GpFont;
struct GpFontFamily;
struct GpStringFormat;

// ---- Flat calls -------------------------------------------------------------------------
// Every call returns a Status; outputs are written only on Ok. They live in the Gdiplus
// namespace; argument-dependent lookup finds them from the Gp* handles.

// Images and bitmaps.
Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
Status GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
// Decodes BMP, GIF, PNG, JPEG, TIFF (and what MuPDF's image loaders read) from memory.
Status GdipCreateBitmapFromMemory(const BYTE* data, size_t length, GpBitmap** bitmap);
// scan0 null: the bitmap owns zeroed pixels. Else the pixels stay the caller's and must
// outlive the bitmap (stride in bytes, may be negative for bottom-up memory).
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap);
Status GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE palette, GpBitmap** bitmap);
Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background);
// Copies the full area in the image's own format and fails with WrongState while the image is
// locked. The caller disposes of the clone separately.
Status GdipCloneImage(GpImage* image, GpImage** cloneImage);
Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source,
                            GpBitmap** dstBitmap);
Status GdipCloneBitmapArea(REAL x, REAL y, REAL width, REAL height, PixelFormat format, GpBitmap* source,
                           GpBitmap** dstBitmap);
// Frees pixels that the image owns, while memory passed in through scan0 stays with the caller.
// Null is accepted.
Status GdipDisposeImage(GpImage* image);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
Status GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution);
Status GdipGetImageVerticalResolution(GpImage* image, REAL* resolution);
Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi);
// A null rect means the whole bitmap. Only one lock can be held at a time, even for rectangles
// that do not overlap, and each successful lock needs its own unlock before the pixel, clone and
// frame calls work again.
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedData);
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData);
// Validates and converts for each single pixel. Loops over many pixels are better served by one
// lock.
Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color);
// Reports 1 for any image, and GdipImageGetFrameDimensionsList accepts only that count.
Status GdipImageGetFrameDimensionsCount(GpImage* image, UINT* count);
Status GdipImageGetFrameDimensionsList(GpImage* image, GUID* dimensionIDs, UINT count);
Status GdipImageGetFrameCount(GpImage* image, const GUID* dimensionID, UINT* count);
// Indexes start at 0 and must be below the frame count. Selecting another frame decodes it into
// the same image object, so pixel pointers obtained earlier should not be kept across the call.
Status GdipImageSelectActiveFrame(GpImage* image, const GUID* dimensionID, UINT frameIndex);
Status GdipGetPropertyCount(GpImage* image, UINT* numOfProperty);
// Takes the exact number from GdipGetPropertyCount. Adding or removing a property in between makes
// the call fail.
Status GdipGetPropertyIdList(GpImage* image, UINT numOfProperty, PROPID* list);
// Gives the size of header plus value in bytes, which is the block to allocate before calling
// GdipGetPropertyItem.
Status GdipGetPropertyItemSize(GpImage* image, PROPID propId, UINT* size);
// propSize may be larger than needed, but a smaller one is refused with nothing written. The block
// must be aligned for a PropertyItem, because the header is written in place at its start.
Status GdipGetPropertyItem(GpImage* image, PROPID propId, UINT propSize, PropertyItem* buffer);
// Adds the entry or replaces one with the same id. It changes the image in memory only.
Status GdipSetPropertyItem(GpImage* image, const PropertyItem* item);
Status GdipRemovePropertyItem(GpImage* image, PROPID propId);

// Graphics.
// On a memory DC: draws into the DIB section selected into it (32 bits, pixels shared).
Status GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
// On a bitmap of any 32-bit RGB format, pixels shared.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
Status GdipFlush(GpGraphics* graphics, INT intention);
Status GdipGetDC(GpGraphics* graphics, HDC* hdc);
Status GdipReleaseDC(GpGraphics* graphics, HDC hdc);
Status GdipSetCompositingQuality(GpGraphics* graphics, CompositingQuality quality);
Status GdipGetCompositingQuality(GpGraphics* graphics, CompositingQuality* quality);
Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
Status GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode);
Status GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
Status GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode);
Status GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint);
Status GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* hint);
Status GdipSetPageUnit(GpGraphics* graphics, GpUnit unit);
Status GdipGetPageUnit(GpGraphics* graphics, GpUnit* unit);
Status GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
Status GdipGetDpiY(GpGraphics* graphics, REAL* dpi);
Status GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
Status GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
Status GdipResetWorldTransform(GpGraphics* graphics);
Status GdipMultiplyWorldTransform(GpGraphics* graphics, const GpMatrix* matrix, MatrixOrder order);
Status GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
Status GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order);
Status GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order);
Status GdipGraphicsClear(GpGraphics* graphics, ARGB color);
Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
Status GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);
Status GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
Status GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
Status GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y);
// Source rectangle (in srcUnit, only UnitPixel) mapped onto the destination rectangle.
Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth,
                             REAL dstheight, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, GpUnit srcUnit,
                             const GpImageAttributes* imageAttributes, void* callback, void* callbackData);
Status GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
Status GdipResetClip(GpGraphics* graphics);
Status GdipGetClip(GpGraphics* graphics, GpRegion* region);
Status GdipGetClipBounds(GpGraphics* graphics, RectF* rect);

// Matrices: elements m11 m12 m21 m22 dx dy; a point maps to (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy).
Status GdipCreateMatrix(GpMatrix** matrix);
Status GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
// The copy is independent of the original and must be released with GdipDeleteMatrix.
Status GdipCloneMatrix(GpMatrix* matrix, GpMatrix** cloneMatrix);
Status GdipDeleteMatrix(GpMatrix* matrix);
Status GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
// matrixOut must have room for six values, in the order m11, m12, m21, m22, dx, dy.
Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* matrixOut);
Status GdipMultiplyMatrix(GpMatrix* matrix, const GpMatrix* matrix2, MatrixOrder order);
Status GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, MatrixOrder order);
Status GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, MatrixOrder order);
Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order);
Status GdipInvertMatrix(GpMatrix* matrix);
// Overwrites the points in place. A count of 0 succeeds, but pts must not be null even then.
Status GdipTransformMatrixPoints(GpMatrix* matrix, PointF* pts, INT count);
Status GdipIsMatrixInvertible(const GpMatrix* matrix, BOOL* result);

// Image attributes (only the wrap mode is honoured).
Status GdipCreateImageAttributes(GpImageAttributes** imageattr);
Status GdipDisposeImageAttributes(GpImageAttributes* imageattr);
// Modes outside the WrapMode range are refused and leave the earlier setting. The colour is stored
// with the mode, whichever mode is chosen.
Status GdipSetImageAttributesWrapMode(GpImageAttributes* imageAttr, WrapMode wrap, ARGB argb, BOOL clamp);

// Brushes and pens.
Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
Status GdipSetSolidFillColor(GpSolidFill* brush, ARGB color);
Status GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color);
Status GdipDeleteBrush(GpBrush* brush);
Status GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
Status GdipDeletePen(GpPen* pen);
// Dash lengths and offset are in multiples of the pen width; an empty pattern draws solid.
Status GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count);
Status GdipSetPenDashOffset(GpPen* pen, REAL offset);

// Regions: a union of rectangles, or infinite.
Status GdipCreateRegion(GpRegion** region);
Status GdipCreateRegionRect(const RectF* rect, GpRegion** region);
Status GdipDeleteRegion(GpRegion* region);
Status GdipSetInfinite(GpRegion* region);
Status GdipSetEmpty(GpRegion* region);
// Combining with Union on an infinite region changes nothing, and Intersect on one yields just the
// rectangle.
Status GdipCombineRegionRect(GpRegion* region, const RectF* rect, CombineMode mode);
// The graphics argument is ignored and may be null. An empty region gives an all-zero rectangle
// with status Ok, so test the size to recognise it.
Status GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, RectF* rect);
Status GdipIsInfiniteRegion(GpRegion* region, GpGraphics* graphics, BOOL* result);
// Ask for this number first, allocate that many rectangles, then call GdipGetRegionScans. An empty
// region reports 0 and an infinite one 1. The matrix is ignored by both calls, so the rectangles
// are in the region's own coordinates.
Status GdipGetRegionScansCount(GpRegion* region, UINT* count, const GpMatrix* matrix);
Status GdipGetRegionScans(GpRegion* region, RectF* rects, INT* count, const GpMatrix* matrix);

// ---- Thin classes ---------------------------------------------------------------------------
// Each object keeps the status of its last failing call in lastResult (GetLastStatus reads and
// clears it), the way callers decide success after a chain of calls.

class Graphics;
class Font;          // font module
class FontFamily;    // font module
class StringFormat;  // font module

// Owns one native matrix from construction to destruction. If creation fails the handle stays
// null, and since the flat calls reject null, later method calls return InvalidParameter and do
// not crash. The other handle classes are built on the same plan.
class Matrix {
public:
    // The status is assigned in the constructor body, after the default member initialisers have
    // run, so a creation failure is not reset to Ok.
    Matrix() { lastResult = GdipCreateMatrix(&nativeMatrix); }
    Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
        lastResult = GdipCreateMatrix2(m11, m12, m21, m22, dx, dy, &nativeMatrix);
    }
    ~Matrix() { GdipDeleteMatrix(nativeMatrix); }
    // Copying is disabled because two objects would delete the same handle. Use Clone for a second
    // matrix.
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    // Returns a new object that the caller must delete, or null on failure, with the reason kept
    // in the status of this object and not in the clone.
    Matrix* Clone() const {
        GpMatrix* clone = nullptr;
        if (SetStatus(GdipCloneMatrix(nativeMatrix, &clone)) != Ok) return nullptr;
        return new Matrix(clone);
    }
    Status GetElements(REAL* m) const { return SetStatus(GdipGetMatrixElements(nativeMatrix, m)); }
    Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
        return SetStatus(GdipSetMatrixElements(nativeMatrix, m11, m12, m21, m22, dx, dy));
    }
    // Returns 0 when the elements cannot be read, which looks the same as no offset; GetLastStatus
    // tells the two apart.
    REAL OffsetX() const {
        REAL m[6];
        return GetElements(m) == Ok ? m[4] : 0;
    }
    REAL OffsetY() const {
        REAL m[6];
        return GetElements(m) == Ok ? m[5] : 0;
    }
    // Writes the identity elements, so points map to themselves.
    Status Reset() { return SetElements(1, 0, 0, 1, 0, 0); }
    // Unlike the flat call, which reports a null matrix as InvalidParameter, this dereferences m
    // and needs a real object. Passing the matrix itself is fine.
    Status Multiply(const Matrix* m, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipMultiplyMatrix(nativeMatrix, m->nativeMatrix, order));
    }
    // With the default order the latest call acts on points first. Translate(10, 0) followed by
    // Scale(2, 2) maps x = 1 to 1 * 2 + 10 = 12; with Append on the Scale it would be (1 + 10) * 2
    // = 22.
    Status Translate(REAL x, REAL y, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipTranslateMatrix(nativeMatrix, x, y, order));
    }
    Status Scale(REAL x, REAL y, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipScaleMatrix(nativeMatrix, x, y, order));
    }
    // The angle is in degrees and may be negative or exceed a full turn. Multiples of 90 give
    // exact elements.
    Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipRotateMatrix(nativeMatrix, angle, order));
    }
    // A matrix that cannot be inverted keeps its elements, and only the status shows that nothing
    // happened.
    Status Invert() { return SetStatus(GdipInvertMatrix(nativeMatrix)); }
    Status TransformPoints(PointF* pts, INT count = 1) const {
        return SetStatus(GdipTransformMatrixPoints(nativeMatrix, pts, count));
    }
    // FALSE covers both a singular matrix and a failed call. Only the failed call leaves a status
    // behind.
    BOOL IsInvertible() const {
        BOOL result = FALSE;
        SetStatus(GdipIsMatrixInvertible(nativeMatrix, &result));
        return result;
    }
    // Reading resets the status, so a second call returns Ok. After Scale succeeds, Invert fails
    // and Rotate succeeds, the first call returns InvalidParameter and the next one Ok.
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    // Public so that other wrappers, such as Graphics, can pass it to flat calls. Deleting it from
    // outside would make the destructor delete it again.
    GpMatrix* nativeMatrix = nullptr;

private:
    // Takes over an existing handle, as Clone needs. From then on the new object deletes it.
    explicit Matrix(GpMatrix* native) : nativeMatrix(native) {}
    // Records failures only, so a success does not hide an earlier error, while a later failure
    // replaces it. The caller still gets the status of its own call.
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    // Mutable so that const methods can record a failure too.
    mutable Status lastResult = Ok;
};

class ImageAttributes {
public:
    ImageAttributes() { lastResult = GdipCreateImageAttributes(&nativeImageAttr); }
    ~ImageAttributes() { GdipDisposeImageAttributes(nativeImageAttr); }
    ImageAttributes(const ImageAttributes&) = delete;
    ImageAttributes& operator=(const ImageAttributes&) = delete;
    // The clamp argument is passed on but has no effect. The colour defaults to opaque black.
    Status SetWrapMode(WrapMode wrap, const Color& color = Color(), BOOL clamp = FALSE) {
        return SetStatus(GdipSetImageAttributesWrapMode(nativeImageAttr, wrap, color.GetValue(), clamp));
    }
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpImageAttributes* nativeImageAttr = nullptr;

private:
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

// Base for brushes, which can be made only through a derived class because the constructor is
// protected. The derived class creates the handle and this base deletes it.
class Brush {
public:
    // Virtual, so a brush may be deleted through a Brush pointer.
    virtual ~Brush() { GdipDeleteBrush(nativeBrush); }
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpBrush* nativeBrush = nullptr;

protected:
    Brush() = default;
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

class SolidBrush : public Brush {
public:
    // nativeBrush and lastResult belong to the base class, so they are set in the body; a derived
    // constructor cannot list base members among its initialisers.
    explicit SolidBrush(const Color& color) { lastResult = GdipCreateSolidFill(color.GetValue(), &nativeBrush); }
    // color is written only on success and keeps its old value otherwise.
    Status GetColor(Color* color) const {
        ARGB v = 0;
        Status s = SetStatus(GdipGetSolidFillColor(nativeBrush, &v));
        if (s == Ok) color->SetValue(v);
        return s;
    }
    Status SetColor(const Color& color) { return SetStatus(GdipSetSolidFillColor(nativeBrush, color.GetValue())); }
};

class Pen {
public:
    // A negative width leaves the pen without a handle. The failure shows first in GetLastStatus
    // and then as InvalidParameter from the dash setters.
    Pen(const Color& color, REAL width = 1.0f) {
        lastResult = GdipCreatePen1(color.GetValue(), width, UnitWorld, &nativePen);
    }
    ~Pen() { GdipDeletePen(nativePen); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    // The values are copied, so the array may be released after the call. A count of 0 returns the
    // pen to solid lines, and a dash that is not above 0 makes the call fail with the old pattern
    // kept.
    Status SetDashPattern(const REAL* dashes, INT count) { return SetStatus(GdipSetPenDashArray(nativePen, dashes, count)); }
    Status SetDashOffset(REAL offset) { return SetStatus(GdipSetPenDashOffset(nativePen, offset)); }
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpPen* nativePen = nullptr;

private:
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

class Region {
public:
    Region() { lastResult = GdipCreateRegion(&nativeRegion); }
    explicit Region(const RectF& rect) { lastResult = GdipCreateRegionRect(&rect, &nativeRegion); }
    ~Region() { GdipDeleteRegion(nativeRegion); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    Status MakeInfinite() { return SetStatus(GdipSetInfinite(nativeRegion)); }
    Status MakeEmpty() { return SetStatus(GdipSetEmpty(nativeRegion)); }
    // Region has no method for CombineModeReplace; MakeEmpty followed by Union gives the same
    // result.
    Status Union(const RectF& rect) { return SetStatus(GdipCombineRegionRect(nativeRegion, &rect, CombineModeUnion)); }
    Status Intersect(const RectF& rect) {
        return SetStatus(GdipCombineRegionRect(nativeRegion, &rect, CombineModeIntersect));
    }
    // Only declared here, because the body reads a member of Graphics, which is still an
    // incomplete type at this point. The definitions follow at the end of the header.
    Status GetBounds(RectF* rect, const Graphics* g) const;
    BOOL IsInfinite(const Graphics* g) const;
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpRegion* nativeRegion = nullptr;

private:
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

// Base wrapper that owns a native image. It has no public constructor, so objects come from Bitmap
// or from Clone. The getters return zero or an undefined format on failure, so check GetLastStatus
// where 0 could be mistaken for a real value.
class Image {
public:
    // Virtual, because a Bitmap is often held and deleted through an Image pointer.
    virtual ~Image() { GdipDisposeImage(nativeImage); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    UINT GetWidth() {
        UINT w = 0;
        SetStatus(GdipGetImageWidth(nativeImage, &w));
        return w;
    }
    UINT GetHeight() {
        UINT h = 0;
        SetStatus(GdipGetImageHeight(nativeImage, &h));
        return h;
    }
    PixelFormat GetPixelFormat() {
        PixelFormat f = PixelFormatUndefined;
        SetStatus(GdipGetImagePixelFormat(nativeImage, &f));
        return f;
    }
    REAL GetHorizontalResolution() {
        REAL r = 0;
        SetStatus(GdipGetImageHorizontalResolution(nativeImage, &r));
        return r;
    }
    REAL GetVerticalResolution() {
        REAL r = 0;
        SetStatus(GdipGetImageVerticalResolution(nativeImage, &r));
        return r;
    }
    UINT GetFrameDimensionsCount() {
        UINT n = 0;
        SetStatus(GdipImageGetFrameDimensionsCount(nativeImage, &n));
        return n;
    }
    Status GetFrameDimensionsList(GUID* ids, UINT count) {
        return SetStatus(GdipImageGetFrameDimensionsList(nativeImage, ids, count));
    }
    // Returns 0 for an unknown dimension. A known dimension that the image does not use gives 1.
    UINT GetFrameCount(const GUID* dimension) {
        UINT n = 0;
        SetStatus(GdipImageGetFrameCount(nativeImage, dimension, &n));
        return n;
    }
    // Works on this object in place; to keep the present frame's pixels, clone the image first.
    Status SelectActiveFrame(const GUID* dimension, UINT index) {
        return SetStatus(GdipImageSelectActiveFrame(nativeImage, dimension, index));
    }
    UINT GetPropertyCount() {
        UINT n = 0;
        SetStatus(GdipGetPropertyCount(nativeImage, &n));
        return n;
    }
    Status GetPropertyIdList(UINT count, PROPID* list) {
        return SetStatus(GdipGetPropertyIdList(nativeImage, count, list));
    }
    // A return of 0 means that the property is missing or the call failed, since a property with
    // an empty value still needs room for its header.
    UINT GetPropertyItemSize(PROPID id) {
        UINT size = 0;
        SetStatus(GdipGetPropertyItemSize(nativeImage, id, &size));
        return size;
    }
    Status GetPropertyItem(PROPID id, UINT size, PropertyItem* buffer) {
        return SetStatus(GdipGetPropertyItem(nativeImage, id, size, buffer));
    }
    Status SetPropertyItem(const PropertyItem* item) { return SetStatus(GdipSetPropertyItem(nativeImage, item)); }
    Status RemovePropertyItem(PROPID id) { return SetStatus(GdipRemovePropertyItem(nativeImage, id)); }
    // Not virtual: the result is a plain Image even when called for a Bitmap. The Clone overloads
    // in Bitmap hide this one, so calling it without arguments requires access through Image.
    Image* Clone() {
        GpImage* clone = nullptr;
        if (SetStatus(GdipCloneImage(nativeImage, &clone)) != Ok) return nullptr;
        return new Image(clone, Ok);
    }
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpImage* nativeImage = nullptr;

protected:
    Image() = default;
    // Takes ownership of native and starts with the given status.
    Image(GpImage* native, Status status) : nativeImage(native), lastResult(status) {}
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

// Adds ways of creating an image and access to its pixels. It holds no data of its own, so the
// Image destructor does all the cleaning up.
class Bitmap : public Image {
public:
    // Decodes the whole stream (see GdipCreateBitmapFromStream); failures leave lastResult set.
    explicit Bitmap(IStream* stream) { lastResult = GdipCreateBitmapFromStream(stream, &nativeImage); }
    // Decodes from the given bytes. Null data or a zero length gives an object without a handle
    // and the status InvalidParameter.
    Bitmap(const BYTE* data, size_t length) { lastResult = GdipCreateBitmapFromMemory(data, length, &nativeImage); }
    // The pixels start as zeros, which is fully transparent for ARGB formats but black for RGB
    // ones, and white for CMYK, where zero means no ink. The stride of 0 is ignored since no
    // memory is passed.
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
        lastResult = GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &nativeImage);
    }
    Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
        lastResult = GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &nativeImage);
    }
    Bitmap(HBITMAP hbm, HPALETTE palette) { lastResult = GdipCreateBitmapFromHBITMAP(hbm, palette, &nativeImage); }
    static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE palette) { return new Bitmap(hbm, palette); }
    // Returns an object even if decoding failed, so test GetLastStatus and not the pointer. The
    // caller deletes the object.
    static Bitmap* FromStream(IStream* stream) { return new Bitmap(stream); }
    // Wraps a native bitmap the caller owns (as when a decoder hands one over).
    static Bitmap* FromNative(GpBitmap* native) { return new Bitmap(native, Ok); }

    Bitmap* Clone(const Rect& rect, PixelFormat format) { return Clone(rect.X, rect.Y, rect.Width, rect.Height, format); }
    // The rectangle must lie fully inside the bitmap; it is not clipped. The caller deletes the
    // result. Null means failure, with the status kept on this object.
    Bitmap* Clone(INT x, INT y, INT width, INT height, PixelFormat format) {
        GpBitmap* clone = nullptr;
        if (SetStatus(GdipCloneBitmapAreaI(x, y, width, height, format, nativeImage, &clone)) != Ok) return nullptr;
        return new Bitmap(clone, Ok);
    }
    // Failure leaves the bitmap unlocked, so call UnlockBits only after Ok.
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
        return SetStatus(GdipBitmapLockBits(nativeImage, rect, flags, format, data));
    }
    Status UnlockBits(BitmapData* data) { return SetStatus(GdipBitmapUnlockBits(nativeImage, data)); }
    Status SetResolution(REAL xdpi, REAL ydpi) { return SetStatus(GdipBitmapSetResolution(nativeImage, xdpi, ydpi)); }
    // As with SolidBrush::GetColor, the output is touched only on success.
    Status GetPixel(INT x, INT y, Color* color) {
        ARGB v = 0;
        Status s = SetStatus(GdipBitmapGetPixel(nativeImage, x, y, &v));
        if (s == Ok) color->SetValue(v);
        return s;
    }
    Status SetPixel(INT x, INT y, const Color& color) {
        return SetStatus(GdipBitmapSetPixel(nativeImage, x, y, color.GetValue()));
    }
    Status GetHBITMAP(const Color& background, HBITMAP* hbm) {
        return SetStatus(GdipCreateHBITMAPFromBitmap(nativeImage, hbm, background.GetValue()));
    }

protected:
    // The new object disposes of native when destroyed. After FromNative, too, the handle must not
    // be released elsewhere or given to a second wrapper.
    Bitmap(GpBitmap* native, Status status) : Image(native, status) {}
};

// Wrapper around a native drawing context. Methods that take a wrapper pointer read its handle
// directly, so those pointers must not be null, except the optional ImageAttributes.
class Graphics {
public:
    explicit Graphics(HDC hdc) { lastResult = GdipCreateFromHDC(hdc, &nativeGraphics); }
    // The image pointer itself must be valid. An Image whose creation failed passes a null handle
    // on to the flat call.
    explicit Graphics(Image* image) { lastResult = GdipGetImageGraphicsContext(image->nativeImage, &nativeGraphics); }
    static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }
    ~Graphics() { GdipDeleteGraphics(nativeGraphics); }
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    // The status of the native call is dropped, so a failed flush does not show in GetLastStatus.
    void Flush(INT intention = 0) { GdipFlush(nativeGraphics, intention); }
    // Null signals failure. Give the handle back through ReleaseHDC on the same object.
    HDC GetHDC() {
        HDC dc = nullptr;
        SetStatus(GdipGetDC(nativeGraphics, &dc));
        return dc;
    }
    void ReleaseHDC(HDC dc) { SetStatus(GdipReleaseDC(nativeGraphics, dc)); }

    Status SetCompositingQuality(CompositingQuality q) { return SetStatus(GdipSetCompositingQuality(nativeGraphics, q)); }
    CompositingQuality GetCompositingQuality() const {
        CompositingQuality q = CompositingQualityInvalid;
        SetStatus(GdipGetCompositingQuality(nativeGraphics, &q));
        return q;
    }
    Status SetSmoothingMode(SmoothingMode m) { return SetStatus(GdipSetSmoothingMode(nativeGraphics, m)); }
    SmoothingMode GetSmoothingMode() const {
        SmoothingMode m = SmoothingModeInvalid;
        SetStatus(GdipGetSmoothingMode(nativeGraphics, &m));
        return m;
    }
    Status SetInterpolationMode(InterpolationMode m) { return SetStatus(GdipSetInterpolationMode(nativeGraphics, m)); }
    InterpolationMode GetInterpolationMode() const {
        InterpolationMode m = InterpolationModeInvalid;
        SetStatus(GdipGetInterpolationMode(nativeGraphics, &m));
        return m;
    }
    Status SetTextRenderingHint(TextRenderingHint h) { return SetStatus(GdipSetTextRenderingHint(nativeGraphics, h)); }
    TextRenderingHint GetTextRenderingHint() const {
        TextRenderingHint h = TextRenderingHintSystemDefault;
        SetStatus(GdipGetTextRenderingHint(nativeGraphics, &h));
        return h;
    }
    Status SetPageUnit(Unit unit) { return SetStatus(GdipSetPageUnit(nativeGraphics, unit)); }
    // On failure this returns UnitWorld, which is also an ordinary unit, so only the status can
    // reveal the error.
    Unit GetPageUnit() const {
        Unit u = UnitWorld;
        SetStatus(GdipGetPageUnit(nativeGraphics, &u));
        return u;
    }
    REAL GetDpiX() const {
        REAL d = 0;
        SetStatus(GdipGetDpiX(nativeGraphics, &d));
        return d;
    }
    REAL GetDpiY() const {
        REAL d = 0;
        SetStatus(GdipGetDpiY(nativeGraphics, &d));
        return d;
    }

    Status SetTransform(const Matrix* m) { return SetStatus(GdipSetWorldTransform(nativeGraphics, m->nativeMatrix)); }
    // Writes into an existing Matrix and creates none. A typical use is to save the transform
    // before a change and pass it back to SetTransform afterwards.
    Status GetTransform(Matrix* m) const { return SetStatus(GdipGetWorldTransform(nativeGraphics, m->nativeMatrix)); }
    Status ResetTransform() { return SetStatus(GdipResetWorldTransform(nativeGraphics)); }
    Status MultiplyTransform(const Matrix* m, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipMultiplyWorldTransform(nativeGraphics, m->nativeMatrix, order));
    }
    Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipTranslateWorldTransform(nativeGraphics, dx, dy, order));
    }
    Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipScaleWorldTransform(nativeGraphics, sx, sy, order));
    }
    Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
        return SetStatus(GdipRotateWorldTransform(nativeGraphics, angle, order));
    }

    Status Clear(const Color& color) { return SetStatus(GdipGraphicsClear(nativeGraphics, color.GetValue())); }
    Status FillRectangle(const Brush* brush, const RectF& r) { return FillRectangle(brush, r.X, r.Y, r.Width, r.Height); }
    Status FillRectangle(const Brush* brush, const Rect& r) {
        return SetStatus(GdipFillRectangleI(nativeGraphics, brush->nativeBrush, r.X, r.Y, r.Width, r.Height));
    }
    // The four coordinates must be all INT or all REAL. A mix fits this overload and the INT one
    // equally well, and the compiler rejects the call as ambiguous.
    Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
        return SetStatus(GdipFillRectangle(nativeGraphics, brush->nativeBrush, x, y, w, h));
    }
    Status FillRectangle(const Brush* brush, INT x, INT y, INT w, INT h) {
        return SetStatus(GdipFillRectangleI(nativeGraphics, brush->nativeBrush, x, y, w, h));
    }
    Status DrawRectangle(const Pen* pen, const RectF& r) {
        return SetStatus(GdipDrawRectangle(nativeGraphics, pen->nativePen, r.X, r.Y, r.Width, r.Height));
    }
    Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
        return SetStatus(GdipDrawRectangle(nativeGraphics, pen->nativePen, x, y, w, h));
    }
    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
        return SetStatus(GdipDrawLine(nativeGraphics, pen->nativePen, x1, y1, x2, y2));
    }
    Status DrawLine(const Pen* pen, const PointF& a, const PointF& b) { return DrawLine(pen, a.X, a.Y, b.X, b.Y); }
    Status DrawImage(Image* image, INT x, INT y) { return SetStatus(GdipDrawImageI(nativeGraphics, image->nativeImage, x, y)); }
    Status DrawImage(Image* image, const Rect& r) {
        return SetStatus(GdipDrawImageRectI(nativeGraphics, image->nativeImage, r.X, r.Y, r.Width, r.Height));
    }
    Status DrawImage(Image* image, const RectF& r) {
        return SetStatus(GdipDrawImageRect(nativeGraphics, image->nativeImage, r.X, r.Y, r.Width, r.Height));
    }
    Status DrawImage(Image* image, INT x, INT y, INT w, INT h) {
        return SetStatus(GdipDrawImageRectI(nativeGraphics, image->nativeImage, x, y, w, h));
    }
    Status DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h) {
        return SetStatus(GdipDrawImageRect(nativeGraphics, image->nativeImage, x, y, w, h));
    }
    // The source rectangle comes as position and size, not as two corners. Integers are widened to
    // REAL so that both overloads end in the same flat call. A null attrs passes on no attributes.
    Status DrawImage(Image* image, const Rect& dst, INT srcx, INT srcy, INT srcw, INT srch, Unit srcUnit,
                     const ImageAttributes* attrs = nullptr) {
        return SetStatus(GdipDrawImageRectRect(nativeGraphics, image->nativeImage, REAL(dst.X), REAL(dst.Y),
                                               REAL(dst.Width), REAL(dst.Height), REAL(srcx), REAL(srcy), REAL(srcw),
                                               REAL(srch), srcUnit, attrs ? attrs->nativeImageAttr : nullptr,
                                               nullptr, nullptr));
    }
    Status DrawImage(Image* image, const RectF& dst, REAL srcx, REAL srcy, REAL srcw, REAL srch, Unit srcUnit,
                     const ImageAttributes* attrs = nullptr) {
        return SetStatus(GdipDrawImageRectRect(nativeGraphics, image->nativeImage, dst.X, dst.Y, dst.Width,
                                               dst.Height, srcx, srcy, srcw, srch, srcUnit,
                                               attrs ? attrs->nativeImageAttr : nullptr, nullptr, nullptr));
    }
    // Replaces the current clip by default; pass CombineModeIntersect to narrow it instead.
    Status SetClip(const RectF& r, CombineMode mode = CombineModeReplace) {
        return SetStatus(GdipSetClipRect(nativeGraphics, r.X, r.Y, r.Width, r.Height, mode));
    }
    Status ResetClip() { return SetStatus(GdipResetClip(nativeGraphics)); }
    // The region must already exist and have a handle, as the clip is stored into it.
    Status GetClip(Region* region) const { return SetStatus(GdipGetClip(nativeGraphics, region->nativeRegion)); }
    Status GetClipBounds(RectF* rect) const { return SetStatus(GdipGetClipBounds(nativeGraphics, rect)); }

    // ---- Text: EXTENSION POINT for the font module --------------------------------------
    // Declared here so that the class stays whole; defined in platform/GdiPlusText.cpp with
    // Font, FontFamily, StringFormat and CharacterRange from platform/GdiPlusText.h. The font
    // module reaches the cairo context and the world transform through
    // platform/GdiPlusInternal.h (GpGraphics), never through this header.
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush);
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                      const StringFormat* format, const Brush* brush);
    Status DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                      const StringFormat* format, const Brush* brush);
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                         const StringFormat* format, RectF* boundingBox, INT* codepointsFitted = nullptr,
                         INT* linesFilled = nullptr) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         const StringFormat* format, RectF* boundingBox) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         RectF* boundingBox) const;
    Status MeasureCharacterRanges(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                                  const StringFormat* format, INT regionCount, Region* regions) const;
    // ---- end of the font module's extension point ---------------------------------------

    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpGraphics* nativeGraphics = nullptr;

private:
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

// Defined outside the class, so inline is required for the header to be included in several source
// files without duplicate definitions. g may be null.
inline Status Region::GetBounds(RectF* rect, const Graphics* g) const {
    return SetStatus(GdipGetRegionBounds(nativeRegion, g ? g->nativeGraphics : nullptr, rect));
}
// FALSE is also the answer when the call fails, so a region without a handle appears finite.
inline BOOL Region::IsInfinite(const Graphics* g) const {
    BOOL result = FALSE;
    SetStatus(GdipIsInfiniteRegion(nativeRegion, g ? g->nativeGraphics : nullptr, &result));
    return result;
}

}  // namespace Gdiplus
