/*
 * Pairs a recursive mutex with a nesting depth, so the outermost entry records the owner and the
 * matching exit clears it.
 */
#include "platform/critical_section.h"

#include "platform/thread.h"

namespace platform {

CriticalSection::CriticalSection() = default;
CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter() {
  m_mutex.lock();
  if (m_depth++ == 0) m_owner.store(CurrentOsThreadId(), std::memory_order_relaxed);
}

void CriticalSection::Leave() {
  // Must precede the unlock; done later, it could erase the next holder's id.
  if (--m_depth == 0) m_owner.store(0, std::memory_order_relaxed);
  m_mutex.unlock();
}

bool CriticalSection::TryEnter() {
  if (!m_mutex.try_lock()) return false;
  if (m_depth++ == 0) m_owner.store(CurrentOsThreadId(), std::memory_order_relaxed);
  return true;
}

bool CriticalSection::IsHeldByCurrentThread() const {
  // Relaxed order suffices because only the calling thread stores its own id.
  return m_owner.load(std::memory_order_relaxed) == CurrentOsThreadId();
}

}  // namespace platform
