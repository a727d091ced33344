// Sniffing, header sizes and decoding on small files built here: kinds, sizes per format,
// GIF animation compositing, the PNG preset-dictionary refusal, CMYK through MuPDF, and
// damaged or lying inputs.
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "utils/FzImgReader.h"
#include "utils/ImageDecoding.h"

using namespace Gdiplus;
using namespace imagetest;

namespace {

// Takes ints so that character literals and hex values can be mixed in one brace list; each is cut
// to its low eight bits.
std::vector<BYTE> Bytes(std::initializer_list<int> v) {
    std::vector<BYTE> out;
    for (int b : v) out.push_back(BYTE(b));
    return out;
}

// The length is passed in because the signatures and headers built here contain zero bytes, where
// strlen would stop. The count may include the literal's own terminating zero but must not go past
// it.
std::vector<BYTE> Str(const char* s, size_t n) { return std::vector<BYTE>(s, s + n); }

// Only ever lengthens: the larger of the two sizes is kept, so an 18-byte header padded to 21
// gains three zeros and a longer vector is left as it is.
std::vector<BYTE> Padded(std::vector<BYTE> v, size_t size) {
    v.resize(std::max(v.size(), size), 0);
    return v;
}

// Most significant byte first, as PNG stores its numbers: 0x102 is appended as 00 00 01 02.
void PutBe32(std::vector<BYTE>& v, UINT x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(BYTE(x >> s));
}

// Writes length, type, data and CRC in that order. The length counts the data alone, while the CRC
// covers type and data, which is why the two are joined in one buffer first. The type must have
// four characters.
void AppendPngChunk(std::vector<BYTE>& png, const char* type, const std::vector<BYTE>& data) {
    PutBe32(png, UINT(data.size()));
    std::vector<BYTE> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    PutBe32(png, UINT(crc32(0, typed.data(), uInt(typed.size()))));
}

// A w x h 8-bit grey PNG; the zlib header's preset-dictionary flag can be set.
std::vector<BYTE> MakePng(UINT w, UINT h, bool presetDictionary) {
    std::vector<BYTE> png = Str("\x89PNG\r\n\x1a\n", 8);
    std::vector<BYTE> ihdr;
    PutBe32(ihdr, w);
    PutBe32(ihdr, h);
    // Bit depth 8, colour type 0 (grey), then the default compression, filter and interlace
    // methods, all 0.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    AppendPngChunk(png, "IHDR", ihdr);
    std::vector<BYTE> raw;
    for (UINT y = 0; y < h; y++) {
        // Each PNG row starts with a filter byte; 0 means unfiltered, so the bytes that follow are
        // the samples themselves.
        raw.push_back(0);
        for (UINT x = 0; x < w; x++) raw.push_back(BYTE(x * 16 + y));
    }
    // compressBound gives the worst-case size for the buffer; compress then overwrites len with
    // the real one, and the resize below drops the unused tail.
    uLongf len = compressBound(uLong(raw.size()));
    std::vector<BYTE> z(len);
    compress(z.data(), &len, raw.data(), uLong(raw.size()));
    z.resize(len);
    if (presetDictionary) {
        // FDICT set, FCHECK recomputed so that the header stays valid.
        BYTE flg = BYTE((z[1] & 0xC0) | 0x20);
        // The first two zlib bytes, read as a big-endian number, must be a multiple of 31. With 78
        // 9C, the flag byte becomes A0; 0x78A0 is 30880, which leaves 4, so 27 is added to give
        // BB, and 0x78BB is 30907 = 31 * 997. At most 30 is added, so the sum stays within the
        // five cleared low bits and the dictionary flag survives.
        flg = BYTE(flg + (31 - (z[0] * 256 + flg) % 31) % 31);
        z[1] = flg;
    }
    // The chunk is built after the flag byte has changed, so its CRC matches the altered data and
    // cannot be the reason for a refusal.
    AppendPngChunk(png, "IDAT", z);
    AppendPngChunk(png, "IEND", {});
    return png;
}

// An 18-byte TIFF-like directory with the given entries (tag, type, count, value).
std::vector<BYTE> MakeTiffHeader(bool bigEndian, std::vector<std::array<UINT, 4>> entries, BYTE magic = 0x2A) {
    // The two lambdas append in the chosen byte order, so the code below is the same for II and MM
    // files.
    std::vector<BYTE> t;
    auto u16 = [&](UINT v) {
        if (bigEndian) t.push_back(BYTE(v >> 8)), t.push_back(BYTE(v));
        else t.push_back(BYTE(v)), t.push_back(BYTE(v >> 8));
    };
    auto u32 = [&](UINT v) {
        if (bigEndian) for (int s = 24; s >= 0; s -= 8) t.push_back(BYTE(v >> s));
        else for (int s = 0; s <= 24; s += 8) t.push_back(BYTE(v >> s));
    };
    t.push_back(bigEndian ? 'M' : 'I');
    t.push_back(bigEndian ? 'M' : 'I');
    u16(magic == 0x2A ? 42 : 0x01BC);
    // u16 would give 01 BC in a big-endian file. This sets the bytes to BC 01 in both orders; for
    // little-endian it changes nothing.
    if (magic != 0x2A) t[2] = 0xBC, t[3] = 0x01;
    // Offset of the first directory, which follows directly after the eight header bytes.
    u32(8);
    u16(UINT(entries.size()));
    for (auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
        // The value field is four bytes wide and shorter values sit at its start. A big-endian
        // SHORT of 640 is therefore 02 80 00 00; written through u32 it would be 00 00 02 80 and
        // read back as 2.
        if (e[1] == 3) {
            u16(e[3]);
            u16(0);
        } else if (e[1] == 1) {
            t.push_back(BYTE(e[3]));
            t.insert(t.end(), {0, 0, 0});
        } else {
            u32(e[3]);
        }
    }
    // A next-directory offset of zero ends the chain.
    u32(0);
    return t;
}

// A BigTIFF header and first directory: 8-byte offsets and counts, 20-byte entries of tag,
// type, count and value.
std::vector<BYTE> MakeBigTiffHeader(bool bigEndian, std::vector<std::array<UINT64, 4>> entries) {
    std::vector<BYTE> t;
    // Appends the low bytes of v, as many as asked for. For big-endian the shift runs from the
    // highest of them down, so put(43, 2) gives 00 2B, and 2B 00 for little-endian.
    auto put = [&](UINT64 v, int bytes) {
        for (int i = 0; i < bytes; i++) t.push_back(BYTE(v >> (8 * (bigEndian ? bytes - 1 - i : i))));
    };
    t.push_back(bigEndian ? 'M' : 'I');
    t.push_back(bigEndian ? 'M' : 'I');
    put(43, 2);
    put(8, 2);  // offset size
    put(0, 2);
    // The header is 2 + 2 + 2 + 2 + 8 = 16 bytes long, so the directory begins right behind this
    // field.
    put(16, 8);  // first directory
    put(entries.size(), 8);
    for (auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 8);
        // Width of one value by field type: BYTE 1, SHORT 2, LONG 4, and 8 for the rest, such as
        // LONG8 (16). The value goes at the start of its eight-byte field and zeros fill the
        // remainder, which keeps every entry at 2 + 2 + 8 + 8 = 20 bytes.
        int size = e[1] == 1 ? 1 : e[1] == 3 ? 2 : e[1] == 4 ? 4 : 8;
        put(e[3], size);
        put(0, 8 - size);
    }
    put(0, 8);
    return t;
}

