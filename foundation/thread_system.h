// The thread system: the thread-list lock, the lists of all, interrupted and
// finished threads, the running count, gMainThread and gSystemThread, the
// thread id table of the port threads, and the start and stop steps that
// InitFramework and TermFramework call.
//
// Lifetimes: the thread-list lock and the lists live in static storage that
// is never freed, so a thread that is still running when the process exits
// never meets a destroyed lock. The thread id table is freed by ThreadingTerm
// only after a clean stop (every counted thread ended, the system thread
// ended, no registration left); otherwise it stays for the threads that
// might still use it.
//
// Lock order: the thread-list lock is taken for short steps only, in which
// no CLock is taken and nothing waits.
#ifndef VT_FOUNDATION_THREAD_SYSTEM_H_
#define VT_FOUNDATION_THREAD_SYSTEM_H_

#include <atomic>
#include <cstdint>

#include "foundation/link_list.h"
#include "foundation/thread_annotations.h"
#include "platform/critical_section.h"

class CThread;
class CPortThread;
class CSystemThread;
class CIdTable;

// The main thread's object ("MainThread", adopted by ThreadSystemInit or by a
// later kAdoptAsMain thread) and the "SystemThread"; null while the thread
// system is stopped. Owned by the thread system.
extern std::atomic<CThread*> gMainThread;
extern std::atomic<CSystemThread*> gSystemThread;

// The lock that guards the thread lists, every CLock's queue and hand-over
// and the look-ups by thread id. Recursive.
platform::CriticalSection& ThreadListLock();

class CThreadListGuard {
 public:
  CThreadListGuard() { ThreadListLock().Enter(); }
  ~CThreadListGuard() { ThreadListLock().Leave(); }
  CThreadListGuard(const CThreadListGuard&) = delete;
  CThreadListGuard& operator=(const CThreadListGuard&) = delete;
};

// True from ThreadSystemInit to the end of ThreadSystemTerm; CLock does
// nothing while it is false.
bool IsThreadSystemRunning();

// Once: sets the running flag, makes gMainThread ("MainThread", adopting the
// calling thread) and starts gSystemThread. Nothing when running already.
void ThreadSystemInit();
// Makes the 64-slot thread id table when missing, then ThreadSystemInit.
void ThreadingInit();
// Interrupts every counted thread and lets them end, calling Sleep(0) until
// the running count is 0 or `bound_ms` (10000 normally) have passed; then
// clears the running flag. True when every counted thread ended.
// REQUIRES: called by the main thread (or the thread that runs the framework).
bool ThreadSystemTerm(uint32_t bound_ms = 10000);
// Interrupts gSystemThread and waits up to 5000 ms for it to end, destroys
// gMainThread (and, when it ended, the system thread and the finished thread
// objects it left), and frees the thread id table after a clean stop.
void ThreadingTerm();

CThread* MainThread();
CThread* SystemThread();
// Counted threads that have not ended.
int32_t RunningThreadCount();

// The thread id table (64 slots, 63 port threads); made when missing.
CIdTable& ThreadIdTable();

// The port thread registered under `id`, or null.
// REQUIRES: the caller holds the thread-list lock (the answer stays valid
// only while it does).
CPortThread* FindThreadById(uint32_t id);
// 1 when a port thread is registered under `id`.
int ThreadExists(uint32_t id);
// Interrupt of the port thread registered under `id`; 1600 when there is none.
int InterruptThreadById(uint32_t id);
// GetState of the port thread registered under `id`; 2 (finished) when there
// is none.
int GetThreadStateById(uint32_t id);
// A FindFirst callback for lists of CThreadNodes: interrupts the node's
// thread and answers 1, so the walk reaches every node.
int InterruptListedThread(CLinkNode* node, void* a, void* b);

namespace thread_system_internal {
// Hooks for CThread's own steps. REQUIRES for the *Locked ones: the
// thread-list lock.
void AddToAllLocked(CLinkNode* node);
void AddToInterruptedLocked(CLinkNode* node);
void AddToFinishedLocked(CLinkNode* node);
// Takes the oldest node of the finished list (under the thread-list lock),
// or null.
CLinkNode* TakeFinished();
void AddRunning(int32_t delta);
uint16_t DrawThreadNumber();
// Makes `thread` gMainThread; answers the object it replaces (the caller
// destroys it) or null.
CThread* ReplaceMainThread(CThread* thread);
void ForgetMainThread(CThread* thread);
}  // namespace thread_system_internal

#endif  // VT_FOUNDATION_THREAD_SYSTEM_H_
