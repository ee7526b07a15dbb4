// COdbObjectStore is one database file of persistent objects: its 256-byte
// header, its file stream (and a second one while a compaction writes into
// another file), its change set, its free list and class-index roots, and
// the store operations that persistent objects, indexes and the engine call.
// The engine's cache database derives from it and overrides some virtual
// operations (AddObject, RemoveObject, Commit, PurgeMemory, SetLength,
// AdjustSpace, the after-change and size-limit hooks).
//
// Crash safety: nothing of the file is written outside Commit; a commit
// writes the laundry's objects in place, then (when compacting, or when
// objects stayed dirty) every tree, then the header, and ends with one
// fsync of the file; after a failed write or fsync nothing more is written
// until the store is opened again. Every commit path (the operation frame's auto-commit,
// format conversion, a sequence's append, CopyObjectsTo) goes through the
// virtual Commit, so that an override can bracket it with a marker that
// tells a torn file at the next start.
//
// Ownership: the store owns its streams and its change sets and holds one
// reference to each loaded root. It links itself into the ring of stores
// (odb_store_base.h) for its lifetime. Its container cache holds one
// reference to each cached location; a location that opened a store holds
// a use of it, so a store must outlive the stores whose locations name it
// (or be made by the location itself, which then closes and deletes it).
//
// Objects of another store can be indexed here (AddForeignObject, or
// placement in a default container): such an entry names the object by ID
// only, and the class's member container says where to find it again.
//
// Threads: store threads only, one at a time under the store lock; the
// store's read/write lock orders operations within that discipline
// (shared for reads, exclusive for changes).
#ifndef VT_OBJECTSTORE_STORE_ODB_OBJECT_STORE_H_
#define VT_OBJECTSTORE_STORE_ODB_OBJECT_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/space/odb_free_list.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/store/odb_lock_guard.h"
#include "objectstore/store/odb_rw_lock.h"
#include "objectstore/store/odb_store_app.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/objects/odb_swizzler.h"

class COdbContainerLocation;
class COdbFileFormat;
class COdbLocation;
class COdbNodeCursor;
class COdbObjectCursor;
class COdbQuery;
class COdbTransaction;
class COdbWinFileStream;
class COdbObjectStore;

// Load-once bits of the store's bit lock.
inline constexpr uint16_t kOdbLoadBitClassIndex = 3;
inline constexpr uint16_t kOdbLoadBitFreeList = 5;

// Release modes (Release, Close).
inline constexpr int kOdbReleaseClose = 1;
inline constexpr int kOdbReleaseDelete = 3;
inline constexpr int kOdbReleaseCommit = 4;
inline constexpr int kOdbReleaseCompact = 8;

// Notifications to the application around long operations.
inline constexpr int kOdbNotifyConvertBegin = 0x100;
inline constexpr int kOdbNotifyConvertEnd = 0x101;
inline constexpr int kOdbNotifyUpdateBegin = 0x200;
inline constexpr int kOdbNotifyUpdateEnd = 0x201;

inline constexpr size_t kOdbMinPurge = 65536;

class COdbObjectStore : public COdbStoreBase, public COdbClassIndexHost {
 public:
  // Closed, header reset, linked into the ring of stores.
  COdbObjectStore();
  ~COdbObjectStore() override;

  // --- Hooks an override may change ---
  virtual bool WantsAfterChange() { return false; }
  virtual void AfterChange() {}
  virtual void OnSizeLimit(uint32_t /*new_length*/) {}
  virtual uint32_t GetSizeLimit() { return 0x7FFFFFFF; }
  // Told of every extent of file space taken (allocated) or given back. The
  // base only makes sure that the header's 256 bytes at mark 0 are reported
  // once per program run.
  virtual void AdjustSpace(uint32_t mark, uint32_t length, bool allocated);

