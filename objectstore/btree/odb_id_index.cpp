// The ID index. An entry's reference to its object is the entry's own:
// taken by InsertObject, kept across moves between nodes (SetEntry copies
// the pointer, the source slot is then beyond its node's count), given back
// by Release, Purge or the node's destructor, and handed to DeleteEntry's
// caller through ReleaseEntry.
#include "objectstore/btree/odb_id_index.h"

#include "objectstore/format/odb_exception.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/streams/odb_stream.h"

// The entry's pointer is cleared before ReleaseRef, which may destroy the object. An object that
// is also held elsewhere lives on, so its parent link to this node is cut; a link that already
// names another node is left alone.
COdbIDIndex::~COdbIDIndex() {
  for (int i = 0; i < m_count; ++i) {
    COdbPersist* object = m_entries[i].object;
    if (object == nullptr) continue;
    m_entries[i].object = nullptr;
    if (object->GetParent() == this) object->SetParent(nullptr);
    object->ReleaseRef();
  }
}

COdbPersist* COdbIDIndex::Create() { return new COdbIDIndex(); }

// Sized by the capacity and not the count, so the node's length stays the same as entries come and
// go.
uint32_t COdbIDIndex::GetFileLength(const COdbFileFormat* format) const {
  return COdbNode::GetFileLength(format) + GetCapacity() * COdbIDKey::GetFileLength(format);
}

// A busy node writes nothing and answers 0. The objects go first and the node's own record last,
// so that the record is written with the marks the entries hold once their objects are committed.
// One part that answers nonzero makes the whole answer 1, and the remaining parts are still
// committed.
int COdbIDIndex::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy()) return 0;
  COdbRefPtr<COdbPersist> hold(this);
  int answer = 0;
  if (children) {
    for (int i = 0; i < m_count; ++i) {
      if (m_entries[i].Commit(this, stream, force, relocate, children) != 0) answer = 1;
    }
  }
  if (COdbNode::Commit(stream, force, relocate, children) != 0) answer = 1;
  return answer;
}

void COdbIDIndex::ReadObject(COdbStream& stream, uint32_t tag) {
  // The base part is read first, because the loop depends on the entry count.
  COdbNode::ReadObject(stream, tag);
  for (int i = 0; i < m_count; ++i) m_entries[i].ReadObject(stream);
}

void COdbIDIndex::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbNode::WriteObject(stream, tag);
  for (int i = 0; i < m_count; ++i) m_entries[i].WriteObject(stream);
}

// Empties an entry without calling ReleaseRef, so its reference passes to the caller. The parent
// link and the mark are cleared only when entry and node are both stored or both unstored. The
// index is checked against the capacity, so a slot past the count can be emptied too.
void COdbIDIndex::ReleaseEntry(int index) {
  if (index < 0 || index >= GetCapacity()) return;
  COdbIDKey& entry = m_entries[index];
  if (entry.object == nullptr) return;
  if ((entry.mark != 0) == (GetMark() != 0)) {
    if (entry.object->GetParent() == this) entry.object->SetParent(nullptr);
    entry.mark = 0;
  }
  entry.object = nullptr;
}

void COdbIDIndex::AddToFile() {
  COdbNodeBase::AddToFile();
  for (int i = 0; i < m_count; ++i) {
    COdbIDKey& entry = m_entries[i];
    // An object that another store holds keeps its place in that store's
    // file; this index only names it by ID.
    if (entry.object != nullptr && entry.mark == 0 && entry.object->GetMark() != 0 &&
        entry.object->GetStore() != GetStore()) {
      continue;
    }
    // An object with no mark becomes this node's child before it is given file space; one that is
    // already stored keeps the parent it has.
    if (entry.object != nullptr && entry.object->GetMark() == 0) entry.object->SetParent(this);
    entry.AddToFile();
  }
}

void COdbIDIndex::RemoveFromFile() {
  // The objects leave the file before the node does, and the hold keeps the node alive until its
  // own removal is done.
  COdbRefPtr<COdbPersist> hold(this);
  for (int i = 0; i < m_count; ++i) m_entries[i].RemoveFromFile(this);
  COdbNode::RemoveFromFile();
}

bool COdbIDIndex::Revert() {
  // The entries give back their objects while the count still describes them, before the base call
  // reverts the node.
  for (int i = 0; i < m_count; ++i) m_entries[i].Release();
  return COdbNode::Revert();
}

uint32_t COdbIDIndex::Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) {
  bool moved = false;
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].Resize(this, old_format, new_format)) moved = true;
  }
  // The entries' marks are part of this node's record, so an object that moved means the node must
  // be written again.
  if (moved) SetDirty(kOdbChanged);
  return COdbNode::Resize(old_format, new_format);
}

