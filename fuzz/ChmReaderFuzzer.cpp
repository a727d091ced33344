// Fuzz entry point: arbitrary bytes written to a file and opened as a CHM: the reader, the page
// gatherer, both sitemaps and a few topic numbers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "ebook/ChmDoc.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // chmlib reads from a path: one scratch file per fuzzing process.
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/vrel-chm-fuzz-" + std::to_string(getpid()) + ".chm";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::u16string wide = ToWideString(path);
    std::unique_ptr<ChmReader> reader = ChmReader::Open(wide.c_str());
    if (reader) {
        ChmPageGatherer gatherer(reader.get());
        gatherer.Gather();
        auto sink = [](const WCHAR*, const WCHAR*, int) {};
        if (!reader->TocPath().empty()) reader->WalkContents(sink, reader->TocPath().c_str(), false);
        if (!reader->IndexPath().empty()) reader->WalkContents(sink, reader->IndexPath().c_str(), true);
        for (unsigned topic : {0u, 1u, 2u, 100u}) std::free(reader->TopicNumberToPath(topic));
        std::free(reader->Property(0));
        std::free(reader->Property(6));
    }
    unlink(path.c_str());
    return 0;
}