// A 54-byte BMP header (no pixels) with the given size.
std::vector<BYTE> MakeBmpHeader(int32_t w, int32_t h) {
    std::vector<BYTE> b(54, 0);
    b[0] = 'B', b[1] = 'M';
    // Size of the info header that starts at byte 14. Width and height follow at 18 and 22, then
    // one plane and 24 bits per pixel.
    b[14] = 40;
    // Copied in host order, which matches the file's only on a little-endian machine. A negative
    // height keeps its sign bits and marks a top-down image.
    memcpy(&b[18], &w, 4);
    memcpy(&b[22], &h, 4);
    b[26] = 1, b[28] = 24;
    return b;
}

// One frame for MakeGif. The indices run row by row and must number at least width * height, since
// the writer reads that many without a check. Disposal uses the GIF codes: 1 keeps the frame, 2
// clears its area, 3 restores what was there before.
struct GifFrameSpec {
    int left, top, width, height;
    int disposal;
    int transparent;  // -1 none
    std::vector<GifByteType> indices;
};

// Output callback for giflib. UserData is the vector whose address was given to EGifOpen, and
// returning n reports that everything was written.
int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<BYTE>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Palette: 0 black, 1 red, 2 green, 3 blue.
std::vector<BYTE> MakeGif(int w, int h, const std::vector<GifFrameSpec>& frames) {
    std::vector<BYTE> out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &err);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Must come before the screen descriptor, because giflib writes the version signature along
    // with it. Graphic control extensions belong to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 2, 0, map);
    for (const GifFrameSpec& f : frames) {
        GraphicsControlBlock gcb = {f.disposal, false, 0, f.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        // Not interlaced and without a local colour table, so the indices refer to the global
        // palette.
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        // EGifPutLine takes a pointer to non-const data, so the const frame spec is copied and the
        // rows are handed over from the copy.
        std::vector<GifByteType> line(f.indices);
        for (int y = 0; y < f.height; y++) EGifPutLine(gif, line.data() + y * f.width, f.width);
    }
    // Closing writes the trailer and frees gif, so out is complete only after this call. The
    // colour map is still the caller's to free, because giflib keeps its own copy.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

// Colours of the active frame, row by row from the top left. Pixel (x, y) is at y * width + x, so
// in a one-row image the index is simply x.
std::vector<ARGB> Pixels(Bitmap& b) {
    std::vector<ARGB> out;
    for (UINT y = 0; y < b.GetHeight(); y++)
        for (UINT x = 0; x < b.GetWidth(); x++) {
            Color c;
            b.GetPixel(INT(x), INT(y), &c);
            out.push_back(c.GetValue());
        }
    return out;
}

}  // namespace

