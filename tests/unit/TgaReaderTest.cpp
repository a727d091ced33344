// The TGA reader on small files built here: formats, orientation, run-length packets,
// colour maps, the extension area's attributes type and properties, truncation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utils/ImageDecoding.h"
#include "utils/TgaReader.h"

using namespace Gdiplus;

namespace {

// The defaults describe an uncompressed 24-bit image of 2 x 2 pixels, stored bottom-up, with no
// ID, colour map or footer. Each test changes just the fields it is about.
struct TgaSpec {
    BYTE type = 2;
    BYTE depth = 24;
    BYTE descriptor = 0;
    UINT width = 2, height = 2;
    std::vector<BYTE> id;
    std::vector<BYTE> colorMap;  // entries, when non-empty the colour-map type is 1
    UINT mapFirst = 0;
    BYTE mapEntryBits = 24;
    std::vector<BYTE> pixels;
    int extensionAttributes = -1;  // -1: no footer; else footer + extension area with this type
    // These texts, the version and the time stamp reach the file only when extensionAttributes is
    // 0 or more.
    std::string author, software;
    UINT version = 0;
    char versionLetter = ' ';
    WORD stamp[6] = {};  // month, day, year, hour, minute, second
};

// Stores the low byte first, so 495 (0x01EF) becomes EF 01. It overwrites existing bytes, and the
// vector must already reach past at + 1.
void Put16(std::vector<BYTE>& v, size_t at, UINT x) {
    v[at] = BYTE(x), v[at + 1] = BYTE(x >> 8);
}

// Writes header, ID, colour map and pixels in that order, then the optional extension area and
// footer. Pixel data is not checked against width and height, which lets tests build files that
// are too short.
std::vector<BYTE> BuildTga(const TgaSpec& s) {
    std::vector<BYTE> f(18, 0);
    f[0] = BYTE(s.id.size());
    f[1] = s.colorMap.empty() ? 0 : 1;
    f[2] = s.type;
    // Rounds up to whole bytes, so 15 bits take 2 and 24 bits take 3. The header holds the number
    // of entries: six map bytes at 24 bits give 2.
    UINT entryBytes = (s.mapEntryBits + 7u) / 8u;
    Put16(f, 3, s.mapFirst);
    Put16(f, 5, s.colorMap.empty() ? 0 : UINT(s.colorMap.size() / entryBytes));
    f[7] = s.colorMap.empty() ? 0 : s.mapEntryBits;
    Put16(f, 12, s.width);
    Put16(f, 14, s.height);
    f[16] = s.depth;
    f[17] = s.descriptor;
    f.insert(f.end(), s.id.begin(), s.id.end());
    f.insert(f.end(), s.colorMap.begin(), s.colorMap.end());
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    if (s.extensionAttributes >= 0) {
        // The offset has to be taken before the file grows, because the footer points back to it.
        size_t ext = f.size();
        // The new bytes are zero, so fields that a test leaves alone read as empty.
        f.resize(ext + 495, 0);
        Put16(f, ext, 495);
        memcpy(&f[ext + 2], s.author.data(), std::min<size_t>(s.author.size(), 41));
        for (int i = 0; i < 6; i++) Put16(f, ext + 367 + size_t(i) * 2, s.stamp[i]);
        // The text starts at 426 and the version at 467, so the limit of 41 bytes keeps a long
        // name out of the version field.
        memcpy(&f[ext + 426], s.software.data(), std::min<size_t>(s.software.size(), 41));
        Put16(f, ext + 467, s.version);
        f[ext + 469] = BYTE(s.versionLetter);
        f[ext + 494] = BYTE(s.extensionAttributes);
        std::vector<BYTE> footer(26, 0);
        // Three bytes of the offset are enough for these small files; the fourth stays zero.
        footer[0] = BYTE(ext), footer[1] = BYTE(ext >> 8), footer[2] = BYTE(ext >> 16);
        // The signature has 17 characters. Copying 18 takes its null as well, which fills the
        // 26-byte footer exactly.
        memcpy(&footer[8], "TRUEVISION-XFILE.", 18);
        f.insert(f.end(), footer.begin(), footer.end());
    }
    return f;
}

// Pixels of the decoded bitmap in its own format, row by row without padding.
std::vector<BYTE> RawPixels(Bitmap& b) {
    std::vector<BYTE> out;
    INT w = INT(b.GetWidth()), h = INT(b.GetHeight());
    PixelFormat f = b.GetPixelFormat();
    Rect all(0, 0, w, h);
    BitmapData d;
    // Locking in the bitmap's own format avoids a conversion that could change the bytes. If the
    // lock fails, the empty result differs from the expected pixels.
    if (b.LockBits(&all, ImageLockModeRead, f, &d) != Ok) return out;
    // Rows in memory are padded to a multiple of 4 bytes: two 24-bit pixels use 6 of 8. Only the
    // used part is copied, so padding never enters a comparison.
    size_t rowBytes = size_t(w) * GetPixelFormatSize(f) / 8;
    for (INT y = 0; y < h; y++) {
        // Stride can be negative for a bottom-up bitmap, so the row offset is calculated as a
        // signed number.
        const BYTE* row = static_cast<const BYTE*>(d.Scan0) + ptrdiff_t(y) * d.Stride;
        out.insert(out.end(), row, row + rowBytes);
    }
    b.UnlockBits(&d);
    return out;
}

std::string PropertyText(Bitmap& b, PROPID id) {
    UINT size = b.GetPropertyItemSize(id);
    if (size == 0) return "<none>";
    // The size covers the PropertyItem and the text behind it. Its value pointer leads into this
    // buffer, so the text is returned as a string copy before the buffer goes away.
    std::vector<BYTE> buffer(size);
    PropertyItem* item = reinterpret_cast<PropertyItem*>(buffer.data());
    if (b.GetPropertyItem(id, size, item) != Ok || item->type != PropertyTagTypeASCII) return "<bad>";
    EXPECT_EQ(item->length, strlen(static_cast<const char*>(item->value)) + 1);
    return static_cast<const char*>(item->value);
}

}  // namespace