// Purges entries in rotation until *bytes_needed reaches 0, starting where the last call stopped.
// With 5 entries and a start of 3 the order is 3, 4, 0, 1, 2. A saved position beyond the count
// starts again at 0. The node itself is purged only after a full round in which every entry's
// Purge answered nonzero.
int COdbIDIndex::Purge(size_t* bytes_needed) {
  if (IsBusy()) return 0;
  const int count = m_count;
  if (count == 0) return COdbNode::Purge(bytes_needed);
  const int start = m_purgePos < count ? m_purgePos : 0;
  int gone = 0;
  for (int k = 0; k < count; ++k) {
    const int i = (start + k) % count;
    if (m_entries[i].Purge(bytes_needed) != 0) ++gone;
    if (*bytes_needed == 0) {
      m_purgePos = static_cast<uint8_t>(i);
      return 0;
    }
  }
  m_purgePos = static_cast<uint8_t>(start);
  return gone == count ? COdbNode::Purge(bytes_needed) : 0;
}

// Compares pointers only, so an object that its entry has not loaded is not found, and a null
// argument matches the first entry without an object.
int COdbIDIndex::IndexOfEntryObject(COdbPersist* object) {
  for (int i = 0; i < m_count; ++i) {
    if (m_entries[i].object == object) return i;
  }
  return -1;
}

bool COdbIDIndex::GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t size) {
  if (m_entries[index].GetValue(tag, type, out, size)) return true;
  return COdbNodeBase::GetEntryValue(index, tag, type, out, size);
}

COdbPersist* COdbIDIndex::GetEntryObject(int index) {
  if (index < 0 || index >= m_count) return nullptr;
  COdbIDKey& entry = m_entries[index];
  if (entry.object != nullptr) return entry.object;
  COdbRefPtr<COdbPersist> hold(this);
  const auto bit = static_cast<uint16_t>(index);
  // Each entry has its own lock bit. A thread that gets 0 from Acquire loads the object, and the
  // guard gives the bit back even if the load raises. With any other answer the pointer is
  // returned as it then stands, which may be null.
  if (m_entryLock.Acquire(bit, &entry.object, true) == 0) {
    COdbBitLock::CHeldBit held(m_entryLock, bit);
    entry.GetObject(this);
  }
  return entry.object;
}

COdbNodeBase* COdbIDIndex::InsertObject(int index, COdbPersist* object) {
  COdbClassIDScope node_class(kOdbClassIDIndex);
  // The entry's reference is taken up front and given back in the catch block if a later step
  // raises. In a stored node the object gets its file space before SetFromObject runs, so the
  // entry is made from an object that already has its mark.
  object->AddRef();
  try {
    if (GetMark() != 0 && object->GetMark() == 0) {
      object->SetParent(this);
      object->AddToFile();
    }
    COdbIDKey entry;
    entry.SetFromObject(object);
    return Insert(index, &entry, 0);
  } catch (...) {
    if (object->GetParent() == this) object->SetParent(nullptr);
    object->ReleaseRef();
    throw;
  }
}

// The counterpart of ReleaseEntry: the caller's reference becomes the entry's again, so none is
// added here.
void COdbIDIndex::RestoreEntry(int index, COdbPersist* object) {
  m_entries[index].SetFromObject(object);
  EntryPlaced(index);
}

void COdbIDIndex::EntryPlaced(int index) {
  COdbIDKey& entry = m_entries[index];
  if (entry.object != nullptr && entry.mark != 0) entry.object->SetParent(this);
}

void COdbIDIndex::SetEntry(int index, const void* source, int flag) {
  const auto& from = *static_cast<const COdbIDKey*>(source);
  // Flag 0 passes on the entry as it is, pointer and reference included; any other value gives the
  // slot an object of its own.
  if (flag == 0) {
    m_entries[index] = from;
  } else {
    CopyEntry(index, from, flag);
  }
}

void COdbIDIndex::CopyEntry(int index, const COdbIDKey& source, int /*flag*/) {
  if (source.object == nullptr) {
    m_entries[index] = source;
    m_entries[index].object = nullptr;
    return;
  }
  // The new object's first reference becomes the entry's. In a stored node the copy gets its own
  // file space before the entry is set from it.
  COdbPersist* copy = source.object->NewSameClass(false);
  if (copy == nullptr) ThrowIfOSError(kOdbErrProtocol);
  copy->CopyFrom(*source.object);
  if (GetMark() != 0) {
    copy->SetParent(this);
    copy->AddToFile();
  }
  m_entries[index].SetFromObject(copy);
}

intptr_t OdbIDKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  if (request == kOdbRequestGetKey) {
    if (object == nullptr) return 0;
    return reinterpret_cast<intptr_t>(COdbIDSelect::New(object->GetID()).release());
  }
  if (request != kOdbRequestCanServe) return 0;
  // Without a current key tag the key is the ID. A null select, or one on the key tag itself, is
  // served at once; the rest are left to MatchAndSelect.
  const uint32_t key = gOdbCurrentKeyTag == kOdbTagNull ? kOdbTagID : gOdbCurrentKeyTag;
  if (select == nullptr || select->GetTag() == key) return 1;
  // When the key is already the ID tag, the second slot is null, so the tag is not listed twice.
  const uint32_t tags[3] = {key, key != kOdbTagID ? kOdbTagID : kOdbTagNull, kOdbTagNull};
  return COdbNodeBase::MatchAndSelect(kOdbRequestCanServe, select, nullptr, tags);
}
