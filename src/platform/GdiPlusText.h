// GDI+ text: font families, fonts, string formats, measuring and drawing strings.
#pragma once

#include <memory>

#include "platform/GdiText.h"
#include "platform/WinTypes.h"

#if __has_include("platform/GdiPlus.h")
#include "platform/GdiPlus.h"
#else
// Until the bitmap layer's header exists: the few GDI+ value types text needs, with the
// GDI+ names and layouts, and Graphics as an incomplete type.
namespace Gdiplus {
enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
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
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};
typedef DWORD ARGB;
struct PointF {
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct SizeF {
    REAL Width = 0, Height = 0;
};
struct RectF {
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
};
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };
class Graphics;
}  // namespace Gdiplus
#endif

namespace fonts {
class FontFace;
class FamilyMatch;
}  // namespace fonts

namespace Gdiplus {

enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

enum StringFormatFlags {
    StringFormatFlagsDirectionRightToLeft = 0x00000001,
    StringFormatFlagsDirectionVertical = 0x00000002,
    StringFormatFlagsNoFitBlackBox = 0x00000004,
    StringFormatFlagsDisplayFormatControl = 0x00000020,
    StringFormatFlagsNoFontFallback = 0x00000400,
    StringFormatFlagsMeasureTrailingSpaces = 0x00000800,
    StringFormatFlagsNoWrap = 0x00001000,
    StringFormatFlagsLineLimit = 0x00002000,
    StringFormatFlagsNoClip = 0x00004000,
};

struct CharacterRange {
    INT First = 0;
    INT Length = 0;
    CharacterRange() = default;
    CharacterRange(INT first, INT length) : First(first), Length(length) {}
};

class FontCollection;

// A family found by name through the layer's own font configuration. Asking for a name
// that is neither installed nor one of the layer's pinned aliases gives FontFamilyNotFound.
class FontFamily {
public:
    FontFamily();
    explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
    ~FontFamily();
    FontFamily(const FontFamily&) = delete;
    FontFamily& operator=(const FontFamily&) = delete;

    // Process-wide families (never deleted): sans-serif, serif, monospace.
    static const FontFamily* GenericSansSerif();
    static const FontFamily* GenericSerif();
    static const FontFamily* GenericMonospace();

    Status GetFamilyName(WCHAR name[LF_FACESIZE], WORD language = 0) const;
    BOOL IsAvailable() const;
    Status GetLastStatus() const;
    FontFamily* Clone() const;

    // Layer internals.
    std::shared_ptr<const fonts::FamilyMatch> match;
    mutable Status lastResult = Ok;
};

class Font {
public:
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
         const FontCollection* collection = nullptr);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    Status GetFamily(FontFamily* family) const;
    REAL GetSize() const;
    INT GetStyle() const;
    Unit GetUnit() const;
    // Line spacing in the Graphics' page unit (pixels at its DPI; 96 DPI without one).
    REAL GetHeight(const Graphics* graphics) const;
    REAL GetHeight(REAL dpi) const;
    Status GetLogFontW(const Graphics* graphics, LOGFONTW* logFont) const;
    BOOL IsAvailable() const;
    Status GetLastStatus() const;
    Font* Clone() const;

    // Layer internals.
    std::shared_ptr<const fonts::FamilyMatch> family;
    std::shared_ptr<fonts::FontFace> face;  // null when the font could not be made
    REAL emSize = 0;
    INT style = FontStyleRegular;
    Unit unit = UnitPoint;
    mutable Status lastResult = Ok;
};

class StringFormat {
public:
    explicit StringFormat(INT formatFlags = 0, WORD language = 0);
    explicit StringFormat(const StringFormat* format);
    ~StringFormat();

    // Process-wide formats (never deleted); clone them to change them.
    static const StringFormat* GenericDefault();
    static const StringFormat* GenericTypographic();

    Status SetFormatFlags(INT flags);
    INT GetFormatFlags() const;
    Status SetMeasurableCharacterRanges(INT rangeCount, const CharacterRange* ranges);
    INT GetMeasurableCharacterRangeCount() const;
    StringFormat* Clone() const;
    Status GetLastStatus() const;

    // Layer internals.
    INT flags = 0;
    bool typographic = false;  // no padding around the text (GenericTypographic)
    static constexpr int MaxRanges = 32;
    CharacterRange ranges[MaxRanges];
    INT rangeCount = 0;
    mutable Status lastResult = Ok;
};

}  // namespace Gdiplus

// The Graphics operations on text, as the GDI+ flat API names them. Text is UTF-16, a
// length of -1 means up to the terminating zero. Only single-line layout is done (the
// layout rectangle's size is ignored, as for the zero rectangles the callers pass).
Gdiplus::Status GdipMeasureString(Gdiplus::Graphics* graphics, const WCHAR* text, INT length,
                                  const Gdiplus::Font* font, const Gdiplus::RectF* layoutRect,
                                  const Gdiplus::StringFormat* format, Gdiplus::RectF* boundingBox,
                                  INT* codepointsFitted, INT* linesFilled);
// Bounds of each of the format's character ranges (the region GDI+ would return, as its
// bounding rectangle). regionCount must equal the format's range count.
Gdiplus::Status GdipMeasureCharacterRanges(Gdiplus::Graphics* graphics, const WCHAR* text, INT length,
                                           const Gdiplus::Font* font, const Gdiplus::RectF* layoutRect,
                                           const Gdiplus::StringFormat* format, INT regionCount,
                                           Gdiplus::RectF* regionBounds);
// Draws with a solid brush of `color`. With StringFormatFlagsDirectionRightToLeft the
// text ends at the origin's x (it is laid out leftwards from there).
Gdiplus::Status GdipDrawString(Gdiplus::Graphics* graphics, const WCHAR* text, INT length,
                               const Gdiplus::Font* font, const Gdiplus::PointF* origin,
                               const Gdiplus::StringFormat* format, Gdiplus::ARGB color);

// What the text layer needs from a Graphics, filled in by the bitmap layer's Graphics
// implementation: its cairo context (world transform and clip applied; the text layer
// saves and restores it around each call), resolution and page unit.
struct GraphicsTextTarget {
    struct _cairo* cairo = nullptr;
    REAL dpiX = 96;
    REAL dpiY = 96;
    Gdiplus::Unit pageUnit = Gdiplus::UnitPixel;
    REAL pageScale = 1;
};
bool GetGraphicsTextTarget(Gdiplus::Graphics* graphics, GraphicsTextTarget* target);
