// CHM files built in code (uncompressed, as chmlib reads them), for the CHM tests and the
// fixture tool of the shell tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace chmfixture {

struct ChmObject {
    std::string path;
    std::string bytes;
    // Section 1 (LZX-compressed) entries give their place in the uncompressed stream instead.
    int space = 0;
    uint64_t start = 0;
    uint64_t length = 0;
};

inline void PutLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)((value >> (8 * i)) & 0xFF);
}

inline void PutEncInt(std::string& out, uint64_t value) {
    char groups[10];
    int n = 0;
    do {
        groups[n++] = (char)(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n-- > 0) out += (char)(groups[n] | (n ? 0x80 : 0));
}

// A version 3 CHM whose objects all lie uncompressed in section 0, listed in one directory
// chunk; lcid goes into the file header.
enum ChunkChain { Chain_Ends, Chain_Circles };

inline std::string BuildChm(const std::vector<ChmObject>& objects, uint32_t lcid = 1033, ChunkChain chain = Chain_Ends) {
    const uint32_t kBlockLength = 8192;
    std::string entries, content;
    for (const ChmObject& o : objects) {
        PutEncInt(entries, o.path.size());
        entries += o.path;
        PutEncInt(entries, o.space);
        PutEncInt(entries, o.space ? o.start : content.size());
        PutEncInt(entries, o.space ? o.length : o.bytes.size());
        if (!o.space) content += o.bytes;
    }
    // Names that do not fit one directory chunk make no file: whoever opens it sees that.
    if (entries.size() + 20 > kBlockLength) return std::string();
    std::string chunk = "PMGL";
    PutLe(chunk, kBlockLength - 20 - entries.size(), 4);  // free space at the end of the chunk
    PutLe(chunk, 0, 4);
    PutLe(chunk, 0xFFFFFFFF, 4);  // no previous chunk
    PutLe(chunk, chain == Chain_Circles ? 0 : 0xFFFFFFFF, 4);  // the next chunk: none, or itself
    chunk += entries;
    chunk.resize(kBlockLength, '\0');

    std::string directory = "ITSP";
    PutLe(directory, 1, 4);
    PutLe(directory, 0x54, 4);
    PutLe(directory, 10, 4);
    PutLe(directory, kBlockLength, 4);
    PutLe(directory, 2, 4);           // index interval
    PutLe(directory, 1, 4);           // depth: directory chunks only
    PutLe(directory, 0xFFFFFFFF, 4);  // no index chunk
    PutLe(directory, 0, 4);           // first directory chunk
    PutLe(directory, 0xFFFFFFFF, 4);
    PutLe(directory, 1, 4);  // chunk count
    PutLe(directory, 0xFFFFFFFF, 4);
    PutLe(directory, lcid, 4);
    directory.append(32, '\0');
    directory += chunk;

    const uint64_t kHeaderLength = 0x60;
    std::string file = "ITSF";
    PutLe(file, 3, 4);
    PutLe(file, kHeaderLength, 4);
    PutLe(file, 1, 4);
    PutLe(file, 0, 4);
    PutLe(file, lcid, 4);
    file.append(32, '\0');
    PutLe(file, 0, 8);
    PutLe(file, 0, 8);
    PutLe(file, kHeaderLength, 8);
    PutLe(file, directory.size(), 8);
    PutLe(file, kHeaderLength + directory.size(), 8);
    return file + directory + content;
}

struct SystemRecord {
    uint16_t code;
    std::string data;
};

inline std::string SystemFile(const std::vector<SystemRecord>& records) {
    std::string out;
    PutLe(out, 3, 4);  // version
    for (const SystemRecord& r : records) {
        PutLe(out, r.code, 2);
        PutLe(out, r.data.size(), 2);
        out += r.data;
    }
    return out;
}

inline std::string Lcid(uint32_t lcid) {
    std::string out;
    PutLe(out, lcid, 4);
    out.append(12, '\0');
    return out;
}

// A zero-terminated string record.
inline std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

inline std::string Page(const std::string& body, const std::string& head = "") {
    return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

inline std::string SitemapObject(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out = "<OBJECT type=\"text/sitemap\">";
    for (const auto& p : params) out += "<param name=\"" + p.first + "\" value=\"" + p.second + "\">";
    return out + "</OBJECT>";
}

inline std::string TocItem(const std::string& name, const std::string& local) {
    return "<LI>" + SitemapObject({{"Name", name}, {"Local", local}});
}

inline std::string Sitemap(const std::string& list) {
    return "<HTML><HEAD><!-- Sitemap 1.0 --></HEAD><BODY><OBJECT type=\"text/site properties\"></OBJECT>" + list +
           "</BODY></HTML>";
}

// A small book: #SYSTEM naming index.html as the home page, which holds the paragraphs.
inline std::string BuildChmBook(const std::string& title, const std::vector<std::string>& paragraphs) {
    std::string body = "<h1>" + title + "</h1>";
    for (const std::string& p : paragraphs) body += "<p>" + p + "</p>";
    return BuildChm({{"/#SYSTEM", SystemFile({{2, Text("index.html")}, {3, Text(title)}})},
                     {"/index.html", Page(body, "<title>" + title + "</title>")}});
}

}  // namespace chmfixture
