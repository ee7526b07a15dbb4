// COdbBlobHandle says where a block of bytes that belongs to a stored object
// lies: its mark and length, and, while it is in memory, the bytes. The
// owner's record holds only the handle (mark, then a 32-bit length); the
// bytes sit raw in an extent of their own (the length rounded up to 8), are
// written when they changed and read only when asked for.
//
// States of the bytes: absent (length 0); in memory only (no mark, dirty);
// on file and in memory (clean or dirty); on file only (after a read of the
// owner or a purge). AddToFile gives in-memory bytes file space, the owner's
// write makes them clean, Purge drops a clean copy, GetData reloads it.
//
// Ownership: the memory copy is a counted block (odb_memory.h: every byte is
// in gOdbMemoryUsed); the handle frees it when it owns memory (flag bit 0).
// Handles embedded in index nodes are made without that bit and freed by
// their node (FreeMemory). The owner is not owned: it embeds the handle.
//
// The busy bit is not a lock: it stops re-entry (a purge or write reached
// again while the handle is being loaded, written or moved). Store threads
// only, under the store lock.
#ifndef VT_OBJECTSTORE_SPACE_ODB_BLOB_HANDLE_H_
#define VT_OBJECTSTORE_SPACE_ODB_BLOB_HANDLE_H_

#include <cstddef>
#include <cstdint>

#include "objectstore/format/odb_value.h"

class COdbFileFormat;
class COdbPersist;
class COdbStoreBase;
class COdbStream;

// Reserves `bytes` of the memory budget for a memory copy, asking the open
// stores to purge while it does not fit; the reserve is used after five
// fruitless purges, the sixth raises CMemoryException.
void ReserveBlobMemory(size_t bytes);

class COdbBlobHandle final : public COdbBlobValue {
 public:
  static constexpr uint8_t kOwnsMemory = 0x01;
  static constexpr uint8_t kHold = 0x02;
  static constexpr uint8_t kDirty = 0x08;
  static constexpr uint8_t kBusy = 0x10;

  // Owns memory, nothing else set; no bytes.
  explicit COdbBlobHandle(COdbPersist* owner = nullptr);
  // The other's owner and its owns-memory and hold bits, then a private copy
  // of its bytes (loaded first when needed).
  COdbBlobHandle(const COdbBlobHandle& other);
  COdbBlobHandle& operator=(const COdbBlobHandle&) = delete;
  virtual ~COdbBlobHandle();

  // The handle's part of its owner's record: mark width + 4.
  static uint32_t GetFileLength(const COdbFileFormat* format);

  // A store stream carries the mark and length only; they are checked
  // against the file (mark 8-aligned and >= 256, or 0 with length 0; length
  // below 2^31; end within the logical length) and a bad pair raises the
  // store's file error "~cps" with nothing changed. Any other stream carries
  // the bytes themselves (a 32-bit length, then the bytes).
  void Read(COdbStream& stream, uint32_t tag);
  // To a store stream: mark and length (0 and 0 while the bytes have no
  // file space), then the bytes at their mark when
  // they are dirty and in memory (clearing the dirty bit). A busy handle
  // writes no bytes and stays dirty, and remembers the skip so that
  // FinishOwnerWrite keeps the owner dirty.
  void Write(COdbStream& stream, uint32_t tag);
  // After the owner's record was written (its Commit): when Write skipped
  // the bytes, marks the owner changed again so that it stays in the
  // laundry and the bytes are written by a later pass. True when it did.
  bool FinishOwnerWrite();

  // The bytes, loaded from the owner's store when only on file (owner held
  // busy meanwhile); null when there are none. Owned by the handle.
  const uint8_t* GetData();
  // Adopts a fresh copy of `length` bytes.
  void SetData(const void* data, int32_t length);
  // Takes over `block` (malloc'd, not yet counted; null with length 0): the
  // old copy is dropped; file space is kept when the length is unchanged,
  // else given back (and new space taken when the owner is stored).
  void Adopt(uint8_t* block, int32_t length);
  // Copies up to `count` bytes from `offset` (cut to length - offset).
  // False when there are no bytes or offset is outside them.
  bool ReadBytes(int32_t offset, int32_t count, void* destination);

