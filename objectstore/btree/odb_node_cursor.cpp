// Node cursors. A cursor's one reference is to the leaf it stands on; the
// tree moves it with its entry and never deletes a leaf a cursor stands on
// while the cursor is linked there (RemoveEntry steps cursors off first or
// invalidates them). The on-match flag always describes the entry under the
// cursor: stepping over an entry that the select rejects clears it, so a
// cursor that ran off an end over rejected entries re-enters at the last
// match rather than answering the rejected entry it stopped on.
#include "objectstore/btree/odb_node_cursor.h"

#include <cstdlib>

#include "objectstore/btree/odb_select.h"
#include "objectstore/store/odb_lock_guard.h"

// Puts the cursor's store, member store and tree class into the global working values for one
// operation and restores them on exit, so nodes and objects loaded meanwhile come from the right
// store.
class COdbNodeCursor::Scope {
 public:
  explicit Scope(COdbNodeCursor* cursor)
      : m_savedStore(OdbCurrentStore()),
        m_member(cursor->m_memberStore),
        m_class(NodeClass(cursor)) {
    OdbSetCurrentStore(cursor->m_store);
  }
  ~Scope() { OdbSetCurrentStore(m_savedStore); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  // A root's ID is the class of its leaves. A cursor without a node, as during construction, keeps
  // the class already current.
  static int32_t NodeClass(COdbNodeCursor* cursor) {
    if (cursor->m_node == nullptr) return OdbCurrentClassID();
    COdbNodeBase* root = cursor->m_node->FindRoot();
    return root != nullptr ? root->GetID() : OdbCurrentClassID();
  }

  COdbStoreBase* m_savedStore;
  COdbMemberStoreScope m_member;
  COdbClassIDScope m_class;
};

// One shared hold of the store's lock around a reading step. Steps nest: Move keeps its hold while
// NextEntry takes another.
class COdbNodeCursor::ReadStep {
 public:
  explicit ReadStep(COdbNodeCursor* cursor)
      : m_store(cursor->m_store),
        m_lock(m_store != nullptr && gOdbNodeStoreHooks != nullptr
                   ? gOdbNodeStoreHooks->GetLock(m_store)
                   : nullptr,
               kOdbLockShared) {}
  // The step's hold ends before the after-step hook runs.
  ~ReadStep() {
    m_lock.Release();
    if (m_store != nullptr && gOdbNodeStoreHooks != nullptr) gOdbNodeStoreHooks->AfterStep(m_store);
  }
  ReadStep(const ReadStep&) = delete;
  ReadStep& operator=(const ReadStep&) = delete;

