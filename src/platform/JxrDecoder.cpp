// JPEG XR decoding through the helper program that runs jxrlib (see JxrHelperProtocol.h).
#include "platform/JxrDecoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/GdiPlus.h"
#include "platform/JxrHelperProtocol.h"
#include "platform/Process.h"

namespace {

// A decode that has not ended by then is taken as looping: the helper is killed. Generous,
// since a 2^28-pixel image takes several seconds.
constexpr DWORD kDecodeTimeLimitMs = 30000;

bool IsExecutable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where the helper is: beside the library (or program) holding this code, as a build folder
// and a relocated installation have it; then where the installation put it; then in the build
// folder this code was built in (for programs that link the code statically from elsewhere,
// such as the tests). Never from PATH or the environment: what runs is not up to the input.
std::string FindHelper() {
    WCHAR module[4096];
    DWORD n = GetModuleFileNameW(nullptr, module, DWORD(sizeof(module) / sizeof(module[0])));
    if (n > 0 && n < sizeof(module) / sizeof(module[0])) {
        std::string dir = Utf16ToUtf8(std::u16string_view(module, n), Utf8Errors_EscapeBytes);
        dir.resize(dir.rfind('/') + 1);
        if (IsExecutable(dir + JXR_HELPER_NAME)) return dir + JXR_HELPER_NAME;
    }
#ifdef VREL_LIBEXEC_DIR
    if (IsExecutable(VREL_LIBEXEC_DIR "/" JXR_HELPER_NAME)) return VREL_LIBEXEC_DIR "/" JXR_HELPER_NAME;
#endif
#ifdef VREL_BUILD_HELPER_DIR
    if (IsExecutable(VREL_BUILD_HELPER_DIR "/" JXR_HELPER_NAME)) return VREL_BUILD_HELPER_DIR "/" JXR_HELPER_NAME;
#endif
    return std::string();
}

const std::string& HelperPath() {
    static const std::string path = FindHelper();
    return path;
}

}  // namespace

std::unique_ptr<JxrFrameDecoder> JxrFrameDecoder::Open(const BYTE* data, size_t length) {
    if (!data || length < 16 || HelperPath().empty()) return nullptr;
    std::u16string program = PathFromUtf8(HelperPath().c_str());
    const WCHAR* argv[] = {program.c_str(), nullptr};
    HelperRun run = RunHelperProcess(argv, data, length, sizeof(JxrHelperHeader) + Gdiplus::kMaxBitmapPixels * 4,
                                     kDecodeTimeLimitMs);
    if (run.outcome != HelperOutcome_Exited || run.exitCode != 0 || run.output.size() < sizeof(JxrHelperHeader))
        return nullptr;
    JxrHelperHeader header;
    std::memcpy(&header, run.output.data(), sizeof(header));
    if (header.width <= 0 || header.height <= 0 ||
        UINT64(header.width) * UINT64(header.height) > Gdiplus::kMaxBitmapPixels ||
        run.output.size() != sizeof(header) + size_t(header.width) * size_t(header.height) * 4)
        return nullptr;
    std::unique_ptr<JxrFrameDecoder> d(new (std::nothrow) JxrFrameDecoder);
    if (!d) return nullptr;
    d->width = header.width;
    d->height = header.height;
    d->dpiX = header.dpiX > 0 ? header.dpiX : 96;
    d->dpiY = header.dpiY > 0 ? header.dpiY : 96;
    d->output = std::move(run.output);
    return d;
}

JxrFrameDecoder::~JxrFrameDecoder() = default;

bool JxrFrameDecoder::CopyBgra(BYTE* bits, INT stride) {
    if (output.empty()) return false;
    const BYTE* pixels = output.data() + sizeof(JxrHelperHeader);
    for (INT y = 0; y < height; y++)
        memcpy(bits + ptrdiff_t(y) * stride, pixels + size_t(y) * width * 4, size_t(width) * 4);
    return true;
}
