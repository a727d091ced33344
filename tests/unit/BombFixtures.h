// Files whose headers or compressed streams promise far more than any reader should allocate,
// built in code in a few milliseconds (none is stored): shared by the unit tests and by the
// tool that writes them for the peak-memory script.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ImageSetFixtures.h"
#include "MobiFixtures.h"
#include "XpsFixtures.h"

namespace bombs {

// What the program does with a bomb, by the design's outcomes.
enum Outcome {
    Outcome_Refused,     // no engine opens it (a clean failure)
    Outcome_PageBlank,   // opens; the named page cannot be drawn and prints blank
    Outcome_Prints,      // opens and prints; the bomb inside is left out (a chapter, a picture)
};

struct Bomb {
    const char* name;      // file name, whose extension picks the reader
    const char* what;
    std::string bytes;
    Outcome outcome;
    int pages;             // pages of an engine that opens (0 when refused)
    int blankPage;         // the page that cannot be drawn (0: none)
};

inline void PutLe(std::string& s, size_t at, uint64_t value, int bytes) {
    if (s.size() < at + bytes) s.resize(at + bytes, '\0');
    for (int i = 0; i < bytes; i++) s[at + i] = (char)(value >> (8 * i));
}

inline std::string Le(uint64_t value, int bytes) {
    std::string s;
    PutLe(s, 0, value, bytes);
    return s;
}

inline std::string Deflated(const std::string& data, int windowBits = 15) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, (uLong)data.size()) + 64, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

inline std::string PngChunk(const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    std::string chunk;
    mobi::PutBe(chunk, 0, data.size(), 4);
    chunk += body;
    mobi::PutBe(chunk, chunk.size(), crc32(0, (const Bytef*)body.data(), (uInt)body.size()), 4);
    return chunk;
}

// 100000 x 100000 RGB pixels declared, a kilobyte of zero rows given.
inline std::string HugePng() {
    std::string header;
    mobi::PutBe(header, 0, 100000, 4);
    mobi::PutBe(header, 4, 100000, 4);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
           PngChunk("IDAT", Deflated(std::string(1024, '\0'))) + PngChunk("IEND", "");
}

// A baseline JPEG frame of 65535 x 65535 three-component pixels and a token scan.
inline std::string HugeJpeg() {
    std::string j("\xFF\xD8", 2);
    j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    j += std::string("\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19);
    j += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 14);
    j += std::string(256, '\0');
    j += std::string("\xFF\xD9", 2);
    return j;
}

// A 65535 x 65535 logical screen holding one 1-pixel image.
inline std::string HugeGif() {
    std::string g = "GIF89a" + Le(65535, 2) + Le(65535, 2) + std::string("\x80\x00\x00", 3);
    g += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    g += "\x2C" + Le(0, 2) + Le(0, 2) + Le(1, 2) + Le(1, 2) + std::string("\x00", 1);
    g += std::string("\x02\x02\x4C\x01\x00\x3B", 6);
    return g;
}

// An animated WebP whose canvas is 2^20 x 2^20 pixels.
inline std::string HugeWebp() {
    std::string vp8x = "VP8X" + Le(10, 4) + std::string("\x02\x00\x00\x00", 4) + Le((1u << 20) - 1, 3) +
                       Le((1u << 20) - 1, 3);
    std::string anim = "ANIM" + Le(6, 4) + Le(0xFFFFFFFF, 4) + Le(0, 2);
    std::string body = "WEBP" + vp8x + anim;
    return "RIFF" + Le(body.size(), 4) + body;
}

// A run-length true-colour TGA of 65535 x 65535 pixels, given a few runs.
inline std::string HugeTga() {
    std::string t(18, '\0');
    t[2] = 10;
    PutLe(t, 12, 65535, 2);
    PutLe(t, 14, 65535, 2);
    t[16] = 24;
    t[17] = 0x20;
    for (int i = 0; i < 64; i++) t += std::string("\xFF\x10\x20\x30", 4);
    t += std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
    return t;
}

