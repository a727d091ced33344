// Truevision TGA reading: sniffing, pixel-format choice, RLE, orientation, extension-area properties.
#include "utils/TgaReader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace Gdiplus;

namespace {

// Turns a TGA held in memory into a GDI+ bitmap. HasSignature is the cheap test for sniffing and
// Decode does the full work; both ask PixelFormatFor whether the header's combination of type,
// depth and alpha bits is supported. Decode first works out where palette and pixels start, then
// takes the meaning of alpha from the extension area, checks the claimed size against the data,
// and only then allocates and fills the locked bits. Text properties are added last, once the
// pixels are known to be complete.
const char kFooterSignature[18] = "TRUEVISION-XFILE.";  // with its terminating zero
const size_t kHeaderSize = 18;
const size_t kFooterSize = 26;
const size_t kExtensionSize = 495;

UINT Le16(const BYTE* p) { return UINT(p[0]) | (UINT(p[1]) << 8); }
UINT Le32(const BYTE* p) { return UINT(p[0]) | (UINT(p[1]) << 8) | (UINT(p[2]) << 16) | (UINT(p[3]) << 24); }

bool HasFooter(const BYTE* data, size_t length) {
    // 43 is one less than the 18-byte header plus the 26-byte footer. The signature takes the last
    // 18 bytes of that footer, its terminating zero included in the comparison.
    return length > 43 && memcmp(data + length - 18, kFooterSignature, 18) == 0;
}

// Offset of a valid extension area, or 0.
size_t ExtensionArea(const BYTE* data, size_t length) {
    if (!HasFooter(data, length)) return 0;
    size_t offset = Le32(data + length - kFooterSize);
    // An offset up to 17 would point into the header, and 0 means there is no area. The whole area
    // must also end before the footer: in a 1000-byte file the highest accepted offset is 1000 -
    // 495 - 26 = 479.
    if (offset <= 17 || length < offset + kExtensionSize + kFooterSize) return 0;
    // The area begins with its own size; a shorter one would lack fields that are read later, up
    // to byte 494.
    if (Le16(data + offset) < kExtensionSize) return 0;
    return offset;
}

// These match the low three bits of the header's type byte, so run-length types 9, 10 and 11 map
// to the same values as 1, 2 and 3.
enum ImageType { Type_ColorMapped = 1, Type_TrueColor = 2, Type_Grey = 3 };

bool IsRunLength(const BYTE* header) { return header[2] >= 9; }

// A text field that holds something other than blanks and ends inside its 41 bytes.
bool TextField(const BYTE* field, std::string* out) {
    bool content = false;
    for (int i = 0; i < 40; i++)
        if (field[i] != 0 && field[i] != ' ') content = true;
    if (!content || field[40] != 0) return false;
    *out = std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), 40));
    return true;
}

void SetAsciiProperty(Bitmap& bitmap, PROPID id, const std::string& text) {
    PropertyItem item;
    item.id = id;
    item.type = PropertyTagTypeASCII;
    // The length counts the terminating zero. The item borrows the string's buffer, so text has to
    // outlive the call.
    item.length = ULONG(text.size() + 1);
    item.value = const_cast<char*>(text.c_str());
    bitmap.SetPropertyItem(&item);
}

void SetExtensionProperties(Bitmap& bitmap, const BYTE* ext) {
    std::string text;
    if (TextField(ext + 2, &text)) SetAsciiProperty(bitmap, PropertyTagArtist, text);
    // Six 16-bit values in the order month, day, year, hour, minute, second; the format below puts
    // the year first.
    const BYTE* stamp = ext + 367;
    bool anyDate = false;
    for (int i = 0; i < 12; i++)
        if (stamp[i]) anyDate = true;
    if (anyDate) {
        char date[64];
        int n = snprintf(date, sizeof(date), "%04u-%02u-%02u %02u:%02u:%02u", Le16(stamp + 4), Le16(stamp),
                         Le16(stamp + 2), Le16(stamp + 6), Le16(stamp + 8), Le16(stamp + 10));
        // Exactly 19 characters, as in "2004-05-01 12:30:00". A value too wide for its column,
        // such as month 100, makes the text longer and the date is dropped.
        if (n == 19) SetAsciiProperty(bitmap, PropertyTagDateTime, date);
    }
    if (TextField(ext + 426, &text)) {
        UINT version = Le16(ext + 467);
        if (version != 0) {
            char suffix[32];
            // The version is stored times 100: 417 with the letter b gives " 4.17b". A version of
            // 0 means none is given, and the letter is then ignored too.
            snprintf(suffix, sizeof(suffix), " %d.%d", int(version / 100), int(version % 100));
            text += suffix;
            char letter = char(ext[469]);
            if (letter != ' ' && letter != 0) text += letter;
        }
        SetAsciiProperty(bitmap, PropertyTagSoftwareUsed, text);
    }
}

}  // namespace

