// Arbitrary bytes opened as an image file (the engine reads a path, so each input is written to
// a temporary file first); every page (frame) measured, rendered and listed, properties read,
// small pictures cloned and converted to PDF.
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include <string>

#include "ImageFileEngine.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::u16string path = ToWideString("/tmp/vrel-imagefuzz-" + std::to_string(getpid()) + ".img");
    if (!WriteWholeFile(path.c_str(), data, size)) return 0;
    auto engine = OpenImageFile(path.c_str());
    if (engine) {
        int pages = engine->GetPageCount();
        for (int page = 1; page <= pages && page <= 8; page++) {
            RectDbl box = engine->GetPageBox(page);
            float zoom = box.dx > 0 && box.dy > 0 ? (float)(64.0 / (box.dx > box.dy ? box.dx : box.dy)) : 0.1f;
            engine->RenderPageBitmap(page, zoom, 90 * page, nullptr, RenderPurpose_Print, nullptr);
            engine->GetPageElements(page);
        }
        for (int prop = DocProperty_Title; prop <= DocProperty_FileStructure; prop++)
            engine->GetDocProperty((DocProperty)prop);
        // A clone copies the whole first picture: small data can declare a huge one, which is
        // slow under the sanitizers without being a fault.
        RectDbl first = engine->GetPageBox(1);
        if (first.dx * first.dy <= 4e6) {
            engine->CloneEngine();
            if (pages <= 4) {
                std::u16string pdf = path + u".pdf";
                engine->WriteAsPdf(pdf.c_str());
                DeleteFileAt(pdf.c_str());
            }
        }
    }
    DeleteFileAt(path.c_str());
    return 0;
}
