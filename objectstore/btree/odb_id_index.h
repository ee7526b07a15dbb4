// COdbIDIndex, the leaf class of the ID index: the B-tree that finds a
// class's objects by identifier. Each entry keeps the object's ID, its file
// mark and, while it is in memory, the object itself (one reference), so
// that an object is found, loaded, committed, purged, moved and removed
// through its entry. It is the one index whose entries own their objects.
//
// Also here: the key-select function that the ID index and the ID list
// share ("ngky": an ID select on the object's ID; "ncsp": selects on the
// key tag, or "ID  ").
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_BTREE_ODB_ID_INDEX_H_
#define VT_OBJECTSTORE_BTREE_ODB_ID_INDEX_H_

#include "objectstore/btree/odb_key_entry.h"
#include "objectstore/btree/odb_node.h"

class COdbIDIndex final : public COdbEntryNode<COdbIDKey> {
 public:
  COdbIDIndex() : COdbEntryNode<COdbIDKey>(true) {}
  ~COdbIDIndex() override;
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassIDIndex; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  void ReleaseEntry(int index) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  uint32_t Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) override;
  int Purge(size_t* bytes_needed) override;
  int IndexOfEntryObject(COdbPersist* object) override;
  bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) override;
  // Loads the entry's object once; borrowed (the entry keeps the reference).
  COdbPersist* GetEntryObject(int index) override;
  COdbPersist* LoadedEntryObject(int index) override { return m_entries[index].object; }
  // Adds a reference for the entry; a stored node gives an unstored object
  // file space under itself. Answers the new root or null.
  COdbNodeBase* InsertObject(int index, COdbPersist* object) override;
  bool OwnsEntryObjects() const override { return true; }
  void RestoreEntry(int index, COdbPersist* object) override;
  void EntryPlaced(int index) override;
  void SetEntry(int index, const void* source, int flag) override;
  // Sets entry `index` from a copy of the source entry's object.
  void CopyEntry(int index, const COdbIDKey& source, int flag);
};

// The key-select function of the ID index and the ID list.
intptr_t OdbIDKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object);

#endif  // VT_OBJECTSTORE_BTREE_ODB_ID_INDEX_H_
