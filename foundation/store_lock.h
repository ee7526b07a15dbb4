// The store lock: the one recursive lock under which store threads run, one
// at a time (store_thread.h). It hands itself over in arrival order: a thread
// that releases it and asks again queues behind the threads already waiting,
// so loops that give the lock up with Sleep(0) until others have finished
// make progress.
//
// The owner is the CThread that holds it (null while free); a thread that
// the framework does not know (no CThread) is told apart by an owner token
// of its own. Depth counts the levels held by the owner.
//
// Threads: every member may be called from any thread; Unlock, ReleaseAll
// REQUIRE that the caller owns the lock.
#ifndef VT_FOUNDATION_STORE_LOCK_H_
#define VT_FOUNDATION_STORE_LOCK_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CThread;

class CStoreLock {
 public:
  CStoreLock() = default;
  CStoreLock(const CStoreLock&) = delete;
  CStoreLock& operator=(const CStoreLock&) = delete;

  // Takes one level; waits in arrival order while another thread holds it.
  void Lock();
  // Gives one level back; at depth 0 the next waiter gets it.
  // REQUIRES: the calling thread owns the lock.
  void Unlock();
  // Gives every level back at once and returns how many were held; 0 (and
  // nothing happens) when the calling thread does not own the lock.
  int32_t ReleaseAll();
  // Takes the lock back with `depth` levels (nothing for 0), as a waiting
  // thread after ReleaseAll.
  void Reacquire(int32_t depth);

  bool HeldByCurrentThread() const;
  // The owning thread (null while free or held by a thread without CThread).
  CThread* Owner() const { return m_ownerThread.load(std::memory_order_acquire); }
  int32_t Depth() const { return m_depth.load(std::memory_order_acquire); }
  // Threads queued for the lock now (a snapshot).
  int32_t WaitingCountForTesting() const;

 private:
  // A thread queued for the lock, on its own stack: each has its own
  // condition, so a hand-over wakes only the thread whose turn it is.
  struct Waiter {
    uint64_t ticket;
    std::condition_variable turn;
    Waiter* next = nullptr;
  };

  void Acquire(int32_t depth);
  // Frees the lock and wakes the next waiter. REQUIRES: m_mutex is held.
  void HandOverLocked();

  mutable std::mutex m_mutex;
  uint64_t m_nextTicket = 0;   // guarded by m_mutex
  uint64_t m_nowServing = 0;   // guarded by m_mutex
  // The queued threads in ticket order (guarded by m_mutex).
  Waiter* m_firstWaiter = nullptr;
  Waiter* m_lastWaiter = nullptr;
  std::atomic<const void*> m_ownerToken{nullptr};
  std::atomic<CThread*> m_ownerThread{nullptr};
  std::atomic<int32_t> m_depth{0};
};

// The process-wide store lock; made at first use, never destroyed.
CStoreLock& StoreLock();

#endif  // VT_FOUNDATION_STORE_LOCK_H_
