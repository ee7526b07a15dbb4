// The process-wide thread state. Everything here lives in one object that is
// made on first use and never freed: threads that outlive the shut-down
// bound may still take the thread-list lock or walk to the lists while the
// process exits, and static destructors must not pull them away.
#include "foundation/thread_system.h"

#include <atomic>
#include <mutex>

#include "foundation/atomic_ops.h"
#include "foundation/error_codes.h"
#include "foundation/id_table.h"
#include "foundation/port_thread.h"
#include "foundation/system_thread.h"
#include "foundation/thread.h"
#include "platform/thread.h"
#include "platform/tick_count.h"

namespace {

constexpr uint32_t kThreadIdTableSlots = 64;
constexpr int32_t kSystemThreadJoinMs = 5000;

struct ThreadSystemState {
  platform::CriticalSection listLock;
  std::mutex initLock;  // serialises init and term steps
  std::atomic<bool> running{false};
  CLinkList all;          // thread-list lock
  CLinkList interrupted;  // thread-list lock
  CLinkList finished;     // thread-list lock
  std::atomic<int32_t> runningCount{0};
  std::atomic<int32_t> numberCounter{0};
  std::atomic<CIdTable*> idTable{nullptr};
  std::atomic<bool> cleanStop{true};
};

ThreadSystemState& State() {
  static ThreadSystemState* state = new ThreadSystemState;
  return *state;
}

}  // namespace

// Trivially destructible, so they stay readable while the process exits.
std::atomic<CThread*> gMainThread{nullptr};
std::atomic<CSystemThread*> gSystemThread{nullptr};

platform::CriticalSection& ThreadListLock() { return State().listLock; }

bool IsThreadSystemRunning() { return State().running.load(std::memory_order_acquire); }

void ThreadSystemInit() {
  ThreadSystemState& s = State();
  std::lock_guard<std::mutex> init(s.initLock);
  if (s.running.load()) return;
  s.running.store(true, std::memory_order_release);
  s.cleanStop.store(true);
  new CThread("MainThread", 0, CThread::kAdoptAsMain, nullptr, nullptr);
  auto* system = new CSystemThread();
  gSystemThread.store(system);
  system->Start();
}

void ThreadingInit() {
  ThreadIdTable();
  ThreadSystemInit();
}

bool ThreadSystemTerm(uint32_t bound_ms) {
  ThreadSystemState& s = State();
  if (!s.running.load()) return s.runningCount.load() == 0;
  const uint32_t start = platform::GetTickCount();
  {
    CThreadListGuard guard;
    for (CLinkNode* node = s.all.Head(); node != nullptr; node = node->Next()) {
      CThread* thread = static_cast<CThreadNode*>(node)->Payload();
      if (thread->IsCounted()) thread->Interrupt();
    }
  }
  CThread* self = CurrentThread();
  while (s.runningCount.load(std::memory_order_acquire) != 0 &&
         platform::TickDiff(platform::GetTickCount(), start) < static_cast<int32_t>(bound_ms)) {
    if (self != nullptr) {
      self->Sleep(0);
    } else {
      platform::YieldProcessor();
    }
  }
  bool clean = s.runningCount.load(std::memory_order_acquire) == 0;
  s.cleanStop.store(clean);
  s.running.store(false, std::memory_order_release);
  return clean;
}

void ThreadingTerm() {
  ThreadSystemState& s = State();
  std::lock_guard<std::mutex> init(s.initLock);
  bool system_ended = true;
  if (CSystemThread* system = gSystemThread.load()) {
    system->Interrupt();
    std::shared_ptr<platform::Event> ended = system->EndedEvent();
    system_ended = platform::WaitForObject(*ended, kSystemThreadJoinMs) == platform::kWaitFirst;
    if (system_ended) {
      gSystemThread.store(nullptr);
      // The system thread is gone: nobody sweeps any more, so the objects
      // of the threads that ended since its last sweep go here, with it.
      while (CLinkNode* node = thread_system_internal::TakeFinished()) {
        delete static_cast<CThreadNode*>(node)->Payload();
      }
    }
  }
  // Its destructor takes it out of the all-threads list.
  delete gMainThread.load();
  // A thread still running past the bounds may still use the id table.
  CIdTable* table = s.idTable.load();
  if (table != nullptr && system_ended && s.cleanStop.load() && table->EntryCount() == 0) {
    s.idTable.store(nullptr);
    delete table;
  }
  s.running.store(false, std::memory_order_release);
}

CThread* MainThread() { return gMainThread.load(); }

CThread* SystemThread() { return gSystemThread.load(); }

int32_t RunningThreadCount() { return State().runningCount.load(); }

CIdTable& ThreadIdTable() {
  ThreadSystemState& s = State();
  CIdTable* table = s.idTable.load(std::memory_order_acquire);
  if (table != nullptr) return *table;
  auto* made = new CIdTable(kThreadIdTableSlots);
  if (s.idTable.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *table;
}

CPortThread* FindThreadById(uint32_t id) {
  CIdTable* table = State().idTable.load(std::memory_order_acquire);
  if (table == nullptr) return nullptr;
  CIdEntry* entry = table->Find(id);
  return entry != nullptr ? static_cast<CPortThread::CRegistration*>(entry)->Payload() : nullptr;
}

int ThreadExists(uint32_t id) {
  CThreadListGuard guard;
  return FindThreadById(id) != nullptr ? 1 : 0;
}

int InterruptThreadById(uint32_t id) {
  CThreadListGuard guard;
  CPortThread* thread = FindThreadById(id);
  if (thread == nullptr) return kErrNoSuchThread;
  return thread->Interrupt();
}

int GetThreadStateById(uint32_t id) {
  CThreadListGuard guard;
  CPortThread* thread = FindThreadById(id);
  return thread != nullptr ? thread->GetState() : CThread::kStateFinished;
}

int InterruptListedThread(CLinkNode* node, void*, void*) {
  static_cast<CThreadNode*>(node)->Payload()->Interrupt();
  return 1;
}

namespace thread_system_internal {

void AddToAllLocked(CLinkNode* node) { State().all.AddTail(node); }
void AddToInterruptedLocked(CLinkNode* node) { State().interrupted.AddTail(node); }
void AddToFinishedLocked(CLinkNode* node) { State().finished.AddTail(node); }

CLinkNode* TakeFinished() {
  CThreadListGuard guard;
  CLinkNode* node = State().finished.RemoveHead();
  if (node != nullptr) {
    // Out of the id table before its destructors begin: a look-up by id
    // must never call into an object that is half destroyed.
    CThread* thread = static_cast<CThreadNode*>(node)->Payload();
    if (thread->GetKind() != CThread::kKindThread) {
      static_cast<CPortThread*>(thread)->UnregisterLocked();
    }
  }
  return node;
}

void AddRunning(int32_t delta) { AtomicAdd(&State().runningCount, delta); }

uint16_t DrawThreadNumber() {
  for (;;) {
    uint16_t number = static_cast<uint16_t>(AtomicAdd(&State().numberCounter, 1));
    if (number != 0) return number;
  }
}

CThread* ReplaceMainThread(CThread* thread) {
  CThread* old = gMainThread.exchange(thread);
  return old != thread ? old : nullptr;
}

void ForgetMainThread(CThread* thread) {
  CThread* expected = thread;
  gMainThread.compare_exchange_strong(expected, nullptr);
}

}  // namespace thread_system_internal