TEST(ImageDecoding, KindFromFirstBytes) {
    // TGA has no signature at the start, so this header has to be recognised by its fields: type 2
    // (uncompressed true colour), 1 x 1, 24 bits. The 21 bytes are the 18-byte header and the
    // three bytes of one pixel.
    std::vector<BYTE> tgaHeader = Padded(Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0}), 21);
    // The 0xAB filler matches no format at the start, which leaves only the footer to identify the
    // data. The copy of 18 bytes takes the 17 characters and the terminating zero, both part of
    // the signature, to the very end.
    std::vector<BYTE> tgaFooter(60, 0xAB);
    memcpy(&tgaFooter[60 - 18], "TRUEVISION-XFILE.", 18);
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        ImageKind kind;
        const WCHAR* ext;
    } cases[] = {
        {"empty", {}, ImageKind_Unknown, nullptr},
        {"PNG", Padded(Str("\x89PNG\r\n\x1a\n", 8), 12), ImageKind_Png, u".png"},
        {"PNG under 12 bytes", Str("\x89PNG\r\n\x1a\n", 8), ImageKind_Unknown, nullptr},
        {"JPEG", Padded(Bytes({0xFF, 0xD8}), 12), ImageKind_Jpeg, u".jpg"},
        {"GIF87a", Padded(Str("GIF87a", 6), 12), ImageKind_Gif, u".gif"},
        {"GIF89a of 12 bytes", Padded(Str("GIF89a", 6), 12), ImageKind_Gif, u".gif"},
        {"GIF88a", Padded(Str("GIF88a", 6), 12), ImageKind_Unknown, nullptr},
        {"BMP", Padded(Str("BM", 2), 12), ImageKind_Bmp, u".bmp"},
        {"TIFF big-endian", Padded(Bytes({'M', 'M', 0, 0x2A}), 12), ImageKind_Tiff, u".tif"},
        {"TIFF little-endian", Padded(Bytes({'I', 'I', 0x2A, 0}), 12), ImageKind_Tiff, u".tif"},
        {"BigTIFF little-endian", Padded(Bytes({'I', 'I', 0x2B, 0}), 12), ImageKind_Tiff, u".tif"},
        {"BigTIFF big-endian", Padded(Bytes({'M', 'M', 0, 0x2B}), 12), ImageKind_Tiff, u".tif"},
        {"TIFF magic 44", Padded(Bytes({'I', 'I', 0x2C, 0}), 12), ImageKind_Unknown, nullptr},
        {"TGA by header", tgaHeader, ImageKind_Tga, u".tga"},
        {"TGA by footer", tgaFooter, ImageKind_Tga, u".tga"},
        {"JPEG XR", Padded(Bytes({'I', 'I', 0xBC, 0x01}), 12), ImageKind_Jxr, u".jxr"},
        {"JPEG XR version 0", Padded(Bytes({'I', 'I', 0xBC, 0x00}), 12), ImageKind_Jxr, u".jxr"},
        {"WebP", Padded(Str("RIFF\0\0\0\0WEBPVP8 ", 16), 16), ImageKind_Webp, u".webp"},
        {"WebP of exactly 12 bytes", Str("RIFF\0\0\0\0WEBP", 12), ImageKind_Unknown, nullptr},
        {"JPEG 2000", Bytes({0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}), ImageKind_Jp2, u".jp2"},
        {"text", Str("hello, world!", 13), ImageKind_Unknown, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageKindFromData(c.data.data(), c.data.size()), c.kind);
        const WCHAR* ext = ImageExtFromData(c.data.data(), c.data.size());
        // When an extension is expected, a null result is replaced by a text before the
        // comparison, so it fails the check and does not reach the string constructor as a null
        // pointer.
        if (c.ext)
            EXPECT_EQ(std::u16string(ext ? ext : u"(null)"), std::u16string(c.ext));
        else
            EXPECT_EQ(ext, nullptr);
    }
    // A null pointer must be turned down even when the length claims there is data.
    EXPECT_EQ(ImageKindFromData(nullptr, 100), ImageKind_Unknown);
}

