// 8-bit palette DIB sections: made, blitted into 32-bit targets and read back through their palette.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Gdi.h"

namespace {

struct PaletteInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

HBITMAP MakeGreyRamp(int width, int height, void** bits) {
    PaletteInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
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
            const BYTE* px = static_cast<BYTE*>(targetBits) + 4 * x;
            int i = x * 40;
            EXPECT_EQ(px[0], 255 - i) << "mode " << mode << " x " << x;
            EXPECT_EQ(px[1], i);
            EXPECT_EQ(px[2], i / 2);
        }
    }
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
    BYTE rows[2 * 20] = {};
    ASSERT_EQ(GetDIBits(nullptr, source, 0, 2, rows, &readInfo, DIB_RGB_COLORS), 2);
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
    info.header.biClrUsed = 257;
    void* bits = nullptr;
    EXPECT_FALSE(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    info.header.biBitCount = 4;
    info.header.biClrUsed = 16;
    EXPECT_FALSE(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
}

}  // namespace
