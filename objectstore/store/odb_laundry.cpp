/*
 * Moves objects in and out of the tree of objects to be written, as a state table directs.
 * OdbLaundryChangeState looks up the object's state and the event, stores the new dirty state on
 * the object, then appends it to the last leaf or has OdbLaundryRemove search the leaves for it.
 * An entry owns a reference, given back by ReleaseEntry or the destructor. A changed root comes
 * back in an OdbLaundryChange, which the caller must apply.
 */
#include "objectstore/store/odb_laundry.h"

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/objects/odb_kit_classes.h"
#include "objectstore/objects/odb_ref_ptr.h"

namespace {

// Row = secondary state + 4 x dirty state; column = event. Each byte: new
// dirty state in bits 2-3, action in bits 0-1 (1 add, 2 remove, 0 and 3
// none); bit 4 is not read.
constexpr uint8_t kTransitions[16][8] = {
    {16, 5, 25, 29, 16, 5, 25, 29},  {16, 4, 24, 28, 18, 23, 20, 18},
    {16, 27, 24, 28, 18, 27, 24, 28}, {16, 19, 24, 28, 18, 24, 28, 31},
    {18, 23, 20, 18, 16, 20, 24, 16}, {16, 23, 20, 16, 16, 23, 20, 16},
    {16, 23, 20, 16, 16, 27, 24, 16}, {16, 23, 20, 16, 16, 24, 28, 31},
    {18, 27, 24, 28, 16, 20, 24, 28}, {16, 27, 24, 28, 16, 27, 20, 16},
    {16, 27, 24, 28, 16, 27, 24, 28}, {16, 27, 24, 28, 16, 24, 28, 31},
    {2, 8, 12, 3, 0, 4, 8, 12},       {0, 8, 12, 15, 0, 7, 4, 0},
    {0, 8, 12, 15, 0, 11, 8, 12},     {0, 8, 12, 15, 0, 8, 12, 15},
};

constexpr int kActionAdd = 1;
constexpr int kActionRemove = 2;

// Installs `answer` of a tree operation that started at `root`, which the
// caller holds by an extra reference: a new root replaces it; an emptied
// root has dropped the owner's reference and the laundry is gone.
OdbLaundryChange Settle(COdbNodeBase* root, COdbNodeBase* answer) {
  OdbLaundryChange change;
  if (answer != nullptr) {
    change.replace_root = true;
    change.root = answer;
  } else if (root->GetRefCount() <= 1 && root->GetCount() == 0) {
    change.replace_root = true;
    change.root = nullptr;
  }
  // With a null answer and a root that still has entries or its owner's reference, replace_root
  // stays false and the owner keeps its root.
  return change;
}

}  // namespace

COdbLaundry::COdbLaundry() : COdbEntryNode<COdbPersist*>(true) { SetIDField(kOdbClassLaundry); }

COdbLaundry::~COdbLaundry() {
  for (int i = 0; i < m_count; ++i) {
    COdbPersist* object = m_entries[i];
    m_entries[i] = nullptr;
    if (object == nullptr) continue;
    // The flags are cleared while the laundry's reference still keeps the object alive; the
    // release below may destroy it.
    object->SetFlags(object->GetFlags() &
                     static_cast<uint16_t>(~(kOdbFlagSecondaryMask | kOdbFlagDirtyMask)));
    object->ReleaseRef();
  }
  m_count = 0;
}

COdbPersist* COdbLaundry::Create() { return new COdbLaundry(); }

// Unlike the destructor, this leaves the object's state flags alone: OdbLaundryChangeState has
// already set the dirty state from the table before it removes an entry.
void COdbLaundry::ReleaseEntry(int index) {
  COdbPersist* object = m_entries[index];
  m_entries[index] = nullptr;
  if (object != nullptr) object->ReleaseRef();
}

COdbPersist* COdbLaundry::GetEntryObject(int index) { return m_entries[index]; }

int COdbLaundry::IndexOfEntryObject(COdbPersist* object) {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i] == object) return i;
  }
  return -1;
}

void OdbRegisterLaundryClass() {
  OdbRegisterKitClasses();
  if (COdbPersistClassInfo::FromID(kOdbClassLaundry) == nullptr) {
    COdbPersistClassInfo::Register(kOdbClassLaundry, 0, "COdbLaundry", &COdbLaundry::Create);
  }
  if (COdbPersistClassInfo::FromID(kOdbClassInode) == nullptr) OdbRegisterIndexClasses();
}

// The masks wrap numbers that are out of range, so row 17 reads row 1 and no index leaves the
// table.
uint8_t OdbLaundryTransition(int row, int event) { return kTransitions[row & 15][event & 7]; }

OdbLaundryChange OdbLaundryRemove(COdbNodeBase* root, COdbPersist* object) {
  if (root == nullptr || object == nullptr) return {};
  COdbClassIDScope class_id(kOdbClassLaundry);
  for (COdbNodeBase* leaf = root->FirstLeaf(); leaf != nullptr; leaf = leaf->NextLeaf()) {
    const int index = leaf->IndexOfEntryObject(object);
    if (index < 0) continue;
    COdbNodeBase* answer = leaf->RemoveEntry(index);
    // Only the first match is taken out, and the walk ends here because the removal may have
    // changed the tree around this leaf.
    return Settle(root, answer);
  }
  return {};
}

OdbLaundryChange OdbLaundryChangeState(COdbNodeBase* root, COdbPersist* object, int event,
                                       int32_t* dirty_count) {
  if (object->GetMark() == 0 && event != 1 && event != 5) return {};
  const uint16_t flags = object->GetFlags();
  const int secondary = (flags & kOdbFlagSecondaryMask) >> 12;
  // With both states 0 this is row 0, where event 1 reads 5 (binary 0101): dirty state 1 and an
  // add. The same event again finds row 4 and reads 23 (binary 10111): dirty state 1 and action 3,
  // so the object is not entered twice.
  const int row = secondary + 4 * object->GetDirtyState();
  const uint8_t transition = OdbLaundryTransition(row, event);
  object->SetDirtyBits((transition >> 2) & 3);
  switch (transition & 3) {
    case kActionAdd: {
      // The laundry's reference, kept once the entry is in.
      COdbRefPtr<COdbPersist> held(object);
      COdbClassIDScope class_id(kOdbClassLaundry);
      // Appending after the last entry of the last leaf is what keeps the objects in the order
      // they became dirty.
      COdbNodeBase* leaf = root->LastLeaf();
      COdbPersist* entry = object;
      COdbNodeBase* answer = leaf->Insert(leaf->GetCount(), &entry, 0);
      // If Insert throws, held gives the reference back; from here on the entry owns it.
      held.Detach();
      if (dirty_count != nullptr) ++*dirty_count;
      OdbLaundryChange change;
      if (answer != nullptr) {
        change.replace_root = true;
        change.root = answer;
      }
      return change;
    }
    case kActionRemove: {
      OdbLaundryChange change = OdbLaundryRemove(root, object);
      if (dirty_count != nullptr) --*dirty_count;
      return change;
    }
    default:
      return {};
  }
}
