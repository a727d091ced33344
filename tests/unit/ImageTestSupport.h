// Helpers shared by the image tests: corpus files, reference decoding with the tools' own
// decoders, pixels of a bitmap flattened onto white.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/GdiPlus.h"

namespace imagetest {

inline std::string CorpusDir() {
    const char* env = getenv("VREL_CORPUS_DIR");
    if (env && *env) return env;
    return VREL_CORPUS_DIR;
}

inline std::vector<BYTE> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command and returns its standard output (the tests build the commands from fixed
// corpus paths, so no quoting beyond single quotes is needed).
inline std::vector<BYTE> CommandOutput(const std::string& command) {
    std::vector<BYTE> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    BYTE buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

// R, G, B bytes of every pixel composited onto white.
inline std::vector<BYTE> FlattenedRgb(Gdiplus::Bitmap& bitmap) {
    using namespace Gdiplus;
    std::vector<BYTE> rgb;
    INT w = INT(bitmap.GetWidth()), h = INT(bitmap.GetHeight());
    Rect all(0, 0, w, h);
    BitmapData data;
    if (bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data) != Ok) return rgb;
    rgb.reserve(size_t(w) * h * 3);
    for (INT y = 0; y < h; y++) {
        const BYTE* p = static_cast<const BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride;
        for (INT x = 0; x < w; x++, p += 4) {
            UINT a = p[3];
            for (int c = 2; c >= 0; c--) rgb.push_back(BYTE((p[c] * a + 255 * (255 - a) + 127) / 255));
        }
    }
    bitmap.UnlockBits(&data);
    return rgb;
}

inline double MeanAbsoluteDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

}  // namespace imagetest
