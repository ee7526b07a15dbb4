// The 32-bit millisecond tick count: milliseconds since an arbitrary start,
// wrapping after about 49.7 days, from a monotonic clock. Tests can move its
// origin to run near the wrap. Compare ticks only through TickDiff.
#ifndef VT_PLATFORM_TICK_COUNT_H_
#define VT_PLATFORM_TICK_COUNT_H_

#include <cstdint>

namespace platform {

uint32_t GetTickCount();

// Signed distance from `from` to `to`, right across the wrap as long as the
// two are less than 2^31 ms apart. Positive when `to` is later.
inline int32_t TickDiff(uint32_t to, uint32_t from) {
  return static_cast<int32_t>(to - from);
}

// Makes GetTickCount() answer `tick` now (it goes on counting from there).
void SetTickCountForTesting(uint32_t tick);

}  // namespace platform

#endif  // VT_PLATFORM_TICK_COUNT_H_
