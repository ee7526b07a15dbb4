// CLockedList is a CLinkList guarded by its own CLock: each operation holds
// the lock (waiting without limit) for its length, so it may stand wherever
// a plain list is expected and be used from any framework thread. FindFirst
// calls its callback with the lock held: a callback must not wait for
// anything that needs this list. Before the thread system runs and after it
// stops the lock does nothing (see lock.h), so static lists work then.
// Destroying the list destroys the lock first, then unlinks the nodes.
#ifndef VT_FOUNDATION_LOCKED_LIST_H_
#define VT_FOUNDATION_LOCKED_LIST_H_

#include "foundation/link_list.h"
#include "foundation/lock.h"

class CLockedList : public CLinkList, public CLock {
 public:
  CLockedList() = default;
  ~CLockedList() override;

  void InsertAfter(CLinkNode* node, CLinkNode* added) override;
  void InsertBefore(CLinkNode* node, CLinkNode* added) override;
  void AddHead(CLinkNode* added) override;
  void AddTail(CLinkNode* added) override;
  CLinkNode* RemoveHead() override;
  int Remove(CLinkNode* node) override;
  CLinkNode* FindFirst(FindCallback callback, void* a, void* b) override;
};

#endif  // VT_FOUNDATION_LOCKED_LIST_H_
