/*
 * Detects a quiet period by comparing two readings of a request count for equality.
 */
#include "engine/cache/idle_compaction_timer.h"

#include <utility>

// m_lastSeen is filled by calling m_requestsServed, so it must stay declared after it.
CIdleCompactionTimer::CIdleCompactionTimer(std::function<uint32_t()> requests_served,
                                           std::function<void()> compact)
    : CTimer(kPeriod),
      m_requestsServed(std::move(requests_served)),
      m_compact(std::move(compact)),
      m_lastSeen(m_requestsServed()) {}

void CIdleCompactionTimer::Fire() {
  if (m_requestsServed() == m_lastSeen) m_compact();
  // Read afresh after the compaction, so requests served while it ran do not postpone the next
  // one.
  m_lastSeen = m_requestsServed();
}