// A run-length 8-bit BMP of 100000 x 100000 pixels whose data ends at once.
inline std::string HugeBmp() {
    std::string b = "BM" + Le(54 + 1024 + 2, 4) + Le(0, 4) + Le(54 + 1024, 4);
    b += Le(40, 4) + Le(100000, 4) + Le(100000, 4) + Le(1, 2) + Le(8, 2) + Le(1, 4) + Le(2, 4);
    b += Le(2835, 4) + Le(2835, 4) + Le(256, 4) + Le(0, 4);
    for (int i = 0; i < 256; i++) b += Le(i * 0x010101u, 4);
    b += std::string("\x00\x01", 2);
    return b;
}

// A bilevel TIFF of 16385 x 16385 pixels (just over 2^28) in one deflated strip of zeros: a
// few tens of kilobytes.
inline std::string HugeTiff() {
    const uint32_t side = 16385, rowBytes = (side + 7) / 8;
    std::string strip = Deflated(std::string(size_t(rowBytes) * side, '\0'));
    std::string t = "II" + Le(42, 2) + Le(8, 4);
    struct Field {
        uint16_t tag, type;
        uint32_t value;
    };
    std::vector<Field> fields = {
        {256, 4, side}, {257, 4, side}, {258, 3, 1}, {259, 3, 8}, {262, 3, 0},
        {273, 4, 0},    {277, 3, 1},    {278, 4, side}, {279, 4, (uint32_t)strip.size()},
    };
    uint32_t dataAt = 8 + 2 + 12 * (uint32_t)fields.size() + 4;
    t += Le(fields.size(), 2);
    for (const Field& f : fields) {
        t += Le(f.tag, 2) + Le(f.type, 2) + Le(1, 4);
        t += f.type == 3 ? Le(f.value, 2) + Le(0, 2) : Le(f.tag == 273 ? dataAt : f.value, 4);
    }
    t += Le(0, 4);
    return t + strip;
}

// A one-page DjVu whose INFO chunk states 65535 x 65535 pixels at 300 dpi.
inline std::string HugeDjVu() {
    std::string info = "INFO" + std::string("\x00\x00\x00\x0A", 4) + std::string("\xFF\xFF\xFF\xFF\x18\x00", 6) +
                       Le(300, 2) + std::string("\x16\x00", 2);
    std::string form = "DJVU" + info;
    std::string d = "AT&TFORM";
    mobi::PutBe(d, d.size(), form.size(), 4);
    return d + form;
}

// A PalmDoc book that claims 4 GiB of text; its one record of back-references unpacks to five
// times its size, more than any record may.
inline std::string PalmDocPromisingTooMuch() {
    std::string record = "a";
    // Each pair copies ten bytes from one back.
    while (record.size() < 60000) record += std::string("\x80\x0F", 2);
    std::string header(16, '\0');
    mobi::PutBe(header, 0, 2, 2);
    mobi::PutBe(header, 4, 0xFFFFFFFF, 4);
    mobi::PutBe(header, 8, 1, 2);
    mobi::PutBe(header, 10, 4096, 2);
    return mobi::Database("TEXtREAd", {header, record});
}

// A HUFF/CDIC book whose one code names an entry that doubles, through twenty levels of
// entries that are themselves compressed, into 64^20 kilobytes.
inline std::string HuffPromisingTooMuch() {
    std::map<int, uint32_t> codes;
    for (int b = 0; b < 256; b++) codes[b] = mobi::Terminal(255, 8);  // byte b: entry 255 - b
    std::vector<mobi::Entry> entries = {{0, (uint16_t)(0x8000 | 1000), std::string(1000, 'a')}};
    for (int level = 1; level <= 20; level++)
        entries.push_back({level, 64, std::string(64, (char)(255 - (level - 1)))});
    mobi::BookSpec b;
    b.compression = 17480;
    b.text = {std::string(16, (char)(255 - 20))};
    b.textLength = 0x7FFFFFFF;
    b.extra = {mobi::Huff(codes, {}), mobi::Cdic(entries, 8)};
    b.huffRecord = 0;
    b.huffCount = 2;
    return mobi::Build(b);
}