TEST(ImageDecoding, SizeFromHeaders) {
    // JPEG: SOI, APP0, SOF2 (progressive) 0x40 x 0x30, then SOF0 claiming 2 x 1: the last wins.
    std::vector<BYTE> progressive =
        Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC2, 0, 11, 8, 0, 0x30, 0, 0x40, 1, 1, 0x11, 0});
    std::vector<BYTE> twoFrames = progressive;
    // A JPEG frame header holds height before width, so 0, 1, 0, 2 means 2 wide and 1 high.
    twoFrames.insert(twoFrames.end(), {0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 2, 1, 1, 0x11, 0, 0, 0});
    std::vector<BYTE> gif = Str("GIF89a", 6);
    // The flag byte 0x80 announces a global table of two colours, whose six bytes come next and
    // must be skipped to reach the blocks. The screen differs from the 7 x 5 image so that the
    // expected size can only come from the image descriptor.
    gif.insert(gif.end(), {10, 0, 10, 0, 0x80, 0, 0});  // screen 10 x 10, global table of 2 entries
    gif.insert(gif.end(), {0, 0, 0, 1, 1, 1});
    gif.insert(gif.end(), {'!', 0xF9, 4, 0, 0, 0, 0, 0});              // graphic control
    gif.insert(gif.end(), {'!', 0xFE, 'h', 'i', 0});                   // comment
    gif.insert(gif.end(), {',', 0, 0, 0, 0, 7, 0, 5, 0, 0, 2, 0, 0});  // image 7 x 5
    std::vector<BYTE> jp2 = Bytes({0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A});
    jp2.insert(jp2.end(), {0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    // The ihdr box also puts height first: 0, 0, 1, 0 is 256 and 0, 0, 2, 0 is 512, hence the
    // expected 0x200 x 0x100.
    jp2.insert(jp2.end(), {0, 0, 0, 45, 'j', 'p', '2', 'h', 0, 0, 0, 22, 'i', 'h', 'd', 'r', 0, 0, 1, 0, 0, 0, 2, 0,
                           0, 3, 7, 7, 0, 0});
    jp2.resize(jp2.size() + 20, 0);
    // The sizes sit at byte 26, after 12 bytes of RIFF header, 8 of chunk header, 3 of frame tag
    // and 3 of start code.
    std::vector<BYTE> webp = Padded(Str("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\0\0\0", 26), 30);
    webp[26] = 0x34, webp[27] = 0xC2;  // 0x0234 after masking the scale bits
    webp[28] = 0x10, webp[29] = 0x00;
    // 33 bytes are the signature and one full IHDR chunk: 8 + 4 + 4 + 13 + 4. Bit depth and CRC
    // stay zero, and the size is still expected.
    std::vector<BYTE> png = Padded(Str("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\x02\0\0\0\x03", 24), 33);
    std::vector<BYTE> tga = Padded(Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x01, 0x20, 0, 24, 0}), 30);
    // In the TIFF cases tags 256 and 257 are width and height. JPEG XR has 0xBC80 and 0xBC81 for
    // them, and its case adds a tag 256 of value 5 that must not replace the 1000.
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        INT width, height;
    } cases[] = {
        {"BMP", MakeBmpHeader(31, 17), 31, 17},
        {"top-down BMP", MakeBmpHeader(31, -17), 31, 17},
        {"BMP header under 54 bytes", Padded(Str("BM", 2), 53), 0, 0},
        {"progressive JPEG", progressive, 0x40, 0x30},
        {"last frame header wins", twoFrames, 2, 1},
        {"GIF after extensions", gif, 7, 5},
        {"GIF of 12 bytes", Padded(Str("GIF89a", 6), 12), 0, 0},
        {"PNG", png, 0x102, 3},
        {"TGA", tga, 0x110, 0x20},
        {"WebP VP8 masks the scale bits", webp, 0x234, 0x10},
        {"JPEG 2000", jp2, 0x200, 0x100},
        {"TIFF short and long", MakeTiffHeader(false, {{256, 3, 1, 640}, {257, 4, 1, 480}}), 640, 480},
        {"TIFF big-endian", MakeTiffHeader(true, {{256, 3, 1, 640}, {257, 3, 1, 480}}), 640, 480},
        {"TIFF repeated width: last entry read wins",
         MakeTiffHeader(false, {{256, 3, 1, 640}, {256, 4, 1, 800}, {257, 1, 1, 200}}), 800, 200},
        {"TIFF entries with count 2 ignored", MakeTiffHeader(false, {{256, 3, 1, 640}, {256, 3, 2, 9}, {257, 3, 1, 9}}),
         640, 9},
        {"JPEG XR tags", MakeTiffHeader(false, {{0xBC80, 4, 1, 1000}, {0xBC81, 4, 1, 700}, {256, 3, 1, 5}}, 0xBC), 1000,
         700},
        {"BigTIFF short and long", MakeBigTiffHeader(false, {{256, 3, 1, 640}, {257, 4, 1, 480}}), 640, 480},
        {"BigTIFF big-endian, LONG8", MakeBigTiffHeader(true, {{256, 16, 1, 70000}, {257, 3, 1, 480}}), 70000, 480},
        {"BigTIFF entries with count 2 ignored", MakeBigTiffHeader(false, {{256, 3, 1, 64}, {256, 3, 2, 9}, {257, 1, 1, 9}}),
         64, 9},
        {"BigTIFF with 4-byte offsets", [] {
             std::vector<BYTE> t = MakeBigTiffHeader(false, {{256, 3, 1, 64}, {257, 3, 1, 9}});
             // Low byte of the little-endian offset-size field, changed from 8 to 4. The rest is a
             // valid directory of 64 x 9, so the expected 0 x 0 must come from this field.
             t[4] = 4;
             return t;
         }(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Size s = ImageSizeFromData(c.data.data(), c.data.size());
        EXPECT_EQ(s.Width, c.width);
        EXPECT_EQ(s.Height, c.height);
    }
}

TEST(ImageDecoding, SizeFallsBackToDecoding) {
    // A fill byte after SOI derails the marker walk; the decoder still reads the file.
    std::vector<BYTE> jpeg = ReadBytes(CorpusDir() + "/jpeg/progressive-mozilla.jpg");
    // Inserting at begin() + 2 is valid only if two bytes exist; a missing sample stops the test
    // here.
    ASSERT_GT(jpeg.size(), 2u);
    jpeg.insert(jpeg.begin() + 2, 0xFF);
    Size s = ImageSizeFromData(jpeg.data(), jpeg.size());
    EXPECT_EQ(s.Width, 32);
    EXPECT_EQ(s.Height, 32);
}

TEST(ImageDecoding, PngWithPresetDictionaryIsRefused) {
    // The two files have the same pixels and differ only in the zlib flag byte and the IDAT
    // checksum.
    std::vector<BYTE> plain = MakePng(4, 2, false), preset = MakePng(4, 2, true);
    std::unique_ptr<Bitmap> ok(DecodeImageBytes(plain.data(), plain.size()));
    ASSERT_TRUE(ok);
    Color c;
    ok->GetPixel(3, 1, &c);
    // MakePng stores x * 16 + y, so pixel (3, 1) is 49 or 0x31, repeated in red, green and blue
    // under full alpha.
    EXPECT_EQ(c.GetValue(), 0xFF313131u);
    // The temporary unique_ptr frees the bitmap should one be returned after all.
    EXPECT_FALSE(std::unique_ptr<Bitmap>(DecodeImageBytes(preset.data(), preset.size())));
}

TEST(ImageDecoding, GifFramesFollowDisposalRules) {
    const ARGB R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, K = 0xFF000000, T = 0x00000000;
    std::vector<BYTE> gif = MakeGif(4, 1,
                                    {
                                        {0, 0, 4, 1, 1, -1, {1, 1, 1, 1}},  // red, kept
                                        {1, 0, 1, 1, 2, -1, {3}},           // blue, then cleared
                                        {2, 0, 1, 1, 3, -1, {2}},           // green, then undone
                                        {3, 0, 1, 1, 0, 0, {0}},            // transparent index: no change
                                        {0, 0, 2, 1, 0, 1, {0, 1}},         // black, red skipped
                                    });
    // A frame's disposal takes effect just before the next one is drawn, so it shows one row
    // later. Blue at x = 1 turns transparent in the third row, and green at x = 2 is back to red
    // in the fourth. The last frame paints black at x = 0, but its index 1 is transparent, so the
    // cleared pixel at x = 1 stays.
    std::vector<std::vector<ARGB>> expected = {
        {R, R, R, R},
        {R, B, R, R},
        {R, T, G, R},
        {R, T, R, R},
        {K, T, R, R},
    };
    std::unique_ptr<Bitmap> bitmap(DecodeImageBytes(gif.data(), gif.size()));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->GetFrameCount(&FrameDimensionTime), expected.size());
    // Without any selection the decoded bitmap must already show the first frame.
    EXPECT_EQ(Pixels(*bitmap), expected[0]);
    // Frames in order, then out of order (from the cache and from the start).
    const UINT order[] = {1, 2, 3, 4, 2, 0, 4, 1};
    for (UINT f : order) {
        SCOPED_TRACE(f);
        // A fresh clone for each step leaves the active frame of the original alone, and requires
        // that a clone can still reach all the frames.
        std::unique_ptr<Bitmap> copy(bitmap->Clone(0, 0, 4, 1, PixelFormat32bppARGB));
        ASSERT_EQ(copy->SelectActiveFrame(&FrameDimensionTime, f), Ok);
        EXPECT_EQ(Pixels(*copy), expected[f]);
    }
    // Five frames are numbered 0 to 4, so 5 is the first index out of range.
    EXPECT_NE(bitmap->SelectActiveFrame(&FrameDimensionTime, 5), Ok);
}

