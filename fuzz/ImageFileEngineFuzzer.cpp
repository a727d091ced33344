// Opens arbitrary bytes as an image file and renders every page (frame) small, reads its
// properties, elements and the PDF conversion.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ImageFileEngine.h"
#include "utils/TextUtils.h"

// Passes the input to the image engine through a temporary file, because OpenImageFile takes a
// path. Results are discarded, so only a crash, a hang or a sanitizer report reveals a problem.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initializer runs once per process, so later inputs overwrite the same file. The
    // descriptor is closed at once because the file is reopened by name.
    static std::string path = [] {
        char name[] = "/tmp/vrel-fuzz-image-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::u16string widePath = ToWideString(path);
    auto engine = OpenImageFile(widePath.c_str());
    if (!engine) return 0;
    int pages = engine->GetPageCount();
    for (int page = 1; page <= pages && page <= 16; page++) {
        RectDbl box = engine->GetPageBox(page);
        // Scales the longer side to about 48 pixels: a 4800 by 2400 box gives 0.01. An empty box
        // would divide by zero, so it gets 1.0.
        float zoom = box.dx > 0 && box.dy > 0 ? (float)(48.0 / (box.dx > box.dy ? box.dx : box.dy)) : 1.0f;
        engine->RenderPageBitmap(page, zoom, 90 * page, nullptr, RenderPurpose_Print, nullptr);
        engine->GetPageElements(page);
    }
    for (int prop = DocProperty_Title; prop <= DocProperty_FileStructure; prop++)
        engine->GetDocProperty((DocProperty)prop);
    auto clone = engine->CloneEngine();
    if (clone && pages <= 4) {
        std::u16string pdf = widePath + u".pdf";
        engine->WriteAsPdf(pdf.c_str());
        std::remove((path + ".pdf").c_str());
    }
    return 0;
}
