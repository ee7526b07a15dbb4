// COdbTransaction is a store's change set: it records every change of a
// stored object's dirty state in its laundry (odb_laundry.h) and writes the
// dirty objects at commit, in the order in which they became dirty.
//
// A store makes one change set on first need and owns it (as both its top
// and its current change set). Change sets may nest (a child commits before
// its parent and is deleted with it); nothing in the system makes one.
// The change set holds one reference to the laundry's root, and the laundry
// one reference to each object in it.
//
// Store threads only, under the store lock; the change set's own lock
// serialises AddDirty, Commit and destruction, and the busy flag makes a
// commit that arrives while AddDirty works (an allocation that purges, say)
// return at once.
#ifndef VT_OBJECTSTORE_STORE_ODB_CHANGE_SET_H_
#define VT_OBJECTSTORE_STORE_ODB_CHANGE_SET_H_

#include <cstdint>

#include "objectstore/btree/odb_node.h"
#include "objectstore/store/odb_rw_lock.h"

class COdbObjectStore;
class COdbStream;

class COdbTransaction {
 public:
  // `serial_id` 0 takes the next value of a process-wide counter (the first
  // change set gets 1). Links itself as the parent's last child.
  COdbTransaction(COdbObjectStore* store, int unused, COdbTransaction* parent, int32_t serial_id);
  // Releases the laundry (its objects' dirty states are cleared), deletes
  // the children and unlinks itself from its parent.
  ~COdbTransaction();
  COdbTransaction(const COdbTransaction&) = delete;
  COdbTransaction& operator=(const COdbTransaction&) = delete;

  // The laundry's root; with `create`, an empty leaf is made when none.
  // No reference for the caller.
  COdbNodeBase* GetLaundry(bool create);
  // Replaces the root (the old one released, `node` held).
  void SetLaundry(COdbNodeBase* node);

  // Applies the dirty-state event (0 clean, 1 new, 2 changed, 3 deleted) to
  // the object and adds it to or removes it from the laundry.
  void AddDirty(COdbPersist* object, int event);

  // Writes every dirty object of the laundry to `stream` (with `revert`,
  // reverts them instead) and drops the clean ones. Answers 1 when every
  // object is clean afterwards; 0 at once while busy. A busy object is left
  // in the laundry (answer 0). A write failure passes out; the objects not
  // yet written stay in the laundry.
  int Commit(COdbStream& stream, int second, bool force, bool relocate, bool revert);

  bool IsBusy() const { return m_busy; }
  void SetBusy(bool busy) { m_busy = busy; }
  bool IsCommitting() const { return m_committing; }
  int32_t GetSerialID() const { return m_serialId; }
  COdbObjectStore* GetStore() const { return m_store; }
  COdbTransaction* GetParent() const { return m_parent; }
  COdbTransaction* GetFirstChild() const { return m_child; }
  // Objects in the laundry, in laundry order (tests).
  int CountForTesting();

 private:
  void Install(const struct OdbLaundryChange& change);

  bool m_busy = false;
  bool m_committing = false;
  int32_t m_serialId;
  COdbObjectStore* m_store;
  COdbTransaction* m_parent;
  COdbTransaction* m_sibling = nullptr;
  COdbTransaction* m_child = nullptr;
  COdbNodeBase* m_laundry = nullptr;  // one reference
  COdbRWLock m_lock;
};

#endif  // VT_OBJECTSTORE_STORE_ODB_CHANGE_SET_H_
