// COdbClassIndexHost is what the class index, its cursors, the consistency
// pass and the deferred operations need of the store that holds them: the
// class-index root, the store's read/write lock and common exit, the root
// object that a commit writes first, the busy state and the deferred-add
// bookkeeping. COdbObjectStore implements it beside COdbStoreBase (a second
// base); OdbClassIndexHost finds it from a store pointer. Tests implement it
// with a small store in memory.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_HOST_H_
#define VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_HOST_H_

#include <cstdint>

#include "objectstore/objects/odb_persist_fwd.h"

class COdbClassInfo;
class COdbDeferred;
class COdbNodeBase;
class COdbPersistClassInfo;
class COdbRWLock;
class COdbStoreBase;

class COdbClassIndexHost {
 public:
  virtual ~COdbClassIndexHost() = default;

  // The loaded class-index root (no reference for the caller): read from the
  // header's mark, or with `create` a new empty COdbClass leaf with file
  // space (COdbClass::Create). Null when there is none.
  virtual COdbNodeBase* GetClassIndex(bool create) = 0;
  // Installs a new class-index root that a tree operation answered (it
  // brings the owner's reference along).
  virtual void SetClassIndex(COdbNodeBase* root, int flag) = 0;
  // Registers a class and its superclasses; the store also counts it. The
  // default runs the class-index operation.
  virtual void AddClass(COdbPersistClassInfo* info);

  // The store's read/write lock, or null (then cursors take no lock).
  virtual COdbRWLock* GetRWLock() { return nullptr; }
  // The store's common exit after a locked operation (may commit when
  // memory is over budget).
  virtual void CommonExit() {}
  // The object that a commit writes first (a tree being built); null clears
  // it. The store holds its own reference while it is set.
  virtual void SetRootObject(COdbPersist* /*object*/) {}
  virtual COdbPersist* GetRootObject() { return nullptr; }

  // Deferred operations: whether the store is in an operation of its own
  // (index busy); the operation now being executed (swapped); the pending
  // counts of deferred adds and removes.
  virtual bool IsIndexBusy() { return false; }
  virtual COdbDeferred* SwapCurrentDeferred(COdbDeferred* operation) { return operation; }
  virtual void AdjustPendingAdds(int /*delta*/) {}
  virtual void AdjustPendingRemoves(int /*delta*/) {}

  // Containers: the location (a stored container location) under which this
  // store already knows `store`, with one reference for the caller; null
  // when it knows none. Never adds one.
  virtual COdbPersist* KnownLocationOf(COdbStoreBase* /*store*/) { return nullptr; }
  // The store in which new objects of the class live, opened when needed
  // (class 0: the store's own default); null for none. No reference for
  // the caller: the store's location holds it.
  virtual COdbStoreBase* GetClassStore(int32_t /*class_id*/) { return nullptr; }
};

// The host of `store`, or null when the store is not one.
COdbClassIndexHost* OdbClassIndexHost(COdbStoreBase* store);
// The host of the current store; the store's file error (-84) without one.
COdbClassIndexHost& OdbCurrentClassIndexHost();

#endif  // VT_OBJECTSTORE_CLASSINDEX_ODB_CLASS_INDEX_HOST_H_
