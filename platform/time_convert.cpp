/*
 * Wraps the C library's reentrant calendar calls and lets tests shift the clock and zone. The UTC
 * conversions do not consult TZ, while local fields follow the process-wide zone that
 * SetTimeZoneForTesting switches. The wall clock is time() plus an atomic offset.
 */
#include "platform/time_convert.h"

#include <locale.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
namespace {

std::atomic<int64_t> gWallClockOffset{0};

locale_t CLocale() {
  // Created once, never freed: it is used until the process ends.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

}  // namespace

int64_t UtcFieldsToTime(const std::tm& fields) {
  // timegm normalises its argument in place, so it works on a copy.
  std::tm copy = fields;
  copy.tm_isdst = 0;
  return static_cast<int64_t>(timegm(&copy));
}

bool TimeToUtcFields(int64_t time, std::tm* fields) {
  const time_t t = static_cast<time_t>(time);
  return gmtime_r(&t, fields) != nullptr;
}

bool TimeToLocalFields(int64_t time, std::tm* fields) {
  const time_t t = static_cast<time_t>(time);
  return localtime_r(&t, fields) != nullptr;
}

size_t FormatTimeC(char* buffer, size_t size, const char* format, const std::tm& fields) {
  locale_t c_locale = CLocale();
  size_t written = c_locale != static_cast<locale_t>(0) ? strftime_l(buffer, size, format, &fields, c_locale)
                                                        : strftime(buffer, size, format, &fields);
  // strftime leaves the buffer's contents unspecified when the result does not fit.
  if (written == 0) buffer[0] = '\0';
  return written;
}

int64_t WallClockNow() {
  return static_cast<int64_t>(::time(nullptr)) + gWallClockOffset.load(std::memory_order_relaxed);
}

void SetWallClockForTesting(int64_t now) {
  // Stores a difference so the clock keeps running: 5000 set at real time 1000000 gives an offset
  // of -995000.
  gWallClockOffset.store(now - static_cast<int64_t>(::time(nullptr)), std::memory_order_relaxed);
}

void SetTimeZoneForTesting(const char* tz) {
  static std::mutex lock;
  static std::once_flag saved;
  static std::optional<std::string> original;
  std::lock_guard<std::mutex> guard(lock);
  // Runs on the first call alone; saving later would capture a zone set by a test.
  std::call_once(saved, [] {
    if (const char* now = getenv("TZ")) original = now;
  });
  if (tz != nullptr) {
    setenv("TZ", tz, 1);
  } else if (original) {
    setenv("TZ", original->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // localtime_r need not reread TZ by itself.
  tzset();
}

}  // namespace platform
