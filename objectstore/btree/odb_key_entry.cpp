/*
 * Implements the records that leaf nodes keep per object: building one from a live object,
 * answering field queries, and reading and writing it in a fixed field order. An ID entry can hold
 * the object itself and carries it through loading, filing, committing, purging and release, with
 * a non-zero mark meaning that the object has a record in the current store. Key entries hold only
 * an ID and a copied field, so they go stale if the object's field changes. Much of this depends
 * on ambient state (current key tag, object class, stores), which callers must set first.
 */
#include "objectstore/btree/odb_key_entry.h"

#include <cstring>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/streams/odb_stream.h"
#include "objectstore/objects/odb_store_base.h"

COdbPersist* OdbFindEntryObject(int32_t id) {
  COdbPersist* object =
      COdbPersist::FindByID(OdbMemberStore(), OdbCurrentObjectID(), id, true, nullptr, 0, -1);
  // The look-up hands over a reference, which is dropped at once, so the caller gets a borrowed
  // pointer and must add its own reference to keep it.
  if (object != nullptr) object->ReleaseRef();
  return object;
}

bool OdbGetIDValue(int32_t id, uint32_t tag, uint32_t type, void* out, size_t size) {
  if (tag != kOdbTagID) return false;
  // Signed and unsigned requests get the same four bytes, so ID -1 read as unsigned long arrives
  // as 0xFFFFFFFF. The size argument is not consulted here, so out must have room for four bytes.
  if (type == kOdbTypeLong || type == kOdbTypeULong) {
    std::memcpy(out, &id, sizeof id);
    return true;
  }
  OdbConvertValue(&id, kOdbTypeLong, out, type, size);
  return true;
}

uint32_t OdbIDWidth(const COdbFileFormat* format) {
  // A width of 0 counts as unset and also falls back to 4.
  return format != nullptr && format->id_width != 0 ? format->id_width : 4;
}

// ---------------------------------------------------------------------------
// COdbIDKey

void COdbIDKey::SetFromObject(COdbPersist* source) {
  id = source->GetID();
  object = source;
  // Mark 0 for an object of another store steers later calls away from this file: GetObject looks
  // it up by ID, while RemoveFromFile, Resize and Commit leave it alone.
  mark = source->GetStore() == OdbCurrentStore() ? source->GetMark() : 0;
}

// Tries the cheapest source first: the object already held, then the record at the mark, then a
// look-up by ID in the member store. The result stays owned by the entry, so callers must not
// release it.
COdbPersist* COdbIDKey::GetObject(COdbNodeBase* owner) {
  if (object != nullptr) return object;
  if (mark != 0) {
    // A mark read from the file must name a record inside it.
    COdbStream& stream = OdbMainStream();
    // The mark must be granule-aligned, not inside the header and strictly below the stream
    // length; a mark equal to the length already points past the last byte.
    if (mark % kOdbGranule != 0 || mark < kOdbHeaderSize || mark >= stream.GetLength()) {
      ThrowIfOSError(kOdbErrCompat);
    }
    // The record's class is taken from the current object ID, not from the entry, so that global
    // must name the member class before loading.
    COdbPersist* made = COdbPersist::CreateByClassID(OdbCurrentObjectID());
    if (made == nullptr) ThrowIfOSError(kOdbErrProtocol);
    made->SetMarkField(mark);
    made->SetParent(owner);
    made->SetIDField(id);
    // The entry takes the object only after a complete read. If reading throws, the half-built
    // object is detached and released, and the entry stays unloaded with its mark intact.
    try {
      made->ReadObject(stream, kOdbTagObj);
    } catch (...) {
      made->SetParent(nullptr);
      made->ReleaseRef();
      throw;
    }
    object = made;
    return object;
  }
  // Without a mark the object lives in another store, the member store. An
  // entry read from this store's file whose members are this store's (no
  // member store, or this one) can only be damage: the look-up would come
  // back to this very entry.
  COdbStoreBase* member_store = OdbMemberStore();
  if (owner != nullptr && owner->GetMark() != 0 &&
      (member_store == nullptr || member_store == OdbCurrentStore())) {
    ThrowIfOSError(kOdbErrCompat);
  }
  // Unlike OdbFindEntryObject, this path keeps the look-up's reference; Release or Purge gives it
  // back later.
  COdbPersist* found =
      COdbPersist::FindByID(member_store, OdbCurrentObjectID(), id, true, nullptr, 0, -1);
  if (found == nullptr) ThrowIfOSError(kOdbErrNotFound);
  object = found;
  return object;
}

uint32_t COdbIDKey::GetFileLength(const COdbFileFormat* format) {
  return static_cast<uint32_t>(OdbMarkSize(format != nullptr ? format->mark_width : 4)) +
         OdbIDWidth(format);
}

void COdbIDKey::ReadObject(COdbStream& stream) {
  // Mark before ID is the order WriteObject uses for store streams. A previously held object is
  // not released here, so the entry must not own one when it is read.
  mark = stream.ReadMark(kOdbTagNull);
  id = stream.ReadID(kOdbTagNull);
  object = nullptr;
}