  // --- The file ---
  // Names the store's file (a second stream while the main one is open:
  // the compaction target).
  void AttachFile(const std::string& path);
  // Creates the (secondary, else main) stream's file empty; the database ID
  // becomes time(). Answers 0; failures throw the file exception.
  virtual int CreateFile();
  // Opens the file (access bits of odb_file_stream.h; the engine uses read
  // and write, exclusive) and reads the header. Answers 0, the file
  // exception's code for a header that cannot be read (the stream is then
  // closed), 12 for memory, "unkn" for anything else. A failure of the
  // file's own open (missing file, refused exclusive open: EAGAIN) passes out
  // as the file exception.
  virtual int Open(uint32_t access, bool create);
  // When open: ReleaseObjects, close the main stream, drop the secondary
  // stream and reset the header fields. Answers 0.
  virtual int Close(int mode);
  void Flush(bool hard) override;
  virtual void DeleteFile();
  virtual bool FileExists();
  std::string GetPath();
  bool IsOpen();
  bool IsReadOnly();
  // The logical length (256 without a stream) and the size on disk.
  uint32_t GetLength();
  uint32_t GetFileLength();
  // Sets the logical length (cutting the file at once during a commit);
  // marks the header dirty.
  virtual void SetLength(uint32_t length);
  void ReleaseObjects();
  // Use count; the last Release acts on `mode` (or the default close mode):
  // 4 commits (with 8 compacting), 1 closes, 3 deletes the store. Answers
  // true when the store was deleted.
  void AddRef() { ++m_useCount; }
  bool Release(int mode);

  // --- COdbStoreBase ---
  COdbContainerStream* GetMainStream() override;
  COdbContainerStream* GetMemberStream() override;
  const COdbFileFormat* GetFileFormat() override;
  void SetDirtyState(COdbPersist* object, int state) override;
  uint32_t AllocateSpace(uint32_t length) override;
  void FreeSpace(uint32_t mark, uint32_t length) override;
  uint32_t TakeExtent(uint32_t length, uint32_t mark_limit, bool exact) override;
  void FreeSpaceDeferred(uint32_t mark, uint32_t length) override;
  int32_t AllocateIDs(int32_t count) override;
  int32_t GetVersionMode() override { return m_versionMode; }
  void AddObject(COdbPersist* object, int32_t second, int32_t third) override;
  void RemoveObject(COdbPersist* object, int32_t second) override;
  int FindIndexSlot(int32_t class_id, uint32_t key_tag) override;
  COdbPersist* FindBySelect(int32_t class_id, COdbSelect* select, bool with_subclasses,
                            OdbApplyFunction function, intptr_t argument, int32_t w) override;
  void LowerDirtyCount() override { --m_dirtyCount; }
  bool PurgeMemory(size_t bytes_needed) override;

  // --- Containers (other stores that this store's objects refer to) ---
  // This store's own location (its main stream's), when streams name their
  // files with container locations (OdbInstallFileLocations); else null.
  // No reference for the caller.
  COdbContainerLocation* GetLocation();
  // The stored location under which this store knows `store`: found among
  // its location objects, or else a copy of that store's location added to
  // this store. Null for null, for this store, or for a store without a
  // container location.
  COdbRefPtr<COdbContainerLocation> LocationOf(COdbObjectStore* store);
  COdbPersist* KnownLocationOf(COdbStoreBase* store) override;
  // Adds an object that another store holds to this store's indexes (by ID
  // only: it keeps its place in its own file) and records that store in the
  // container cache. An object of this store is added as by AddObject.
  // REQUIRES: the object has its ID.
  void AddForeignObject(COdbPersist* object);
  // The container cache, sorted by container id (the location's ID in this
  // store). RetainContainer adds a use (an entry with use 1 when new);
  // GetContainer answers the location with a reference added (loading it,
  // and making an entry without uses, when needed), or null; ReleaseContainer
  // drops a use; DropUnusedContainers lets go of the objects of the entries
  // without uses. At most eight entries stay: a new one evicts the first
  // entry without object, else the first without uses; when every entry is
  // in use the cache grows rather than drop a container still in use.
  void RetainContainer(COdbContainerLocation* location);
  COdbRefPtr<COdbContainerLocation> GetContainer(int32_t id);
  void ReleaseContainer(int32_t id);
  void DropUnusedContainers();
  // The default container of new objects: for class 0 this store's own
  // location reference (null or this store clears it), else the class's
  // default container (deep: and of every class below it). The other
  // store's location is stored in this store when it is not yet.
  void SetDefaultContainer(COdbObjectStore* store, int32_t class_id, bool deep);
  // The store in which new objects of the class live, opened (made and
  // created when needed) through its location: for 0 the location
  // reference's, for a class its default container's, else the location
  // reference's. Null when that is empty or the container is refused. No
  // reference for the caller.
  COdbStoreBase* GetClassStore(int32_t class_id) override;
  // Visits the entries of one descriptor's tree of the class (deep: and of
  // every class below it) from `start` (null: the first); a shared store
  // operation. The first non-zero answer of `function`, or 0.
  intptr_t FindInStore(COdbPersist* start, int32_t class_id, int descriptor, bool deep,
                       OdbNodeVisitor function, intptr_t argument);
  // Uses of the entry for `id`, or -1 without one.
  int32_t ContainerUses(int32_t id) const;
  size_t GetContainerCount() const { return m_containers.size(); }
  // The first open store whose location names the same container as
  // `location`, with its use count raised (the caller Releases it); null
  // when none.
  static COdbObjectStore* FindStoreForLocation(COdbLocation& location);

