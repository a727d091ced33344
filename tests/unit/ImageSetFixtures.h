// Small files built in code for the image-set tests: BMP images of a chosen size, TIFFs of
// many tiny pages, ZIP archives (optionally with a global comment, or with an entry of zeros
// far larger than the archive), one-entry RAR 4 archives and temporary directories.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/ZipStreamBuilder.h"

namespace imageset {

// A 24-bit bottom-up BMP of one colour.
inline std::string SolidBmp(int width, int height, uint32_t rgb = 0x336699) {
    int stride = (width * 3 + 3) & ~3;
    uint32_t pixelBytes = (uint32_t)(stride * height), fileSize = 54 + pixelBytes;
    std::string b(54, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)height);
    b[26] = 1, b[28] = 24;
    put32(34, pixelBytes);
    std::string row(stride, '\0');
    for (int x = 0; x < width; x++) {
        row[x * 3] = (char)(rgb & 0xFF), row[x * 3 + 1] = (char)((rgb >> 8) & 0xFF), row[x * 3 + 2] = (char)(rgb >> 16);
    }
    for (int y = 0; y < height; y++) b += row;
    return b;
}

// A little-endian TIFF of `pages` one-pixel grey pages (page i has the grey level i % 256),
// 116 bytes a page, each directory pointing to the next.
inline std::string TinyPagesTiff(int pages) {
    std::string b = std::string("II*\0", 4);
    auto put16 = [&](uint16_t v) { b += (char)(v & 0xFF), b += (char)(v >> 8); };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) b += (char)((v >> (8 * i)) & 0xFF);
    };
    put32(8);
    for (int page = 0; page < pages; page++) {
        uint32_t at = (uint32_t)b.size();
        const uint16_t kShort = 3, kLong = 4;
        const struct {
            uint16_t tag, type;
            uint32_t value;
        } entries[] = {
            {256, kShort, 1}, {257, kShort, 1}, {258, kShort, 8}, {259, kShort, 1}, {262, kShort, 1},
            {273, kLong, at + 114}, {277, kShort, 1}, {278, kShort, 1}, {279, kLong, 1},
        };
        put16((uint16_t)std::size(entries));
        for (const auto& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(1);
            if (e.type == kShort) {
                put16((uint16_t)e.value);
                put16(0);
            } else {
                put32(e.value);
            }
        }
        put32(page + 1 < pages ? at + 116 : 0);
        b += (char)(page % 256);
        b += '\0';
    }
    return b;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The archive's bytes; a comment goes into the end record.
inline std::string MakeZip(const Entries& entries, const std::string& comment = "") {
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return "";
    StreamRef ref(stream);
    {
        ZipStreamBuilder zip(stream);
        for (const auto& [name, data] : entries) zip.AddEntry(name.c_str(), data.data(), data.size(), 0x21210000);
        if (!zip.Finish()) return "";
    }
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char* data = nullptr;
    size_t size = 0;
    if (FAILED(ReadStreamAll(stream, &data, &size))) return "";
    std::string bytes(data, size);
    free(data);
    if (!comment.empty() && bytes.size() >= 22) {
        bytes[bytes.size() - 2] = (char)(comment.size() & 0xFF);
        bytes[bytes.size() - 1] = (char)(comment.size() >> 8);
        bytes += comment;
    }
    return bytes;
}

