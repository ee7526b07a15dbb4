// DecimalValue reads a number as the C library's atoi does (leading white
// space, a sign, digits; anything else ends it; no digits give 0) for header
// and rule values, but without atoi's undefined overflow: a value beyond the
// 32-bit range saturates. Pure; safe from any thread.
#ifndef VT_ENGINE_HTTP_DECIMAL_VALUE_H_
#define VT_ENGINE_HTTP_DECIMAL_VALUE_H_

#include <cstdint>
#include <cstdlib>
#include <limits>

inline int32_t DecimalValue(const char* text) {
  if (text == nullptr) return 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

#endif  // VT_ENGINE_HTTP_DECIMAL_VALUE_H_