inline imageset::Entries EpubSkeleton(const std::string& chapter) {
    return {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/book.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {"OEBPS/book.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bomb</dc:title></metadata>"
         "<manifest><item id=\"big\" href=\"big.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"small\" href=\"small.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"pic\" href=\"big.png\" media-type=\"image/png\"/></manifest>"
         "<spine><itemref idref=\"big\"/><itemref idref=\"small\"/></spine></package>"},
        {"OEBPS/small.xhtml", chapter},
    };
}

inline std::vector<Bomb> AllBombs() {
    const std::string smallChapter = "<html><body><p>A short chapter.</p></body></html>";
    const std::string pictureChapter = "<html><body><p>Before.</p><img src=\"big.png\" alt=\"(picture)\"/>"
                                       "<p>After.</p></body></html>";
    std::vector<Bomb> all;
    all.push_back({"zeros.cbz", "CBZ page entry of 2 GiB of zeros", imageset::ZerosZip("1.png", 0x80000000u,
                   {{"2.bmp", imageset::SolidBmp(8, 6)}}), Outcome_PageBlank, 2, 1});
    // The same entry declaring a mebibyte: it is inflated no further than that.
    std::string lying = imageset::ZerosZip("1.png", 0x80000000u, {{"2.bmp", imageset::SolidBmp(8, 6)}});
    PutLe(lying, 22, 1u << 20, 4);
    size_t central = lying.find("PK\x01\x02");
    PutLe(lying, central + 24, 1u << 20, 4);
    all.push_back({"lying-size.cbz", "CBZ page entry of 2 GiB declaring 1 MiB", lying, Outcome_PageBlank, 2, 1});
    all.push_back({"chapter-bomb.epub", "EPUB chapter of 2 GiB of zeros",
                   imageset::ZerosZip("OEBPS/big.xhtml", 0x80000000u, EpubSkeleton(smallChapter)), Outcome_Prints, 0, 0});
    all.push_back({"picture-bomb.epub", "EPUB picture of 2 GiB of zeros",
                   imageset::ZerosZip("OEBPS/big.png", 0x80000000u, EpubSkeleton(pictureChapter)), Outcome_Prints, 0, 0});
    all.push_back({"picture-bomb.xps", "XPS picture part of 2 GiB of zeros",
                   imageset::ZerosZip("Resources/picture.png", 0x7FFF0000u,
                                      xpsfixture::Without(xpsfixture::SamplePackage(), "Resources/picture.png")),
                   Outcome_Prints, 2, 0});
    all.push_back({"promise.pdb", "PalmDoc record unpacking past any record", PalmDocPromisingTooMuch(), Outcome_Refused, 0, 0});
    all.push_back({"promise.mobi", "HUFF/CDIC entries nested to 64^20 KiB", HuffPromisingTooMuch(), Outcome_Refused, 0, 0});
    all.push_back({"huge.tif", "TIFF of 16385 x 16385 pixels", HugeTiff(), Outcome_Refused, 0, 0});
    all.push_back({"huge.png", "PNG of 100000 x 100000 pixels", HugePng(), Outcome_Refused, 0, 0});
    all.push_back({"huge.jpg", "JPEG of 65535 x 65535 pixels", HugeJpeg(), Outcome_Refused, 0, 0});
    all.push_back({"huge.webp", "WebP canvas of 2^20 x 2^20 pixels", HugeWebp(), Outcome_Refused, 0, 0});
    all.push_back({"huge.gif", "GIF screen of 65535 x 65535 pixels", HugeGif(), Outcome_Refused, 0, 0});
    all.push_back({"huge.tga", "TGA of 65535 x 65535 pixels", HugeTga(), Outcome_Refused, 0, 0});
    all.push_back({"huge.bmp", "BMP of 100000 x 100000 pixels", HugeBmp(), Outcome_Refused, 0, 0});
    all.push_back({"huge.djvu", "DjVu page of 65535 x 65535 pixels", HugeDjVu(), Outcome_PageBlank, 1, 1});
    return all;
}

}  // namespace bombs
