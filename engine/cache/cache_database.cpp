// The cache database's life: the content cache thread makes it, Open runs
// the recovery loop (at most kCacheRecoveryPasses passes: a marker or an old
// creator discards the file, a damaged file is set aside, each followed by a
// fresh empty file), and from then on every commit is bracketed by the
// marker. The marker's order on disk is what makes a crash safe: marker
// created, folder fsynced, then the database written and fsynced, then the
// marker unlinked. A crash at any point leaves either a committed file
// without marker or a marker, which sends the file to recovery. After a
// failed commit the marker stays and nothing is written any more, so the
// next open discards the file as it would after a crash.
#include "engine/cache/cache_database.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "engine/cache/cache_seams.h"
#include "engine/cache/compact_observer.h"
#include "engine/cache/ur_database_content.h"
#include "engine/cache/ur_reference_mgr.h"
#include "engine/prefs/preferences.h"
#include "foundation/file_ops.h"
#include "foundation/message.h"
#include "foundation/messaging.h"
#include "foundation/store_context.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/space/odb_free_list.h"
#include "objectstore/store/odb_deferred.h"
#include "objectstore/streams/odb_file_stream.h"

CCacheDatabase* gCacheDatabase = nullptr;

namespace {

// The preferences the database reads, or their defaults without a record.
constexpr uint32_t kDefaultDatabaseSize = 10485760;
constexpr uint32_t kDefaultMemoryCache = 768000;

uint64_t DatabaseSize() {
  return gPreferences != nullptr ? gPreferences->m_databaseSize.load() : kDefaultDatabaseSize;
}

uint32_t MemoryCache() {
  return gPreferences != nullptr ? gPreferences->m_databaseMemoryCache.load() : kDefaultMemoryCache;
}

bool CompactOnExit() {
  return gPreferences != nullptr && gPreferences->m_compactDBOnExit.load() != 0;
}

bool UseFastCompaction() {
  return gPreferences != nullptr && gPreferences->m_useFastCompaction.load() != 0;
}

bool PathExists(const std::string& path) {
  bool is_directory = false;
  int64_t size = 0;
  return platform::GetPathStatus(path, &is_directory, &size) != ENOENT;
}

// True when the file is gone (or was never there).
bool DeleteIfPresent(const std::string& path) {
  const int rc = platform::DeletePath(path);
  return rc == 0 || rc == ENOENT;
}

}  // namespace

bool IsDamagedDatabaseCode(int32_t code) {
  return code == kOdbErrCompat || code == kOdbErrNoFormat || code == kOdbErrUnknown;
}

CCacheDatabase::CCacheDatabase(const std::string& folder)
    : m_folder(platform::ToNativePath(folder)),
      m_databasePath(FolderFile(kCacheDatabaseName)),
      m_markerPath(FolderFile(kCacheMarkerName)) {}

CCacheDatabase::~CCacheDatabase() {
  if (IsOpen()) {
    try {
      CloseStore();
    } catch (...) {
      // A destructor cannot report; the file is committed or marked.
    }
  }
  m_manager.Release();
  if (gCacheDatabase == this) gCacheDatabase = nullptr;
}

std::string CCacheDatabase::FolderFile(const char* name) const {
  return platform::ToNativePath(MakePath(m_folder, name));
}

// ---------------------------------------------------------------------------
// Open and close

bool CCacheDatabase::LockFolder() {
  if (m_folderLock.IsOpen()) return true;
  if (m_folderLock.Open(m_folder, platform::PlatFile::kRead,
                        platform::PlatFile::Disposition::kOpenExisting) != 0) {
    return false;
  }
  if (m_folderLock.Lock(platform::PlatFile::LockKind::kExclusive, /*wait=*/false) != 0) {
    m_folderLock.Close();
    return false;
  }
  return true;
}

