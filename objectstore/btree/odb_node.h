// The B-tree nodes that every index of the object store is made of: the ID
// indexes, the key indexes, the free list, the class index, the subclass
// lists, the blob and sequence indexes and the ID lists embedded in objects.
//
// COdbNodeBase is the abstract node: its place in its tree and the list of
// cursors standing on it. COdbNode adds the entry count, the load-once lock
// over its entries, the node record in the file, and the shared algorithms:
// search of a leaf, insertion with split, removal with merge. The leaf
// classes supply the entry layout (COdbEntryNode below holds it) and the
// entry operations; COdbInode (odb_inode.h) holds child nodes. Interior
// nodes hold no separator keys: a key is located by asking the children's
// subtrees.
//
// Identity: a node with a parent node has its index in the parent as its
// object ID; a root has the tree's node class (the class of its leaves) as
// its ID, and its parent is the tree's owner (an object that embeds the
// index) or none for the store's own roots (free list 5, class index 3).
// A node given up by an interior node has ID -1.
//
// Ownership: a parent holds one reference to each loaded child; the owner
// holds one reference to the root. Operations that change the root answer
// the new root (null when unchanged) and hand the owner's reference over to
// it: an owner installs the answer without adding or dropping references,
// and may also hear of it earlier through ReplaceChild. Removed nodes are
// released by the operation that removed them. A node that a lookup answers
// comes without a reference for the caller.
//
// Threads: store threads only, under the store lock; the callers hold the
// store's read/write lock (shared for searches, exclusive for changes).
// Every tree walk sets gOdbCurrentClassID to the tree's node class first.
#ifndef VT_OBJECTSTORE_BTREE_ODB_NODE_H_
#define VT_OBJECTSTORE_BTREE_ODB_NODE_H_

#include <cstdint>
#include <vector>

#include "objectstore/objects/odb_class_info.h"
#include "foundation/store_context.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/archive/odb_archive_persist.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/store/odb_rw_lock.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/objects/odb_store_base.h"

class COdbNodeCursor;
class COdbSelect;

// The working values of foundation/store_context.h as the store's signed
// class ids, and scoped setters for them.
inline int32_t OdbCurrentClassID() { return static_cast<int32_t>(gOdbCurrentClassID); }
inline int32_t OdbCurrentObjectID() { return static_cast<int32_t>(gOdbCurrentObjectID); }
class COdbClassIDScope {
 public:
  explicit COdbClassIDScope(int32_t id) : m_saved(gOdbCurrentClassID, static_cast<uint32_t>(id)) {}

 private:
  COdbSaveValue<uint32_t> m_saved;
};
class COdbObjectIDScope {
 public:
  explicit COdbObjectIDScope(int32_t id)
      : m_saved(gOdbCurrentObjectID, static_cast<uint32_t>(id)) {}

 private:
  COdbSaveValue<uint32_t> m_saved;
};
class COdbMemberStoreScope {
 public:
  explicit COdbMemberStoreScope(COdbStoreBase* store)
      : m_saved(gOdbMemberStore, OdbObjectStore(store)) {}

 private:
  COdbSaveValue<COdbObjectStore*> m_saved;
};
class COdbStream;
class COdbFileFormat;
class COdbStoreBase;

// Search position codes.
inline constexpr int kOdbPosInsert = 0;   // nothing in range: insert at the index
inline constexpr int kOdbPosAfter = 1;    // the wanted keys lie after all entries
inline constexpr int kOdbPosInRange = 2;  // an entry in range is at the index
inline constexpr int kOdbPosBefore = 4;   // the wanted keys lie before all entries

// Node parts.
inline constexpr uint32_t kOdbPartNodeCount = OdbFourCC("NNcn");
inline constexpr uint32_t kOdbPartNodeEntry = OdbFourCC("NNet");

// Capacity of an ordinary node.
inline constexpr int kOdbNodeCapacity = 32;

// Visiting function of the tree walks: (node, entry index, context,
// argument). A non-zero answer stops the walk and becomes its answer; it is
// pointer-sized because some walks answer an object through it.
using OdbNodeVisitor = intptr_t (*)(class COdbNodeBase* node, int index, intptr_t context,
                                    intptr_t argument);

// What the trees ask of the store (COdbObjectStore installs itself; until
// then nothing is told and cursors lock nothing): the new roots of the
// store's own trees, which have no owner object, and the read/write lock and
// after-change call around every reading step of a cursor.
class COdbNodeStoreHooks {
 public:
  virtual ~COdbNodeStoreHooks() = default;
  // The store's free-list root changed (null: the free list is empty).
  virtual void SetFreeList(COdbStoreBase* store, COdbNodeBase* root) = 0;
  // The store's class-index root changed.
  virtual void SetClassIndex(COdbStoreBase* store, COdbNodeBase* root, int flag) = 0;
  // The store's read/write lock, or null.
  virtual COdbRWLock* GetLock(COdbStoreBase* /*store*/) { return nullptr; }
  // After a reading step: the store's WantsAfterChange, and AfterChange when
  // it answers non-zero.
  virtual void AfterStep(COdbStoreBase* /*store*/) {}
};
// Not owned; set by the store layer, null until then.
extern COdbNodeStoreHooks* gOdbNodeStoreHooks;

