// GDI objects and calls over plain memory: DIB sections (private or in a mapping), memory
// DCs, selection, deletion, blits with a filtered scale, and reading bits back.
#include "platform/Gdi.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FileMapping.h"
#include "platform/GdiText.h"

namespace {

// The DC CreateCompatibleDC and GetDC hand out: 96 dpi, 32 bits, drawing into its bitmap.
class MemoryDC : public DeviceContext {
public:
    MemoryDC() = default;
    int DeviceCaps(int index) const override {
        // With no bitmap selected, both sizes and their millimetre values come out as 0, so a
        // caller that divides by them must select a bitmap first.
        int width = selectedBitmap ? selectedBitmap->width : 0;
        int height = selectedBitmap ? selectedBitmap->height : 0;
        switch (index) {
            case HORZRES: return width;
            case VERTRES: return height;
            // Pixels become millimetres at 96 dpi, rounded to nearest: 960 pixels give 960 * 25.4
            // / 96 = 254 mm.
            case HORZSIZE: return static_cast<int>(width * 25.4 / 96 + 0.5);
            case VERTSIZE: return static_cast<int>(height * 25.4 / 96 + 0.5);
            case BITSPIXEL: return 32;
            case PLANES: return 1;
            case NUMCOLORS: return -1;
            case LOGPIXELSX:
            case LOGPIXELSY: return 96;
            case RASTERCAPS: return 0x0001 | 0x0008 | 0x0200 | 0x0800;  // BITBLT, BITMAP64, DI_BITMAP, STRETCHBLT
            default: return 0;
        }
    }
};

// What a fresh memory DC has selected: GDI's 1x1 stock bitmap. Selecting it back detaches
// the caller's bitmap.
GdiBitmap& StockBitmap() {
    // Allocated once on first use and never freed, so its address stays valid for the whole run;
    // callers recognise the stock bitmap by that address alone.
    static GdiBitmap* stock = [] {
        auto* b = new GdiBitmap();
        static BYTE pixel[4] = {};
        b->width = 1;
        b->height = 1;
        b->bitCount = 32;
        b->stride = 4;
        // The pixel belongs to a static array and pixelStore stays null, so no bitmap ever tries
        // to free it.
        b->bits = pixel;
        return b;
    }();
    return *stock;
}

GdiBrush* StockBrush(int index) {
    // One shared object per colour, built with isStock set, which is how IsStock keeps
    // DeleteObject away from these statics.
    static GdiBrush white(RGB(255, 255, 255), true), lightGray(RGB(192, 192, 192), true), gray(RGB(128, 128, 128), true),
        darkGray(RGB(64, 64, 64), true), black(RGB(0, 0, 0), true);
    switch (index) {
        case WHITE_BRUSH: return &white;
        case LTGRAY_BRUSH: return &lightGray;
        case GRAY_BRUSH: return &gray;
        case DKGRAY_BRUSH: return &darkGray;
        case BLACK_BRUSH: return &black;
        default: return nullptr;
    }
}

// Handed out for "the font a fresh DC has"; selecting it back leaves the DC without a font.
// Never a GdiFont: only SelectObject and DeleteObject ever see it.
GdiObject& DefaultFontMarker() {
    static GdiObject marker(GdiObject::Kind_Font);
    return marker;
}

bool IsStock(HGDIOBJ object) {
    // The two singletons are matched by address before any cast. The font marker carries Kind_Font
    // without being a GdiFont, so its kind alone would mislead. The object must not be null,
    // because its kind is read next.
    if (object == &StockBitmap() || object == &DefaultFontMarker()) return true;
    if (object->kind == GdiObject::Kind_Brush) return static_cast<GdiBrush*>(object)->isStock;
    return false;
}

// Bytes per row, rounded up to a whole number of 32-bit words: 5 pixels at 24 bits are 120 bits,
// (120 + 31) / 32 = 4 words, so 16 bytes.
int StrideFor(int width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// For one axis: which source pixels (and with what weight) make each target pixel.
struct Tap {
    int index;
    float weight;
};
struct AxisMap {
    // The taps of target pixel t are taps[first[t]] up to, but not including, taps[first[t + 1]].
    std::vector<int> first;  // into taps, per target pixel (size count + 1)
    std::vector<Tap> taps;
};

// Target pixels [0, targetCount) cover source pixels [0, sourceCount) (mirrored when
// `mirror`); sourceBase is added to every index and indices are clamped to [0, sourceLimit).
AxisMap MapAxis(int targetCount, int sourceCount, int sourceBase, int sourceLimit, bool mirror, bool filtered) {
    AxisMap map;
    map.first.reserve(static_cast<size_t>(targetCount) + 1);
    // Source pixels per target pixel: above 1 shrinks, below 1 enlarges. The caller must pass a
    // non-zero targetCount.
    double scale = static_cast<double>(sourceCount) / targetCount;
    auto place = [&](int i, float w) {
        // Mirroring happens inside the rectangle, before the base is added: with sourceCount 4 and
        // sourceBase 10, mirrored pixel 0 becomes 3 and then 13. The other way round would reflect
        // about the wrong point.
        int s = mirror ? sourceCount - 1 - i : i;
        s += sourceBase;
        // A rectangle that reaches outside the bitmap repeats the edge pixel, so each stored index
        // can be used to read a row or pixel without another check.
        if (s < 0) s = 0;
        if (s >= sourceLimit) s = sourceLimit - 1;
        map.taps.push_back({s, w});
    };
    for (int t = 0; t < targetCount; t++) {
        map.first.push_back(static_cast<int>(map.taps.size()));
        if (!filtered) {
            // Samples at the centre of the target pixel. Shrinking 4 to 2 (scale 2) picks source
            // pixels 1 and 3; enlarging 2 to 4 (scale 0.5) picks 0, 0, 1, 1.
            int s = static_cast<int>((t + 0.5) * scale);
            if (s >= sourceCount) s = sourceCount - 1;
            place(s, 1.0f);
        } else if (scale > 1.0) {
            // Box filter: each source pixel weighs by how much of it the target pixel covers.
            double start = t * scale, end = (t + 1) * scale;
            int s0 = static_cast<int>(std::floor(start));
            int s1 = static_cast<int>(std::ceil(end));
            // Rounding in (t + 1) * scale can push the end just past the last source pixel.
            if (s1 > sourceCount) s1 = sourceCount;
            for (int s = s0; s < s1; s++) {
                double overlap = std::fmin(end, s + 1.0) - std::fmax(start, static_cast<double>(s));
                // Dividing by scale makes the weights of one target pixel add up to 1. Shrinking 3
                // to 2 (scale 1.5), target 0 covers 0 to 1.5 and takes pixel 0 at 0.667 and pixel
                // 1 at 0.333.
                if (overlap > 0) place(s, static_cast<float>(overlap / scale));
            }
        } else {
            // Bilinear: the centre of the target pixel in source coordinates, where whole numbers
            // are source pixel centres. Enlarging 2 to 4 gives -0.25, 0.25, 0.75 and 1.25; the
            // second mixes pixel 0 at 0.75 with pixel 1 at 0.25.
            double center = (t + 0.5) * scale - 0.5;
            int s0 = static_cast<int>(std::floor(center));
            float f = static_cast<float>(center - s0);
            // Before the first source centre there is no left neighbour, so the first pixel is
            // taken whole; the branch below does the same at the far end.
            if (s0 < 0) {
                s0 = 0;
                f = 0;
            }
            if (s0 >= sourceCount - 1) {
                place(sourceCount - 1, 1.0f);
            } else {
                place(s0, 1.0f - f);
                // At equal sizes f is 0 everywhere, so each target pixel gets a single tap and no
                // blur.
                if (f > 0) place(s0 + 1, f);
            }
        }
    }
    // The closing entry lets the last target pixel find its end through first[t + 1] like the
    // others.
    map.first.push_back(static_cast<int>(map.taps.size()));
    return map;
}

// One source row resampled horizontally to the target width, 4 channels as floats.
void ResampleRow(const GdiBitmap& source, int sourceRow, const AxisMap& columns, int width, float* out) {
    // Rows are addressed from the top, so bottom-up and top-down sources need no separate handling
    // here.
    const BYTE* row = source.RowFromTop(sourceRow);
    int bytesPerPixel = source.bitCount / 8;
    for (int x = 0; x < width; x++) {
        float b = 0, g = 0, r = 0, a = 0;
        for (int k = columns.first[x]; k < columns.first[x + 1]; k++) {
            const Tap& tap = columns.taps[static_cast<size_t>(k)];
            // For 8-bit sources this points into the palette, so the filter blends colours and not
            // palette indices.
            const BYTE* p = source.PixelBgr(row, tap.index);
            b += tap.weight * p[0];
            g += tap.weight * p[1];
            r += tap.weight * p[2];
            // Only 32-bit sources have a fourth byte to read; for 24-bit ones p[3] would be the
            // next pixel's blue.
            a += tap.weight * (bytesPerPixel == 4 ? p[3] : 0);
        }
        out[4 * x] = b;
        out[4 * x + 1] = g;
        out[4 * x + 2] = r;
        out[4 * x + 3] = a;
    }
}

BYTE ToByte(float v) {
    // Clamping comes before the cast because converting an out-of-range float to BYTE is
    // undefined. Values in between round to nearest, so 127.5 becomes 128.
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<BYTE>(v + 0.5f);
}

}  // namespace

// ---- objects ----

int GdiObject::Describe(int, void*) const { return 0; }

// Destroying the bitmap drops its own share of pixelStore; the pixels go only when no other holder
// of that share is left.
GdiBitmap::~GdiBitmap() = default;

std::shared_ptr<void> RetainBitmapPixels(const GdiBitmap& bitmap) { return bitmap.pixelStore; }

int GdiBitmap::Describe(int size, void* out) const {
    // A null buffer is a size query: the caller learns how many bytes to provide.
    if (!out) return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP description = {};
    description.bmType = 0;
    description.bmWidth = width;
    description.bmHeight = height;
    description.bmWidthBytes = stride;
    description.bmPlanes = 1;
    description.bmBitsPixel = static_cast<WORD>(bitCount);
    description.bmBits = bits;
    // Filled locally and copied as bytes, so the caller's buffer needs no particular alignment.
    std::memcpy(out, &description, sizeof(description));
    return static_cast<int>(sizeof(BITMAP));
}

// ---- device contexts: the base class is what a memory DC does ----

DeviceContext::~DeviceContext() {
    // Clears the back pointer so that the bitmap can be deleted or selected elsewhere after this
    // DC is gone. The pointer is still good here because DeleteObject refuses a bitmap that is
    // selected.
    if (selectedBitmap) selectedBitmap->selectedInto = nullptr;
}
int DeviceContext::DeviceCaps(int) const { return 0; }
BOOL DeviceContext::StretchFromBitmap(const GdiBitmap& source, int srcX, int srcY, int srcW, int srcH, int dstX, int dstY,
                                      int dstW, int dstH, DWORD rop) {
    if (!selectedBitmap || rop != SRCCOPY) return FALSE;
    // Uses the stretch mode stored in this DC, which is why BitBlt changes that field instead of
    // passing a mode.
    return StretchBitmapInto(source, srcX, srcY, srcW, srcH, *selectedBitmap, dstX, dstY, dstW, dstH, stretchMode);
}
int DeviceContext::BeginDocument(const DOCINFOW*) { return 0; }
int DeviceContext::BeginPage() { return 0; }
int DeviceContext::FinishPage() { return 0; }
int DeviceContext::FinishDocument() { return 0; }
int DeviceContext::AbortDocument() { return 0; }

HDC CreateCompatibleDC(HDC) {
    auto* dc = new MemoryDC();
    // selectedBitmap stays null: blits into or from the new DC and FillRect fail until
    // SelectObject attaches a bitmap.
    dc->defaultBitmap = &StockBitmap();
    return dc;
}

HDC GetDC(HWND) { return CreateCompatibleDC(nullptr); }

// GetDC makes a new DC on each call, so releasing means deleting, and every DC obtained that way
// needs exactly one release.
int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

BOOL DeleteDC(HDC dc) {
    if (!dc) return FALSE;
    // The virtual destructor detaches the selected bitmap but does not delete it; the bitmap
    // remains the caller's.
    delete dc;
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (!dc || !object) return nullptr;
    switch (object->kind) {
        case GdiObject::Kind_Bitmap: {
            auto* bitmap = static_cast<GdiBitmap*>(object);
            // Worked out before anything changes. A DC without a bitmap reports the stock one, so
            // the usual pattern of selecting, drawing and selecting the old object back ends in a
            // clean detach.
            HGDIOBJ previous = dc->selectedBitmap ? static_cast<HGDIOBJ>(dc->selectedBitmap)
                                                  : (dc->defaultBitmap ? dc->defaultBitmap : &StockBitmap());
            // The stock bitmap is never recorded as selected, so any number of DCs can have it at
            // the same time.
            if (bitmap == &StockBitmap()) {
                if (dc->selectedBitmap) dc->selectedBitmap->selectedInto = nullptr;
                dc->selectedBitmap = nullptr;
                return previous;
            }
            // A bitmap can be selected into one DC at a time.
            if (bitmap->selectedInto && bitmap->selectedInto != dc) return nullptr;
            // Detach first, then attach. When the same bitmap is selected again, the reverse order
            // would leave selectedInto null while the DC still points at it, and DeleteObject
            // would then free a bitmap in use.
            if (dc->selectedBitmap) dc->selectedBitmap->selectedInto = nullptr;
            dc->selectedBitmap = bitmap;
            bitmap->selectedInto = dc;
            return previous;
        }
        case GdiObject::Kind_Font: {
            // A null selectedFont and the marker stand for the same state; the marker is
            // translated in both directions here, so it never reaches selectedFont as if it were a
            // GdiFont.
            HGDIOBJ previous = dc->selectedFont ? static_cast<HGDIOBJ>(dc->selectedFont) : &DefaultFontMarker();
            dc->selectedFont = object == &DefaultFontMarker() ? nullptr : static_cast<GdiFont*>(object);
            return previous;
        }
        case GdiObject::Kind_Region:
            return nullptr;  // regions go through SelectClipRgn
        case GdiObject::Kind_Brush:
            // The DC keeps no brush, since FillRect receives its brush as an argument. The
            // non-null result signals success and can be selected back without effect.
            return StockBrush(WHITE_BRUSH);
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (!object) return FALSE;
    // Stock objects are shared and must not be freed, yet the call reports success so that cleanup
    // code can treat them like other objects.
    if (IsStock(object)) return TRUE;
    // As in GDI, a bitmap still selected into a DC is not deleted.
    if (object->kind == GdiObject::Kind_Bitmap && static_cast<GdiBitmap*>(object)->selectedInto) return FALSE;
    delete object;
    return TRUE;
}

int SetStretchBltMode(HDC dc, int mode) {
    // Accepts modes 1 to 4. The 0 returned for a refusal lies outside that range, so it cannot be
    // mistaken for a previous mode set here.
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int previous = dc->stretchMode;
    dc->stretchMode = mode;
    return previous;
}

int GetStretchBltMode(HDC dc) { return dc ? dc->stretchMode : 0; }

int SetMapMode(HDC dc, int mode) {
    if (!dc) return 0;
    int previous = dc->mapMode;
    dc->mapMode = mode;
    return previous;
}

int GetDeviceCaps(HDC dc, int index) { return dc ? dc->DeviceCaps(index) : 0; }

// ---- blits ----

BOOL StretchBitmapInto(const GdiBitmap& source, int srcX, int srcY, int srcW, int srcH, GdiBitmap& target, int dstX,
                       int dstY, int dstW, int dstH, int stretchMode) {
    if (!source.bits || !target.bits || source.width <= 0 || source.height <= 0) return FALSE;
    // An 8-bit bitmap can be a source but not a target, because no colour is ever matched back to
    // a palette index.
    if ((source.bitCount != 8 && source.bitCount != 24 && source.bitCount != 32) ||
        (target.bitCount != 24 && target.bitCount != 32))
        return FALSE;
    if (srcW == 0 || srcH == 0 || dstW == 0 || dstH == 0) return FALSE;
    bool mirrorX = false, mirrorY = false;
    // The origin moves before the width changes sign: dstX 10 with dstW -4 becomes dstX 6 with
    // dstW 4. A negative width on both sides toggles the flag twice, and the result is not
    // mirrored.
    if (dstW < 0) dstX += dstW, dstW = -dstW, mirrorX = !mirrorX;
    if (dstH < 0) dstY += dstH, dstH = -dstH, mirrorY = !mirrorY;
    if (srcW < 0) srcX += srcW, srcW = -srcW, mirrorX = !mirrorX;
    if (srcH < 0) srcY += srcH, srcH = -srcH, mirrorY = !mirrorY;
    // Sizes are bounded by what the bitmaps could ever hold, so the maps stay small.
    if (static_cast<int64_t>(dstW) > 4 * static_cast<int64_t>(target.width) + 65536 ||
        static_cast<int64_t>(dstH) > 4 * static_cast<int64_t>(target.height) + 65536)
        return FALSE;
    // The visible part of the target, with x1 and y1 exclusive: dstX -3 and dstW 10 on a target 5
    // wide give columns 0 to 4. dstX and dstW themselves stay unclipped because the scale depends
    // on the full rectangle.
    int x0 = dstX < 0 ? 0 : dstX, y0 = dstY < 0 ? 0 : dstY;
    int x1 = dstX + dstW > target.width ? target.width : dstX + dstW;
    int y1 = dstY + dstH > target.height ? target.height : dstY + dstH;
    if (x0 >= x1 || y0 >= y1) return TRUE;  // nothing visible

    // A plain copy (same size, not mirrored, inside the source) needs no filter: the rows as
    // they are, or 8-bit rows through their palette.
    if (srcW == dstW && srcH == dstH && !mirrorX && !mirrorY && srcX >= 0 && srcY >= 0 &&
        srcX + srcW <= source.width && srcY + srcH <= source.height &&
        (source.bitCount == target.bitCount || source.bitCount == 8)) {
        int inBytes = source.bitCount / 8, outBytes = target.bitCount / 8;
        for (int y = y0; y < y1; y++) {
            // Columns cut off on the left of the target are skipped in the source too: with dstX
            // -3 and srcX 0, copying starts at source pixel 3.
            const BYTE* in = source.RowFromTop(srcY + (y - dstY)) + static_cast<size_t>(srcX + (x0 - dstX)) * inBytes;
            BYTE* out = target.RowFromTop(y) + static_cast<size_t>(x0) * outBytes;
            if (inBytes == outBytes) {
                std::memmove(out, in, static_cast<size_t>(x1 - x0) * outBytes);
                continue;
            }
            for (int x = x0; x < x1; x++, in++, out += outBytes) {
                const RGBQUAD& colour = source.palette[*in];
                out[0] = colour.rgbBlue;
                out[1] = colour.rgbGreen;
                out[2] = colour.rgbRed;
                if (outBytes == 4) out[3] = 0;
            }
        }
        return TRUE;
    }

    // Just HALFTONE filters; each other mode gives one tap per target pixel.
    bool filtered = stretchMode == HALFTONE;
    AxisMap columns = MapAxis(dstW, srcW, srcX, source.width, mirrorX, filtered);
    AxisMap rows = MapAxis(dstH, srcH, srcY, source.height, mirrorY, filtered);
    int visibleWidth = x1 - x0;
    // Only the visible columns are computed: shift the column map to start at x0.
    AxisMap visibleColumns;
    visibleColumns.first.reserve(static_cast<size_t>(visibleWidth) + 1);
    for (int x = x0; x < x1; x++) {
        // Offsets are rebuilt against the new taps list, since the old ones count from the left
        // edge of the unclipped rectangle. Subtracting dstX turns a target column into an index of
        // the full map.
        visibleColumns.first.push_back(static_cast<int>(visibleColumns.taps.size()));
        for (int k = columns.first[x - dstX]; k < columns.first[x - dstX + 1]; k++)
            visibleColumns.taps.push_back(columns.taps[static_cast<size_t>(k)]);
    }
    visibleColumns.first.push_back(static_cast<int>(visibleColumns.taps.size()));

    // Source rows resampled horizontally, kept while neighbouring target rows need them.
    std::vector<float> accumulator(static_cast<size_t>(visibleWidth) * 4);
    std::vector<float> rowBuffer(static_cast<size_t>(visibleWidth) * 4);
    struct CachedRow {
        // Tap indices are clamped to 0 or more, so -1 marks an empty slot that can never match.
        int index = -1;
        std::vector<float> values;
    };
    // Neighbouring target rows often share source rows: bilinear enlarging uses at most two at a
    // time, and a box filter can split one row between two targets. The slots are reused in turn,
    // so longer spans still work and merely resample more.
    CachedRow cache[4];
    int nextSlot = 0;
    int targetBytes = target.bitCount / 8;
    for (int y = y0; y < y1; y++) {
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        for (int k = rows.first[y - dstY]; k < rows.first[y - dstY + 1]; k++) {
            const Tap& tap = rows.taps[static_cast<size_t>(k)];
            const float* values = nullptr;
            for (auto& entry : cache) {
                if (entry.index == tap.index) values = entry.values.data();
            }
            if (!values) {
                CachedRow& slot = cache[nextSlot];
                nextSlot = (nextSlot + 1) % 4;
                slot.index = tap.index;
                slot.values.resize(rowBuffer.size());
                ResampleRow(source, tap.index, visibleColumns, visibleWidth, slot.values.data());
                // The pointer is used up before the next tap can overwrite the slot, so it must
                // not be kept beyond this iteration.
                values = slot.values.data();
            }
            // The vertical pass: row weights add up to 1, so brightness is preserved. Rows of 100
            // and 200 at 0.667 and 0.333 give about 133.
            for (size_t i = 0; i < accumulator.size(); i++) accumulator[i] += tap.weight * values[i];
        }
        BYTE* out = target.RowFromTop(y) + static_cast<size_t>(x0) * targetBytes;
        for (int x = 0; x < visibleWidth; x++) {
            out[0] = ToByte(accumulator[4 * x]);
            out[1] = ToByte(accumulator[4 * x + 1]);
            out[2] = ToByte(accumulator[4 * x + 2]);
            // The fourth byte is filtered like a colour when the source has one, and is zero
            // otherwise.
            if (targetBytes == 4) out[3] = source.bitCount == 32 ? ToByte(accumulator[4 * x + 3]) : 0;
            out += targetBytes;
        }
    }
    return TRUE;
}

BOOL StretchBlt(HDC dst, int dstX, int dstY, int dstW, int dstH, HDC src, int srcX, int srcY, int srcW, int srcH,
                DWORD rop) {
    // The target's bitmap is not checked here: the virtual call decides, as a DC that overrides it
    // may draw somewhere other than a selected bitmap.
    if (!dst || !src || !src->selectedBitmap) return FALSE;
    return dst->StretchFromBitmap(*src->selectedBitmap, srcX, srcY, srcW, srcH, dstX, dstY, dstW, dstH, rop);
}

BOOL BitBlt(HDC dst, int dstX, int dstY, int w, int h, HDC src, int srcX, int srcY, DWORD rop) {
    if (!dst) return FALSE;
    // The mode lives in the DC and the blit reads it from there, so it is swapped for the call and
    // restored whether the call succeeds or not.
    int savedMode = dst->stretchMode;
    dst->stretchMode = COLORONCOLOR;  // a 1:1 copy: no filtering
    BOOL ok = StretchBlt(dst, dstX, dstY, w, h, src, srcX, srcY, w, h, rop);
    dst->stretchMode = savedMode;
    return ok;
}

// ---- DIB sections ----

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bitsOut, HANDLE section, DWORD offset) {
    // Cleared before any check, so each failure below leaves the caller with null and not a stale
    // pointer.
    if (bitsOut) *bitsOut = nullptr;
    if (!info || usage != DIB_RGB_COLORS) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1) return nullptr;
    if (header.biBitCount != 8 && header.biBitCount != 24 && header.biBitCount != 32) return nullptr;
    if (header.biCompression != BI_RGB) return nullptr;
    // The palette array has 256 entries, and this limit keeps the copy below inside it.
    if (header.biBitCount == 8 && header.biClrUsed > 256) return nullptr;
    // INT32_MIN has no positive counterpart in 32 bits, so negating it for the height would
    // overflow.
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return nullptr;
    int width = header.biWidth;
    int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (width > 0x7FFFFFFF / header.biBitCount) return nullptr;
    int stride = StrideFor(width, header.biBitCount);
    // Multiplied in 64 bits, because stride times height can exceed an int; anything over 2^34
    // bytes (16 GiB) is refused.
    uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    if (bytes > (static_cast<uint64_t>(1) << 34)) return nullptr;
    auto* bitmap = new GdiBitmap();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->topDown = header.biHeight < 0;
    bitmap->bitCount = header.biBitCount;
    bitmap->stride = stride;
    if (header.biBitCount == 8) {
        // A count of 0 means a full palette, so the caller must then supply 256 colours after the
        // header, even though bmiColors is declared with one. With a smaller count the remaining
        // entries stay black.
        DWORD colors = header.biClrUsed ? header.biClrUsed : 256;
        std::memcpy(bitmap->palette, info->bmiColors, colors * sizeof(RGBQUAD));
    }
    if (section) {
        // The sum is 64-bit and cannot wrap, so a section that would run past the end of the
        // mapping is rejected before a view is made.
        if (offset + bytes > MappingSize(section)) {
            delete bitmap;
            return nullptr;
        }
        void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, offset, static_cast<SIZE_T>(bytes));
        if (!view) {
            delete bitmap;
            return nullptr;
        }
        // The deleter unmaps the view once the last holder lets go. The section handle is only
        // remembered and is not closed by the bitmap.
        bitmap->pixelStore.reset(view, [](void* v) { UnmapViewOfFile(v); });
        bitmap->section = section;
        bitmap->sectionOffset = offset;
        bitmap->bits = static_cast<BYTE*>(view);
    } else {
        // Zeroed memory makes a new bitmap start out black, which CreateCompatibleBitmap relies on
        // for its zero-filled result.
        void* memory = std::calloc(static_cast<size_t>(bytes), 1);
        if (!memory) {
            delete bitmap;
            return nullptr;
        }
        bitmap->pixelStore.reset(memory, std::free);
        bitmap->bits = static_cast<BYTE*>(memory);
    }
    // The pointer is borrowed: it must not be freed by the caller and is good only while
    // pixelStore has a holder.
    if (bitsOut) *bitsOut = bitmap->bits;
    return bitmap;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks CreateDIBSection for top-down rows; the null section below selects
    // private memory.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