int CCacheDatabase::Open() {
  if (gPreferences != nullptr && gPreferences->m_databaseMemoryCache < kMinDatabaseMemoryCache) {
    gPreferences->m_databaseMemoryCache = kMinDatabaseMemoryCache;
  }
  gOdbMemoryBudget = std::max<uint32_t>(MemoryCache(), kMinDatabaseMemoryCache);
  gOdbMemoryReserve = kCacheMemoryReserve;
  // Before anything looks at the files: another engine may be inside a
  // commit, with its marker present.
  if (!LockFolder()) return kCacheOpenFailed;
  m_commitFailed = false;
  try {
    AttachFile(m_databasePath);
    for (int pass = 0; pass < kCacheRecoveryPasses; ++pass) {
      if (!PathExists(m_databasePath)) CreateFile();
      if (MarkerExists()) {
        PostCacheEvent(kEngineEventCacheRecreated);
        if (!DeleteIfPresent(m_databasePath) || RemoveMarker() != 0) return kCacheOpenFailed;
        m_markerDepth = 0;
        continue;
      }
      m_spaceInUse = 0;  // the open counts the used space again
      SetAutoCommit(1);
      const int rc = COdbObjectStore::Open(kOdbAccessReadWrite, true);
      if (rc != 0) {
        // What the failed open read of the header must not reach the next
        // pass's fresh file.
        ResetHeaderFields();
        if (!IsDamagedDatabaseCode(rc) || !SetAside()) return kCacheOpenFailed;
        PostCacheEvent(kEngineEventCacheRecreated);
        continue;
      }
      if (GetCreator() < kOdbDefaultCreator) {
        PostCacheEvent(kEngineEventCacheRecreated);
        Close(0);
        if (!DeleteIfPresent(m_databasePath)) return kCacheOpenFailed;
        continue;
      }
      try {
        FindOrMakeManager();
      } catch (const CFileException& e) {
        if (!IsDamagedDatabaseCode(e.m_osError)) throw;
        CloseQuietly();
        if (!SetAside()) return kCacheOpenFailed;
        PostCacheEvent(kEngineEventCacheRecreated);
        continue;
      }
      if (gCacheDNSAttacher != nullptr) gCacheDNSAttacher(*this);
      return 0;
    }
  } catch (const CException&) {
    CloseQuietly();
    return kCacheOpenFailed;
  }
  CloseQuietly();
  return kCacheOpenFailed;
}

void CCacheDatabase::FindOrMakeManager() {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, this);
  m_manager.Release();
  COdbPersist* found =
      COdbPersist::FindByID(this, kClassReferenceMgr, kReferenceMgrID, false, nullptr, 0, -1);
  if (found != nullptr && found->GetClassID() == kClassReferenceMgr) {
    m_manager = COdbRefPtr<CURReferenceMgr>::Adopt(static_cast<CURReferenceMgr*>(found));
  } else if (found != nullptr) {
    found->ReleaseRef();
  }
  UpdateIndexes();
  ConvertFormat();
  if (m_manager) return;
  auto manager = COdbRefPtr<CURReferenceMgr>::Adopt(new CURReferenceMgr());
  // The manager takes id 1; the next object must not get it as well.
  if (GetNextObjectID() <= kReferenceMgrID) AllocateIDs(1);
  manager->SetIDField(kReferenceMgrID);
  AddObject(manager.get(), 0, 0);
  m_manager = std::move(manager);
}

bool CCacheDatabase::SetAside() {
  const std::string aside = FolderFile(kCacheDamagedName);
  if (platform::RenameReplace(m_databasePath, aside) != 0) return false;
  platform::SyncFolder(m_folder);
  std::fprintf(stderr,
               "vorn-tallick: the cache database %s is damaged; it was kept as %s and the cache "
               "starts empty\n",
               m_databasePath.c_str(), aside.c_str());
  return true;
}

void CCacheDatabase::CloseQuietly() {
  m_manager.Release();
  try {
    Close(0);
  } catch (const CException&) {
    // Closing a file that failed to open as a cache loses nothing.
  }
}

void CCacheDatabase::CloseStore() {
  if (m_manager) {
    // The change set keeps the manager until the commit below writes it.
    m_manager->SetDirty(kOdbChanged);
    m_manager.Release();
  }
  if (gCacheDNSDetacher != nullptr) gCacheDNSDetacher();
  if (!IsOpen()) return;
  Commit(0, 1, nullptr);
  try {
    Close(0);
  } catch (const CException&) {
    // Everything was committed (or the marker stays); the close only lets go.
  }
  // The marker's unlink reaches the disk too: a clean stop never reads as a
  // crash at the next start.
  if (m_markerDepth == 0 && !m_commitFailed) platform::SyncFolder(m_folder);
}

