// The key indexes: leaf classes of the index B-tree whose entries pair an
// object's ID with a copy of one of its fields (the key tag,
// gOdbCurrentKeyTag), so that stored objects are ordered and found by that
// field. Each index is ordered by (key, object ID), so objects with equal
// keys lie in ascending ID order and every object has exactly one place.
//
//   class                      id   key type  entry                select
//   COdbLongIndex              -7   "long"    COdbLongKey          COdbLongSelect
//   COdbULongIndex             -8   "ul~g"    COdbULongKey         COdbULongSelect
//   COdbShortIndex              9   "shor"    COdbShortKey         COdbShortSelect
//   COdbStringIndex            -6   "text"    COdbStringKey        COdbStringSelect
//   COdbCIStringIndex         -28   "text"    COdbStringKey        (case-insensitive)
//   COdbNativeStringIndex      -5   "TEXT"    COdbNativeStringKey  COdbNativeStringSelect
//   COdbCINativeStringIndex   -29   "null"    COdbNativeStringKey  (case-insensitive)
//
// An entry's object is looked up by ID in gOdbMemberStore whenever it is
// needed (null when it is gone); a key index holds no objects in memory.
// Each class's key-select function answers "ncsp" (how many leading parts of
// a select the index serves; the text classes set or check the select's case
// rule) and "ngky" (a COdbKeyAndSelect locating an object: its key, then its
// ID). OdbRegisterIndexClasses registers the node and select classes.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_BTREE_ODB_KEY_INDEX_H_
#define VT_OBJECTSTORE_BTREE_ODB_KEY_INDEX_H_

#include <cstdint>

#include "objectstore/btree/odb_key_entry.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/btree/odb_select.h"

// The key select of an object in a key index: sub-select 0 on the key,
// sub-select 1 an ID select on the object's ID; wanted score 2, not to be
// reordered. Owns both.
class COdbKeyAndSelect final : public COdbAndSelect {
 public:
  COdbKeyAndSelect(COdbSelect* key_select, COdbSelect* id_select);
};

template <class Key, int32_t kClassID>
class COdbKeyIndex : public COdbEntryNode<Key> {
 public:
  COdbKeyIndex() : COdbEntryNode<Key>(true) {}

  int32_t GetClassID() const override { return kClassID; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override {
    return COdbNode::GetFileLength(format) + this->GetCapacity() * Key::GetFileLength(format);
  }
  void ReadObject(COdbStream& stream, uint32_t tag) override {
    COdbNode::ReadObject(stream, tag);
    for (int i = 0; i < this->m_count; ++i) this->m_entries[i].ReadObject(stream);
  }
  void WriteObject(COdbStream& stream, uint32_t tag) override {
    COdbNode::WriteObject(stream, tag);
    for (int i = 0; i < this->m_count; ++i) this->m_entries[i].WriteObject(stream);
  }
  int ReadEntry(int index, COdbStream& stream, int /*mode*/) override {
    Key entry;
    entry.ReadObject(stream);
    this->Insert(index, &entry, 0);
    return 1;
  }
  void WriteEntry(int index, COdbStream& stream) override {
    this->m_entries[index].WriteObject(stream);
  }
  bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) override {
    if (this->m_entries[index].GetValue(tag, type, out, size)) return true;
    return COdbNodeBase::GetEntryValue(index, tag, type, out, size);
  }
  COdbPersist* GetEntryObject(int index) override {
    if (index < 0 || index >= this->m_count) return nullptr;
    return OdbFindEntryObject(this->m_entries[index].id);
  }
  COdbNodeBase* InsertObject(int index, COdbPersist* object) override {
    COdbClassIDScope node_class(kClassID);
    Key entry;
    entry.SetFromObject(object);
    return this->Insert(index, &entry, 0);
  }
};

class COdbLongIndex final : public COdbKeyIndex<COdbLongKey, kOdbClassLongIndex> {};
class COdbULongIndex final : public COdbKeyIndex<COdbULongKey, kOdbClassULongIndex> {};
class COdbShortIndex final : public COdbKeyIndex<COdbShortKey, kOdbClassShortIndex> {};
class COdbStringIndex final : public COdbKeyIndex<COdbStringKey, kOdbClassStringIndex> {};
class COdbCIStringIndex final : public COdbKeyIndex<COdbStringKey, kOdbClassCIStringIndex> {};
class COdbNativeStringIndex final
    : public COdbKeyIndex<COdbNativeStringKey, kOdbClassNativeStringIndex> {};
class COdbCINativeStringIndex final
    : public COdbKeyIndex<COdbNativeStringKey, kOdbClassCINativeStringIndex> {};

// Key-select functions.
intptr_t OdbLongIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object);
intptr_t OdbULongIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object);
intptr_t OdbShortIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object);
intptr_t OdbStringIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object);
intptr_t OdbCIStringIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object);
intptr_t OdbNativeStringIndexKeySelect(uint32_t request, COdbSelect* select,
                                       COdbPersist* object);
intptr_t OdbCINativeStringIndexKeySelect(uint32_t request, COdbSelect* select,
                                         COdbPersist* object);

// Registers the node classes of the trees (interior node, ID index, ID
// list, the seven key indexes) and their select classes (ID, long, ul~g,
// shor, text, TEXT). Run once at start, from the kit's registration.
void OdbRegisterIndexClasses();

#endif  // VT_OBJECTSTORE_BTREE_ODB_KEY_INDEX_H_