  // --- Objects ---
  // Drops only this store's index entries of the object (an object that
  // another store holds); the object and its file space are left alone.
  void RemoveIndexEntry(COdbPersist* object, int32_t second);
  // A cursor over the objects of the class (and its subclasses when deep)
  // that `select` accepts (null: all), in `direction` (1 ascending). The
  // select is not owned and must outlive the cursor.
  std::unique_ptr<COdbObjectCursor> NewObjectCursor(int32_t class_id, COdbSelect* select,
                                                    bool deep, int a, int direction);
  // A cursor over the same objects, ordered by the part `key_tag`. When the
  // class has no index on that key, a temporary query (never stored: it
  // gets no file space) is filled and walked; it is handed over through
  // `query_out` when given, else the store keeps it until its objects are
  // released. Fails with "unkn" when the class has no such part or no index
  // class serves its value type. REQUIRES: the cursor is deleted before
  // the query and before the store closes.
  std::unique_ptr<COdbNodeCursor> SelectObjects(uint32_t key_tag, int32_t class_id,
                                                COdbRefPtr<COdbQuery>* query_out,
                                                COdbSelect* select, bool deep, int a,
                                                int direction);
  int32_t CountObjects(int32_t class_id, bool deep);
  void ClearTransient(int force);
  // Marks the class's objects to be dropped at every open.
  void SetClearAtOpen(int32_t class_id, uint32_t flag);
  // Applies `function` over the class-index tree, then the free-list tree
  // (loading each root first when `load`); the first non-zero answer.
  intptr_t VisitNodes(OdbApplyFunction function, intptr_t a, bool load, intptr_t c);
  // Brings the stored indexes of every class in line with the class
  // registry (new indexes are built from the objects, dropped ones
  // removed), between the application's notifications 0x200 and 0x201.
  void UpdateIndexes();
  // Copies every object into `other` (an open, empty store), which is then
  // committed: the fast compaction. Objects keep their IDs; the bytes of
  // their sequences are copied block by block.
  void CopyObjectsTo(COdbObjectStore& other);
  // Writes every change (Commit steps below). `compact` 1 compacts: in
  // place, or into the secondary stream when one is attached and open.
  // Nothing happens on a closed or read-only store or inside a commit.
  // A failure passes out as the store's exception, with the lock, flags and
  // working values restored. A failed write or fsync fails the file stream:
  // every later commit raises that error, writing nothing, until the store
  // is closed and opened again; reads go on.
  virtual void Commit(int compact, int second, COdbTransaction* change_set);
  // Drops every unsaved change: the change set reverts its objects (or the
  // objects are released), then the length and the header (with the free
  // list) are read again from the file.
  virtual void Revert(int a, COdbTransaction* change_set);
  bool IsDirty() const { return m_headerDirty || m_dirtyCount > 0; }

