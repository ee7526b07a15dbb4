/*
 * Moves page records between two ordered lists as they are viewed, and stores both lists with the
 * counter that numbers the views. Touch holds the store's lock, unlinks a record while its old hit
 * count still selects its list, then changes the record and links it again. The storage methods
 * pass their calls on to both lists and to the base class, in an order that matters. Eviction goes
 * through one function pointer shared by every manager.
 */
#include "engine/cache/ur_reference_mgr.h"

#include "engine/cache/ur_database_content.h"
#include "foundation/http_date.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/streams/odb_stream.h"

namespace {

void EvictNothing(CURReferenceMgr& /*manager*/, uint64_t /*target*/) {}
CURReferenceMgr::EvictFunction gEvict = &EvictNothing;

// Holds the store's read/write lock exclusively for one step.
class CExclusiveHold {
 public:
  explicit CExclusiveHold(COdbStoreBase* store) : m_store(dynamic_cast<COdbObjectStore*>(store)) {
    // A null store, or one that is no COdbObjectStore, comes out of the cast as null; then nothing
    // is locked here and the destructor unlocks nothing.
    if (m_store != nullptr) m_store->GetLock().Lock(kOdbLockExclusive, true);
  }
  ~CExclusiveHold() {
    if (m_store != nullptr) m_store->GetLock().Unlock(kOdbLockExclusive);
  }
  CExclusiveHold(const CExclusiveHold&) = delete;
  CExclusiveHold& operator=(const CExclusiveHold&) = delete;

 private:
  COdbObjectStore* m_store;
};

}  // namespace

CURReferenceMgr::CURReferenceMgr()
    : m_frequent(this, kOdbClassULongIndex, kTagLastHit, kClassPageRecord),
      m_firstTime(this, kOdbClassULongIndex, kTagLastHit, kClassPageRecord) {}

COdbPersist* CURReferenceMgr::Create() {
  return new CURReferenceMgr();
}

void CURReferenceMgr::SetEvictForTesting(EvictFunction function) {
  // Null becomes EvictNothing, so Evict can call gEvict without a check.
  gEvict = function != nullptr ? function : &EvictNothing;
}

void CURReferenceMgr::Evict(uint64_t target) {
  gEvict(*this, target);
}

void CURReferenceMgr::Touch(CURDatabaseContent& record) {
  if (!record.IsStored()) return;  // only filed records are listed
  CExclusiveHold hold(GetStore());
  const uint64_t now = static_cast<uint32_t>(GmtNow());
  // The 64-bit sum cannot wrap. A view 3600 seconds after the last access returns here, and so
  // does one at exactly 7200; one at 10800 counts. A last access of 0 lets a new record count at
  // once.
  if (now <= static_cast<uint64_t>(record.GetLastAccess()) + kTouchInterval) return;
  // Must precede the changes below, because the hit count selects the list and the view number
  // orders it: a record going from 1 hit to 2 leaves m_firstTime here and enters m_frequent in
  // Link.
  Unlink(record);
  record.SetHitsField(record.GetHits() + 1);
  record.StampAccess(static_cast<int32_t>(m_counter));
  ++m_counter;
  SetDirty(kOdbChanged);
  Link(record);
}

void CURReferenceMgr::Link(CURDatabaseContent& record) {
  (record.GetHits() > 1 ? m_frequent : m_firstTime).AddObject(&record);
}

void CURReferenceMgr::Unlink(CURDatabaseContent& record) {
  COdbIndexPart& own = record.GetHits() <= 1 ? m_firstTime : m_frequent;
  COdbIndexPart& other = &own == &m_firstTime ? m_frequent : m_firstTime;
  // An unchanged count after the removal shows that the record was not in this list.
  const int32_t before = own.GetCount();
  own.RemoveObject(&record);
  // A record whose count was reset after it was filed sits in the other list.
  if (own.GetCount() == before) other.RemoveObject(&record);
}