TEST(TgaReader, PixelFormatChoice) {
    // With 8 alpha bits at depth 32, attributes type 3 means straight alpha, 4 premultiplied and 0
    // no alpha. For colour-mapped types the entry size decides the format: 16-bit indices into
    // 32-bit entries give 32bppARGB.
    struct Case {
        BYTE type, mapType, depth, mapBits, alphaBits;
        int attributes;
        PixelFormat expected;
    } cases[] = {
        {2, 0, 24, 0, 0, 3, PixelFormat24bppRGB},
        {2, 0, 24, 0, 8, 3, PixelFormatUndefined},
        {2, 0, 32, 0, 8, 3, PixelFormat32bppARGB},
        {2, 0, 32, 0, 8, 4, PixelFormat32bppPARGB},
        {2, 0, 32, 0, 8, 0, PixelFormat32bppRGB},
        {2, 0, 32, 0, 0, 3, PixelFormat32bppRGB},
        {2, 0, 32, 0, 4, 3, PixelFormatUndefined},
        {10, 0, 16, 0, 1, 3, PixelFormat16bppARGB1555},
        {10, 0, 16, 0, 1, 0, PixelFormat16bppRGB555},
        {2, 0, 16, 0, 0, 3, PixelFormat16bppRGB555},
        {2, 0, 15, 0, 0, 3, PixelFormat16bppRGB555},
        {2, 0, 15, 0, 1, 3, PixelFormatUndefined},
        {3, 0, 8, 0, 0, 3, PixelFormat24bppRGB},
        {11, 0, 16, 0, 0, 3, PixelFormatUndefined},
        {1, 1, 8, 24, 0, 3, PixelFormat24bppRGB},
        {9, 1, 16, 32, 8, 3, PixelFormat32bppARGB},
        {1, 0, 8, 24, 0, 3, PixelFormatUndefined},  // colour-mapped without a colour map
        {1, 1, 24, 24, 0, 3, PixelFormatUndefined},  // index depth must be 8 or 16
        {4, 0, 24, 0, 0, 3, PixelFormatUndefined},
    };
    for (const Case& c : cases) {
        BYTE h[18] = {};
        // Only the bytes that differ between rows are set. The alpha bit count goes in the low
        // bits of byte 17, and the orientation bits above it stay 0.
        h[1] = c.mapType, h[2] = c.type, h[7] = c.mapBits, h[16] = c.depth, h[17] = c.alphaBits;
        EXPECT_EQ(TargaDecoder::PixelFormatFor(h, c.attributes), c.expected)
            << "type " << int(c.type) << " depth " << int(c.depth) << " alpha " << int(c.alphaBits) << " attr "
            << c.attributes;
    }
}

