// Lets MuPDF find fonts a PDF names but does not embed, through fontconfig.
#pragma once

#include <mupdf/fitz.h>

// Installs the loaders for named base fonts and for CJK fonts in ctx's font settings. A named
// font is taken only when fontconfig has that very family; otherwise MuPDF's built-in fonts stay
// the fallback, as they do for every font fontconfig cannot supply.
void InstallSystemFontLoader(fz_context* ctx);
