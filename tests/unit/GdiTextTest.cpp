// GDI text: logical fonts, extents with hinted whole-pixel advances, ExtTextOutW into DIBs, regions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/GdiText.h"

namespace {

HFONT MakeFont(const char16_t* face, LONG height, LONG weight = FW_NORMAL, BYTE italic = 0) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; i++) lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

// A memory DC with a white 32-bit DIB selected.
struct DibCanvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ startBitmap = nullptr;
    BYTE* bits = nullptr;
    int width, height;
    DibCanvas(int w, int h, bool topDown = true) : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = topDown ? -h : h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<BYTE*>(p);
        if (bits) memset(bits, 0xFF, size_t(w) * h * 4);
        startBitmap = SelectObject(dc, bitmap);
    }
    ~DibCanvas() {
        SelectClipRgn(dc, nullptr);
        SelectObject(dc, startBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Pixel in top-down coordinates, as B, G, R.
    const BYTE* At(int x, int y) const {
        int row = bitmap->topDown ? y : bitmap->height - 1 - y;
        return bitmap->bits + size_t(row) * bitmap->stride + size_t(x) * 4;
    }
    bool Inked(int x, int y) const { return At(x, y)[0] < 128; }
    RECT InkBox() const {
        RECT box{width, height, -1, -1};
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if (Inked(x, y)) {
                    box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
                }
        return box;
    }
};

SIZE Extent(HDC dc, const char16_t* text) {
    SIZE size{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, text, int(std::char_traits<char16_t>::length(text)), &size));
    return size;
}

}  // namespace

// Cell heights are the rounded win ascent plus the rounded win descent at a whole-pixel
// em (a negative height is the em, a positive one the cell).
TEST(GdiText, ExtentsAndCellHeights) {
    struct Case {
        const char16_t* face;
        LONG height;
        LONG cellHeight;
    };
    const Case cases[] = {
        {u"Times New Roman", -13, 15},  // 12 + 3
        {u"Arial", -13, 15},
        {u"Georgia", -13, 15},  // Georgia's own metrics: 1878 and 449 per 2048
        {u"Georgia", -40, 37 + 9},
        {u"Times New Roman", 15, 15},       // a cell height asks for an em of 14
        {u"No Such Family 7731", -13, 15},  // unknown faces still give a font (sans-serif)
    };
    DibCanvas canvas(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height));
        HFONT font = MakeFont(c.face, c.height);
        ASSERT_NE(nullptr, font);
        HGDIOBJ previous = SelectObject(canvas.dc, font);
        SIZE size = Extent(canvas.dc, u"Hello");
        EXPECT_EQ(c.cellHeight, size.cy);
        EXPECT_GT(size.cx, 0);
        SelectObject(canvas.dc, previous);
        DeleteObject(font);
    }
}

// GDI advances are whole hinted pixels and not kerned: a string measures the sum of its
// characters, unlike GDI+ text.
TEST(GdiText, AdvancesAreWholePixelsWithoutKerning) {
    DibCanvas canvas(8, 8);
    HFONT font = MakeFont(u"Times New Roman", -13);
    HGDIOBJ previous = SelectObject(canvas.dc, font);
    EXPECT_EQ(Extent(canvas.dc, u"A").cx + Extent(canvas.dc, u"V").cx, Extent(canvas.dc, u"AV").cx);
    EXPECT_EQ(Extent(canvas.dc, u"Hello ").cx + Extent(canvas.dc, u"world").cx, Extent(canvas.dc, u"Hello world").cx);
    SIZE empty{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32W(canvas.dc, u"", 0, &empty));
    EXPECT_EQ(0, empty.cx);
    EXPECT_FALSE(GetTextExtentPoint32W(canvas.dc, u"x", -1, &empty));
    SelectObject(canvas.dc, previous);
    DeleteObject(font);
    // Without a font selected there is nothing to measure with.
    EXPECT_FALSE(GetTextExtentPoint32W(canvas.dc, u"x", 1, &empty));
}

TEST(GdiText, ExtTextOutDrawsInsideTheCell) {
    for (bool topDown : {true, false}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        DibCanvas canvas(120, 40, topDown);
        HFONT font = MakeFont(u"Arial", -20);
        HGDIOBJ previous = SelectObject(canvas.dc, font);
        SetBkMode(canvas.dc, TRANSPARENT);
        SetTextColor(canvas.dc, RGB(0, 0, 0));
        SIZE size = Extent(canvas.dc, u"Tg");
        ASSERT_TRUE(ExtTextOutW(canvas.dc, 10, 5, 0, nullptr, u"Tg", 2, nullptr));
        RECT ink = canvas.InkBox();
        EXPECT_GE(ink.left, 10 - 1);
        EXPECT_LE(ink.right, 10 + size.cx + 1);
        EXPECT_GE(ink.top, 5);
        EXPECT_LE(ink.bottom, 5 + size.cy);
        // Ink reaches from the cap height down to the descender.
        EXPECT_LT(ink.top, 5 + size.cy / 3);
        EXPECT_GT(ink.bottom, 5 + size.cy * 3 / 4);
        SelectObject(canvas.dc, previous);
        DeleteObject(font);
    }
}

