// GDI+ text: font families, fonts, string formats; the Graphics text calls are defined
// with them (platform/GdiPlusText.cpp) over the font module.
#pragma once

#include "platform/GdiPlus.h"
#include "platform/GdiText.h"
#include "platform/WinTypes.h"

namespace Gdiplus {

// Offers GDI+ text in two layers: flat calls that work on handles and return a Status, and thin
// classes that forward to them. FontFamily, Font and StringFormat each hold one handle, release it
// in the destructor and cannot be copied, only cloned. Failures, including those in constructors,
// are kept in the object until GetLastStatus reads and clears them. A font is made from a family,
// and both it and an optional string format are then passed to the Graphics calls that measure or
// draw.
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    // The two bits together (1 | 2), which also serves as the mask for the part of a style that
    // selects a face.
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

// Bits to be combined with |. Layout in GdiPlusText.cpp acts on DirectionRightToLeft and
// MeasureTrailingSpaces; the other flags are stored and given back unchanged.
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

// Counted in UTF-16 units from the start of the string later passed for measuring, so a surrogate
// pair takes two.
struct CharacterRange {
    INT First = 0;
    INT Length = 0;
    CharacterRange() = default;
    CharacterRange(INT first, INT length) : First(first), Length(length) {}
};

// Only ever used as a pointer here; looking up a family by name ignores it.
struct GpFontCollection;

// ---- Flat calls -------------------------------------------------------------------------
// Families are found through the layer's own font configuration: a name that is neither
// installed nor one of the layer's pinned aliases gives FontFamilyNotFound.
Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family);
// The three generic calls hand out shared objects. Passing one to GdipDeleteFontFamily is allowed
// and does nothing.
Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family);
Status GdipGetGenericFontFamilySerif(GpFontFamily** family);
Status GdipGetGenericFontFamilyMonospace(GpFontFamily** family);
// Cloning a generic family returns the same handle, so two handles that compare equal are no sign
// of an error.
Status GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone);
Status GdipDeleteFontFamily(GpFontFamily* family);
// `name` has to have room for LF_FACESIZE units; longer names are cut and still terminated. The
// language is ignored.
Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[LF_FACESIZE], WORD language);

// Refuses UnitDisplay and sizes that are not above 0 and at most 1e5. The family may be deleted
// once the font exists.
Status GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font);
Status GdipCloneFont(GpFont* font, GpFont** clone);
Status GdipDeleteFont(GpFont* font);
// Gives a new handle, which the caller deletes.
Status GdipGetFamily(GpFont* font, GpFontFamily** family);
Status GdipGetFontSize(GpFont* font, REAL* size);
Status GdipGetFontStyle(GpFont* font, INT* style);
Status GdipGetFontUnit(GpFont* font, Unit* unit);
// Line spacing in the Graphics' page unit (96 DPI pixels without a Graphics).
Status GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height);
Status GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);
// Without a Graphics the height is worked out at 96 DPI.
Status GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* logFont);

// The language is accepted and ignored.
Status GdipCreateStringFormat(INT formatAttributes, WORD language, GpStringFormat** format);
// Shared like the generic families, and also read-only: setting flags or ranges on one gives
// InvalidParameter.
Status GdipStringFormatGetGenericDefault(GpStringFormat** format);
Status GdipStringFormatGetGenericTypographic(GpStringFormat** format);
// The clone of a generic format is an ordinary one that can be changed and has to be deleted.
Status GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone);
Status GdipDeleteStringFormat(GpStringFormat* format);
Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
Status GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags);
// Holds up to 32 ranges; more give ValueOverflow and leave the earlier ones in place.
Status GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, INT rangeCount,
                                                    const CharacterRange* ranges);
Status GdipGetStringFormatMeasurableCharacterRangeCount(const GpStringFormat* format, INT* count);

// Text is UTF-16; a length of -1 means up to the terminating zero. Layout is one line: the
// layout rectangle's origin is used, its size is not (callers pass zero rectangles).
// Characters the face lacks are measured and drawn with fallback faces.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* format, RectF* boundingBox,
                         INT* codepointsFitted, INT* linesFilled);
