/*
 * Streams, measures and resolves a leaf whose entries are bare 32-bit object IDs. Reading and
 * writing both run the base node's part first and then the IDs in index order, so the two must
 * stay mirror images. Inserting an object records only its ID, and the object is looked up again
 * whenever an entry's object is asked for.
 */
#include "objectstore/btree/odb_id_list.h"

#include "objectstore/btree/odb_key_entry.h"
#include "objectstore/streams/odb_stream.h"

COdbPersist* COdbIDList::Create() { return new COdbIDList(); }

uint32_t COdbIDList::GetFileLength(const COdbFileFormat* format) const {
  // Space is counted for the capacity, not the current count, so an insert that fits does not
  // change the length.
  return COdbNode::GetFileLength(format) + GetCapacity() * OdbIDWidth(format);
}

void COdbIDList::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbNode::ReadObject(stream, tag);
  for (int i = 0; i < m_count; ++i) m_entries[i] = stream.ReadID(kOdbTagNull);
}

void COdbIDList::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbNode::WriteObject(stream, tag);
  for (int i = 0; i < m_count; ++i) stream.WriteID(m_entries[i], kOdbTagNull);
}

int COdbIDList::ReadEntry(int index, COdbStream& stream, int /*mode*/) {
  const int32_t id = stream.ReadID(kOdbTagNull);
  Insert(index, &id, 0);
  return 1;
}

void COdbIDList::WriteEntry(int index, COdbStream& stream) {
  stream.WriteID(m_entries[index], kOdbTagNull);
}

bool COdbIDList::GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) {
  if (OdbGetIDValue(m_entries[index], tag, type, out, size)) return true;
  return COdbNodeBase::GetEntryValue(index, tag, type, out, size);
}

COdbPersist* COdbIDList::GetEntryObject(int index) {
  if (index < 0 || index >= m_count) return nullptr;
  return OdbFindEntryObject(m_entries[index]);
}

COdbNodeBase* COdbIDList::InsertObject(int index, COdbPersist* object) {
  COdbClassIDScope node_class(kOdbClassIDList);
  const int32_t id = object->GetID();
  return Insert(index, &id, 0);
}