TEST(GdiText, OpaqueBackgroundAndColours) {
    DibCanvas canvas(60, 30);
    HFONT font = MakeFont(u"Arial", -16);
    HGDIOBJ previous = SelectObject(canvas.dc, font);
    EXPECT_EQ(RGB(255, 255, 255), SetBkColor(canvas.dc, RGB(0, 0, 255)));
    SetTextColor(canvas.dc, RGB(255, 0, 0));
    RECT fill{40, 0, 60, 30};
    ASSERT_TRUE(ExtTextOutW(canvas.dc, 2, 2, ETO_OPAQUE, &fill, u"H", 1, nullptr));
    // The rectangle is filled with the background colour (B, G, R bytes).
    EXPECT_EQ(255, canvas.At(50, 15)[0]);
    EXPECT_EQ(0, canvas.At(50, 15)[2]);
    // The default opaque background mode also fills the text cell.
    SIZE size = Extent(canvas.dc, u"H");
    EXPECT_EQ(255, canvas.At(2 + size.cx - 1, 2)[0]);
    EXPECT_EQ(0, canvas.At(2 + size.cx - 1, 2)[2]);
    // Red text somewhere in the cell.
    bool red = false;
    for (int y = 2; y < 2 + size.cy; y++)
        for (int x = 2; x < 2 + size.cx; x++)
            if (canvas.At(x, y)[2] > 200 && canvas.At(x, y)[0] < 60) red = true;
    EXPECT_TRUE(red);
    // Outside everything stays white.
    EXPECT_EQ(255, canvas.At(30, 25)[1]);
    SelectObject(canvas.dc, previous);
    DeleteObject(font);
}

TEST(GdiText, ClipRegionLimitsDrawing) {
    DibCanvas canvas(100, 30);
    HFONT font = MakeFont(u"Arial", -20);
    HGDIOBJ previous = SelectObject(canvas.dc, font);
    SetBkMode(canvas.dc, TRANSPARENT);
    HRGN clip = CreateRectRgn(0, 0, 20, 30);
    EXPECT_EQ(SIMPLEREGION, SelectClipRgn(canvas.dc, clip));
    DeleteObject(clip);  // the DC keeps its own copy
    ASSERT_TRUE(ExtTextOutW(canvas.dc, 2, 2, 0, nullptr, u"MMMMM", 5, nullptr));
    RECT ink = canvas.InkBox();
    EXPECT_GT(ink.right, 2);
    EXPECT_LE(ink.right, 20);
    SelectObject(canvas.dc, previous);
    DeleteObject(font);
}

