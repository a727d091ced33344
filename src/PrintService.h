// The print-file driver behind the library's entry points.
#pragma once

#include <cstdint>

#include "DocEngine.h"

// Bit of PermissionMask that allows printing.
constexpr uint32_t Permission_Print = 0x10;
// Process-wide; 0x1000000 until VrelPrintInit sets every bit.
extern uint32_t PermissionMask;

enum SheetKind : int32_t {
    SheetKind_Other = 0,
    SheetKind_A4 = 1,
    SheetKind_A3 = 2,
    SheetKind_A5 = 3,
    SheetKind_Letter = 4,
    SheetKind_Legal = 5,
    SheetKind_Tabloid = 6,
    SheetKind_Statement = 7,
};

// Whether failures are shown to the user.
enum class FailureDisplay { Silent, Show };

// The password dialog for encrypted documents PrintDocumentFile opens (null: none, the
// default); process-wide, set by the program before it prints. Not owned.
void SetPrintPasswordUI(PasswordUI* passwordUI);
// Resolves the path, opens an engine for it and prints it with PrintFileToPrinter.
bool PrintDocumentFile(const WCHAR* path, const WCHAR* printerName, FailureDisplay display, const WCHAR* settings);
// The driver: permission, printer, device mode, paper, settings, job. `engine` may be null.
bool PrintFileToPrinter(DocEngine* engine, const WCHAR* printerName, FailureDisplay display, const WCHAR* settings);
// The spooler's default printer, or null.
OwnedWStr QueryDefaultPrinter();
// DMPAPER code of the standard sheet page 1 matches, or 0.
int16_t DocumentPaperCode(DocEngine& engine);
// Sides in inches, in either order.
SheetKind ClassifySheet(double a, double b);
