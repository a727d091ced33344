// GDI text: logical fonts, text extents, ExtTextOutW, text colours and clip regions.
#pragma once

#include <memory>
#include <vector>

#include "platform/Gdi.h"

#define LF_FACESIZE 32

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700

#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0

typedef struct tagLOGFONTW {
    LONG lfHeight;  // negative: character (em) height in pixels; positive: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW;

// ExtTextOutW options.
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define ETO_RTLREADING 0x0080

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// Region results and CombineRgn modes (0 is the error result).
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

#define CLR_INVALID ((COLORREF)0xFFFFFFFF)

namespace fonts {
class GdiFace;
}

// A logical font: the LOGFONTW it was made from and the face chosen for it (whole-pixel
// em, hinted advances, as a GDI font measures).
class GdiFont : public GdiObject {
public:
    GdiFont() : GdiObject(Kind_Font) {}
    ~GdiFont() override;
    LOGFONTW logFont{};
    std::shared_ptr<fonts::GdiFace> face;
};

// A region as a list of non-overlapping rectangles in device pixels.
class GdiRegion : public GdiObject {
public:
    GdiRegion() : GdiObject(Kind_Region) {}
    ~GdiRegion() override;
    std::vector<RECT> rects;
};

HFONT CreateFontIndirectW(const LOGFONTW* logFont);
// Extent of the first `count` characters with the DC's selected font (no font: fails).
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// Draws at (x, y) (top left of the character cell) into the bitmap selected into a memory
// DC. ETO_OPAQUE fills `rect` (or, without one, the text's cell) with the background
// colour; ETO_RTLREADING lays the text out right to left from x. `dx` is not supported
// (must be null).
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);
int GetRgnBox(HRGN region, RECT* box);
// The DC keeps its own copy of the region; null removes clipping.
int SelectClipRgn(HDC dc, HRGN region);

// Vertical logical DPI of the (virtual) screen: 96, or VREL_SCREEN_DPI when set to 48..960.
int ScreenLogicalDpiY();