namespace TargaDecoder {

PixelFormat PixelFormatFor(const BYTE* header, int attributesType) {
    UINT type = header[2], mapType = header[1], depth = header[16], alphaBits = header[17] & 0x0F;
    UINT bits;
    switch (type) {
        case 1:
        case 9:
            // In a colour-mapped image the depth is the width of an index; the output format
            // follows from the size of a palette entry in header[7].
            if (mapType != 1 || (depth != 8 && depth != 16)) return PixelFormatUndefined;
            bits = header[7];
            break;
        case 2:
        case 10:
            bits = depth;
            break;
        case 3:
        case 11:
            return depth == 8 && alphaBits == 0 ? PixelFormat24bppRGB : PixelFormatUndefined;
        default:
            return PixelFormatUndefined;
    }
    switch (bits) {
        case 15:
            return alphaBits == 0 ? PixelFormat16bppRGB555 : PixelFormatUndefined;
        case 16:
            // Attributes type 0 says the alpha bits carry no meaning, so they are ignored whatever
            // their count. The same holds for 32 bits, where this test must precede the one for
            // exactly 8 alpha bits.
            if (alphaBits == 0 || attributesType == 0) return PixelFormat16bppRGB555;
            return alphaBits == 1 ? PixelFormat16bppARGB1555 : PixelFormatUndefined;
        case 24:
            return alphaBits == 0 ? PixelFormat24bppRGB : PixelFormatUndefined;
        case 32:
            if (alphaBits == 0 || attributesType == 0) return PixelFormat32bppRGB;
            if (alphaBits != 8) return PixelFormatUndefined;
            if (attributesType == 3) return PixelFormat32bppARGB;
            if (attributesType == 4) return PixelFormat32bppPARGB;
            return PixelFormatUndefined;
        default:
            return PixelFormatUndefined;
    }
}

bool HasSignature(const BYTE* data, size_t length) {
    if (!data) return false;
    if (HasFooter(data, length)) return true;
    // The length test comes first because the others read up to byte 17. Without a footer the
    // header alone has to convince: a map type of 0 or 1, the top two descriptor bits clear, and a
    // supported format with alpha taken as straight.
    return length > 17 && data[1] < 2 && data[17] < 64 && PixelFormatFor(data, 3) != PixelFormatUndefined;
}

Bitmap* Decode(const BYTE* data, size_t length) {
    if (!data || length <= kHeaderSize - 1) return nullptr;
    const BYTE* header = data;
    UINT width = Le16(header + 12), height = Le16(header + 14);
    UINT mapFirst = Le16(header + 3), mapLength = Le16(header + 5), entryBytes = (header[7] + 7) / 8;
    size_t mapStart = kHeaderSize + header[0];
    // The palette follows the optional ID field of header[0] bytes. With a 10-byte ID and 256
    // entries of 3 bytes, pixels start at 18 + 10 + 768 = 796. The check below keeps the later
    // subtraction from length from wrapping.
    size_t pixelStart = mapStart + (header[1] == 1 ? size_t(mapLength) * entryBytes : 0);
    if (pixelStart > length) return nullptr;

    size_t ext = ExtensionArea(data, length);
    int attributesType = 3;  // no extension area: straight alpha
    if (ext) {
        BYTE a = data[ext + 494];
        // Any type other than straight (3) or premultiplied (4) alpha is treated as no alpha.
        attributesType = (a == 3 || a == 4) ? a : 0;
    }
    PixelFormat format = PixelFormatFor(header, attributesType);
    if (format == PixelFormatUndefined || width == 0 || height == 0) return nullptr;

    UINT type = header[2] & 7;
    bool rle = IsRunLength(header);
    size_t srcBpp = (size_t(header[16]) + 7) / 8;
    size_t outBpp = GetPixelFormatSize(format) / 8;
    // Refuse sizes the data cannot fill before allocating: raw pixels need srcBpp bytes each,
    // a run-length packet of 1 + srcBpp bytes covers at most 128.
    UINT64 pixels = UINT64(width) * height;
    UINT64 available = length - pixelStart;
    if (!rle && pixels * srcBpp > available) return nullptr;
    // With 100 bytes left and 3-byte pixels this allows (100 / 4 + 1) * 128 = 3328 pixels; the
    // extra packet makes up for the rounding down.
    if (rle && pixels > (available / (1 + srcBpp) + 1) * 128) return nullptr;
    if (pixels > kMaxBitmapPixels) return nullptr;

    std::unique_ptr<Bitmap> bitmap(new Bitmap(INT(width), INT(height), format));
    if (bitmap->GetLastStatus() != Ok) return nullptr;
    BitmapData locked;
    Rect all(0, 0, INT(width), INT(height));
    if (bitmap->LockBits(&all, ImageLockModeWrite, format, &locked) != Ok) return nullptr;

    bool topDown = header[17] & 0x20, rightToLeft = header[17] & 0x10;
    size_t pos = pixelStart;
    // Kept outside the row loop because a packet may run on into the next row.
    UINT runLeft = 0;
    bool repeated = false, truncated = false;
    BYTE* bits = static_cast<BYTE*>(locked.Scan0);
    for (UINT i = 0; i < height && !truncated; i++) {
        // Rows are stored bottom first unless the descriptor says otherwise: in an image of height
        // 4, the first stored row goes to row 3. The signed offset also works with a negative
        // stride.
        BYTE* row = bits + ptrdiff_t(topDown ? i : height - 1 - i) * locked.Stride;
        for (UINT j = 0; j < width; j++) {
            if (rle && runLeft == 0) {
                if (pos >= length) {
                    truncated = true;
                    break;
                }
                // 0x83 means 4 pixels sharing one stored value, 0x03 means 4 pixels stored one by
                // one.
                runLeft = (data[pos] & 0x7F) + 1;
                repeated = (data[pos] & 0x80) != 0;
                pos++;
            }
            // pos never passes length, as it moves only over bytes already checked, so this
            // subtraction cannot wrap.
            if (length - pos < srcBpp) {
                truncated = true;
                break;
            }
            BYTE* out = row + size_t(rightToLeft ? width - 1 - j : j) * outBpp;
            const BYTE* in = data + pos;
            if (type == Type_ColorMapped) {
                // Indices count from mapFirst: with mapFirst 16, a stored 20 picks entry 4, while
                // 10 gives -6 and is out of range. Signed arithmetic is needed for that test.
                INT64 index = INT64(in[0]) + (srcBpp == 2 ? INT64(in[1]) << 8 : 0) - mapFirst;
                if (index >= 0 && index < mapLength) memcpy(out, data + mapStart + size_t(index) * entryBytes, entryBytes);
            } else if (type == Type_TrueColor) {
                memcpy(out, in, srcBpp);
            } else {
                out[0] = out[1] = out[2] = in[0];
            }
            if (rle) {
                runLeft--;
                // A repeated value is read again for each pixel of its run, and pos steps over it
                // only when the run ends.
                if (!repeated || runLeft == 0) pos += srcBpp;
            } else {
                pos += srcBpp;
            }
        }
    }
    // Unlocked before the truncation test so that both ways out leave the bitmap unlocked.
    bitmap->UnlockBits(&locked);
    if (truncated) return nullptr;
    if (ext) SetExtensionProperties(*bitmap, data + ext);
    return bitmap->Clone(all, format);
}

}  // namespace TargaDecoder