TEST(ImageDecoding, TiffPagesHaveTheirOwnSizes) {
    std::vector<BYTE> bytes = ReadBytes(CorpusDir() + "/tiff/multipage-3-frames.tiff");
    std::unique_ptr<Bitmap> bitmap(DecodeImageBytes(bytes.data(), bytes.size()));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->GetFrameCount(&FrameDimensionPage), 3u);
    // The third page is larger than the first two, so a size carried over from an earlier page
    // would be noticed.
    const INT sizes[] = {10, 10, 20};
    for (UINT page = 0; page < 3; page++) {
        // Selected on the bitmap itself, because its width and height have to follow the active
        // page.
        ASSERT_EQ(bitmap->SelectActiveFrame(&FrameDimensionPage, page), Ok);
        EXPECT_EQ(INT(bitmap->GetWidth()), sizes[page]);
        EXPECT_EQ(INT(bitmap->GetHeight()), sizes[page]);
    }
    EXPECT_EQ(bitmap->SelectActiveFrame(&FrameDimensionPage, 3), InvalidParameter);
}

TEST(ImageDecoding, CmykJpegThroughMuPdfIsInvertedCmyk) {
    std::vector<BYTE> bytes = ReadBytes(CorpusDir() + "/jpeg/cmyk-adobe.jpg");
    // The same bytes go straight to the MuPDF reader and through the general entry point, and both
    // must keep the four ink channels instead of converting to RGB.
    std::unique_ptr<Bitmap> viaMuPdf(FzImgReader::Decode(bytes.data(), bytes.size()));
    std::unique_ptr<Bitmap> viaLayer(DecodeImageBytes(bytes.data(), bytes.size()));
    ASSERT_TRUE(viaMuPdf);
    ASSERT_TRUE(viaLayer);
    EXPECT_EQ(viaMuPdf->GetPixelFormat(), PixelFormat32bppCMYK);
    EXPECT_EQ(viaLayer->GetPixelFormat(), PixelFormat32bppCMYK);
    // Both hold ink amounts; their RGB views agree with each other within decoder rounding.
    EXPECT_LE(MeanAbsoluteDifference(FlattenedRgb(*viaMuPdf), FlattenedRgb(*viaLayer)), 2.0);
    // Eleven bytes of a real JPEG must give null, and so must 16 bytes of plain text below.
    EXPECT_EQ(std::unique_ptr<Bitmap>(FzImgReader::Decode(bytes.data(), 11)), nullptr);
    const BYTE notAnImage[16] = "neither of them";
    EXPECT_EQ(std::unique_ptr<Bitmap>(FzImgReader::Decode(notAnImage, sizeof(notAnImage))), nullptr);
}

