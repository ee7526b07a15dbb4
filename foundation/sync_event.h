// CSyncEvent is the framework's event: manual or auto reset, and a Wait that
// is a framework wait (framework_wait.h), so it releases the store lock and
// takes interrupts. Every CThread is also a CSyncEvent: that one is its
// hand-over event, set when a CLock is handed to it. Safe from any thread.
#ifndef VT_FOUNDATION_SYNC_EVENT_H_
#define VT_FOUNDATION_SYNC_EVENT_H_

#include <atomic>
#include <cstdint>

#include "platform/event.h"

class CSyncEvent {
 public:
  // Manual reset when `auto_reset` is 0; signalled at once when
  // `initially_set` is not 0.
  CSyncEvent(int initially_set, int auto_reset);
  CSyncEvent(const CSyncEvent&) = delete;
  CSyncEvent& operator=(const CSyncEvent&) = delete;
  virtual ~CSyncEvent();

  void Set() { m_event.Set(); }
  void Reset() { m_event.Reset(); }
  // Waits at most `timeout_ms` (-1: no limit): 0, or 1602 on time-out. May
  // throw CInterruptThread.
  int Wait(int32_t timeout_ms);
  // 1 when signalled, else 0; leaves the signal in place.
  int IsSet() const { return m_event.IsSet() ? 1 : 0; }
  int32_t GetWaiterCount() const { return m_waiters.load(std::memory_order_relaxed); }

  platform::Event& PlatformEvent() { return m_event; }

 private:
  std::atomic<int32_t> m_waiters{0};
  platform::Event m_event;
};

#endif  // VT_FOUNDATION_SYNC_EVENT_H_
