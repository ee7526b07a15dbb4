/*
 * Walks and edits the tree of an index part by wrapping the COdbNodeCursor steps. A step first
 * opens a Frame, which sets the part's classes, key tag and store for the tree code, then hands
 * the work to the base class or to the part. Reset chooses between scan and range walk, picks up
 * the part's present root and positions on it; the insert paths that start without a node end in
 * it. Reset and RemoveCurrent also hold the store's lock around the frame and call the host's
 * common exit once the frame has closed.
 */
#include "objectstore/btree/odb_part_cursor.h"

#include <utility>

#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/btree/odb_index_part.h"
#include "objectstore/store/odb_lock_guard.h"
#include "objectstore/objects/odb_store_base.h"

// The working values of one step over the part's tree.
class COdbPartCursor::Frame {
 public:
  // A cursor without a store passes the present value back in, so the frame leaves the current
  // store as it was.
  explicit Frame(COdbPartCursor* cursor)
      : m_store(gOdbCurrentStore, cursor->m_store != nullptr ? OdbObjectStore(cursor->m_store)
                                                             : gOdbCurrentStore),
        m_object(cursor->m_part->GetMemberClass()),
        m_class(cursor->m_part->GetNodeClass()),
        m_key(gOdbCurrentKeyTag, cursor->m_part->GetKeyTag()) {}

 private:
  COdbSaveValue<COdbObjectStore*> m_store;
  COdbObjectIDScope m_object;
  COdbClassIDScope m_class;
  COdbSaveValue<uint32_t> m_key;
};

namespace {

// Holds the store's read/write lock in `mode` for a scope (nothing for a
// store without one), and names the store for the common exit.
class CLockHold {
 public:
  CLockHold(COdbStoreBase* store, int mode)
      : m_host(OdbClassIndexHost(store)),
        m_lock(m_host != nullptr ? m_host->GetRWLock() : nullptr, mode) {}
  void Exit() {
    if (m_host != nullptr) m_host->CommonExit();
  }

 private:
  // Must stay declared before m_lock: members are initialised in declaration order, and the
  // initialiser of m_lock reads m_host.
  COdbClassIndexHost* m_host;
  COdbLockGuard m_lock;
};

}  // namespace

COdbPartCursor::COdbPartCursor(COdbStoreBase* store, COdbIndexPart* part, COdbSelect* select,
                               int direction, int unused, bool reset)
    : COdbNodeCursor(store, nullptr, select, direction, unused, 0), m_part(part) {
  // Opened outside the try block, so the part's settings still apply while the catch block gives
  // the references back.
  Frame frame(this);
  Attach();
  try {
    SetPosition(m_root, 0);
    // Inside a constructor this virtual call runs COdbPartCursor::Reset, even when a derived class
    // overrides it.
    if (reset) Reset();
  } catch (...) {
    // No destructor runs for a constructor that throws (a damaged tree):
    // the references taken so far are given back here.
    SetPosition(nullptr, 0);
    if (COdbNodeBase* root = std::exchange(m_root, nullptr)) root->ReleaseRef();
    throw;
  }
}

COdbPartCursor::~COdbPartCursor() {
  Frame frame(this);
  SetPosition(nullptr, 0);
  if (COdbNodeBase* root = m_root) {
    m_root = nullptr;
    root->ReleaseRef();
  }
}

// Keeps the count at one reference however often it is called: an unchanged root returns early, as
// when the constructor attaches and then Reset attaches again. A new root is referenced before the
// old one is released.
void COdbPartCursor::Attach() {
  COdbNodeBase* root = m_part->GetRoot(false);
  if (root == m_root) return;
  if (root != nullptr) root->AddRef();
  if (m_root != nullptr) m_root->ReleaseRef();
  m_root = root;
}

int32_t COdbPartCursor::GetMemberClass() const { return m_part->GetMemberClass(); }
int32_t COdbPartCursor::GetNodeClass() const { return m_part->GetNodeClass(); }

COdbNodeBase* COdbPartCursor::InsertAfterCurrent(COdbPersist* object) {
  Frame frame(this);
  if (GetNode() != nullptr) {
    m_part->AddObject(object);
  } else if (m_part->GetRoot(false) == nullptr) {
    m_part->AddObject(object);
    Reset();
  }
  return nullptr;
}

COdbPersist* COdbPartCursor::CurrentObject() {
  Frame frame(this);
  return COdbNodeCursor::CurrentObject();
}

