// A directory of image files as a document: one page per image, in natural name order.
#pragma once

#include <memory>

#include "ImageSetEngine.h"

// Null when the directory cannot be listed or holds no image file.
std::unique_ptr<DocEngine> OpenImageFolder(const WCHAR* directoryPath);
