/* vrelpdfprint: print documents of many formats on a printer. The library's public C interface. */
#ifndef VRELPDFPRINT_H
#define VRELPDFPRINT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VRELPDFPRINT_API __attribute__((visibility("default")))
#else
#define VRELPDFPRINT_API
#endif

/* Strings are zero-terminated UTF-16. */
#ifdef __cplusplus
typedef char16_t VrelChar;
#else
typedef uint16_t VrelChar;
#endif

/* Enables printing. Call once before VrelPrintFile; may be called again. Always returns 1. */
VRELPDFPRINT_API int32_t VrelPrintInit(void);

/* Prints the document at documentPath on targetPrinter (null: the default printer).
   showFailures non-zero shows failures to the user. optionsText is the print-settings
   string (page ranges, "odd", "fit", "duplex", "2x", "paper=A4", ...) or null.
   Returns 1 when the job was printed, 0 otherwise. */
VRELPDFPRINT_API int32_t VrelPrintFile(const VrelChar* documentPath, const VrelChar* targetPrinter,
                                       int32_t showFailures, const VrelChar* optionsText);

#ifdef __cplusplus
}
#endif

#endif
