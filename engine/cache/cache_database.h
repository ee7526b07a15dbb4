// CCacheDatabase is the one object-store file that holds the cache: the page
// records, the reference manager and the DNS entries, in "VT.database" in the
// program folder. Around the store it adds:
//   - an exclusive lock on the program folder (a non-waiting flock on the
//     folder itself), taken by the first Open and held while the object
//     lives, so that a second engine on the same folder touches nothing;
//   - the commit marker "VT.Commiting": created and made durable (folder
//     fsync) before a commit, purge or compaction writes anything, removed
//     after the database's own fsync. A marker found at open means the file
//     may be torn: it is discarded and the cache starts empty (event 3);
//   - recovery at open: a marker or a creator below 10 discards the file; a
//     file the store finds damaged is set aside as "VT.database.damaged"
//     (never deleted) and an empty one made; anything else (an OS error,
//     memory) answers kCacheOpenFailed and leaves every file as it was;
//   - a failed commit posts event 2 once, leaves the marker, and no commit
//     runs any more until the next open (which discards the file);
//   - the size limit (9/10 of "Database Size") that triggers eviction, and
//     the running count of the space that objects occupy;
//   - close-time trimming with fast (copy, then one replacing rename) or
//     in-place compaction, and a purge of every page record;
//   - the memory budget ("Database Memory Cache", at least 131072 bytes).
// Sizes are computed in 64 bits, so a "Database Size" near 4 GiB never wraps.
//
// Ownership: the content cache thread creates, opens, closes and deletes the
// one database (gCacheDatabase); the database holds the reference manager
// while open. The store owns its objects (odb_object_store.h).
// Threads: store threads only, under the store lock.
#ifndef VT_ENGINE_CACHE_CACHE_DATABASE_H_
#define VT_ENGINE_CACHE_CACHE_DATABASE_H_

#include <cstdint>
#include <string>

#include "foundation/program_folder.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/store/odb_object_store.h"
#include "platform/file.h"

class CURDatabaseContent;
class CURReferenceMgr;

// Open's answer when the database cannot be used.
inline constexpr int kCacheOpenFailed = 2000;

inline constexpr char kCacheDatabaseName[] = "VT.database";
inline constexpr char kCacheCompactCopyName[] = "VT.database.tmp";
inline constexpr char kCacheDamagedName[] = "VT.database.damaged";
inline constexpr char kCacheMarkerName[] = "VT.Commiting";

inline constexpr uint32_t kMinDatabaseMemoryCache = 131072;
inline constexpr size_t kCacheMemoryReserve = 65536;
// One eviction removes at most about this much.
inline constexpr uint64_t kMaxEvictionStep = 2097152;
// Passes of Open's recovery loop.
inline constexpr int kCacheRecoveryPasses = 3;

// The size arithmetic, from "Database Size" in 64 bits.
inline uint64_t CacheSizeLimit(uint64_t database_size) {
  return database_size * 9 / 10;
}
inline uint64_t CacheEvictionTarget(uint64_t database_size, uint64_t file_length) {
  const uint64_t target = CacheSizeLimit(database_size) * 85 / 100;
  return file_length > target + kMaxEvictionStep ? file_length - kMaxEvictionStep : target;
}
inline uint64_t CacheCloseThreshold(uint64_t database_size) {
  return database_size * 11 / 10;
}

// True for the store's answers that mean the file itself is damaged.
bool IsDamagedDatabaseCode(int32_t code);

class CCacheDatabase : public COdbObjectStore {
 public:
  // Not open; the files are named in `folder` (the program folder).
  explicit CCacheDatabase(const std::string& folder = gProgramDirectory);
  // Closes the store when still open (CloseStore); gives up the folder lock.
  ~CCacheDatabase() override;

