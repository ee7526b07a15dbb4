// CIdleCompactionTimer compacts the cache database after ten minutes in
// which no browser request was served: each firing compares the
// requests-served count with the one it saw last time, compacts when they
// are equal, and remembers the count. A busy period thus postpones the
// compaction, and a long quiet one compacts once per ten minutes.
//
// The count and the compaction come in as functions, so the timer knows
// neither the statistics nor the database. Threads: the content cache
// thread only (see timer_list.h).
#ifndef VT_ENGINE_CACHE_IDLE_COMPACTION_TIMER_H_
#define VT_ENGINE_CACHE_IDLE_COMPACTION_TIMER_H_

#include <cstdint>
#include <functional>

#include "engine/cache/timer_list.h"

class CIdleCompactionTimer final : public CTimer {
 public:
  static constexpr uint32_t kPeriod = 600000;  // ten minutes

  // `requests_served` answers the current count; `compact` runs a compacting
  // commit. The count seen so far is taken now.
  CIdleCompactionTimer(std::function<uint32_t()> requests_served, std::function<void()> compact);

  void Fire() override;

  uint32_t LastSeenCount() const { return m_lastSeen; }

 private:
  std::function<uint32_t()> m_requestsServed;
  std::function<void()> m_compact;
  uint32_t m_lastSeen;
};

#endif  // VT_ENGINE_CACHE_IDLE_COMPACTION_TIMER_H_
