// GDI objects and calls (DIB sections, device contexts, blits) over plain memory and cairo.
#pragma once

#include <memory>

#include "platform/WinTypes.h"

// Objects behind HGDIOBJ. Every kind the layer makes derives from GdiObject so that
// SelectObject/DeleteObject can tell them apart.
class GdiObject {
public:
    enum Kind { Kind_Bitmap, Kind_Font, Kind_Region, Kind_Brush };
    explicit GdiObject(Kind k) : kind(k) {}
    virtual ~GdiObject() = default;
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    // GetObject's answer for this object (BITMAP for bitmaps); bytes written, 0 when the
    // kind has no description or `size` is too small.
    virtual int Describe(int size, void* out) const;
    const Kind kind;
};

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

// A device-independent bitmap. Rows are `stride` bytes apart, first row at `bits` when
// topDown (else the last row is stored first, as in a bottom-up DIB). Pixels of a 32-bit
// section are B, G, R, X bytes.
class GdiBitmap : public GdiObject {
public:
    GdiBitmap() : GdiObject(Kind_Bitmap) {}
    ~GdiBitmap() override;
    int Describe(int size, void* out) const override;
    // First byte of the row `y` counted from the top, whatever the storage order.
    BYTE* RowFromTop(int y) const { return bits + static_cast<size_t>(topDown ? y : height - 1 - y) * stride; }
    // Colour of pixel x of a row (from RowFromTop) as B, G, R bytes, for every depth held.
    const BYTE* PixelBgr(const BYTE* row, int x) const {
        return bitCount == 8 ? &palette[row[x]].rgbBlue : row + static_cast<size_t>(x) * (bitCount / 8);
    }
    int width = 0;
    int height = 0;  // always positive; see topDown
    bool topDown = true;
    int bitCount = 32;  // 8 (palette indices), 24 or 32
    int stride = 0;  // bytes per row, a multiple of 4
    RGBQUAD palette[256] = {};  // 8-bit sections only; unused entries are black
    BYTE* bits = nullptr;
    // Non-null when the pixels live in a view of a file mapping (the mapping handle stays the
    // caller's).
    HANDLE section = nullptr;
    size_t sectionOffset = 0;
    // Keeps `bits` valid: the view of the mapping or the private memory, released when the
    // last holder lets go (the bitmap when it is deleted, or a printer that still encodes
    // it). Null when the pixels belong to someone else.
    std::shared_ptr<void> pixelStore;
    // DeviceContext the bitmap is selected into, or null (a bitmap can be selected into one DC).
    DeviceContext* selectedInto = nullptr;
};

// A solid brush (FillRect).
class GdiBrush : public GdiObject {
public:
    explicit GdiBrush(COLORREF c, bool stock = false) : GdiObject(Kind_Brush), color(c), isStock(stock) {}
    COLORREF color;
    const bool isStock;  // stock objects are never deleted
};

// GetObject's description of a bitmap.
typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

// Constants for GetDeviceCaps.
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define SCALINGFACTORX 114
#define SCALINGFACTORY 115

// Stretch modes and raster operations.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define SRCCOPY ((DWORD)0x00CC0020)

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4

// Map modes.
#define MM_TEXT 1

// DIB descriptions.
#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;


typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct _DOCINFOW {
    int cbSize;
    LPCWSTR lpszDocName;
    LPCWSTR lpszOutput;
    LPCWSTR lpszDatatype;
    DWORD fwType;
} DOCINFOW;

// A device context. Memory DCs (CreateCompatibleDC) draw into the bitmap selected into
// them; printer DCs (CreateDCW, in the spooler module) derive from this class and override
// the document calls and the blit target. Text state is used by the font module.
class DeviceContext {
public:
    virtual ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // GetDeviceCaps for this device.
    virtual int DeviceCaps(int index) const;
    // Destination half of StretchBlt: copy the source rectangle of a DIB to the
    // destination rectangle of this DC (negative widths/heights mirror, as in GDI).
    virtual BOOL StretchFromBitmap(const GdiBitmap& source, int srcX, int srcY, int srcW, int srcH,
                                   int dstX, int dstY, int dstW, int dstH, DWORD rop);
    // Spooler document calls; a memory DC has no document and fails them (result <= 0).
    virtual int BeginDocument(const DOCINFOW* info);
    virtual int BeginPage();
    virtual int FinishPage();
    virtual int FinishDocument();
    virtual int AbortDocument();

    int stretchMode = BLACKONWHITE;
    int mapMode = MM_TEXT;
    HBITMAP selectedBitmap = nullptr;  // memory DCs only
    HGDIOBJ defaultBitmap = nullptr;   // what SelectObject hands back for the first selection
    HFONT selectedFont = nullptr;
    HRGN clipRegion = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backgroundColor = RGB(255, 255, 255);
    int backgroundMode = 2;  // OPAQUE

protected:
    DeviceContext() = default;
};

// A memory DC (96 dpi, 32 bits per pixel); it draws into the bitmap selected into it.
HDC CreateCompatibleDC(HDC reference);
// The screen DC of a system without a screen: a memory DC with no bitmap, for measuring.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
int SetMapMode(HDC dc, int mode);
int GetDeviceCaps(HDC dc, int index);
BOOL StretchBlt(HDC dst, int dstX, int dstY, int dstW, int dstH, HDC src, int srcX, int srcY, int srcW, int srcH,
                DWORD rop);
BOOL BitBlt(HDC dst, int dstX, int dstY, int w, int h, HDC src, int srcX, int srcY, DWORD rop);
// HALFTONE scales with an area-averaging filter; the other modes pick the nearest pixel.
// Both DCs must be memory DCs with bitmaps, or dst a printer DC (see StretchFromBitmap).
// DIB sections: 24 or 32 bits; when `section` is a file mapping the pixels live in a view
// of it at `offset`, else in private memory. *bitsOut receives the pixel pointer.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bitsOut, HANDLE section, DWORD offset);
// Private-memory 32-bit top-down bitmap, zero-filled.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int index);
// Fills the rectangle of the DC's selected bitmap (memory DCs) with the brush's colour.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// GetObject for bitmaps (a BITMAP) and brushes; returns the bytes written, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, void* out);
#define GetObject GetObjectW
// Copies scanLines rows starting at startScan (counted from the bottom, as GDI does, unless
// info's biHeight is negative: top-down) into bits as 24 or 32 bits per pixel. bits null
// fills info's header only. Returns the rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info, UINT usage);
// The blit behind StretchBlt, also for page recorders: copies the source rectangle of one
// DIB to the target rectangle of another (24 or 32 bits each), clipped to both bitmaps;
// a negative width or height on one side mirrors. HALFTONE averages the source pixels each
// target pixel covers (bilinear when enlarging); other modes take the nearest pixel.
BOOL StretchBitmapInto(const GdiBitmap& source, int srcX, int srcY, int srcW, int srcH, GdiBitmap& target, int dstX,
                       int dstY, int dstW, int dstH, int stretchMode);
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);

// A printer's share of a DIB's pixels, so that they outlive the bitmap without a copy
// (bits stays valid while the result is held); null for pixels the bitmap does not own.
std::shared_ptr<void> RetainBitmapPixels(const GdiBitmap& bitmap);