  // Recovery and open: 0, or kCacheOpenFailed. Posts event 3 when the file
  // was discarded or set aside.
  int Open();
  // Gives up the reference manager, detaches the DNS cache, commits without
  // compacting and closes the store; a clean close leaves no marker and
  // fsyncs the folder.
  void CloseStore();
  // Trims to the size limit and compacts when "Compact DB On Exit" is set or
  // the file is over 11/10 of "Database Size"; the compact observer is told
  // before and after. Nothing after a failed commit.
  void CompactOnClose();
  // Copies every object into a new file `name` of the folder: 0, or
  // kCacheOpenFailed with no such file left behind.
  int CopyTo(const std::string& name);
  // Removes every page record that is not busy and compacts; always posts
  // M_OK to `reply_port`, also when the walk throws (the exception then
  // passes on).
  void Purge(uint32_t reply_port);

  // Marker holders nest; the file exists while the depth is above 0. The
  // first holder creates it and fsyncs the folder: false (depth unchanged)
  // when that fails.
  bool MarkerOn();
  // The last holder removes the marker, unless a commit failed.
  void MarkerOff();
  bool MarkerExists();
  // 0, or the errno of the failed unlink.
  int RemoveMarker();

  // The page record with the URL key, with a reference for the caller, or
  // null (also when the file cannot be read there).
  COdbRefPtr<CURDatabaseContent> FindPageRecord(uint32_t key);

  CURReferenceMgr* GetReferenceMgr() { return m_manager.get(); }
  uint64_t GetSpaceInUse() const { return m_spaceInUse; }
  // The space in use from the file length and the free list (also stored
  // as the running count).
  uint64_t RecomputeSpaceInUse();
  int32_t GetMarkerDepth() const { return m_markerDepth; }
  bool HasCommitFailed() const { return m_commitFailed; }
  const std::string& GetFolder() const { return m_folder; }
  // A file of the folder by name, as the platform names it.
  std::string FolderFile(const char* name) const;

  // --- COdbObjectStore ---
  // A page record leaves the reference manager's lists first (unless it is
  // only re-filed under a new key).
  void RemoveObject(COdbPersist* object, int32_t second) override;
  bool WantsAfterChange() override { return m_sizeLimitReached; }
  // Evicts to the eviction target when the store's state allows it.
  void AfterChange() override;
  void OnSizeLimit(uint32_t new_length) override;
  uint32_t GetSizeLimit() override;
  void SetLength(uint32_t length) override;
  // The marker around the base commit; a failure posts event 2 and returns.
  void Commit(int compact, int second, COdbTransaction* change_set) override;
  bool PurgeMemory(size_t bytes_needed) override;
  // The header (mark 0) is not counted: the space in use leaves it out.
  void AdjustSpace(uint32_t mark, uint32_t length, bool allocated) override;

 private:
  // The store's own open runs only inside the recovery above.
  using COdbObjectStore::Open;
  // The space in use of a file of `length` bytes with the present free list.
  uint64_t SpaceInUseFor(uint64_t length);
  bool LockFolder();
  // Fills the copied reference manager's lists with the copied records.
  void RelinkCopiedLists(COdbObjectStore& copy);
  // The first failure of a commit: event 2, and no commit from now on.
  void FailCommits();
  // The store's state allows eviction: not committing, index not busy, no
  // deferred operation and no format conversion running.
  bool CanEvict();
  // Moves the damaged file aside; false when it cannot be.
  bool SetAside();
  void CloseQuietly();
  void FindOrMakeManager();

  std::string m_folder;
  std::string m_databasePath;
  std::string m_markerPath;
  int32_t m_markerDepth = 0;
  uint64_t m_spaceInUse = 0;
  bool m_sizeLimitReached = false;
  bool m_evicting = false;
  bool m_commitFailed = false;
  platform::PlatFile m_folderLock;
  COdbRefPtr<CURReferenceMgr> m_manager;
};

// The running engine's cache database, or null.
extern CCacheDatabase* gCacheDatabase;

#endif  // VT_ENGINE_CACHE_CACHE_DATABASE_H_
