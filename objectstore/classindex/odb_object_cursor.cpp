/*
 * Walks the objects of a class, and for a deep cursor those of its subclasses, by putting one tree
 * cursor on one class index after another. Reset lists the classes and tries PlaceOnClass along
 * that list until a class has a match; NextClass carries on from there when an index runs out.
 * PlaceOnClass picks the index, sets the select, member class, node class and key tag, and settles
 * on a first match. The stepping methods open a Frame, which puts those values into the globals
 * the tree code reads, and then call the base cursor.
 */
#include "objectstore/classindex/odb_object_cursor.h"

#include <algorithm>

#include "objectstore/classindex/odb_class_index.h"
#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/classindex/odb_class_search.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/store/odb_lock_guard.h"
#include "objectstore/btree/odb_select.h"

// ---------------------------------------------------------------------------
// COdbClassSet

bool COdbClassSet::Contains(int32_t class_id) const {
  for (int i = 0; i < m_count; ++i) {
    if (m_items[i].class_id == class_id) return true;
  }
  return false;
}

// Does not look for the class first: a second Add of the same id makes a second item, and Update
// then counts on the earlier one. Ask Contains or Update before adding.
void COdbClassSet::Add(int32_t class_id) {
  if (m_count >= kOdbClassSetLimit) ThrowIfOSError(kOdbErrCompat);
  m_items[m_count++] = Item{class_id, 1};
}

