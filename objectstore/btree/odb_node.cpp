// Index nodes. Lifetimes: a parent holds one reference per loaded child and
// the owner one for the root; Insert and Remove move those references with
// the nodes (a root split gives the owner's reference to the new root, a
// collapse gives it to the surviving child) and release the nodes that leave
// the tree. Operations that may release `this` along the way hold a
// reference to it for their duration. Cursors hold one reference to the leaf
// they stand on and are moved by MoveEntries and settled by RemoveEntry.
//
// The busy bit marks nodes whose entries are moving, so that a re-entrant
// change of the same tree (the free list allocating its own space) neither
// merges into them nor commits or purges them.
#include "objectstore/btree/odb_node.h"

#include <cstring>
#include <memory>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/streams/odb_container_stream.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_node_cursor.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/streams/odb_stream.h"
#include "objectstore/format/odb_value.h"

// May stay null: TellStoreOfRoot then reports nothing.
COdbNodeStoreHooks* gOdbNodeStoreHooks = nullptr;

// Throws when there is no current store or it has no main stream, so callers use the result
// unchecked.
COdbStream& OdbMainStream() {
  COdbStoreBase* store = OdbCurrentStore();
  COdbContainerStream* stream = store != nullptr ? store->GetMainStream() : nullptr;
  if (stream == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  return *stream;
}

namespace {

// The free list's node class: its tree serves its own growth.
constexpr int32_t kFreeListID = kOdbClassFreeList;
constexpr int32_t kClassIndexID = kOdbClassClass;

// The ID field has two meanings: in a root it is the class ID of the tree, in a child its index in
// the parent. The test therefore has to climb to the root first.
bool IsFreeListTree(COdbNodeBase* node) {
  COdbNodeBase* root = node->FindRoot();
  return root != nullptr && root->GetID() == kFreeListID;
}

// Sets the busy bit for a scope unless it was set already.
class CBusyScope {
 public:
  // Scopes can nest: a free list split keeps the bit set while InsertHere opens a scope of its
  // own. m_set makes the inner one leave the bit for the outer one to clear.
  explicit CBusyScope(COdbPersist* object, bool enable = true)
      : m_object(object), m_set(enable && object != nullptr && !object->IsBusy()) {
    if (m_set) m_object->SetBusy();
  }
  ~CBusyScope() {
    if (m_set) m_object->ClearBusy();
  }
  CBusyScope(const CBusyScope&) = delete;
  CBusyScope& operator=(const CBusyScope&) = delete;

 private:
  // Not a counted reference. Insert and Remove declare their hold before the scope, so the node
  // outlives it.
  COdbPersist* m_object;
  bool m_set;
};

// A null root reports that the tree is gone. Trees other than these two are not reported.
void TellStoreOfRoot(COdbNodeBase* root, int32_t id) {
  if (gOdbNodeStoreHooks == nullptr) return;
  if (id == kFreeListID) gOdbNodeStoreHooks->SetFreeList(OdbCurrentStore(), root);
  if (id == kClassIndexID) gOdbNodeStoreHooks->SetClassIndex(OdbCurrentStore(), root, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// COdbNodeBase

COdbNodeBase::COdbNodeBase(COdbPersist* parent) {
  SetParent(parent);
  // Locality field (bits 3-4) = 1.
  SetFlags(static_cast<uint16_t>((GetFlags() & ~0x0018u) | 0x0008u));
}

COdbNodeBase::~COdbNodeBase() {
  // A node leaving memory takes the subtree bounds that name it along.
  InvalidateBoundsAbove();
}

// Neutral answers for node kinds without the feature: -1 makes ReleaseChild do nothing, and null
// means no neighbour or no new root.
int COdbNodeBase::ReadEntry(int, COdbStream&, int) { return 0; }
void COdbNodeBase::WriteEntry(int, COdbStream&) {}
int COdbNodeBase::IndexOfEntryObject(COdbPersist*) { return -1; }
COdbNodeBase* COdbNodeBase::NextChild(int) { return nullptr; }
COdbNodeBase* COdbNodeBase::PreviousChild(int) { return nullptr; }
COdbNodeBase* COdbNodeBase::InsertObject(int, COdbPersist*) { return nullptr; }
int COdbNodeBase::ClearTransient(int) { return 0; }
void COdbNodeBase::EntryPlaced(int) {}
void COdbNodeBase::SetEntry(int, const void*, int) {}

COdbNodeBase* COdbNodeBase::GetParentNode() const {
  COdbPersist* parent = GetParent();
  if (parent == nullptr || IsRoot()) return nullptr;
  // A root's parent is its owner, which is not a node; the check also keeps
  // a walk upwards safe while a root is being replaced.
  return dynamic_cast<COdbNodeBase*>(parent);
}

void COdbNodeBase::SetRootBit(bool root) {
  uint16_t flags = GetFlags();
  SetFlags(root ? static_cast<uint16_t>(flags | kOdbFlagRoot)
                : static_cast<uint16_t>(flags & ~kOdbFlagRoot));
}

// Bounds kept in an ancestor may name entries below it, so a change in one node clears them on the
// whole path up to the root.
void COdbNodeBase::InvalidateBoundsAbove() {
  for (COdbNodeBase* node = this; node != nullptr; node = node->GetParentNode()) {
    node->InvalidateOwnBounds();
  }
}

// Inherited parts come first, then the two of this class. What is left of the index is passed on:
// if it is 3 here, it becomes 1, the second part of the derived class.
uint32_t COdbNodeBase::GetPartTag(int* index) const {
  uint32_t tag = COdbPersistMFC::GetPartTag(index);
  if (tag != kOdbTagNull) return tag;
  switch (*index) {
    case 0: return kOdbPartNodeCount;
    case 1: return kOdbPartNodeEntry;
    default: *index -= 2; return kOdbTagNull;
  }
}

bool COdbNodeBase::GetPartName(uint32_t tag, char* name, size_t size) const {
  const char* text = tag == kOdbPartNodeCount ? "fCount" : tag == kOdbPartNodeEntry ? "fEntry" : nullptr;
  if (text == nullptr) return COdbPersistMFC::GetPartName(tag, name, size);
  if (size > 0) {
    std::strncpy(name, text, size - 1);
    // strncpy writes no terminator when the text fills the space, so it is set by hand.
    name[size - 1] = 0;
  }
  return true;
}

bool COdbNodeBase::GetValue(uint32_t tag, uint32_t type, void* out, size_t size) {
  if (tag == kOdbPartNodeCount) {
    int32_t count = GetCount32();
    OdbConvertValue(&count, kOdbTypeLong, out, type, size);
    return true;
  }
  if (tag == kOdbPartNodeEntry) {
    // Hands out the address of the first entry, not its contents.
    void* address = EntryAddress(0);
    OdbConvertValue(&address, kOdbTypePointer, out, type, size);
    return true;
  }
  return COdbPersistMFC::GetValue(tag, type, out, size);
}

bool COdbNodeBase::SetValue(uint32_t tag, uint32_t type, const void* in) {
  if (tag == kOdbPartNodeCount) {
    int16_t count = 0;
    OdbConvertValue(in, type, &count, kOdbTypeShort, sizeof(count));
    // The count is stored in eight bits, so it is checked against the capacity before SetCount
    // narrows it.
    if (count < 0 || count > GetCapacity()) ThrowIfOSError(kOdbErrCompat);
    SetCount(count);
    return true;
  }
  return COdbPersistMFC::SetValue(tag, type, in);
}

// Visits the entries' objects first and this node last, and stops at the first nonzero result. The
// low 16 bits of b decide whether entries are loaded for the visit; when they are 0, entries not
// in memory are passed over.
intptr_t COdbNodeBase::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  if (OwnsEntryObjects() && GetCount() > 0) {
    // The function may drop the last other reference to this node, which is still needed for the
    // loop and the final call.
    COdbRefPtr<COdbNodeBase> hold(this);
    for (int i = 0; i < GetCount(); ++i) {
      COdbPersist* object = nullptr;
      if (static_cast<int16_t>(b) != 0) {
        object = GetEntryObject(i);
      } else {
        object = LoadedEntryObject(i);
      }
      if (object == nullptr) continue;
      intptr_t r = object->Apply(function, a, b, c);
      if (r != 0) return r;
    }
  }
  return function != nullptr ? function(this, a, b, c) : 0;
}

void COdbNodeBase::ReleaseChild(COdbPersist* child) {
  int index = IndexOfEntryObject(child);
  if (index >= 0) ReleaseEntry(index);
}

void COdbNodeBase::AddToFile() {
  // A node never takes an object ID from the store.
  int32_t id = GetID();
  // The ID is set to 1 just for the base call. Both ways out restore it, since losing it would
  // lose the node's index in its parent or the tree's class ID.
  SetIDField(1);
  try {
    COdbPersistMFC::AddToFile();
  } catch (...) {
    SetIDField(id);
    throw;
  }
  SetIDField(id);
}

void COdbNodeBase::SetMark(uint32_t mark) {
  COdbPersistMFC::SetMark(mark);
  // A root without a parent has no owner object to record its place, so the store is told once it
  // has one.
  if (GetParent() == nullptr && GetMark() != 0) TellStoreOfRoot(this, GetID());
}

// Answers from the entry's object. When there is none, out is left alone, which is why callers
// preset it.
bool COdbNodeBase::GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) {
  COdbPersist* object = GetEntryObject(index);
  if (object == nullptr) return false;
  COdbRefPtr<COdbPersist> hold(object);
  return object->GetValue(tag, type, out, size);
}

COdbPersist* COdbNodeBase::GetEntryObject(int) { return nullptr; }

void COdbNodeBase::InvalidateCursors() {
  // Works on a copied list, as Invalidate may change the links being followed.
  std::vector<COdbNodeCursor*> cursors;
  for (COdbNodeCursor* c = m_cursors; c != nullptr; c = c->NextInList()) cursors.push_back(c);
  for (COdbNodeCursor* c : cursors) c->Invalidate();
  m_cursors = nullptr;
}

// ---------------------------------------------------------------------------
// Shared operations

COdbNodeBase* COdbNodeBase::LoadNode(int32_t class_id, uint32_t mark, COdbNodeBase* parent,
                                     int index) {
  COdbStream& stream = OdbMainStream();
  // A child mark must name an extent inside the file, on a granule, and not
  // a node of its own parent chain (which would make every walk endless).
  if (mark == 0 || mark % kOdbGranule != 0 || mark < kOdbHeaderSize ||
      mark >= stream.GetLength()) {
    ThrowIfOSError(kOdbErrCompat);
  }
  // Interior nodes below the root keep at least two children, so no sound
  // tree comes near this depth; a damaged one stops here instead of running
  // the stack out.
  constexpr int kMaxDepth = 64;
  int depth = 0;
  for (COdbPersist* up = parent; up != nullptr; up = up->GetParent()) {
    // The loop ends at the root, whose own parent is the owner and not part of the chain. Meeting
    // the same mark on the way means that the child points back to an ancestor.
    if (up->GetMark() == mark || ++depth > kMaxDepth) ThrowIfOSError(kOdbErrCompat);
    if ((up->GetFlags() & kOdbFlagRoot) != 0) break;
  }
  // The leaf flag is taken from the stored record before there is an object, because it decides
  // the class to make: leaves get the tree's class, others the inode class.
  bool leaf = COdbPersist::PeekStoredFlag(mark);
  int32_t make_id = leaf ? class_id : kOdbClassInode;
  COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(make_id);
  if (info == nullptr || info->GetFactory() == nullptr) ThrowIfOSError(kOdbErrProtocol);
  // Adopting the factory's reference frees the half-read node if a later check throws.
  COdbRefPtr<COdbPersist> made = COdbRefPtr<COdbPersist>::Adopt(info->GetFactory()());
  auto* node = dynamic_cast<COdbNodeBase*>(made.get());
  if (node == nullptr) ThrowIfOSError(kOdbErrProtocol);
  // The mark has to be set before ReadObject, which reads the record at that place.
  node->SetMarkField(mark);
  node->SetParent(parent);
  node->SetIDField(index);
  node->ReadObject(stream, kOdbTagObj);
  // The node's length is known only after its count has been read, so the end is checked here. In
  // a file of 4096 bytes, a node at 2048 may take up to 2048 bytes.
  if (mark + node->GetFileLength(stream.GetReadFormat()) > stream.GetLength()) {
    ThrowIfOSError(kOdbErrCompat);
  }
  // The reference passes to the caller.
  return static_cast<COdbNodeBase*>(made.Detach());
}

// Search also names a node when nothing matches, as the place to insert. Only an in-range position
// counts as found; after a null answer the index is no entry of the select.
COdbNodeBase* COdbNodeBase::Find(COdbSelect* select, int* index) {
  int position = 0, match = 0;
  COdbNodeBase* node = Search(select, index, &position, &match);
  return position == kOdbPosInRange ? node : nullptr;
}

COdbNodeBase* COdbNodeBase::NextLeaf() {
  COdbNodeBase* parent = GetParentNode();
  if (parent == nullptr) return nullptr;
  // GetID is this node's index in the parent, so it must be up to date. The parent may answer with
  // a subtree, which is then followed down to its first leaf.
  COdbNodeBase* next = parent->NextChild(GetID());
  if (next != nullptr && !next->IsLeaf()) next = next->FirstLeaf();
  return next;
}

COdbNodeBase* COdbNodeBase::PrevLeaf() {
  COdbNodeBase* parent = GetParentNode();
  if (parent == nullptr) return nullptr;
  COdbNodeBase* prev = parent->PreviousChild(GetID());
  if (prev != nullptr && !prev->IsLeaf()) prev = prev->LastLeaf();
  return prev;
}

// Null when the chain of parents ends before a root, as it can while a root is being replaced.
COdbNodeBase* COdbNodeBase::FindRoot() {
  COdbNodeBase* node = this;
  while (node != nullptr && !node->IsRoot()) node = node->GetParentNode();
  return node;
}

// Finds the place with a key made from the object. Null means no new root, but also that the class
// has no key function or the object no key, in which case nothing is inserted.
COdbNodeBase* COdbNodeBase::InsertByKey(COdbNodeBase* root, COdbPersist* object) {
  COdbObjectIDScope object_class(object->GetClassID());
  COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(OdbCurrentClassID());
  if (info == nullptr || info->GetKeySelectFunction() == nullptr) return nullptr;
  std::unique_ptr<COdbSelect> key(reinterpret_cast<COdbSelect*>(
      info->GetKeySelectFunction()(kOdbRequestGetKey, nullptr, object)));
  if (key == nullptr) return nullptr;
  int index = 0, position = 0, match = 0;
  COdbNodeBase* node = root->Search(key.get(), &index, &position, &match);
  key.reset();
  if (node == nullptr) {
    // Only an empty leaf root finds no node; an interior node that leads
    // nowhere is damage, and its entries are children, not records.
    if (!root->IsLeaf()) ThrowIfOSError(kOdbErrCompat);
    // Search has left the index at 0, the one valid place in an empty leaf.
    node = root;
  }
  return node->InsertObject(index, object);
}

// Removes an entry together with the object it owns. The entry gives up its reference first, then
// the object's record goes, then the reference, and last the entry itself. Remove calls
// ReleaseEntry again on the emptied entry.
COdbNodeBase* COdbNodeBase::DeleteEntry(int index, COdbPersist* object) {
  COdbRefPtr<COdbNodeBase> hold(this);
  if (OwnsEntryObjects() && object != nullptr) {
    ReleaseEntry(index);
    // An object with a parent keeps its record, as does one that was never placed in the file.
    if (object->GetMark() != 0 && object->GetParent() == nullptr) {
      try {
        object->RemoveFromFile();
      } catch (...) {
        // A damaged record it owns: the object stays indexed, and the entry
        // takes back the reference it handed over.
        RestoreEntry(index, object);
        throw;
      }
    }
    object->ReleaseRef();
  }
  return RemoveEntry(index);
}

// Walks the entries in order from the start object's entry, or from the first leaf without one. It
// answers 0 both at the end of the walk and when the start object is not found.
intptr_t COdbNodeBase::ForEachEntry(COdbNodeBase* root, COdbPersist* start,
                                    OdbNodeVisitor function, intptr_t argument) {
  if (root == nullptr) return 0;
  COdbClassIDScope node_class(root->GetID());
  COdbNodeBase* leaf = nullptr;
  int index = 0;
  if (start != nullptr) {
    COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(OdbCurrentClassID());
    if (info != nullptr && info->GetKeySelectFunction() != nullptr) {
      std::unique_ptr<COdbSelect> key(reinterpret_cast<COdbSelect*>(
          info->GetKeySelectFunction()(kOdbRequestGetKey, nullptr, start)));
      if (key != nullptr) leaf = root->Find(key.get(), &index);
    }
    if (leaf == nullptr) return 0;
  } else {
    leaf = root->FirstLeaf();
  }
  while (leaf != nullptr) {
    COdbRefPtr<COdbNodeBase> hold(leaf);
    for (; index < leaf->GetCount(); ++index) {
      // The visitor gets 0 and then the argument here, whereas ForEachInRange passes the argument
      // first and the array second. One function cannot serve both walks without knowing which
      // called it.
      intptr_t r = function(leaf, index, 0, argument);
      if (r != 0) return r;
    }
    // hold still covers the old leaf here, whose parent and index are needed to find the next one.
    leaf = leaf->NextLeaf();
    index = 0;
  }
  return 0;
}

intptr_t COdbNodeBase::ForEachInRange(int start_index, COdbSelect* select,
                                      OdbNodeVisitor function,
                                      std::vector<COdbPersist*>* array, intptr_t argument) {
  // Visits one entry; answers true when the walk goes on in this direction.
  intptr_t answer = 0;
  // Tells a stop on request from reaching the end of the range, which ends just one direction.
  bool done = false;
  // A position out of range ends this direction. An entry in range that does not match is skipped
  // and the walk goes on. Without a select, all entries are accepted.
  auto visit = [&](COdbNodeBase* leaf, int index) -> bool {
    int position = kOdbPosInRange;
    int match = select != nullptr ? select->Match(leaf, index, &position) : kOdbMatchAccepted;
    if (position != kOdbPosInRange) return false;
    if (match == kOdbMatchAccepted) {
      if (function != nullptr) {
        answer = function(leaf, index, argument, reinterpret_cast<intptr_t>(array));
        if (answer != 0) done = true;
      } else {
        COdbPersist* object = leaf->GetEntryObject(index);
        if (object != nullptr) {
          // The reference goes to the caller, through the array or, when there is neither function
          // nor array, as the answer.
          object->AddRef();
          if (array != nullptr) {
            array->push_back(object);
          } else {
            answer = reinterpret_cast<intptr_t>(object);
            done = true;
          }
        }
      }
    }
    return !done;
  };
  COdbRefPtr<COdbNodeBase> hold_start(this);
  // Backwards from the start entry.
  COdbNodeBase* leaf = this;
  COdbRefPtr<COdbNodeBase> hold(leaf);
  // From start index 3 the visits go 3, 2, 1, 0 and on through earlier leaves, then 4, 5 and later
  // leaves, so the results are not in key order. The start entry has to lie in the range: if it
  // does not, the backward walk ends at once.
  int index = start_index;
  while (true) {
    if (index < 0) {
      leaf = leaf->PrevLeaf();
      if (leaf == nullptr) break;
      hold = leaf;
      // An empty leaf gives -1, which leads straight on to the leaf before it.
      index = leaf->GetCount() - 1;
      continue;
    }
    // Also ends the walk when the visitor has removed entries and the index no longer exists.
    if (index >= leaf->GetCount()) break;
    if (!visit(leaf, index)) break;
    --index;
  }
  if (done) return answer;
  // Forwards after the start entry.
  leaf = this;
  hold = leaf;
  index = start_index + 1;
  while (true) {
    if (index >= leaf->GetCount()) {
      leaf = leaf->NextLeaf();
      if (leaf == nullptr) break;
      hold = leaf;
      index = 0;
      continue;
    }
    if (!visit(leaf, index)) break;
    ++index;
  }
  return answer;
}

// The sign of step gives the copying order, which matters when both ranges overlap in one node.
// Moving 1 to 3 up to 2 to 4 needs a negative step: 3, 2, 1. Upwards, entry 1 would overwrite 2
// before it was copied. Counts are left to the caller.
void COdbNodeBase::MoveEntries(int from, COdbNodeBase* destination, int to, int count, int step) {
  if (count <= 0) return;
  if (step >= 0) {
    for (int k = 0; k < count; ++k) {
      destination->SetEntry(to + k, EntryAddress(from + k), 0);
      destination->EntryPlaced(to + k);
    }
  } else {
    for (int k = count - 1; k >= 0; --k) {
      destination->SetEntry(to + k, EntryAddress(from + k), 0);
      destination->EntryPlaced(to + k);
    }
  }
  if (m_cursors == nullptr) return;
  // The cursors are collected before one is moved, since SetPosition may relink them. Otherwise, a
  // cursor moved from 3 to 4 could be met again and moved twice.
  std::vector<COdbNodeCursor*> moving;
  for (COdbNodeCursor* c = m_cursors; c != nullptr; c = c->NextInList()) {
    if (c->GetIndex() >= from && c->GetIndex() < from + count) moving.push_back(c);
  }
  for (COdbNodeCursor* c : moving) c->SetPosition(destination, c->GetIndex() + to - from);
}

// For a key request, makes an ID select that the caller owns. For a serve request, moves the parts
// that fit the key tags to the front and answers how many there are. With tags A, B and parts B,
// C, A the order becomes A, C, B and then A, B, C, and the answer is 2.
intptr_t COdbNodeBase::MatchAndSelect(uint32_t request, COdbSelect* select, COdbPersist* object,
                                      const uint32_t* key_tags) {
  if (request == kOdbRequestGetKey) {
    if (object == nullptr) return 0;
    return reinterpret_cast<intptr_t>(COdbIDSelect::New(object->GetID()).release());
  }
  if (request != kOdbRequestCanServe || select == nullptr) return 0;
  if (select->GetTag() != kOdbKindAnd) return 0;
  auto* and_select = static_cast<COdbAndSelect*>(select);
  and_select->SetWantedScore(0);
  // Parts before k are already assigned to a key tag and are not looked at again.
  int k = 0;
  const bool reorder = (and_select->GetFlags() & kOdbSelectOrdered) != 0;
  for (const uint32_t* tag = key_tags; *tag != kOdbTagNull; ++tag) {
    bool added = false;
    for (int i = k; i < and_select->GetCount(); ++i) {
      COdbSelect* sub = and_select->GetSubSelect(i);
      bool matches = sub->GetTag() == *tag;
      if (!matches && sub->GetTag() == kOdbKindAnd) {
        // A nested and-select is tried against the tags from the current one on, and counts as one
        // part whatever its own score.
        matches = MatchAndSelect(kOdbRequestCanServe, sub, nullptr, tag) != 0;
      }
      if (!matches) continue;
      if (i != k) {
        if (!reorder) break;
        and_select->Swap(i, k);
      }
      ++k;
      added = true;
    }
    // A missing tag ends the match even if later tags have parts: with tags A, B and just a part
    // for B the answer is 0.
    if (!added) break;
    and_select->SetWantedScore(static_cast<uint16_t>(k));
  }
  return k;
}

// ---------------------------------------------------------------------------
// COdbNode

int COdbNode::s_capacity_limit = kOdbNodeCapacity;

void COdbNode::SetCapacityLimitForTesting(int limit) {
  // The limit is shared by all nodes. A value outside 2 to kOdbNodeCapacity puts the full capacity
  // back.
  s_capacity_limit = limit >= 2 && limit <= kOdbNodeCapacity ? limit : kOdbNodeCapacity;
}

COdbNode::COdbNode(int count, bool leaf, COdbPersist* parent)
    : COdbNodeBase(parent), m_count(static_cast<uint8_t>(count)) {
  uint16_t flags = GetFlags();
  SetFlags(leaf ? static_cast<uint16_t>(flags | kOdbFlagLeaf)
                : static_cast<uint16_t>(flags & ~kOdbFlagLeaf));
}

COdbNode::~COdbNode() = default;

// Changes the number only: entries and their references are the caller's concern. A purge position
// that falls off the end starts again at 0.
void COdbNode::SetCount(int count) {
  m_count = static_cast<uint8_t>(count);
  if (m_purgePos >= m_count) m_purgePos = 0;
  InvalidateBoundsAbove();
  SetDirty(2);
}

uint32_t COdbNode::GetFileLength(const COdbFileFormat* format) const {
  return COdbPersistMFC::GetFileLength(format) + kOdbShortSize;
}

void COdbNode::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::ReadObject(stream, tag);
  int16_t count = stream.ReadShort(kOdbPartNodeCount);
  // Checked before narrowing, because 300 in eight bits would pass as 44.
  if (count < 0 || count > GetCapacity()) ThrowIfOSError(kOdbErrCompat);
  m_count = static_cast<uint8_t>(count);
  m_purgePos = 0;
}

void COdbNode::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::WriteObject(stream, tag);
  stream.WriteShort(static_cast<int16_t>(m_count), kOdbPartNodeCount);
}

