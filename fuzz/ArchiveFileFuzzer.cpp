// Opens arbitrary bytes as an archive (the first byte picks the format) and extracts every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "utils/ArchiveFile.h"
#include "utils/FileUtils.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    ArchiveFormat formats[] = {ArchiveFormat_Zip, ArchiveFormat_ZipDeflatedOnly, ArchiveFormat_Rar, ArchiveFormat_7z,
                               ArchiveFormat_Tar};
    // The remainder keeps any byte within the table: 7 % 5 = 2 selects Rar. The archive itself
    // starts at the second byte.
    ArchiveFormat format = formats[data[0] % 5];
    IStream* stream = StreamFromBytes(data + 1, size - 1);
    if (!stream) {
        return 0;
    }
    auto archive = OpenArchiveFile(stream, format);
    stream->Release();
    // The cap of 64 bounds the work that one input with a huge entry count can cause.
    for (size_t i = 0; i < archive->EntryCount() && i < 64; i++) {
        size_t len = 0;
        char* bytes = archive->ExtractEntry((int64_t)i, &len);
        // Extracted data must be followed by three zero bytes not counted in len; a nonzero one
        // stops the run.
        if (bytes && (bytes[len] || bytes[len + 1] || bytes[len + 2])) {
            __builtin_trap();
        }
        free(bytes);
        archive->IndexOfName(archive->EntryName(i));
    }
    free(archive->GlobalComment());
    return 0;
}
