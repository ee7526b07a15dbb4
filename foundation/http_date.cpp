// One time scale everywhere: seconds since 1970 UTC. Parsed header dates go
// through timegm, never through the local-time conversion, so that a date
// parsed, stored, formatted back and compared with GmtNow is right in every
// time zone and across summer-time changes.
#include "foundation/http_date.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/tick_count.h"
#include "platform/time_convert.h"

namespace {

// Digit runs come from servers; they stop growing here instead of overflowing.
constexpr int kDigitRunLimit = 100000;
constexpr uint32_t kGmtNowCacheMs = 500;

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The GmtNow cache: value in the high half, the tick of its computation in
// the low half, so that readers always see a matching pair. 0 = empty.
std::atomic<uint64_t> gGmtNowCache{0};

}  // namespace

int MonthIndex(const char* text) {
  if (text == nullptr) return -1;
  const char c1 = text[0];
  const char c2 = c1 != 0 ? text[1] : 0;
  const char c3 = c2 != 0 ? text[2] : 0;
  switch (c1) {
    case 'J':
      if (c2 == 'a') return 0;
      return c3 == 'l' ? 6 : 5;
    case 'F':
      return c2 == 'e' ? 1 : -1;
    case 'M':
      if (c2 != 'a') return -1;
      return c3 == 'y' ? 4 : 2;
    case 'A':
      return c2 == 'p' ? 3 : 7;
    case 'S':
      return c2 == 'e' ? 8 : -1;
    case 'O':
      return 9;
    case 'N':
      return (c2 == 'o' && c3 == 'v') ? 10 : -1;
    case 'D':
      return (c2 == 'e' && c3 == 'c') ? 11 : -1;
    default:
      return -1;
  }
}

int WeekdayIndex(const char* text) {
  if (text == nullptr) return -1;
  const char c2 = text[0] != 0 ? text[1] : 0;
  switch (text[0]) {
    case 'S':
      return c2 == 'u' ? 0 : 6;
    case 'M':
      return 1;
    case 'T':
      return c2 == 'u' ? 2 : 4;
    case 'W':
      return 3;
    case 'F':
      return 5;
    default:
      return -1;
  }
}

int32_t ParseHTTPDate(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int year = 1970, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool hour_seen = false, minute_seen = false, year_seen = false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    if (IsDigit(*p)) {
      const unsigned char* run = p;
      int n = 0;
      for (; IsDigit(*p); ++p) n = std::min(n * 10 + (*p - '0'), kDigitRunLimit);
      const unsigned char next = *p;
      // "06-Nov-05": a two-digit year after "Mon-" (RFC 850 after 1999).
      const bool after_month_dash = run - reinterpret_cast<const unsigned char*>(text) >= 2 &&
                                    run[-1] == '-' && IsLetter(run[-2]) && p - run == 2;
      if (n >= 60) {
        year = n >= 100 ? n : 1900 + n;
        year_seen = true;
      } else if (next == '-') {
        day = n;
      } else if (next == ':') {
        if (!hour_seen) {
          hour = n;
          hour_seen = true;
        } else if (!minute_seen) {
          minute = n;
          minute_seen = true;
        } else {
          second = n;
        }
      } else if (after_month_dash && !year_seen) {
        year = n < 50 ? 2000 + n : 1900 + n;
        year_seen = true;
      } else if (minute_seen) {
        second = n;
      } else {
        day = n;
      }
    } else if (IsLetter(*p)) {
      const int m = MonthIndex(reinterpret_cast<const char*>(p));
      if (m != -1) month = m;
      while (IsLetter(*p)) ++p;
    } else {
      ++p;
    }
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return ClampDate(platform::UtcFieldsToTime(fields));
}

char* FormatHTTPDate(char* buffer, int64_t time, int local) {
  std::tm fields{};
  size_t written = 0;
  if (local == 0) {
    if (platform::TimeToUtcFields(time, &fields)) {
      written = platform::FormatTimeC(buffer, kHTTPDateSize, "%a, %d %b %Y %H:%M:%S GMT", fields);
    } else if (platform::TimeToLocalFields(time, &fields)) {
      written = platform::FormatTimeC(buffer, kHTTPDateSize, "%a, %d %b %Y %H:%M:%S", fields);
    }
  } else if (platform::TimeToLocalFields(time, &fields)) {
    written = platform::FormatTimeC(buffer, kHTTPDateSize, "%a, %d %b %Y %H:%M:%S", fields);
  }
  if (written == 0) {
    std::snprintf(buffer, kHTTPDateSize, "Unknown time %llX", static_cast<unsigned long long>(time));
  }
  return buffer;
}

int32_t AdjustTimeZone(int32_t time) { return time; }

int32_t GmtNow() {
  const uint32_t tick = platform::GetTickCount();
  const uint64_t cached = gGmtNowCache.load(std::memory_order_relaxed);
  // Unsigned elapsed time: right across the tick count's wrap.
  if (cached != 0 && tick - static_cast<uint32_t>(cached) <= kGmtNowCacheMs)
    return static_cast<int32_t>(static_cast<uint32_t>(cached >> 32));
  const int32_t now = ClampDate(platform::WallClockNow());
  gGmtNowCache.store((static_cast<uint64_t>(static_cast<uint32_t>(now)) << 32) | tick,
                     std::memory_order_relaxed);
  return now;
}

int32_t ClampDate(int64_t seconds) {
  if (seconds > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (seconds < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(seconds);
}

int32_t DateAddSaturated(int32_t date, int64_t delta) {
  // Deltas beyond +-2^62 cannot come from 32-bit dates; keep the sum defined.
  constexpr int64_t kLimit = int64_t{1} << 62;
  if (delta > kLimit) delta = kLimit;
  if (delta < -kLimit) delta = -kLimit;
  return ClampDate(static_cast<int64_t>(date) + delta);
}
