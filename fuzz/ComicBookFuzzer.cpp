// Arbitrary bytes opened as a comic book from memory (ZIP, RAR, 7z and tar are all tried);
// every page measured, rendered and listed, the properties read, and the book converted.
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include <string>

#include "ComicBookEngine.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamRef stream(StreamFromBytes(data, size));
    if (!stream) return 0;
    auto engine = OpenComicBookStream(stream.Get());
    if (!engine) return 0;
    int pages = engine->GetPageCount();
    for (int page = 1; page <= pages && page <= 16; page++) {
        RectDbl box = engine->GetPageBox(page);
        // Small zooms keep huge declared pages cheap.
        float zoom = box.dx > 0 && box.dy > 0 ? (float)(64.0 / (box.dx > box.dy ? box.dx : box.dy)) : 0.1f;
        engine->RenderPageBitmap(page, zoom, 90 * page, nullptr, RenderPurpose_Print, nullptr);
        engine->GetPageElements(page);
    }
    for (int prop = DocProperty_Title; prop <= DocProperty_FileStructure; prop++)
        engine->GetDocProperty((DocProperty)prop);
    auto clone = engine->CloneEngine();
    if (pages <= 4) {
        std::string out = "/tmp/vrel-comicfuzz-" + std::to_string(getpid()) + ".pdf";
        engine->WriteAsPdf(ToWideString(out).c_str());
        unlink(out.c_str());
    }
    return 0;
}
