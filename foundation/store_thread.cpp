// Store threads and the store lock. A store thread holds the store lock from
// ThreadEntry's Lock to its final Unlock, except inside framework waits: the
// wait's Unlock saves the context and gives up every level the thread holds
// (none when it holds none), the wait's Lock takes the same levels back in
// arrival order and restores the context. Wait lists change only under the
// store lock; a queued thread leaves WaitOn only once RemoveWaiter has taken
// it out, whatever else wakes it meanwhile.
#include "foundation/store_thread.h"

#include "foundation/store_lock.h"

CStoreThread* CThreadWaitList::FindWaiter(uintptr_t awaited) const {
  for (CStoreThread* t = m_first; t != nullptr; t = t->m_nextWaiter) {
    if (t->Awaited() == awaited) return t;
  }
  return nullptr;
}

CStoreThread::CStoreThread(uint32_t flags, const char* name, uint32_t stack_size,
                           ThreadEntryFunction entry, void* argument)
    : CPortThread(name, stack_size, flags, entry, argument), COdbThreadContext(flags) {
  SetEntry(entry, argument);
  if ((flags & kAdoptAsMain) != 0) Lock();
}

CStoreThread::~CStoreThread() {
  // An adopted thread that still holds the lock (the main thread at the
  // framework's end) leaves it held for its OS thread; only the context's
  // buffers go back, in the context's destructor.
}

void CStoreThread::MarkHolding(bool holding) {
  // A thread blocked in a wait list stays "queued" through the store-lock
  // round trips of its Suspend.
  if (m_waitState.load(std::memory_order_relaxed) == kQueued) return;
  m_waitState.store(holding ? kHolding : kRunning, std::memory_order_release);
}

void CStoreThread::Lock() {
  if (GetState() == kStateFinished) return;
  int32_t depth = m_releasedDepth;
  m_releasedDepth = -1;
  if (depth == 0) return;  // the Unlock before found the lock not held
  if (depth < 0) {
    LockStore();
    return;
  }
  StoreLock().Reacquire(depth);
  MarkHolding(true);
  Restore();
}

void CStoreThread::Unlock() {
  if (GetState() == kStateFinished) return;
  CStoreLock& lock = StoreLock();
  if (!lock.HeldByCurrentThread()) {
    m_releasedDepth = 0;
    return;
  }
  Save();
  if (m_exiting.load(std::memory_order_acquire)) {
    // The thread's last release: its stream buffers go back now, under the
    // lock, instead of waiting for the object's destruction.
    if (COdbBufferHandover* handover = OdbBufferHandover()) handover->GiveBack(&SavedBuffers());
  }
  MarkHolding(false);
  m_releasedDepth = lock.ReleaseAll();
}

void CStoreThread::OnExit() {
  m_exiting.store(true, std::memory_order_release);
  CPortThread::OnExit();
}

void CStoreThread::LockStore() {
  if (GetState() == kStateFinished) return;
  CStoreLock& lock = StoreLock();
  bool first = !lock.HeldByCurrentThread();
  lock.Lock();
  MarkHolding(true);
  if (first) Restore();
}

void CStoreThread::UnlockStore() {
  if (GetState() == kStateFinished) return;
  CStoreLock& lock = StoreLock();
  if (!lock.HeldByCurrentThread()) return;
  if (lock.Depth() == 1) {
    Save();
    MarkHolding(false);
  }
  lock.Unlock();
}

int32_t CStoreThread::WaitOn(CThreadWaitList* list, uintptr_t awaited, int /*wait*/) {
  DisableInterrupts();
  SetAwaited(awaited);
  m_nextWaiter = nullptr;
  CStoreThread** link = &list->m_first;
  while (*link != nullptr) link = &(*link)->m_nextWaiter;
  *link = this;
  m_queued.store(true, std::memory_order_release);

  DisableInterrupts();
  m_waitState.store(kQueued, std::memory_order_release);
  while (m_queued.load(std::memory_order_acquire)) {
    Suspend(-1);
    if (m_queued.load(std::memory_order_acquire)) {
      // Woken by something other than RemoveWaiter (a wake event left set by
      // an interrupt or an EnableInterrupts): give the suspend count back and
      // drop the stale wake, so the next Suspend waits for the real Resume.
      // RemoveWaiter needs the store lock, which this thread holds here, so
      // no real Resume can come in between.
      Resume();
      WakeEvent().Reset();
    }
  }
  m_waitState.store(kHolding, std::memory_order_release);
  EnableInterrupts();
  EnableInterrupts();
  SetAwaited(0);
  return m_wakeValue.exchange(0, std::memory_order_acq_rel);
}

int32_t CStoreThread::RemoveWaiter(CThreadWaitList* list) {
  CStoreThread** link = &list->m_first;
  while (*link != nullptr && *link != this) link = &(*link)->m_nextWaiter;
  if (*link == this) *link = m_nextWaiter;
  m_nextWaiter = nullptr;
  m_wakeValue.store(0, std::memory_order_release);
  m_waitState.store(kRunning, std::memory_order_release);
  m_queued.store(false, std::memory_order_release);
  Resume();
  return 0;
}

void CStoreThread::Yield(int32_t /*argument*/) {
  DisableInterrupts();
  try {
    Sleep(5);
  } catch (...) {
    EnableInterrupts();
    throw;
  }
  EnableInterrupts();
}

void CStoreThread::Signal(int32_t mode, int32_t /*argument*/) {
  if (mode == 1) {
    if (WaitState() == kQueued || CurrentThread() != this) return;
    DisableInterrupts();
    m_waitState.store(kQueued, std::memory_order_release);
    Suspend(-1);
    m_waitState.store(kHolding, std::memory_order_release);
    EnableInterrupts();
  } else if (WaitState() == kQueued && !IsQueued()) {
    Resume();
  }
}

void InitStoreThreading() {}

COdbThreadContext* CurrentOdbContext() {
  CThread* self = CurrentThread();
  if (self == nullptr || self->GetKind() != CThread::kKindStoreThread) return nullptr;
  return static_cast<CStoreThread*>(self);
}
