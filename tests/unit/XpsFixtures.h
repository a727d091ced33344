// XPS packages built in code for the XPS tests: a small two-page document with links, a named
// target, an image and core properties; its OpenXPS twin; parts split into interleaved pieces.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "ImageSetFixtures.h"

namespace xpsfixture {

using Parts = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kXpsNamespace = "http://schemas.microsoft.com/xps/2005/06";
constexpr const char* kOpenXpsNamespace = "http://schemas.openxps.org/oxps/v1.0";

// A PNG of one colour (8-bit RGB); MuPDF's XPS pictures are PNG, JPEG, TIFF or JPEG XR.
inline std::string SolidPng(int width, int height, uint32_t rgb) {
    auto be32 = [](uint32_t v) {
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    };
    auto chunk = [&](const char* type, const std::string& data) {
        std::string body = std::string(type, 4) + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), (uInt)body.size());
        return be32((uint32_t)data.size()) + body + be32((uint32_t)crc);
    };
    std::string raw;
    for (int y = 0; y < height; y++) {
        raw += '\0';  // no filter
        for (int x = 0; x < width; x++) raw += std::string{(char)(rgb >> 16), (char)(rgb >> 8), (char)rgb};
    }
    uLongf packedSize = compressBound((uLong)raw.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             (uLong)raw.size());
    packed.resize(packedSize);
    std::string header = be32((uint32_t)width) + be32((uint32_t)height) + std::string("\x08\x02\0\0\0", 5);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

inline std::string RootRels(const std::string& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
           "Target=\"/FixedDocSeq.fdseq\" Id=\"R1\"/>" +
           extra + "</Relationships>";
}

inline std::string CoreRelationship(const std::string& target = "docProps/core.xml") {
    return "<Relationship Id=\"R2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
           "metadata/core-properties\" Target=\"" +
           target + "\"/>";
}

inline std::string CoreProperties(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">" +
           body + "</cp:coreProperties>";
}

inline std::string FixedPage(const std::string& body, const char* width = "816", const char* height = "1056") {
    return std::string("<FixedPage xmlns=\"") + kXpsNamespace + "\" Width=\"" + width + "\" Height=\"" + height +
           "\" xml:lang=\"en-US\">" + body + "</FixedPage>";
}

// Page 1: a named target "Top", a link to page 2's target (A), a web link (B) and a 64 x 64
// picture (I), in that order. Page 2: the target "Chapter2" inside a moved canvas.
inline Parts SamplePackage() {
    std::string page1 = FixedPage(
        "<Path Name=\"Top\" Data=\"M 96,96 L 192,96 L 192,144 Z\" Fill=\"#FF0000\"/>"
        "<Path Data=\"M 96,288 L 288,288 L 288,384 L 96,384 Z\" Fill=\"#00FF00\" "
        "FixedPage.NavigateUri=\"/Documents/1/Pages/2.fpage#Chapter2\"/>"
        "<Path Data=\"M 384,288 L 576,288 L 576,384 L 384,384 Z\" Fill=\"#0000FF\" "
        "FixedPage.NavigateUri=\"http://example.com/page\"/>"
        "<Path Data=\"M 96,576 L 192,576 L 192,672 L 96,672 Z\"><Path.Fill><ImageBrush "
        "ImageSource=\"/Resources/picture.png\" Viewbox=\"0,0,64,64\" ViewboxUnits=\"Absolute\" "
        "Viewport=\"96,576,96,96\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>");
    std::string page2 = FixedPage(
        "<Canvas RenderTransform=\"1,0,0,1,96,192\"><Path Name=\"Chapter2\" Data=\"M 0,0 L 192,0 L 192,96 L 0,96 Z\" "
        "Fill=\"#808080\"/></Canvas>");
    return {
        {"_rels/.rels", RootRels(CoreRelationship())},
        {"FixedDocSeq.fdseq", std::string("<FixedDocumentSequence xmlns=\"") + kXpsNamespace +
                                  "\"><DocumentReference Source=\"/Documents/1/FixedDoc.fdoc\"/></FixedDocumentSequence>"},
        {"Documents/1/FixedDoc.fdoc",
         std::string("<FixedDocument xmlns=\"") + kXpsNamespace +
             "\"><PageContent Source=\"Pages/1.fpage\"><PageContent.LinkTargets><LinkTarget Name=\"Top\"/>"
             "</PageContent.LinkTargets></PageContent><PageContent Source=\"Pages/2.fpage\"><PageContent.LinkTargets>"
             "<LinkTarget Name=\"Chapter2\"/></PageContent.LinkTargets></PageContent></FixedDocument>"},
        {"Documents/1/Pages/1.fpage", page1},
        {"Documents/1/Pages/2.fpage", page2},
        {"Resources/picture.png", SolidPng(64, 64, 0x2050A0)},
        {"docProps/core.xml",
         CoreProperties("<dc:title>  Sample Title\n</dc:title><dc:creator>Test Writer</dc:creator>"
                        "<dcterms:created>2024-01-02T03:04:05Z</dcterms:created>")},
    };
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The same package in the OpenXPS (ECMA-388) namespaces and relationship types.
inline Parts ToOpenXps(Parts parts) {
    for (auto& part : parts) {
        ReplaceAll(part.second, "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation",
                   "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation");
        ReplaceAll(part.second, std::string("\"") + kXpsNamespace + "\"", std::string("\"") + kOpenXpsNamespace + "\"");
    }
    return parts;
}

// The named part stored as `count` interleaved pieces "[0].piece" ... "[n].last.piece", placed
// apart from each other at the end of the archive.
inline Parts Interleaved(Parts parts, const std::string& name, size_t count) {
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (it->first != name) continue;
        std::string data = it->second;
        parts.erase(it);
        size_t step = (data.size() + count - 1) / count;
        for (size_t i = 0; i < count; i++) {
            std::string pieceName = name + "/[" + std::to_string(i) + (i + 1 == count ? "].last.piece" : "].piece");
            std::string piece = i * step < data.size() ? data.substr(i * step, step) : std::string();
            // Every other piece goes first, so that pieces are not stored in order.
            if (i % 2) parts.insert(parts.begin(), {pieceName, piece});
            else parts.push_back({pieceName, piece});
        }
        break;
    }
    return parts;
}

inline Parts Replacing(Parts parts, const std::string& name, const std::string& data) {
    for (auto& part : parts)
        if (part.first == name) part.second = data;
    return parts;
}

inline Parts Without(Parts parts, const std::string& name) {
    for (auto it = parts.begin(); it != parts.end(); ++it)
        if (it->first == name) {
            parts.erase(it);
            break;
        }
    return parts;
}

inline std::string ZipBytes(const Parts& parts) { return imageset::MakeZip(parts); }

// A new memory stream (one reference for the caller) holding the package.
inline IStream* ZipStream(const Parts& parts) {
    std::string bytes = ZipBytes(parts);
    return StreamFromBytes(bytes.data(), bytes.size());
}

// Little-endian UTF-16 with a byte-order mark, as many producers write their parts.
inline std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace xpsfixture
