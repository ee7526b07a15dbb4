#include "platform/tick_count.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

// Added to the monotonic clock's milliseconds; wraps like the tick count.
std::atomic<uint32_t> g_tick_offset{0};

uint32_t MonotonicMillis() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

uint32_t GetTickCount() {
  return MonotonicMillis() + g_tick_offset.load(std::memory_order_relaxed);
}

void SetTickCountForTesting(uint32_t tick) {
  g_tick_offset.store(tick - MonotonicMillis(), std::memory_order_relaxed);
}

}  // namespace platform
