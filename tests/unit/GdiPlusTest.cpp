// The GDI+ layer: pixel-format conversions through locking, cloning, statuses, property items,
// matrices, and drawing through Graphics on DIB sections and bitmaps (edges, rounding, rotation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Gdi.h"
#include "platform/GdiPlus.h"

using namespace Gdiplus;

namespace {

// A 32-bit top-down DIB section selected into a memory DC, cleared to one colour.
struct DibTarget {
    // The members depend on each other: the DC holds the bitmap, and the bitmap owns the memory
    // that bits points to. The destructor takes them apart in the reverse order.
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // What the DC held when it was created. It is put back before the DC is deleted.
    HGDIOBJ previous = nullptr;
    BYTE* bits = nullptr;
    int width, height;
    // The fill is 0xAARRGGBB, which lies in memory as B, G, R, A on a little-endian machine, the
    // byte order of a 32-bit DIB.
    DibTarget(int w, int h, DWORD fill = 0xFFFFFFFF) : width(w), height(h) {
        BITMAPINFO bmi;
        memset(&bmi, 0, sizeof(bmi));
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = -h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<BYTE*>(p);
        // Rows of 32-bit pixels need no padding, so the whole section can be filled as one run of
        // w * h pixels.
        for (int i = 0; i < w * h; i++) memcpy(bits + i * 4, &fill, 4);
        dc = CreateCompatibleDC(nullptr);
        previous = SelectObject(dc, bitmap);
    }
    ~DibTarget() {
        // A bitmap cannot be deleted while a DC has it selected, so the old object goes back in
        // first.
        SelectObject(dc, previous);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // B, G, R of a pixel as 0xRRGGBB.
    DWORD At(int x, int y) const {
        // With a width of 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. The fourth byte is
        // left out of the result, so comparisons do not depend on what drawing does to it.
        const BYTE* p = bits + (size_t(y) * width + x) * 4;
        return (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | p[0];
    }
};

// A bitmap whose pixel (x, y) has red = x * 16 + 1 and green = y * 16 + 1.
std::unique_ptr<Bitmap> Gradient(INT w, INT h) {
    // The formula fits a byte for coordinates up to 15 (15 * 16 + 1 = 241). At 16 it would wrap to
    // 1 and pixels would stop being distinct. The images here are at most 5 x 4.
    auto b = std::make_unique<Bitmap>(w, h, PixelFormat24bppRGB);
    for (INT y = 0; y < h; y++)
        for (INT x = 0; x < w; x++) b->SetPixel(x, y, Color(255, BYTE(x * 16 + 1), BYTE(y * 16 + 1), 0));
    return b;
}

// The expected value for Gradient in the layout of DibTarget::At. Pixel (1, 2) has red 17 and
// green 33, which gives 0x112100. It must be kept in step with Gradient.
DWORD GradientAt(int x, int y) { return (DWORD(x * 16 + 1) << 16) | (DWORD(y * 16 + 1) << 8); }

void ApplyEngineSettings(Graphics& g) {
    g.SetCompositingQuality(CompositingQualityHighQuality);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    // With pixels as the page unit, coordinates passed to drawing calls are device pixels before
    // the world transform, whatever the DPI of the target.
    g.SetPageUnit(UnitPixel);
}

}  // namespace

TEST(GdiPlus, LockBitsConvertsBetweenFormats) {
    struct Case {
        const char* name;
        PixelFormat stored;
        // The bytes are in memory order, so 16-bit formats have their low byte first. {0x1F, 0x7C}
        // is the word 0x7C1F, with red 31, green 0 and blue 31, and reads as magenta.
        std::vector<BYTE> pixel;  // one pixel as stored
        // Premultiplied colours are divided by alpha on reading. For {64, 32, 0, 128}, blue is 64
        // * 255 / 128, about 128, and green is about 64, hence 0x80004080. Zero alpha leaves
        // nothing to divide by and reads as all zeros.
        ARGB argb;                // what it reads as in 32bppARGB
    } cases[] = {
        {"24bpp", PixelFormat24bppRGB, {10, 20, 30}, 0xFF1E140A},
        {"32bpp RGB ignores the fourth byte", PixelFormat32bppRGB, {10, 20, 30, 0}, 0xFF1E140A},
        {"straight alpha", PixelFormat32bppARGB, {10, 20, 30, 40}, 0x281E140A},
        {"premultiplied alpha", PixelFormat32bppPARGB, {64, 32, 0, 128}, 0x80004080},
        {"premultiplied zero alpha", PixelFormat32bppPARGB, {9, 9, 9, 0}, 0x00000000},
        {"555", PixelFormat16bppRGB555, {0x1F, 0x7C}, 0xFFFF00FF},
        {"1555 clear alpha bit", PixelFormat16bppARGB1555, {0xE0, 0x03}, 0x0000FF00},
        {"1555 set alpha bit", PixelFormat16bppARGB1555, {0xE0, 0x83}, 0xFF00FF00},
        {"CMYK: no ink is white", PixelFormat32bppCMYK, {0, 0, 0, 0}, 0xFFFFFFFF},
        {"CMYK: full cyan", PixelFormat32bppCMYK, {255, 0, 0, 0}, 0xFF00FFFF},
        {"CMYK: full black", PixelFormat32bppCMYK, {0, 0, 0, 255}, 0xFF000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap b(1, 1, c.stored);
        Rect r(0, 0, 1, 1);
        BitmapData d;
        // Locking in the bitmap's own format means that no conversion takes place, so the bytes of
        // the case land as they are.
        ASSERT_EQ(b.LockBits(&r, ImageLockModeWrite, c.stored, &d), Ok);
        memcpy(d.Scan0, c.pixel.data(), c.pixel.size());
        ASSERT_EQ(b.UnlockBits(&d), Ok);
        // This lock asks for another format than the stored one, so the conversion under test
        // happens here. The write lock had to be released first, since a bitmap takes one lock at
        // a time.
        ASSERT_EQ(b.LockBits(&r, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
        ARGB got;
        memcpy(&got, d.Scan0, 4);
        b.UnlockBits(&d);
        EXPECT_EQ(got, c.argb) << std::hex << got;
        // Writing through another format lands converted in the stored pixel.
        ASSERT_EQ(b.LockBits(&r, ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
        memcpy(d.Scan0, &c.argb, 4);
        b.UnlockBits(&d);
        Color back;
        b.GetPixel(0, 0, &back);
        // Five-bit channels have steps of 255 / 31, a little over 8, so a round trip through them
        // may miss by part of a step. Alpha is not compared.
        EXPECT_NEAR(back.GetR(), Color(c.argb).GetR(), 8);
        EXPECT_NEAR(back.GetG(), Color(c.argb).GetG(), 8);
        EXPECT_NEAR(back.GetB(), Color(c.argb).GetB(), 8);
    }
}

TEST(GdiPlus, StatusesOfMisuse) {
    Bitmap b(4, 3, PixelFormat32bppARGB);
    ASSERT_EQ(b.GetLastStatus(), Ok);
    // The second rectangle begins inside the 4 x 3 bitmap but runs to (5, 5). A partial overlap is
    // refused, not cropped.
    Rect all(0, 0, 4, 3), outside(2, 2, 3, 3);
    BitmapData d, d2;
    EXPECT_EQ(b.LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
    ASSERT_EQ(b.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
    EXPECT_EQ(d.Stride, 16);
    // The refused second lock must leave the first one intact, which the successful unlock of d
    // below confirms.
    EXPECT_EQ(b.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &d2), WrongState);
    EXPECT_EQ(b.UnlockBits(&d), Ok);
    EXPECT_EQ(b.UnlockBits(&d), WrongState);
    // The last failure is kept until read, then cleared.
    EXPECT_EQ(b.GetLastStatus(), WrongState);
    EXPECT_EQ(b.GetLastStatus(), Ok);
    EXPECT_EQ(b.SetResolution(0, 96), InvalidParameter);
    // Columns 3 and 4 are asked for, but the last column is 3. Clone reports this with a null
    // pointer. The unique_ptr frees the copy if one is returned after all.
    EXPECT_EQ(std::unique_ptr<Bitmap>(b.Clone(3, 0, 2, 1, PixelFormat32bppARGB)), nullptr);
    // A constructor has no return value, so its failure is kept in the object and read through
    // GetLastStatus.
    Bitmap bad(0, 5, PixelFormat32bppARGB);
    EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
    // The 4.9 billion pixels exceed 32 bits even before the multiplication by 4 bytes. A size
    // calculation that wrapped around could yield a small buffer and report Ok.
    Bitmap huge(70000, 70000, PixelFormat32bppARGB);
    EXPECT_EQ(huge.GetLastStatus(), OutOfMemory);
    const BYTE garbage[] = "definitely not an image";
    Bitmap undecodable(garbage, sizeof(garbage));
    EXPECT_NE(undecodable.GetLastStatus(), Ok);
}

TEST(GdiPlus, CloneAreaKeepsResolutionAndProperties) {
    std::unique_ptr<Bitmap> src = Gradient(5, 4);
    src->SetResolution(300, 150);
    const char text[] = "Somebody";
    // The length includes the terminating zero, so the text can be compared as a C string after it
    // is read back. The cast is needed because value is a non-const pointer.
    PropertyItem item = {PropertyTagArtist, sizeof(text), PropertyTagTypeASCII, const_cast<char*>(text)};
    ASSERT_EQ(src->SetPropertyItem(&item), Ok);
    // Columns 1 to 3 and rows 2 to 3 lie just inside the 5 x 4 source. Clone hands the new bitmap
    // to the caller, who must delete it.
    std::unique_ptr<Bitmap> part(src->Clone(1, 2, 3, 2, PixelFormat32bppARGB));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 3u);
    EXPECT_EQ(part->GetHeight(), 2u);
    EXPECT_EQ(part->GetPixelFormat(), PixelFormat32bppARGB);
    EXPECT_EQ(part->GetHorizontalResolution(), 300);
    EXPECT_EQ(part->GetVerticalResolution(), 150);
    Color c;
    part->GetPixel(0, 0, &c);
    // Pixel (0, 0) of the copy is pixel (1, 2) of the source. The 24-bit source has no alpha, so
    // it arrives as opaque.
    EXPECT_EQ(c.GetValue(), 0xFF000000 | GradientAt(1, 2));
    // The size covers the PropertyItem struct and the value behind it in one block. The value
    // pointer filled in by GetPropertyItem refers into that block, so the buffer must outlive got.
    UINT size = part->GetPropertyItemSize(PropertyTagArtist);
    ASSERT_EQ(size, sizeof(PropertyItem) + sizeof(text));
    std::vector<BYTE> buffer(size);
    auto* got = reinterpret_cast<PropertyItem*>(buffer.data());
    ASSERT_EQ(part->GetPropertyItem(PropertyTagArtist, size, got), Ok);
    EXPECT_STREQ(static_cast<const char*>(got->value), text);
    EXPECT_EQ(part->GetPropertyItem(PropertyTagArtist, size - 1, got), InvalidParameter);
    // Zero alone does not tell why nothing was found. The reason is in the last status, where it
    // has replaced the InvalidParameter of the call before.
    EXPECT_EQ(part->GetPropertyItemSize(PropertyTagCopyright), 0u);
    EXPECT_EQ(part->GetLastStatus(), PropertyNotFound);
}

TEST(GdiPlus, MatrixOperations) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*build)(Matrix&);
        PointF in, out;
    } cases[] = {
        {"translate", [](Matrix& m) { m.Translate(10, 20); }, {1, 2}, {11, 22}},
        {"scale then translate (append)",
         [](Matrix& m) {
             // Appended operations run after those already in the matrix: (1, 1) is scaled to (2,
             // 3) and then moved to (12, 23).
             m.Scale(2, 3);
             m.Translate(10, 20, MatrixOrderAppend);
         },
         {1, 1}, {12, 23}},
        {"translate prepended to a scale",
         [](Matrix& m) {
             // Without an order argument an operation is prepended and runs first: (1, 1) is moved
             // to (11, 21) and then scaled to (22, 63).
             m.Scale(2, 3);
             m.Translate(10, 20);
         },
         {1, 1}, {22, 63}},
        {"rotate 90 is exact", [](Matrix& m) { m.Rotate(90); }, {3, 1}, {-1, 3}},
        {"rotate -90", [](Matrix& m) { m.Rotate(-90); }, {3, 1}, {1, -3}},
        {"rotate 180 then translate",
         [](Matrix& m) {
             // (1, 2) turns into (-1, -2), and the appended move takes it to (4, 3).
             m.Rotate(180, MatrixOrderAppend);
             m.Translate(5, 5, MatrixOrderAppend);
         },
         {1, 2}, {4, 3}},
        {"rotate 45", [](Matrix& m) { m.Rotate(45); }, {1, 0}, {float(M_SQRT1_2), float(M_SQRT1_2)}},
        {"inverse of scale and translate",
         [](Matrix& m) {
             // The inverse undoes the steps backwards: (12, 24) less (10, 20) is (2, 4), and
             // dividing by the scale gives (1, 1).
             m.Scale(2, 4);
             m.Translate(10, 20, MatrixOrderAppend);
             m.Invert();
         },
         {12, 24}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m;
        c.build(m);
        // TransformPoints overwrites its input, so it works on a copy and the table stays const.
        PointF p = c.in;
        ASSERT_EQ(m.TransformPoints(&p, 1), Ok);
        EXPECT_NEAR(p.X, c.out.X, 1e-5);
        EXPECT_NEAR(p.Y, c.out.Y, 1e-5);
    }
    // The four linear elements are zero, so the determinant is zero. The translation of (1, 1)
    // does not make the matrix invertible.
    Matrix singular(0, 0, 0, 0, 1, 1);
    EXPECT_FALSE(singular.IsInvertible());
    EXPECT_EQ(singular.Invert(), InvalidParameter);
    // Quarter turns produce no rounding noise in the elements.
    Matrix quarter;
    quarter.Rotate(270);
    REAL e[6];
    quarter.GetElements(e);
    // Elements 0 and 3 hold the cosine, which is 0 at 270 degrees. Computing it from a rounded
    // value of pi would leave a tiny remainder, which an exact comparison catches.
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_EQ(e[3], 0.0f);
}

// Drawing an image at its own size through the engines' settings and wrap mode puts every source
// pixel on exactly one target pixel; rotations by quarter turns do the same.
TEST(GdiPlus, DrawImageOnDibSectionIsPixelExact) {
    std::unique_ptr<Bitmap> img = Gradient(4, 3);
    ImageAttributes attrs;
    attrs.SetWrapMode(WrapModeTileFlipXY, Color(0xFF000000), FALSE);
    struct Case {
        const char* name;
        int rotation;
        int targetW, targetH;
        // target pixel (x, y) shows source pixel map(x, y)
        void (*map)(int x, int y, int* sx, int* sy);
    } cases[] = {
        {"no rotation", 0, 4, 3, [](int x, int y, int* sx, int* sy) { *sx = x, *sy = y; }},
        {"rotation 90", 90, 3, 4, [](int x, int y, int* sx, int* sy) { *sx = y, *sy = 2 - x; }},
        {"rotation 180", 180, 4, 3, [](int x, int y, int* sx, int* sy) { *sx = 3 - x, *sy = 2 - y; }},
        {"rotation 270", 270, 3, 4, [](int x, int y, int* sx, int* sy) { *sx = 3 - y, *sy = x; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill has blue 0x56 while Gradient pixels have blue 0, so a pixel that was never
        // painted cannot pass for an image pixel.
        DibTarget target(c.targetW, c.targetH, 0xFF123456);
        Graphics g(target.dc);
        ASSERT_EQ(g.GetLastStatus(), Ok);
        ApplyEngineSettings(g);
        Matrix m;
        m.Rotate(REAL(c.rotation), MatrixOrderAppend);
        // Move the rotated page back to the origin, as the engines' base transform does.
        PointF corners[4] = {{0, 0}, {4, 0}, {0, 3}, {4, 3}};
        // At 90 degrees (x, y) becomes (-y, x), so the 4 x 3 image spans x from -3 to 0 and y from
        // 0 to 4. The smallest x is -3, and moving by +3 fills the 3 x 4 target. Source pixel (0,
        // 0) ends up at (2, 0), as the map says.
        m.TransformPoints(corners, 4);
        REAL minX = std::min({corners[0].X, corners[1].X, corners[2].X, corners[3].X});
        REAL minY = std::min({corners[0].Y, corners[1].Y, corners[2].Y, corners[3].Y});
        m.Translate(-minX, -minY, MatrixOrderAppend);
        g.SetTransform(&m);
        ASSERT_EQ(g.DrawImage(img.get(), Rect(0, 0, 4, 3), 0, 0, 4, 3, UnitPixel, &attrs), Ok);
        // Drawing may still be pending inside the Graphics. The pixels are read directly through
        // bits, so it has to be finished first.
        g.Flush();
        for (int y = 0; y < c.targetH; y++)
            for (int x = 0; x < c.targetW; x++) {
                int sx, sy;
                c.map(x, y, &sx, &sy);
                EXPECT_EQ(target.At(x, y), GradientAt(sx, sy)) << x << "," << y;
            }
    }
}

// Scaled up, the wrap mode mirrors the image at its edges: border pixels keep the edge colour
// instead of fading to the background.
TEST(GdiPlus, DrawImageScaledKeepsEdges) {
    Bitmap img(2, 2, PixelFormat24bppRGB);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) img.SetPixel(x, y, Color(255, 200, 100, 50));
    struct Case {
        const char* name;
        bool flip;
        bool edgeKept;
    } cases[] = {{"TileFlipXY", true, true}, {"no attributes", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibTarget target(8, 8, 0xFF000000);
        Graphics g(target.dc);
        ApplyEngineSettings(g);
        // Four times 2 x 2 covers the 8 x 8 target exactly, so the target's corners are the
        // image's own corners, where the wrap mode matters.
        g.ScaleTransform(4, 4);
        ImageAttributes attrs;
        attrs.SetWrapMode(WrapModeTileFlipXY);
        ASSERT_EQ(g.DrawImage(&img, Rect(0, 0, 2, 2), 0, 0, 2, 2, UnitPixel, c.flip ? &attrs : nullptr), Ok);
        g.Flush();
        // This pixel is far enough inside that its samples all come from the image, so it has the
        // full colour (200, 100, 50) with and without attributes.
        EXPECT_EQ(target.At(3, 3), 0xC86432u);
        EXPECT_EQ(target.At(0, 0) == 0xC86432u, c.edgeKept) << std::hex << target.At(0, 0);
        EXPECT_EQ(target.At(7, 7) == 0xC86432u, c.edgeKept) << std::hex << target.At(7, 7);
    }
}

TEST(GdiPlus, FillsAndLinesLandOnWholePixels) {
    DibTarget target(10, 10, 0xFFFFFFFF);
    Graphics g(target.dc);
    ApplyEngineSettings(g);
    SolidBrush red(Color(255, 255, 0, 0));
    ASSERT_EQ(g.FillRectangle(&red, 2, 2, 3, 3), Ok);
    Pen blue(Color(255, 0, 0, 255), 1);
    // A one-pixel line at an integer y covers that row only, as GDI+ draws it (its start at x = 0
    // is a pixel centre, so the first pixel is half covered).
    ASSERT_EQ(g.DrawLine(&blue, 0.0f, 8.0f, 10.0f, 8.0f), Ok);
    g.Flush();
    // The whole target is compared, so antialiasing that spills into a neighbouring row or column
    // is caught too.
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) {
            DWORD expected = 0xFFFFFF;
            if (x >= 2 && x < 5 && y >= 2 && y < 5) expected = 0xFF0000;
            if (y == 8) expected = 0x0000FF;
            // The half-covered first pixel of the line has a blended colour, so it is left out.
            if (y == 8 && x == 0) continue;
            EXPECT_EQ(target.At(x, y), expected) << x << "," << y;
        }
}

TEST(GdiPlus, GraphicsOnStraightAlphaBitmap) {
    Bitmap b(2, 1, PixelFormat32bppARGB);
    {
        // The inner scope matters: the Graphics has to be destroyed before GetPixel, as its
        // drawing reaches the bitmap in straight form only then.
        Graphics g(&b);
        ASSERT_EQ(g.GetLastStatus(), Ok);
        SolidBrush half(Color(128, 255, 0, 0));
        g.FillRectangle(&half, 0, 0, 1, 1);
    }
    Color c;
    b.GetPixel(0, 0, &c);
    EXPECT_EQ(c.GetA(), 128);
    // Premultiplied red would be 128 here. Straight alpha keeps the brush's full 255 beside the
    // alpha of 128.
    EXPECT_EQ(c.GetR(), 255);  // straight again once the Graphics is gone
    b.GetPixel(1, 0, &c);
    // The untouched pixel shows that a new ARGB bitmap starts out fully transparent.
    EXPECT_EQ(c.GetValue(), 0u);
}

TEST(GdiPlus, ClipAndWorldTransformRoundTrip) {
    DibTarget target(20, 20);
    Graphics g(target.dc);
    g.TranslateTransform(5, 5);
    // The clip is given in world coordinates. With the translation set before it, 0 to 4 lands on
    // device pixels 5 to 8 in both directions.
    g.SetClip(RectF(0, 0, 4, 4));
    Region clip;
    ASSERT_EQ(g.GetClip(&clip), Ok);
    RectF bounds;
    clip.GetBounds(&bounds, &g);
    // Read back through the same Graphics, the bounds are in world coordinates again, so X is 0
    // and not 5.
    EXPECT_FLOAT_EQ(bounds.X, 0);
    EXPECT_FLOAT_EQ(bounds.Width, 4);
    SolidBrush black(Color(255, 0, 0, 0));
    // This covers device coordinates -95 to 105, far more than the target, so only the clip limits
    // what is painted.
    g.FillRectangle(&black, -100.0f, -100.0f, 200.0f, 200.0f);
    g.Flush();
    EXPECT_EQ(target.At(5, 5), 0u);
    EXPECT_EQ(target.At(8, 8), 0u);
    EXPECT_EQ(target.At(9, 9), 0xFFFFFFu);
    EXPECT_EQ(target.At(4, 4), 0xFFFFFFu);
    g.ResetClip();
    ASSERT_EQ(g.GetClip(&clip), Ok);
    EXPECT_TRUE(clip.IsInfinite(&g));
}

TEST(GdiPlus, HBitmapOnBackgroundColour) {
    Bitmap b(3, 1, PixelFormat32bppARGB);
    b.SetPixel(0, 0, Color(0, 10, 20, 30));       // transparent
    b.SetPixel(1, 0, Color(255, 10, 20, 30));     // opaque
    b.SetPixel(2, 0, Color(128, 0, 0, 0));        // half black
    HBITMAP hbm = nullptr;
    // The pixels are blended onto white: the transparent one becomes white, the opaque one keeps
    // its colour, and half black gives 255 * 127 / 255 = 127. The caller owns the returned bitmap.
    ASSERT_EQ(b.GetHBITMAP(Color(0xFFFFFFFF), &hbm), Ok);
    ASSERT_TRUE(hbm);
    // Each pixel takes four bytes in B, G, R order, so p[4] is the blue of the second pixel, and
    // p[11] is the fourth byte of the third, which comes out opaque.
    const BYTE* p = hbm->bits;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[4], 30);
    EXPECT_EQ(p[5], 20);
    EXPECT_EQ(p[6], 10);
    EXPECT_NEAR(p[8], 127, 1);
    EXPECT_EQ(p[11], 255);
    // And back: a GDI+ bitmap over the DIB's pixels.
    std::unique_ptr<Bitmap> again(Bitmap::FromHBITMAP(hbm, nullptr));
    ASSERT_EQ(again->GetLastStatus(), Ok);
    Color c;
    again->GetPixel(1, 0, &c);
    EXPECT_EQ(c.GetValue(), 0xFF0A141Eu);
    DeleteObject(hbm);
}
