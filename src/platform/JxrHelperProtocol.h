// What the JPEG XR helper program and the decoder that starts it exchange.
#pragma once

#include "platform/WinTypes.h"

// The helper's file name, looked for beside this library (see JxrDecoder.cpp).
#define JXR_HELPER_NAME "vrel-jxr-decode"

// The helper reads the image from stdin and, when it can decode it, writes this header and
// then width x height B, G, R, A pixels (straight alpha, rows without padding) to stdout and
// exits with 0; with anything else it exits with 1.
struct JxrHelperHeader {
    INT width;
    INT height;
    float dpiX;
    float dpiY;
};
