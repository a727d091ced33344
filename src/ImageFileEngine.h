// The engine of one image file: multi-page TIFFs and animated GIFs give a page per frame.
#pragma once

#include <memory>

#include "ImageSetEngine.h"

// An engine when the file's bytes are an image this program recognises and decodes; else null.
std::unique_ptr<DocEngine> OpenImageFile(const WCHAR* path);
