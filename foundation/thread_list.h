// CThreadList is a locked list of CThreadNodes (a list node whose payload is
// a thread). The engine keeps its responders, network agents and cache
// agents in such lists: each thread adds its own node when it starts and
// takes it out when it ends, so the count tells how many still run, and
// InterruptAll reaches every listed thread. Safe from any framework thread.
#ifndef VT_FOUNDATION_THREAD_LIST_H_
#define VT_FOUNDATION_THREAD_LIST_H_

#include "foundation/locked_list.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"

class CThreadList : public CLockedList {
 public:
  // FindFirst with InterruptListedThread: every listed thread is
  // interrupted (those with an interrupt pending already stay as they are).
  void InterruptAll() { FindFirst(InterruptListedThread, nullptr, nullptr); }
};

#endif  // VT_FOUNDATION_THREAD_LIST_H_