// Looks at the first entry, then the last, then bisects between them. The result is a node and an
// index, which is the matching entry or the place to insert; position tells which of the two.
COdbNodeBase* COdbNode::Search(COdbSelect* select, int* index, int* position, int* match) {
  const int n = m_count;
  *index = 0;
  if (n == 0) {
    *position = *match = kOdbPosAfter;
    return nullptr;
  }
  if (select == nullptr) {
    *position = *match = kOdbPosInRange;
    return this;
  }
  *match = select->Match(this, 0, position);
  // The select does not lie after entry 0, so index 0 is either the match or the place to insert.
  if (*position != kOdbPosAfter) return this;
  if (n < 2) {
    *index = 1;
    return this;
  }
  *match = select->Match(this, n - 1, position);
  if (*position == kOdbPosInRange) {
    *index = n - 1;
    return this;
  }
  if (*position == kOdbPosAfter) {
    *index = n;
    return this;
  }
  *position = *match = kOdbPosInsert;
  if (n == 2) {
    *index = 1;
    return this;
  }
  // Entry 0 is known to lie below and entry n - 1 above, so the place is in 1 to n - 1. With keys
  // 10, 20, 30, 40, 50 and 35 sought, the middle is 2 (go up), then 3 (go down), giving index 3.
  // For 45, entry 3 lies below as well and the index is 4.
  int low = 1, high = n - 1, middle = 1, last = kOdbPosInsert;
  while (low < high) {
    middle = (low + high) / 2;
    *index = middle;
    int pos = 0;
    select->Match(this, middle, &pos);
    last = pos;
    if (pos == kOdbPosAfter) {
      low = middle + 1;
    } else if (pos == kOdbPosBefore) {
      high = middle;
    } else if (pos == kOdbPosInRange) {
      *position = *match = kOdbPosInRange;
      return this;
    } else {
      // Any other position stops the search at the middle entry and is reported as a place to
      // insert.
      return this;
    }
  }
  *index = middle + (last == kOdbPosAfter ? 1 : 0);
  *position = *match = kOdbPosInsert;
  return this;
}