  // --- Roots ---
  // The free-list root, loaded from its mark when `load`. No reference for
  // the caller.
  COdbNodeBase* GetFreeList(bool load);
  void SetFreeList(COdbNodeBase* node);
  // The class-index root, loaded from its mark, or with `create` a new
  // empty class leaf with file space. No reference for the caller.
  COdbNodeBase* GetClassIndex(bool create) override;
  // Installs a root a tree operation answered; an empty node without
  // `keep_empty` (flag) is removed from the file and dropped.
  void SetClassIndex(COdbNodeBase* node, int keep_empty) override;

  // --- COdbClassIndexHost ---
  // Adds the class's entry; the store counts it and marks its header dirty.
  void AddClass(COdbPersistClassInfo* info) override;
  COdbRWLock* GetRWLock() override { return &m_lock; }
  void CommonExit() override;
  // An object committed first at every commit (null: none). Held.
  void SetRootObject(COdbPersist* object) override { m_rootObject = object; }
  COdbPersist* GetRootObject() override { return m_rootObject.get(); }
  bool IsIndexBusy() override { return m_indexBusy; }
  COdbDeferred* SwapCurrentDeferred(COdbDeferred* operation) override {
    return std::exchange(m_currentDeferred, operation);
  }
  void AdjustPendingAdds(int delta) override { m_pendingAdds += delta; }
  void AdjustPendingRemoves(int delta) override { m_pendingRemoves += delta; }

  // --- Header fields ---
  uint32_t GetCreator() const { return m_creator; }
  uint32_t GetVersion() const { return m_version; }
  int32_t GetNextObjectID() const { return m_nextId; }
  int32_t GetDatabaseID() const { return m_databaseId; }
  int32_t GetClassCount() const { return m_classCount; }
  uint32_t GetFreeListMark() const { return m_freeListMark; }
  uint32_t GetClassIndexMark() const { return m_classIndexMark; }
  bool IsHeaderDirty() const { return m_headerDirty; }
  void SetHeaderDirty() { m_headerDirty = true; }
  bool IsCreated() const { return m_created; }
  bool IsCommitting() const { return m_committing; }
  int32_t GetDirtyCount() const { return m_dirtyCount; }
  int32_t* DirtyCountField() { return &m_dirtyCount; }
  void SetAutoCommit(int16_t allowed) { m_autoCommit = allowed; }
  int16_t GetAutoCommit() const { return m_autoCommit; }
  void SetClearOnOpen(bool on) { m_clearOnOpen = on; }
  void SetConvertOnOpen(bool on) { m_convertOnOpen = on; }
  void SetDefaultCloseMode(int16_t mode) { m_defaultCloseMode = mode; }
  int GetPendingFrees() const { return m_pendingFrees; }
  COdbTransaction* GetChangeSet() const { return m_topChangeSet.get(); }
  COdbRWLock& GetLock() { return m_lock; }
  COdbBitLock& GetLoadLock() { return m_loadLock; }

  // Runs queued deferred frees; `limit` < 0 until none is pending (a few
  // may stay queued while another thread blocks the store).
  void RunDeferredFrees(int limit);
  int GetPendingAdds() const { return m_pendingAdds; }
  int GetPendingRemoves() const { return m_pendingRemoves; }
  // The clock for database IDs; tests replace it (null restores time()).
  static void SetClockForTesting(int32_t (*clock)());
  // The ADJUST-once flag of the program run, for tests.
  static void ResetHeaderSpaceReportForTesting();

 protected:
  // The common frame of a store operation: takes the read/write lock
  // (shared or exclusive; a shared request of the exclusive owner is an
  // exclusive operation), makes the store current, and on exit from an
  // exclusive operation commits when auto-commit is allowed and memory is
  // above budget minus reserve, then runs AfterChange, then unlocks.
  class COperation {
   public:
    COperation(COdbObjectStore* store, int mode);
    ~COperation() noexcept(false);
    COperation(const COperation&) = delete;
    COperation& operator=(const COperation&) = delete;

   private:
    COdbObjectStore* m_store;
    COdbObjectStore* m_savedStore;
    int m_uncaught;
    // Last: taken after the fields above, given back first.
    COdbLockGuard m_lock;
  };

