// DIB sections in private memory and in mappings, memory DCs, blits and reading bits back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "utils/FileUtils.h"

namespace {

// The sign of height passes through unchanged, and it decides row order: negative means top-down,
// positive bottom-up. Every other header field stays zero, including biClrUsed and biSizeImage, so
// an 8-bit caller has to set the colour count itself.
BITMAPINFO InfoFor(int width, int height, int bitCount) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// y counts from the top whichever way the rows are stored, because RowFromTop resolves the
// orientation. Three bytes are written, so this suits 24 and 32 bits per pixel: the fourth byte of
// a 32-bit pixel keeps its value, and an 8-bit pixel would spill into its neighbours. Coordinates
// are not checked.
void SetPixel(GdiBitmap* b, int x, int y, BYTE blue, BYTE green, BYTE red) {
    BYTE* p = b->RowFromTop(y) + x * (b->bitCount / 8);
    p[0] = blue, p[1] = green, p[2] = red;
}
const BYTE* PixelAt(const GdiBitmap* b, int x, int y) { return b->RowFromTop(y) + x * (b->bitCount / 8); }

TEST(GdiTest, DibSectionsDescribeThemselves) {
    struct Case {
        int width, height, bitCount;
        bool ok;
        int stride;
        bool topDown;
    };
    // Strides are rounded up to four bytes: 10 pixels of 24 bits take 30 bytes and give 32, 3 take
    // 9 and give 12, and 5 pixels of 8 bits give 8.
    const Case cases[] = {
        {10, -5, 32, true, 40, true}, {10, 5, 24, true, 32, false}, {3, 2, 24, true, 12, false},
        {0, 5, 32, false, 0, false},  {5, 0, 32, false, 0, false},  {5, 5, 8, true, 8, false},
        {5, 5, 16, false, 0, false},
        {100000, -100000, 32, false, 0, false},  // 40 GB: refused, not attempted
    };
    for (const auto& c : cases) {
        BITMAPINFO info = InfoFor(c.width, c.height, c.bitCount);
        // For an 8-bit DIB a count of zero means a full table of 256 colours, which would be read
        // past the end of info.
        if (c.bitCount == 8) info.bmiHeader.biClrUsed = 1;  // the info holds a single colour
        // Starts as a non-null dummy, so the null check after a refused call proves that the call
        // itself cleared the pointer.
        void* bits = reinterpret_cast<void*>(0x1);
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        EXPECT_EQ(bitmap != nullptr, c.ok) << c.width << "x" << c.height;
        if (!bitmap) {
            EXPECT_EQ(bits, nullptr);
            continue;
        }
        EXPECT_EQ(bits, bitmap->bits);
        BITMAP description = {};
        EXPECT_EQ(GetObject(bitmap, sizeof(description), &description), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(description.bmWidth, c.width);
        // The reported height is always positive; orientation shows only in topDown.
        EXPECT_EQ(description.bmHeight, c.height < 0 ? -c.height : c.height);
        EXPECT_EQ(description.bmWidthBytes, c.stride);
        EXPECT_EQ(description.bmBitsPixel, c.bitCount);
        EXPECT_EQ(bitmap->topDown, c.topDown);
        // Covers whole strides, so the padding at the end of each row must be zero too. ASSERT
        // stops at the first bad byte instead of reporting each one.
        for (int i = 0; i < c.stride * description.bmHeight; i++) ASSERT_EQ(static_cast<BYTE*>(bits)[i], 0);
        EXPECT_TRUE(DeleteObject(bitmap));
    }
}

TEST(GdiTest, SectionPixelsLiveInTheMapping) {
    HANDLE mapping = nullptr;
    HBITMAP first = CreateDibSection32(4, 3, &mapping);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(MappingSize(mapping), 4u * 3u * 4u);
    SetPixel(first, 1, 2, 10, 20, 30);
    // A second view of the same mapping sees the same pixels.
    auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // Pixel (1, 2) is number 2 * 4 + 1 = 9, so it starts at byte 36 and its red is byte 38.
    // Counting rows straight from the start of the mapping also shows that the section is stored
    // top-down.
    EXPECT_EQ(view[(2 * 4 + 1) * 4 + 2], 30);
    // Views at offsets that are not page-aligned work too.
    auto* inner = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, (2 * 4 + 1) * 4, 4));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner[0], 10);
    EXPECT_TRUE(UnmapViewOfFile(inner));
    EXPECT_FALSE(UnmapViewOfFile(inner));  // twice: refused
    // Views at one offset share their address (the bitmap's and this one): each is unmapped
    // once, in any order.
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The bitmap keeps its pixels after the mapping handle is closed.
    EXPECT_TRUE(CloseHandle(mapping));
    // By now the handle and both extra views are gone, so the pixels are reached through the
    // bitmap's own view alone.
    EXPECT_EQ(PixelAt(first, 1, 2)[1], 20);
    EXPECT_TRUE(DeleteObject(first));
    // The address was shared with the bitmap's view. The refusal shows that deleting the bitmap
    // released that last view.
    EXPECT_FALSE(UnmapViewOfFile(view));

    BITMAPINFO info = InfoFor(8, -8, 32);
    HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, small, 0), nullptr);  // 256 bytes do not fit
    // Offset 100 equals the mapping's size, so even one byte would lie past the end.
    EXPECT_EQ(MapViewOfFile(small, FILE_MAP_READ, 0, 100, 1), nullptr);
    CloseHandle(small);
    // With no file behind the mapping there is nothing to take a size from, so zero is refused.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(CreateDibSection32(0, 5), nullptr);
}

