// COdbIDList, a leaf class that keeps object IDs only: the indexes embedded
// in objects and the results of queries, ordered by any field of their
// objects. An entry's object is looked up by ID in gOdbMemberStore each time
// it is needed; the list holds no objects. It uses the ID index's key-select
// function (odb_id_index.h). Store threads only.
#ifndef VT_OBJECTSTORE_BTREE_ODB_ID_LIST_H_
#define VT_OBJECTSTORE_BTREE_ODB_ID_LIST_H_

#include "objectstore/btree/odb_node.h"

class COdbIDList final : public COdbEntryNode<int32_t> {
 public:
  COdbIDList() : COdbEntryNode<int32_t>(true) {}
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassIDList; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  // Reads one ID and inserts it at `index`.
  int ReadEntry(int index, COdbStream& stream, int mode) override;
  void WriteEntry(int index, COdbStream& stream) override;
  bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) override;
  // The object found by ID (borrowed), or null.
  COdbPersist* GetEntryObject(int index) override;
  COdbNodeBase* InsertObject(int index, COdbPersist* object) override;

  using COdbPersist::GetID;
  // The ID at `index`.
  int32_t GetID(int index) const { return m_entries[index]; }
};

#endif  // VT_OBJECTSTORE_BTREE_ODB_ID_LIST_H_
