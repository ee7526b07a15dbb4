// The foundation's two atomic primitives, used for reference counts, pool
// stacks, thread numbers and the lock's free case.
#ifndef VT_FOUNDATION_ATOMIC_OPS_H_
#define VT_FOUNDATION_ATOMIC_OPS_H_

#include "platform/atomic.h"

// One locked compare-exchange of a 32-bit word: 1 when the word held
// `expected` and now holds `desired`, else 0.
inline int CompareAndSwap(std::atomic<int32_t>* word, int32_t expected, int32_t desired) {
  return platform::CompareExchange32(word, expected, desired) ? 1 : 0;
}

// Adds `delta` to the word; returns the new value.
inline int32_t AtomicAdd(std::atomic<int32_t>* word, int32_t delta) {
  return platform::AtomicAdd32(word, delta);
}

#endif  // VT_FOUNDATION_ATOMIC_OPS_H_
