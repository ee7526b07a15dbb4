/*
 * Keeps a count from 0 to m_maximum under one mutex; Release adds and wakes waiters, TryConsume
 * takes one without waiting for it.
 */
#include "platform/semaphore.h"

#include <cassert>

namespace platform {

Semaphore::Semaphore(int32_t initial, int32_t maximum) : m_maximum(maximum), m_count(initial) {
  assert(initial >= 0 && initial <= maximum);
}

Semaphore::~Semaphore() = default;

bool Semaphore::Release(int32_t count) {
  MutexHolder hold;
  // Subtracting avoids the overflow that m_count + count could reach near 0x7FFFFFFF.
  if (count <= 0 || count > m_maximum - m_count) return false;
  m_count += count;
  WakeWaitersLocked();
  return true;
}

bool Semaphore::TryConsume() {
  MutexHolder hold;
  if (m_count <= 0) return false;
  --m_count;
  return true;
}

int32_t Semaphore::CountForTesting() const {
  MutexHolder hold;
  return m_count;
}

}  // namespace platform
