// CThread is every thread of the program: the user-interface thread adopted as
// "MainThread", and the threads the framework starts with their own stack.
// Any thread may interrupt another; the interrupted thread leaves its next
// framework wait with CInterruptThread (thread-safe from any thread: Interrupt,
// Resume, DisableInterrupts/EnableInterrupts of another thread's hold; the
// thread itself only: Sleep, Suspend, CheckInterrupt).
//
// Ownership: a started thread's object belongs to the framework. When the
// thread ends its object goes to the finished list and the "SystemThread"
// destroys it about 20 ms later; nobody else may destroy a started thread
// object, so create it with new and let go after Start. An adopted or unstarted
// object belongs to its creator (gMainThread to the thread system).
//
// Store threads (CStoreThread, derived from CPortThread) override the hooks
// Lock and Unlock: every framework wait calls Unlock before it waits and Lock
// after, and ThreadEntry calls Lock before Run and Unlock after OnExit; for a
// store thread they give up and take back the store lock, saving and
// restoring the thread's store context. GetKind tells the kinds apart.
#ifndef VT_FOUNDATION_THREAD_H_
#define VT_FOUNDATION_THREAD_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/link_list.h"
#include "foundation/sync_event.h"
#include "platform/event.h"

class CThread;
using CThreadNode = CPayloadNode<CThread>;

// The entry function of a thread; its answer is the thread's result (a store
// thread keeps it as its wake value).
using ThreadEntryFunction = int32_t (*)(void* argument);

class CThread : public CSyncEvent {
 public:
  // Constructor flags.
  static constexpr uint32_t kAdoptAsMain = 0x1000;  // the calling thread, as gMainThread
  static constexpr uint32_t kAdopt = 4;             // the calling thread
  static constexpr uint32_t kNotCounted = 2;        // started later, not counted
  // GetKind answers.
  static constexpr int kKindThread = 1000;
  static constexpr int kKindPortThread = 1001;
  static constexpr int kKindStoreThread = 1003;
  // GetState answers.
  static constexpr int kStateRunning = 0;
  static constexpr int kStateFinished = 2;

  // `name` is not copied: it must outlive the object (a literal, or StrDup).
  // Starts the thread system first when it is not running. Without adoption
  // flags and without kNotCounted the thread counts as running for the
  // shut-down drain from now on.
  CThread(const char* name, uint32_t stack_size, uint32_t flags, ThreadEntryFunction entry,
          void* argument);
  // A thread that does not count (adopted, or made with kNotCounted) runs
  // OnExit here; an adopted object clears its thread's current-thread pointer.
  ~CThread() override;

  // Starts the OS thread (ThreadEntry); a failed start is retried every
  // 2000 ms without limit. An interrupt of the calling thread during those
  // waits leaves with CInterruptThread, the object still unstarted.
  // REQUIRES: not started or adopted before.
  virtual void Start();
  // The calling thread (this one) sleeps up to `ms`; an Interrupt, Resume or
  // EnableInterrupts ends the sleep early. May throw CInterruptThread.
  virtual void Sleep(int32_t ms);
  // Takes one suspend count; when none is left over from a Resume, waits up
  // to `ms` (-1: no limit) for the wake event: 0, or 1602 when the wait ended
  // otherwise. May throw CInterruptThread. REQUIRES: called by this thread.
  virtual int Suspend(int32_t ms);
  virtual void Resume();
  // Asks the thread to leave its next framework wait with CInterruptThread:
  // 0, or 1601 when an interrupt was requested before.
  virtual int Interrupt();
  virtual void SetPriority(int16_t priority);
  // The OS thread id; a CPortThread answers its id-table id.
  virtual uint32_t GetId();
  virtual int GetKind();
  // Store-lock hooks; nothing for a plain thread.
  virtual void Lock();
  virtual void Unlock();
  // The thread's body: calls the entry function with `argument`.
  virtual void Run(void* argument);
  // Called on the thread when Run has ended: takes the thread out of its
  // thread list.
  virtual void OnExit();
  // Called on the thread with the number of the exception that ended Run (0
  // for one that is not a CQuillfarrowException).
  virtual void OnException(int32_t number);

  void DisableInterrupts();
  void EnableInterrupts();
  // Takes a due interrupt: throws CInterruptThread when the hold count is 0
  // or less and an interrupt is requested, or CTerminationException when the
  // terminate flag is set. REQUIRES: called by this thread.
  void CheckInterrupt();

  int GetState() const { return m_state.load(std::memory_order_acquire); }
  uint16_t GetNumber() const { return m_number; }
  const char* GetName() const { return m_name; }
  bool IsCounted() const { return m_counted; }
  int16_t GetPriority() const { return m_priority.load(std::memory_order_relaxed); }
  uint32_t GetOsThreadId() const { return m_osThreadId.load(std::memory_order_acquire); }
  uint32_t GetStackSize() const { return m_stackSize; }
  int32_t GetSuspendCountForTesting() const { return m_suspendCount.load(); }
  int32_t GetHoldCountForTesting() const { return m_holdCount.load(); }
  int32_t GetRequestForTesting() const { return m_request.load(); }

  // The wake event: set by Interrupt, Resume and EnableInterrupts; every
  // framework wait of this thread also waits for it.
  platform::Event& WakeEvent() { return m_wake; }
  // Set by the platform once the started OS thread has ended (never for an
  // adopted thread). The caller keeps its own reference, so it stays valid
  // after the object is destroyed; take it before Start when the thread may
  // end (and its object go) at once.
  std::shared_ptr<platform::Event> EndedEvent() const { return m_ended; }

 protected:
  // Its node for the thread lists of the framework (all threads, then
  // interrupted or finished). Guarded by the thread-list lock.
  CThreadNode& ListNode() { return m_listNode; }

 private:
  friend class CLock;
  friend void ThreadEntry(void* argument);

  CThreadNode m_lockNode{this};  // in a CLock's queue while waiting; thread-list lock
  std::atomic<int32_t> m_state{kStateRunning};
  uint16_t m_number;
  std::atomic<int32_t> m_holdCount{1};
  std::atomic<int32_t> m_request{0};  // 0 none, 1 requested, 2 taken
  CThreadNode m_listNode{this};       // thread-list lock
  std::atomic<int32_t> m_suspendCount{0};
  const char* m_name;
  ThreadEntryFunction m_entry;
  void* m_argument;
  uint32_t m_stackSize;
  std::atomic<uint32_t> m_osThreadId{0};
  bool m_counted = false;
  bool m_started = false;
  std::atomic<bool> m_terminate{false};
  std::atomic<int16_t> m_priority{1};
  platform::Event m_wake{/*manual_reset=*/false, /*initially_set=*/false};
  const std::shared_ptr<platform::Event> m_ended =
      std::make_shared<platform::Event>(/*manual_reset=*/true, /*initially_set=*/false);
};

// The body of every started thread (argument: its CThread).
void ThreadEntry(void* argument);

// The calling thread's object, or null on a thread the framework neither
// started nor adopted.
CThread* CurrentThread();
// CurrentThread()->GetId(), or 0 without a current thread.
uint32_t CurrentThreadId();

#endif  // VT_FOUNDATION_THREAD_H_
