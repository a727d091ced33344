// libcups, opened on the first call into it: with its TLS, Kerberos, Avahi and D-Bus libraries
// it is 28 of the libraries the program would otherwise load at every start. Include this
// instead of the CUPS headers; calls then read as if libcups were linked.
#pragma once

#include <cups/cups.h>
#include <cups/raster.h>

#include "platform/LazyLibrary.h"

// Routes calls to libcups through one shared LazyLibrary object. The CUPS headers above still
// supply the types and prototypes; each macro below then replaces a function's name with a
// VREL_LAZY_FUNCTION lookup on cupsLibrary. The includes must therefore stay ahead of the macros,
// or the prototypes themselves would be rewritten. CupsPrinter.cpp calls cupsLibrary.Load() before
// its first CUPS call and gives up with a recorded reason if that fails.
extern LazyLibrary cupsLibrary;

// A specialization has to be declared before anything instantiates MissingResult for the same
// type, so it stands ahead of the macros and their callers.
template <>
struct lazy_detail::MissingResult<http_status_t> {
    // An error value fails a check such as `status != HTTP_STATUS_CONTINUE`, so CupsJob::Write
    // would stop rather than count the data as sent.
    static http_status_t Value() { return HTTP_STATUS_ERROR; }
};
template <>
struct lazy_detail::MissingResult<ipp_status_t> {
    // Zero would be IPP_STATUS_OK and pass for success. This value is above
    // IPP_STATUS_OK_EVENTS_COMPLETE, the limit callers test against, and is not
    // IPP_STATUS_ERROR_BUSY, so the retry loop in StartJob ends on it at once.
    static ipp_status_t Value() { return IPP_STATUS_ERROR_INTERNAL; }
};