// ---------------------------------------------------------------------------
// The marker

bool CCacheDatabase::MarkerOn() {
  if (m_markerDepth > 0) {
    ++m_markerDepth;
    return true;
  }
  platform::PlatFile marker;
  int rc = marker.Open(m_markerPath, platform::PlatFile::kWrite,
                       platform::PlatFile::Disposition::kCreateAlways, 0600);
  if (rc == 0) rc = marker.Close();
  // The marker means something only once it is on disk before the first
  // write of the commit.
  if (rc == 0) rc = platform::SyncFolder(m_folder);
  if (rc != 0) return false;
  m_markerDepth = 1;
  return true;
}

void CCacheDatabase::MarkerOff() {
  if (m_markerDepth <= 0) return;
  if (--m_markerDepth > 0 || m_commitFailed) return;
  // An unlink that fails leaves the marker: the next open discards the
  // file, which is the safe side.
  RemoveMarker();
}

bool CCacheDatabase::MarkerExists() {
  return PathExists(m_markerPath);
}

int CCacheDatabase::RemoveMarker() {
  const int rc = platform::DeletePath(m_markerPath);
  return rc == ENOENT ? 0 : rc;
}

void CCacheDatabase::FailCommits() {
  if (m_commitFailed) return;
  m_commitFailed = true;
  PostCacheEvent(kEngineEventCommitFailed);
}

// ---------------------------------------------------------------------------
// Commit, size limit, space and memory

void CCacheDatabase::Commit(int compact, int second, COdbTransaction* change_set) {
  if (m_commitFailed) return;
  if (!IsOpen() || IsReadOnly() || IsCommitting()) {
    COdbObjectStore::Commit(compact, second, change_set);  // writes nothing
    return;
  }
  if (m_manager) m_manager->SetDirty(kOdbChanged);
  gOdbMemoryBudget = std::max<uint32_t>(MemoryCache(), kMinDatabaseMemoryCache);
  if (!MarkerOn()) {
    FailCommits();
    return;
  }
  try {
    COdbObjectStore::Commit(compact, second, change_set);
  } catch (const CException&) {
    FailCommits();
    return;
  }
  MarkerOff();
}

void CCacheDatabase::RemoveObject(COdbPersist* object, int32_t second) {
  if (m_manager && object != nullptr && object->GetClassID() == kClassPageRecord) {
    auto* record = static_cast<CURDatabaseContent*>(object);
    if (!record->IsRefiling() && record->IsStored()) m_manager->Unlink(*record);
  }
  COdbObjectStore::RemoveObject(object, second);
}

void CCacheDatabase::OnSizeLimit(uint32_t /*new_length*/) {
  m_sizeLimitReached = true;
}

uint32_t CCacheDatabase::GetSizeLimit() {
  return static_cast<uint32_t>(std::min<uint64_t>(CacheSizeLimit(DatabaseSize()), 0xFFFFFFFFu));
}

bool CCacheDatabase::CanEvict() {
  if (IsCommitting() || IsIndexBusy() || GetAutoCommit() == 2) return false;  // 2: converting
  COdbDeferred* running = SwapCurrentDeferred(nullptr);
  SwapCurrentDeferred(running);
  return running == nullptr;
}

void CCacheDatabase::AfterChange() {
  m_sizeLimitReached = false;
  if (m_evicting) return;
  m_evicting = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{m_evicting};
  const uint64_t target = CacheEvictionTarget(DatabaseSize(), GetLength());
  if (CanEvict() && m_manager) m_manager->Evict(target);
}

void CCacheDatabase::SetLength(uint32_t length) {
  // Counted for the new length: the free list tells of the extent being cut
  // off just before or just after it cuts, so free space beyond the new end
  // must not count either way.
  if (length < GetLength()) m_spaceInUse = SpaceInUseFor(length);
  COdbObjectStore::SetLength(length);
}

uint64_t CCacheDatabase::RecomputeSpaceInUse() {
  return m_spaceInUse = SpaceInUseFor(GetLength());
}

