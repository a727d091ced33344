// Test-only entry point of the printer device context: how a device mode becomes job settings.
#pragma once

#include "platform/PrinterDC.h"

// Resolves a device mode against a printer's capabilities, as the device context does when
// it is created. The tests check every field on tables of device modes without a spooler.
JobSettings ResolveJobSettings(const PrinterCapabilities& capabilities, const DEVMODEW* devMode);
