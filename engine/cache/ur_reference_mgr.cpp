#include "engine/cache/ur_reference_mgr.h"

#include <memory>

#include "engine/cache/cache_database.h"
#include "engine/cache/ur_database_content.h"
#include "engine/prefs/preferences.h"
#include "foundation/http_date.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/btree/odb_part_cursor.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/streams/odb_stream.h"

namespace {

void EvictPagesOf(CURReferenceMgr& manager, uint64_t target) {
  manager.EvictPages(target);
}
CURReferenceMgr::EvictFunction gEvict = &EvictPagesOf;

// Holds the store's read/write lock exclusively for one step.
class CExclusiveHold {
 public:
  explicit CExclusiveHold(COdbStoreBase* store) : m_store(dynamic_cast<COdbObjectStore*>(store)) {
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
  gEvict = function != nullptr ? function : &EvictPagesOf;
}

void CURReferenceMgr::Evict(uint64_t target) {
  gEvict(*this, target);
}

namespace {

// The entry `skip` entries after the head of `list`: its record (null when
// the entry's object cannot be had), or false when the list has no such
// entry. A fresh cursor for each step: removals between steps change the
// tree, and the next entry is found again by position.
struct CListEntry {
  bool exists = false;
  COdbPersist* object = nullptr;
  COdbNodeBase* node = nullptr;
  int index = 0;
};

CListEntry EntryAt(COdbStoreBase* store, COdbIndexPart& list, int skip,
                   std::unique_ptr<COdbPartCursor>& cursor) {
  cursor = std::make_unique<COdbPartCursor>(store, &list, nullptr, 1, 0, true);
  CListEntry entry;
  if (cursor->GetNode() == nullptr) return entry;
  if (skip > 0 && !cursor->Move(skip)) return entry;
  if (cursor->GetState() != kOdbCursorOnEntry || !cursor->IsOnMatch()) return entry;
  entry.exists = true;
  entry.node = cursor->GetNode();
  entry.index = cursor->GetIndex();
  entry.object = cursor->CurrentObject();
  return entry;
}

// Takes an entry whose object is gone out of its list.
void DropEntry(COdbIndexPart& list, const CListEntry& entry,
               std::unique_ptr<COdbPartCursor>& cursor) {
  COdbRefPtr<COdbNodeBase> node(entry.node);
  cursor.reset();
  list.RemoveEntry(entry.node, entry.index, nullptr);
}

}  // namespace

void CURReferenceMgr::EvictPages(uint64_t target) {
  auto* database = dynamic_cast<CCacheDatabase*>(GetStore());
  if (database == nullptr) return;
  COdbRWLock& lock = database->GetLock();
  // Taken without waiting: a refusal means another holder (or a shared hold
  // of this thread, which removals must not run under).
  try {
    lock.Lock(kOdbLockExclusive, false);
  } catch (const CException&) {
    return;
  }
  struct Unlock {
    COdbRWLock& lock;
    ~Unlock() { lock.Unlock(kOdbLockExclusive); }
  } unlock{lock};
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
  database->RecomputeSpaceInUse();
  bool reached = database->GetSpaceInUse() <= target;
  for (COdbIndexPart* list : {&m_firstTime, &m_frequent}) {
    int skipped = 0;  // busy records stay ahead of the cursor
    while (!reached) {
      std::unique_ptr<COdbPartCursor> cursor;
      const CListEntry entry = EntryAt(database, *list, skipped, cursor);
      if (!entry.exists) break;
      if (entry.object == nullptr) {
        DropEntry(*list, entry, cursor);
        continue;
      }
      auto* record = static_cast<CURDatabaseContent*>(entry.object);
      if (record->IsInUse()) {
        ++skipped;
        continue;
      }
      COdbRefPtr<CURDatabaseContent> hold(record);
      cursor.reset();
      database->RemoveObject(record, 0);  // unlinks it and frees its space
      reached = database->GetSpaceInUse() <= target;
    }
  }
  if (reached) Rebalance();
}

void CURReferenceMgr::Rebalance() {
  CExclusiveHold hold(GetStore());
  COdbStoreBase* store = GetStore();
  const int64_t keep =
      (static_cast<int64_t>(m_frequent.GetCount()) + m_firstTime.GetCount()) * 4 / 10;
  // Signed: a frequent list below its share moves nothing.
  for (int64_t moves = 0; moves < static_cast<int64_t>(m_frequent.GetCount()) - keep; ++moves) {
    std::unique_ptr<COdbPartCursor> cursor;
    const CListEntry entry = EntryAt(store, m_frequent, 0, cursor);
    if (!entry.exists) break;
    if (entry.object == nullptr) {
      DropEntry(m_frequent, entry, cursor);
      continue;
    }
    COdbRefPtr<CURDatabaseContent> record(static_cast<CURDatabaseContent*>(entry.object));
    cursor.reset();
    m_frequent.RemoveObject(record.get());
    record->SetHits(0);
    m_firstTime.AddObject(record.get());
  }
}

template <class Function>
void CURReferenceMgr::Walk(COdbIndexPart& list, Function function) {
  COdbStoreBase* store = GetStore();
  COdbPartCursor cursor(store, &list, nullptr, 1, 0, true);
  if (cursor.GetNode() == nullptr) return;
  for (COdbPersist* object = cursor.CurrentObject();
       cursor.GetState() == kOdbCursorOnEntry; object = cursor.NextObject()) {
    if (object != nullptr && !function(*static_cast<CURDatabaseContent*>(object))) return;
  }
}

void CURReferenceMgr::ListFrequent(CPageRecordVisitor& visitor) {
  int32_t index = 0;
  Walk(m_frequent, [&](CURDatabaseContent& record) {
    if (visitor.Skip(record) == 0) visitor.Visit(record, index++);
    return true;
  });
}

void CURReferenceMgr::ListFirstTime(CPageRecordVisitor& visitor) {
  int32_t index = 0;
  Walk(m_firstTime, [&](CURDatabaseContent& record) {
    if (visitor.Skip(record) == 0) visitor.Visit(record, index++);
    return true;
  });
}

bool CURReferenceMgr::IsRavelquistCandidate(CURDatabaseContent& record) {
  return record.GetHits() >= kRavelquistMinViews && record.GetContentType() == kContentTypeHTML;
}

void CURReferenceMgr::ListRavelquist(CPageRecordVisitor& visitor, uint32_t max_candidates) {
  uint64_t count = 0;
  Walk(m_frequent, [&](CURDatabaseContent& record) {
    if (IsRavelquistCandidate(record)) visitor.Visit(record, static_cast<int32_t>(count++));
    return count <= max_candidates;
  });
}

void CURReferenceMgr::ListRavelquist(CPageRecordVisitor& visitor) {
  ListRavelquist(visitor, gPreferences != nullptr ? gPreferences->m_maxRavelquist.load() : 20u);
}

void CURReferenceMgr::Touch(CURDatabaseContent& record) {
  if (!record.IsStored()) return;  // only filed records are listed
  CExclusiveHold hold(GetStore());
  const uint64_t now = static_cast<uint32_t>(GmtNow());
  if (now <= static_cast<uint64_t>(record.GetLastAccess()) + kTouchInterval) return;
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
  const int32_t before = own.GetCount();
  own.RemoveObject(&record);
  // A record whose count was reset after it was filed sits in the other list.
  if (own.GetCount() == before) other.RemoveObject(&record);
}

uint32_t CURReferenceMgr::GetFileLength(const COdbFileFormat* format) const {
  return COdbPersistMFC::GetFileLength(format) + 2 * COdbIndexPart::GetFileLength(format) + 12;
}

int CURReferenceMgr::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  // The lists first: a moved root changes this record's descriptors.
  const int first = m_firstTime.Commit(stream, force, relocate);
  const int frequent = m_frequent.Commit(stream, force, relocate);
  const int own = COdbPersistMFC::Commit(stream, force, relocate, children);
  return (first != 0 || frequent != 0 || own != 0) ? 1 : 0;
}

void CURReferenceMgr::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::ReadObject(stream, tag);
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
  const bool first = m_firstTime.Purge(bytes_needed);
  const bool frequent = m_frequent.Purge(bytes_needed);
  if (!first || !frequent) return 0;
  return COdbPersistMFC::Purge(bytes_needed);
}
