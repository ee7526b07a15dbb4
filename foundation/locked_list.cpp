/*
 * Each override locks the list through a CLockGuard on itself, then calls the CLinkList method by
 * its qualified name, since an unqualified call would dispatch back to the override and recurse
 * without end; returned values are formed before the guard lets go.
 */
#include "foundation/locked_list.h"

#include "foundation/lock_guard.h"

CLockedList::~CLockedList() = default;

void CLockedList::InsertAfter(CLinkNode* node, CLinkNode* added) {
  CLockGuard guard(*this);
  CLinkList::InsertAfter(node, added);
}

void CLockedList::InsertBefore(CLinkNode* node, CLinkNode* added) {
  CLockGuard guard(*this);
  CLinkList::InsertBefore(node, added);
}

void CLockedList::AddHead(CLinkNode* added) {
  CLockGuard guard(*this);
  CLinkList::AddHead(added);
}

void CLockedList::AddTail(CLinkNode* added) {
  CLockGuard guard(*this);
  CLinkList::AddTail(added);
}

CLinkNode* CLockedList::RemoveHead() {
  CLockGuard guard(*this);
  return CLinkList::RemoveHead();
}

int CLockedList::Remove(CLinkNode* node) {
  CLockGuard guard(*this);
  return CLinkList::Remove(node);
}

CLinkNode* CLockedList::FindFirst(FindCallback callback, void* a, void* b) {
  CLockGuard guard(*this);
  return CLinkList::FindFirst(callback, a, b);
}
