// CLock is the program's recursive lock. Threads that find it taken queue in
// arrival order and receive it in that order: the releasing thread makes the
// first waiter the owner before it wakes it, so no third thread can slip in
// between. A thread that finds it free takes it with one compare-and-swap.
//
// The wait queue and every hand-over change only under the thread-list lock
// (see thread_system.h); the owner is atomic because the free case and the
// recursion test read it without that lock. Waiting for a CLock is a
// framework wait (framework_wait.h): a store thread gives up the store lock
// meanwhile, and an interrupt ends the wait with CInterruptThread.
//
// While the thread system is not running (before ThreadingInit, after
// ThreadSystemTerm) Lock and Unlock do nothing, so static objects that use a
// CLock work during start-up and exit.
//
// REQUIRES for Lock and Unlock while the thread system runs: the caller is a
// framework thread (CurrentThread() is not null).
#ifndef VT_FOUNDATION_LOCK_H_
#define VT_FOUNDATION_LOCK_H_

#include <atomic>
#include <cstdint>

#include "foundation/link_list.h"
#include "foundation/thread_annotations.h"

class CThread;

class CAPABILITY("CLock") CLock {
 public:
  CLock() = default;
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;
  // Takes every waiter out of the queue without waking it.
  virtual ~CLock();

  // Takes the lock, waiting at most `timeout_ms` (-1: no limit): 0 when the
  // caller holds it (one level deeper when it held it already), 1602 when the
  // time ran out. An interrupt leaves the wait with CInterruptThread. Either
  // way a thread that gave up leaves no trace in the queue, and a lock handed
  // to it meanwhile goes on to the next waiter.
  int Lock(int32_t timeout_ms) TRY_ACQUIRE(0);
  // Lock without a time limit.
  void Lock() ACQUIRE() { (void)Lock(-1); }
  // Leaves one level; at the last one the first waiter becomes the owner.
  // REQUIRES: the caller holds the lock (debug and sanitizer builds abort
  // otherwise; see debug_checks.h).
  void Unlock() RELEASE();

  // Debug and sanitizer builds abort unless the calling thread holds the
  // lock (or the thread system is not running).
  void AssertHeld() const ASSERT_CAPABILITY(this);
  bool IsHeldByCurrentThread() const;

  CThread* OwnerForTesting() const { return m_owner.load(std::memory_order_acquire); }
  int32_t DepthForTesting() const { return m_depth.load(std::memory_order_relaxed); }
  int32_t QueueLengthForTesting() const { return m_queue.Count(); }

 private:
  // Leaves the queue after a time-out or an interrupt; passes the lock on if
  // it was handed over meanwhile. REQUIRES: the thread-list lock.
  void CancelWaitLocked(CThread* self);
  // Gives the lock to the first waiter, or frees it. REQUIRES: the
  // thread-list lock.
  void HandOverLocked();

  std::atomic<CThread*> m_owner{nullptr};
  // Recursion depth: 1 while free and when first taken; changed by the owner,
  // and reset by a hand-over under the thread-list lock.
  std::atomic<int32_t> m_depth{1};
  CLinkList m_queue;  // lock nodes of the waiting threads; thread-list lock
};

#endif  // VT_FOUNDATION_LOCK_H_
