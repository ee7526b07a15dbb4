// Interior nodes. A child slot's reference belongs to the slot: ReleaseEntry
// hands it to the caller, Collapse hands it to the parent or owner that takes
// the child's place, and the destructor drops the references of the children
// still loaded. MergeChildren and Collapse hold a reference to this node
// (and Collapse to its parent) while they run, since the removals they start
// can cascade upwards and release nodes on the way.
#include "objectstore/btree/odb_inode.h"

#include <memory>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/streams/odb_stream.h"

namespace {

// Read by SearchChild alone. Turning it off does not drop bounds already noted; they go on being
// invalidated with the shape and are used again once it is back on.
bool gBoundsEnabled = true;

// Bytes one child slot takes in a record. A null format counts as mark width 4 without filler. The
// version test here and the one in HasFiller must stay the same, or the length reserved and the
// bytes streamed would differ.
uint32_t EntryFileLength(const COdbFileFormat* format) {
  uint32_t length = static_cast<uint32_t>(OdbMarkSize(format != nullptr ? format->mark_width : 4));
  if (format != nullptr && format->version <= kOdbVersion200) length += 4;
  return length;
}

bool HasFiller(const COdbFileFormat* format) {
  return format != nullptr && format->version <= kOdbVersion200;
}

}  // namespace

void COdbInode::SetBoundsEnabledForTesting(bool enabled) { gBoundsEnabled = enabled; }

// The slot and the parent link are cleared before the reference is dropped: the child may be
// destroyed by that, or may live on with another holder, and in neither case may it reach this
// dying node through its parent.
COdbInode::~COdbInode() {
  for (int i = 0; i < m_count; ++i) {
    COdbNodeBase* child = m_entries[i].child;
    if (child == nullptr) continue;
    m_entries[i].child = nullptr;
    child->SetParent(nullptr);
    child->ReleaseRef();
  }
}

// The slots of the new node start with mark 0 and no child, even when `count` is above 0, so the
// caller has to fill that many. If no file space can be had, the node is released before the
// exception goes on.
COdbInode* COdbInode::NewNode(int count, bool add_to_file) {
  auto* node = new COdbInode();
  node->m_count = static_cast<uint8_t>(count);
  if (add_to_file) {
    try {
      node->AddToFile();
    } catch (...) {
      node->ReleaseRef();
      throw;
    }
  }
  return node;
}

COdbPersist* COdbInode::Create() { return new COdbInode(); }

// Space is reserved for all kOdbNodeCapacity slots, however many are in use, so the record's
// length does not change as children come and go. With 4-byte entries and 32 slots that is 128
// bytes on top of the base node's length.
uint32_t COdbInode::GetFileLength(const COdbFileFormat* format) const {
  return COdbNode::GetFileLength(format) + kOdbNodeCapacity * EntryFileLength(format);
}

// Reads marks and loads no child; GetChild does that on demand. The child pointers are overwritten
// without a release, so children loaded earlier must have been dropped first, as Revert does.
void COdbInode::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbNode::ReadObject(stream, tag);
  // An interior node is never stored empty (its last child going takes it
  // away): a count of 0 is a damaged record, such as zeroed space that a
  // child mark points at.
  if (m_count == 0) ThrowIfOSError(kOdbErrCompat);
  const bool filler = HasFiller(stream.GetReadFormat());
  for (int i = 0; i < m_count; ++i) {
    m_entries[i].mark = stream.ReadMark(kOdbTagNull);
    m_entries[i].child = nullptr;
    if (filler) stream.ReadULong(kOdbTagNull);
  }
  InvalidateBoundsAbove();
}

// Stores the slots' marks as they stand. A child that moved in the file must have its new mark in
// the slot before this runs, which is why Commit and Resize deal with the children first.
void COdbInode::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbNode::WriteObject(stream, tag);
  const bool filler = HasFiller(stream.GetWriteFormat());
  for (int i = 0; i < m_count; ++i) {
    stream.WriteMark(m_entries[i].mark, kOdbTagNull);
    if (filler) stream.WriteULong(0, kOdbTagNull);
  }
}

