// Image type sniffing, header-only size reading and the routing of encoded images to decoders.
#include "utils/ImageDecoding.h"

#include <cstring>
#include <memory>

#include "utils/FzImgReader.h"
#include "utils/JxrReader.h"
#include "utils/TgaReader.h"
#include "utils/WebpReader.h"

using namespace Gdiplus;

namespace {

// Recognises encoded images by their leading bytes, reads their dimensions from the header and
// passes the bytes to a suitable decoder. ImageKindFromData comes first in each of these jobs, and
// its result selects both the size reader and the decoder. A size reader that finds nothing usable
// returns an empty Size, which ImageSizeFromData takes as the sign to decode the whole image
// instead. No state is kept between calls, and a returned bitmap belongs to the caller.
const BYTE kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

UINT BigEndian16(const BYTE* p) { return (UINT(p[0]) << 8) | p[1]; }
// Each byte is widened to UINT before the shift, since a byte of 0x80 or more shifted by 24 would
// not fit a signed int.
UINT BigEndian32(const BYTE* p) { return (UINT(p[0]) << 24) | (UINT(p[1]) << 16) | (UINT(p[2]) << 8) | p[3]; }
UINT LittleEndian16(const BYTE* p) { return UINT(p[0]) | (UINT(p[1]) << 8); }
UINT LittleEndian32(const BYTE* p) {
    return UINT(p[0]) | (UINT(p[1]) << 8) | (UINT(p[2]) << 16) | (UINT(p[3]) << 24);
}

bool StartsWith(const BYTE* data, size_t length, const char* magic, size_t n) {
    return length >= n && memcmp(data, magic, n) == 0;
}

// Visits the JPEG markers from offset 2; the visitor returns false to stop.
template <typename Visitor>
void WalkJpegMarkers(const BYTE* data, size_t length, Visitor visit) {
    // The first two bytes are the start-of-image marker, which has no length field.
    size_t offset = 2;
    // The margin lets a visitor read up to nine bytes past the marker start; the frame size needs
    // bytes 5 to 8.
    while (offset + 9 < length) {
        if (data[offset] != 0xFF) break;
        if (!visit(data[offset + 1], offset)) break;
        // The segment length counts its own two bytes but not the two of the marker, so a length
        // of 17 moves the offset on by 19.
        offset += 2 + BigEndian16(data + offset + 2);
    }
}

// 0xC9, 0xCA and 0xCB start arithmetic-coded sequential, progressive and lossless frames.
// DecodeImageBytes uses the answer to send such files to MuPDF.
bool IsArithmeticJpeg(const BYTE* data, size_t length) {
    bool arithmetic = false;
    WalkJpegMarkers(data, length, [&](BYTE marker, size_t) {
        if (marker == 0xC9 || marker == 0xCA || marker == 0xCB) {
            arithmetic = true;
            return false;
        }
        return true;
    });
    return arithmetic;
}

// A zlib stream with a preset dictionary in the first IDAT cannot be decoded without it.
bool PngNeedsPresetDictionary(const BYTE* data, size_t length) {
    size_t offset = 8;
    while (offset + 12 < length) {
        UINT chunkLength = BigEndian32(data + offset);
        // The loop condition keeps this subtraction from wrapping. A chunk that claims more data
        // than is left ends the search.
        if (chunkLength >= length - offset - 12) break;
        // The chunk data starts at offset + 8 with the two zlib header bytes; bit 0x20 of the
        // second one announces a preset dictionary.
        if (memcmp(data + offset + 4, "IDAT", 4) == 0) return (data[offset + 9] & 0x20) != 0;
        // The 12 bytes are length, type and checksum. A 13-byte IHDR at offset 8 leads to the next
        // chunk at 33.
        offset += size_t(chunkLength) + 12;
    }
    return false;
}

// Takes the size of the first image descriptor, not that of the logical screen in the header, so
// the extension blocks in front of it have to be skipped.
Size GifSize(const BYTE* data, size_t length) {
    if (length < 13) return Size();
    size_t pos = 13;
    // A global colour table follows the 13-byte header when the top bit is set. With 0xF7 the low
    // bits are 7, giving 3 * 256 = 768 bytes and pos 781.
    if (data[10] & 0x80) pos += 3 * (size_t(1) << ((data[10] & 7) + 1));
    // Extension data is skipped by looking for the terminating zero byte, not by sub-blocks.
    auto skipToZero = [&](size_t from) -> bool {
        for (size_t i = from; i < length; i++) {
            if (data[i] == 0) {
                pos = i + 1;
                return true;
            }
        }
        return false;
    };
    while (pos + 8 < length) {
        // The descriptor holds left and top before width and height, two bytes each, hence offsets
        // 5 and 7.
        if (data[pos] == ',') return Size(INT(LittleEndian16(data + pos + 5)), INT(LittleEndian16(data + pos + 7)));
        if (data[pos] != '!') break;
        BYTE label = data[pos + 1];
        if (label == 0xF9) {
            // A graphic control extension has a fixed size of 8 bytes, including its terminator.
            pos += 8;
        } else if (label == 0xFE) {
            if (!skipToZero(pos + 2)) break;
        } else if (label == 0x01 && pos + 15 < length) {
            // Plain text and application extensions open with a fixed block of 12 and 11 bytes. It
            // is jumped over first, because a zero byte inside it would otherwise pass for the
            // terminator: 3 + 12 = 15 here and 3 + 11 = 14 below.
            if (!skipToZero(pos + 15)) break;
        } else if (label == 0xFF && pos + 14 < length) {
            if (!skipToZero(pos + 14)) break;
        } else {
            break;
        }
    }
    return Size();
}

// Walks the top-level boxes to "jp2h", whose first child must be the 22-byte "ihdr" box. That box
// stores height before width, hence offset 16 for height and 20 for width.
Size Jp2Size(const BYTE* data, size_t length) {
    if (length < 32) return Size();
    size_t offset = 0;
    // The length check above keeps length - 32 from wrapping, and the margin keeps the header
    // reads below inside the data.
    while (offset < length - 32) {
        UINT boxLength = BigEndian32(data + offset);
        if (memcmp(data + offset + 4, "jp2h", 4) == 0) {
            if (BigEndian32(data + offset + 8) != 22 || memcmp(data + offset + 12, "ihdr", 4) != 0) break;
            return Size(INT(BigEndian32(data + offset + 20)), INT(BigEndian32(data + offset + 16)));
        }
        // A zero length would leave offset where it is and loop forever. The second test catches a
        // sum that wraps where size_t has 32 bits.
        if (boxLength == 0 || offset + boxLength < offset) break;
        offset += boxLength;
    }
    return Size();
}

// BigTIFF ("II+\0", "MM\0+"): 64-bit offsets and counts, 20-byte directory entries.
bool IsBigTiff(const BYTE* data, size_t length) {
    return length >= 16 && (memcmp(data, "II\x2B\x00", 4) == 0 || memcmp(data, "MM\x00\x2B", 4) == 0);
}

// Call only after IsBigTiff has accepted the data: the reads up to offset 15 and the subtraction
// length - 8 rely on its 16-byte minimum.
Size BigTiffSize(const BYTE* data, size_t length) {
    bool big = data[0] == 'M';
    auto u16 = [&](size_t at) { return big ? BigEndian16(data + at) : LittleEndian16(data + at); };
    auto u32 = [&](size_t at) { return big ? BigEndian32(data + at) : LittleEndian32(data + at); };
    auto u64 = [&](size_t at) {
        // The byte order also decides which 32-bit half comes first: the high one in "MM" files,
        // the low one in "II" files.
        UINT64 high = u32(at + (big ? 0 : 4)), low = u32(at + (big ? 4 : 0));
        return (high << 32) | low;
    };
    if (u16(4) != 8 || u16(6) != 0) return Size();  // offsets of another size than 8 bytes
    UINT64 ifd = u64(8);
    if (ifd > length - 8) return Size();
    UINT64 count = u64(size_t(ifd));
    Size size;
    for (UINT64 i = 0; i < count; i++) {
        UINT64 entry = ifd + 8 + i * 20;
        // Also bounds the loop: a huge entry count ends as soon as an entry would reach past the
        // data.
        if (entry + 20 > length) break;
        UINT tag = u16(size_t(entry)), type = u16(size_t(entry) + 2);
        if (u64(size_t(entry) + 4) != 1) continue;
        UINT64 value;
        if (type == 3) value = u16(size_t(entry) + 12);
        else if (type == 1) value = data[entry + 12];
        else if (type == 4) value = u32(size_t(entry) + 12);
        else if (type == 16) value = u64(size_t(entry) + 12);  // LONG8
        else continue;
        // Size holds signed 32-bit values, so a larger number is skipped and that dimension stays
        // 0.
        if (value > 0x7FFFFFFF) continue;
        if (tag == 256) size.Width = INT(value);
        if (tag == 257) size.Height = INT(value);
    }
    return size;
}

Size TiffSize(const BYTE* data, size_t length) {
    if (IsBigTiff(data, length)) return BigTiffSize(data, length);
    if (length < 10) return Size();
    bool big = data[0] == 'M';
    auto u16 = [&](size_t at) { return big ? BigEndian16(data + at) : LittleEndian16(data + at); };
    auto u32 = [&](size_t at) { return big ? BigEndian32(data + at) : LittleEndian32(data + at); };
    // JPEG XR uses the same directory layout as TIFF but has its own tags for width and height.
    bool jxr = data[2] == 0xBC;
    UINT widthTag = jxr ? 0xBC80 : 256, heightTag = jxr ? 0xBC81 : 257;
    size_t ifd = u32(4);
    if (ifd > length - 2) return Size();
    UINT count = u16(ifd);
    Size size;
    for (UINT i = 0; i < count; i++) {
        size_t entry = ifd + 2 + size_t(i) * 12;
        if (entry + 12 > length) break;
        UINT tag = u16(entry), type = u16(entry + 2), n = u32(entry + 4);
        if (n != 1) continue;
        UINT value;
        // Short values sit at the start of the four-byte field, so the type decides how much to
        // read. In an "MM" file 640 is stored as 02 80 00 00; read as 32 bits it would be
        // 41943040.
        if (type == 3) value = u16(entry + 8);
        else if (type == 1) value = data[entry + 8];
        else if (type == 4) value = u32(entry + 8);
        else continue;
        if (tag == widthTag) size.Width = INT(value);
        if (tag == heightTag) size.Height = INT(value);
    }
    return size;
}

Size HeaderSize(ImageKind kind, const BYTE* data, size_t length) {
    switch (kind) {
        case ImageKind_Bmp:
            if (length < 54) return Size();
            {
                INT height = INT(LittleEndian32(data + 22));
                // INT_MIN has no magnitude in 32 bits; such a header is unusable.
                if (height == INT(0x80000000)) return Size();
                // A negative height marks a bitmap stored top-down, so -480 is reported as 480.
                return Size(INT(LittleEndian32(data + 18)), height < 0 ? -height : height);
            }
        case ImageKind_Gif:
            return GifSize(data, length);
        case ImageKind_Jpeg: {
            Size size;
            WalkJpegMarkers(data, length, [&](BYTE marker, size_t at) {
                // 0xC4 lies between the two ranges but defines Huffman tables, so it is left out.
                // After the marker come two length bytes and one precision byte, which puts the
                // height at 5 and the width at 7.
                if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC9 && marker <= 0xCB)) {
                    size.Height = INT(BigEndian16(data + at + 5));
                    size.Width = INT(BigEndian16(data + at + 7));
                }
                return true;
            });
            return size;
        }
        case ImageKind_Png:
            // The width and height fields end at byte 24, and IHDR has to be the first chunk for
            // these offsets to hold.
            if (length < 24 || memcmp(data + 12, "IHDR", 4) != 0) return Size();
            return Size(INT(BigEndian32(data + 16)), INT(BigEndian32(data + 20)));
        case ImageKind_Tga:
            if (length < 16) return Size();
            return Size(INT(LittleEndian16(data + 12)), INT(LittleEndian16(data + 14)));
        case ImageKind_Webp:
            // In a lossy frame the low 14 bits are the size and the top two a scaling hint, so
            // 0x4280 yields 640. Other WebP variants go to the reader.
            if (length >= 30 && memcmp(data + 12, "VP8 ", 4) == 0)
                return Size(INT(LittleEndian16(data + 26) & 0x3FFF), INT(LittleEndian16(data + 28) & 0x3FFF));
            return WebpReader::SizeFromData(data, length);
        case ImageKind_Jp2:
            return Jp2Size(data, length);
        case ImageKind_Tiff:
        case ImageKind_Jxr:
            return TiffSize(data, length);
        default:
            return Size();
    }
}

