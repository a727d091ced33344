// JPEG XR frame decoding over jxrlib, standing in for the imaging component's decoder and
// format converter: frame 0 converted to 32-bit BGRA with straight alpha.
//
// jxrlib asserts, leaks and reads out of bounds on damaged files, so it runs in a helper
// program (vrel-jxr-decode, installed beside this library) started with posix_spawn, never
// a fork of a host that may run other threads. A helper that dies, fails, or has not ended
// after a time limit (it is then killed) means null.
#pragma once

#include <memory>
#include <vector>

#include "platform/WinTypes.h"

class JxrFrameDecoder {
public:
    // Null when the data is not a readable JPEG XR image. The bytes must outlive the decoder.
    static std::unique_ptr<JxrFrameDecoder> Open(const BYTE* data, size_t length);
    ~JxrFrameDecoder();
    JxrFrameDecoder(const JxrFrameDecoder&) = delete;
    JxrFrameDecoder& operator=(const JxrFrameDecoder&) = delete;

    INT width = 0;
    INT height = 0;
    float dpiX = 96;
    float dpiY = 96;
    // Writes width x height B, G, R, A pixels, rows `stride` bytes apart.
    bool CopyBgra(BYTE* bits, INT stride);

private:
    JxrFrameDecoder() = default;
    std::vector<BYTE> output;  // the helper's output: its header, then width x height x 4
};