TEST(GdiTest, SelectionRulesOfMemoryDcs) {
    HDC dc = CreateCompatibleDC(nullptr);
    HDC other = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDibSection32(2, 2);
    // The returned stock object is kept because selecting it back is what later frees the bitmap
    // for deletion.
    HGDIOBJ stock = SelectObject(dc, bitmap);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr);  // already selected elsewhere
    EXPECT_FALSE(DeleteObject(bitmap));               // selected: not deleted
    // A memory DC reports the width of its selected bitmap, here 2.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 2);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(SelectObject(dc, stock), bitmap);
    // The return value is the previous mode, so this also pins the default. Zero means the mode
    // was rejected.
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(dc, 99), 0);
    EXPECT_EQ(StartDocW(dc, nullptr), 0);  // memory DCs have no documents
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteDC(other));
}

TEST(GdiTest, StretchBltCopiesScalesAndMirrors) {
    // A 4x2 source with distinct pixels; red holds the column, green the row.
    HBITMAP source = CreateDibSection32(4, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) SetPixel(source, x, y, 0, static_cast<BYTE>(y * 100), static_cast<BYTE>(x * 60));
    HDC sourceDc = CreateCompatibleDC(nullptr);
    SelectObject(sourceDc, source);

    struct Case {
        int mode;
        int dstX, dstY, dstW, dstH, srcX, srcY, srcW, srcH;
        int probeX, probeY;
        BYTE red, green;
    };
    // Mirroring from x = 4 with width -4 covers columns 0 to 3 and puts source column 3 (red 180)
    // at 0. Halving with HALFTONE averages columns 0 and 1 over both rows: red (0 + 60 + 0 + 60) /
    // 4 = 30, green (0 + 0 + 100 + 100) / 4 = 50.
    const Case cases[] = {
        {COLORONCOLOR, 0, 0, 4, 2, 0, 0, 4, 2, 3, 1, 180, 100},   // 1:1
        {COLORONCOLOR, 0, 0, 8, 4, 0, 0, 4, 2, 7, 3, 180, 100},   // doubled, nearest
        {COLORONCOLOR, 0, 0, -4, 2, 0, 0, 4, 2, 0, 0, 0, 0},      // negative width: nothing lands inside
        {COLORONCOLOR, 4, 0, -4, 2, 0, 0, 4, 2, 0, 0, 180, 0},    // mirrored horizontally
        {COLORONCOLOR, 0, 2, 4, -2, 0, 0, 4, 2, 0, 0, 0, 100},    // mirrored vertically
        {HALFTONE, 0, 0, 2, 1, 0, 0, 4, 2, 0, 0, 30, 50},         // 2x2 boxes averaged
        {HALFTONE, 0, 0, 1, 1, 0, 0, 4, 2, 0, 0, 90, 50},
        {HALFTONE, 0, 0, 4, 2, 0, 0, 4, 2, 2, 1, 120, 100},       // same size: exact copy
        {COLORONCOLOR, -2, 0, 4, 2, 0, 0, 4, 2, 0, 0, 120, 0},    // clipped at the left edge
        {COLORONCOLOR, 0, 0, 2, 2, 2, 0, 2, 2, 1, 0, 180, 0},     // a source rectangle inside
    };
    for (const auto& c : cases) {
        // Each case needs a fresh, zeroed target: the case that lands outside expects 0, and
        // leftovers from an earlier blit would spoil it.
        HBITMAP target = CreateDibSection32(8, 4);
        HDC targetDc = CreateCompatibleDC(nullptr);
        SelectObject(targetDc, target);
        SetStretchBltMode(targetDc, c.mode);
        EXPECT_TRUE(StretchBlt(targetDc, c.dstX, c.dstY, c.dstW, c.dstH, sourceDc, c.srcX, c.srcY, c.srcW, c.srcH, SRCCOPY));
        const BYTE* p = PixelAt(target, c.probeX, c.probeY);
        EXPECT_EQ(p[2], c.red) << "case at " << c.dstX << "," << c.dstY << " " << c.dstW << "x" << c.dstH << " mode " << c.mode;
        EXPECT_EQ(p[1], c.green) << "case at " << c.dstX << "," << c.dstY << " " << c.dstW << "x" << c.dstH << " mode " << c.mode;
        // The DC goes first, since a bitmap that is still selected refuses deletion.
        DeleteDC(targetDc);
        DeleteObject(target);
    }
    EXPECT_FALSE(StretchBlt(sourceDc, 0, 0, 1, 1, nullptr, 0, 0, 1, 1, SRCCOPY));
    DeleteDC(sourceDc);
    DeleteObject(source);
}