TEST(TgaReader, DecodesLayoutsAndOrientations) {
    // Pixels are B, G, R; stored rows a then b.
    const std::vector<BYTE> a0 = {1, 2, 3}, a1 = {4, 5, 6}, b0 = {7, 8, 9}, b1 = {10, 11, 12};
    // Joins pixels and packet headers into one byte list, so the cases can be written pixel by
    // pixel.
    auto cat = [](std::initializer_list<std::vector<BYTE>> parts) {
        std::vector<BYTE> v;
        for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    struct Case {
        const char* name;
        TgaSpec spec;
        PixelFormat format;
        std::vector<BYTE> expected;  // top row first
    };
    std::vector<Case> cases;
    {
        TgaSpec s;
        s.pixels = cat({a0, a1, b0, b1});
        cases.push_back({"bottom-up: first stored row at the bottom", s, PixelFormat24bppRGB, cat({b0, b1, a0, a1})});
    }
    {
        TgaSpec s;
        s.descriptor = 0x20;
        s.pixels = cat({a0, a1, b0, b1});
        cases.push_back({"top-down", s, PixelFormat24bppRGB, cat({a0, a1, b0, b1})});
    }
    {
        TgaSpec s;
        // Bit 0x20 puts the first row at the top, and 0x10 makes each row run from right to left.
        s.descriptor = 0x30;
        s.pixels = cat({a0, a1, b0, b1});
        cases.push_back({"top-down, right-to-left", s, PixelFormat24bppRGB, cat({a1, a0, b1, b0})});
    }
    {
        TgaSpec s;
        s.descriptor = 0x20;
        // The ID is as long as one pixel. If it were not skipped, its letters would show up as the
        // first pixel and the rest would shift by one.
        s.id = {'i', 'd', '!'};
        s.pixels = cat({a0, a1, b0, b1});
        cases.push_back({"image ID skipped", s, PixelFormat24bppRGB, cat({a0, a1, b0, b1})});
    }
    {
        TgaSpec s;
        s.type = 10;
        s.descriptor = 0x20;
        // A repeated packet of 3 pixels spanning the row end, then a raw packet of 1.
        s.pixels = cat({{0x82}, a0, {0x00}, b1});
        // In 0x82 the top bit marks a repeated pixel and the low seven bits hold the count minus
        // one, so 3. In 0x00 the top bit is clear: one pixel follows as it is.
        cases.push_back({"run-length across rows", s, PixelFormat24bppRGB, cat({a0, a0, a0, b1})});
    }
    {
        TgaSpec s;
        s.type = 3;
        s.depth = 8;
        s.descriptor = 0x20;
        s.pixels = {10, 20, 30, 40};
        cases.push_back({"grey expanded", s, PixelFormat24bppRGB, {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}});
    }
    {
        TgaSpec s;
        s.type = 1;
        s.depth = 8;
        s.descriptor = 0x20;
        // The first index is subtracted before the lookup, so 5 finds entry 0 and 6 entry 1.
        // Pixels with an index outside the map stay zero, as the expected bytes show.
        s.mapFirst = 5;
        s.colorMap = cat({a0, b1});
        // Index 5 and 6 are the map's entries; 4 (below the first index) and 7 write nothing.
        s.pixels = {5, 6, 4, 7};
        cases.push_back({"colour map with first index and bad indices", s, PixelFormat24bppRGB,
                         cat({a0, b1, {0, 0, 0}, {0, 0, 0}})});
    }
    {
        TgaSpec s;
        s.depth = 32;
        // 0x28 combines top-down order (0x20) with 8 alpha bits.
        s.descriptor = 0x28;
        s.width = 1, s.height = 1;
        s.pixels = {1, 2, 3, 128};
        cases.push_back({"8 alpha bits without footer: straight alpha", s, PixelFormat32bppARGB, {1, 2, 3, 128}});
    }
    {
        TgaSpec s;
        s.depth = 32;
        s.descriptor = 0x28;
        s.width = 1, s.height = 1;
        s.pixels = {1, 2, 3, 128};
        s.extensionAttributes = 0;
        cases.push_back({"attributes type 0: alpha ignored", s, PixelFormat32bppRGB, {1, 2, 3, 255}});
    }
    {
        TgaSpec s;
        s.depth = 32;
        s.descriptor = 0x28;
        s.width = 1, s.height = 1;
        s.pixels = {1, 2, 3, 128};
        s.extensionAttributes = 4;
        // The bytes come through unchanged. They are taken as already multiplied by alpha, not
        // multiplied while reading.
        cases.push_back({"attributes type 4: premultiplied", s, PixelFormat32bppPARGB, {1, 2, 3, 128}});
    }
    {
        TgaSpec s;
        s.depth = 16;
        s.descriptor = 0x21;
        s.width = 2, s.height = 1;
        // Low byte first, these are 0x801F, full blue with the alpha bit set, and 0x03E0, full
        // green with it clear.
        s.pixels = {0x1F, 0x80, 0xE0, 0x03};
        cases.push_back({"16 bits with one alpha bit", s, PixelFormat16bppARGB1555, {0x1F, 0x80, 0xE0, 0x03}});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> file = BuildTga(c.spec);
        // Cases without a footer carry no signature, so the file kind has to be recognised from
        // the other bytes.
        EXPECT_EQ(ImageKindFromData(file.data(), file.size()), ImageKind_Tga);
        std::unique_ptr<Bitmap> b(TargaDecoder::Decode(file.data(), file.size()));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->GetPixelFormat(), c.format);
        EXPECT_EQ(b->GetWidth(), c.spec.width);
        EXPECT_EQ(b->GetHeight(), c.spec.height);
        // 32bppRGB keeps whatever the fourth byte was; compare what it means instead.
        if (c.format == PixelFormat32bppRGB) {
            Color px;
            ASSERT_EQ(b->GetPixel(0, 0, &px), Ok);
            // The stored bytes 1, 2, 3 are blue, green and red, and GetValue puts alpha on top.
            // The stored 128 must read as 255.
            EXPECT_EQ(px.GetValue(), 0xFF030201u);
        } else {
            EXPECT_EQ(RawPixels(*b), c.expected);
        }
    }
}

