// GDI objects and calls over plain memory.
#include "platform/Gdi.h"

GdiBitmap::~GdiBitmap() = default;
DeviceContext::~DeviceContext() = default;
int DeviceContext::DeviceCaps(int) const { return 0; }
BOOL DeviceContext::StretchFromBitmap(const GdiBitmap&, int, int, int, int, int, int, int, int, DWORD) { return FALSE; }
int DeviceContext::BeginDocument(const DOCINFOW*) { return 0; }
int DeviceContext::BeginPage() { return 0; }
int DeviceContext::FinishPage() { return 0; }
int DeviceContext::FinishDocument() { return 0; }
int DeviceContext::AbortDocument() { return 0; }