int COdbClassSet::Update(int32_t class_id, bool add) {
  for (int i = 0; i < m_count; ++i) {
    if (m_items[i].class_id != class_id) continue;
    if (add) {
      ++m_items[i].uses;
      return 0;
    }
    if (--m_items[i].uses > 0) return 0;
    // Closes the gap, so the remaining classes keep their order and the used items stay at the
    // front of the array.
    for (int k = i + 1; k < m_count; ++k) m_items[k - 1] = m_items[k];
    --m_count;
    return 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// COdbClassRestriction

COdbClassRestriction::~COdbClassRestriction() { Drop(); }

// The caller's select is taken in only when the AND is first made. A later call swaps just the
// class select and ignores `caller`, so Drop must come before a change of the caller's select, as
// in SetSelect.
COdbSelect* COdbClassRestriction::For(COdbSelect* caller, int32_t class_id,
                                      bool with_subclasses) {
  if (m_select == nullptr) {
    m_select = std::make_unique<COdbAndSelect>();
    if (caller != nullptr) m_select->Insert(caller);
  } else {
    // The class select is the last sub-select; the caller's stays first.
    delete m_select->Remove(-1);
  }
  m_select->Insert(new COdbClassSelect(class_id, with_subclasses));
  return m_select.get();
}

void COdbClassRestriction::Drop() {
  if (m_select == nullptr) return;
  // Everything but the class select belongs to the caller.
  delete m_select->Remove(-1);
  m_select->RemoveAll();
  m_select.reset();
}

// ---------------------------------------------------------------------------
// COdbObjectCursor

// The working values of one cursor step.
class COdbObjectCursor::Frame {
 public:
  // Copies the cursor's values as they are now. A Frame opened before PlaceOnClass keeps the
  // former class's values, which is why PlaceOnClass opens scopes of its own.
  explicit Frame(COdbObjectCursor* cursor)
      : m_store(gOdbCurrentStore, cursor->m_store != nullptr ? OdbObjectStore(cursor->m_store)
                                                             : gOdbCurrentStore),
        m_object(cursor->m_memberClass),
        m_key(gOdbCurrentKeyTag, cursor->m_keyTag) {}

 private:
  COdbSaveValue<COdbObjectStore*> m_store;
  COdbObjectIDScope m_object;
  COdbSaveValue<uint32_t> m_key;
};

namespace {

struct WalkBuilder {
  std::vector<int32_t>* walk;
  std::vector<std::pair<int32_t, int>> path;  // class, depth
};

// Visitor for ForEachClass that lists each class and tracks its depth. `context` is the parent's
// id: classes are popped off the path until the parent is on top. With the path Base, A, A1 and
// then B below Base, A1 and A are popped and B gets depth 2. The root finds an empty path and gets
// depth 1.
intptr_t CollectClass(COdbNodeBase* node, int index, intptr_t context, intptr_t argument) {
  auto* builder = reinterpret_cast<WalkBuilder*>(argument);
  const int32_t class_id = static_cast<COdbClass*>(node)->Entry(index).class_id;
  while (!builder->path.empty() && builder->path.back().first != static_cast<int32_t>(context)) {
    builder->path.pop_back();
  }
  const int depth = builder->path.empty() ? 1 : builder->path.back().second + 1;
  // The walk's chain of classes is bounded; a deeper one is damage.
  if (depth > kOdbClassPathLimit) ThrowIfOSError(kOdbErrCompat);
  builder->path.emplace_back(class_id, depth);
  builder->walk->push_back(class_id);
  return 0;
}

// Holds the store's read/write lock in `mode` for a scope (nothing for a
// store without one), and names the store for the common exit.
class CLockHold {
 public:
  CLockHold(COdbStoreBase* store, int mode)
      : m_host(OdbClassIndexHost(store)),
        m_lock(m_host != nullptr ? m_host->GetRWLock() : nullptr, mode) {}
  // Called by hand at the end of the normal path, while the lock is still held; an exception
  // passes it by.
  void Exit() {
    if (m_host != nullptr) m_host->CommonExit();
  }

 private:
  // Must stay declared before m_lock, whose initializer reads it.
  COdbClassIndexHost* m_host;
  COdbLockGuard m_lock;
};

}  // namespace

COdbObjectCursor::COdbObjectCursor(COdbStoreBase* store, int32_t class_id, COdbSelect* select,
                                   bool deep, int direction, int unused, bool reset)
    : COdbNodeCursor(store, nullptr, select, direction, unused, 0),
      m_rootClass(class_id),
      m_deep(deep),
      m_walkDirection(direction != 0 ? 1 : 0),
      m_callerSelect(select),
      m_memberClass(class_id) {
  if (reset) Reset();
}

COdbObjectCursor::~COdbObjectCursor() {
  Frame frame(this);
  SetPosition(nullptr, 0);
  // m_select may point at the AND that Drop deletes, so it goes back to the caller's select before
  // the base destructor runs.
  m_select = m_callerSelect;
  m_restriction.Drop();
}

// Swaps the select without moving the cursor or choosing an index again; that happens at the next
// placement. Whether a restriction was in use is noted first, because Drop clears it.
void COdbObjectCursor::SetSelect(COdbSelect* select) {
  const bool restricted = m_restriction.InUse();
  m_restriction.Drop();
  m_callerSelect = select;
  m_select = select;
  if (restricted && select != nullptr) AddSelect(CurrentClass());
}

int32_t COdbObjectCursor::CurrentClass() const {
  return m_placed && m_pos < m_walk.size() ? m_walk[m_pos] : 0;
}

void COdbObjectCursor::AddSelect(int32_t class_id) {
  if (m_callerSelect == nullptr) return;
  if (class_id == 0) {
    m_restriction.Drop();
    m_select = m_callerSelect;
    return;
  }
  // Subclasses are left out because each has its own turn in a deep walk; with them, objects in a
  // shared index would come up more than once.
  m_select = m_restriction.For(m_callerSelect, class_id, false);
}

void COdbObjectCursor::BuildWalk() {
  m_walk.clear();
  if (m_rootClass == 0) return;
  if (!m_deep) {
    m_walk.push_back(m_rootClass);
    return;
  }
  WalkBuilder builder{&m_walk, {}};
  COdbClassIndex::ForEachClass(m_rootClass, 0, true, true, &CollectClass,
                               reinterpret_cast<intptr_t>(&builder));
  // The finished list is reversed as a whole. A backward ForEachClass would still give each class
  // before its subclasses, whereas Base, A, A1, B has to become B, A1, A, Base.
  if (m_walkDirection == 0) std::reverse(m_walk.begin(), m_walk.end());
}

// True means only that the cursor stands on an index, not that anything matches, so callers also
// look at m_onMatch. After false the cursor has no node and m_pos is unchanged.
bool COdbObjectCursor::PlaceOnClass(size_t pos, int forward) {
  SetPosition(nullptr, 0);
  m_placed = false;
  if (pos >= m_walk.size()) return false;
  const int32_t class_id = m_walk[pos];
  int index = 0;
  COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &index);
  if (leaf == nullptr) return false;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  COdbClass* owner = nullptr;
  int oe = 0, od = 0;
  bool served = false;
  if (!COdbClassSearch::ChooseOwner(leaf, index, m_callerSelect, &owner, &oe, &od, &served)) {
    return false;
  }
  COdbRefPtr<COdbNodeBase> hold_owner(owner);
  COdbNodeBase* root = owner->GetIndexRoot(oe, od, false);
  if (root == nullptr) return false;
  const OdbClassIndexDescriptor& desc = owner->Entry(oe).descriptors[od];
  // Other classes may have objects in this index when its entry lies in another node or its use
  // count is above 1. Descriptor 0 is never restricted.
  if (od != 0 && (owner != leaf || owner->GetUseCount(oe, od) > 1)) {
    AddSelect(class_id);
  } else {
    AddSelect(0);
  }
  m_pos = pos;
  m_placed = true;
  m_filter = served ? 0 : 1;
  // The class that owns the index, which can differ from the walked class; CurrentClass answers
  // the latter from m_walk.
  m_memberClass = owner->Entry(oe).class_id;
  m_nodeClass = desc.index_class;
  m_keyTag = desc.key_tag;
  COdbObjectIDScope object_class(m_memberClass);
  COdbClassIDScope node_class(m_nodeClass);
  COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, m_keyTag);
  // An index that serves the select is entered at the position found for it. Otherwise the scan
  // starts at the outermost entry of the side it comes from, or at 0 in an empty tree.
  if (m_filter == 0) {
    int at = 0, code = 0;
    COdbNodeBase* place = FindPosition(root, &at, &code);
    if (place == nullptr || (code != kOdbPosInRange && code != kOdbPosInsert)) {
      SetPosition(root, 0);
      m_state = kOdbCursorPastEnd;
      m_onMatch = 0;
      return true;
    }
    SetPosition(place, at);
  } else {
    COdbNodeBase* end = forward != 0 ? root->FirstLeaf() : root->LastLeaf();
    if (end == nullptr) end = root;
    SetPosition(end, forward != 0 ? 0 : (end->GetCount() > 0 ? end->GetCount() - 1 : 0));
  }
  m_state = kOdbCursorOnEntry;
  m_onMatch = 0;
  // Keeps SkipToMatch inside this index while settling. Without it a class with no match would
  // call NextClass, and so PlaceOnClass again, from within this call.
  COdbSaveValue<bool> settling(m_settling, true);
  Settle(forward);
  return true;
}

