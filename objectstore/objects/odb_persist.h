// COdbPersist is the root of every object that the store keeps (index nodes,
// the free list, the class index, locations, queries, the engine's records).
// It carries the header every stored object has: object ID, flag word,
// version, file mark, parent and reference count; it writes and reads that
// header as the first bytes of the object's record, takes and gives back the
// object's file space through its store, reports every change of its dirty
// state to the store, and answers questions about its fields (parts) by
// four-character tag, converting between the value types of odb_value.h.
//
// Ownership: objects are reference-counted; 1 is one holder, and an object
// whose count falls below 1 tells its parent (ReleaseChild) and is deleted
// (ReleaseRef, COdbRefPtr). Objects are allocated through the counted
// allocator (odb_memory.h); a purge lets go of clean, idle, singly held ones.
// The store (COdbStoreBase) is the parent's store, or the current store for
// an object without a parent.
//
// Objects have no lock: store threads use them one at a time under the store
// lock; the busy bit guards an object against re-entrant commit, purge and
// removal while it is being written or moved.
#ifndef VT_OBJECTSTORE_OBJECTS_ODB_PERSIST_H_
#define VT_OBJECTSTORE_OBJECTS_ODB_PERSIST_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "objectstore/format/odb_four_cc.h"
#include "objectstore/objects/odb_persist_fwd.h"

class COdbFileFormat;
class COdbSelect;
class COdbStoreBase;
class COdbStream;

// Flag word bits.
inline constexpr uint16_t kOdbFlagLeaf = 0x0001;       // "NPlf"
inline constexpr uint16_t kOdbFlagRoot = 0x0002;       // "NPrt"
inline constexpr uint16_t kOdbFlagTemporary = 0x0004;  // "NPtm"
inline constexpr uint16_t kOdbFlagLocalMask = 0x0018;  // "NPlo": true when the field is 1
inline constexpr uint16_t kOdbFlagLocalOne = 0x0008;
inline constexpr uint16_t kOdbFlagReadCleared = 0x0020;
inline constexpr uint16_t kOdbFlagBusy = 0x0040;  // "NPbz"
inline constexpr uint16_t kOdbFlagBool1 = 0x0080;
inline constexpr uint16_t kOdbFlagBool2 = 0x0100;
inline constexpr uint16_t kOdbFlagBool3 = 0x0200;
inline constexpr uint16_t kOdbFlagLoaded = 0x0C00;          // set by construction and reads
inline constexpr uint16_t kOdbFlagSecondaryMask = 0x3000;  // laundry's secondary state
inline constexpr uint16_t kOdbFlagDirtyMask = 0xC000;      // "NPdy"
inline constexpr int kOdbFlagDirtyShift = 14;
inline constexpr uint16_t kOdbNewObjectFlags = kOdbFlagLeaf | kOdbFlagRoot | kOdbFlagLoaded;
static_assert(kOdbNewObjectFlags == 0x0C03);

// Dirty states.
inline constexpr int kOdbClean = 0;
inline constexpr int kOdbNew = 1;
inline constexpr int kOdbChanged = 2;
inline constexpr int kOdbDeleted = 3;

// The complement of "mard": GetValue answers the mark negated.
inline constexpr uint32_t kOdbTagMarkDescending = ~OdbFourCC("mard");
static_assert(kOdbTagMarkDescending == 0x929E8D9Bu);
inline constexpr uint32_t kOdbTagFlagWord = OdbFourCC("NPfl");

// The number of parts of COdbPersist; a subclass's parts follow.
inline constexpr int kOdbPersistPartCount = 14;

class COdbPersist {
 public:
  // ID 0, flags 0x0C03, version 1, mark 0, no parent, reference count 1.
  COdbPersist();
  // Clears the parent pointer.
  virtual ~COdbPersist();
  COdbPersist(const COdbPersist&) = delete;
  COdbPersist& operator=(const COdbPersist&) = delete;