HBRUSH CreateSolidBrush(COLORREF color) { return new GdiBrush(color); }

HGDIOBJ GetStockObject(int index) { return StockBrush(index); }

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!dc || !rect || !brush || !dc->selectedBitmap) return 0;
    GdiBitmap& bitmap = *dc->selectedBitmap;
    if (bitmap.bitCount != 24 && bitmap.bitCount != 32) return 0;
    // Right and bottom are exclusive. A rectangle that is empty after clipping runs no loop and
    // still counts as success.
    int x0 = rect->left < 0 ? 0 : rect->left, y0 = rect->top < 0 ? 0 : rect->top;
    int x1 = rect->right > bitmap.width ? bitmap.width : rect->right;
    int y1 = rect->bottom > bitmap.height ? bitmap.height : rect->bottom;
    int bytesPerPixel = bitmap.bitCount / 8;
    // Bytes in memory order blue, green, red, zero: RGB(255, 0, 0) becomes 0, 0, 255, 0. For
    // 24-bit bitmaps just the first three are copied.
    BYTE pixel[4] = {GetBValue(brush->color), GetGValue(brush->color), GetRValue(brush->color), 0};
    for (int y = y0; y < y1; y++) {
        BYTE* out = bitmap.RowFromTop(y) + static_cast<size_t>(x0) * bytesPerPixel;
        for (int x = x0; x < x1; x++, out += bytesPerPixel) std::memcpy(out, pixel, static_cast<size_t>(bytesPerPixel));
    }
    return 1;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
    if (!object) return 0;
    // The kind of object decides the answer through the virtual call; a kind that does not
    // override Describe yields 0.
    return object->Describe(size, out);
}