// Answers null for an index outside the node. LoadNode gets the current class ID, so the tree's
// globals must be set before a child is asked for.
COdbNodeBase* COdbInode::GetChild(int index) {
  if (index < 0 || index >= m_count) return nullptr;
  OdbChildEntry& entry = m_entries[index];
  if (entry.child != nullptr) return entry.child;
  // Keeps this node, and with it the slot `entry` refers to, in existence while the load runs.
  COdbRefPtr<COdbPersist> hold(this);
  const auto bit = static_cast<uint16_t>(index);
  // A second caller may have loaded the child since the test above. The load runs when the slot's
  // bit is obtained with the answer 0; in any other case the pointer now in the slot is answered.
  if (m_entryLock.Acquire(bit, &entry.child, true) == 0) {
    COdbBitLock::CHeldBit held(m_entryLock, bit);
    entry.child = LoadNode(OdbCurrentClassID(), entry.mark, this, index);
  }
  return entry.child;
}

// The slot copies the child's mark as it is now, which is 0 for a child without file space;
// AddToFile fills it in later. The root bit goes because the child now hangs below a parent.
COdbNodeBase* COdbInode::InsertObject(int index, COdbPersist* object) {
  auto* child = static_cast<COdbNodeBase*>(object);
  OdbChildEntry entry{child->GetMark(), child};
  child->SetRootBit(false);
  return Insert(index, &entry, 0);
}

// Overwrites the slot without releasing the child it held, so that reference must already be
// accounted for. Collapse relies on this when it puts its child over its own slot in the parent.
void COdbInode::SetEntry(int index, const void* source, int) {
  m_entries[index] = *static_cast<const OdbChildEntry*>(source);
  InvalidateBoundsAbove();
}

// Gives a child that came to rest at `index` its parent and its position. NextChild, PreviousChild
// and Commit use the child's ID as its index here, so a stale ID would lead them to the wrong
// slot.
void COdbInode::EntryPlaced(int index) {
  COdbNodeBase* child = m_entries[index].child;
  // A child that is only in the file gets parent and ID when it is loaded.
  if (child == nullptr) return;
  child->SetParent(this);
  child->SetIDField(index);
  child->SetDirty(kOdbChanged);
}

// The limit is the capacity and not the count, so a slot past the count can still be emptied.
void COdbInode::ReleaseEntry(int index) {
  if (index < 0 || index >= GetCapacity()) return;
  COdbNodeBase* child = m_entries[index].child;
  m_entries[index].child = nullptr;
  if (child != nullptr) child->SetParent(nullptr);
  InvalidateBoundsAbove();
}

// Tries the object's own ID as the index first and scans the slots if that fails. Children not in
// memory cannot match; the answer is then -1, as for null.
int COdbInode::IndexOfEntryObject(COdbPersist* object) {
  if (object == nullptr) return -1;
  int index = object->GetID();
  if (index >= 0 && index < m_count && m_entries[index].child == object) return index;
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].child == object) return i;
  }
  return -1;
}

// Works out both ends at once by descending along the first and the last child, loading nodes on
// the way. The valid flag is set last, so an exception during a load leaves the bounds marked as
// unknown.
COdbNodeBase* COdbInode::FirstLeaf() {
  if (m_count == 0) return nullptr;
  if (!m_boundsValid) {
    COdbNodeBase* first = GetChild(0);
    if (!first->IsLeaf()) first = first->FirstLeaf();
    COdbNodeBase* last = GetChild(m_count - 1);
    if (!last->IsLeaf()) last = last->LastLeaf();
    m_firstLeaf = first;
    m_lastLeaf = last;
    m_boundsValid = true;
  }
  return m_firstLeaf;
}

COdbNodeBase* COdbInode::LastLeaf() {
  if (m_count == 0) return nullptr;
  if (!m_boundsValid) FirstLeaf();
  return m_lastLeaf;
}


// Steps to the right of `index`. When this node has no further child, the parent is asked for what
// follows this node, and an interior answer is replaced by its child 0. From index 3 of a node
// with 4 children that is itself child 1 of its parent, the step goes to the parent's child 2, or
// to that node's first child. The answer can still be an interior node, since leaves lie at
// different depths.
COdbNodeBase* COdbInode::NextChild(int index) {
  const int wanted = index + 1;
  if (wanted >= 0 && wanted < m_count) return GetChild(wanted);
  COdbNodeBase* parent = GetParentNode();
  if (parent == nullptr) return nullptr;
  COdbNodeBase* next = parent->NextChild(GetID());
  if (next != nullptr && !next->IsLeaf() && next->GetCount() > 0) return next->NextChild(-1);
  return next;
}

