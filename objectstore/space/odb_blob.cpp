/*
 * Each persistence step of the blob runs the base object's step and the handle's, in an order that
 * depends on the step. Reading and writing do the header first, so the mark and length follow it
 * in the record. Commit, both purge calls, Revert and RemoveFromFile start with the handle. The
 * handle is built on the blob itself, so its bytes go through the blob's store and a change to
 * them marks the blob dirty.
 */
#include "objectstore/space/odb_blob.h"

#include "objectstore/format/odb_four_cc.h"

namespace {
constexpr uint32_t kTagBlob = OdbFourCC("blob");
}  // namespace

COdbPersist* COdbBlob::Create() { return new COdbBlob(); }

uint32_t COdbBlob::GetFileLength(const COdbFileFormat* format) const {
  return COdbPersist::GetFileLength(format) + COdbBlobHandle::GetFileLength(format);
}

void COdbBlob::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersist::ReadObject(stream, tag);
  m_handle.Read(stream, kTagBlob);
}

void COdbBlob::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersist::WriteObject(stream, tag);
  m_handle.Write(stream, kTagBlob);
}

int COdbBlob::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy()) return 0;
  // This comes first because it may change the mark that the base Commit then writes into the
  // record.
  const bool moved = m_handle.Update(force, relocate);
  if (moved) SetDirty(kOdbChanged);  // the record holds the new mark
  const int answer = COdbPersist::Commit(stream, force, relocate, children);
  m_handle.FinishOwnerWrite();
  return (answer != 0 || moved) ? 1 : 0;
}

void COdbBlob::AddToFile() {
  COdbPersist::AddToFile();
  m_handle.AddToFile();
}

void COdbBlob::RemoveFromFile() {
  m_handle.RemoveFromFile();
  COdbPersist::RemoveFromFile();
}

bool COdbBlob::Revert() {
  // Both reverts run before the results are combined, so a false from one does not skip the other.
  const bool handle = m_handle.Revert();
  const bool object = COdbPersist::Revert();
  return handle && object;
}

void COdbBlob::CopyFrom(const COdbPersist& other) {
  COdbPersist::CopyFrom(other);
  if (other.GetClassID() == kOdbClassBlob) {
    m_handle.CopyBytes(const_cast<COdbBlob&>(static_cast<const COdbBlob&>(other)).m_handle);
  }
}

bool COdbBlob::IsPurgeable(size_t* bytes_needed) {
  m_handle.Purge(bytes_needed);
  return COdbPersist::IsPurgeable(bytes_needed);
}

int COdbBlob::Purge(size_t* bytes_needed) {
  m_handle.Purge(bytes_needed);
  return COdbPersist::Purge(bytes_needed);
}

void COdbBlob::SetID(int32_t id) {
  // While the hold bit is set, the handle's AddToFile and RemoveFromFile return at once. Restore
  // puts the earlier bit back even when the base call throws.
  const bool was = m_handle.SetHoldFlag(true);
  struct Restore {
    COdbBlobHandle& handle;
    bool was;
    ~Restore() { handle.SetHoldFlag(was); }
  } restore{m_handle, was};
  COdbPersist::SetID(id);
}

void OdbRegisterBlobClass() {
  if (COdbPersistClassInfo::FromID(kOdbClassBlob) != nullptr) return;
  COdbPersistClassInfo::Register(kOdbClassBlob, kOdbClassPersist, "COdbBlob", &COdbBlob::Create);
}
