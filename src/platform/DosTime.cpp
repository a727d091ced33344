// Time conversions over the C library's time zone rules.
#include "platform/DosTime.h"

#include <ctime>

namespace {
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochTicks = 116444736000000000LL; // 1970-01-01 in FILETIME ticks

// The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
int64_t TicksOf(const FILETIME* t) { return (int64_t)(((uint64_t)t->dwHighDateTime << 32) | t->dwLowDateTime); }
} // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local) {
        return FALSE;
    }
    int64_t ticks = TicksOf(utc);
    // Whole seconds are enough to look up the zone offset. The fraction stays in `ticks` and is
    // carried into the result.
    time_t seconds = (time_t)((ticks - kUnixEpochTicks) / kTicksPerSecond);
    struct tm parts;
    if (!localtime_r(&seconds, &parts)) {
        return FALSE;
    }
    // The offset is the one in force at that instant, daylight saving included. Two hours east of
    // UTC adds 7200 * 10000000 = 72000000000 ticks.
    int64_t shifted = ticks + (int64_t)parts.tm_gmtoff * kTicksPerSecond;
    if (shifted < 0) {
        return FALSE;
    }
    local->dwLowDateTime = (DWORD)(uint64_t)shifted;
    local->dwHighDateTime = (DWORD)((uint64_t)shifted >> 32);
    return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* dosDate, WORD* dosTime) {
    if (!time || !dosDate || !dosTime) {
        return FALSE;
    }
    // The FILETIME is already in the wanted zone: split it as UTC.
    time_t seconds = (time_t)((TicksOf(time) - kUnixEpochTicks) / kTicksPerSecond);
    struct tm parts;
    if (!gmtime_r(&seconds, &parts)) {
        return FALSE;
    }
    int year = parts.tm_year + 1900;
    // The date word keeps the year in seven bits counted from 1980, so 127 (2107) is the last that
    // fits.
    if (year < 1980 || year > 2107) {
        return FALSE;
    }
    *dosDate = (WORD)(((year - 1980) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
    *dosTime = (WORD)((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
    return TRUE;
}