bool COdbObjectCursor::NextClass(int forward) {
  // A cursor made without the deep flag keeps to its class.
  if (!m_deep) return false;
  Frame frame(this);
  // The list is already in walk order, so the step is +1 when the move agrees with the walk
  // direction. A backward cursor moving backwards gets 0 == 0, hence +1; moving forwards it gets
  // -1.
  const int step = (forward != 0) == (m_walkDirection != 0) ? 1 : -1;
  // Signed, because a step back from position 0 gives -1, which ends the loop.
  for (long p = static_cast<long>(m_pos) + step; p >= 0 && p < static_cast<long>(m_walk.size());
       p += step) {
    if (PlaceOnClass(static_cast<size_t>(p), forward) && m_onMatch != 0) return true;
  }
  if (forward != 0) m_pos = m_walk.empty() ? 0 : m_walk.size() - 1;
  SetPosition(nullptr, 0);
  m_placed = false;
  m_memberClass = 0;
  m_onMatch = 0;
  m_state = (forward != 0) == (m_direction != 0) ? kOdbCursorPastEnd : kOdbCursorBeforeStart;
  return false;
}

void COdbObjectCursor::Reset() {
  CLockHold lock(m_store, kOdbLockShared);
  ResetLocked();
  lock.Exit();
}

void COdbObjectCursor::ResetLocked() {
  Frame frame(this);
  // Set before BuildWalk, which orders the list by it. NextClass uses the same value, so list and
  // step agree until the next Reset.
  m_walkDirection = m_direction;
  m_filter = 1;
  AddSelect(0);
  m_keyTag = kOdbTagNull;
  m_nodeClass = 0;
  m_memberClass = m_rootClass;
  BuildWalk();
  SetPosition(nullptr, 0);
  m_placed = false;
  m_onMatch = 0;
  m_state = kOdbCursorInvalid;
  for (size_t p = 0; p < m_walk.size(); ++p) {
    // A cursor that is not deep stays on its class even without a match; a deep one tries the next
    // class.
    if (PlaceOnClass(p, m_direction) && (m_onMatch != 0 || !m_deep)) return;
    if (!m_deep) break;
  }
  if (m_placed && m_onMatch != 0) return;
  if (!m_placed || m_deep) {
    SetPosition(nullptr, 0);
    m_placed = false;
    m_onMatch = 0;
    m_state = kOdbCursorInvalid;
  }
}

