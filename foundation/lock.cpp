// CLock's hand-over. A waiter T appends its lock node to the queue under the
// thread-list lock and waits on its own hand-over event (the CSyncEvent part
// of its CThread). The releaser, under the same lock, makes the first waiter
// the owner and then sets its event. T decides that it owns the lock only by
// reading the owner under the thread-list lock after its wait: a hand-over
// event left set by an earlier cancelled hand-over, or a wake event set by
// Resume or EnableInterrupts, ends the wait early but never passes for a
// hand-over. T then waits again for the time that remains.
#include "foundation/lock.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "foundation/debug_checks.h"
#include "foundation/error_codes.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"
#include "platform/tick_count.h"

namespace {

CThread* RequireCurrentThread() {
  CThread* self = CurrentThread();
  if (self == nullptr) {
    std::fprintf(stderr, "vorn-tallick: CLock used by a thread outside the framework\n");
    std::abort();
  }
  return self;
}

#if VT_DEBUG_CHECKS
[[noreturn]] void AbortNotHeld(const char* call) {
  std::fprintf(stderr, "vorn-tallick: CLock::%s by a thread that does not hold the lock\n", call);
  std::abort();
}
#endif

}  // namespace

CLock::~CLock() {
  CThreadListGuard guard;
  while (m_queue.RemoveHead() != nullptr) {
  }
}

int CLock::Lock(int32_t timeout_ms) {
  if (!IsThreadSystemRunning()) return 0;
  CThread* self = RequireCurrentThread();
  if (m_owner.load(std::memory_order_acquire) == self) {
    m_depth.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    CThread* expected = nullptr;
    if (m_owner.compare_exchange_strong(expected, self, std::memory_order_acq_rel)) return 0;
    {
      CThreadListGuard guard;
      if (m_owner.load(std::memory_order_acquire) == nullptr) continue;
      m_queue.AddTail(&self->m_lockNode);
    }
    for (;;) {
      int32_t remaining = -1;
      if (timeout_ms >= 0) {
        remaining = timeout_ms - platform::TickDiff(platform::GetTickCount(), start);
        if (remaining < 0) remaining = 0;
      }
      int rc;
      try {
        rc = self->CSyncEvent::Wait(remaining);
      } catch (...) {
        CThreadListGuard guard;
        CancelWaitLocked(self);
        throw;
      }
      CThreadListGuard guard;
      if (m_owner.load(std::memory_order_acquire) == self) return 0;
      if (rc == kErrWaitTimedOut ||
          (timeout_ms >= 0 && platform::TickDiff(platform::GetTickCount(), start) >= timeout_ms)) {
        CancelWaitLocked(self);
        return kErrWaitTimedOut;
      }
      // Woken by a stale signal: still queued (only a hand-over or a taken
      // interrupt takes the node out), so wait again.
      assert(self->m_lockNode.List() == &m_queue);
    }
  }
}

void CLock::CancelWaitLocked(CThread* self) {
  if (self->m_lockNode.List() == &m_queue) m_queue.Remove(&self->m_lockNode);
  if (m_owner.load(std::memory_order_acquire) == self) HandOverLocked();
  // A hand-over that came meanwhile set the event; it must not end a later
  // wait for some other lock.
  self->CSyncEvent::Reset();
}

void CLock::Unlock() {
  if (!IsThreadSystemRunning()) return;
#if VT_DEBUG_CHECKS
  // Without this, the release would hand the owner's lock to its first
  // waiter and two threads would run inside it.
  if (!IsHeldByCurrentThread()) AbortNotHeld("Unlock");
#endif
  if (m_depth.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0) return;
  CThreadListGuard guard;
  HandOverLocked();
}

void CLock::HandOverLocked() {
  m_depth.store(1, std::memory_order_relaxed);
  CLinkNode* node = m_queue.RemoveHead();
  if (node == nullptr) {
    m_owner.store(nullptr, std::memory_order_release);
    return;
  }
  CThread* next = static_cast<CThreadNode*>(node)->Payload();
  m_owner.store(next, std::memory_order_release);
  next->CSyncEvent::Set();
}

bool CLock::IsHeldByCurrentThread() const {
  return m_owner.load(std::memory_order_acquire) == CurrentThread();
}

void CLock::AssertHeld() const {
#if VT_DEBUG_CHECKS
  if (IsThreadSystemRunning() && !IsHeldByCurrentThread()) AbortNotHeld("AssertHeld");
#endif
}
