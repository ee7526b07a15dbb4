// 32-bit atomic primitives of the platform: one locked compare-exchange and an
// add built on it. Every field that these touch is a std::atomic<int32_t>, so
// plain reads of it elsewhere are well defined.
#ifndef VT_PLATFORM_ATOMIC_H_
#define VT_PLATFORM_ATOMIC_H_

#include <atomic>
#include <cstdint>

namespace platform {

// Returns true when *word held `expected` and now holds `desired`.
inline bool CompareExchange32(std::atomic<int32_t>* word, int32_t expected, int32_t desired) {
  return word->compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                       std::memory_order_acquire);
}

// Adds `delta` and returns the new value.
inline int32_t AtomicAdd32(std::atomic<int32_t>* word, int32_t delta) {
  return word->fetch_add(delta, std::memory_order_acq_rel) + delta;
}

}  // namespace platform

#endif  // VT_PLATFORM_ATOMIC_H_