uint64_t CCacheDatabase::SpaceInUseFor(uint64_t length) {
  if (length <= kOdbHeaderSize) return 0;
  std::vector<OdbExtent> extents;
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, this);
    if (GetFreeList(true) != nullptr) extents = COdbFreeList::CollectExtents();
  }
  std::sort(extents.begin(), extents.end(),
            [](const OdbExtent& a, const OdbExtent& b) { return a.mark < b.mark; });
  uint64_t used = 0;
  uint64_t end = kOdbHeaderSize;
  for (const OdbExtent& e : extents) {
    if (e.mark >= length) break;
    if (e.mark > end) used += e.mark - end;
    end = std::max<uint64_t>(end, e.End());
  }
  if (length > end) used += length - end;
  return used;
}

void CCacheDatabase::AdjustSpace(uint32_t mark, uint32_t length, bool allocated) {
  if (mark != 0) {
    if (allocated) {
      m_spaceInUse += length;
    } else {
      m_spaceInUse -= std::min<uint64_t>(m_spaceInUse, length);
    }
  }
  COdbObjectStore::AdjustSpace(mark, length, allocated);
}

bool CCacheDatabase::PurgeMemory(size_t bytes_needed) {
  // The allocator counts fruitless purges; at the fifth the budget grows by
  // the request, so the allocation fits once it may use the reserve.
  if (gOdbPurgeAttempts + 1 >= kOdbPurgeAttemptsForReserve) {
    gOdbMemoryBudget += bytes_needed;
    COdbObjectStore::PurgeMemory(bytes_needed);
    return true;
  }
  return COdbObjectStore::PurgeMemory(bytes_needed);
}

// ---------------------------------------------------------------------------
// Compaction and purge

int CCacheDatabase::CopyTo(const std::string& name) {
  const std::string path = FolderFile(name.c_str());
  auto copy = std::make_unique<COdbObjectStore>();
  copy->AttachFile(path);
  try {
    if (!DeleteIfPresent(path)) return kCacheOpenFailed;
    copy->CreateFile();
    if (copy->Open(kOdbAccessReadWrite, true) != 0) {
      copy.reset();
      DeleteIfPresent(path);
      return kCacheOpenFailed;
    }
  } catch (const CException&) {
    copy.reset();
    DeleteIfPresent(path);
    return kCacheOpenFailed;
  }
  try {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, this);
    CopyObjectsTo(*copy);
    RelinkCopiedLists(*copy);
    copy->Commit(0, 1, nullptr);  // ends with the copy's fsync
    copy->Close(0);
  } catch (const CException&) {
    try {
      copy->Close(0);
    } catch (const CException&) {
      // The copy is deleted below in any case.
    }
    copy.reset();
    DeleteIfPresent(path);
    return kCacheOpenFailed;
  }
  return 0;
}

namespace {

std::vector<int32_t> MemberIDs(COdbIndexPart& list) {
  std::vector<int32_t> ids;
  list.ForEach(
      [](COdbNodeBase* node, int index, intptr_t, intptr_t out) -> intptr_t {
        if (COdbPersist* member = node->GetEntryObject(index)) {
          reinterpret_cast<std::vector<int32_t>*>(out)->push_back(member->GetID());
        }
        return 0;
      },
      reinterpret_cast<intptr_t>(&ids));
  return ids;
}

COdbRefPtr<CURReferenceMgr> FindManager(COdbObjectStore& store) {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
  COdbPersist* found =
      COdbPersist::FindByID(&store, kClassReferenceMgr, kReferenceMgrID, false, nullptr, 0, -1);
  if (found != nullptr && found->GetClassID() != kClassReferenceMgr) {
    found->ReleaseRef();
    found = nullptr;
  }
  return COdbRefPtr<CURReferenceMgr>::Adopt(static_cast<CURReferenceMgr*>(found));
}

}  // namespace

