// A thread object's life: constructed (in the all-threads list; counted
// unless adopted or made with kNotCounted) -> Start -> ThreadEntry runs Run ->
// ended (state 2, in the finished list) -> destroyed by the system thread.
// An interrupt moves the thread to the interrupted list when it is taken.
// The lists and the lock nodes change only under the thread-list lock; the
// counters (interrupt request, hold count, suspend count) are atomic.
#include "foundation/thread.h"

#include <cassert>

#include "foundation/atomic_ops.h"
#include "foundation/error_codes.h"
#include "foundation/framework_wait.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/thread_system.h"
#include "platform/thread.h"

namespace tsi = thread_system_internal;

CThread::CThread(const char* name, uint32_t stack_size, uint32_t flags, ThreadEntryFunction entry,
                 void* argument)
    : CSyncEvent(/*initially_set=*/0, /*auto_reset=*/1),
      m_name(name),
      m_entry(entry),
      m_argument(argument),
      m_stackSize(stack_size) {
  if (!IsThreadSystemRunning()) ThreadSystemInit();
  {
    CThreadListGuard guard;
    tsi::AddToAllLocked(&m_listNode);
  }
  m_number = tsi::DrawThreadNumber();
  if ((flags & (kAdoptAsMain | kAdopt)) != 0) {
    if ((flags & kAdoptAsMain) != 0) {
      // The object replaced leaves its thread's current-thread pointer in
      // its destructor, so it goes before this one takes the pointer.
      delete tsi::ReplaceMainThread(this);
    }
    m_stackSize = 0;
    m_osThreadId.store(platform::CurrentOsThreadId(), std::memory_order_release);
    platform::SetCurrentThreadSlot(this);
  } else if ((flags & kNotCounted) == 0) {
    m_counted = true;
    tsi::AddRunning(1);
  }
}

CThread::~CThread() {
  if (!m_counted) {
    CThread::OnExit();
    if (platform::GetCurrentThreadSlot() == this) platform::SetCurrentThreadSlot(nullptr);
  } else if (!m_started) {
    // A counted thread that never ran would hold the shut-down drain for
    // its whole bound.
    tsi::AddRunning(-1);
  }
  tsi::ForgetMainThread(this);
  CThreadListGuard guard;
  if (CLinkList* list = m_listNode.List()) list->Remove(&m_listNode);
  if (CLinkList* list = m_lockNode.List()) list->Remove(&m_lockNode);
}

void CThread::Start() {
  assert(!m_started);
  m_started = true;
  while (platform::StartThread(ThreadEntry, this, m_stackSize, m_ended) != 0) {
    if (CThread* self = CurrentThread()) {
      try {
        self->Sleep(2000);
      } catch (...) {
        // The starter was interrupted: this thread never ran, so its object
        // is the starter's to destroy, and it must not hold up the drain.
        m_started = false;
        throw;
      }
    } else {
      platform::SleepMilliseconds(2000);
    }
  }
}

void CThread::Sleep(int32_t ms) {
  Unlock();
  if (ms == 0) platform::YieldProcessor();
  platform::WaitForObject(m_wake, ms);
  Lock();
  CheckInterrupt();
}

int CThread::Suspend(int32_t ms) {
  CheckInterrupt();
  int rc = 0;
  if (AtomicAdd(&m_suspendCount, -1) < 0) {
    Unlock();
    if (platform::WaitForObject(m_wake, ms) != platform::kWaitFirst) rc = kErrWaitTimedOut;
    Lock();
  }
  CheckInterrupt();
  return rc;
}

void CThread::Resume() {
  if (AtomicAdd(&m_suspendCount, 1) == 0) m_wake.Set();
}

int CThread::Interrupt() {
  if (m_request.load(std::memory_order_acquire) != 0) return kErrInterruptPending;
  if (!CompareAndSwap(&m_request, 0, 1)) return kErrInterruptPending;
  if (AtomicAdd(&m_holdCount, -1) == 0) m_wake.Set();
  return 0;
}

void CThread::SetPriority(int16_t priority) { m_priority.store(priority, std::memory_order_relaxed); }

uint32_t CThread::GetId() { return GetOsThreadId(); }

int CThread::GetKind() { return kKindThread; }

void CThread::Lock() {}

void CThread::Unlock() {}

void CThread::Run(void* argument) {
  if (m_entry != nullptr) m_entry(argument);
}

void CThread::OnExit() {
  CThreadListGuard guard;
  if (CLinkList* list = m_listNode.List()) list->Remove(&m_listNode);
}

void CThread::OnException(int32_t) {}

void CThread::DisableInterrupts() { AtomicAdd(&m_holdCount, 1); }

void CThread::EnableInterrupts() {
  if (AtomicAdd(&m_holdCount, -1) == 0) m_wake.Set();
}

void CThread::CheckInterrupt() {
  if (m_holdCount.load(std::memory_order_acquire) <= 0 && CompareAndSwap(&m_request, 1, 2)) {
    {
      CThreadListGuard guard;
      if (CLinkList* list = m_listNode.List()) list->Remove(&m_listNode);
      if (CLinkList* list = m_lockNode.List()) list->Remove(&m_lockNode);
      tsi::AddToInterruptedLocked(&m_listNode);
    }
    m_suspendCount.store(0, std::memory_order_release);
    m_wake.Reset();
    throw CInterruptThread();
  }
  bool terminate = true;
  if (m_terminate.compare_exchange_strong(terminate, false)) throw CTerminationException();
}

void ThreadEntry(void* argument) {
  CThread* self = static_cast<CThread*>(argument);
  self->m_osThreadId.store(platform::CurrentOsThreadId(), std::memory_order_release);
  platform::SetCurrentThreadSlot(self);
  try {
    self->Lock();
    self->Run(self->m_argument);
  } catch (const CTerminationException&) {
  } catch (const CQuillfarrowException& e) {
    self->OnException(e.Number());
  } catch (...) {
    self->OnException(0);
  }
  try {
    self->OnExit();
  } catch (...) {
    // An exit callback that was interrupted in a wait; the thread ends
    // anyway, and the process must not.
  }
  self->Unlock();
  self->m_state.store(CThread::kStateFinished, std::memory_order_release);
  {
    CThreadListGuard guard;
    if (CLinkList* list = self->m_listNode.List()) list->Remove(&self->m_listNode);
  }
  if (self->m_counted) tsi::AddRunning(-1);
  {
    // From here the system thread may destroy the object at any moment.
    CThreadListGuard guard;
    tsi::AddToFinishedLocked(&self->m_listNode);
  }
  platform::SetCurrentThreadSlot(nullptr);
}

CThread* CurrentThread() { return static_cast<CThread*>(platform::GetCurrentThreadSlot()); }

uint32_t CurrentThreadId() {
  CThread* self = CurrentThread();
  return self != nullptr ? self->GetId() : 0;
}

int FrameworkWait(platform::WaitObject& object, std::atomic<int32_t>* waiter_count,
                  int32_t timeout_ms) {
  CThread* self = CurrentThread();
  if (self == nullptr) {
    AtomicAdd(waiter_count, 1);
    int result = platform::WaitForObject(object, timeout_ms);
    AtomicAdd(waiter_count, -1);
    return result == platform::kWaitTimeout ? kErrWaitTimedOut : 0;
  }
  self->Unlock();
  AtomicAdd(waiter_count, 1);
  int result = platform::WaitForEither(object, self->WakeEvent(), timeout_ms);
  AtomicAdd(waiter_count, -1);
  self->Lock();
  self->CheckInterrupt();
  return result == platform::kWaitTimeout ? kErrWaitTimedOut : 0;
}