void COdbIDKey::WriteObject(COdbStream& stream) {
  if (stream.IsStoreStream()) stream.WriteMark(mark, kOdbTagNull);
  // Only an unmarked entry refreshes its ID from the object; with a mark the stored ID stands.
  if (object != nullptr && mark == 0) id = object->GetID();
  stream.WriteID(id, kOdbTagNull);
}

void COdbIDKey::AddToFile() {
  // Filing the object gives it its mark, which is then copied. Without a loaded object the entry
  // keeps the mark it has.
  if (object != nullptr && object->GetMark() == 0) object->AddToFile();
  if (object != nullptr) mark = object->GetMark();
}

void COdbIDKey::RemoveFromFile(COdbNodeBase* owner) {
  if (mark == 0) return;
  // The object removes its own record, so it is loaded if necessary. The mark is cleared last
  // because GetObject needs it, and a throw leaves the entry unchanged.
  GetObject(owner)->RemoveFromFile();
  mark = 0;
}

int COdbIDKey::Release() {
  if (object != nullptr) {
    COdbPersist* held = object;
    // The pointer is cleared before the reference is dropped, so the entry never shows an object
    // that may be gone. ID and mark remain, and GetObject can load it again.
    object = nullptr;
    if (mark != 0) held->SetParent(nullptr);
    held->ReleaseRef();
  }
  return 1;
}

// Returns 1 when the entry no longer holds an object, including when it held none, and 0 when the
// object has to stay.
int COdbIDKey::Purge(size_t* bytes_needed) {
  if (object == nullptr) return 1;
  if (mark != 0) {
    if (!object->IsPurgeable(bytes_needed)) return 0;
    COdbPersist* held = object;
    held->SetParent(nullptr);
    object = nullptr;
    // A non-zero result means the entry's reference is gone with the object; on 0 the pointer is
    // put back, since the entry still owns that reference.
    if (held->Purge(bytes_needed) == 0) {
      // Still held elsewhere or dirty: keep it.
      held->SetParent(nullptr);
      object = held;
      return 0;
    }
    return 1;
  }
  // The ID is the only way back to an unmarked object, so it is refreshed before the reference is
  // dropped.
  id = object->GetID();
  COdbPersist* held = object;
  object = nullptr;
  held->ReleaseRef();
  return 1;
}

bool COdbIDKey::Resize(COdbNodeBase* owner, const COdbFileFormat* old_format,
                       const COdbFileFormat* new_format) {
  if (mark == 0) return false;
  // Resizing may move the record: a non-zero result is its new mark, and true tells the caller
  // that this entry changed. Unmarked entries return false without loading anything.
  uint32_t moved = GetObject(owner)->Resize(old_format, new_format);
  if (moved == 0) return false;
  mark = moved;
  return true;
}

int COdbIDKey::Commit(COdbNodeBase* owner, COdbStream& stream, bool force, bool relocate,
                      bool children) {
  if (!children || mark == 0) return 0;
  COdbPersist* target = object;
  if (target == nullptr) {
    // An object that is not loaded has no changes in memory, so it is read in only when the commit
    // is forced.
    if (!force) return 0;
    target = GetObject(owner);
  }
  if (target->Commit(stream, force, relocate, children) == 0) return 0;
  // The commit may have placed the record elsewhere, so the mark is taken again and the owner
  // becomes dirty, as its own record contains that mark. Owner must not be null here.
  mark = target->GetMark();
  owner->SetDirty(kOdbChanged);
  return 1;
}

// ---------------------------------------------------------------------------
// Numeric key entries

namespace {

// These overloads let the template below pick the stream call from the key's C type; a new key
// type needs its own pair.
void ReadKey(COdbStream& s, int32_t* k) { *k = s.ReadLong(kOdbTagNull); }
void ReadKey(COdbStream& s, uint32_t* k) { *k = s.ReadULong(kOdbTagNull); }
void ReadKey(COdbStream& s, int16_t* k) { *k = s.ReadShort(kOdbTagNull); }
void WriteKey(COdbStream& s, int32_t k) { s.WriteLong(k, kOdbTagNull); }
void WriteKey(COdbStream& s, uint32_t k) { s.WriteULong(k, kOdbTagNull); }
void WriteKey(COdbStream& s, int16_t k) { s.WriteShort(k, kOdbTagNull); }

}  // namespace

template <class Key, uint32_t kType>
void COdbNumberKey<Key, kType>::SetFromObject(COdbPersist* source) {
  id = source->GetID();
  Key value = 0;
  // An object that cannot supply the field is filed under key 0, beside objects whose value really
  // is 0.
  if (!source->GetValue(gOdbCurrentKeyTag, kType, &value, sizeof value)) value = 0;
  key = value;
}

template <class Key, uint32_t kType>
bool COdbNumberKey<Key, kType>::GetValue(uint32_t tag, uint32_t type, void* out,
                                          size_t size) const {
  // The second test keeps a null tag from matching when no key tag is set. Such a request falls
  // through to the ID answer, which refuses it.
  if (tag == gOdbCurrentKeyTag && tag != kOdbTagNull) {
    if (type == kType) {
      std::memcpy(out, &key, sizeof key);
    } else {
      OdbConvertValue(&key, kType, out, type, size);
    }
    return true;
  }
  return OdbGetIDValue(id, tag, type, out, size);
}

