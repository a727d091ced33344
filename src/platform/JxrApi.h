// jxrlib, opened on the first JPEG XR picture: its two libraries carry 700 start-up
// relocations that every run of the program would otherwise pay. Include this instead of
// <JXRGlue.h>; calls and the pixel-format GUIDs then read as if jxrlib were linked.
#pragma once

// First: jxrlib's headers define macros (__valid, Call, ...) that break the C++ headers.
#include "platform/LazyLibrary.h"

#include <JXRGlue.h>
// jxrlib's headers define these as macros.
#undef min
#undef max

// libjxrglue; CreateWS_Memory comes from libjpegxr, which it loads.
extern LazyLibrary jxrLibrary;

#define PKCreateCodecFactory VREL_LAZY_FUNCTION(jxrLibrary, PKCreateCodecFactory)
#define CreateWS_Memory VREL_LAZY_FUNCTION(jxrLibrary, CreateWS_Memory)
#define GUID_PKPixelFormat128bppRGBAFloat VREL_LAZY_DATA(jxrLibrary, GUID_PKPixelFormat128bppRGBAFloat)
#define GUID_PKPixelFormat24bppBGR VREL_LAZY_DATA(jxrLibrary, GUID_PKPixelFormat24bppBGR)
#define GUID_PKPixelFormat32bppBGRA VREL_LAZY_DATA(jxrLibrary, GUID_PKPixelFormat32bppBGRA)
#define GUID_PKPixelFormat32bppRGBA VREL_LAZY_DATA(jxrLibrary, GUID_PKPixelFormat32bppRGBA)
#define GUID_PKPixelFormat64bppRGBA VREL_LAZY_DATA(jxrLibrary, GUID_PKPixelFormat64bppRGBA)
#define IID_PKImageWmpDecode VREL_LAZY_DATA(jxrLibrary, IID_PKImageWmpDecode)