 private:
  // Declared before m_lock because members initialise in declaration order and the lock's
  // initialiser reads m_store.
  COdbStoreBase* m_store;
  COdbLockGuard m_lock;
};

COdbNodeCursor::COdbNodeCursor(COdbStoreBase* store, COdbNodeBase* node, COdbSelect* select,
                               int direction, int /*unused*/, int reset)
    : m_direction(direction != 0 ? 1 : 0), m_select(select), m_store(store) {
  Scope scope(this);
  SetPosition(node, 0);
  if (reset != 0) Reset();
}

COdbNodeCursor::~COdbNodeCursor() {
  Scope scope(this);
  SetPosition(nullptr, 0);
}

// The cursor must be unlinked on entry, since its old m_prev and m_next are overwritten.
void COdbNodeCursor::Link(COdbNodeBase* node) {
  m_prev = nullptr;
  m_next = node->GetCursors();
  if (m_next != nullptr) m_next->m_prev = this;
  node->SetCursors(this);
  m_node = node;
  node->AddRef();
}

void COdbNodeCursor::Unlink() {
  COdbNodeBase* node = m_node;
  if (node == nullptr) return;
  if (m_prev != nullptr) {
    m_prev->m_next = m_next;
  } else if (node->GetCursors() == this) {
    node->SetCursors(m_next);
  }
  if (m_next != nullptr) m_next->m_prev = m_prev;
  m_next = m_prev = nullptr;
  m_node = nullptr;
  // Comes last because it may drop the node's last reference, and the list repair above still uses
  // the node.
  node->ReleaseRef();
}

void COdbNodeCursor::Invalidate() {
  Unlink();
  m_index = 0;
  m_state = kOdbCursorInvalid;
}

// An interior node is replaced by the leaf where the cursor's direction begins, and the given
// index is then ignored. The state and on-match flag are left to the caller.
void COdbNodeCursor::SetPosition(COdbNodeBase* node, int index) {
  if (node != nullptr && !node->IsLeaf()) {
    COdbNodeBase* root = node->FindRoot();
    COdbClassIDScope node_class(root != nullptr ? root->GetID() : OdbCurrentClassID());
    if (m_direction != 0) {
      node = node->FirstLeaf();
      index = 0;
    } else {
      node = node->LastLeaf();
      index = node != nullptr && node->GetCount() > 0 ? node->GetCount() - 1 : 0;
    }
  }
  if (node != m_node) {
    // Take the new leaf before letting the old one go.
    COdbRefPtr<COdbNodeBase> keep(node);
    Unlink();
    if (node != nullptr) Link(node);
  }
  // Callers pass GetCount() - 1, which is -1 for an empty leaf and becomes 0 here.
  m_index = static_cast<uint16_t>(index < 0 ? 0 : index);
}

void* COdbNodeCursor::GetEntry() {
  if (m_node == nullptr || m_onMatch == 0 || m_state != kOdbCursorOnEntry) return nullptr;
  if (m_index >= m_node->GetCount()) return nullptr;
  return m_node->EntryAddress(m_index);
}

// Moves one entry in tree order, whatever the select, passing over empty leaves. At an end of the
// tree the index stays put and only the state changes: stepping up off the highest entry is past
// the end for an ascending cursor but before the start for a descending one.
void COdbNodeCursor::Step(int step) {
  if (m_node == nullptr) {
    m_state = kOdbCursorInvalid;
    return;
  }
  if (step >= 1) {
    if (m_index + 1 < m_node->GetCount()) {
      ++m_index;
      return;
    }
    COdbNodeBase* next = m_node->NextLeaf();
    while (next != nullptr && next->GetCount() == 0) next = next->NextLeaf();
    if (next != nullptr) {
      SetPosition(next, 0);
    } else {
      m_state = m_direction != 0 ? kOdbCursorPastEnd : kOdbCursorBeforeStart;
    }
  } else {
    if (m_index > 0) {
      --m_index;
      return;
    }
    COdbNodeBase* prev = m_node->PrevLeaf();
    while (prev != nullptr && prev->GetCount() == 0) prev = prev->PrevLeaf();
    if (prev != nullptr) {
      SetPosition(prev, prev->GetCount() - 1);
    } else {
      m_state = m_direction != 0 ? kOdbCursorBeforeStart : kOdbCursorPastEnd;
    }
  }
}

bool COdbNodeCursor::MatchCurrent(int* position) {
  *position = kOdbMatchAccepted;
  if (m_select == nullptr) return true;
  return m_select->Match(m_node, m_index, position) == kOdbMatchAccepted;
}

// Steps first, then goes on until the select accepts an entry. If the step runs straight off the
// tree from a match, m_onMatch stays 1 although the answer is false; NextEntry and PreviousEntry
// rely on that to re-enter at the same entry.
bool COdbNodeCursor::SkipToMatch(int step) {
  if (m_node == nullptr) {
    m_state = kOdbCursorInvalid;
    m_onMatch = 0;
    return false;
  }
  if (m_node->GetCount() == 0) {
    m_onMatch = 0;
    if (m_state == kOdbCursorOnEntry) m_state = kOdbCursorPastEnd;
    return false;
  }
  if (m_state == kOdbCursorOnEntry) Step(step);
  while (m_state == kOdbCursorOnEntry) {
    if (m_node == nullptr) {
      m_state = kOdbCursorInvalid;
      m_onMatch = 0;
      break;
    }
    int position = 0;
    if (MatchCurrent(&position)) {
      m_onMatch = 1;
      break;
    }
    m_onMatch = 0;
    // Without the filter, matches are taken to be contiguous, so an entry whose position is not
    // accepted ends the walk and the cursor stays on it. A rejected entry whose position is still
    // accepted is stepped over.
    if (m_filter == 0 && position != kOdbMatchAccepted) {
      const bool forward = (step > 0) == (m_direction != 0);
      m_state = forward ? kOdbCursorPastEnd : kOdbCursorBeforeStart;
      break;
    }
    Step(step);
  }
  return m_onMatch != 0 && m_state == kOdbCursorOnEntry;
}

// Moves to the first match in the cursor's direction. Ascending over keys 1 3 3 5 with a select
// for 3, starting at index 2: back to 1 (match), back to 0 (rejected), then forward to 1.
void COdbNodeCursor::Settle(int /*direction*/) {
  ReadStep read_step(this);
  const int d = -ForwardStep();
  if (m_node == nullptr) {
    m_onMatch = 0;
    return;
  }
  m_state = kOdbCursorOnEntry;
  if (m_node->GetCount() == 0) {
    m_onMatch = 0;
    m_state = kOdbCursorPastEnd;
    return;
  }
  int position = 0;
  if (m_filter == 0) {
    m_onMatch = MatchCurrent(&position) ? 1 : 0;
    while (SkipToMatch(d)) {
    }
    m_state = kOdbCursorOnEntry;
    if (m_onMatch == 0) {
      // The filter is on for this walk so that further rejected entries are passed over instead of
      // ending it.
      m_filter = 1;
      SkipToMatch(-d);
      m_filter = 0;
    }
  } else {
    if (MatchCurrent(&position)) {
      m_onMatch = 1;
    } else {
      m_onMatch = 0;
      SkipToMatch(-d);
    }
  }
}

// Searches with the primary select narrowed to equality, then judges the place found by the
// select's real order mask.
COdbNodeBase* COdbNodeCursor::FindPosition(COdbNodeBase* root, int* index, int* code) {
  *index = 0;
  *code = kOdbPosAfter;
  if (root == nullptr) return nullptr;
  COdbSelect* primary = m_select != nullptr ? m_select->GetPrimary() : nullptr;
  const uint32_t mask = primary != nullptr ? primary->GetOrderMask() : kOdbOrderEqual;
  int match = 0;
  COdbNodeBase* leaf = nullptr;
  {
    // Restores the mask in a destructor, so it also comes back if Search throws.
    struct RestoreMask {
      COdbSelect* select;
      uint32_t mask;
      ~RestoreMask() {
        if (select != nullptr) select->SetOrderMask(mask);
      }
    } restore{primary, mask};
    if (primary != nullptr) primary->SetOrderMask(kOdbOrderEqual);
    leaf = root->Search(primary, index, code, &match);
  }
  // The codes after (1) and before (4) double as mask bits: code 4 with a mask containing 4 counts
  // as in range. Insert is 0 and can't qualify.
  if (mask != kOdbOrderEqual && *code != kOdbPosInRange &&
      (static_cast<uint32_t>(*code) & mask) != 0) {
    *code = kOdbPosInRange;
  }
  // An insert place can equal the count: index 5 in a leaf of 5 entries becomes 4, so the cursor
  // stands on an entry.
  if (leaf != nullptr && *index >= leaf->GetCount()) {
    *index = leaf->GetCount() > 0 ? leaf->GetCount() - 1 : 0;
  }
  return leaf;
}

void COdbNodeCursor::Reset() {
  if (m_node == nullptr) {
    m_filter = 0;
    return;
  }
  Scope scope(this);
  // Holds the root while SetPosition(nullptr) gives up the cursor's own reference to its leaf.
  COdbRefPtr<COdbNodeBase> root(m_node->FindRoot());
  if (!root) root = m_node;
  SetPosition(nullptr, 0);
  m_state = kOdbCursorOnEntry;
  m_onMatch = 0;
  // With the filter, matches may lie anywhere, so the scan begins at the tree's starting end;
  // otherwise a key search finds the place.
  if (m_filter != 0) {
    COdbNodeBase* leaf = m_direction != 0 ? root->FirstLeaf() : root->LastLeaf();
    if (leaf == nullptr) leaf = root.get();
    SetPosition(leaf, m_direction != 0 ? 0 : leaf->GetCount() - 1);
    Settle(m_direction);
    while (m_onMatch == 0 && NextSection(m_direction)) Settle(m_direction);
  } else {
    int index = 0, code = 0;
    COdbNodeBase* leaf = FindPosition(root.get(), &index, &code);
    if (leaf != nullptr) {
      SetPosition(leaf, index);
      if (code == kOdbPosInRange || code == kOdbPosInsert) Settle(m_direction);
    } else {
      SetPosition(root.get(), 0);
      m_state = kOdbCursorPastEnd;
    }
    while (m_onMatch == 0 && NextSection(m_direction)) {
    }
  }
}

void* COdbNodeCursor::NextEntry() {
  Scope scope(this);
  ReadStep read_step(this);
  void* entry = nullptr;
  switch (m_state) {
    case kOdbCursorOnEntry:
      if (SkipToMatch(ForwardStep())) entry = GetEntry();
      break;
    case kOdbCursorBeforeStart:
      m_state = kOdbCursorOnEntry;
      // After running back off the start, a cursor still on its first match answers that entry
      // without moving. Otherwise it stands on a rejected entry and walks forward to a match.
      if (m_onMatch == 0) {
        const int filter = m_filter;
        m_filter = 1;
        const bool matched = SkipToMatch(ForwardStep());
        m_filter = filter;
        if (matched) entry = GetEntry();
      } else {
        entry = GetEntry();
      }
      break;
    default:
      break;
  }
  return entry;
}

void* COdbNodeCursor::PreviousEntry() {
  Scope scope(this);
  ReadStep read_step(this);
  void* entry = nullptr;
  switch (m_state) {
    case kOdbCursorOnEntry:
      if (SkipToMatch(-ForwardStep())) entry = GetEntry();
      break;
    case kOdbCursorPastEnd:
      m_state = kOdbCursorOnEntry;
      // Mirror of NextEntry: once the last match has been answered and NextEntry has run off the
      // end, this answers that last match again, not its neighbour.
      if (m_onMatch == 0) {
        const int filter = m_filter;
        m_filter = 1;
        const bool matched = SkipToMatch(-ForwardStep());
        m_filter = filter;
        if (matched) entry = GetEntry();
      } else {
        entry = GetEntry();
      }
      break;
    default:
      break;
  }
  return entry;
}

// Tries to move the cursor off its present entry, preferring the next match, then the previous
// one, then any neighbour. Answers 1 when no other place could be reached, else 0.
int COdbNodeCursor::Revalidate() {
  COdbNodeBase* const node = m_node;
  const int index = m_index;
  const bool was_match = m_onMatch != 0;
  auto same = [&] { return m_node == node && m_index == index; };
  NextEntry();
  if (same() || m_state != kOdbCursorOnEntry) {
    // From beyond the end, the first PreviousEntry only returns to the old entry; a second is
    // needed to get past it.
    const bool twice = m_state != kOdbCursorOnEntry && was_match;
    PreviousEntry();
    if (twice) PreviousEntry();
  }
  if (same()) {
    // No other match exists, so plain steps that ignore the select look for a neighbour. The flag
    // is cleared because that entry was not matched.
    Scope scope(this);
    m_state = kOdbCursorOnEntry;
    Step(ForwardStep());
    if (same()) {
      m_state = kOdbCursorOnEntry;
      Step(-ForwardStep());
    }
    m_onMatch = 0;
    if (same()) return 1;
    m_state = kOdbCursorOnEntry;
    return 0;
  }
  if (!was_match) m_onMatch = 0;
  return 0;
}

// Counts entries in tree order, ignoring the select and the cursor's direction. Answers the part
// of the count that could not be moved, with its sign; 0 means all of it.
int COdbNodeCursor::Skip(int count) {
  if (m_node == nullptr) {
    m_state = kOdbCursorInvalid;
    return count;
  }
  Scope scope(this);
  int rest = count;
  while (rest > 0) {
    const int room = m_node->GetCount() - 1 - m_index;
    if (rest <= room) {
      m_index = static_cast<uint16_t>(m_index + rest);
      return 0;
    }
    COdbNodeBase* next = m_node->NextLeaf();
    while (next != nullptr && next->GetCount() == 0) next = next->NextLeaf();
    if (next == nullptr) {
      m_index = static_cast<uint16_t>(m_node->GetCount() > 0 ? m_node->GetCount() - 1 : 0);
      m_state = m_direction != 0 ? kOdbCursorPastEnd : kOdbCursorBeforeStart;
      return rest - (room > 0 ? room : 0);
    }
    // Reaching the leaf's last entry takes room steps and crossing takes one more. At index 3 of 5
    // with 4 to go, room is 1, so 2 remain from entry 0 of the next leaf.
    rest -= room + 1;
    SetPosition(next, 0);
  }
  while (rest < 0) {
    const int room = m_index;
    if (-rest <= room) {
      m_index = static_cast<uint16_t>(m_index + rest);
      return 0;
    }
    COdbNodeBase* prev = m_node->PrevLeaf();
    while (prev != nullptr && prev->GetCount() == 0) prev = prev->PrevLeaf();
    if (prev == nullptr) {
      m_index = 0;
      m_state = m_direction != 0 ? kOdbCursorBeforeStart : kOdbCursorPastEnd;
      return rest + room;
    }
    rest += room + 1;
    SetPosition(prev, prev->GetCount() - 1);
  }
  return 0;
}

bool COdbNodeCursor::Move(int count) {
  // Without a select value each entry counts, so whole leaves can be skipped by arithmetic. The
  // sign is turned from cursor direction into tree order.
  if (m_select == nullptr || m_select->HasNoValue()) {
    return Skip(m_direction != 0 ? count : -count) == 0;
  }
  Scope scope(this);
  ReadStep read_step(this);
  int units = std::abs(count);
  const bool forward = count > 0;
  // Re-entering from outside the range uses up one unit, and the loop below runs only while the
  // cursor is on an entry.
  if (units > 0 && m_state == kOdbCursorBeforeStart && forward) {
    if (NextEntry() != nullptr) --units;
  } else if (units > 0 && m_state == kOdbCursorPastEnd && !forward) {
    if (PreviousEntry() != nullptr) --units;
  }
  const int step = forward ? ForwardStep() : -ForwardStep();
  while (units > 0 && m_state == kOdbCursorOnEntry) {
    if (!SkipToMatch(step)) break;
    --units;
  }
  return units == 0;
}

// Starts with the current entry if it matches. A non-zero answer leaves the cursor on the entry
// that gave it; a full run leaves it off the end.
intptr_t COdbNodeCursor::ForEach(OdbNodeVisitor function, intptr_t argument) {
  if (m_node == nullptr) return 0;
  Scope scope(this);
  if (m_state == kOdbCursorBeforeStart) NextEntry();
  ReadStep read_step(this);
  intptr_t r = 0;
  while (m_state == kOdbCursorOnEntry && m_node != nullptr) {
    if (m_onMatch != 0) {
      r = function(m_node, m_index, 0, argument);
      if (r != 0) break;
    }
    if (!SkipToMatch(ForwardStep()) && m_state != kOdbCursorOnEntry) break;
  }
  return r;
}

COdbPersist* COdbNodeCursor::CurrentObject() {
  if (m_node == nullptr || m_onMatch == 0 || m_state != kOdbCursorOnEntry) return nullptr;
  Scope scope(this);
  return m_node->GetEntryObject(m_index);
}

COdbPersist* COdbNodeCursor::NextObject() {
  // The entry address serves only as a success test; the object is fetched after NextEntry's read
  // step has ended.
  return NextEntry() != nullptr ? CurrentObject() : nullptr;
}

COdbPersist* COdbNodeCursor::PreviousObject() {
  return PreviousEntry() != nullptr ? CurrentObject() : nullptr;
}

COdbNodeBase* COdbNodeCursor::RemoveCurrent() {
  // The state is not tested, so a cursor that ran off an end directly from a match can still
  // remove that match.
  if (m_node == nullptr || m_onMatch == 0) return nullptr;
  Scope scope(this);
  // Keeps the leaf alive through the removal, which may move this cursor away and drop its
  // reference.
  COdbRefPtr<COdbNodeBase> node(m_node);
  return node->RemoveEntry(m_index);
}

// After means the next higher index, also for a descending cursor. The place is not checked
// against the object's key, so key order is the caller's concern.
COdbNodeBase* COdbNodeCursor::InsertAfterCurrent(COdbPersist* object) {
  if (m_node == nullptr) return nullptr;
  Scope scope(this);
  COdbRefPtr<COdbNodeBase> node(m_node);
  return node->InsertObject(m_index + 1, object);
}
