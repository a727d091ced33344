// Fuzzes the XPS engine: any bytes opened as an XPS package, then everything a print, info,
// text or links run asks for. Bytes that do not begin like a ZIP archive are first packed into
// one, read as parts "name\0content\0name\0content...", so that the markup gets fuzzed too.
#include "XpsEngine.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/ZipStreamBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

IStream* PackedParts(const uint8_t* data, size_t size) {
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
    {
        ZipStreamBuilder zip(stream);
        const char* p = reinterpret_cast<const char*>(data);
        const char* end = p + size;
        while (p < end) {
            const char* nameEnd = static_cast<const char*>(memchr(p, 0, (size_t)(end - p)));
            if (!nameEnd) break;
            std::string name(p, nameEnd);
            const char* content = nameEnd + 1;
            const char* contentEnd = content < end ? static_cast<const char*>(memchr(content, 0, (size_t)(end - content)))
                                                   : nullptr;
            if (!contentEnd) contentEnd = end;
            zip.AddEntry(name.c_str(), content, (size_t)(contentEnd - content), 0x21210000);
            p = contentEnd + 1;
        }
        zip.Finish();
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool zip = size >= 4 && memcmp(data, "PK\x03\x04", 4) == 0;
    StreamRef stream(zip ? StreamFromBytes(data, size) : PackedParts(data, size));
    if (!stream) return 0;
    XpsDocEngine engine;
    if (!engine.Load(stream.Get())) return 0;
    int pages = engine.GetPageCount();
    for (int pageNo = 1; pageNo <= pages && pageNo <= 4; pageNo++) {
        RectDbl box = engine.GetPageBox(pageNo);  // before the page is loaded
        // Small zooms keep each run fast.
        engine.RenderPageBitmap(pageNo, 0.1f, 90 * pageNo, nullptr, RenderPurpose_Print);
        engine.GetContentBox(pageNo);
        engine.HasClipShortcut(pageNo);
        engine.GetPageText(pageNo, u"\n");
        if (auto elements = engine.GetPageElements(pageNo)) {
            for (auto& element : *elements) {
                if (NavTarget* dest = element->Destination()) dest->Area();
                if (element->Kind() == ElementKind_Image) element->Picture();
            }
        }
        engine.GetElementAt(pageNo, PointDbl(box.dx / 2, box.dy / 2));
    }
    for (int prop = DocProperty_Title; prop <= DocProperty_FileStructure; prop++) engine.GetDocProperty((DocProperty)prop);
    engine.GetOutline();
    engine.ResolveNamedDest(u"Chapter2");
    engine.LoadFileBytes(nullptr);
    return 0;
}
