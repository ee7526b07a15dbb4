// CTimerList holds the content cache thread's periodic timers in due order,
// and CTimer is what it holds: a period in milliseconds and the tick at
// which the timer is next due. Each pass of the thread's loop runs at most
// one due timer (RunDue), which then goes back into the list with the period
// its Fire chose.
//
// Ticks wrap every 49.7 days, so every comparison goes through TickDiff and
// every period stays below 2^31 ms (ClampPeriod).
//
// Ownership and threads: the list never owns its timers. The content cache
// thread makes its timers, adds them, runs them and deletes them when it
// leaves its loop; a deleted timer leaves its list. Both belong to that one
// thread and have no lock.
#ifndef VT_ENGINE_CACHE_TIMER_LIST_H_
#define VT_ENGINE_CACHE_TIMER_LIST_H_

#include <atomic>
#include <cstdint>

#include "foundation/link_list.h"

class CTimer : public CLinkNode {
 public:
  // The longest period a timer may have: due ticks are compared through
  // their signed distance.
  static constexpr uint32_t kMaxPeriod = 0x7FFFFFFF;

  explicit CTimer(uint32_t period);
  // Leaves its list (through the list's Remove, which keeps its next-due
  // tick right).
  ~CTimer() override;

  // The timer's work. May change the period (SetPeriod), from which the
  // list computes the next due tick.
  virtual void Fire() = 0;

  uint32_t Period() const { return m_period; }
  void SetPeriod(uint32_t period);
  uint32_t DueTick() const { return m_dueTick; }

  // Timers alive in the process, for the tests that check that none is
  // left behind.
  static int32_t LiveCountForTesting() { return s_live.load(std::memory_order_relaxed); }

 private:
  friend class CTimerList;
  uint32_t m_period;
  uint32_t m_dueTick = 0;
  static std::atomic<int32_t> s_live;
};

// `ms` (any width) as a timer period: at most CTimer::kMaxPeriod.
uint32_t ClampPeriod(uint64_t ms);

class CTimerList : public CLinkList {
 public:
  CTimerList() = default;
  ~CTimerList() override;

  // Due tick = now + period; the timer goes before the first timer due
  // strictly later, so timers due at the same tick run in the order they
  // were added. REQUIRES: `timer` is in no list.
  void Add(CTimer* timer);
  // Takes a timer out (0 when it was in no list); the next-due tick follows.
  int Remove(CLinkNode* node) override;
  // When the first timer is due: fires it, takes it out and adds it again
  // with its (possibly new) period. Answers the timer that fired, or null.
  CTimer* RunDue();
  // Deletes every timer in the list.
  void DeleteAll();

  // The first timer's due tick; 0 for an empty list.
  uint32_t NextDueTick() const { return m_nextDue; }

 private:
  void UpdateNextDue();

  uint32_t m_nextDue = 0;
};

#endif  // VT_ENGINE_CACHE_TIMER_LIST_H_