  // Counted allocation; throws CMemoryException.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  // A new object of the same class made a copy of this one (no file space).
  // The caller owns its reference.
  virtual COdbPersist* Clone();
  virtual int32_t GetClassID() const { return 1; }
  virtual COdbStoreBase* GetStore();
  // The record's length in `format`: 6 when it keeps versions, else 2.
  virtual uint32_t GetFileLength(const COdbFileFormat* format) const;
  // For *index 0..13 the tag of that part; past them, 14 is subtracted from
  // *index and "null" answered, so that a subclass continues from there.
  virtual uint32_t GetPartTag(int* index) const;
  // Copies the part's name ("fLeaf") into `name`; false for a tag that is
  // not a part. REQUIRES: capacity >= 1.
  virtual bool GetPartName(uint32_t tag, char* name, size_t capacity) const;
  // The part's value type, or "null".
  virtual uint32_t GetPartType(uint32_t tag) const;
  // The key select of this object for its class's first index, owned by the
  // caller, or null.
  virtual std::unique_ptr<COdbSelect> MakeKey();
  // Reads a part as `type` into `out` (`out_size` bytes); false for a tag
  // that is not a part. Also "NPfl" (the flag word) and the complement of
  // "mard" (the mark negated). The mark parts answer only "mark", "ul~g" or
  // "long". Conversion failures throw (odb_value.h).
  virtual bool GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size);
  // Only "ID  " is settable: the object leaves and rejoins its store's
  // indexes around the change and is marked changed.
  virtual bool SetValue(uint32_t tag, uint32_t type, const void* in);
  // Writes the object when needed; answers 1 when it was moved. A busy
  // object answers 0 at once.
  virtual int Commit(COdbStream& stream, bool force, bool relocate, bool children);
  // The record at the mark.
  virtual void ReadObject(COdbStream& stream, uint32_t tag);
  virtual void WriteObject(COdbStream& stream, uint32_t tag);
  // function(this, a, b, c); collections visit their members first.
  virtual intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c);
  // A child whose last reference went: its parent pointer is cleared.
  virtual void ReleaseChild(COdbPersist* child);
  virtual void ReleaseEntry(int /*index*/) {}
  // Owners of a tree override it to learn of a new root.
  virtual int ReplaceChild(COdbPersist* /*old_child*/, COdbPersist* /*new_child*/) { return 0; }
  // Takes file space and, for ID 0, an ID. On failure the space is given
  // back and the mark cleared before the exception passes on.
  virtual void AddToFile();
  // Moves a stored object to `mark`: marked changed, the old extent freed.
  virtual void SetMark(uint32_t mark);
  virtual void RemoveFromFile();
  // Drops unsaved changes; true when the object is stored and held by
  // others. A new object only loses its mark: the store's Revert re-reads
  // the free list, which gives its space back.
  virtual bool Revert();
  virtual void SetID(int32_t id);
  virtual void CopyFrom(const COdbPersist& other);
  // Moves the object when its rounded length differs between the formats;
  // answers the new mark, or 0.
  virtual uint32_t Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format);
  virtual bool IsPurgeable(size_t* bytes_needed);
  // A clean, idle, singly held object with file space lets itself go
  // (deleted) and answers 1; the need becomes 0 once enough is free. Others
  // answer 0: an object without file space could not be read back.
  virtual int Purge(size_t* bytes_needed);

  // Entry access for selects. Index nodes answer an entry's object
  // (borrowed: no reference for the caller) and an entry's value; the base
  // has no entries.
  virtual COdbPersist* GetEntryObject(int /*index*/) { return nullptr; }
  // The entry's object asked with GetValue.
  virtual bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t out_size);

  // An object made by the class's factory (file space when asked); the
  // caller owns its reference; null without a factory.
  COdbPersist* NewSameClass(bool add_to_file);
  // The registered class name, "" for an unregistered class.
  std::string GetClassName() const;
  static COdbPersist* CreateByClassID(int32_t class_id);

  // Reports a change of the dirty state to the store when the object has a
  // mark or the state is odd, and the state differs from the present one.
  void SetDirty(int state);
  void SetTemporary(bool temporary);
  void SetBusy() { m_flags |= kOdbFlagBusy; }
  void ClearBusy() { m_flags &= static_cast<uint16_t>(~kOdbFlagBusy); }
  // The stored leaf flag at `mark`, read through the current store's main
  // stream (the node loader tells interior nodes from leaves with it).
  static bool PeekStoredFlag(uint32_t mark);

  void AddRef() { ++m_refCount; }
  // Drops one reference; below 1 the parent is told and the object deleted.
  void ReleaseRef();

  // Look-ups through a store's FindBySelect (null store: the current store);
  // the object answered has a reference for the caller.
  static COdbPersist* FindObject(COdbStoreBase* store, int32_t class_id, COdbSelect* select,
                                 bool with_subclasses, OdbApplyFunction function,
                                 intptr_t argument, int32_t w);
  static COdbPersist* FindFirst(COdbStoreBase* store, int32_t class_id, bool with_subclasses,
                                OdbApplyFunction function, intptr_t argument, int32_t w);
  // With an ID select on `object_id`. Defined with COdbIDSelect.
  static COdbPersist* FindByID(COdbStoreBase* store, int32_t class_id, int32_t object_id,
                               bool with_subclasses, OdbApplyFunction function,
                               intptr_t argument, int32_t w);

  int32_t GetID() const { return m_id; }
  uint16_t GetFlags() const { return m_flags; }
  void SetFlags(uint16_t flags) { m_flags = flags; }
  int GetDirtyState() const { return m_flags >> kOdbFlagDirtyShift; }
  // Sets the dirty bits only (the store does this when it records a change).
  void SetDirtyBits(int state);
  bool IsBusy() const { return (m_flags & kOdbFlagBusy) != 0; }
  bool IsLeaf() const { return (m_flags & kOdbFlagLeaf) != 0; }
  bool IsRoot() const { return (m_flags & kOdbFlagRoot) != 0; }
  uint32_t GetVersion() const { return m_version; }
  void SetVersion(uint32_t version) { m_version = version; }
  uint32_t GetMark() const { return m_mark; }
  // Sets the field only (loaders and the store).
  void SetMarkField(uint32_t mark) { m_mark = mark; }
  void SetIDField(int32_t id) { m_id = id; }
  COdbPersist* GetParent() const { return m_parent; }
  void SetParent(COdbPersist* parent) { m_parent = parent; }
  uint16_t GetRefCount() const { return m_refCount; }
  void SetRefCount(uint16_t count) { m_refCount = count; }

  // The clock of version mode -2; tests replace it (null restores time()).
  static void SetClockForTesting(time_t (*clock)());

 private:
  // The version a commit stamps under the store's version mode.
  uint32_t NextVersion(int32_t mode) const;

  int32_t m_id = 0;
  uint16_t m_flags = kOdbNewObjectFlags;
  uint32_t m_version = 1;
  uint32_t m_mark = 0;
  COdbPersist* m_parent = nullptr;
  uint16_t m_refCount = 1;
};

// Whether records in `format` carry the version (every known format does;
// a stream without a format is taken to).
bool OdbKeepsVersions(const COdbFileFormat* format);

#endif  // VT_OBJECTSTORE_OBJECTS_ODB_PERSIST_H_
