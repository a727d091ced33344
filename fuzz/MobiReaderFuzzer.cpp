// Fuzz entry point: arbitrary bytes read as a Palm database by the Mobipocket reader; what
// opens is written to a temporary file and opened by the engine: outline, properties, text,
// elements and destinations of every page, the first page rendered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include <string>

#include "MobiEngine.h"
#include "ebook/MobiDoc.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto reader = MobiReader::OpenBytes(data, size);
    if (!reader) return 0;
    if (reader->HtmlLength() > MobiReader::kMaxTextBytes) std::abort();
    for (int prop = DocProperty_Title; prop <= DocProperty_Publisher; prop++) std::free(reader->Property(prop));
    if (reader->Kind() != PalmDbKind_Mobipocket) return 0;
    static const std::u16string path = ToWideString("/tmp/vrel-mobifuzz-" + std::to_string(getpid()) + ".mobi");
    if (!WriteWholeFile(path.c_str(), data, size)) return 0;
    auto engine = MobiBookEngine::CreateFromFile(path.c_str());
    DeleteFileAt(path.c_str());
    if (!engine) return 0;
    engine->GetOutline();
    engine->GetDocProperty(DocProperty_Fonts);
    engine->ResolveNamedDest(u"0");
    int count = engine->GetPageCount();
    for (int p = 1; p <= count && p <= 20; p++) {
        engine->GetPageText(p, u"\n");
        engine->GetPageElements(p);
    }
    if (count > 0) engine->RenderPageBitmap(1, 0.2f, 0);
    return 0;
}