template <class Key, uint32_t kType>
uint32_t COdbNumberKey<Key, kType>::GetFileLength(const COdbFileFormat* format) {
  // With 4-byte IDs a long entry takes 8 bytes and a short entry 6.
  return OdbIDWidth(format) + static_cast<uint32_t>(sizeof(Key));
}

template <class Key, uint32_t kType>
void COdbNumberKey<Key, kType>::ReadObject(COdbStream& stream) {
  id = stream.ReadID(kOdbTagNull);
  ReadKey(stream, &key);
}

template <class Key, uint32_t kType>
void COdbNumberKey<Key, kType>::WriteObject(COdbStream& stream) const {
  stream.WriteID(id, kOdbTagNull);
  WriteKey(stream, key);
}

// The header declares these three instantiations extern, so another key type must be added in both
// places.
template struct COdbNumberKey<int32_t, kOdbTypeLong>;
template struct COdbNumberKey<uint32_t, kOdbTypeULong>;
template struct COdbNumberKey<int16_t, kOdbTypeShort>;

// ---------------------------------------------------------------------------
// Text key entries

size_t COdbStringKey::Length() const { return strnlen(text, kOdbTextKeyWidth); }

void COdbStringKey::SetFromObject(COdbPersist* source) {
  id = source->GetID();
  std::memset(text, 0, sizeof text);
  const char* value = nullptr;
  if (source->GetValue(gOdbCurrentKeyTag, kOdbTypeTextPointer, &value, sizeof value) &&
      value != nullptr) {
    // A 40-character text keeps its first 32 with no ending 0; a 5-character text is followed by
    // 27 zero bytes from the memset.
    std::memcpy(text, value, strnlen(value, kOdbTextKeyWidth));
  }
}

bool COdbStringKey::GetValue(uint32_t tag, uint32_t type, void* out, size_t size) const {
  if (tag == gOdbCurrentKeyTag && tag != kOdbTagNull) {
    if (type == kOdbTypeTextPointer) {
      // The pointer leads into this entry, so it is good only while the entry stays where it is.
      const char* p = text;
      std::memcpy(out, &p, sizeof p);
      return true;
    }
    // The extra byte makes room for the terminator of a full key, where Length() is 32 and
    // copy[32] is set.
    char copy[kOdbTextKeyWidth + 1];
    std::memcpy(copy, text, kOdbTextKeyWidth);
    copy[Length()] = 0;
    OdbConvertValue(copy, kOdbTypeText, out, type, size);
    return true;
  }
  return OdbGetIDValue(id, tag, type, out, size);
}

uint32_t COdbStringKey::GetFileLength(const COdbFileFormat* format) {
  return OdbIDWidth(format) +
         (format != nullptr && format->text_key_width != 0 ? format->text_key_width
                                                           : kOdbTextKeyWidth);
}

void COdbStringKey::ReadObject(COdbStream& stream) {
  id = stream.ReadID(kOdbTagNull);
  stream.ReadText(text, kOdbTextKeyWidth, kOdbTagNull);
}

void COdbStringKey::WriteObject(COdbStream& stream) const {
  stream.WriteID(id, kOdbTagNull);
  stream.WriteText(text, kOdbTextKeyWidth, kOdbTagNull);
}

void COdbNativeStringKey::SetFromObject(COdbPersist* source) {
  id = source->GetID();
  char value[kOdbNativeTextSize] = {};
  if (!source->GetValue(gOdbCurrentKeyTag, kOdbTypeNativeText, value, sizeof value)) value[0] = 0;
  // Cuts the text at 253 characters: a 254-character value loses its last one.
  value[kOdbNativeKeyMax] = 0;
  std::memset(text, 0, sizeof text);
  std::memcpy(text, value, strnlen(value, kOdbNativeKeyMax));
}

bool COdbNativeStringKey::GetValue(uint32_t tag, uint32_t type, void* out, size_t size) const {
  if (tag == gOdbCurrentKeyTag && tag != kOdbTagNull) {
    OdbConvertValue(text, kOdbTypeNativeText, out, type, size);
    return true;
  }
  return OdbGetIDValue(id, tag, type, out, size);
}

uint32_t COdbNativeStringKey::GetFileLength(const COdbFileFormat* format) {
  // WriteObject passes at most 254 bytes, 253 characters and the ending 0, which leaves one of the
  // 255 for a length byte.
  return OdbIDWidth(format) + 255;
}

void COdbNativeStringKey::ReadObject(COdbStream& stream) {
  id = stream.ReadID(kOdbTagNull);
  stream.ReadPString(text, kOdbNativeKeyMax + 1, kOdbTagNull);
}

void COdbNativeStringKey::WriteObject(COdbStream& stream) const {
  stream.WriteID(id, kOdbTagNull);
  stream.WritePString(text, strnlen(text, kOdbNativeKeyMax) + 1, kOdbTagNull);
}
