// Builds small PDF files in tests: numbered object bodies, a correct xref table and a trailer.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class PdfFixture {
public:
    // Object bodies by number ("<< /Type /Page ... >>"); streams via AddStream.
    void Add(int num, const std::string& body) { objects[num] = body; }
    void AddStream(int num, const std::string& dict, const std::string& data) {
        objects[num] = "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                       "\nendstream";
    }
    void SetTrailerExtra(const std::string& extra) { trailerExtra = extra; }
    void SetVersion(const std::string& v) { version = v; }

    std::string Bytes() const {
        std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
        int size = objects.empty() ? 1 : objects.rbegin()->first + 1;
        std::vector<size_t> offsets(size, 0);
        for (const auto& [num, body] : objects) {
            offsets[num] = out.size();
            out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        }
        size_t xref = out.size();
        out += "xref\n0 " + std::to_string(size) + "\n";
        char line[32];
        for (int i = 0; i < size; i++) {
            if (i == 0 || !offsets[i]) snprintf(line, sizeof(line), "%010d 65535 f \n", 0);
            else snprintf(line, sizeof(line), "%010zu 00000 n \n", offsets[i]);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + trailerExtra + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

    // A catalogue (1), a page tree (2) and one page per entry of pageDicts (objects 3, 4, ...),
    // each with an empty content stream unless the entry names its own /Contents.
    static PdfFixture WithPages(const std::vector<std::string>& pageDicts, const std::string& catalogExtra = "") {
        PdfFixture f;
        f.Add(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
        std::string kids;
        int num = 3;
        for (size_t i = 0; i < pageDicts.size(); i++) kids += std::to_string(num + (int)i) + " 0 R ";
        f.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageDicts.size()) + " >>");
        for (const std::string& dict : pageDicts) f.Add(num++, "<< /Type /Page /Parent 2 0 R " + dict + " >>");
        return f;
    }

    std::map<int, std::string> objects;
    std::string trailerExtra;
    std::string version = "1.7";
};

// A file under the test's temporary folder that is removed when the object goes.
class TempPdfFile {
public:
    TempPdfFile(const std::string& name, const std::string& bytes) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/vrel-pdf-" + std::to_string(getpid()) + "-" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    ~TempPdfFile() { std::remove(path.c_str()); }
    std::u16string WidePath() const { return std::u16string(path.begin(), path.end()); }
    std::string path;
};
