// The dates of HTTP headers and the current time, on one scale: seconds since
// 1970 UTC (a true time, independent of the process's time zone and of summer
// time), kept in 32 bits because page records store them in 32-bit fields.
// Values beyond the 32-bit range are clamped: after 2038 to INT32_MAX, before
// 1901 to INT32_MIN.
//
// All functions are safe from any thread. GmtNow keeps a process-wide cache
// (atomics); a race only recomputes the same value.
#ifndef VT_FOUNDATION_HTTP_DATE_H_
#define VT_FOUNDATION_HTTP_DATE_H_

#include <cstddef>
#include <cstdint>

// Size of a FormatHTTPDate buffer, terminating zero included.
constexpr size_t kHTTPDateSize = 40;

// Month 0-11 from the first letters of an English month name (case-sensitive,
// "Jan".."Dec"), else -1. Null gives -1.
int MonthIndex(const char* text);
// Day of the week 0-6 (Sunday 0) from the first letters of an English day
// name, else -1. Null gives -1.
int WeekdayIndex(const char* text);

// Lenient date parser for header values: reads the RFC 1123, RFC 850 and
// asctime forms and reorderings of their tokens. Digit runs are read as
// numbers: 100 or more is the year, 60-99 the year 1900+N; below 60, N
// followed by "-" is the day, N followed by ":" the hour, then the minute;
// any other N is the second once a minute was seen, else the day. Month names
// set the month; other words are ignored. Missing fields: 1970, January, day
// 0 (which normalises to 31 December of the year before), 00:00:00.
// An empty or null text gives 0.
int32_t ParseHTTPDate(const char* text);

// Writes `time` (seconds since 1970 UTC) as "Sun, 06 Nov 1994 08:49:37 GMT",
// or with `local` non-zero as the local wall-clock time without the zone:
// "Sun, 06 Nov 1994 09:49:37". English names whatever the process locale.
// Writes at most kHTTPDateSize bytes, zero included, and returns `buffer`.
// REQUIRES: buffer holds kHTTPDateSize bytes.
char* FormatHTTPDate(char* buffer, int64_t time, int local);

// Turns a value of the date scale into a true time for FormatHTTPDate. The
// scale is true UTC already, so this is the identity; it is kept so that the
// conversion stays written at each place that formats a stored date.
int32_t AdjustTimeZone(int32_t time);

// The current time on the date scale, cached for 500 ms of tick count (the
// cache survives the tick count's 49.7-day wrap).
int32_t GmtNow();

// Clamps a 64-bit seconds value into the 32-bit date range.
int32_t ClampDate(int64_t seconds);
// date + delta, saturating at the ends of the 32-bit range, for expiry sums
// such as now + (expires - date): compute the delta in 64 bits.
int32_t DateAddSaturated(int32_t date, int64_t delta);

#endif  // VT_FOUNDATION_HTTP_DATE_H_
