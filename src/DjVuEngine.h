// The DjVu document engine over DjVuLibre: pages in 1/300 inch, hidden text, links, outline and labels.
#pragma once

#include <memory>

#include "DocEngine.h"

class IStream;

// Each returns an opened engine or null.
std::unique_ptr<DocEngine> OpenDjVuFile(const WCHAR* path);
std::unique_ptr<DocEngine> OpenDjVuStream(IStream* stream);

// Page boxes straight from the INFO chunks of a bundled or single-page file, without the
// library. Fills boxes[0..pageCount) and succeeds only when every page was found.
bool ReadDjVuPageSizes(const WCHAR* path, RectDbl* boxes, int pageCount);

// The destination kind of a DjVu link target (UTF-8), and its page for "#N" targets.
TargetKind DjVuLinkKind(const char* target);
int DjVuLinkPage(const char* target);

// The highlight colour of a user annotation as a GDI+ ARGB value: the alpha is scaled down
// to at most 119 and the colour brightened so that the blend over white keeps its look.
uint32_t DjVuHighlightColor(const uint8_t rgba[4]);
