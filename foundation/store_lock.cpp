// A ticket lock: each thread that must wait draws the next ticket and takes
// the lock when the ticket being served is its own and the lock is free.
// Tickets advance only when the lock becomes free, so the order of arrival is
// the order of hand-over and no late thread can slip in between. A waiting
// thread sleeps on a condition of its own, queued in ticket order, and a
// release wakes just the next one: with many store threads, waking them all
// at every hand-over cost more than the work they did under the lock.
#include "foundation/store_lock.h"

#include <cassert>

#include "foundation/thread.h"

namespace {

// A distinct address per OS thread identifies the owner even on threads
// without a CThread.
const void* CallerToken() {
  thread_local char token;
  return &token;
}

}  // namespace

void CStoreLock::Acquire(int32_t depth) {
  const void* me = CallerToken();
  if (m_ownerToken.load(std::memory_order_acquire) == me) {
    m_depth.fetch_add(depth, std::memory_order_acq_rel);
    return;
  }
  std::unique_lock<std::mutex> hold(m_mutex);
  const uint64_t ticket = m_nextTicket++;
  if (m_nowServing != ticket || m_ownerToken.load(std::memory_order_relaxed) != nullptr) {
    Waiter waiter{ticket, {}, nullptr};
    if (m_lastWaiter != nullptr) {
      m_lastWaiter->next = &waiter;
    } else {
      m_firstWaiter = &waiter;
    }
    m_lastWaiter = &waiter;
    waiter.turn.wait(hold, [&] {
      return m_nowServing == ticket && m_ownerToken.load(std::memory_order_relaxed) == nullptr;
    });
    // Tickets are served in order, so the thread served is the first queued.
    assert(m_firstWaiter == &waiter);
    m_firstWaiter = waiter.next;
    if (m_firstWaiter == nullptr) m_lastWaiter = nullptr;
  }
  m_ownerToken.store(me, std::memory_order_release);
  m_ownerThread.store(CurrentThread(), std::memory_order_release);
  m_depth.store(depth, std::memory_order_release);
}

void CStoreLock::HandOverLocked() {
  m_ownerThread.store(nullptr, std::memory_order_release);
  m_ownerToken.store(nullptr, std::memory_order_release);
  ++m_nowServing;
  if (m_firstWaiter != nullptr && m_firstWaiter->ticket == m_nowServing) {
    m_firstWaiter->turn.notify_one();
  }
}

void CStoreLock::Lock() { Acquire(1); }

void CStoreLock::Reacquire(int32_t depth) {
  if (depth > 0) Acquire(depth);
}

void CStoreLock::Unlock() {
  assert(HeldByCurrentThread());
  if (m_depth.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::lock_guard<std::mutex> hold(m_mutex);
  HandOverLocked();
}

int32_t CStoreLock::ReleaseAll() {
  if (!HeldByCurrentThread()) return 0;
  int32_t depth = m_depth.exchange(0, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> hold(m_mutex);
  HandOverLocked();
  return depth;
}

bool CStoreLock::HeldByCurrentThread() const {
  return m_ownerToken.load(std::memory_order_acquire) == CallerToken();
}

int32_t CStoreLock::WaitingCountForTesting() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  uint64_t queued = m_nextTicket - m_nowServing;
  // The holder drew a ticket too unless it took the lock by recursion.
  if (m_ownerToken.load(std::memory_order_relaxed) != nullptr && queued > 0) --queued;
  return static_cast<int32_t>(queued);
}

CStoreLock& StoreLock() {
  static CStoreLock* lock = new CStoreLock();  // outlives every thread at exit
  return *lock;
}
