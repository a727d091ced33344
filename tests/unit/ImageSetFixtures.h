// Small files built in code for the folder and comic-book tests: BMP images of a chosen
// size, ZIP archives (optionally with a global comment) and temporary directories.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

} // namespace imageset