// regionCount has to equal the number of ranges set on the format. The regions already exist, and
// their contents are replaced.
Status GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                                  const RectF& layoutRect, const GpStringFormat* format, INT regionCount,
                                  GpRegion** regions);
// Solid brushes only. With StringFormatFlagsDirectionRightToLeft the text ends at the
// layout origin's x (it runs leftwards from there).
Status GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* format, const GpBrush* brush);

// The region as a GDI region in device pixels (each rectangle's device bounds); an
// infinite region gives null, as GDI+ does.
Status GdipGetRegionHRgn(GpRegion* region, GpGraphics* graphics, HRGN* hRgn);

// ---- Thin classes -----------------------------------------------------------------------

class FontCollection {
public:
    // Not owned: the class has no destructor that releases it.
    GpFontCollection* nativeFontCollection = nullptr;
};

class FontFamily {
public:
    FontFamily() = default;
    explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr) {
        // A constructor cannot return a status, so a failed lookup shows as IsAvailable() being
        // false and in GetLastStatus().
        lastResult =
            GdipCreateFontFamilyFromName(name, collection ? collection->nativeFontCollection : nullptr, &nativeFamily);
    }
    ~FontFamily() { GdipDeleteFontFamily(nativeFamily); }
    // Two objects with the same handle would both delete it, hence no copying; Clone makes a
    // second owner.
    FontFamily(const FontFamily&) = delete;
    FontFamily& operator=(const FontFamily&) = delete;

    // Process-wide families, never deleted.
    static const FontFamily* GenericSansSerif();
    static const FontFamily* GenericSerif();
    static const FontFamily* GenericMonospace();

    Status GetFamilyName(WCHAR name[LF_FACESIZE], WORD language = 0) const {
        return SetStatus(GdipGetFamilyName(nativeFamily, name, language));
    }
    BOOL IsAvailable() const { return nativeFamily != nullptr; }
    FontFamily* Clone() const {
        auto* clone = new FontFamily();
        // The new object is returned even when cloning fails, with a null handle and the failure
        // in its own status. The caller deletes it.
        clone->lastResult = GdipCloneFontFamily(nativeFamily, &clone->nativeFamily);
        return clone;
    }
    Status GetLastStatus() const {
        // Reading resets the status, so a second call gives Ok unless something failed in between.
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpFontFamily* nativeFamily = nullptr;

private:
    friend class Font;
    Status SetStatus(Status s) const {
        // A success does not overwrite an earlier failure, so one check after a run of calls still
        // finds it. If several failed, the latest is kept.
        if (s != Ok) lastResult = s;
        return s;
    }
    // Mutable because const calls record their failures here too.
    mutable Status lastResult = Ok;
};

