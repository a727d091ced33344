// PostScript through Ghostscript: finding the program, recognising files, converting them to PDF
// in a private temporary folder, and the engine that forwards to the converted PDF's engine.
#include "PsEngine.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PdfEngine.h"
#include "platform/FailureReason.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ResourceCaps.h"
#include "platform/Spooler.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/ScanText.h"
#include "utils/TextUtils.h"

namespace {

// Ghostscript gets this long for any file, and more for every mebibyte of PostScript: a busy
// machine needs well over 10 s for 200 pages of vector art (15 MB), while a program that loops
// is still stopped after the base time.
constexpr DWORD kBaseTimeLimitMs = 10000;
constexpr DWORD kTimeLimitMsPerMiB = 2000;
constexpr DWORD kLongestTimeLimitMs = 6 * 60 * 60 * 1000;

constexpr int kGzipChunk = 0x3000;

DWORD TimeLimitFor(int64_t inputBytes) {
    uint64_t mebibytes = inputBytes > 0 ? static_cast<uint64_t>(inputBytes) >> 20 : 0;
    uint64_t limit = kBaseTimeLimitMs + mebibytes * kTimeLimitMsPerMiB;
    return limit < kLongestTimeLimitMs ? static_cast<DWORD>(limit) : kLongestTimeLimitMs;
}

// A temporary file or folder, removed when it goes out of scope (a failed removal is ignored).
template <bool (*Remove)(const WCHAR*)>
struct TempPath {
    WCHAR* path;
    explicit TempPath(WCHAR* p) : path(p) {}
    ~TempPath() {
        if (path) Remove(path);
        std::free(path);
    }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
};
using TempFile = TempPath<DeleteFileAt>;
using TempFolder = TempPath<DeleteDirectoryTree>;  // with everything in it

struct GzipReader {
    gzFile file;
    explicit GzipReader(gzFile f) : file(f) {}
    ~GzipReader() {
        if (file) gzclose(file);
    }
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;
};

struct StreamRelease {
    void operator()(IStream* stream) const { stream->Release(); }
};

bool HasPostScriptName(const WCHAR* path) {
    return HasSuffixIgnoringCase(path, u".ps") || HasSuffixIgnoringCase(path, u".ps.gz") ||
           HasSuffixIgnoringCase(path, u".eps");
}

bool HasPostScriptContent(const WCHAR* path) {
    char header[2048] = {};
    int64_t got = ReadFileStartUpTo(path, header, sizeof(header) - 1);
    if (got <= 0) return false;
    static const unsigned char dosEpsSignature[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    if (std::memcmp(header, dosEpsSignature, 4) == 0) {
        uint32_t offset = static_cast<uint8_t>(header[4]) | static_cast<uint8_t>(header[5]) << 8 |
                          static_cast<uint8_t>(header[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(header[7])) << 24;
        // A section starting beyond the bytes read is taken on trust.
        if (offset >= 2036) return true;
        return std::memcmp(header + offset, "%!PS-Adobe-", 11) == 0;
    }
    if (header[0] == '%' && header[1] == '!') return true;
    static const char pjlPrefix[] = "\x1b%-12345X@PJL";
    if (std::memcmp(header, pjlPrefix, sizeof(pjlPrefix) - 1) == 0) {
        static const char postScriptLine[] = "\n%!PS-Adobe-";
        return memmem(header, static_cast<size_t>(got), postScriptLine, sizeof(postScriptLine) - 1) != nullptr;
    }
    return false;
}

// One line per refused file, however often the factory asks about it in a row.
void ReportMissingGhostscript(const WCHAR* path) {
    static std::mutex lock;
    static std::u16string lastPath;
    std::lock_guard<std::mutex> guard(lock);
    if (lastPath == path) return;
    lastPath = path;
    std::fprintf(stderr,
                 "- %s:%d: PostScript is unsupported here: no Ghostscript (no 'gs' on PATH, and %s names no "
                 "program) for '%s'\n",
                 __FILE_NAME__, __LINE__, kGhostscriptVariable, PathToUtf8(path).c_str());
}

// Ghostscript reads "%d" and the like in an output name as a page-number template.
std::u16string EscapeOutputName(const WCHAR* path) {
    std::u16string escaped;
    for (const WCHAR* c = path; *c; c++) {
        escaped += *c;
        if (*c == u'%') escaped += u'%';
    }
    return escaped;
}

// Ghostscript and the unpacking say only that they failed; a temporary folder without room is
// the likely cause worth naming, since the document itself is then not to blame.
void RecordIfTempFolderFull() {
    WCHAR folder[MAX_PATH] = {};
    if (!GetTempPathW(MAX_PATH, folder)) return;
    ULARGE_INTEGER room{};
    constexpr ULONGLONG kNoRoomBytes = 64 * 1024;
    if (GetDiskFreeSpaceExW(folder, &room, nullptr, nullptr) && room.QuadPart < kNoRoomBytes)
        RecordFailureReason("the temporary folder " + PathToUtf8(folder) + " is full");
}

// Waits for Ghostscript up to the time limit, in short slices: a print cancelled meanwhile
// (SIGTERM, SIGINT) must not wait for the rest of a conversion that may take minutes. The
// exit code, 1 when it was killed.
DWORD WaitForConversion(HANDLE process, DWORD limitMs) {
    constexpr DWORD kSliceMs = 100;
    for (DWORD waited = 0; waited < limitMs; waited += kSliceMs) {
        if (PrintCancelRequested()) {
            RecordFailureReason("printing was interrupted");
            break;
        }
        if (WaitForSingleObject(process, std::min(kSliceMs, limitMs - waited)) == WAIT_OBJECT_0) break;
    }
    DWORD exitCode = 1;
    WaitProcessOrKill(process, 0, &exitCode);
    return exitCode;
}

// The PDF in the file, read into memory and opened from there.
std::unique_ptr<DocEngine> OpenConvertedPdf(const WCHAR* pdfPath) {
    size_t size = 0;
    char* bytes = ReadWholeFile(pdfPath, &size);
    if (!bytes) return nullptr;
    std::unique_ptr<IStream, StreamRelease> stream(StreamFromBytes(bytes, size));
    std::free(bytes);
    if (!stream) return nullptr;
    return CreatePdfEngineFromStream(stream.get());
}

// Runs Ghostscript on a PostScript file. Everything it writes (the PDF and its own scratch
// files, which stay behind when it is killed) goes into a private folder that is removed
// afterwards; with -dSAFER that folder and the output are all it may write to.
std::unique_ptr<DocEngine> ConvertPostScript(const WCHAR* path) {
    // Ghostscript turns an empty file into one blank page: that is no document.
    int64_t size = SizeOfFile(path);
    if (size <= 0) return nullptr;
    OwnedWStr shortPath(ShortPathOf(path));
    OwnedWStr ghostscript = FindGhostscript();
    TempFolder folder(MakeTempDirectory());
    if (!folder.path) RecordIfTempFolderFull();
    if (!shortPath || !ghostscript || !folder.path) return nullptr;
    WCHAR pdfName[MAX_PATH] = {};
    if (!GetTempFileNameW(folder.path, u"PsE", 0, pdfName)) {
        RecordIfTempFolderFull();
        return nullptr;
    }

    RectInt box = GetPsBoundingBox(path);
    std::u16string pageSize;
    // A negative side would only make Ghostscript refuse the whole document.
    if (box.dx > 0 && box.dy > 0) {
        OwnedWStr setup(FormatText(u" << /PageSize [%d %d] >> setpagedevice", box.dx, box.dy));
        if (setup) pageSize = setup.get();
    }
    std::u16string output = u"-sOutputFile=" + EscapeOutputName(pdfName);
    const WCHAR* argv[] = {ghostscript.get(), u"-q",       u"-dSAFER",      u"-dNOPAUSE", u"-dBATCH",
                           u"-dEPSCrop",      output.c_str(), u"-sDEVICE=pdfwrite", u"-c", pageSize.c_str(),
                           u"-f",             shortPath.get(), nullptr};
    std::u16string tmpdir = u"TMPDIR=" + std::u16string(folder.path);
    std::u16string temp = u"TEMP=" + std::u16string(folder.path);
    const WCHAR* environment[] = {tmpdir.c_str(), temp.c_str(), nullptr};

    std::fprintf(stderr, "- %s:%d: using '%s' for creating '%s'\n", __FILE_NAME__, __LINE__,
                 PathToUtf8(ghostscript.get()).c_str(), PathToUtf8(pdfName).c_str());
    HANDLE process = StartProcess(argv, nullptr, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, environment);
    if (!process) return nullptr;
    DWORD exitCode = WaitForConversion(process, TimeLimitFor(size));
    CloseHandle(process);
    if (exitCode != 0) {
        RecordIfTempFolderFull();
        return nullptr;
    }
    return OpenConvertedPdf(pdfName);
}

// Unpacks into a temporary file and converts that.
std::unique_ptr<DocEngine> ConvertCompressed(const WCHAR* path) {
    TempFile unpacked(MakeTempFile());
    if (!unpacked.path) {
        RecordIfTempFolderFull();
        return nullptr;
    }
    GzipReader in(gzopen(PathToUtf8(path).c_str(), "rb"));
    if (!in.file) return nullptr;
    FILE* out = OpenFileStream(unpacked.path, "wb");
    if (!out) return nullptr;
    std::vector<char> chunk(kGzipChunk);
    uint64_t total = 0;
    bool written = true;
    for (;;) {
        int got = gzread(in.file, chunk.data(), kGzipChunk);
        if (got <= 0) break;
        total += static_cast<uint64_t>(got);
        if (total > kMaxUnpackedPostScriptBytes || std::fwrite(chunk.data(), 1, static_cast<size_t>(got), out) != (size_t)got) {
            written = false;
            break;
        }
    }
    if (std::fclose(out) != 0) written = false;
    if (!written) RecordIfTempFolderFull();
    // Nothing unpacked (a stream damaged from its start) would come out as a blank page.
    if (!written || total == 0) return nullptr;
    return ConvertPostScript(unpacked.path);
}

}  // namespace

OwnedWStr FindGhostscript() {
    char found[4096];
    OwnedWStr chosen(EnvironmentValue(kGhostscriptVariable));
    if (chosen && chosen[0] == u'/') {
        std::string program = PathToUtf8(chosen.get());
        if (FindExecutableInSearchPath(program.c_str(), nullptr, found, sizeof(found)))
            return OwnedWStr(CopyText(PathFromUtf8(found).c_str()));
    }
    OwnedWStr searchPath(EnvironmentValue("PATH"));
    std::string directories = PathToUtf8(searchPath.get());
    if (!FindExecutableInSearchPath("gs", directories.c_str(), found, sizeof(found))) return nullptr;
    return OwnedWStr(CopyText(PathFromUtf8(found).c_str()));
}

bool IsPostScriptFile(const WCHAR* path, bool byContent) {
    if (!path) return false;
    if (!(byContent ? HasPostScriptContent(path) : HasPostScriptName(path))) return false;
    if (FindGhostscript()) return true;
    RecordFailure(FailureKind_Unsupported,
                  PathToUtf8(path) + " is PostScript, which needs Ghostscript (gs), and none is installed");
    ReportMissingGhostscript(path);
    return false;
}

RectInt GetPsBoundingBox(const WCHAR* path) {
    char header[1024] = {};
    if (!path || ReadFileStartUpTo(path, header, sizeof(header) - 1) <= 0) return RectInt();
    if (!HasPrefix(header, "%!PS-Adobe-")) return RectInt();
    const char* line = header;
    for (;;) {
        const char* end = line + std::strcspn(line, "\r\n");
        if (!*end) break;
        line = end + (end[0] == '\r' && end[1] == '\n' ? 2 : 1);
        if (*line != '%') break;
        float width = 0, height = 0;
        if (HasPrefix(line, "%%BoundingBox:") && ScanText(line, "%%%%BoundingBox: 0 0 %f %f% ", &width, &height))
            return RectInt(0, 0, RoundToInt(width), RoundToInt(height));
    }
    return RectInt();
}

std::unique_ptr<DocEngine> CreatePsEngineFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    OwnedWStr copy = CopyWStr(path);
    if (!copy) return nullptr;
    static const unsigned char gzipSignature[2] = {0x1F, 0x8B};
    std::unique_ptr<DocEngine> pdf =
        FileBeginsWith(path, gzipSignature, 2) ? ConvertCompressed(path) : ConvertPostScript(path);
    if (!pdf) return nullptr;
    return std::make_unique<PsEngine>(std::move(copy), std::move(pdf));
}

PsEngine::PsEngine(OwnedWStr path, std::unique_ptr<DocEngine> pdfEngine)
    : filePath(std::move(path)), inner(std::move(pdfEngine)) {}

PsEngine::~PsEngine() = default;

std::unique_ptr<DocEngine> PsEngine::CloneEngine() {
    std::unique_ptr<DocEngine> innerClone = inner->CloneEngine();
    if (!innerClone) return nullptr;
    OwnedWStr copy = CopyWStr(filePath.get());
    if (!copy) return nullptr;
    return std::make_unique<PsEngine>(std::move(copy), std::move(innerClone));
}

OwnedBytes PsEngine::LoadFileBytes(size_t* countOut) {
    size_t size = 0;
    char* bytes = ReadWholeFile(filePath.get(), &size);
    if (!bytes) return nullptr;
    if (countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(bytes));
}

bool PsEngine::WriteCopyTo(const WCHAR* targetPath, bool) {
    return targetPath && CopyFileW(filePath.get(), targetPath, FALSE) != 0;
}

OwnedWStr PsEngine::GetDocProperty(DocProperty prop) {
    switch (prop) {
        case DocProperty_Created:
        case DocProperty_Modified:
        case DocProperty_PdfVersion:
        case DocProperty_Producer:
        case DocProperty_FileStructure:
            return nullptr;
        default:
            return inner->GetDocProperty(prop);
    }
}

const WCHAR* PsEngine::GetDefaultExt() {
    return HasSuffixIgnoringCase(filePath.get(), u".eps") ? u".eps" : u".ps";
}
