// CLockGuard holds a CLock for the length of a scope. It is built around a
// successful Lock without a time limit (which can throw CInterruptThread, in
// which case no guard exists); Unlock lets go early and the destructor then
// does nothing. A guard belongs to the thread that made it.
#ifndef VT_FOUNDATION_LOCK_GUARD_H_
#define VT_FOUNDATION_LOCK_GUARD_H_

#include "foundation/lock.h"
#include "foundation/thread_annotations.h"

class SCOPED_CAPABILITY CLockGuard {
 public:
  explicit CLockGuard(CLock& lock) ACQUIRE(lock) : m_lock(&lock) {
    lock.Lock();
    m_held = true;
  }
  // A null lock makes a guard that holds nothing.
  explicit CLockGuard(CLock* lock) ACQUIRE(lock) : m_lock(lock) {
    if (lock != nullptr) {
      lock->Lock();
      m_held = true;
    }
  }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;
  ~CLockGuard() RELEASE() { Unlock(); }

  void Unlock() RELEASE() {
    if (m_lock != nullptr && m_held) m_lock->Unlock();
    m_lock = nullptr;
    m_held = false;
  }

 private:
  CLock* m_lock;
  bool m_held = false;
};

#endif  // VT_FOUNDATION_LOCK_GUARD_H_
