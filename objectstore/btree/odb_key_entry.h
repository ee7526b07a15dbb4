// The entries of the store's leaf classes that name objects.
//
// COdbIDKey is the entry of the ID index: the object's ID (the key), the
// object while it is loaded (the entry holds one reference to it) and the
// object's file mark when it lives in the current store. The ID index owns
// its entries' objects; its node passes itself as the owner where an object
// must be loaded.
//
// The key entries of the key indexes pair an object's ID with a copy of its
// key, taken when the entry was made: COdbLongKey, COdbULongKey,
// COdbShortKey, COdbStringKey (the first 32 characters of a text) and
// COdbNativeStringKey (a text of at most 253 characters). They hold no
// pointer and no mark: the object is found by its ID in gOdbMemberStore
// whenever it is needed (OdbFindEntryObject), and the entry answers the key
// field (gOdbCurrentKeyTag) and "ID  " itself.
//
// Plain values copied by the nodes; store threads only.
#ifndef VT_OBJECTSTORE_BTREE_ODB_KEY_ENTRY_H_
#define VT_OBJECTSTORE_BTREE_ODB_KEY_ENTRY_H_

#include <cstddef>
#include <cstdint>

#include "objectstore/format/odb_value.h"

class COdbFileFormat;
class COdbNodeBase;
class COdbPersist;
class COdbStream;

// The object with `id` of class gOdbCurrentObjectID in gOdbMemberStore, or
// null; the look-up's reference is not kept (the object's ID index holds it).
COdbPersist* OdbFindEntryObject(int32_t id);
// "ID  " answered from an entry's ID; false for any other tag.
bool OdbGetIDValue(int32_t id, uint32_t tag, uint32_t type, void* out, size_t size);
// The ID width of a format (4 without one).
uint32_t OdbIDWidth(const COdbFileFormat* format);

struct COdbIDKey {
  int32_t id = 0;
  COdbPersist* object = nullptr;
  uint32_t mark = 0;

  // ID, object and, when the object's store is the current one, its mark.
  // No reference is added here.
  void SetFromObject(COdbPersist* source);
  // Loads the object (from its mark with the class gOdbCurrentObjectID, or
  // by ID from gOdbMemberStore; "notf" when it does not exist). The entry
  // keeps the reference.
  COdbPersist* GetObject(COdbNodeBase* owner);
  COdbPersist* FindObject() const { return OdbFindEntryObject(id); }
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t size) const {
    return OdbGetIDValue(id, tag, type, out, size);
  }
  static uint32_t GetFileLength(const COdbFileFormat* format);
  // The mark (always read), then the ID; the object becomes null.
  void ReadObject(COdbStream& stream);
  // The mark (store streams only), then the ID.
  void WriteObject(COdbStream& stream);
  void AddToFile();
  void RemoveFromFile(COdbNodeBase* owner);
  int Release();
  int Purge(size_t* bytes_needed);
  bool Resize(COdbNodeBase* owner, const COdbFileFormat* old_format,
              const COdbFileFormat* new_format);
  int Commit(COdbNodeBase* owner, COdbStream& stream, bool force, bool relocate, bool children);
};

// A numeric key entry: Key is the C type, kType its value type.
template <class Key, uint32_t kType>
struct COdbNumberKey {
  int32_t id = 0;
  Key key = 0;

  static constexpr uint32_t kKeyType = kType;
  void SetFromObject(COdbPersist* source);
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t size) const;
  static uint32_t GetFileLength(const COdbFileFormat* format);
  void ReadObject(COdbStream& stream);
  void WriteObject(COdbStream& stream) const;
};

using COdbLongKey = COdbNumberKey<int32_t, kOdbTypeLong>;
using COdbULongKey = COdbNumberKey<uint32_t, kOdbTypeULong>;
using COdbShortKey = COdbNumberKey<int16_t, kOdbTypeShort>;

// A text key kept to its first 32 characters: shorter keys end with a 0
// inside the field, longer ones fill it without a terminator.
inline constexpr size_t kOdbTextKeyWidth = 32;
struct COdbStringKey {
  int32_t id = 0;
  char text[kOdbTextKeyWidth] = {};

  static constexpr uint32_t kKeyType = kOdbTypeText;
  // The length of the kept text (at most 32).
  size_t Length() const;
  void SetFromObject(COdbPersist* source);
  // "strp" answers a pointer to the field (not terminated when full: read it
  // with Length()); "text" copies at most 32 characters.
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t size) const;
  static uint32_t GetFileLength(const COdbFileFormat* format);
  void ReadObject(COdbStream& stream);
  void WriteObject(COdbStream& stream) const;
};

// A native text key. Keys are kept to 253 characters, which is what the
// record reads back whole and what fits the space counted per entry.
inline constexpr size_t kOdbNativeKeyMax = 253;
struct COdbNativeStringKey {
  int32_t id = 0;
  char text[kOdbNativeTextSize] = {};

  static constexpr uint32_t kKeyType = kOdbTypeNativeText;
  void SetFromObject(COdbPersist* source);
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t size) const;
  // ID width + 255.
  static uint32_t GetFileLength(const COdbFileFormat* format);
  void ReadObject(COdbStream& stream);
  void WriteObject(COdbStream& stream) const;
};

extern template struct COdbNumberKey<int32_t, kOdbTypeLong>;
extern template struct COdbNumberKey<uint32_t, kOdbTypeULong>;
extern template struct COdbNumberKey<int16_t, kOdbTypeShort>;

#endif  // VT_OBJECTSTORE_BTREE_ODB_KEY_ENTRY_H_
