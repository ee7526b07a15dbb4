// Calendar conversions of the C library, made safe for threads and immune to
// the process locale: UTC fields <-> seconds since 1970 (no time zone or
// summer-time rule involved), local fields for display, and strftime in the
// "C" locale so that a user interface's setlocale cannot translate HTTP dates.
// Every function is safe from any thread.
#ifndef VT_PLATFORM_TIME_CONVERT_H_
#define VT_PLATFORM_TIME_CONVERT_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace platform {

// Seconds since 1970 UTC of the UTC calendar fields; out-of-range fields are
// normalised (day 0 is the last day of the month before). tm_isdst and
// tm_wday/tm_yday are ignored on input.
int64_t UtcFieldsToTime(const std::tm& fields);
// The UTC fields of `time`; false when the year does not fit.
bool TimeToUtcFields(int64_t time, std::tm* fields);
// The local wall-clock fields of `time` in the process's time zone.
bool TimeToLocalFields(int64_t time, std::tm* fields);

// strftime in the "C" locale. Returns the bytes written without the zero,
// 0 when the result did not fit (the buffer then holds "").
// REQUIRES: buffer holds `size` bytes, size > 0.
size_t FormatTimeC(char* buffer, size_t size, const char* format, const std::tm& fields);

// Seconds since 1970 UTC from the system's wall clock.
int64_t WallClockNow();
// Makes WallClockNow() answer `now` from here on (it goes on counting).
void SetWallClockForTesting(int64_t now);

// Switches the process's time zone (the TZ variable), e.g. "Europe/Berlin",
// "America/New_York", "UTC"; null restores the zone the process started with.
// REQUIRES: no other thread converts local times meanwhile.
void SetTimeZoneForTesting(const char* tz);

}  // namespace platform

#endif  // VT_PLATFORM_TIME_CONVERT_H_