TEST(TgaReader, RefusesTruncatedAndImpossibleFiles) {
    const std::vector<BYTE> px = {1, 2, 3};
    struct Case {
        const char* name;
        std::vector<BYTE> file;
    };
    std::vector<Case> cases;
    {
        TgaSpec s;
        s.type = 10;
        s.width = 4, s.height = 1;
        s.pixels = {0x83, 1, 2};  // the run's pixel is cut off
        cases.push_back({"run-length data ends inside a packet", BuildTga(s)});
    }
    {
        TgaSpec s;
        s.type = 10;
        s.width = 4, s.height = 1;
        // 0x81 is a complete run of two pixels, so this file ends cleanly between packets and
        // still fails for lack of pixels.
        s.pixels = {0x81, 1, 2, 3};  // two of four pixels
        cases.push_back({"run-length data ends early", BuildTga(s)});
    }
    {
        TgaSpec s;
        s.width = 2, s.height = 2;
        // Four pixels need 12 bytes and only 9 are there.
        s.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        cases.push_back({"raw pixels short", BuildTga(s)});
    }
    {
        TgaSpec s;
        // The pixels would take about 12.9 billion bytes. That is more than 32 bits can hold, so a
        // 32-bit product would wrap to a smaller number.
        s.width = 65535, s.height = 65535;
        s.pixels = {1, 2, 3};
        cases.push_back({"65535 x 65535 claim", BuildTga(s)});
    }
    {
        TgaSpec s;
        s.type = 10;
        s.width = 65535, s.height = 65535;
        // One packet of four bytes yields 128 pixels, so run-length data can rightly be far
        // smaller than the image. Here it still falls far short of the claimed size.
        s.pixels = {0xFF, 1, 2, 3};
        cases.push_back({"65535 x 65535 run-length claim", BuildTga(s)});
    }
    {
        TgaSpec s;
        s.width = 0;
        cases.push_back({"zero width", BuildTga(s)});
    }
    {
        TgaSpec s;
        s.type = 1;
        s.depth = 8;
        s.colorMap = {1, 2, 3};
        s.pixels = {0, 0, 0, 0};
        std::vector<BYTE> f = BuildTga(s);
        // 200 entries of 3 bytes need 600 bytes, while the file ends at 30.
        f[5] = 200;  // the colour map claims more entries than the file holds
        f.resize(30);
        cases.push_back({"colour map past the end", f});
    }
    {
        std::vector<BYTE> f = BuildTga(TgaSpec());
        f.resize(18);
        cases.push_back({"header only", f});
    }
    // One byte less than the header needs.
    cases.push_back({"17 bytes", std::vector<BYTE>(17, 0)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Bitmap> b(TargaDecoder::Decode(c.file.data(), c.file.size()));
        EXPECT_FALSE(b);
    }
}

TEST(TgaReader, ExtensionAreaProperties) {
    // Version 215 is read as 2.15 and 100 as 1.0. A version of 0 drops the number together with
    // its letter, and an author made only of spaces counts as missing.
    struct Case {
        const char* name;
        std::string author, software;
        UINT version;
        char letter;
        // Given as month, day, year, hour, minute, second, so {3, 4, 2001, ...} becomes
        // "2001-03-04". An empty list leaves zeros in the file, which give no date.
        std::vector<WORD> stamp;
        std::string artist, dateTime, softwareUsed;
    } cases[] = {
        {"all fields", "Ann Artist", "Painter", 215, 'b', {3, 4, 2001, 5, 6, 7}, "Ann Artist", "2001-03-04 05:06:07",
         "Painter 2.15b"},
        {"space letter ends the text", "", "Painter", 100, ' ', {}, "<none>", "<none>", "Painter 1.0"},
        {"no version", "  ", "Tool", 0, 'x', {}, "<none>", "<none>", "Tool"},
        {"year of five digits is not a date", "", "", 0, ' ', {1, 1, 20010, 0, 0, 0}, "<none>", "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaSpec s;
        s.width = s.height = 1;
        s.pixels = {1, 2, 3};
        // Any value from 0 up makes BuildTga write the extension area, without which the fields
        // below would not be stored. The 24-bit pixels have no alpha, so the type itself changes
        // nothing here.
        s.extensionAttributes = 0;
        s.author = c.author;
        s.software = c.software;
        s.version = c.version;
        s.versionLetter = c.letter;
        for (size_t i = 0; i < c.stamp.size(); i++) s.stamp[i] = c.stamp[i];
        std::vector<BYTE> file = BuildTga(s);
        std::unique_ptr<Bitmap> b(TargaDecoder::Decode(file.data(), file.size()));
        ASSERT_TRUE(b);
        EXPECT_EQ(PropertyText(*b, PropertyTagArtist), c.artist);
        EXPECT_EQ(PropertyText(*b, PropertyTagDateTime), c.dateTime);
        EXPECT_EQ(PropertyText(*b, PropertyTagSoftwareUsed), c.softwareUsed);
    }
}