// Needs a free slot. The count is raised first, so that the last entry moves to a place inside the
// node. With 4 entries and index 1, the three entries 1 to 3 move to 2 to 4.
void COdbNode::InsertHere(int index, const void* entry, int flag) {
  CBusyScope busy(this);
  const int count = m_count + 1;
  SetCount(count);
  if (index < count - 1) MoveEntries(index, this, index + 1, count - 1 - index, -1);
  SetEntry(index, entry, flag);
  EntryPlaced(index);
  // Keeps the purge position on the entry it named before the shift.
  if (m_purgePos >= index && m_purgePos < count - 1) ++m_purgePos;
  SetDirty(2);
}

// Inserts directly when there is room, otherwise splits the node. The answer is the tree's new
// root, or null when the root stays the same.
COdbNodeBase* COdbNode::Insert(int index, const void* entry, int flag) {
  const int n = m_count;
  const int cap = GetCapacity();
  if (n < cap) {
    InsertHere(index, entry, flag);
    return nullptr;
  }
  COdbRefPtr<COdbNodeBase> hold(this);
  // In the free list, the allocations of the split take space from the free
  // list itself. This node stays busy until the split is done, so that those
  // allocations leave its entries alone (they skip busy leaves): its count
  // and the insertion index stay as planned.
  CBusyScope free_list_busy(this, IsFreeListTree(this));
  COdbNodeBase* answer = nullptr;
  COdbInode* new_root = nullptr;
  if (IsRoot()) {
    // A root gets a parent before it is split, so that the new sibling always has a place to go.
    // The new root takes file space only if this node has some.
    new_root = COdbInode::NewNode(0, GetMark() != 0);
    new_root->SetParent(GetParent());
    new_root->SetIDField(GetID());
    new_root->SetDirty(2);
    new_root->SetRootBit(true);
    // Has to be cleared before GetParentNode is called below, which answers null for a root.
    SetRootBit(false);
    SetIDField(0);
    SetParent(nullptr);
    new_root->InsertChild(0, this);
    answer = new_root;
  }
  // An insertion at the end moves nothing: the new node starts with just the new entry and this
  // one stays full, which suits ascending keys. Otherwise a node of 5 keeps 3 and gives 2.
  const int s = index == n ? n : (n + 1) / 2;
  COdbRefPtr<COdbPersist> made = COdbRefPtr<COdbPersist>::Adopt(NewSameClass(GetMark() != 0));
  if (!made) ThrowIfOSError(kOdbErrProtocol);
  auto* split = static_cast<COdbNode*>(made.get());
  if (m_count < cap) {
    // The free list's own allocations gave this node room again: undo.
    split->SetCount(0);
    if (split->GetMark() != 0) split->RemoveFromFile();
    made.Release();
    if (new_root != nullptr) {
      // Take this node back out of the new root and restore it.
      new_root->ReleaseEntry(0);
      new_root->SetCount(0);
      if (new_root->GetMark() != 0) new_root->RemoveFromFile();
      // Parent and ID are read back from the new root, so this comes before its reference is
      // released.
      SetParent(new_root->GetParent());
      SetIDField(new_root->GetID());
      SetRootBit(true);
      new_root->SetParent(nullptr);
      new_root->ReleaseRef();
      answer = nullptr;
    }
    InsertHere(index, entry, flag);
    return answer;
  }
  // Cleared by the guard below on each way out, exceptions included.
  split->SetBusy();
  struct ClearSplitBusy {
    COdbNode* node;
    ~ClearSplitBusy() {
      if (node != nullptr) node->ClearBusy();
    }
  } clear_split_busy{split};
  auto* parent = static_cast<COdbInode*>(GetParentNode());
  // The parent now holds the reference the factory gave.
  COdbNodeBase* up = parent->InsertChild(GetID() + 1, static_cast<COdbNodeBase*>(made.Detach()));
  // The parent may have been full and split in turn, up to the root. Its answer then replaces the
  // one noted here.
  if (up != nullptr) answer = up;
  // Should this node have lost entries all the same, the split is finished
  // as planned with what is here: only the entries still here move, and a
  // new node left without entries leaves the parent again.
  const int now = m_count;
  // Normally now equals n. With 4 entries and index 3, the split is at 2, two entries move, and
  // the new one goes to 3 - 2 = 1 in the new node. With index 1 it stays in this node.
  const int split_at = s < now ? s : now;
  const int place = index < now ? index : now;
  const int moved = now - split_at;
  split->SetCount(moved);
  MoveEntries(split_at, split, 0, moved, +1);
  split->SetDirty(2);
  // This count shrinks only after the move, so the moved entries are within the node while they
  // are copied.
  SetCount(split_at);
  if (place >= split_at) {
    SetDirty(2);
    split->InsertHere(place - split_at, entry, flag);
  } else {
    split->SetDirty(2);
    InsertHere(place, entry, flag);
    if (split->GetCount() == 0) {
      split->ClearBusy();
      // The new node may be freed below, so the guard must not touch it any more.
      clear_split_busy.node = nullptr;
      COdbRefPtr<COdbNodeBase> hold_split(split);
      COdbNodeBase* split_parent = split->GetParentNode();
      // Taking the child out can shrink the tree and give yet another root.
      COdbNodeBase* r = split_parent != nullptr ? split_parent->RemoveEntry(split->GetID()) : nullptr;
      if (r != nullptr) answer = r;
      if (split->GetMark() != 0) split->RemoveFromFile();
      split->ReleaseRef();
    }
  }
  return answer;
}