// Mirror of NextChild. An index at or past the end is brought back to the last child, which is how
// the descent below, passing the neighbour's count, arrives at its last entry.
COdbNodeBase* COdbInode::PreviousChild(int index) {
  const int wanted = index - 1;
  if (wanted >= 0 && m_count > 0) return GetChild(wanted < m_count ? wanted : m_count - 1);
  COdbNodeBase* parent = GetParentNode();
  if (parent == nullptr) return nullptr;
  COdbNodeBase* prev = parent->PreviousChild(GetID());
  if (prev != nullptr && !prev->IsLeaf() && prev->GetCount() > 0) {
    return prev->PreviousChild(prev->GetCount());
  }
  return prev;
}

// Searches one child's subtree, if possible by comparing just its two outermost entries. Take a
// subtree with keys 10 to 40: key 5 is settled by the first entry and gives index 0 of the first
// leaf; key 50 lies past the last entry and gives the end of the last leaf; key 20 lies between
// them and needs the descent.
COdbNodeBase* COdbInode::SearchChild(COdbSelect* select, int* index, int* position, int* match) {
  const int i = *index;
  if (i < 0 || i >= m_count) ThrowIfOSError(kOdbErrCompat);
  const uint32_t bit = uint32_t{1} << i;
  if (gBoundsEnabled && select != nullptr) {
    // Bounds are noted the first time a child is probed. For a leaf just the leaf bit is set, as a
    // search of the leaf itself costs no descent.
    if ((m_childBoundsValid & bit) == 0) {
      COdbNodeBase* child = GetChild(i);
      if (child == nullptr) ThrowIfOSError(kOdbErrCompat);
      if (child->IsLeaf()) {
        m_childIsLeaf |= bit;
      } else {
        m_childIsLeaf &= ~bit;
        m_childFirst[i] = child->FirstLeaf();
        m_childLast[i] = child->LastLeaf();
      }
      m_childBoundsValid |= bit;
    }
    COdbNodeBase* first = m_childFirst[i];
    COdbNodeBase* last = m_childLast[i];
    // The leaf bit has to be tested before the two pointers are followed: for a leaf child they
    // are not refreshed and may be left over from an earlier shape.
    if ((m_childIsLeaf & bit) == 0 && first != nullptr && last != nullptr &&
        first->HasStandardSearch() &&
        first->GetCount() > 0 && last->GetCount() > 0) {
      // The subtree's search would begin at its first entry: when that
      // decides, the answer is index 0 of the first leaf.
      int pos = 0;
      int m = select->Match(first, 0, &pos);
      if (pos != kOdbPosAfter) {
        *index = 0;
        *position = pos;
        *match = m;
        return first;
      }
      // Everything in the subtree lies before the wanted keys: the end of
      // its last leaf.
      const int n = last->GetCount();
      m = select->Match(last, n - 1, &pos);
      if (pos == kOdbPosAfter) {
        *index = n;
        *position = pos;
        *match = m;
        return last;
      }
    }
  }
  // Reached when the bounds are off, there is no select, the child is a leaf, the end leaves
  // cannot be compared, or the place lies inside the subtree.
  COdbNodeBase* child = GetChild(i);
  if (child == nullptr) ThrowIfOSError(kOdbErrCompat);
  return child->Search(select, index, position, match);
}