  // Setting also marks the owner changed, with the owner's store current.
  void SetDirty(bool on);
  // Answers the previous state.
  bool SetHoldFlag(bool on);

  // Unless held: in-memory bytes get file space when they have none, dirty.
  void AddToFile();
  // Unless held: stored bytes are loaded, their extent given back, mark 0.
  void RemoveFromFile();
  // Prepares the bytes for the owner's write: with force they are loaded
  // and dirty; with move down they move to the lowest free extent below
  // their mark. True when they moved. Writes nothing itself.
  bool Update(bool force, bool move_down);
  // Drops unsaved bytes: clean; with a mark the copy goes and the length is
  // 0 (the owner's revert reads mark and length again). True.
  bool Revert();
  // Makes these bytes equal to the other's (new bytes when the lengths
  // differ, a copy in place and dirty when they are equal).
  void CopyBytes(COdbBlobHandle& other);
  // Drops a clean, idle, unheld copy of bytes that are on file; the need
  // becomes 0 once the use fell by it since the purge pass began. True when
  // no memory copy remains.
  bool Purge(size_t* bytes_needed);
  // Frees the memory copy regardless of the owns-memory bit (the owning
  // node's destructor).
  void FreeMemory();

  // The bytes compared as texts: <0, 0, >0. An empty handle is below any
  // other; a text ends at a 0 byte or at its length.
  int Compare(COdbBlobHandle& other);
  bool operator==(COdbBlobHandle& other);
  bool operator!=(COdbBlobHandle& other) { return !(*this == other); }
  bool operator<(COdbBlobHandle& other) { return Compare(other) < 0; }
  bool operator<=(COdbBlobHandle& other) { return Compare(other) <= 0; }
  bool operator>(COdbBlobHandle& other) { return Compare(other) > 0; }
  bool operator>=(COdbBlobHandle& other) { return Compare(other) >= 0; }

  COdbPersist* GetOwner() const { return m_owner; }
  void SetOwner(COdbPersist* owner) { m_owner = owner; }
  uint8_t GetFlags() const { return m_flags; }
  void SetOwnsMemory(bool on);
  uint32_t GetMark() const { return m_mark; }
  // The number of bytes (never negative).
  uint32_t GetLength() const override { return static_cast<uint32_t>(m_length); }
  // COdbBlobValue: the bytes (loaded when only on file), and a new copy.
  const uint8_t* GetBytes() const override;
  void SetBytes(const void* bytes, uint32_t length) override;
  bool HasMemory() const { return m_data != nullptr; }
  bool IsDirty() const { return (m_flags & kDirty) != 0; }
  bool IsBusy() const { return (m_flags & kBusy) != 0; }
  bool IsHeld() const { return (m_flags & kHold) != 0; }
  // For index nodes that move entries by plain copies: takes the other's
  // fields as they are, sharing its memory copy; the node keeps exactly one
  // of the two as the holder of the bytes (neither owns memory).
  void CopyFieldsFrom(const COdbBlobHandle& other);
  // Forgets the bytes without freeing anything (a slot whose bytes another
  // entry holds): no mark, no length, no memory, clean.
  void ForgetBytes();
  // Sets the fields as they were stored (loaders, tests).
  void SetStoredExtent(uint32_t mark, int32_t length);
  void SetBusyForTesting(bool on);

 private:
  static constexpr uint8_t kWriteSkipped = 0x20;

  // The owner's store, or the current store for a free-standing handle.
  COdbStoreBase* Store() const;
  void DropMemory();

  COdbPersist* m_owner;
  uint8_t m_flags = kOwnsMemory;
  uint32_t m_mark = 0;
  int32_t m_length = 0;
  uint8_t* m_data = nullptr;
};

#endif  // VT_OBJECTSTORE_SPACE_ODB_BLOB_HANDLE_H_
