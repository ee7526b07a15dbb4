/*
 * Keeps the links, ends and count of an intrusive list in step. The insertions all go through
 * Link, and RemoveHead and the list's destructor through CLinkList::Remove, so the pointer updates
 * live in two places. A node's m_list is what says whether it is listed.
 */
#include "foundation/link_list.h"

#include <cassert>

CLinkNode::~CLinkNode() {
  if (m_list != nullptr) m_list->Remove(this);
}

CLinkList::~CLinkList() {
  while (m_head != nullptr) {
    CLinkNode* node = m_head;
    // Each node names its list; a node that names another one would be a
    // broken precondition, and unlinking it here would loop forever.
    assert(node->m_list == this);
    CLinkList::Remove(node);
  }
}

// A null `prev` makes the node the head and a null `next` makes it the tail; in an empty list both
// are null, so it becomes both.
void CLinkList::Link(CLinkNode* prev, CLinkNode* next, CLinkNode* added) {
  assert(added->m_list == nullptr);
  added->m_prev = prev;
  added->m_next = next;
  added->m_list = this;
  if (prev != nullptr) {
    prev->m_next = added;
  } else {
    m_head = added;
  }
  if (next != nullptr) {
    next->m_prev = added;
  } else {
    m_tail = added;
  }
  m_count.fetch_add(1, std::memory_order_relaxed);
}

void CLinkList::InsertAfter(CLinkNode* node, CLinkNode* added) {
  assert(node->m_list == this);
  Link(node, node->m_next, added);
}

void CLinkList::InsertBefore(CLinkNode* node, CLinkNode* added) {
  assert(node->m_list == this);
  Link(node->m_prev, node, added);
}

void CLinkList::AddHead(CLinkNode* added) { Link(nullptr, m_head, added); }

void CLinkList::AddTail(CLinkNode* added) { Link(m_tail, nullptr, added); }

CLinkNode* CLinkList::RemoveHead() {
  CLinkNode* node = m_head;
  // The qualified call bypasses virtual dispatch, so a derived list's override of Remove does not
  // run from here.
  if (node != nullptr) CLinkList::Remove(node);
  return node;
}

int CLinkList::Remove(CLinkNode* node) {
  if (node->m_list == nullptr) return 0;
  assert(node->m_list == this);
  if (node->m_prev != nullptr) {
    node->m_prev->m_next = node->m_next;
  } else {
    m_head = node->m_next;
  }
  if (node->m_next != nullptr) {
    node->m_next->m_prev = node->m_prev;
  } else {
    m_tail = node->m_prev;
  }
  // Only m_list is cleared. A second Remove then returns 0 at the top and never follows the old
  // neighbour links.
  node->m_list = nullptr;
  m_count.fetch_sub(1, std::memory_order_relaxed);
  return 1;
}

CLinkNode* CLinkList::FindFirst(FindCallback callback, void* a, void* b) {
  CLinkNode* node = m_head;
  while (node != nullptr) {
    // Read before the call because the callback may destroy `node`, after which its m_next is
    // gone.
    CLinkNode* next = node->m_next;
    if (callback(node, a, b) == 0) return node;
    node = next;
  }
  return nullptr;
}
