// COdbStoreBase is what persistent objects, streams and the counted
// allocator need of a store. The lower layers (objects, streams, trees,
// space) reach the store only through this interface, so that they do not
// depend on the store layer above them. COdbObjectStore (the store file,
// its header, commit, compaction, the free list's and the class index's
// store operations) derives from it and fills in every operation; tests
// fill them with small fakes.
//
// The base keeps the ring of stores in memory (gOdbStoreList), which the
// counted allocator walks through PurgeAllStores when the memory budget is
// reached.
//
// Store threads only, one at a time under the store lock.
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_STORE_BASE_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_STORE_BASE_H_

#include <cstddef>
#include <cstdint>

#include "objectstore/objects/odb_persist_fwd.h"

class COdbContainerStream;
class COdbFileFormat;
class COdbSelect;

class COdbStoreBase {
 public:
  virtual ~COdbStoreBase();
  COdbStoreBase(const COdbStoreBase&) = delete;
  COdbStoreBase& operator=(const COdbStoreBase&) = delete;

  // The store's file stream, or null without one. Not owned by the caller.
  virtual COdbContainerStream* GetMainStream() = 0;
  // The stream whose write buffer a store thread keeps aside while it waits
  // when it is not the main stream (the compaction copy), or null.
  virtual COdbContainerStream* GetMemberStream() { return nullptr; }
  // The write format (of the secondary stream during a compaction).
  virtual const COdbFileFormat* GetFileFormat() = 0;
  // Records a change of the object's dirty state (0 clean, 1 new, 2 changed,
  // 3 deleted) in the store's change set; during a commit only sets the
  // object's dirty bits.
  virtual void SetDirtyState(COdbPersist* object, int state) = 0;
  // File space from the free list: the mark of `length` bytes (rounded up to
  // 8); FreeSpace gives an extent back; TakeExtent answers the first free
  // extent of `length` bytes lying before `mark_limit`, or 0; a deferred free
  // gives an extent back once the current operation has finished.
  virtual uint32_t AllocateSpace(uint32_t length) = 0;
  virtual void FreeSpace(uint32_t mark, uint32_t length) = 0;
  virtual uint32_t TakeExtent(uint32_t length, uint32_t mark_limit, bool exact) = 0;
  virtual void FreeSpaceDeferred(uint32_t mark, uint32_t length) = 0;
  // The next object ID, advanced by `count`.
  virtual int32_t AllocateIDs(int32_t count) = 0;
  virtual void Flush(bool hard) = 0;
  // How commits stamp object versions: 0 keeps the version, -1 adds one,
  // -2 takes the time in 16-second steps, any other value is stored.
  virtual int32_t GetVersionMode() = 0;
  // The object joins or leaves the indexes of its class.
  virtual void AddObject(COdbPersist* object, int32_t second, int32_t third) = 0;
  virtual void RemoveObject(COdbPersist* object, int32_t second) = 0;
  // The class entry's descriptor slot with that key tag, or -1.
  virtual int FindIndexSlot(int32_t class_id, uint32_t key_tag) = 0;
  // The first object of the class (with subclasses) that `select` accepts
  // (any with a null select), with a reference added for the caller, or
  // null; with a function, each accepted entry goes to it instead.
  virtual COdbPersist* FindBySelect(int32_t class_id, COdbSelect* select, bool with_subclasses,
                                    OdbApplyFunction function, intptr_t argument,
                                    int32_t w) = 0;
  // One object fewer in the change set's laundry.
  virtual void LowerDirtyCount() = 0;
  // Lets clean objects go until `bytes_needed` (at least 64 KB) are free;
  // true when the use is at or below the target.
  virtual bool PurgeMemory(size_t bytes_needed) = 0;
  // The store's creator and type codes (a store's file stream answers
  // them); the base keeps none.
  virtual uint32_t GetCreatorCode() { return 0; }
  virtual uint32_t GetTypeCode() { return 0; }
  virtual void SetCreatorCode(uint32_t) {}
  virtual void SetTypeCode(uint32_t) {}

  // Starting at the current store (else the ring's entry point), asks each
  // store in turn to purge and stops at the first that answers true. False
  // with no store in memory.
  static bool PurgeAllStores(size_t bytes_needed);

  COdbStoreBase* NextStore() const { return m_next; }

 protected:
  // Links the store into the ring after the entry point and makes it the
  // entry point.
  COdbStoreBase();

 private:
  COdbStoreBase* m_next = nullptr;
};

// One store of the circular list of stores in memory, or null.
extern COdbStoreBase* gOdbStoreList;

// The working values gOdbCurrentStore and gOdbMemberStore (foundation/
// store_context.h, saved and restored per store thread) are typed
// COdbObjectStore*. COdbObjectStore derives from COdbStoreBase as its first
// and only base, so both pointers are one address; these accessors are the
// one place that converts.
class COdbObjectStore;
inline COdbStoreBase* OdbStoreBase(COdbObjectStore* store) {
  return reinterpret_cast<COdbStoreBase*>(store);
}
inline COdbObjectStore* OdbObjectStore(COdbStoreBase* store) {
  return reinterpret_cast<COdbObjectStore*>(store);
}
// The store that kit operations use when an object has no owner.
COdbStoreBase* OdbCurrentStore();
void OdbSetCurrentStore(COdbStoreBase* store);
// The store holding the members of the index being walked.
COdbStoreBase* OdbMemberStore();

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_STORE_BASE_H_
