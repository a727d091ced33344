// Arbitrary bytes as the start of a PostScript file (written to a temporary file, since both
// readers take a path): the format test by content and the bounding-box search.
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include <string>

#include "PsEngine.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::u16string path = ToWideString("/tmp/vrel-psheaderfuzz-" + std::to_string(getpid()) + ".ps");
    if (!WriteWholeFile(path.c_str(), data, size)) return 0;
    RectInt box = GetPsBoundingBox(path.c_str());
    if (box.x != 0 || box.y != 0) __builtin_trap();  // the box always starts at the origin
    IsPostScriptFile(path.c_str(), true);
    DeleteFileAt(path.c_str());
    return 0;
}