// The macros take no parameters, so every later use of the name is replaced, in any scope, even a
// member or local variable spelled the same. Inside its own expansion the name is not expanded
// again. A CUPS function called without an entry here would be an ordinary reference that the
// linker must resolve.
#define cupsAddOption VREL_LAZY_FUNCTION(cupsLibrary, cupsAddOption)
#define cupsCancelDestJob VREL_LAZY_FUNCTION(cupsLibrary, cupsCancelDestJob)
#define cupsConnectDest VREL_LAZY_FUNCTION(cupsLibrary, cupsConnectDest)
#define cupsCopyDestInfo VREL_LAZY_FUNCTION(cupsLibrary, cupsCopyDestInfo)
#define cupsCreateDestJob VREL_LAZY_FUNCTION(cupsLibrary, cupsCreateDestJob)
#define cupsDoRequest VREL_LAZY_FUNCTION(cupsLibrary, cupsDoRequest)
#define cupsEncryption VREL_LAZY_FUNCTION(cupsLibrary, cupsEncryption)
#define cupsFindDestDefault VREL_LAZY_FUNCTION(cupsLibrary, cupsFindDestDefault)
#define cupsFindDestSupported VREL_LAZY_FUNCTION(cupsLibrary, cupsFindDestSupported)
#define cupsFinishDestDocument VREL_LAZY_FUNCTION(cupsLibrary, cupsFinishDestDocument)
#define cupsFreeDestInfo VREL_LAZY_FUNCTION(cupsLibrary, cupsFreeDestInfo)
#define cupsFreeDests VREL_LAZY_FUNCTION(cupsLibrary, cupsFreeDests)
#define cupsFreeOptions VREL_LAZY_FUNCTION(cupsLibrary, cupsFreeOptions)
#define cupsGetDefault2 VREL_LAZY_FUNCTION(cupsLibrary, cupsGetDefault2)
#define cupsGetDestMediaByIndex VREL_LAZY_FUNCTION(cupsLibrary, cupsGetDestMediaByIndex)
#define cupsGetDestMediaCount VREL_LAZY_FUNCTION(cupsLibrary, cupsGetDestMediaCount)
#define cupsGetDestWithURI VREL_LAZY_FUNCTION(cupsLibrary, cupsGetDestWithURI)
#define cupsGetDests2 VREL_LAZY_FUNCTION(cupsLibrary, cupsGetDests2)
#define cupsGetNamedDest VREL_LAZY_FUNCTION(cupsLibrary, cupsGetNamedDest)
#define cupsGetOption VREL_LAZY_FUNCTION(cupsLibrary, cupsGetOption)
#define cupsParseOptions VREL_LAZY_FUNCTION(cupsLibrary, cupsParseOptions)
#define cupsLastErrorString VREL_LAZY_FUNCTION(cupsLibrary, cupsLastErrorString)
#define cupsServer VREL_LAZY_FUNCTION(cupsLibrary, cupsServer)
#define cupsStartDestDocument VREL_LAZY_FUNCTION(cupsLibrary, cupsStartDestDocument)
#define cupsWriteRequestData VREL_LAZY_FUNCTION(cupsLibrary, cupsWriteRequestData)
// A variadic function: the argument list stays outside the macro, so the format arguments need no
// special handling here.
#define httpAssembleURIf VREL_LAZY_FUNCTION(cupsLibrary, httpAssembleURIf)
#define httpClose VREL_LAZY_FUNCTION(cupsLibrary, httpClose)
#define httpConnect2 VREL_LAZY_FUNCTION(cupsLibrary, httpConnect2)
#define httpSetTimeout VREL_LAZY_FUNCTION(cupsLibrary, httpSetTimeout)
#define httpShutdown VREL_LAZY_FUNCTION(cupsLibrary, httpShutdown)
#define ippAddString VREL_LAZY_FUNCTION(cupsLibrary, ippAddString)
#define ippContainsString VREL_LAZY_FUNCTION(cupsLibrary, ippContainsString)
#define ippDelete VREL_LAZY_FUNCTION(cupsLibrary, ippDelete)
#define ippFindAttribute VREL_LAZY_FUNCTION(cupsLibrary, ippFindAttribute)
#define ippGetCollection VREL_LAZY_FUNCTION(cupsLibrary, ippGetCollection)
#define ippGetCount VREL_LAZY_FUNCTION(cupsLibrary, ippGetCount)
#define ippGetInteger VREL_LAZY_FUNCTION(cupsLibrary, ippGetInteger)
#define ippGetRange VREL_LAZY_FUNCTION(cupsLibrary, ippGetRange)
#define ippGetResolution VREL_LAZY_FUNCTION(cupsLibrary, ippGetResolution)
#define ippGetStatusCode VREL_LAZY_FUNCTION(cupsLibrary, ippGetStatusCode)
#define ippGetString VREL_LAZY_FUNCTION(cupsLibrary, ippGetString)
#define ippGetValueTag VREL_LAZY_FUNCTION(cupsLibrary, ippGetValueTag)
#define ippNewRequest VREL_LAZY_FUNCTION(cupsLibrary, ippNewRequest)
#define ippPort VREL_LAZY_FUNCTION(cupsLibrary, ippPort)
#define pwgMediaForPWG VREL_LAZY_FUNCTION(cupsLibrary, pwgMediaForPWG)
// The raster functions, declared in cups/raster.h, are looked up in the same library object as the
// rest.
#define cupsRasterClose VREL_LAZY_FUNCTION(cupsLibrary, cupsRasterClose)
#define cupsRasterInitPWGHeader VREL_LAZY_FUNCTION(cupsLibrary, cupsRasterInitPWGHeader)
#define cupsRasterOpenIO VREL_LAZY_FUNCTION(cupsLibrary, cupsRasterOpenIO)
#define cupsRasterWriteHeader2 VREL_LAZY_FUNCTION(cupsLibrary, cupsRasterWriteHeader2)
#define cupsRasterWritePixels VREL_LAZY_FUNCTION(cupsLibrary, cupsRasterWritePixels)
#define cupsGetResponse VREL_LAZY_FUNCTION(cupsLibrary, cupsGetResponse)
#define httpGetFd VREL_LAZY_FUNCTION(cupsLibrary, httpGetFd)
#define httpStatus VREL_LAZY_FUNCTION(cupsLibrary, httpStatus)
#define ippAddInteger VREL_LAZY_FUNCTION(cupsLibrary, ippAddInteger)
#define ippAddStrings VREL_LAZY_FUNCTION(cupsLibrary, ippAddStrings)
#define ippErrorString VREL_LAZY_FUNCTION(cupsLibrary, ippErrorString)
