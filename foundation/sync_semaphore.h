// CSyncSemaphore is the framework's counting semaphore (maximum 0x7FFFFFFF)
// with a framework wait (framework_wait.h). Safe from any thread.
#ifndef VT_FOUNDATION_SYNC_SEMAPHORE_H_
#define VT_FOUNDATION_SYNC_SEMAPHORE_H_

#include <atomic>
#include <cstdint>

#include "platform/semaphore.h"

class CSyncSemaphore {
 public:
  explicit CSyncSemaphore(int32_t initial);
  CSyncSemaphore(const CSyncSemaphore&) = delete;
  CSyncSemaphore& operator=(const CSyncSemaphore&) = delete;
  virtual ~CSyncSemaphore();

  // Adds one count (none beyond the maximum).
  void Release() { m_semaphore.Release(1); }
  // Takes one count, waiting at most `timeout_ms` (-1: no limit): 0, or 1602
  // on time-out. May throw CInterruptThread.
  int Wait(int32_t timeout_ms);
  int32_t GetWaiterCount() const { return m_waiters.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> m_waiters{0};
  platform::Semaphore m_semaphore;
};

#endif  // VT_FOUNDATION_SYNC_SEMAPHORE_H_
