// Waitable objects of the platform (events and semaphores) and the wait for
// one object or the first of two, with a time-out in milliseconds.
//
// One process-wide wait mutex guards the state of every waitable object. A
// waiting thread registers a condition variable of its own on the objects it
// waits for; Set and Release wake the registered waiters, which then look
// again under the mutex. With a few dozen threads in the process one mutex
// costs nothing measurable and rules out lost wake-ups. Time-outs are measured
// on the monotonic clock.
//
// All objects may be used from any thread. An object must not be destroyed
// while a thread waits on it.
#ifndef VT_PLATFORM_WAIT_H_
#define VT_PLATFORM_WAIT_H_

#include <cstdint>

namespace platform {

// Time-out value that waits without limit; any negative value does the same.
inline constexpr int32_t kWaitForever = -1;

enum WaitResult : int {
  kWaitFirst = 0,   // the first (or only) object was ready and was consumed
  kWaitSecond = 1,  // the second object was ready and was consumed
  kWaitTimeout = 2,
};

struct WaitRegistration;

class WaitObject {
 public:
  WaitObject(const WaitObject&) = delete;
  WaitObject& operator=(const WaitObject&) = delete;

 protected:
  WaitObject() = default;
  // REQUIRES: no thread waits on the object.
  virtual ~WaitObject();

  // Both run with the wait mutex held.
  virtual bool IsReadyLocked() const = 0;
  virtual void ConsumeLocked() = 0;

  // Wakes every thread registered on this object. REQUIRES: the wait mutex.
  void WakeWaitersLocked();

  // Scoped holder of the process-wide wait mutex for the derived objects.
  class MutexHolder {
   public:
    MutexHolder();
    ~MutexHolder();
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;
  };

 private:
  friend int WaitForObjects(WaitObject* const* objects, int count, int32_t timeout_ms);
  WaitRegistration* m_waiters = nullptr;  // guarded by the wait mutex
};

// Waits until `object` is ready and consumes it: kWaitFirst, or kWaitTimeout
// when `timeout_ms` passed first (0 only looks, negative waits without limit).
int WaitForObject(WaitObject& object, int32_t timeout_ms);

// Waits until one of the two is ready and consumes only that one: kWaitFirst
// or kWaitSecond (the first when both are ready), or kWaitTimeout.
// REQUIRES: `first` and `second` are different objects.
int WaitForEither(WaitObject& first, WaitObject& second, int32_t timeout_ms);

// The general form behind both: `count` is 1 or 2; returns the index of the
// object consumed or kWaitTimeout.
int WaitForObjects(WaitObject* const* objects, int count, int32_t timeout_ms);

}  // namespace platform

#endif  // VT_PLATFORM_WAIT_H_