// The current store's main stream; the store's file error (-84) without one.
COdbStream& OdbMainStream();

class COdbNodeBase : public COdbPersistMFC {
 public:
  explicit COdbNodeBase(COdbPersist* parent);
  ~COdbNodeBase() override;

  // --- Entry operations (leaf classes override) ---
  // Reads an entry (with its object) from a non-store stream and inserts it.
  virtual int ReadEntry(int index, COdbStream& stream, int mode);
  virtual void WriteEntry(int index, COdbStream& stream);
  // The cursor-aware removal; answers the new root or null.
  virtual COdbNodeBase* RemoveEntry(int index) = 0;
  // The node holding the select's place, or null (empty tree). `index`,
  // `position` (kOdbPos...) and `match` are set in every case.
  virtual COdbNodeBase* Search(COdbSelect* select, int* index, int* position, int* match) = 0;
  virtual int IndexOfEntryObject(COdbPersist* object);
  virtual uint16_t GetCount() const = 0;
  virtual int32_t GetCount32() const = 0;
  // REQUIRES: 0 <= index < GetCapacity().
  virtual void* EntryAddress(int index) = 0;
  virtual COdbNodeBase* FirstLeaf() { return this; }
  virtual COdbNodeBase* LastLeaf() { return this; }
  virtual int GetCapacity() const = 0;
  virtual COdbNodeBase* NextChild(int index);
  virtual COdbNodeBase* PreviousChild(int index);
  // Answers the new root or null. `entry` points at an entry of this class.
  virtual COdbNodeBase* Insert(int index, const void* entry, int flag) = 0;
  // Answers 0 in every node class.
  virtual int InsertWithContext(int, const void*, int, void*) { return 0; }
  // Builds an entry from `object` and inserts it; answers the new root.
  virtual COdbNodeBase* InsertObject(int index, COdbPersist* object);
  virtual bool OwnsEntryObjects() const { return false; }
  // Puts `object` back into entry `index` after ReleaseEntry, with the
  // reference ReleaseEntry handed over, when taking the object out of the
  // file failed. Nodes that own their entries' objects override it; the
  // default only gives the reference back.
  virtual void RestoreEntry(int /*index*/, COdbPersist* object) { object->ReleaseRef(); }
  // Removal with merge; answers the new root or null.
  virtual COdbNodeBase* Remove(int index) = 0;
  virtual int ClearTransient(int force);
  virtual void SetCount(int count) = 0;
  // Empties a node of a tree being discarded: what the entries hold
  // themselves (bytes with extents of their own) is given back, then the
  // count becomes 0.
  virtual void DiscardEntries() { SetCount(0); }
  // Called after an entry has been stored at `index`.
  virtual void EntryPlaced(int index);
  virtual void SetEntry(int index, const void* source, int flag);
  // True when Search is the standard leaf search (the interior nodes may then
  // decide a probe of a subtree from its first and last entries). A leaf
  // class with a search of its own answers false.
  virtual bool HasStandardSearch() const { return true; }
  // The entry's object when it is loaded, else null (classes that own their
  // entries' objects).
  virtual COdbPersist* LoadedEntryObject(int /*index*/) { return nullptr; }

