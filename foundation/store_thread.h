// CStoreThread: a port thread that runs holding the store lock and carries
// the object store's per-thread context (store_context.h). Store threads run
// one at a time: each holds the store lock while it runs and gives it up in
// every framework wait (events, semaphores, locks, ports, Sleep, Suspend,
// name look-ups, socket close), saving its context as it lets go and
// restoring it when it has the lock back.
//
// The store-lock hooks (Lock and Unlock, called by every framework wait and
// by ThreadEntry) work on whole holds: Unlock gives up every level the thread
// holds, and nothing when it holds none; the Lock that follows takes the same
// number of levels back. A Lock without a preceding Unlock takes one level.
// Code that nests its own store work (the user-interface thread around a
// handler, which may run inside another handler) uses LockStore and
// UnlockStore, one level each.
//
// Ownership as for every port thread: a started store thread's object is
// destroyed by the system thread; the adopted "MainThread" by whoever
// replaces it or by the framework's end.
#ifndef VT_FOUNDATION_STORE_THREAD_H_
#define VT_FOUNDATION_STORE_THREAD_H_

#include <atomic>
#include <cstdint>

#include "foundation/port_thread.h"
#include "foundation/store_context.h"
#include "foundation/thread_wait_list.h"

class CStoreThread : public CPortThread, public COdbThreadContext {
 public:
  // Wait states.
  static constexpr int32_t kRunning = 0;  // running without the lock, or woken
  static constexpr int32_t kQueued = 1;   // blocked in a wait list
  static constexpr int32_t kHolding = 2;  // holding the store lock

  // With kAdoptAsMain the calling thread becomes gMainThread and takes the
  // store lock at once. The program uses (0x1000, "MainThread", 32768) for
  // its user-interface thread and (0, name, 32768) for the engine's threads.
  CStoreThread(uint32_t flags, const char* name, uint32_t stack_size, ThreadEntryFunction entry,
               void* argument);
  ~CStoreThread() override;

  int GetKind() override { return kKindStoreThread; }
  // The hooks described above. Nothing for a finished thread.
  void Lock() override;
  void Unlock() override;
  void OnExit() override;

  // One level of the store lock; restores the context when it is the first.
  void LockStore();
  // One level back; saves the context when it was the last.
  // REQUIRES: the calling thread holds the store lock.
  void UnlockStore();

  int32_t WaitOn(CThreadWaitList* list, uintptr_t awaited, int wait) override;
  int32_t RemoveWaiter(CThreadWaitList* list) override;
  void Yield(int32_t argument) override;
  void Signal(int32_t mode, int32_t argument) override;
  void SetWakeValue(int32_t value) override { m_wakeValue.store(value, std::memory_order_release); }

  int32_t WaitState() const { return m_waitState.load(std::memory_order_acquire); }
  CStoreThread* NextWaiter() const { return m_nextWaiter; }
  bool IsQueued() const { return m_queued.load(std::memory_order_acquire); }

 private:
  friend class CThreadWaitList;

  void MarkHolding(bool holding);

  std::atomic<int32_t> m_waitState{kRunning};
  std::atomic<int32_t> m_wakeValue{0};
  CStoreThread* m_nextWaiter = nullptr;  // store lock
  // Set when WaitOn appends the thread to a list; cleared only by
  // RemoveWaiter, so a wake from anything else is not taken for the end of
  // the wait.
  std::atomic<bool> m_queued{false};
  // Levels given up by the last Unlock hook, for the Lock that follows; -1
  // when none is pending. Touched by the thread itself only.
  int32_t m_releasedDepth = -1;
  std::atomic<bool> m_exiting{false};
};

// No work: store threads need no set-up of their own; the object store's
// start calls it once.
void InitStoreThreading();

#endif  // VT_FOUNDATION_STORE_THREAD_H_
