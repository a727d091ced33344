// Helpers of the e-book reader tests: scratch folders, ZIP and picture fixtures built in code,
// an engine's text, properties and outline as plain strings.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "DocEngine.h"
#include "EbookEngine.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"

namespace booktest {

// A folder of its own below the temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vrel-books-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes the file (making its folders) and returns its full path.
    std::string Write(const std::string& name, const std::string& content) const {
        std::filesystem::path full = std::filesystem::path(path) / name;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full.string();
    }
    std::string path;
};

inline std::u16string Wide(const std::string& utf8) { return ToWideString(utf8); }

inline std::string CorpusPath(const std::string& relative) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    return std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/" + relative;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using ZipFiles = std::vector<std::pair<std::string, std::string>>;

// The bytes of a ZIP archive holding the files, in order.
inline std::string ZipBytes(const ZipFiles& files) {
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return std::string();
    ZipStreamBuilder zip(stream);
    for (const auto& f : files) {
        if (!zip.AddEntry(f.first.c_str(), f.second.data(), f.second.size(), 0x52210000)) {
            stream->Release();
            return std::string();
        }
    }
    std::string bytes;
    char* data = nullptr;
    size_t size = 0;
    if (zip.Finish() && SUCCEEDED(ReadStreamAll(stream, &data, &size)) && data) bytes.assign(data, size);
    std::free(data);
    stream->Release();
    return bytes;
}

// A 24-bit BMP of the given size in one colour (0xRRGGBB).
inline std::string BmpBytes(int width, int height, uint32_t rgb) {
    size_t row = ((size_t)width * 3 + 3) / 4 * 4;
    size_t size = 54 + row * (size_t)height;
    std::string b(size, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++) b[at + k] = (char)(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, (uint32_t)size);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)height);
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            size_t at = 54 + row * (size_t)y + (size_t)x * 3;
            b[at] = (char)(rgb & 0xFF);
            b[at + 1] = (char)(rgb >> 8);
            b[at + 2] = (char)(rgb >> 16);
        }
    }
    return b;
}

inline std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = (uint32_t)(unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (uint32_t)(unsigned char)bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) v |= (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        if (out.size() % 77 == 76) out += '\n';
    }
    return out;
}

inline void Put16(std::string& s, size_t at, uint32_t v) {
    s[at] = (char)(v >> 8);
    s[at + 1] = (char)v;
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
    Put16(s, at, v >> 16);
    Put16(s, at + 2, v & 0xFFFF);
}

// A Palm database of the given type and creator holding the records.
inline std::string Pdb(const char* typeCreator, const std::vector<std::string>& records) {
    std::string db(78 + 8 * records.size() + 2, '\0');
    std::memcpy(&db[0], "test", 4);
    std::memcpy(&db[60], typeCreator, 8);
    Put16(db, 76, (uint32_t)records.size());
    for (size_t i = 0; i < records.size(); i++) {
        Put32(db, 78 + 8 * i, (uint32_t)db.size());
        db += records[i];
    }
    return db;
}

inline std::string PalmDocHeader(uint16_t compression, size_t textLength, size_t textRecords) {
    std::string h(16, '\0');
    Put16(h, 0, compression);
    Put32(h, 4, (uint32_t)textLength);
    Put16(h, 8, (uint32_t)textRecords);
    Put16(h, 10, 4096);
    return h;
}

// An uncompressed PalmDoc book whose text is split into records of at most 4096 bytes.
inline std::string PalmDoc(const std::string& text, const char* typeCreator = "TEXtREAd") {
    std::vector<std::string> records{PalmDocHeader(1, text.size(), (text.size() + 4095) / 4096)};
    for (size_t at = 0; at < text.size(); at += 4096) records.push_back(text.substr(at, 4096));
    return Pdb(typeCreator, records);
}

// The text of every page, pages separated by form feeds.
inline std::string AllText(DocEngine* engine) {
    std::string text;
    for (int p = 1; p <= engine->GetPageCount(); p++) {
        if (p > 1) text += '\f';
        OwnedWStr page = engine->GetPageText(p, u"\n");
        if (page) text += ToUtf8String(page.get());
    }
    return text;
}

inline std::string PageText(DocEngine* engine, int pageNo) {
    OwnedWStr page = engine->GetPageText(pageNo, u"\n");
    return page ? ToUtf8String(page.get()) : std::string();
}

inline std::string Property(DocEngine* engine, DocProperty prop) {
    OwnedWStr value = engine->GetDocProperty(prop);
    return value ? ToUtf8String(value.get()) : "<none>";
}

// One line per outline item: indentation by depth, the title and the page ("title @page").
inline std::string OutlineText(OutlineItem* item, int depth = 0) {
    std::string text;
    for (; item; item = item->next) {
        text += std::string((size_t)depth * 2, ' ') + ToUtf8String(item->title.get()) + " @" + std::to_string(item->pageNo) + "\n";
        if (item->child) text += OutlineText(item->child, depth + 1);
    }
    return text;
}

inline size_t CountOps(const ComposedPage* page, PaintOpKind kind) {
    size_t n = 0;
    if (!page) return 0;
    for (const PaintOp& op : page->instructions) n += op.type == kind;
    return n;
}

// The bitmap's pixels top-down as blue, green, red, unused; empty when they cannot be read.
inline std::vector<uint8_t> BitmapPixels(PageBitmap* bitmap) {
    if (!bitmap) return {};
    SizeInt size = bitmap->size;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = size.dx;
    info.bmiHeader.biHeight = -size.dy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> pixels((size_t)size.dx * size.dy * 4);
    HDC dc = CreateCompatibleDC(nullptr);
    int lines = GetDIBits(dc, bitmap->bitmap, 0, size.dy, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != size.dy) return {};
    return pixels;
}

// Pixels of a page rendered at zoom 1 that are darker than mid grey.
inline size_t DarkPixels(DocEngine* engine, int pageNo) {
    std::unique_ptr<PageBitmap> bitmap = engine->RenderPageBitmap(pageNo, 1.0f, 0, nullptr, RenderPurpose_Print);
    std::vector<uint8_t> pixels = BitmapPixels(bitmap.get());
    size_t dark = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) dark += pixels[i] + pixels[i + 1] + pixels[i + 2] < 3 * 128;
    return dark;
}

}  // namespace booktest