  // --- COdbPersist ---
  uint32_t GetPartTag(int* index) const override;
  bool GetPartName(uint32_t tag, char* name, size_t capacity) const override;
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size) override;
  bool SetValue(uint32_t tag, uint32_t type, const void* in) override;
  intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) override;
  void ReleaseChild(COdbPersist* child) override;
  void AddToFile() override;
  void SetMark(uint32_t mark) override;
  bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t out_size) override;
  COdbPersist* GetEntryObject(int index) override;

  // --- Shared operations ---
  // Loads one node from the current store: a stored flag word without the
  // leaf bit makes a COdbInode, otherwise a node of `class_id`. The node gets
  // `mark`, `parent` and the object ID `index`, with its one reference.
  // A mark that is not a valid extent of the file, or that names a node of
  // the parent chain again, raises the store's file error ("~cps").
  static COdbNodeBase* LoadNode(int32_t class_id, uint32_t mark, COdbNodeBase* parent, int index);
  // Search; the node when an entry in range is at *index, else null.
  COdbNodeBase* Find(COdbSelect* select, int* index);
  COdbNodeBase* NextLeaf();
  COdbNodeBase* PrevLeaf();
  COdbNodeBase* FindRoot();
  // Adds `object` to the tree of `root` at its key's place (the key select
  // of gOdbCurrentClassID's key-select function). Answers the new root, or
  // null (also when the object has no key).
  static COdbNodeBase* InsertByKey(COdbNodeBase* root, COdbPersist* object);
  // Removes entry `index` together with its object (owned objects are
  // removed from the file and released). Answers the new root or null.
  COdbNodeBase* DeleteEntry(int index, COdbPersist* object);
  // Visits every entry of the tree in order, from `start` (an object in the
  // tree) or from the first entry. Answers the first non-zero answer, or 0.
  static intptr_t ForEachEntry(COdbNodeBase* root, COdbPersist* start, OdbNodeVisitor function,
                               intptr_t argument);
  // On a leaf: visits the entries around `start_index` that lie in the
  // select's range and match it, backwards first and then forwards. Without
  // a function, appends their objects (one reference each) to `array`, or,
  // without an array, answers the first matching object with a reference
  // for the caller (as an intptr_t).
  intptr_t ForEachInRange(int start_index, COdbSelect* select, OdbNodeVisitor function,
                          std::vector<COdbPersist*>* array, intptr_t argument);
  // Copies `count` entries from `from` to `destination` at `to` (step +1
  // first to last, -1 last to first) and moves the cursors standing on them.
  void MoveEntries(int from, COdbNodeBase* destination, int to, int count, int step);
  // The shared body of the leaf classes' key-select functions.
  static intptr_t MatchAndSelect(uint32_t request, COdbSelect* select, COdbPersist* object,
                                 const uint32_t* key_tags);

  // Cursor list (COdbNodeCursor links itself in and out).
  COdbNodeCursor* GetCursors() const { return m_cursors; }
  void SetCursors(COdbNodeCursor* first) { m_cursors = first; }
  // Invalidates every cursor of the node: detached, index 0, state invalid.
  void InvalidateCursors();

  void SetRootBit(bool root);
  COdbNodeBase* GetParentNode() const;

  // Drops the cached subtree bounds of every interior node above this one
  // (and of this one). Run by every change of a tree's shape.
  void InvalidateBoundsAbove();
  virtual void InvalidateOwnBounds() {}

 private:
  COdbNodeCursor* m_cursors = nullptr;
};

// The concrete base: count, purge position, entry lock and the record.
class COdbNode : public COdbNodeBase {
 public:
  COdbNode(int count, bool leaf, COdbPersist* parent);
  ~COdbNode() override;

  COdbNodeBase* RemoveEntry(int index) override;
  COdbNodeBase* Search(COdbSelect* select, int* index, int* position, int* match) override;
  uint16_t GetCount() const override { return m_count; }
  int32_t GetCount32() const override { return m_count; }
  int GetCapacity() const override { return kOdbNodeCapacity; }
  COdbNodeBase* Insert(int index, const void* entry, int flag) override;
  COdbNodeBase* Remove(int index) override;
  void SetCount(int count) override;

  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  // The persistent record, then the count. A count above the capacity is
  // the store's file error ("~cps"); nothing is overrun.
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;

  // Every node class's capacity is at most `limit` (2..32) while set, so
  // that tests grow deep trees from few entries; 0 restores the classes' own.
  static void SetCapacityLimitForTesting(int limit);
  static int CapacityLimit() { return s_capacity_limit; }

  uint8_t GetPurgePosition() const { return m_purgePos; }
  void SetPurgePosition(int pos) { m_purgePos = static_cast<uint8_t>(pos); }
  // One load-once bit per entry: a thread that needs an entry's object or
  // child while another is loading it waits for that load.
  COdbBitLock& EntryLock() { return m_entryLock; }

 protected:
  // Plain insertion into this node (room is known).
  void InsertHere(int index, const void* entry, int flag);

  uint8_t m_purgePos = 0;
  uint8_t m_count = 0;
  COdbBitLock m_entryLock;

 private:
  static int s_capacity_limit;
};

// A node holding its entries inline: kCapacity entries of type Entry.
template <class Entry, int kCapacity = kOdbNodeCapacity>
class COdbEntryNode : public COdbNode {
 public:
  explicit COdbEntryNode(bool leaf, COdbPersist* parent = nullptr) : COdbNode(0, leaf, parent) {}
  void* EntryAddress(int index) override { return &m_entries[index]; }
  int GetCapacity() const override {
    return kCapacity < CapacityLimit() ? kCapacity : CapacityLimit();
  }
  void SetEntry(int index, const void* source, int /*flag*/) override {
    m_entries[index] = *static_cast<const Entry*>(source);
  }
  Entry& At(int index) { return m_entries[index]; }
  const Entry& At(int index) const { return m_entries[index]; }

 protected:
  Entry m_entries[kCapacity] = {};
};

#endif  // VT_OBJECTSTORE_BTREE_ODB_NODE_H_