// Probes the first child, then the last, then halves the range between them. The two ends settle
// places before, at or past the outer entries, so the halving can rely on the place lying strictly
// between them.
COdbNodeBase* COdbInode::Search(COdbSelect* select, int* index, int* position, int* match) {
  const int c = m_count;
  *index = 0;
  if (c == 0) {
    *position = *match = kOdbPosAfter;
    return nullptr;
  }
  COdbRefPtr<COdbPersist> hold(this);
  COdbNodeBase* leaf = SearchChild(select, index, position, match);
  // Any answer but kOdbPosAfter means the place is in or before child 0; with a single child there
  // is nowhere else to look.
  if (*position != kOdbPosAfter || c == 1) return leaf;
  *index = c - 1;
  leaf = SearchChild(select, index, position, match);
  if (*position == kOdbPosInRange || *position == kOdbPosInsert) return leaf;
  // Even the last subtree lies before the wanted keys, so the place is the end of the whole index.
  if (*position == kOdbPosAfter) {
    *index = leaf != nullptr ? leaf->GetCount() : 0;
    return leaf;
  }
  *position = *match = kOdbPosInsert;
  // With two children the place is the gap between them, and the leaf and index from probing the
  // second stand.
  if (c < 3) return leaf;
  int low = 1, high = c - 2;
  int last_pos = kOdbPosBefore;
  while (low <= high) {
    // Rounds up, and each step excludes the child just probed, so the loop ends. With 6 children
    // the range is 1 to 4 and child 3 comes first. If it lies before the key, child 4 is next; if
    // that lies after the key, the range is empty and the place is index 0 of child 4's first
    // leaf.
    const int middle = low + (high - low + 1) / 2;
    *index = middle;
    int pos = 0, m = 0;
    COdbNodeBase* found = SearchChild(select, index, &pos, &m);
    leaf = found;
    last_pos = pos;
    if (pos == kOdbPosAfter) {
      low = middle + 1;
    } else if (pos == kOdbPosBefore) {
      high = middle - 1;
    } else if (pos == kOdbPosInRange) {
      *position = kOdbPosInRange;
      *match = m;
      return leaf;
    } else {
      *position = pos;
      *match = m;
      return leaf;
    }
  }
  // The last subtree probed gives the place: the end of its last leaf when
  // it answered 1, the start of its first leaf when it answered 4.
  if (last_pos == kOdbPosAfter) {
    *index = leaf != nullptr ? leaf->GetCount() : 0;
  } else {
    *index = 0;
  }
  *position = *match = kOdbPosInsert;
  return leaf;
}

// Visits the children before the node itself. When the low 16 bits of `b` are nonzero, children
// are loaded for the walk; otherwise those not in memory are passed over. The first nonzero answer
// ends the walk and is handed back as it is.
intptr_t COdbInode::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  COdbRefPtr<COdbPersist> hold(this);
  const bool all = static_cast<int16_t>(b) != 0;
  for (int i = 0; i < m_count; ++i) {
    COdbNodeBase* child = all ? GetChild(i) : m_entries[i].child;
    if (child == nullptr) continue;
    intptr_t r = child->Apply(function, a, b, c);
    if (r != 0) return r;
  }
  return function != nullptr ? function(this, a, b, c) : 0;
}

// Gives space to loaded children that have none and copies their marks into the slots, because the
// slots are what WriteObject stores.
void COdbInode::AddToFile() {
  COdbNodeBase::AddToFile();
  for (int i = 0; i < m_count; ++i) {
    COdbNodeBase* child = m_entries[i].child;
    if (child == nullptr) continue;
    if (child->GetMark() == 0) child->AddToFile();
    m_entries[i].mark = child->GetMark();
  }
}

// Children are loaded for this, since the space of a subtree can be found only by walking it. Each
// mark is zeroed once its child is gone, so no slot points at freed space, and the node's own
// space goes last.
void COdbInode::RemoveFromFile() {
  COdbRefPtr<COdbPersist> hold(this);
  for (int i = 0; i < m_count; ++i) {
    COdbNodeBase* child = GetChild(i);
    if (child != nullptr && child->GetMark() != 0) child->RemoveFromFile();
    m_entries[i].mark = 0;
  }
  COdbNode::RemoveFromFile();
}

// The loaded children are let go before the base class reverts, so the slots no longer hold
// references when their content is replaced. The children load again from their marks.
bool COdbInode::Revert() {
  for (int i = 0; i < m_count; ++i) {
    COdbNodeBase* child = m_entries[i].child;
    if (child == nullptr) continue;
    m_entries[i].child = nullptr;
    child->SetParent(nullptr);
    child->ReleaseRef();
  }
  InvalidateBoundsAbove();
  return COdbNode::Revert();
}

// A nonzero answer from a child is its new mark. It goes into the slot, and the node is marked
// changed, before the node itself is resized.
uint32_t COdbInode::Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) {
  COdbRefPtr<COdbPersist> hold(this);
  bool changed = false;
  for (int i = 0; i < m_count; ++i) {
    COdbNodeBase* child = GetChild(i);
    if (child == nullptr) continue;
    uint32_t mark = child->Resize(old_format, new_format);
    if (mark != 0) {
      m_entries[i].mark = mark;
      changed = true;
    }
  }
  if (changed) SetDirty(kOdbChanged);
  return COdbNode::Resize(old_format, new_format);
}

int COdbInode::ClearTransient(int force) {
  COdbRefPtr<COdbPersist> hold(this);
  int answer = 0;
  for (int i = 0; i < m_count; ++i) {
    COdbNodeBase* child = GetChild(i);
    if (child != nullptr) answer = child->ClearTransient(force);
  }
  return answer;
}