void CCacheDatabase::RelinkCopiedLists(COdbObjectStore& copy) {
  // The manager is copied before the records it lists (objects are copied in
  // ID order), so its copy cannot name them yet: its lists are filled here,
  // by ID, with the copied records.
  COdbRefPtr<CURReferenceMgr> source = FindManager(*this);
  COdbRefPtr<CURReferenceMgr> target = FindManager(copy);
  if (!source || !target) return;
  std::vector<int32_t> lists[2];
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, this);
    lists[0] = MemberIDs(source->FirstTimeList());
    lists[1] = MemberIDs(source->FrequentList());
  }
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &copy);
  COdbIndexPart* parts[2] = {&target->FirstTimeList(), &target->FrequentList()};
  for (int i = 0; i < 2; ++i) {
    for (int32_t id : lists[i]) {
      auto record = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindByID(&copy, kClassPageRecord, id, false, nullptr, 0, -1));
      if (record) parts[i]->AddObject(record.get());
    }
  }
  target->SetDirty(kOdbChanged);
}

void CCacheDatabase::CompactOnClose() {
  if (!IsOpen() || m_commitFailed) return;
  const uint64_t database_size = DatabaseSize();
  if (!CompactOnExit() && GetLength() <= CacheCloseThreshold(database_size)) return;
  if (gCompactObserver != nullptr) gCompactObserver->OnCompactBegin();
  struct End {
    ~End() {
      if (gCompactObserver != nullptr) gCompactObserver->OnCompactEnd();
    }
  } end;
  if (m_manager) {
    // The size-limit work must not start a second eviction inside this one.
    COdbSaveValue<bool> evicting(m_evicting, true);
    m_manager->Evict(CacheSizeLimit(database_size));
    m_manager->SetDirty(kOdbChanged);
    m_manager.Release();
  }
  if (!UseFastCompaction()) {
    Commit(0, 1, nullptr);
    Commit(1, 1, nullptr);
    return;
  }
  if (!MarkerOn()) {
    FailCommits();
    return;
  }
  Commit(0, 1, nullptr);
  if (m_commitFailed) return;
  if (CopyTo(kCacheCompactCopyName) != 0) {
    Commit(1, 1, nullptr);
    MarkerOff();
    return;
  }
  ReleaseObjects();
  CloseStore();
  // One replacing rename: the folder holds the old file or the copy, never
  // neither, and the marker covers the step until the folder is synced.
  const std::string copy = FolderFile(kCacheCompactCopyName);
  if (ReplaceFile(copy, m_databasePath) == 0) {
    platform::SyncFolder(m_folder);
  } else {
    DeleteIfPresent(copy);
  }
  MarkerOff();
  Open();
}

void CCacheDatabase::Purge(uint32_t reply_port) {
  struct Reply {
    uint32_t port;
    ~Reply() { PostMessageTo(port, M_OK, 0, 0, nullptr); }
  } reply{reply_port};
  if (!IsOpen() || m_commitFailed) return;
  if (!MarkerOn()) {
    FailCommits();
    return;
  }
  struct Off {
    CCacheDatabase* database;
    ~Off() { database->MarkerOff(); }
  } off{this};
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, this);
    std::unique_ptr<COdbObjectCursor> cursor =
        NewObjectCursor(kClassPageRecord, nullptr, false, 0, 1);
    COdbPersist* object = cursor->CurrentObject();
    while (object != nullptr) {
      auto* record = dynamic_cast<CURDatabaseContent*>(object);
      if (record != nullptr && !record->IsInUse()) {
        cursor->RemoveCurrent();  // the cursor stands on the next record
        object = cursor->CurrentObject();
      } else {
        object = cursor->NextObject();
      }
    }
  }
  Commit(1, 1, nullptr);
}

COdbRefPtr<CURDatabaseContent> CCacheDatabase::FindPageRecord(uint32_t key) {
  if (!IsOpen()) return {};
  COdbULongSelect select(kTagURLKey, key);
  COdbPersist* found = nullptr;
  try {
    found = COdbPersist::FindObject(this, kClassPageRecord, &select, false, nullptr, 0, -1);
  } catch (const CFileException&) {
    // A record that cannot be read is a miss: the page is fetched again.
    return {};
  }
  if (found == nullptr) return {};
  if (found->GetClassID() != kClassPageRecord) {
    found->ReleaseRef();
    return {};
  }
  return COdbRefPtr<CURDatabaseContent>::Adopt(static_cast<CURDatabaseContent*>(found));
}