TEST(GdiTest, HalftoneShrinkAveragesFineDetail) {
    // A one-pixel checkerboard shrunk 4:1 must come out mid-grey, not black or white.
    HBITMAP source = CreateDibSection32(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            BYTE v = ((x + y) % 2) ? 255 : 0;
            SetPixel(source, x, y, v, v, v);
        }
    HBITMAP target = CreateDibSection32(16, 16);
    HDC sourceDc = CreateCompatibleDC(nullptr), targetDc = CreateCompatibleDC(nullptr);
    SelectObject(sourceDc, source);
    SelectObject(targetDc, target);
    // The mode is read from the destination DC, so setting it on the source would have no effect.
    SetStretchBltMode(targetDc, HALFTONE);
    ASSERT_TRUE(StretchBlt(targetDc, 0, 0, 16, 16, sourceDc, 0, 0, 64, 64, SRCCOPY));
    // Each 4x4 box holds eight white and eight black pixels, averaging 127.5; the tolerance
    // accepts rounding either way.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) ASSERT_NEAR(PixelAt(target, x, y)[0], 128, 1) << x << "," << y;
    DeleteDC(sourceDc);
    DeleteDC(targetDc);
    DeleteObject(source);
    DeleteObject(target);
}

TEST(GdiTest, GetDIBitsReadsRowsInTheRequestedOrder) {
    HBITMAP bitmap = CreateDibSection32(3, 4);
    // Blue is the row number from the top plus one, so a returned value names the row it came
    // from.
    for (int y = 0; y < 4; y++) SetPixel(bitmap, 0, y, static_cast<BYTE>(y + 1), 0, 0);
    struct Case {
        int height;  // of the request: negative is top-down
        int bitCount;
        UINT start, lines;
        int copied;
        std::vector<int> firstBlues;  // the first pixel's blue in each returned row
    };
    const Case cases[] = {
        {-4, 32, 0, 4, 4, {1, 2, 3, 4}},
        {4, 32, 0, 4, 4, {4, 3, 2, 1}},  // bottom-up: the last row first
        {4, 24, 1, 2, 2, {3, 2}},
        {-4, 24, 2, 10, 2, {3, 4}},      // clamped at the end
        {-4, 32, 4, 1, 0, {}},
    };
    for (const auto& c : cases) {
        BITMAPINFO info = InfoFor(3, c.height, c.bitCount);
        // The filler, 238, matches no expected blue, so a row that was never written fails the
        // comparison.
        std::vector<BYTE> bits(16 * 4, 0xEE);
        // Both depths give 12 bytes: 9 rounded up for 24 bits, and exactly 12 for 32.
        int stride = ((3 * c.bitCount + 31) / 32) * 4;
        EXPECT_EQ(GetDIBits(nullptr, bitmap, c.start, c.lines, bits.data(), &info, DIB_RGB_COLORS), c.copied);
        for (size_t r = 0; r < c.firstBlues.size(); r++) EXPECT_EQ(bits[r * stride], c.firstBlues[r]) << r;
    }
    BITMAPINFO query = InfoFor(0, 0, 0);
    // Without a buffer and with a zero bit count the call only fills in the header, and returns 1
    // for success rather than a number of rows.
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, 0, nullptr, &query, DIB_RGB_COLORS), 1);
    EXPECT_EQ(query.bmiHeader.biWidth, 3);
    EXPECT_EQ(query.bmiHeader.biHeight, 4);
    EXPECT_EQ(query.bmiHeader.biBitCount, 32);
    DeleteObject(bitmap);
}

TEST(GdiTest, FillRectClipsToTheBitmap) {
    HBITMAP bitmap = CreateDibSection32(4, 4);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
    // The rectangle overhangs on the left, right and bottom, so only rows 2 and 3 are filled,
    // across their full width.
    RECT rect = {-5, 2, 100, 100};
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(FillRect(dc, &rect, brush), 1);
    EXPECT_EQ(PixelAt(bitmap, 0, 1)[2], 0);
    // RGB takes red first while pixels store blue first, so byte 0 holds 3 and byte 2 holds 1.
    EXPECT_EQ(PixelAt(bitmap, 3, 3)[0], 3);
    EXPECT_EQ(PixelAt(bitmap, 3, 3)[2], 1);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock: a no-op
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}  // namespace
