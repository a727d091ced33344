// libtiff, opened on the first TIFF picture: it brings LERC, JBIG-KIT and libdeflate, which
// nothing else needs. Include this instead of <tiffio.h>; calls then read as if libtiff were
// linked.
#pragma once

#include <tiffio.h>

#include "platform/LazyLibrary.h"

// Redirects libtiff calls through one shared LazyLibrary object, while the types and prototypes
// still come from <tiffio.h>. That header has to be included before the macros below, or they
// would rewrite its declarations. The object is only declared here and needs one definition in a
// source file.
extern LazyLibrary tiffLibrary;

// The name inside its own expansion is not expanded again, so the macro receives the plain
// function name.
#define TIFFClientOpenExt VREL_LAZY_FUNCTION(tiffLibrary, TIFFClientOpenExt)
#define TIFFClose VREL_LAZY_FUNCTION(tiffLibrary, TIFFClose)
#define TIFFCurrentDirectory VREL_LAZY_FUNCTION(tiffLibrary, TIFFCurrentDirectory)
#define TIFFFieldPassCount VREL_LAZY_FUNCTION(tiffLibrary, TIFFFieldPassCount)
#define TIFFFieldReadCount VREL_LAZY_FUNCTION(tiffLibrary, TIFFFieldReadCount)
#define TIFFFieldSetGetSize VREL_LAZY_FUNCTION(tiffLibrary, TIFFFieldSetGetSize)
#define TIFFFindField VREL_LAZY_FUNCTION(tiffLibrary, TIFFFindField)
// The macros take no parameters, so the caller's argument list follows the expansion untouched,
// which suits variadic functions like this one.
#define TIFFGetField VREL_LAZY_FUNCTION(tiffLibrary, TIFFGetField)
#define TIFFGetFieldDefaulted VREL_LAZY_FUNCTION(tiffLibrary, TIFFGetFieldDefaulted)
#define TIFFIsTiled VREL_LAZY_FUNCTION(tiffLibrary, TIFFIsTiled)
#define TIFFNumberOfDirectories VREL_LAZY_FUNCTION(tiffLibrary, TIFFNumberOfDirectories)
#define TIFFOpenOptionsAlloc VREL_LAZY_FUNCTION(tiffLibrary, TIFFOpenOptionsAlloc)
#define TIFFOpenOptionsFree VREL_LAZY_FUNCTION(tiffLibrary, TIFFOpenOptionsFree)
#define TIFFOpenOptionsSetErrorHandlerExtR VREL_LAZY_FUNCTION(tiffLibrary, TIFFOpenOptionsSetErrorHandlerExtR)
#define TIFFOpenOptionsSetMaxSingleMemAlloc VREL_LAZY_FUNCTION(tiffLibrary, TIFFOpenOptionsSetMaxSingleMemAlloc)
#define TIFFOpenOptionsSetWarningHandlerExtR VREL_LAZY_FUNCTION(tiffLibrary, TIFFOpenOptionsSetWarningHandlerExtR)
#define TIFFRGBAImageBegin VREL_LAZY_FUNCTION(tiffLibrary, TIFFRGBAImageBegin)
#define TIFFRGBAImageEnd VREL_LAZY_FUNCTION(tiffLibrary, TIFFRGBAImageEnd)
#define TIFFRGBAImageGet VREL_LAZY_FUNCTION(tiffLibrary, TIFFRGBAImageGet)
#define TIFFRGBAImageOK VREL_LAZY_FUNCTION(tiffLibrary, TIFFRGBAImageOK)
#define TIFFSetDirectory VREL_LAZY_FUNCTION(tiffLibrary, TIFFSetDirectory)
#define TIFFCurrentDirOffset VREL_LAZY_FUNCTION(tiffLibrary, TIFFCurrentDirOffset)
#define TIFFReadDirectory VREL_LAZY_FUNCTION(tiffLibrary, TIFFReadDirectory)
// A libtiff function without a line in this list remains a direct reference to the library, so a
// newly used function needs one too.
#define TIFFSetSubDirectory VREL_LAZY_FUNCTION(tiffLibrary, TIFFSetSubDirectory)
