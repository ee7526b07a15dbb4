// Blob index nodes. Entries move between slots and nodes by plain copies
// (MoveEntries), so a slot past the count may still show the fields of an
// entry that now lives elsewhere: only used entries are ever freed, and a
// slot is forgotten (never freed) before it receives a private copy.
#include "objectstore/space/odb_blob_index.h"

#include <cstdlib>
#include <cstring>

#include "foundation/store_context.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_key_entry.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/streams/odb_stream.h"
#include "objectstore/format/odb_value.h"

namespace {
// Keeps each entry's bytes in step with the node that holds the entry. Reading, committing,
// purging and leaving the file each walk the used entries' handles and then, or first, run the
// COdbNode step, in an order that keeps the written record and the handles in agreement. New
// entries are built on the stack in InsertData, which InsertObject also uses, and placed by the
// base Insert. RemoveEntry and DiscardEntries give back extents through the node's store, so a
// handle with a mark needs a store. Value lookups and key selection depend on the global current
// key tag.
constexpr uint32_t kTagEntryHandle = OdbFourCC("BInt");
}  // namespace

COdbBlobIndex::~COdbBlobIndex() {
  for (int i = 0; i < m_count; ++i) m_entries[i].handle.FreeMemory();
}

uint32_t COdbBlobIndex::GetFileLength(const COdbFileFormat* format) const {
  // With 4-byte marks an entry takes 4 + 8 = 12 bytes, so 32 entries take 384 and the node part
  // adds 8. The capacity is used, not the count, so the record keeps its size as entries come and
  // go.
  const uint32_t entry = OdbIDWidth(format) + COdbBlobHandle::GetFileLength(format);
  return COdbNode::GetFileLength(format) + static_cast<uint32_t>(GetCapacity()) * entry;
}

void COdbBlobIndex::ReadObject(COdbStream& stream, uint32_t tag) {
  // The old copies have to go while m_count still describes them, because the base read replaces
  // the count.
  for (int i = 0; i < m_count; ++i) m_entries[i].handle.FreeMemory();
  COdbNode::ReadObject(stream, tag);
  const int count = m_count;
  for (int i = 0; i < count; ++i) {
    OdbBlobEntry& e = m_entries[i];
    e.handle.ForgetBytes();
    e.handle.SetOwner(this);
    try {
      e.key = stream.ReadLong(kOdbTagID);
      e.handle.Read(stream, kTagEntryHandle);
    } catch (...) {
      // Entries from i on are not completely read. Cutting the count keeps the destructor to the
      // finished ones: a failure in the third entry leaves a count of 2.
      m_count = static_cast<uint8_t>(i);
      throw;
    }
  }
}

void COdbBlobIndex::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbNode::WriteObject(stream, tag);
  for (int i = 0; i < m_count; ++i) {
    stream.WriteLong(m_entries[i].key, kOdbTagID);
    m_entries[i].handle.Write(stream, kTagEntryHandle);
  }
}

int COdbBlobIndex::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy()) return 0;
  // The loop after the base commit still touches the entries, so the node must not go away during
  // the write.
  COdbRefPtr<COdbPersist> hold(this);
  bool moved = false;
  // Handles are updated before the record is written, since an update may move bytes to another
  // mark and the record stores that mark.
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].handle.Update(force, relocate)) moved = true;
  }
  if (moved) SetDirty(kOdbChanged);  // the record holds the new marks
  const int answer = COdbNode::Commit(stream, force, relocate, children);
  // Has to follow the node's own write: a handle that was busy and skipped its bytes keeps the
  // node dirty here, so a later commit writes them.
  for (int i = 0; i < m_count; ++i) m_entries[i].handle.FinishOwnerWrite();
  return (answer != 0 || moved) ? 1 : 0;
}

void COdbBlobIndex::AddToFile() {
  COdbNode::AddToFile();
  for (int i = 0; i < m_count; ++i) m_entries[i].handle.AddToFile();
}

void COdbBlobIndex::RemoveFromFile() {
  // The reverse order of AddToFile: the entries give up their extents before the node gives up its
  // own place.
  for (int i = 0; i < m_count; ++i) m_entries[i].handle.RemoveFromFile();
  COdbNode::RemoveFromFile();
}

bool COdbBlobIndex::Revert() {
  bool all = true;
  // The call stands left of the && so that every handle is reverted even after one has failed.
  for (int i = 0; i < m_count; ++i) all = m_entries[i].handle.Revert() && all;
  return COdbNode::Revert() && all;
}

bool COdbBlobIndex::IsPurgeable(size_t* bytes_needed) {
  bool all = true;
  // Asking already drops the copies that can go, because this calls Purge on each handle. The base
  // is asked only when no handle had to keep its bytes.
  for (int i = 0; i < m_count; ++i) all = m_entries[i].handle.Purge(bytes_needed) && all;
  return all && COdbNode::IsPurgeable(bytes_needed);
}

int COdbBlobIndex::Purge(size_t* bytes_needed) {
  bool all = true;
  // Copies that can go are dropped even if the node must stay. One handle that keeps its bytes,
  // for example dirty ones, makes the answer 0.
  for (int i = 0; i < m_count; ++i) all = m_entries[i].handle.Purge(bytes_needed) && all;
  return all ? COdbNode::Purge(bytes_needed) : 0;
}

