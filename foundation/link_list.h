// CLinkList is the intrusive doubly linked list behind every queue and
// registry of the program (port message queues, thread lists, lock waiters,
// periodic tasks, the job queue, timer and per-URL lock lists). Its nodes are
// CLinkNode parts of the listed objects, so adding and removing never
// allocates and takes constant time. The list never owns its nodes: removing
// a node, or destroying the list, leaves the node alive and unlisted.
//
// The operations are virtual so that a locked list (CLockedList) can stand
// where a plain list is expected. A plain CLinkList has no lock: it belongs
// to one thread or is guarded by its owner's lock. Count() alone may be read
// from any thread (it is atomic), for example to see how many listed threads
// are still running.
//
// Preconditions the callers keep (debug builds assert them): a node is in at
// most one list at a time; InsertAfter and InsertBefore get a node of this
// list as their first argument; Remove gets a node of this list or a node in
// no list.
#ifndef VT_FOUNDATION_LINK_LIST_H_
#define VT_FOUNDATION_LINK_LIST_H_

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

class CLinkList;

class CLinkNode {
 public:
  constexpr CLinkNode() = default;
  CLinkNode(const CLinkNode&) = delete;
  CLinkNode& operator=(const CLinkNode&) = delete;
  // A node that is still listed removes itself through its list's Remove, so
  // a locked list takes its lock for it.
  virtual ~CLinkNode();

  CLinkNode* Next() const { return m_next; }
  CLinkNode* Prev() const { return m_prev; }
  // The list holding the node, null while it is in none.
  CLinkList* List() const { return m_list; }

 private:
  friend class CLinkList;
  CLinkNode* m_next = nullptr;
  CLinkNode* m_prev = nullptr;
  CLinkList* m_list = nullptr;
};

// A node whose payload is the object it belongs to, for objects that sit in
// several lists through several nodes (a thread in a lock queue and in the
// thread list).
template <class T>
class CPayloadNode : public CLinkNode {
 public:
  constexpr explicit CPayloadNode(T* payload = nullptr) : m_payload(payload) {}
  T* Payload() const { return m_payload; }
  void SetPayload(T* payload) { m_payload = payload; }

 private:
  T* m_payload;
};

class CLinkList {
 public:
  // Answers 0 for the node FindFirst is looking for, non-zero to go on.
  using FindCallback = int (*)(CLinkNode* node, void* a, void* b);

  constexpr CLinkList() = default;
  CLinkList(const CLinkList&) = delete;
  CLinkList& operator=(const CLinkList&) = delete;
  // Unlinks every node (through Remove of the list each node names) without
  // destroying any.
  virtual ~CLinkList();

  // Links `added` right after `node`; `added` becomes the tail when `node`
  // was. REQUIRES: `node` is in this list, `added` in none.
  virtual void InsertAfter(CLinkNode* node, CLinkNode* added);
  // Links `added` right before `node`; `added` becomes the head when `node`
  // was. REQUIRES: `node` is in this list, `added` in none.
  virtual void InsertBefore(CLinkNode* node, CLinkNode* added);
  // REQUIRES: `added` is in no list.
  virtual void AddHead(CLinkNode* added);
  // REQUIRES: `added` is in no list.
  virtual void AddTail(CLinkNode* added);
  // Unlinks and returns the first node; null for an empty list.
  virtual CLinkNode* RemoveHead();
  // 0 when `node` is in no list. Otherwise unlinks it, clears its list field
  // and returns 1; the node's own next and prev keep their old values.
  // REQUIRES: `node` is in this list or in none.
  virtual int Remove(CLinkNode* node);
  // Calls `callback` (node, a, b) from head to tail and returns the first
  // node it answers 0 for, or null. The next node is read before each call,
  // so the callback may remove or destroy the node it was given (but no
  // other node of this list).
  virtual CLinkNode* FindFirst(FindCallback callback, void* a, void* b);

  // FindFirst with any callable `bool (CLinkNode*)` that answers true for the
  // node sought; runs through the virtual FindFirst, so a locked list holds
  // its lock for the walk.
  template <class F>
  CLinkNode* FindFirstIf(F&& found) {
    using Fn = std::remove_reference_t<F>;
    return FindFirst(
        [](CLinkNode* node, void* fn, void*) -> int {
          return (*static_cast<Fn*>(fn))(node) ? 0 : 1;
        },
        const_cast<void*>(static_cast<const void*>(&found)), nullptr);
  }

  // Unsynchronised views, for the thread that owns the list or holds the
  // lock that guards it.
  CLinkNode* Head() const { return m_head; }
  CLinkNode* Tail() const { return m_tail; }
  bool IsEmpty() const { return m_head == nullptr; }
  // Number of nodes; may be read from any thread.
  int32_t Count() const { return m_count.load(std::memory_order_relaxed); }

 private:
  void Link(CLinkNode* prev, CLinkNode* next, CLinkNode* added);

  CLinkNode* m_head = nullptr;
  CLinkNode* m_tail = nullptr;
  std::atomic<int32_t> m_count{0};
};

#endif  // VT_FOUNDATION_LINK_LIST_H_