int GetDIBits(HDC, HBITMAP bitmap, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info, UINT usage) {
    if (!bitmap || !info || usage != DIB_RGB_COLORS || !bitmap->bits) return 0;
    BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    if (!bits) {
        // Describe the bitmap (bottom-up, as GDI reports it).
        header.biWidth = bitmap->width;
        header.biHeight = bitmap->height;
        header.biPlanes = 1;
        // A depth the caller has already set is kept, so the size below is for that requested
        // depth and not necessarily the bitmap's own.
        if (header.biBitCount == 0) header.biBitCount = static_cast<WORD>(bitmap->bitCount);
        header.biCompression = BI_RGB;
        // Row padding is included: 5 by 10 pixels at 24 bits need 16 * 10 = 160 bytes.
        header.biSizeImage = static_cast<DWORD>(StrideFor(bitmap->width, header.biBitCount) * bitmap->height);
        return 1;
    }
    if (header.biBitCount != 24 && header.biBitCount != 32) return 0;
    // Rows are never scaled, so the requested width must equal the bitmap's. Of biHeight only the
    // sign is used, to choose the row order.
    if (header.biCompression != BI_RGB || header.biWidth != bitmap->width) return 0;
    if (startScan >= static_cast<UINT>(bitmap->height)) return 0;
    UINT lines = scanLines;
    // Compared by subtraction, since startScan + scanLines could wrap; the check above keeps the
    // difference positive. With height 10 and startScan 8, a request for 5 rows yields 2.
    if (lines > static_cast<UINT>(bitmap->height) - startScan) lines = static_cast<UINT>(bitmap->height) - startScan;
    bool outputTopDown = header.biHeight < 0;
    int outBytes = header.biBitCount / 8, inBytes = bitmap->bitCount / 8;
    int outStride = StrideFor(bitmap->width, header.biBitCount);
    for (UINT r = 0; r < lines; r++) {
        // Scan lines count from the top for a top-down request and from the bottom otherwise.
        int rowFromTop = outputTopDown ? static_cast<int>(startScan + r) : bitmap->height - 1 - static_cast<int>(startScan + r);
        const BYTE* in = bitmap->RowFromTop(rowFromTop);
        // Output always begins at the start of the buffer, whatever startScan is, so the buffer
        // needs room for the copied rows only.
        BYTE* out = static_cast<BYTE*>(bits) + static_cast<size_t>(r) * outStride;
        if (outBytes == inBytes) {
            // Copies pixel bytes alone; padding at the end of each output row keeps whatever the
            // buffer held.
            std::memcpy(out, in, static_cast<size_t>(bitmap->width) * inBytes);
        } else {
            for (int x = 0; x < bitmap->width; x++) {
                const BYTE* pixel = bitmap->PixelBgr(in, x);
                out[x * outBytes] = pixel[0];
                out[x * outBytes + 1] = pixel[1];
                out[x * outBytes + 2] = pixel[2];
                if (outBytes == 4) out[x * outBytes + 3] = 0;
            }
        }
    }
    return static_cast<int>(lines);
}

// ---- document calls: only printer DCs have documents ----

int StartDocW(HDC dc, const DOCINFOW* info) { return dc ? dc->BeginDocument(info) : 0; }
int StartPage(HDC dc) { return dc ? dc->BeginPage() : 0; }
int EndPage(HDC dc) { return dc ? dc->FinishPage() : 0; }
int EndDoc(HDC dc) { return dc ? dc->FinishDocument() : 0; }
int AbortDoc(HDC dc) { return dc ? dc->AbortDocument() : 0; }