// A ZIP whose first entry `name` inflates to `zeros` zero bytes (up to 4 GiB - 1) from a few
// bytes per mebibyte, followed by `stored` entries kept uncompressed. The deflate stream is one
// full-flush block of a mebibyte of zeros repeated, so even gigabytes take no time to build.
inline std::string ZerosZip(const std::string& name, uint32_t zeros, const Entries& stored = {}) {
    const uint32_t kChunk = 1u << 20;
    std::string chunkZeros(kChunk, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    auto deflateSome = [&](uint32_t length, int flush) {
        std::string out(length / 100 + 1024, '\0');
        z.next_in = (Bytef*)chunkZeros.data();
        z.avail_in = length;
        z.next_out = (Bytef*)out.data();
        z.avail_out = (uInt)out.size();
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    deflateSome(kChunk, Z_FULL_FLUSH);
    // After the first full flush every chunk of zeros comes out the same.
    std::string chunk = deflateSome(kChunk, Z_FULL_FLUSH);
    std::string data;
    uint32_t crc = 0, left = zeros;
    uLong chunkCrc = crc32(0, (const Bytef*)chunkZeros.data(), kChunk);
    for (; left >= kChunk; left -= kChunk) {
        data += chunk;
        crc = (uint32_t)crc32_combine(crc, chunkCrc, kChunk);
    }
    data += deflateSome(left, Z_FINISH);
    crc = (uint32_t)crc32_combine(crc, crc32(0, (const Bytef*)chunkZeros.data(), left), left);
    deflateEnd(&z);

    std::string zip, directory;
    auto put16 = [](std::string& b, uint32_t v) { b += (char)(v & 0xFF), b += (char)((v >> 8) & 0xFF); };
    auto put32 = [&](std::string& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); };
    auto add = [&](const std::string& entryName, uint16_t method, uint32_t entryCrc, const std::string& bytes,
                   uint32_t size) {
        uint32_t offset = (uint32_t)zip.size();
        put32(zip, 0x04034B50), put16(zip, 20), put16(zip, 0), put16(zip, method), put32(zip, 0);
        put32(zip, entryCrc), put32(zip, (uint32_t)bytes.size()), put32(zip, size);
        put16(zip, (uint32_t)entryName.size()), put16(zip, 0);
        zip += entryName + bytes;
        put32(directory, 0x02014B50), put16(directory, 20), put16(directory, 20), put16(directory, 0);
        put16(directory, method), put32(directory, 0), put32(directory, entryCrc);
        put32(directory, (uint32_t)bytes.size()), put32(directory, size), put16(directory, (uint32_t)entryName.size());
        put16(directory, 0), put16(directory, 0), put16(directory, 0), put16(directory, 0), put32(directory, 0);
        put32(directory, offset);
        directory += entryName;
    };
    add(name, 8, crc, data, zeros);
    for (const auto& [storedName, bytes] : stored)
        add(storedName, 0, (uint32_t)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size()), bytes,
            (uint32_t)bytes.size());
    uint32_t directoryOffset = (uint32_t)zip.size();
    zip += directory;
    put32(zip, 0x06054B50), put16(zip, 0), put16(zip, 0), put16(zip, (uint32_t)stored.size() + 1);
    put16(zip, (uint32_t)stored.size() + 1), put32(zip, (uint32_t)directory.size()), put32(zip, directoryOffset);
    put16(zip, 0);
    return zip;
}

// What this process has read through read() so far, and its peak memory: for checking that
// work was not done (an entry not inflated, a file not read again).
inline uint64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// The peak below starts again from what the process holds now.
inline void ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

inline long PeakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// A directory removed with everything in it.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/vrel-imageset-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(File(name), std::ios::binary);
        out << bytes;
        return File(name);
    }
    std::string path;
};

// RAR 4 with one stored entry, built byte by byte (no RAR writer is available here).
inline std::string MakeRar4(const std::string& name, const std::string& data) {
    auto le16 = [](std::string& s, uint32_t v) { s.push_back((char)v); s.push_back((char)(v >> 8)); };
    auto le32 = [&](std::string& s, uint32_t v) { le16(s, v & 0xFFFF); le16(s, v >> 16); };
    auto withCrc = [&](const std::string& body) {
        std::string block;
        le16(block, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()) & 0xFFFF);
        return block + body;
    };
    std::string rar = std::string("Rar!\x1a\x07\x00", 7);
    std::string mainHeader;
    mainHeader.push_back('\x73');
    le16(mainHeader, 0);
    le16(mainHeader, 13);
    le16(mainHeader, 0);
    le32(mainHeader, 0);
    rar += withCrc(mainHeader);
    std::string fileHeader;
    fileHeader.push_back('\x74');
    le16(fileHeader, 0x8000);
    le16(fileHeader, (uint32_t)(32 + name.size()));
    le32(fileHeader, (uint32_t)data.size());
    le32(fileHeader, (uint32_t)data.size());
    fileHeader.push_back(0); // MS-DOS
    le32(fileHeader, (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size()));
    le32(fileHeader, (1 << 25) | (1 << 21) | (1 << 16)); // 2000-01-01
    fileHeader.push_back(20);
    fileHeader.push_back('\x30'); // stored
    le16(fileHeader, (uint32_t)name.size());
    le32(fileHeader, 0x20);
    fileHeader += name;
    rar += withCrc(fileHeader) + data;
    std::string endHeader;
    endHeader.push_back('\x7b');
    le16(endHeader, 0x4000);
    le16(endHeader, 7);
    rar += withCrc(endHeader);
    return rar;
}

} // namespace imageset