// Closes the gap, then repairs the tree: a node under half full is offered for merging, an
// interior node with at most one child collapses, and an empty leaf leaves the tree. The answer is
// a new root or null.
COdbNodeBase* COdbNode::Remove(int index) {
  COdbRefPtr<COdbNodeBase> hold(this);
  {
    CBusyScope busy(this);
    const int n = m_count;
    // Has to come before the move, which overwrites this entry.
    ReleaseEntry(index);
    if (index < n - 1) MoveEntries(index + 1, this, index, n - 1 - index, +1);
    SetCount(n - 1);
    if (m_purgePos >= index && m_purgePos > 0) --m_purgePos;
  }
  COdbNodeBase* answer = nullptr;
  const int cap = GetCapacity();
  COdbNodeBase* parent = GetParentNode();
  // With a capacity of 4 the limit is 2, so a node with one entry is merged. An empty node has
  // nothing to merge and is taken out below. A busy parent is in the middle of its own change and
  // is left alone.
  if (parent != nullptr && m_count > 0 && m_count < (cap + 1) / 2 && !parent->IsBusy()) {
    COdbNodeBase* r = static_cast<COdbInode*>(parent)->MergeChildren(GetID());
    if (r != nullptr) answer = r;
  }
  // The count is read again here, since merging may have changed it.
  if (!IsLeaf() && m_count <= 1) {
    COdbNodeBase* r = static_cast<COdbInode*>(static_cast<COdbNodeBase*>(this))->Collapse();
    return r != nullptr ? r : answer;
  }
  if (m_count == 0) {
    // The tree ends with its last entry. The owner learns this through ReplaceChild, because the
    // null answer alone would look like an unchanged root.
    if (IsRoot()) {
      COdbPersist* owner = GetParent();
      if (owner != nullptr) {
        owner->ReplaceChild(this, nullptr);
      } else {
        TellStoreOfRoot(nullptr, GetID());
      }
      SetParent(nullptr);
      if (GetMark() != 0) RemoveFromFile();
      ReleaseRef();
      return answer;
    }
    parent = GetParentNode();
    COdbRefPtr<COdbNodeBase> hold_parent(parent);
    // Goes up one level with this node's index, where the same repair may follow. The entry's
    // reference is released at the end, while hold keeps this node usable until then.
    COdbNodeBase* r = parent->RemoveEntry(GetID());
    if (r != nullptr) {
      answer = r;
      // A free list root without an owner is known only to the store, so it is told at once.
      if (r->GetParent() == nullptr && r->GetID() == kFreeListID) TellStoreOfRoot(r, kFreeListID);
    }
    if (GetMark() != 0) RemoveFromFile();
    ReleaseRef();
    return answer;
  }
  SetDirty(2);
  return answer;
}

COdbNodeBase* COdbNode::RemoveEntry(int index) {
  COdbRefPtr<COdbNodeBase> hold(this);
  if (GetCursors() != nullptr) {
    // Cursors on the entry are settled before it goes, from a copied list because Revalidate may
    // move them. The others need nothing here: when entry 1 is removed, MoveEntries takes a cursor
    // from 3 to 2.
    std::vector<COdbNodeCursor*> on_entry;
    for (COdbNodeCursor* c = GetCursors(); c != nullptr; c = c->NextInList()) {
      if (c->GetNode() == this && c->GetIndex() == index) on_entry.push_back(c);
    }
    bool stuck = false;
    for (COdbNodeCursor* c : on_entry) {
      if (c->Revalidate() != 0) {
        stuck = true;
        break;
      }
    }
    // If one cursor cannot be settled, all cursors on this node are invalidated, also those on
    // other entries.
    if (stuck) InvalidateCursors();
  }
  return Remove(index);
}
