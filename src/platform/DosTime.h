// FILETIME to local time and to the DOS date/time pair that ZIP headers carry.
#pragma once

#include "platform/WinTypes.h"

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
// DOS dates cover 1980 to 2107; other times fail.
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dosDate, WORD* dosTime);