// Children are committed before the node because relocating one changes its mark, and that mark is
// part of this node's record. Nodes that are busy, or have ID -1 because Collapse took them out of
// the tree, are skipped.
int COdbInode::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy() || GetID() == -1) return 0;
  COdbRefPtr<COdbPersist> hold(this);
  bool changed = false;
  if (children) {
    for (int i = 0; i < m_count; ++i) {
      COdbNodeBase* child = m_entries[i].child;
      // A forced commit reaches the whole tree, so children still in the file are loaded too.
      if (child == nullptr && force) child = GetChild(i);
      if (child == nullptr) continue;
      COdbRefPtr<COdbPersist> hold_child(child);
      const uint32_t before = child->GetMark();
      if (child->Commit(stream, force, relocate, children) != 0) changed = true;
      if (relocate && child->GetMark() != before) {
        changed = true;
        if (child->GetMark() != 0) {
          // The child's commit may have moved it, so its slot is looked up through its present ID,
          // and only while this node is still its parent.
          if (child->GetParent() == this) {
            m_entries[child->GetID()].mark = child->GetMark();
          }
          SetDirty(kOdbChanged);
        } else {
          // The child left this node: visit the same index again.
          SetDirty(kOdbChanged);
          --i;
        }
      }
    }
  }
  if (COdbNode::Commit(stream, force, relocate, children) != 0) changed = true;
  return changed ? 1 : 0;
}

// Purges the subtrees in turn, beginning where the last call left off: with 5 children and
// position 3 the order is 3, 4, 0, 1, 2. Once enough bytes are freed, the place is remembered and
// the node stays. It may go itself only when no child is left in memory, as loaded children point
// to it as their parent.
int COdbInode::Purge(size_t* bytes_needed) {
  if (IsBusy() || GetID() == -1) return 0;
  const int count = m_count;
  if (count == 0) return COdbNode::Purge(bytes_needed);
  const int start = m_purgePos < count ? m_purgePos : 0;
  int gone = 0;
  for (int k = 0; k < count; ++k) {
    const int i = (start + k) % count;
    COdbNodeBase* child = m_entries[i].child;
    if (child == nullptr || child->Purge(bytes_needed) != 0) ++gone;
    if (*bytes_needed == 0) {
      m_purgePos = static_cast<uint8_t>(i);
      return 0;
    }
  }
  m_purgePos = static_cast<uint8_t>(start);
  return gone == count ? COdbNode::Purge(bytes_needed) : 0;
}

// Draws the left neighbours into the child at `index` one after another, then the right ones, as
// long as both are of one class and the sum fits. With capacity 4, a child of 1 entry takes in a
// neighbour of 2 but not one of 4.
COdbNodeBase* COdbInode::MergeChildren(int index) {
  COdbRefPtr<COdbPersist> hold(this);
  COdbNodeBase* answer = nullptr;
  COdbNodeBase* u = GetChild(index);
  if (u == nullptr) return nullptr;
  COdbRefPtr<COdbPersist> hold_u(u);
  const int cap = u->GetCapacity();
  int i = u->GetID();
  for (int direction = -1; direction <= 1; direction += 2) {
    while (true) {
      if (u->GetParent() != this || u->IsRoot()) return answer;
      const bool exists = direction < 0 ? i > 0 : i <= m_count - 2;
      if (!exists) break;
      COdbNodeBase* v = GetChild(i + direction);
      if (v == nullptr || v->GetClassID() != u->GetClassID() || v->IsBusy() ||
          u->GetCount() + v->GetCount() > cap) {
        break;
      }
      COdbRefPtr<COdbPersist> hold_v(v);
      const int parent_children = m_count;
      {
        u->SetBusy();
        v->SetBusy();
        const int uc = u->GetCount();
        const int vc = v->GetCount();
        u->SetCount(uc + vc);
        if (direction < 0) {
          // The child's own entries move up first, or the left neighbour's would overwrite them:
          // with 1 entry here and 2 there, the own entry goes to index 2 and the neighbour's take
          // 0 and 1.
          u->MoveEntries(0, u, vc, uc, -1);
          v->MoveEntries(0, u, 0, vc, +1);
        } else {
          v->MoveEntries(0, u, uc, vc, +1);
        }
        // With a count of 0 neither V's destructor nor its RemoveFromFile below touches what was
        // handed over.
        v->SetCount(0);
        u->SetDirty(kOdbChanged);
        v->SetDirty(kOdbChanged);
        u->ClearBusy();
        v->ClearBusy();
      }
      // The slot's reference to V comes back with the removal.
      COdbNodeBase* r = RemoveEntry(i + direction);
      if (r != nullptr) {
        // A root without an owner that carries the free list's ID is handed to the store through
        // the hooks; any other new root goes back to the caller.
        if (r->GetParent() == nullptr && r->GetID() == kOdbClassFreeList) {
          if (gOdbNodeStoreHooks != nullptr) {
            gOdbNodeStoreHooks->SetFreeList(OdbCurrentStore(), r);
          }
        } else {
          answer = r;
        }
      }
      if (v->GetMark() != 0) v->RemoveFromFile();
      v->ReleaseRef();
      if (u->IsRoot() || u->GetParent() != this) return answer;
      i = u->GetID();
      // Of two children one is now left, so there is no further neighbour to merge.
      if (parent_children <= 2) return answer;
    }
  }
  return answer;
}