  // Reads the 256-byte header (every field checked against the file);
  // with `create`, a file too short for a header gives an empty store.
  void ReadHeader(bool create);
  // Writes the header's fields at offset 0 (inside a commit only).
  void WriteHeader();
  // After a commit: objects dirtied while it ran go to the change set.
  void RequeueDirtiedDuringCommit();
  void ConvertFormat();

 private:
  friend class COdbStoreSpaceHooks;
  // What an open takes from a file's header. A failed open puts back what
  // was there before it, so that a damaged header reaches no later file.
  struct CFileHeaderFields {
    uint32_t creator;
    uint32_t new_file_creator;
    uint32_t free_list_mark;
    uint32_t class_index_mark;
    int32_t class_count;
    int32_t next_id;
    int32_t database_id;
    uint32_t version;
  };
  CFileHeaderFields SaveFileHeaderFields() const;
  void RestoreFileHeaderFields(const CFileHeaderFields& fields);
  // Forgets the format record read from the header (and the stream's use
  // of it).
  void DropReadFormat();
  // The header reset of construction and Close.
  void ResetHeaderFields();
  COdbWinFileStream* TargetStream();
  COdbTransaction* EnsureChangeSet();
  void LoadRoot(uint16_t bit, int32_t class_id, uint32_t mark, COdbNodeBase** root);
  void ReleaseRoots();

  int m_closeMode = 0;
  bool m_clearOnOpen = true;
  bool m_headerDirty = false;
  bool m_committing = false;
  bool m_swapMode = false;
  bool m_indexBusy = false;
  bool m_runningDeferred = false;
  bool m_created = false;
  int16_t m_defaultCloseMode = 0;
  int16_t m_autoCommit = 0;
  int m_pendingFrees = 0;
  int m_pendingAdds = 0;
  int m_pendingRemoves = 0;
  COdbDeferred* m_currentDeferred = nullptr;
  int m_deferredNesting = 0;
  COdbNodeBase* m_freeList = nullptr;    // one reference
  COdbNodeBase* m_classIndex = nullptr;  // one reference
  uint32_t m_defaultLength = kOdbDefaultLength;
  int32_t m_dirtyCount = 0;
  int16_t m_useCount = 1;
  uint32_t m_creator = kOdbDefaultCreator;
  uint32_t m_newFileCreator = kOdbDefaultCreator;
  uint32_t m_freeListMark = 0;
  uint32_t m_classIndexMark = 0;
  int32_t m_classCount = 0;
  int32_t m_nextId = 1;
  int32_t m_databaseId = 0;
  uint32_t m_version = 0x501;
  std::unique_ptr<COdbWinFileStream> m_secondary;
  bool m_convertOnOpen = true;
  COdbRefPtr<COdbPersist> m_rootObject;
  int32_t m_versionMode = 0;
  std::unique_ptr<COdbWinFileStream> m_main;
  std::unique_ptr<COdbTransaction> m_topChangeSet;
  COdbTransaction* m_currentChangeSet = nullptr;
  COdbBitLock m_loadLock;
  COdbRWLock m_lock;
  // Frees that arrived while the free list was busy, when no application
  // queue (gOdbHookApp) takes them; run at commit and at the end of the
  // operations that free space.
  std::vector<std::unique_ptr<COdbDeferredFree>> m_deferredFrees;
  // Objects whose dirty state changed while a commit ran (one reference
  // each); they go back to the change set when the commit ends.
  std::vector<COdbRefPtr<COdbPersist>> m_dirtiedInCommit;
  // Temporary queries of SelectObjects that no caller took (one reference
  // each); in memory only.
  std::vector<COdbRefPtr<COdbPersist>> m_temporaries;
  struct ContainerEntry {
    int32_t uses = 0;
    int32_t id = 0;
    COdbRefPtr<COdbPersist> object;  // a COdbContainerLocation, or null
  };
  std::vector<ContainerEntry> m_containers;
  // Where new objects go when their class names no container (a stored
  // container location of this store); empty in this system.
  COdbSwizzler m_locationRef;
  // The format record read from the header (the shared records of the
  // application are never written into).
  std::unique_ptr<COdbFileFormat> m_readFormat;
};

#endif  // VT_OBJECTSTORE_STORE_ODB_OBJECT_STORE_H_