Bitmap* DecodeThroughGdiplus(const BYTE* data, size_t length) {
    std::unique_ptr<Bitmap> bitmap(new Bitmap(data, length));
    if (bitmap->GetLastStatus() != Ok) return nullptr;
    return bitmap.release();
}

}  // namespace

ImageKind ImageKindFromData(const BYTE* data, size_t length) {
    // Twelve bytes is the longest signature compared below, so the direct memcmp calls need no
    // length checks of their own.
    if (!data || length < 12) return ImageKind_Unknown;
    if (memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageKind_Png;
    if (data[0] == 0xFF && data[1] == 0xD8) return ImageKind_Jpeg;
    if (StartsWith(data, length, "GIF87a", 6) || StartsWith(data, length, "GIF89a", 6)) return ImageKind_Gif;
    if (data[0] == 'B' && data[1] == 'M') return ImageKind_Bmp;
    if (memcmp(data, "MM\x00\x2A", 4) == 0 || memcmp(data, "II\x2A\x00", 4) == 0) return ImageKind_Tiff;
    if (memcmp(data, "MM\x00\x2B", 4) == 0 || memcmp(data, "II\x2B\x00", 4) == 0) return ImageKind_Tiff;  // BigTIFF
    if (TargaDecoder::HasSignature(data, length)) return ImageKind_Tga;
    if (memcmp(data, "II\xBC\x01", 4) == 0 || memcmp(data, "II\xBC\x00", 4) == 0) return ImageKind_Jxr;
    if (length > 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0) return ImageKind_Webp;
    if (memcmp(data, kJp2Signature, 12) == 0) return ImageKind_Jp2;
    return ImageKind_Unknown;
}

// The result is a string literal with its leading dot and must not be freed. It is null for an
// unknown kind, and so is ImageExtFromData for unrecognised bytes.
const WCHAR* ImageKindExt(ImageKind kind) {
    switch (kind) {
        case ImageKind_Bmp:
            return u".bmp";
        case ImageKind_Gif:
            return u".gif";
        case ImageKind_Jpeg:
            return u".jpg";
        case ImageKind_Jxr:
            return u".jxr";
        case ImageKind_Png:
            return u".png";
        case ImageKind_Tga:
            return u".tga";
        case ImageKind_Tiff:
            return u".tif";
        case ImageKind_Webp:
            return u".webp";
        case ImageKind_Jp2:
            return u".jp2";
        default:
            return nullptr;
    }
}

const WCHAR* ImageExtFromData(const BYTE* data, size_t length) { return ImageKindExt(ImageKindFromData(data, length)); }

Bitmap* DecodeImageBytes(const BYTE* data, size_t length) {
    if (!data || length == 0) return nullptr;
    ImageKind kind = ImageKindFromData(data, length);
    // Other JPEG files go to GDI+ first; only the arithmetic-coded ones are sent to MuPDF at once.
    if ((kind == ImageKind_Jpeg && IsArithmeticJpeg(data, length)) || kind == ImageKind_Jp2)
        return FzImgReader::Decode(data, length);
    if (kind == ImageKind_Png && PngNeedsPresetDictionary(data, length)) return nullptr;
    if (kind == ImageKind_Tga) return TargaDecoder::Decode(data, length);
    if (kind == ImageKind_Webp) return WebpReader::Decode(data, length);
    if (kind == ImageKind_Jxr) return JxrReader::Decode(data, length);
    // BMP, GIF, PNG, TIFF and ordinary JPEG end up here, and so do bytes of unknown kind, which
    // GDI+ may accept or refuse.
    Bitmap* bitmap = DecodeThroughGdiplus(data, length);
    // GDI+ can report success for a JPEG and still give an empty bitmap, which gets a second
    // attempt through MuPDF. A null result is not retried.
    if (kind == ImageKind_Jpeg && bitmap && (bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0)) {
        delete bitmap;
        return FzImgReader::Decode(data, length);
    }
    return bitmap;
}

// Never decodes pixels, which lets the JPEG 2000 decoder check the claimed size before it starts
// its codec.
Size ImageSizeFromHeader(const BYTE* data, size_t length) {
    if (!data) return Size();
    return HeaderSize(ImageKindFromData(data, length), data, length);
}

Size ImageSizeFromData(const BYTE* data, size_t length) {
    if (!data) return Size();
    Size size = ImageSizeFromHeader(data, length);
    // The costly full decode runs only when both dimensions are 0. If that fails too, the caller
    // gets 0 x 0.
    if (size.Width == 0 && size.Height == 0) {
        std::unique_ptr<Bitmap> bitmap(DecodeImageBytes(data, length));
        if (bitmap) size = Size(INT(bitmap->GetWidth()), INT(bitmap->GetHeight()));
    }
    return size;
}
