// COdbLaundry is a leaf of a change set's laundry: the in-memory B-tree of
// the objects that must be written at the next commit, kept in the order in
// which they became dirty. Each entry is a pointer to a dirty object and
// holds one reference to it. Laundry nodes never get file space (their mark
// stays 0, so the shared node code never stores them); more than 32 dirty
// objects grow the tree with interior nodes like any index.
//
// OdbLaundryChangeState applies the dirty-state transition table to an
// object and adds it to or removes it from the laundry. The change set
// (COdbTransaction) owns the root; these functions hand it a new root
// through the same convention as every tree operation.
//
// Store threads only, under the store lock and the change set's lock.
#ifndef VT_OBJECTSTORE_STORE_ODB_LAUNDRY_H_
#define VT_OBJECTSTORE_STORE_ODB_LAUNDRY_H_

#include <cstdint>

#include "objectstore/btree/odb_node.h"

class COdbLaundry final : public COdbEntryNode<COdbPersist*> {
 public:
  COdbLaundry();
  // Clears the secondary and dirty state of every object still held and
  // drops the references.
  ~COdbLaundry() override;
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassLaundry; }
  void ReleaseEntry(int index) override;
  COdbPersist* GetEntryObject(int index) override;
  int IndexOfEntryObject(COdbPersist* object) override;
};

// Registers COdbLaundry (class -2) unless done already.
void OdbRegisterLaundryClass();

// The transition for (present state row, event): the new dirty state in
// bits 2-3 and the action (1 add, 2 remove) in bits 0-1. Rows are the
// secondary state plus 4 times the dirty state; events 0..7.
uint8_t OdbLaundryTransition(int row, int event);

// What ChangeState did, for the change set.
struct OdbLaundryChange {
  // True when the laundry root must be replaced by `root` (which may be
  // null: the laundry emptied and its old root is gone).
  bool replace_root = false;
  COdbNodeBase* root = nullptr;
};

// Applies `event` to `object`. An object without a file mark takes only
// event 1 (or 5). `root` is the laundry's root (REQUIRES: non-null when an
// add may happen; the caller creates an empty leaf). The dirty count of
// `store` follows the adds and removes.
OdbLaundryChange OdbLaundryChangeState(COdbNodeBase* root, COdbPersist* object, int event,
                                       int32_t* dirty_count);

// Removes `object`'s entry from the laundry of `root`; same answer as
// above. Nothing when the object is not in it.
// REQUIRES (both): the caller holds `root` by a reference of its own
// besides the owner's, so that an emptied root can be recognised.
OdbLaundryChange OdbLaundryRemove(COdbNodeBase* root, COdbPersist* object);

#endif  // VT_OBJECTSTORE_STORE_ODB_LAUNDRY_H_