COdbNodeBase* COdbBlobIndex::RemoveEntry(int index) {
  if (index >= 0 && index < m_count) {
    COdbBlobHandle& h = m_entries[index].handle;
    if (h.GetMark() != 0) {
      COdbStoreBase* store = GetStore();
      if (store == nullptr) ThrowIfOSError(kOdbErrNoFormat);
      store->FreeSpace(h.GetMark(), h.GetLength());
    }
    // The mark and length were needed for FreeSpace above. The slot is forgotten before the base
    // closes the gap, so no slot names the released block.
    h.FreeMemory();
    h.ForgetBytes();
  }
  return COdbNode::RemoveEntry(index);
}

void COdbBlobIndex::DiscardEntries() {
  for (int i = 0; i < m_count; ++i) {
    COdbBlobHandle& h = m_entries[i].handle;
    if (h.GetMark() != 0) {
      COdbStoreBase* store = GetStore();
      if (store == nullptr) ThrowIfOSError(kOdbErrNoFormat);
      store->FreeSpace(h.GetMark(), h.GetLength());
    }
    h.FreeMemory();
    h.ForgetBytes();
  }
  // Unlike RemoveEntry, nothing is shifted: the slots stay where they are and the count drops in
  // one step after the loop.
  SetCount(0);
}

// A split can put an entry into another node than the one InsertData named as owner, so the link
// is set again where the entry lands.
void COdbBlobIndex::EntryPlaced(int index) { m_entries[index].handle.SetOwner(this); }

void COdbBlobIndex::SetEntry(int index, const void* source, int flag) {
  const auto& from = *static_cast<const OdbBlobEntry*>(source);
  OdbBlobEntry& to = m_entries[index];
  if (flag == 0) {
    // Both slots now share one memory copy, so just one of them may go on counting as used.
    to = from;
    return;
  }
  to.key = from.key;
  to.handle.ForgetBytes();
  // The owner is set before SetData, which takes file space for the copy when the owner is stored.
  to.handle.SetOwner(this);
  to.handle.SetOwnsMemory(false);
  // GetData may have to load the bytes from the file, hence the cast. A null answer gives an entry
  // of length 0.
  auto& bytes = const_cast<COdbBlobHandle&>(from.handle);
  const uint8_t* data = bytes.GetData();
  to.handle.SetData(data, data != nullptr ? static_cast<int32_t>(bytes.GetLength()) : 0);
}

bool COdbBlobIndex::GetEntryValue(int index, uint32_t tag, uint32_t type, void* out,
                                  size_t out_size) {
  if (index < 0 || index >= m_count) return false;
  OdbBlobEntry& e = m_entries[index];
  // While no key tag is current, the second test keeps a request for the null tag from being
  // answered with the bytes.
  if (tag == gOdbCurrentKeyTag && tag != kOdbTagNull) {
    if (type == kOdbTypePointer) {
      const uint8_t* bytes = e.handle.GetData();
      // The caller receives the address of the entry's own copy, not the bytes. Purging the handle
      // can drop that copy.
      std::memcpy(out, &bytes, sizeof bytes);
      return true;
    }
    const COdbBlobValue* value = &e.handle;
    OdbConvertValue(value, kOdbTypeBlob, out, type, out_size);
    return true;
  }
  if (OdbGetIDValue(e.key, tag, type, out, out_size)) return true;
  return COdbNode::GetEntryValue(index, tag, type, out, out_size);
}

COdbPersist* COdbBlobIndex::GetEntryObject(int index) {
  if (index < 0 || index >= m_count) return nullptr;
  return OdbFindEntryObject(m_entries[index].key);
}

COdbNodeBase* COdbBlobIndex::InsertObject(int index, COdbPersist* object) {
  if (object == nullptr) return nullptr;
  COdbBlobHandle value;  // a private copy of the object's bytes
  if (!object->GetValue(gOdbCurrentKeyTag, kOdbTypeBlob, &value, sizeof value)) return nullptr;
  const uint8_t* bytes = value.GetData();
  // Copying is needed because `value` is a local whose bytes do not outlive this call.
  return InsertData(index, object->GetID(), static_cast<int32_t>(value.GetLength()), bytes, true);
}

COdbNodeBase* COdbBlobIndex::InsertData(int position, int32_t key, int32_t length,
                                        const void* bytes, bool copy) {
  // The handle is made without the owns-memory bit, so when this local goes after a successful
  // insert, the bytes stay with the placed entry.
  OdbBlobEntry entry;
  entry.key = key;
  entry.handle.SetOwner(this);
  if (copy) {
    entry.handle.SetData(bytes, length);
  } else {
    entry.handle.Adopt(static_cast<uint8_t*>(const_cast<void*>(bytes)), length);
  }
  // Interior nodes load their leaves by the current class id, so it must name this class while the
  // tree is searched or split.
  COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, static_cast<uint32_t>(GetClassID()));
  try {
    return Insert(position, &entry, 0);
  } catch (...) {
    // Not placed: the entry's bytes and space are still its own.
    if (entry.handle.GetMark() != 0 && GetStore() != nullptr) {
      GetStore()->FreeSpace(entry.handle.GetMark(), entry.handle.GetLength());
    }
    entry.handle.FreeMemory();
    throw;
  }
}

intptr_t OdbBlobIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  if (request != kOdbRequestCanServe) return 0;
  if (select == nullptr || select->GetTag() == gOdbCurrentKeyTag) return 1;
  if (select->GetTag() == kOdbKindAnd) {
    // No length is passed along, so kOdbTagNull ends the list.
    const uint32_t tags[] = {gOdbCurrentKeyTag, kOdbTagNull};
    return COdbNodeBase::MatchAndSelect(request, select, object, tags);
  }
  return 0;
}
