// Minimal ZIP writer (stored/deflated, UTF-8 names, no ZIP64) into an IStream, and a folder
// packed into an in-memory ZIP for the engines that read packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

class IStream;

class ZipStreamBuilder {
  public:
    // Holds a reference to the stream while it lives.
    explicit ZipStreamBuilder(IStream* target);
    ~ZipStreamBuilder();
    ZipStreamBuilder(const ZipStreamBuilder&) = delete;
    ZipStreamBuilder& operator=(const ZipStreamBuilder&) = delete;

    // dosDateTime: DOS date in the high 16 bits, time in the low 16 bits.
    bool AddEntry(const char* utf8Name, const void* data, size_t size, uint32_t dosDateTime);
    // Without a name: the path itself when relative, else its last component.
    bool AddFile(const WCHAR* path, const WCHAR* nameInArchive = nullptr);
    // Every file below dir, named by its path relative to dir.
    bool AddDirectory(const WCHAR* dir);
    // Writes the central directory and the end record.
    bool Finish();

  private:
    bool WriteAll(const void* data, size_t size);

    IStream* target;
    uint64_t bytesWritten = 0;
    std::vector<uint8_t> centralDirectory;
    uint32_t entryCount = 0;
};

// New memory stream holding the folder as a ZIP, positioned after the data (not rewound); null
// when dir is not a directory or writing fails.
IStream* ZipDirectoryToStream(const WCHAR* dir);