// Glyphs appear in visual order: right-to-left scripts run leftwards whatever the base
// direction, left-to-right runs stay rightwards on a right-to-left base. Each case draws
// the text, and a piece of it alone where that piece must end up (the right end).
TEST(GdiText, VisualOrder) {
    struct Case {
        const char16_t* face;
        const char16_t* text;
        UINT options;
        const char16_t* rightmost;
    };
    const Case cases[] = {
        {u"Arial", u"\u05D0\u05D1", ETO_RTLREADING, u"\u05D0"},
        {u"Arial", u"ab \u05D0\u05D1", 0, u"\u05D0"},
        // Georgia's stand-in lacks both scripts: one fallback face, two directions.
        {u"Georgia", u"\u05D0\u05D1 \u0416\u0443\u043A", 0, u"\u0416\u0443\u043A"},
        {u"Georgia", u"\u05D0\u05D1 \u0416\u0443\u043A", ETO_RTLREADING, u"\u05D0"},
        {u"Arial", u"\u05D0 12", ETO_RTLREADING, u"\u05D0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
        HFONT font = MakeFont(c.face, -24);
        {
            DibCanvas whole(200, 40), piece(200, 40);
            for (DibCanvas* canvas : {&whole, &piece}) {
                SelectObject(canvas->dc, font);
                SetBkMode(canvas->dc, TRANSPARENT);
            }
            SIZE all = Extent(whole.dc, c.text);
            SIZE part = Extent(piece.dc, c.rightmost);
            int at = 10 + all.cx - part.cx;
            ASSERT_TRUE(ExtTextOutW(whole.dc, 10, 5, c.options, nullptr, c.text,
                                    UINT(std::char_traits<char16_t>::length(c.text)), nullptr));
            ASSERT_TRUE(ExtTextOutW(piece.dc, at, 5, c.options, nullptr, c.rightmost,
                                    UINT(std::char_traits<char16_t>::length(c.rightmost)), nullptr));
            int same = 0, inked = 0;
            for (int y = 0; y < 40; y++)
                for (int x = at; x < at + part.cx; x++)
                    if (piece.Inked(x, y)) {
                        inked++;
                        if (whole.Inked(x, y)) same++;
                    }
            ASSERT_GT(inked, 10);
            EXPECT_GT(same, inked * 9 / 10);
        }
        DeleteObject(font);
    }
}

TEST(GdiText, BadCalls) {
    DibCanvas canvas(10, 10);
    EXPECT_EQ(nullptr, CreateFontIndirectW(nullptr));
    // Drawing text needs a font; drawing nothing does not.
    EXPECT_FALSE(ExtTextOutW(canvas.dc, 0, 0, 0, nullptr, u"x", 1, nullptr));
    EXPECT_TRUE(ExtTextOutW(canvas.dc, 0, 0, 0, nullptr, u"", 0, nullptr));
    HFONT font = MakeFont(u"Arial", -10);
    HGDIOBJ previous = SelectObject(canvas.dc, font);
    INT dx[1] = {5};
    EXPECT_FALSE(ExtTextOutW(canvas.dc, 0, 0, 0, nullptr, u"x", 1, dx));
    EXPECT_FALSE(ExtTextOutW(canvas.dc, 0, 0, 0, nullptr, nullptr, 1, nullptr));
    HDC bare = CreateCompatibleDC(nullptr);
    SelectObject(bare, font);
    EXPECT_FALSE(ExtTextOutW(bare, 0, 0, 0, nullptr, u"x", 1, nullptr));  // no bitmap selected
    DeleteDC(bare);
    EXPECT_FALSE(GetTextExtentPoint32W(nullptr, u"x", 1, nullptr));
    EXPECT_EQ(CLR_INVALID, SetTextColor(nullptr, 0));
    // Huge heights are clamped rather than overflowing.
    HFONT huge = MakeFont(u"Arial", LONG(0x80000000));
    EXPECT_NE(nullptr, huge);
    DeleteObject(huge);
    SelectObject(canvas.dc, previous);
    DeleteObject(font);
}

TEST(GdiText, CombineRegions) {
    struct Case {
        RECT a, b;
        int mode;
        int kind;
        RECT box;
        long area;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 15, 15}, RGN_AND, SIMPLEREGION, {5, 5, 10, 10}, 25},
        {{0, 0, 10, 10}, {5, 5, 15, 15}, RGN_OR, COMPLEXREGION, {0, 0, 15, 15}, 175},
        {{0, 0, 10, 10}, {5, 5, 15, 15}, RGN_DIFF, COMPLEXREGION, {0, 0, 10, 10}, 75},
        {{0, 0, 10, 10}, {5, 5, 15, 15}, RGN_XOR, COMPLEXREGION, {0, 0, 15, 15}, 150},
        {{0, 0, 10, 10}, {20, 20, 30, 30}, RGN_AND, NULLREGION, {0, 0, 0, 0}, 0},
        {{0, 0, 10, 10}, {0, 0, 10, 10}, RGN_DIFF, NULLREGION, {0, 0, 0, 0}, 0},
        {{10, 10, 0, 0}, {0, 0, 1, 1}, RGN_COPY, SIMPLEREGION, {0, 0, 10, 10}, 100},  // corners swapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HRGN a = CreateRectRgnIndirect(&c.a), b = CreateRectRgnIndirect(&c.b), out = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(c.kind, CombineRgn(out, a, b, c.mode));
        RECT box;
        EXPECT_EQ(c.kind, GetRgnBox(out, &box));
        EXPECT_EQ(c.box.left, box.left);
        EXPECT_EQ(c.box.top, box.top);
        EXPECT_EQ(c.box.right, box.right);
        EXPECT_EQ(c.box.bottom, box.bottom);
        long area = 0;
        for (const RECT& r : out->rects) area += long(r.right - r.left) * (r.bottom - r.top);
        EXPECT_EQ(c.area, area);
        DeleteObject(a);
        DeleteObject(b);
        DeleteObject(out);
    }
    EXPECT_EQ(0, CombineRgn(nullptr, nullptr, nullptr, RGN_OR));
}
