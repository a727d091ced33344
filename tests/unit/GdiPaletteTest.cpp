// 8-bit palette DIB sections: made, blitted into 32-bit targets and read back through their palette.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PrinterRig.h"
#include "ReadBack.h"
#include "SpoolerTestSupport.h"
#include "platform/Gdi.h"
#include "platform/Spooler.h"

namespace {

// BITMAPINFO declares a single colour entry, so this struct places 256 of them directly behind the
// header. A pointer to it can then be cast to BITMAPINFO*, and the full table is found where the
// API expects it.
struct PaletteInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

// The caller owns the returned bitmap and frees it with DeleteObject. The pointer stored in bits
// refers to the section's own memory, so it must not be used after that.
HBITMAP MakeGreyRamp(int width, int height, void** bits) {
    PaletteInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    // A negative height makes the rows run top-down, so row 0 is first in memory and y * stride +
    // x counts from the top.
    info.header.biHeight = -height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 256;
    // A palette that is not the identity, so that a blit reading indices as grey shows.
    for (int i = 0; i < 256; i++) info.colors[i] = RGBQUAD{(BYTE)(255 - i), (BYTE)i, (BYTE)(i / 2), 0};
    return CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, bits, nullptr, 0);
}

TEST(GdiPalette, EightBitSectionsBlitThroughTheirPalette) {
    void* bits = nullptr;
    HBITMAP source = MakeGreyRamp(6, 2, &bits);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->stride, 8);  // rows padded to 4 bytes
    // The indices are 0, 40, 80, 120, 160 and 200, so each column uses a different palette entry.
    // Index 40, for example, stands for B 215, G 40, R 20.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 6; x++) static_cast<BYTE*>(bits)[y * 8 + x] = (BYTE)(x * 40);

    BITMAPINFO targetInfo{};
    targetInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    targetInfo.bmiHeader.biWidth = 6;
    targetInfo.bmiHeader.biHeight = -2;
    targetInfo.bmiHeader.biPlanes = 1;
    targetInfo.bmiHeader.biBitCount = 32;
    void* targetBits = nullptr;
    HBITMAP target = CreateDIBSection(nullptr, &targetInfo, DIB_RGB_COLORS, &targetBits, nullptr, 0);
    ASSERT_TRUE(target);

    HDC sourceDC = CreateCompatibleDC(nullptr);
    HDC targetDC = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSource = SelectObject(sourceDC, source);
    HGDIOBJ oldTarget = SelectObject(targetDC, target);
    for (int mode : {COLORONCOLOR, HALFTONE}) {
        SetStretchBltMode(targetDC, mode);
        ASSERT_TRUE(StretchBlt(targetDC, 0, 0, 6, 2, sourceDC, 0, 0, 6, 2, SRCCOPY));
        for (int x = 0; x < 6; x++) {
            // Target pixels are four bytes in the order B, G, R and a fourth byte that is not
            // compared. Only the top row is read.
            const BYTE* px = static_cast<BYTE*>(targetBits) + 4 * x;
            int i = x * 40;
            EXPECT_EQ(px[0], 255 - i) << "mode " << mode << " x " << x;
            EXPECT_EQ(px[1], i);
            EXPECT_EQ(px[2], i / 2);
        }
    }
    // Both bitmaps must leave their DCs before the DCs go. GetDIBits below needs a bitmap that is
    // not selected anywhere, and a selected bitmap cannot be deleted.
    SelectObject(sourceDC, oldSource);
    SelectObject(targetDC, oldTarget);
    DeleteDC(sourceDC);
    DeleteDC(targetDC);

    // Read back as 24-bit rows.
    BITMAPINFO readInfo{};
    readInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    readInfo.bmiHeader.biWidth = 6;
    readInfo.bmiHeader.biHeight = -2;
    readInfo.bmiHeader.biPlanes = 1;
    readInfo.bmiHeader.biBitCount = 24;
    // Six pixels take 18 bytes at 24 bits, and rows are padded to a multiple of 4, which makes 20.
    BYTE rows[2 * 20] = {};
    ASSERT_EQ(GetDIBits(nullptr, source, 0, 2, rows, &readInfo, DIB_RGB_COLORS), 2);
    // The last pixel of the row holds index 5 * 40 = 200, whose entry is B 55, G 200, R 100.
    EXPECT_EQ(rows[3 * 5 + 0], 255 - 200);
    EXPECT_EQ(rows[3 * 5 + 1], 200);
    EXPECT_EQ(rows[3 * 5 + 2], 100);

    DeleteObject(source);
    DeleteObject(target);
}

TEST(GdiPalette, RejectsOversizedPalettes) {
    PaletteInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = 4;
    info.header.biHeight = 4;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    // One more than 8-bit indices can address, and one more than the table above holds.
    info.header.biClrUsed = 257;
    void* bits = nullptr;
    EXPECT_FALSE(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    // Sixteen colours is the full count for 4 bits, so this refusal comes from the depth and not
    // from the palette size.
    info.header.biBitCount = 4;
    info.header.biClrUsed = 16;
    EXPECT_FALSE(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
}

// The printer DC takes 8-bit pages (grey DjVu and PDF pages are rendered so) at their colours.
TEST(GdiPalette, EightBitPagesReachThePrinter) {
    UseCupsServer(kNoScheduler);
    // mkdtemp replaces the X characters in place, so this has to be a writable array. Afterwards
    // it holds the real directory name.
    char pattern[] = "/tmp/vrel-palette-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string out = std::string(pattern) + "/grey.pdf";
    std::u16string printer = u"PDF:" + std::u16string(out.begin(), out.end());
    HDC printerDC = CreateDCW(nullptr, printer.c_str(), nullptr, nullptr);
    ASSERT_TRUE(printerDC);
    DOCINFOW doc{};
    doc.cbSize = sizeof(doc);
    doc.lpszDocName = u"grey";
    ASSERT_GT(StartDocW(printerDC, &doc), 0);
    ASSERT_GT(StartPage(printerDC), 0);
    void* bits = nullptr;
    HBITMAP page = MakeGreyRamp(60, 40, &bits);
    ASSERT_TRUE(page);
    std::memset(bits, 200, (size_t)page->stride * 40);  // palette entry 200: B 55, G 200, R 100
    HDC memory = CreateCompatibleDC(printerDC);
    HGDIOBJ old = SelectObject(memory, page);
    SetStretchBltMode(printerDC, HALFTONE);
    // The 60 x 40 page is doubled to 120 x 80 at x = 100, which puts its right edge at 220, as
    // checked below.
    EXPECT_TRUE(StretchBlt(printerDC, 100, 100, 120, 80, memory, 0, 0, 60, 40, SRCCOPY));
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(page);
    ASSERT_GT(EndPage(printerDC), 0);
    ASSERT_GT(EndDoc(printerDC), 0);
    DeleteDC(printerDC);

    std::vector<ReadBackSheet> sheets;
    ASSERT_TRUE(ReadPdfPages(out, 300, &sheets));
    ASSERT_EQ(sheets.size(), 1u);
    PixelBox box = LocateColor(sheets[0], 0x64C837, 12);
    EXPECT_GT(box.count, 0);
    EXPECT_NEAR(box.left, 100, 1);
    EXPECT_NEAR(box.right, 220, 1);
    // The file goes first because rmdir removes only empty directories.
    std::remove(out.c_str());
    rmdir(pattern);
}

}  // namespace