intptr_t COdbPartCursor::ForEach(OdbNodeVisitor function, intptr_t argument) {
  Frame frame(this);
  return COdbNodeCursor::ForEach(function, argument);
}

bool COdbPartCursor::Move(int count) {
  Frame frame(this);
  return COdbNodeCursor::Move(count);
}

COdbPersist* COdbPartCursor::NextObject() {
  Frame frame(this);
  if (GetNode() == nullptr) return nullptr;
  return COdbNodeCursor::NextObject();
}

COdbPersist* COdbPartCursor::PreviousObject() {
  Frame frame(this);
  if (GetNode() == nullptr) return nullptr;
  return COdbNodeCursor::PreviousObject();
}

bool COdbPartCursor::SkipToMatch(int step) {
  // Tested before the frame opens; the cursor gets the same state that Reset gives it on an empty
  // part.
  if (GetNode() == nullptr) {
    m_state = kOdbCursorInvalid;
    m_onMatch = 0;
    return false;
  }
  Frame frame(this);
  return COdbNodeCursor::SkipToMatch(step);
}

void COdbPartCursor::Reset() {
  CLockHold lock(m_store, kOdbLockShared);
  {
    Frame frame(this);
    COdbMemberStoreScope member(m_memberStore);
    // Filter 1 means a scan that tests the entries, 0 a range walk. A range walk relies on key
    // order, which an arrival-ordered tree does not have.
    if (m_select == nullptr || m_part->IsArrivalOrder()) {
      m_filter = 1;
    } else {
      COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(m_part->GetNodeClass());
      OdbKeySelectFunction function = info != nullptr ? info->GetKeySelectFunction() : nullptr;
      const intptr_t score =
          function != nullptr ? function(kOdbRequestCanServe, m_select, nullptr) : 0;
      // Only the low byte of the answer counts: 0 or 256 gives a scan, 1 a range walk. A node
      // class without class info or select function scores 0 and is scanned too.
      m_filter = static_cast<uint8_t>(score) == 0 ? 1 : 0;
    }
    Attach();
    SetPosition(m_root, 0);
    if (m_root == nullptr) {
      m_state = kOdbCursorInvalid;
      m_onMatch = 0;
    } else {
      COdbNodeCursor::Reset();
    }
  }
  // The inner block has ended, so the common exit runs with the caller's settings restored but the
  // lock still held.
  lock.Exit();
}

COdbNodeBase* COdbPartCursor::RemoveCurrent() {
  if (GetNode() == nullptr || !IsOnMatch()) return nullptr;
  CLockHold lock(m_store, kOdbLockExclusive);
  {
    Frame frame(this);
    COdbPersist* current = COdbNodeCursor::CurrentObject();
    // Both holds keep the object and its node alive while the part takes the entry out. They are
    // declared after the frame, so their releases happen before it closes.
    COdbRefPtr<COdbPersist> hold(current);
    COdbRefPtr<COdbNodeBase> node(GetNode());
    m_part->RemoveObject(current);
  }
  lock.Exit();
  return nullptr;
}

void COdbPartCursor::ReplaceRoot(COdbNodeBase* old_root, COdbNodeBase* new_root) {
  Frame frame(this);
  // When the part's root already has a mark, an unmarked replacement is added to the file first,
  // so the part does not go from a marked root to an unmarked one.
  if (new_root != nullptr && m_part->GetRootMark() != 0 && new_root->GetMark() == 0) {
    new_root->AddToFile();
  }
  m_part->ReplaceRoot(old_root, new_root);
  Attach();
}

void COdbPartCursor::InsertAt(COdbPersist* object, bool before) {
  Frame frame(this);
  COdbNodeBase* node = GetNode();
  // On index 3, inserting before uses index 3 and moves the current entry up; inserting after uses
  // index 4.
  int index = GetIndex() + (before ? 0 : 1);
  const bool reset = node == nullptr;
  if (reset) {
    node = m_part->GetRoot(true);
    index = 0;
  }
  COdbRefPtr<COdbNodeBase> hold(node);
  // An unmarked object going into a marked node that does not own its entries is first added to
  // the member store, or to the cursor's own store when there is no member store.
  if (object->GetMark() == 0 && node->GetMark() != 0 && !node->OwnsEntryObjects()) {
    COdbStoreBase* owner = m_memberStore != nullptr ? m_memberStore : m_store;
    if (owner != nullptr) owner->AddObject(object, 1, 0);
  }
  m_part->InsertAt(object, node, index);
  if (reset) Reset();
}
