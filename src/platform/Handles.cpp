// Kernel handles: closing, kind checks and the per-thread last error.
#include "platform/Handles.h"

// Holds the per-thread last error and treats a HANDLE as the address of its KernelObject.
// ObjectOfHandle reads the kind through that pointer, so a handle must not be used once
// CloseHandle has freed its object.
static thread_local DWORD lastError = ERROR_SUCCESS;

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

KernelObject* ObjectOfHandle(HANDLE handle, KernelObject::Kind kind) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* object = static_cast<KernelObject*>(handle);
    return object->kind == kind ? object : nullptr;
}

BOOL CloseHandle(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    static_cast<KernelObject*>(handle)->CloseHandleShare();
    return TRUE;
}
