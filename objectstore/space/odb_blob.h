// COdbBlob is a stored object that is nothing but one block of bytes: the
// persistent header followed by a blob handle whose owner is the blob (14
// bytes of record, a 16-byte extent; the bytes have an extent of their own).
// Class 2. The handle follows the object through every persistence step:
// it gets file space after the object, is written with it (its bytes when
// dirty), freed before it, and purged first.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_SPACE_ODB_BLOB_H_
#define VT_OBJECTSTORE_SPACE_ODB_BLOB_H_

#include <cstdint>

#include "objectstore/space/odb_blob_handle.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/objects/odb_persist.h"

class COdbBlob final : public COdbPersist {
 public:
  COdbBlob() : m_handle(this) {}
  // The factory: a new blob, its reference the caller's.
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassBlob; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  // The handle's Update (moving its bytes down when relocating), then the
  // object's; a write that had to skip busy bytes leaves the blob dirty so
  // that a later pass writes them. 1 when either moved.
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  void CopyFrom(const COdbPersist& other) override;
  bool IsPurgeable(size_t* bytes_needed) override;
  int Purge(size_t* bytes_needed) override;
  // Re-filing the blob under a new ID leaves its bytes where they are.
  void SetID(int32_t id) override;

  COdbBlobHandle& Handle() { return m_handle; }

 private:
  COdbBlobHandle m_handle;
};

// Registers COdbBlob (class 2) unless done already.
void OdbRegisterBlobClass();

#endif  // VT_OBJECTSTORE_SPACE_ODB_BLOB_H_