uint32_t CURReferenceMgr::GetFileLength(const COdbFileFormat* format) const {
  // The 12 bytes are the counter and the two reserved words, 4 bytes each; this sum has to match
  // what WriteObject writes.
  return COdbPersistMFC::GetFileLength(format) + 2 * COdbIndexPart::GetFileLength(format) + 12;
}

int CURReferenceMgr::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  // The lists first: a moved root changes this record's descriptors.
  const int first = m_firstTime.Commit(stream, force, relocate);
  const int frequent = m_frequent.Commit(stream, force, relocate);
  // All three commits run whatever the earlier ones returned; a non-zero result from one of them
  // makes the whole result 1.
  const int own = COdbPersistMFC::Commit(stream, force, relocate, children);
  return (first != 0 || frequent != 0 || own != 0) ? 1 : 0;
}

void CURReferenceMgr::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::ReadObject(stream, tag);
  // Same order as in WriteObject, first-time list first, although m_frequent is declared first in
  // the class.
  m_firstTime.ReadObject(stream);
  m_frequent.ReadObject(stream);
  m_counter = stream.ReadULong(kOdbTagNull);
  m_reserved[0] = stream.ReadULong(kOdbTagNull);
  m_reserved[1] = stream.ReadULong(kOdbTagNull);
}

void CURReferenceMgr::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::WriteObject(stream, tag);
  m_firstTime.WriteObject(stream);
  m_frequent.WriteObject(stream);
  stream.WriteULong(m_counter, kOdbTagNull);
  stream.WriteULong(m_reserved[0], kOdbTagNull);
  stream.WriteULong(m_reserved[1], kOdbTagNull);
}

int CURReferenceMgr::ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) {
  for (COdbIndexPart* part : {&m_firstTime, &m_frequent}) {
    // Without the null test, a null old_child would match a list whose LoadedRoot is null.
    if (old_child != nullptr && old_child == part->LoadedRoot()) {
      part->ReplaceRoot(static_cast<COdbNodeBase*>(old_child),
                        static_cast<COdbNodeBase*>(new_child));
      return 1;
    }
  }
  return COdbPersistMFC::ReplaceChild(old_child, new_child);
}

void CURReferenceMgr::ReleaseChild(COdbPersist* child) {
  m_firstTime.RootReleased(static_cast<COdbNodeBase*>(child));
  m_frequent.RootReleased(static_cast<COdbNodeBase*>(child));
  COdbPersistMFC::ReleaseChild(child);
}

void CURReferenceMgr::AddToFile() {
  COdbPersistMFC::AddToFile();
  m_firstTime.AddToFile();
  m_frequent.AddToFile();
}

void CURReferenceMgr::RemoveFromFile() {
  // Undoes AddToFile in reverse: the lists go before the record that holds their descriptors.
  m_frequent.RemoveFromFile();
  m_firstTime.RemoveFromFile();
  COdbPersistMFC::RemoveFromFile();
}

void CURReferenceMgr::CopyFrom(const COdbPersist& other) {
  COdbPersistMFC::CopyFrom(other);
  auto* source = dynamic_cast<CURReferenceMgr*>(const_cast<COdbPersist*>(&other));
  if (source == nullptr) return;
  m_firstTime.CopyFrom(source->m_firstTime);
  m_frequent.CopyFrom(source->m_frequent);
  m_counter = source->m_counter;
  m_reserved[0] = source->m_reserved[0];
  m_reserved[1] = source->m_reserved[1];
  SetDirty(kOdbChanged);
}

int CURReferenceMgr::Purge(size_t* bytes_needed) {
  const bool first = PartMayPurge(m_firstTime) && m_firstTime.Purge(bytes_needed);
  // Tried even when the first list could not be purged, so one busy list does not keep the other's
  // nodes in memory.
  const bool frequent = PartMayPurge(m_frequent) && m_frequent.Purge(bytes_needed);
  if (!first || !frequent) return 0;
  return COdbPersistMFC::Purge(bytes_needed);
}