TEST(ImageDecoding, ArithmeticJpegDecodesThroughMuPdf) {
    std::vector<BYTE> arith = ReadBytes(CorpusDir() + "/jpeg/arithmetic-coded-ijg.jpg");
    std::vector<BYTE> baseline = ReadBytes(CorpusDir() + "/jpeg/baseline-ijg-testorig.jpg");
    std::unique_ptr<Bitmap> a(DecodeImageBytes(arith.data(), arith.size()));
    std::unique_ptr<Bitmap> b(DecodeImageBytes(baseline.data(), baseline.size()));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->GetPixelFormat(), PixelFormat24bppRGB);
    // The same picture, coded two ways.
    EXPECT_LE(MeanAbsoluteDifference(FlattenedRgb(*a), FlattenedRgb(*b)), 2.0);
}

// Damaged files: every prefix length class of every sample either decodes or gives null, and
// lying headers never make the decoder allocate what the data cannot fill.
TEST(ImageDecoding, TruncatedSamplesFailCleanly) {
    const char* files[] = {"bmp/rgb24.bmp",         "bmp/pal4-rle.bmp",          "gif/hopper-static.gif",
                           "jpeg/progressive-mozilla.jpg", "jpeg/cmyk-mozilla-256.jpg", "jp2/grey-16bit.jp2",
                           "png/photo-16bit-icc.png",      "tga/grey-rle-cbw8.tga",     "tiff/multipage-3-frames.tiff",
                           "webp/lossy-vp8.webp",          "jxr/red-as-hd-photo.wdp"};
    for (const char* file : files) {
        std::vector<BYTE> bytes = ReadBytes(CorpusDir() + "/" + file);
        ASSERT_FALSE(bytes.empty()) << file;
        const double fractions[] = {0.05, 0.3, 0.6, 0.95};
        for (double f : fractions) {
            // Rounds down, so the prefix is always shorter than the file: 1000 bytes cut at 0.05
            // leave 50.
            size_t n = size_t(double(bytes.size()) * f);
            SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(n));
            std::unique_ptr<Bitmap> b(DecodeImageBytes(bytes.data(), n));
            // Null is an accepted outcome for a cut file. What is ruled out is a bitmap without
            // any area.
            if (b) {
                EXPECT_GT(b->GetWidth(), 0u);
                EXPECT_GT(b->GetHeight(), 0u);
            }
            // The result is ignored on purpose; the call is there to show that the size lookup
            // survives the same prefix.
            ImageSizeFromData(bytes.data(), n);
        }
        // Corrupt the middle of the data too.
        std::vector<BYTE> damaged = bytes;
        // XOR with 0x5A flips four bits, so no touched byte keeps its value. At most 64 bytes
        // change, and the second bound stops the loop at the end of short files.
        for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64 && i < damaged.size(); i++) damaged[i] ^= 0x5A;
        std::unique_ptr<Bitmap> b(DecodeImageBytes(damaged.data(), damaged.size()));
        (void)b;
    }
}