// Takes this node out of the tree. A remaining child inherits its place, that is, its parent or
// owner, its ID and, for a root, the root bit; without a child the place is removed. The parent
// may be left with one child by this and is then collapsed as well.
COdbNodeBase* COdbInode::Collapse() {
  COdbRefPtr<COdbPersist> hold(this);
  COdbNodeBase* answer = nullptr;
  COdbNodeBase* child = m_count > 0 ? GetChild(0) : nullptr;
  COdbNodeBase* examine = nullptr;
  COdbNodeBase* parent = GetParentNode();
  COdbRefPtr<COdbPersist> hold_parent(parent);
  if (IsRoot()) {
    COdbPersist* owner = GetParent();
    if (child != nullptr) {
      m_entries[0].child = nullptr;
      child->SetParent(owner);
      // Passes on the root's ID, the node class; it must be read before this node's own ID becomes
      // -1 below.
      child->SetIDField(GetID());
      child->SetRootBit(true);
      child->SetDirty(kOdbChanged);
      m_count = 0;
      SetIDField(-1);
      SetParent(nullptr);
      InvalidateOwnBounds();
      if (owner != nullptr) {
        owner->ReplaceChild(this, child);
      } else if (child->GetID() == kOdbClassFreeList) {
        if (gOdbNodeStoreHooks != nullptr) gOdbNodeStoreHooks->SetFreeList(OdbCurrentStore(), child);
      } else {
        answer = child;
        if (!child->IsLeaf()) examine = child;
      }
    } else {
      if (owner != nullptr) owner->ReplaceChild(this, nullptr);
      SetParent(nullptr);
    }
  } else if (parent != nullptr) {
    const int my_index = GetID();
    if (child != nullptr) {
      m_entries[0].child = nullptr;
      child->SetParent(parent);
      child->SetIDField(my_index);
      child->SetDirty(kOdbChanged);
      OdbChildEntry entry{child->GetMark(), child};
      // The child's reference now belongs to the parent's slot. The one that slot held on this
      // node is dropped at the end.
      parent->SetEntry(my_index, &entry, 0);
      parent->SetDirty(kOdbChanged);
      m_count = 0;
      SetIDField(-1);
      SetParent(nullptr);
      InvalidateOwnBounds();
    } else {
      COdbNodeBase* r = parent->RemoveEntry(my_index);
      if (r != nullptr) answer = r;
      SetIDField(-1);
      SetParent(nullptr);
    }
    // An ID of -1 means the parent was already taken out by the removal above and must not be
    // collapsed twice.
    if (parent->GetCount() == 1 && !parent->IsLeaf() && parent->GetID() != -1) {
      COdbNodeBase* r = static_cast<COdbInode*>(parent)->Collapse();
      if (r != nullptr) answer = r;
    }
  }
  // A new root that is itself an interior node with one child cannot stay either.
  if (examine != nullptr && examine->GetCount() == 1) {
    COdbNodeBase* r = static_cast<COdbInode*>(examine)->Collapse();
    if (r != nullptr) answer = r;
  }
  // Calls the base version, so that the node's own record is given back and not the subtree that
  // lives on in its place.
  if (GetMark() != 0) COdbNode::RemoveFromFile();
  ReleaseRef();
  return answer;
}