class Font {
public:
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint) {
        lastResult = GdipCreateFont(family ? family->nativeFamily : nullptr, emSize, style, unit, &nativeFont);
    }
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
         const FontCollection* collection = nullptr) {
        FontFamily family(familyName, collection);
        // An unknown family name falls back to the generic sans-serif family. The lookup failure
        // stays with the local `family`; this font's status tells only whether the font itself was
        // made.
        const FontFamily* use = family.IsAvailable() ? &family : FontFamily::GenericSansSerif();
        lastResult = GdipCreateFont(use->nativeFamily, emSize, style, unit, &nativeFont);
    }
    ~Font() { GdipDeleteFont(nativeFont); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    Status GetFamily(FontFamily* family) const {
        if (!family) return SetStatus(InvalidParameter);
        // The old handle is released and cleared before the new one is fetched. If GdipGetFamily
        // then fails, the destructor finds null and does not delete the old handle twice.
        GdipDeleteFontFamily(family->nativeFamily);
        family->nativeFamily = nullptr;
        return SetStatus(GdipGetFamily(nativeFont, &family->nativeFamily));
    }
    REAL GetSize() const {
        // The starting value is what the caller gets on failure, so 0 means an unusable font; the
        // reason is in GetLastStatus().
        REAL size = 0;
        SetStatus(GdipGetFontSize(nativeFont, &size));
        return size;
    }
    INT GetStyle() const {
        INT style = 0;
        SetStatus(GdipGetFontStyle(nativeFont, &style));
        return style;
    }
    Unit GetUnit() const {
        // A failed call also returns UnitPoint, so the value alone does not show that the font is
        // valid.
        Unit unit = UnitPoint;
        SetStatus(GdipGetFontUnit(nativeFont, &unit));
        return unit;
    }
    // In the page unit of `graphics`; with null, in pixels at 96 DPI.
    REAL GetHeight(const Graphics* graphics) const {
        REAL height = 0;
        SetStatus(GdipGetFontHeight(nativeFont, graphics ? graphics->nativeGraphics : nullptr, &height));
        return height;
    }
    // In pixels, whatever page unit a Graphics may have.
    REAL GetHeight(REAL dpi) const {
        REAL height = 0;
        SetStatus(GdipGetFontHeightGivenDPI(nativeFont, dpi, &height));
        return height;
    }
    Status GetLogFontW(const Graphics* graphics, LOGFONTW* logFont) const {
        return SetStatus(GdipGetLogFontW(nativeFont, graphics ? graphics->nativeGraphics : nullptr, logFont));
    }
    BOOL IsAvailable() const { return nativeFont != nullptr; }
    Font* Clone() const {
        GpFont* clone = nullptr;
        Status s = GdipCloneFont(nativeFont, &clone);
        // The private constructor takes over the handle with its status. A failed clone is thus a
        // Font that is not available, not a null pointer.
        return new Font(clone, s);
    }
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpFont* nativeFont = nullptr;

private:
    Font(GpFont* native, Status status) : nativeFont(native), lastResult(status) {}
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

class StringFormat {
public:
    explicit StringFormat(INT formatFlags = 0, WORD language = 0) {
        lastResult = GdipCreateStringFormat(formatFlags, language, &nativeFormat);
    }
    explicit StringFormat(const StringFormat* format) {
        // A null format is refused by the flat call and leaves nativeFormat null, with
        // InvalidParameter as the status.
        lastResult = GdipCloneStringFormat(format ? format->nativeFormat : nullptr, &nativeFormat);
    }
    // For the generic formats the handle is flagged, so even a delete through here would leave the
    // shared object alone.
    ~StringFormat() { GdipDeleteStringFormat(nativeFormat); }
    StringFormat(const StringFormat&) = delete;
    StringFormat& operator=(const StringFormat&) = delete;

    // Process-wide formats, never deleted: clone them to change them.
    static const StringFormat* GenericDefault();
    static const StringFormat* GenericTypographic();

    Status SetFormatFlags(INT flags) { return SetStatus(GdipSetStringFormatFlags(nativeFormat, flags)); }
    INT GetFormatFlags() const {
        // A failed call returns 0, which is also what a format without flags returns.
        INT flags = 0;
        SetStatus(GdipGetStringFormatFlags(nativeFormat, &flags));
        return flags;
    }
    Status SetMeasurableCharacterRanges(INT rangeCount, const CharacterRange* ranges) {
        return SetStatus(GdipSetStringFormatMeasurableCharacterRanges(nativeFormat, rangeCount, ranges));
    }
    INT GetMeasurableCharacterRangeCount() const {
        INT count = 0;
        SetStatus(GdipGetStringFormatMeasurableCharacterRangeCount(nativeFormat, &count));
        return count;
    }
    // `this` is a const StringFormat* here, which selects the cloning constructor, so the clone of
    // a generic format can be changed.
    StringFormat* Clone() const { return new StringFormat(this); }
    Status GetLastStatus() const {
        Status s = lastResult;
        lastResult = Ok;
        return s;
    }

    GpStringFormat* nativeFormat = nullptr;

private:
    // Takes the handle as it is, without cloning; used to wrap the shared generic formats.
    explicit StringFormat(GpStringFormat* native) : nativeFormat(native) {}
    Status SetStatus(Status s) const {
        if (s != Ok) lastResult = s;
        return s;
    }
    mutable Status lastResult = Ok;
};

}  // namespace Gdiplus