TEST(ImageDecoding, LyingHeadersAreRefused) {
    // At 24 bits per pixel this claims about 12.9 GB of pixels, from a file of 200 bytes.
    std::vector<BYTE> bigBmp = MakeBmpHeader(65535, 65535);
    bigBmp.resize(200, 0);
    std::vector<BYTE> bigPng = MakePng(1, 1, false);
    // The width starts at byte 16, after the signature (8), chunk length (4) and type (4), and the
    // height at 20. Both are big-endian: 00 01 86 A0 is 100000.
    bigPng[16] = 0, bigPng[17] = 1, bigPng[18] = 0x86, bigPng[19] = 0xA0;  // width 100000
    bigPng[20] = 0, bigPng[21] = 1, bigPng[22] = 0x86, bigPng[23] = 0xA0;
    std::vector<BYTE> bigGif = MakeGif(1, 1, {{0, 0, 1, 1, 0, -1, {1}}});
    // Screen width and height follow the six signature bytes. The single image inside stays 1 x 1,
    // so only the canvas is oversized.
    bigGif[6] = bigGif[7] = bigGif[8] = bigGif[9] = 0xFF;  // screen 65535 x 65535
    std::vector<BYTE> zeroBmp = MakeBmpHeader(0, 0);
    zeroBmp.resize(100, 0);
    struct Case {
        const char* name;
        std::vector<BYTE> data;
    } cases[] = {
        {"BMP claiming 65535 x 65535", bigBmp},
        {"PNG claiming 100000 x 100000", bigPng},
        {"GIF screen of 65535 x 65535", bigGif},
        {"BMP of zero size", zeroBmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(std::unique_ptr<Bitmap>(DecodeImageBytes(c.data.data(), c.data.size())));
    }
}

// Inputs the fuzzers found (a size lookup that recursed through the JPEG 2000 reader, jxrlib
// asserting and leaking on damaged containers) must now simply fail or decode.
TEST(ImageDecoding, FuzzerFindingsReplay) {
    // These inputs are kept in the source tree, apart from the sample corpus that CorpusDir gives.
    const std::string dir = std::string(VREL_SOURCE_DIR) + "/tests/data/fuzz/image/";
    const char* files[] = {"jp2-size-recursion", "jp2-size-recursion-2", "jxr-container-assert", "jxr-decoder-leak"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        std::vector<BYTE> bytes = ReadBytes(dir + file);
        // An empty read would make the replay pass without testing anything, so it stops the test.
        ASSERT_FALSE(bytes.empty());
        // Either outcome is fine here; a returned bitmap is freed by the unique_ptr, and the test
        // fails only if a call brings the process down or a checking tool reports it.
        std::unique_ptr<Bitmap> b(DecodeImageBytes(bytes.data(), bytes.size()));
        ImageSizeFromData(bytes.data(), bytes.size());
    }
}

// EXIF (JPEG) and TIFF tags come out as property items the way the engines read them: ASCII
// text with its terminating zero, numbers in host order; resolutions from the files.
TEST(ImageDecoding, PropertyItemsAndResolution) {
    struct Case {
        const char* file;
        PROPID id;
        WORD type;
        std::string text;  // for ASCII
        UINT number;       // first SHORT/LONG/RATIONAL numerator otherwise
    } cases[] = {
        {"html/msword-mac/html-msword_files/image001.jpg", PropertyTagSoftwareUsed, PropertyTagTypeASCII,
         "Adobe Photoshop CS Windows", 0},
        {"html/msword-mac/html-msword_files/image001.jpg", PropertyTagDateTime, PropertyTagTypeASCII,
         "2006:06:14 18:31:30", 0},
        {"html/msword-mac/html-msword_files/image001.jpg", 0x0112 /* orientation */, PropertyTagTypeShort, "", 1},
        {"html/msword-mac/html-msword_files/image001.jpg", 0x011A /* x resolution */, PropertyTagTypeRational, "", 300},
        {"jpeg/cmyk-adobe.jpg", PropertyTagSoftwareUsed, PropertyTagTypeASCII, "Adobe Photoshop CS Macintosh", 0},
        {"tiff/two-pages-lzw.tif", PropertyTagSoftwareUsed, PropertyTagTypeASCII, "Adobe Photoshop CS Windows", 0},
        {"tiff/two-pages-lzw.tif", PropertyTagDateTime, PropertyTagTypeASCII, "2006:06:14 18:19:39", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " tag " + std::to_string(c.id));
        std::vector<BYTE> bytes = ReadBytes(CorpusDir() + "/" + c.file);
        std::unique_ptr<Bitmap> b(DecodeImageBytes(bytes.data(), bytes.size()));
        ASSERT_TRUE(b);
        // The size covers the PropertyItem structure and the value stored behind it, so it must
        // exceed the structure alone.
        UINT size = b->GetPropertyItemSize(c.id);
        ASSERT_GT(size, sizeof(PropertyItem));
        // Holds the structure and the bytes that item->value points to, so it has to outlive every
        // use of item.
        std::vector<BYTE> buffer(size);
        auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
        ASSERT_EQ(b->GetPropertyItem(c.id, size, item), Ok);
        EXPECT_EQ(item->type, c.type);
        if (c.type == PropertyTagTypeASCII) {
            // The length counts the terminating zero: "Adobe Photoshop CS Windows" has 26
            // characters and gives 27. It is asserted first because the next line reads the value
            // up to that zero.
            ASSERT_EQ(item->length, c.text.size() + 1);
            EXPECT_EQ(std::string(static_cast<const char*>(item->value)), c.text);
        } else if (c.type == PropertyTagTypeShort) {
            uint16_t v;
            // Copied out because value is an untyped pointer with no promise of alignment.
            memcpy(&v, item->value, 2);
            EXPECT_EQ(v, c.number);
        } else {
            uint32_t v;
            // A RATIONAL is two 32-bit numbers with the numerator first, so these four bytes give
            // the 300; the denominator is not compared.
            memcpy(&v, item->value, 4);
            EXPECT_EQ(v, c.number);
        }
    }
    // Resolutions expected from the bitmap. GIF has no field for one, so 96 is what is reported
    // when the file says nothing.
    struct Dpi {
        const char* file;
        REAL dpi;
    } dpis[] = {{"tiff/two-pages-lzw.tif", 300}, {"html/msword-mac/html-msword_files/image001.jpg", 300},
                {"gif/hopper-static.gif", 96}};
    for (const Dpi& d : dpis) {
        std::vector<BYTE> bytes = ReadBytes(CorpusDir() + "/" + d.file);
        std::unique_ptr<Bitmap> b(DecodeImageBytes(bytes.data(), bytes.size()));
        ASSERT_TRUE(b) << d.file;
        EXPECT_FLOAT_EQ(b->GetHorizontalResolution(), d.dpi) << d.file;
    }
}