COdbPersist* COdbObjectCursor::CurrentObject() {
  Frame frame(this);
  return COdbNodeCursor::CurrentObject();
}

intptr_t COdbObjectCursor::ForEach(OdbNodeVisitor function, intptr_t argument) {
  Frame frame(this);
  return COdbNodeCursor::ForEach(function, argument);
}

bool COdbObjectCursor::Move(int count) {
  Frame frame(this);
  return COdbNodeCursor::Move(count);
}

COdbPersist* COdbObjectCursor::NextObject() {
  Frame frame(this);
  if (GetNode() == nullptr) return nullptr;
  return COdbNodeCursor::NextObject();
}

COdbPersist* COdbObjectCursor::PreviousObject() {
  Frame frame(this);
  if (GetNode() == nullptr) return nullptr;
  return COdbNodeCursor::PreviousObject();
}

bool COdbObjectCursor::SkipToMatch(int step) {
  Frame frame(this);
  // Comes before the checks below, since they can lead to another class.
  if (m_settling) return COdbNodeCursor::SkipToMatch(step);
  if (GetNode() == nullptr) {
    if (!m_deep || !NextClass(step > 0 ? 1 : 0)) return false;
    if (m_onMatch != 0) return true;
  }
  bool matched = COdbNodeCursor::SkipToMatch(step);
  while (!matched && m_deep) {
    if (!NextClass(step > 0 ? 1 : 0)) break;
    if (m_onMatch != 0) {
      matched = true;
      break;
    }
    matched = COdbNodeCursor::SkipToMatch(step);
  }
  return m_onMatch != 0 && m_state == kOdbCursorOnEntry;
}

// Answers the part of `count` that could not be skipped, and all of it when there is no node and
// no further class. The sign of `count` gives the direction throughout.
int COdbObjectCursor::Skip(int count) {
  Frame frame(this);
  if (GetNode() == nullptr && !(m_deep && NextClass(count > 0 ? 1 : 0))) return count;
  int rest = count;
  while (rest != 0) {
    rest = COdbNodeCursor::Skip(rest);
    // The last class exhausted: the remainder is the answer.
    if (rest == 0 || !m_deep || !NextClass(count > 0 ? 1 : 0)) break;
  }
  return rest;
}

// The current position plays no part. Without a store nothing is added.
COdbNodeBase* COdbObjectCursor::InsertAfterCurrent(COdbPersist* object) {
  if (m_store != nullptr) m_store->AddObject(object, 1, 0);
  return nullptr;
}

COdbNodeBase* COdbObjectCursor::RemoveCurrent() {
  COdbPersist* current = CurrentObject();
  if (current == nullptr || m_store == nullptr) return nullptr;
  // Keeps the object alive while the store takes it out of its indexes.
  COdbRefPtr<COdbPersist> hold(current);
  CLockHold lock(m_store, kOdbLockExclusive);
  {
    // The block ends this Frame before the cursor moves on, as the moves below open their own.
    Frame frame(this);
    m_store->RemoveObject(current, 1);
  }
  // No node means the index was emptied, and only a deep cursor goes on to another class. If the
  // cursor already stands on a matching entry it stays, because a further step would pass over
  // that object.
  if (GetNode() == nullptr) {
    if (m_deep) NextClass(m_direction);
  } else if (m_onMatch == 0 || m_state != kOdbCursorOnEntry) {
    NextObject();
  }
  lock.Exit();
  return nullptr;
}
