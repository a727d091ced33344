// The library's two exported entry points; nothing thrown inside reaches the host.
#include "vrelpdfprint.h"

#include "PrintService.h"

// Sets all 32 permission bits on every call and reports success unconditionally.
extern "C" VRELPDFPRINT_API int32_t VrelPrintInit(void) {
    PermissionMask = 0xFFFFFFFFu;
    return 1;
}

extern "C" VRELPDFPRINT_API int32_t VrelPrintFile(const VrelChar* documentPath, const VrelChar* targetPrinter,
                                                  int32_t showFailures, const VrelChar* optionsText) {
    // A C caller cannot handle a C++ exception, so one becomes 0, the same answer as a failed
    // print.
    try {
        FailureDisplay display = showFailures ? FailureDisplay::Show : FailureDisplay::Silent;
        return PrintDocumentFile(documentPath, targetPrinter, display, optionsText) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
