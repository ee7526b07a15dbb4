// The store file and its commit. Lifetimes: the store owns its main stream,
// the secondary stream of a compaction into another file, its change sets
// and the deferred frees that arrived while the free list was busy; it holds
// one reference to each loaded root (free list, class index) and to the root
// object. Locks: every operation takes the store's read/write lock through
// COperation (exclusive for changes); Commit takes it exclusively for the
// whole write. Writes to the file happen only inside Commit: between commits
// allocations and frees change memory only (the logical length and the
// free-list nodes), and a commit ends with one hard flush of the target
// stream after its last write.
#include "objectstore/store/odb_object_store.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>

#include "objectstore/store/odb_change_set.h"
#include "objectstore/classindex/odb_class_index.h"
#include "objectstore/classindex/odb_class_index_node.h"
#include "objectstore/classindex/odb_class_search.h"
#include "objectstore/classindex/odb_consistency_pass.h"
#include "objectstore/store/odb_deferred.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/btree/odb_part_cursor.h"
#include "objectstore/store/odb_query.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/streams/odb_file_stream.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/objects/odb_kit_classes.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/store/odb_laundry.h"
#include "objectstore/store/odb_location.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/objects/odb_save_value.h"

namespace {

int32_t DefaultClock() { return static_cast<int32_t>(time(nullptr)); }
// Supplies the database ID of a newly created file, in seconds since the epoch by default. It is a
// replaceable function so that a test can fix the ID.
int32_t (*gClock)() = DefaultClock;
bool gHeaderSpaceReported = false;

// The caller's function of the FindBySelect under way: the class search
// visits (node, entry), the caller's function takes the entry's object.
OdbApplyFunction gFindFunction = nullptr;
intptr_t FindTrampoline(COdbNodeBase* node, int index, intptr_t context, intptr_t argument) {
  COdbPersist* object = node->GetEntryObject(index);
  return gFindFunction(object, index, context, argument);
}

uint32_t DefaultCreator(COdbStream* stream) {
  return gOdbHookApp != nullptr ? gOdbHookApp->DefaultCreator(stream) : kOdbDefaultCreator;
}

// An unchecked cast: the store must really be a COdbObjectStore. GetLock and AfterStep below go
// through OdbObjectStore instead and test its answer for null.
COdbObjectStore* AsStore(COdbStoreBase* store) { return static_cast<COdbObjectStore*>(store); }

// Makes `store` current for a scope.
class CCurrentStore {
 public:
  // Changes gOdbCurrentStore and nothing else: no lock is taken and no auto-commit or after-change
  // hook runs at the end, unlike with COperation. The previous store comes back when the scope
  // ends, so uses can nest.
  explicit CCurrentStore(COdbObjectStore* store) : m_saved(gOdbCurrentStore, store) {}

 private:
  COdbSaveValue<COdbObjectStore*> m_saved;
};

// Compares for equality, so a version lying between two known ones is refused as well.
bool IsKnownVersion(uint32_t version) {
  for (uint32_t known : {kOdbVersion200, kOdbVersion300, kOdbVersion301, kOdbVersion400,
                         kOdbVersion500, kOdbVersion501}) {
    if (version == known) return true;
  }
  return false;
}

void RegisterStoreClasses() {
  OdbRegisterKitClasses();
  // The inode class stands for the whole group of index classes: if it is already registered, the
  // group is not registered again when another store is made.
  if (COdbPersistClassInfo::FromID(kOdbClassInode) == nullptr) OdbRegisterIndexClasses();
  OdbRegisterFreeListClass();
  OdbRegisterLaundryClass();
  OdbRegisterClassIndexClasses();
  OdbRegisterQueryClass();
}

}  // namespace

// The store's side of the free list and of the nodes' root changes; one
// instance serves every COdbObjectStore.
class COdbStoreSpaceHooks final : public COdbSpaceHooks, public COdbNodeStoreHooks {
 public:
  uint32_t GetLogicalLength(COdbStoreBase* store) override { return AsStore(store)->GetLength(); }
  void SetLogicalLength(COdbStoreBase* store, uint32_t length) override {
    AsStore(store)->SetLength(length);
  }
  uint32_t GetSizeLimit(COdbStoreBase* store) override { return AsStore(store)->GetSizeLimit(); }
  void SizeLimitExceeded(COdbStoreBase* store, uint32_t new_length) override {
    AsStore(store)->OnSizeLimit(new_length);
  }
  void AdjustSpace(COdbStoreBase* store, uint32_t mark, uint32_t length, bool allocated) override {
    AsStore(store)->AdjustSpace(mark, length, allocated);
  }
  COdbNodeBase* GetFreeList(COdbStoreBase* store) override {
    return AsStore(store)->GetFreeList(true);
  }
  // With an application the free waits in its queue, and this store knows of it only through
  // m_pendingFrees. Without one it waits in m_deferredFrees. RunDeferredFrees and Commit therefore
  // have to look at both.
  void PostDeferredFree(std::unique_ptr<COdbDeferredFree> operation) override {
    if (gOdbHookApp != nullptr) {
      gOdbHookApp->PostDeferred(std::make_unique<COdbDeferredFreeOperation>(std::move(operation)));
      return;
    }
    AsStore(operation->GetStore())->m_deferredFrees.push_back(std::move(operation));
  }
  void AdjustPendingFrees(COdbStoreBase* store, int delta) override {
    AsStore(store)->m_pendingFrees += delta;
  }
  bool IsExclusiveBlocked(COdbStoreBase* store) override {
    return AsStore(store)->m_lock.IsHeldByOther(kOdbLockExclusive);
  }
  void SetFreeList(COdbStoreBase* store, COdbNodeBase* root) override {
    AsStore(store)->SetFreeList(root);
  }
  void SetClassIndex(COdbStoreBase* store, COdbNodeBase* root, int flag) override {
    AsStore(store)->SetClassIndex(root, flag);
  }
  // Cursor steps read under the store's read/write lock and end like any
  // store operation with the after-change hook.
  COdbRWLock* GetLock(COdbStoreBase* store) override {
    COdbObjectStore* object_store = OdbObjectStore(store);
    return object_store != nullptr ? &object_store->GetLock() : nullptr;
  }
  void AfterStep(COdbStoreBase* store) override {
    COdbObjectStore* object_store = OdbObjectStore(store);
    if (object_store != nullptr && object_store->WantsAfterChange()) object_store->AfterChange();
  }
};

// What container locations ask of the store layer: the ring of open stores,
// making, opening and letting go of a store.
class COdbStoreContainerHooks final : public COdbContainerHooks {
 public:
  COdbStoreBase* FindOpenStore(COdbContainerLocation& location) override {
    return COdbObjectStore::FindStoreForLocation(location);
  }
  COdbStoreBase* NewStore(COdbContainerLocation& location) override {
    const std::string path = location.GetPath();
    if (path.empty()) return nullptr;
    // Owned here until release(), so an exception while attaching the file or setting the close
    // mode deletes the store. The file is neither created nor opened yet; CreateStoreFile and
    // OpenStore do that.
    auto store = std::make_unique<COdbObjectStore>();
    store->AttachFile(path);
    // The location is the store's only holder: its last release writes,
    // closes and deletes it.
    store->SetDefaultCloseMode(kOdbReleaseCommit | kOdbReleaseDelete);
    return store.release();
  }
  void RetainStore(COdbStoreBase* store) override { AsStore(store)->AddRef(); }
  void ReleaseStore(COdbStoreBase* store, int16_t close_mode) override {
    AsStore(store)->Release(close_mode);
  }
  int32_t GetDatabaseID(COdbStoreBase* store) override { return AsStore(store)->GetDatabaseID(); }
  bool FileExists(COdbStoreBase* store) override { return AsStore(store)->FileExists(); }
  void CreateStoreFile(COdbStoreBase* store) override { AsStore(store)->CreateFile(); }
  bool IsOpen(COdbStoreBase* store) override { return AsStore(store)->IsOpen(); }
  // Open reports some failures by throwing and others by its answer. This turns the second kind
  // into exceptions, so the caller has one way of failure to handle.
  void OpenStore(COdbStoreBase* store, uint32_t access) override {
    const int rc = AsStore(store)->Open(access, true);
    if (rc != 0) ThrowIfOSError(rc);
  }
};

namespace {
COdbStoreSpaceHooks gStoreHooks;
COdbStoreContainerHooks gContainerHooks;
}

// ---------------------------------------------------------------------------
// Operation frame

COdbObjectStore::COperation::COperation(COdbObjectStore* store, int mode)
    : m_store(store), m_savedStore(gOdbCurrentStore), m_uncaught(std::uncaught_exceptions()),
      m_lock(store->m_lock, mode) {
  // Set after the lock is held. If the wait throws, the destructor does not run, so the current
  // store must still be the caller's at that point.
  gOdbCurrentStore = store;
}

// The lock is given back after this body, also when its commit throws.
COdbObjectStore::COperation::~COperation() noexcept(false) {
  gOdbCurrentStore = m_savedStore;
  // The mode tested is the one taken: a shared operation inside an exclusive hold counts as
  // exclusive here. A higher exception count than at the start means this scope is being unwound,
  // and a commit that threw now would end the program. Comparing with the saved count, not with 0,
  // keeps operations working that run inside another unwinding.
  if (m_lock.Mode() != kOdbLockExclusive || std::uncaught_exceptions() != m_uncaught) return;
  // The test is for exactly 1, so ConvertFormat can hold commits back by setting 2.
  if (m_store->m_autoCommit == 1 && gOdbMemoryUsed + gOdbMemoryReserve > gOdbMemoryBudget) {
    m_store->Commit(0, 1, nullptr);
  }
  if (m_store->WantsAfterChange()) m_store->AfterChange();
}

// ---------------------------------------------------------------------------
// Construction and header fields

COdbObjectStore::COdbObjectStore() {
  RegisterStoreClasses();
  // Hooks are installed only where none are present, so hooks set earlier by someone else stay in
  // force. The destructor likewise removes only the ones that belong to this code.
  if (gOdbSpaceHooks == nullptr) gOdbSpaceHooks = &gStoreHooks;
  if (gOdbNodeStoreHooks == nullptr) gOdbNodeStoreHooks = &gStoreHooks;
  if (gOdbContainerHooks == nullptr) gOdbContainerHooks = &gContainerHooks;
  ResetHeaderFields();
}

// Asks for no commit: ReleaseObjects drops the change sets, so changes that must survive have to
// be committed before, as Release does when its mode says so.
COdbObjectStore::~COdbObjectStore() {
  try {
    ReleaseObjects();
  } catch (...) {
    // A destructor cannot report; the objects are let go below anyway.
  }
  // What is still queued for this store (ReleaseObjects stopped half-way,
  // or a free stayed blocked) would name it once it is gone.
  if (gOdbHookApp != nullptr) gOdbHookApp->DropDeferredOf(this);
  m_deferredFrees.clear();
  m_dirtiedInCommit.clear();
  m_topChangeSet.reset();
  ReleaseRoots();
  m_rootObject.Release();
  m_locationRef.ReleaseObject();
  m_containers.clear();
  m_secondary.reset();
  m_main.reset();
  // A store that is its own successor is the last one in the ring. With other stores still alive
  // the shared hooks must stay, as those stores work through them.
  if (NextStore() == this) {
    if (gOdbSpaceHooks == &gStoreHooks) gOdbSpaceHooks = nullptr;
    if (gOdbNodeStoreHooks == &gStoreHooks) gOdbNodeStoreHooks = nullptr;
    if (gOdbContainerHooks == &gContainerHooks) gOdbContainerHooks = nullptr;
  }
}

// Brings the store to its closed state, both at construction and at the end of Close. The main
// stream and its path are left alone, so a closed store can be opened again without attaching its
// file anew.
void COdbObjectStore::ResetHeaderFields() {
  m_closeMode = 0;
  m_headerDirty = false;
  m_committing = false;
  m_swapMode = false;
  m_indexBusy = false;
  m_runningDeferred = false;
  m_created = false;
  m_defaultCloseMode = 0;
  m_autoCommit = 0;
  m_topChangeSet.reset();
  m_currentChangeSet = nullptr;
  m_dirtyCount = 0;
  ReleaseRoots();
  m_freeListMark = 0;
  m_classIndexMark = 0;
  m_classCount = 0;
  m_versionMode = 0;
  m_secondary.reset();
  m_defaultLength = kOdbDefaultLength;
  m_clearOnOpen = true;
  m_nextId = 1;
  m_convertOnOpen = true;
  m_version = kOdbVersion501;
  m_creator = kOdbDefaultCreator;
  m_newFileCreator = kOdbDefaultCreator;
  m_readFormat.reset();
  m_locationRef.RefreshID();
  m_locationRef.ReleaseObject();
  m_locationRef.SetIDField(0);
  m_containers.clear();
}

// Each field is cleared before its reference is released, so anything that runs during the release
// finds no root and not one that is going away. The class ID is set to that of the tree being
// released.
void COdbObjectStore::ReleaseRoots() {
  CCurrentStore current(this);
  if (COdbNodeBase* root = std::exchange(m_freeList, nullptr)) {
    COdbClassIDScope class_id(kOdbClassFreeList);
    root->ReleaseRef();
  }
  if (COdbNodeBase* root = std::exchange(m_classIndex, nullptr)) {
    COdbClassIDScope class_id(kOdbClassClass);
    root->ReleaseRef();
  }
}

void COdbObjectStore::SetClockForTesting(int32_t (*clock)()) {
  gClock = clock != nullptr ? clock : DefaultClock;
}

void COdbObjectStore::ResetHeaderSpaceReportForTesting() { gHeaderSpaceReported = false; }

void COdbObjectStore::AdjustSpace(uint32_t /*mark*/, uint32_t /*length*/, bool /*allocated*/) {
  if (gHeaderSpaceReported) return;
  gHeaderSpaceReported = true;
  AdjustSpace(0, kOdbHeaderSize, true);
}

// ---------------------------------------------------------------------------
// The file

void COdbObjectStore::AttachFile(const std::string& path) {
  // The first path becomes the main file. While the main file is open, a different path creates
  // the secondary stream, which turns the next commit into a full copy: with A open, attaching B
  // makes B the target, and attaching C after that redirects the same secondary to C. If the main
  // file is closed, it simply takes the new path.
  if (m_main == nullptr) {
    m_main = std::make_unique<COdbWinFileStream>(this);
    m_main->SetPath(path);
    return;
  }
  if (m_secondary != nullptr) {
    if (m_secondary->GetPath() != path) m_secondary->SetPath(path);
    return;
  }
  if (m_main->GetPath() == path) return;
  if (m_main->IsOpen()) {
    m_secondary = std::make_unique<COdbWinFileStream>(this);
    m_secondary->SetPath(path);
    return;
  }
  m_main->SetPath(path);
}

int COdbObjectStore::CreateFile() {
  COdbWinFileStream* stream = m_secondary ? m_secondary.get() : m_main.get();
  if (stream == nullptr) ThrowOSError(ENOENT, "File create failed!");
  stream->Create();
  // Tells Open that a file shorter than a header is a new store to lay out. Open clears the flag
  // once the main file has opened successfully.
  m_created = true;
  m_databaseId = gClock();
  return 0;
}

bool COdbObjectStore::FileExists() { return m_main != nullptr && m_main->FileExists(); }

void COdbObjectStore::DeleteFile() {
  if (m_main != nullptr) m_main->DeleteFile();
}

std::string COdbObjectStore::GetPath() { return m_main ? m_main->GetPath() : std::string(); }
bool COdbObjectStore::IsOpen() { return m_main != nullptr && m_main->IsOpen(); }
// With a secondary stream present it alone decides, since commits write there. A store without a
// stream counts as read-only.
bool COdbObjectStore::IsReadOnly() {
  if (m_secondary) return m_secondary->IsReadOnly();
  if (m_main) return m_main->IsReadOnly();
  return true;
}

uint32_t COdbObjectStore::GetLength() { return m_main ? m_main->GetLength() : m_defaultLength; }
uint32_t COdbObjectStore::GetFileLength() {
  return m_main ? m_main->GetFileLength() : kOdbHeaderSize;
}

// The second argument is true only within a commit, when the file itself may be resized. At other
// times just the logical length moves and the file catches up at the next commit. A store without
// a file keeps the length in m_defaultLength.
void COdbObjectStore::SetLength(uint32_t length) {
  if (m_main) {
    m_main->SetLength(length, m_committing);
  } else {
    m_defaultLength = length;
  }
  m_headerDirty = true;
}

void COdbObjectStore::Flush(bool hard) {
  if (m_secondary) {
    m_secondary->Flush(hard);
  } else if (m_main) {
    m_main->Flush(hard);
  }
}

COdbContainerStream* COdbObjectStore::GetMainStream() { return m_main.get(); }
COdbContainerStream* COdbObjectStore::GetMemberStream() { return m_secondary.get(); }
COdbWinFileStream* COdbObjectStore::TargetStream() {
  return m_secondary ? m_secondary.get() : m_main.get();
}

const COdbFileFormat* COdbObjectStore::GetFileFormat() {
  if (m_secondary && m_secondary->GetWriteFormat()) return m_secondary->GetWriteFormat();
  if (m_main) {
    if (m_main->GetWriteFormat() == nullptr) {
      m_main->SetWriteFormat(OdbGetFileFormat(m_main.get(), true, m_version, DefaultCreator(m_main.get())));
    }
    return m_main->GetWriteFormat();
  }
  return OdbGetFileFormat(nullptr, false, m_version, m_creator);
}

// Failures come out in two ways. Those of opening the stream itself pass out as exceptions; those
// found afterwards in the main file, such as a bad header, are returned as an error number. 0
// means the store is open.
int COdbObjectStore::Open(uint32_t access, bool create) {
  int answer = 0;
  m_newFileCreator = DefaultCreator(m_main.get());
  {
    COperation operation(this, kOdbLockExclusive);
    // Prepares the file a compaction will write to. It is emptied, and the store's trees are
    // converted to its format while the main stream stays open as the source.
    if (m_secondary) {
      m_secondary->Open(access);
      m_secondary->SetLength(0, true);
      if (m_secondary->GetWriteFormat() == nullptr) {
        m_secondary->SetWriteFormat(
            OdbGetFileFormat(m_secondary.get(), true, m_version, DefaultCreator(m_secondary.get())));
      }
      m_secondary->SetReadFormat(m_secondary->GetWriteFormat());
      ConvertFormat();
      return 0;
    }
    if (m_main == nullptr) ThrowOSError(ENOENT, "File open failed!");
    // Space may have been allocated before the file was opened. The logical length reached so far
    // is noted here because opening the file replaces it.
    const uint32_t noted = m_main->GetLength();
    m_main->Open(access);  // its failures pass out
    try {
      if (m_created && m_main->GetLength() < kOdbHeaderSize) {
        if (!create) ThrowIfOSError(kOdbErrCompat);
        m_main->SetLength(0, true);
        // The file itself was just cut to 0; this call sets only the logical length. It restores
        // the noted length, raised to the header size if it was smaller, so that no later
        // allocation can land inside the header.
        m_main->SetLength(noted < kOdbHeaderSize ? kOdbHeaderSize : noted, false);
        if (m_main->GetWriteFormat() == nullptr) {
          m_main->SetWriteFormat(OdbGetFileFormat(m_main.get(), true, m_version, DefaultCreator(m_main.get())));
        }
        m_main->SetReadFormat(OdbGetFileFormat(m_main.get(), false, m_version, m_creator));
        if (m_main->GetReadFormat() == nullptr || m_main->GetWriteFormat() == nullptr) {
          ThrowIfOSError(kOdbErrNoFormat);
        }
        m_headerDirty = true;
        ConvertFormat();
      } else {
        ReadHeader(create);
        // Converts an existing file to the current write format when that is wanted and the file
        // can be written. Otherwise the write format is chosen for the version found and the trees
        // stay as they are.
        if (m_convertOnOpen && !IsReadOnly()) {
          if (m_main->GetWriteFormat() == nullptr) {
            m_main->SetWriteFormat(
                OdbGetFileFormat(m_main.get(), true, m_version, DefaultCreator(m_main.get())));
          }
          ConvertFormat();
        } else {
          m_main->SetWriteFormat(OdbGetFileFormat(m_main.get(), true, m_version, m_newFileCreator));
        }
      }
      // Not forced: a forced pass walks every object of every class, so the
      // open would read the whole file (and fail on any damaged record).
      // Temporary queries are never stored, so there is nothing for it to
      // remove; callers that want the forced pass ask for it.
      if (m_clearOnOpen) ClearTransient(0);
    } catch (const CFileException& e) {
      answer = e.m_osError != 0 ? e.m_osError : kOdbErrUnknown;
    } catch (const CMemoryException&) {
      answer = ENOMEM;
    } catch (...) {
      answer = kOdbErrUnknown;
    }
    // The write buffer is dropped before closing, so a file that could not be opened as a store
    // does not receive half-made contents. The roots go first because they may come from the
    // rejected header.
    if (answer != 0) {
      ReleaseRoots();
      try {
        m_main->ReleaseWriteBuffer();
        m_main->Close();
      } catch (...) {
        // Closing a file that failed to open as a store loses nothing.
      }
    }
  }
  // Kept after a failure, so another attempt still treats the short file as a new store and not as
  // a damaged one.
  if (answer == 0) m_created = false;
  return answer;
}

void COdbObjectStore::ReadHeader(bool create) {
  COdbContainerStream& stream = *m_main;
  bool from_file = false;
  if (IsOpen() && stream.GetLength() >= kOdbHeaderSize) {
    // Discards buffered data so that the header comes from the file. Revert relies on this to get
    // back the last committed values.
    stream.ReleaseReadBuffer();
    stream.SetMark(0);
    m_creator = stream.ReadULong(OdbFourCC("crea"));
    m_freeListMark = stream.ReadULong(OdbFourCC("free"));
    m_classIndexMark = stream.ReadULong(OdbFourCC("clix"));
    m_classCount = stream.ReadLong(OdbFourCC("ccnt"));
    m_nextId = stream.ReadLong(OdbFourCC("next"));
    m_version = stream.ReadULong(OdbFourCC("vers"));
    // A value with kOdbVersion301 in its upper 16 bits is taken as that version; the exact
    // comparison below would otherwise refuse it.
    if ((m_version >> 16) == kOdbVersion301) m_version = kOdbVersion301;
    // A version this store does not know has a layout it cannot read, and a
    // read-write open would rewrite it (losing its database ID): refused
    // before anything else is taken from the header.
    if (!IsKnownVersion(m_version)) ThrowIfOSError(kOdbErrCompat);
    from_file = true;
  } else {
    if (!create) ThrowIfOSError(kOdbErrCompat);
    m_creator = m_newFileCreator = DefaultCreator(&stream);
    m_freeListMark = m_classIndexMark = 0;
    m_classCount = 0;
    m_nextId = 1;
    if (stream.GetReadFormat() == nullptr) {
      stream.SetReadFormat(OdbGetFileFormat(&stream, false, m_version, m_creator));
    }
    if (stream.GetReadFormat() == nullptr) ThrowIfOSError(kOdbErrNoFormat);
    stream.SetLength(stream.GetReadFormat()->header_size, false);
  }
  ReleaseRoots();
  m_headerDirty = false;
  if (!from_file) return;
  // The roots must be stretches of this file; anything else is damage.
  const uint32_t length = stream.GetLength();
  // A mark of 0 means that the tree has no root and passes. Any other mark must lie past the
  // header, on a granule boundary and before the end, or loading the root would read something
  // that is not a node.
  for (uint32_t mark : {m_freeListMark, m_classIndexMark}) {
    if (mark != 0 && (mark < kOdbHeaderSize || mark % kOdbGranule != 0 || mark >= length)) {
      ThrowIfOSError(kOdbErrCompat);
    }
  }
  // AddObject takes ID 0 for an object that has none yet, so a counter below 1 could hand out an
  // ID that means nothing.
  if (m_nextId < 1 || m_classCount < 0) ThrowIfOSError(kOdbErrCompat);
  uint16_t mark_width = 4;
  if (m_version >= kOdbVersion500) {
    mark_width = stream.ReadUShort(OdbFourCC("mkwd"));
    // Marks are held in 32 bits here. A file with wider marks is accepted as long as its length
    // still fits in that range, and the extra header bytes are stepped over to reach the database
    // ID.
    if (mark_width > 4) {
      if (stream.GetFileLength() >= 0xFFFFFFFFu) ThrowIfOSError(kOdbErrCompat);
      uint8_t skip[kOdbHeaderWideMarkShift];
      stream.ReadBytes(skip, sizeof skip, OdbFourCC("pad "));
    }
    m_databaseId = stream.ReadLong(OdbFourCC("dbid"));
  }
  const COdbFileFormat* shared = OdbGetFileFormat(&stream, false, m_version, m_creator);
  if (shared == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  if (m_version >= kOdbVersion500) {
    // A private copy, because ReadRecord replaces its values with those of the file, and the
    // shared format must not change for other stores.
    m_readFormat = std::make_unique<COdbFileFormat>(*shared);
    m_readFormat->ReadRecord(stream);
    // The record must end within the header and agree with the mark width read just before. The ID
    // and tag widths must be 4, the size this store works with.
    if (stream.GetMark() > m_readFormat->header_size ||
        m_readFormat->header_size > kOdbHeaderSize || m_readFormat->mark_width != mark_width ||
        m_readFormat->id_width != 4 || m_readFormat->tag_width != 4) {
      ThrowIfOSError(kOdbErrCompat);
    }
    stream.SetReadFormat(m_readFormat.get());
  } else {
    stream.SetReadFormat(shared);
  }
  stream.ReleaseReadBuffer();
  COdbFreeList::AccountUsedSpace(this, kOdbHeaderSize);
}

// Must write the same fields in the same order and widths as ReadHeader takes them. Creator and
// version come from the write format, not from m_creator and m_version, so a conversion reaches
// the file here. The version has to come before the fields that depend on it. Clearing
// m_headerDirty last leaves it set if a write throws.
void COdbObjectStore::WriteHeader() {
  COdbContainerStream& stream = *m_main;
  const COdbFileFormat* format = stream.GetWriteFormat();
  if (format == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  stream.SetMark(0);
  stream.WriteULong(format->creator, OdbFourCC("crea"));
  stream.WriteULong(m_freeListMark, OdbFourCC("free"));
  stream.WriteULong(m_classIndexMark, OdbFourCC("clix"));
  stream.WriteLong(m_classCount, OdbFourCC("ccnt"));
  stream.WriteLong(m_nextId, OdbFourCC("next"));
  stream.WriteULong(format->version, OdbFourCC("vers"));
  if (format->version >= kOdbVersion500) {
    stream.WriteUShort(format->mark_width, OdbFourCC("mkwd"));
    if (format->mark_width > 4) {
      const uint8_t zeros[kOdbHeaderWideMarkShift] = {};
      stream.WriteBytes(zeros, sizeof zeros, OdbFourCC("pad "));
    }
    stream.WriteLong(m_databaseId, OdbFourCC("dbid"));
    format->WriteRecord(stream);
  }
  m_headerDirty = false;
}

// Uncommitted changes are dropped, not written, so a caller that wants them commits first. A mode
// other than 0 makes ReleaseObjects skip the memory purge and the release of the roots;
// ResetHeaderFields releases the roots in either case.
int COdbObjectStore::Close(int mode) {
  if (!IsOpen()) return 0;
  m_closeMode = mode;
  {
    // A failed file takes no more commits, so closing it tries none (the
    // operation frame's auto-commit would raise the failure again).
    const bool failed = m_main->GetFailure() != 0 || TargetStream()->GetFailure() != 0;
    COdbSaveValue<int16_t> auto_commit(m_autoCommit, failed ? int16_t{0} : m_autoCommit);
    ReleaseObjects();
  }
  m_main->Close();
  m_secondary.reset();
  ResetHeaderFields();
  return 0;
}

// The transient objects and waiting frees are handled first, while the trees are still loaded.
// Dropping the top change set then discards all uncommitted changes. With close mode 0 the roots
// and unused containers go as well and are loaded again on demand, which is why Revert can call
// this on its own.
void COdbObjectStore::ReleaseObjects() {
  if (IsOpen() && m_clearOnOpen) ClearTransient(0);
  RunDeferredFrees(-1);
  m_temporaries.clear();
  m_topChangeSet.reset();
  m_currentChangeSet = nullptr;
  m_dirtyCount = 0;
  COperation operation(this, kOdbLockExclusive);
  if (m_closeMode == 0) {
    PurgeMemory(gOdbMemoryBudget);
    ReleaseRoots();
    m_locationRef.ReleaseObject();
    DropUnusedContainers();
  }
}

bool COdbObjectStore::Release(int mode) {
  // Only the last release acts. A mode of 0 selects the store's default close mode. The commit
  // comes before the close, because closing discards what is uncommitted.
  if (--m_useCount >= 1) return false;
  const int act = mode != 0 ? mode : m_defaultCloseMode;
  if ((act & kOdbReleaseCommit) != 0) Commit((act & kOdbReleaseCompact) != 0 ? 1 : 0, 1, nullptr);
  if ((act & kOdbReleaseClose) != 0) Close(0);
  // Compares against the whole mask, so a mode that shares just some of its bits does not delete
  // the store. After an answer of true the pointer must not be used again.
  if ((act & kOdbReleaseDelete) == kOdbReleaseDelete) {
    delete this;
    return true;
  }
  return false;
}

// Returns the first ID of a run: with m_nextId at 10, a count of 3 gives 10 to 12 and leaves 13.
// The header is marked dirty because a counter that did not reach the file would give out the same
// IDs after reopening.
int32_t COdbObjectStore::AllocateIDs(int32_t count) {
  const int32_t id = m_nextId;
  m_nextId += count;
  m_headerDirty = true;
  return id;
}

// ---------------------------------------------------------------------------
// Change tracking

COdbTransaction* COdbObjectStore::EnsureChangeSet() {
  if (m_topChangeSet == nullptr) {
    m_topChangeSet = std::make_unique<COdbTransaction>(this, 0, nullptr, 0);
    m_currentChangeSet = m_topChangeSet.get();
  }
  return m_currentChangeSet;
}

void COdbObjectStore::SetDirtyState(COdbPersist* object, int state) {
  CCurrentStore current(this);
  if (m_committing) {
    object->SetDirtyBits(state);
    // Recorded, so that a change made after the object's write in this
    // commit is not lost: it goes to the change set when the commit ends.
    if (state != kOdbClean &&
        std::none_of(m_dirtiedInCommit.begin(), m_dirtiedInCommit.end(),
                     [object](const COdbRefPtr<COdbPersist>& p) { return p.get() == object; })) {
      m_dirtiedInCommit.emplace_back(object);
    }
    return;
  }
  EnsureChangeSet()->AddDirty(object, state);
}

// Runs after m_committing is off again. The list is moved out first, so changes recorded meanwhile
// go to a fresh list and do not disturb the loop. An object that was written after its late change
// is clean by now and is skipped.
void COdbObjectStore::RequeueDirtiedDuringCommit() {
  std::vector<COdbRefPtr<COdbPersist>> objects = std::move(m_dirtiedInCommit);
  m_dirtiedInCommit.clear();
  for (COdbRefPtr<COdbPersist>& object : objects) {
    const int state = object->GetDirtyState();
    if (state == kOdbClean) continue;
    // Only the bits were set: enter the laundry as from clean.
    object->SetDirtyBits(kOdbClean);
    CCurrentStore current(this);
    EnsureChangeSet()->AddDirty(object.get(), state);
  }
}

// ---------------------------------------------------------------------------
// Space

uint32_t COdbObjectStore::AllocateSpace(uint32_t length) {
  // Allocate is given no store; it works on the current one, which the operation sets.
  COperation operation(this, kOdbLockExclusive);
  return COdbFreeList::Allocate(length);
}

void COdbObjectStore::FreeSpace(uint32_t mark, uint32_t length) {
  COperation operation(this, kOdbLockExclusive);
  COdbFreeList::FreeExtent(mark, length);
  // While the free list is busy or a commit is running, the queued frees are left where they are;
  // Commit runs them itself at the points where the free list may change.
  if (!gOdbFreeListBusy && !m_committing) RunDeferredFrees(-1);
}

uint32_t COdbObjectStore::TakeExtent(uint32_t length, uint32_t mark_limit, bool exact) {
  COperation operation(this, kOdbLockExclusive);
  return COdbFreeList::TakeExtent(length, mark_limit, exact);
}

void COdbObjectStore::FreeSpaceDeferred(uint32_t mark, uint32_t length) {
  COdbFreeList::DeferFree(this, mark, length);
}

// A limit below 0 means no limit. Executing a free can lead back here, so a nested call returns at
// once and leaves the remaining work to the outer loop. Frees that are blocked stay queued and are
// tried again on a later call.
void COdbObjectStore::RunDeferredFrees(int limit) {
  if (m_deferredNesting > 0) return;
  COdbSaveValue<int> nesting(m_deferredNesting, m_deferredNesting + 1);
  CCurrentStore current(this);
  if (gOdbHookApp != nullptr) {
    // The application's queue: each run executes every free it can.
    for (int done = 0; m_pendingFrees > 0 && (limit < 0 || done < limit); ++done) {
      // If a run does not lower the count, nothing could be executed, and going on would loop for
      // ever. The limit counts runs of the application's queue here, not single frees.
      const int before = m_pendingFrees;
      gOdbHookApp->RunDeferred(kOdbDeferredFreeType);
      if (m_pendingFrees >= before) break;  // blocked: stays queued
    }
  }
  for (int done = 0; !m_deferredFrees.empty() && (limit < 0 || done < limit); ++done) {
    // Taken out of the queue before it runs, because executing it may add further frees to the
    // same vector. If it is blocked or throws, it goes back to the front, so the order is kept.
    std::unique_ptr<COdbDeferredFree> op = std::move(m_deferredFrees.front());
    m_deferredFrees.erase(m_deferredFrees.begin());
    bool finished = false;
    try {
      finished = op->Execute();
    } catch (...) {
      m_deferredFrees.insert(m_deferredFrees.begin(), std::move(op));
      throw;
    }
    if (!finished) {
      m_deferredFrees.insert(m_deferredFrees.begin(), std::move(op));
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Roots

void COdbObjectStore::LoadRoot(uint16_t bit, int32_t class_id, uint32_t mark,
                               COdbNodeBase** root) {
  // Nothing to do when the root is in memory, when a mark of 0 says the tree is empty, or when
  // there is no open file to read from.
  if (*root != nullptr || mark == 0 || !IsOpen()) return;
  // The bit stands for this one root, so loading the free list and loading the class index do not
  // exclude each other. A nonzero answer leaves the root alone. CHeldBit gives the bit back also
  // when LoadNode throws, and the root field is then still null, so a later call can try again.
  if (m_loadLock.Acquire(bit, root, true) != 0) return;
  COdbBitLock::CHeldBit held(m_loadLock, bit);
  CCurrentStore current(this);
  COdbClassIDScope scope(class_id);
  COdbNodeBase* node = COdbNodeBase::LoadNode(class_id, mark, nullptr, class_id);
  node->SetRootBit(true);
  *root = node;
}

COdbNodeBase* COdbObjectStore::GetFreeList(bool load) {
  if (load) LoadRoot(kOdbLoadBitFreeList, kOdbClassFreeList, m_freeListMark, &m_freeList);
  return m_freeList;
}

void COdbObjectStore::SetFreeList(COdbNodeBase* node) {
  // The tree hands its owner's reference over with a new root and has
  // dropped it with an emptied one.
  m_freeList = node;
  const uint32_t mark = node != nullptr ? node->GetMark() : 0;
  if (node != nullptr) node->SetIDField(kOdbClassFreeList);
  if (mark != m_freeListMark) m_headerDirty = true;
  m_freeListMark = mark;
}

// The pointer returned is borrowed: the store keeps the reference. A new root is made only if none
// could be loaded and `create` is set, so reading callers pass false and must accept null for an
// empty index.
COdbNodeBase* COdbObjectStore::GetClassIndex(bool create) {
  LoadRoot(kOdbLoadBitClassIndex, kOdbClassClass, m_classIndexMark, &m_classIndex);
  if (m_classIndex == nullptr && create) {
    CCurrentStore current(this);
    COdbClass* node = COdbClass::Create();
    ThrowIfNull(node);
    node->SetIDField(kOdbClassClass);
    node->SetRootBit(true);
    m_classIndex = node;
    m_classIndexMark = node->GetMark();
    m_headerDirty = true;
  }
  return m_classIndex;
}

void COdbObjectStore::SetClassIndex(COdbNodeBase* node, int /*keep_empty*/) {
  // As with the free list: a new root brings the owner's reference, an
  // emptied tree has dropped it.
  m_classIndex = node;
  if (node != nullptr) node->SetIDField(kOdbClassClass);
  const uint32_t mark = node != nullptr ? node->GetMark() : 0;
  if (mark != m_classIndexMark) m_headerDirty = true;
  m_classIndexMark = mark;
}

// ---------------------------------------------------------------------------
// Objects

void COdbObjectStore::AddObject(COdbPersist* object, int32_t second, int32_t third) {
  COdbRefPtr<COdbPersist> hold(object);
  // An object that already has an ID keeps it; CopyObjectsTo depends on this to store its copies
  // under the source's IDs.
  if (object->GetID() == 0) object->SetIDField(AllocateIDs(1));
  if (m_indexBusy && gOdbHookApp != nullptr) {
    // Re-entered from inside an add or remove of this store: queued, run
    // when the outer operation ends.
    gOdbHookApp->PostDeferred(std::make_unique<COdbDeferredAdd>(this, object, second, third));
    return;
  }
  {
    COperation operation(this, kOdbLockExclusive);
    // While this is set, adds and removes that come back into this store are queued, if there is
    // an application to queue them. Without one they go straight through.
    COdbSaveValue<bool> busy(m_indexBusy, true);
    COdbClassIndex::AddObject(object, this);
    m_headerDirty = true;
  }
  // Runs after the scope above has ended, when the lock is given back and m_indexBusy is off;
  // inside it the queued adds would just be queued again. m_runningDeferred keeps each of them
  // from starting a loop of its own, and the count check stops the loop when no add gets done.
  if (!m_runningDeferred && gOdbHookApp != nullptr && m_pendingAdds > 0) {
    COdbSaveValue<bool> running(m_runningDeferred, true);
    while (m_pendingAdds > 0) {
      const int before = m_pendingAdds;
      gOdbHookApp->RunDeferred(kOdbDeferredAddType);
      if (m_pendingAdds >= before) break;
    }
  }
}

void COdbObjectStore::RemoveObject(COdbPersist* object, int32_t second) {
  COdbRefPtr<COdbPersist> hold(object);
  COdbStoreBase* own = object->GetStore();
  if (own != nullptr && own != this && OdbClassIndexHost(own) != nullptr) {
    // An object of another store: this store drops its entries, the
    // object's own store removes it.
    RemoveIndexEntry(object, second);
    own->RemoveObject(object, second);
  } else if (m_indexBusy && gOdbHookApp != nullptr) {
    gOdbHookApp->PostDeferred(std::make_unique<COdbDeferredRemove>(this, object, second));
  } else {
    COperation operation(this, kOdbLockExclusive);
    COdbSaveValue<bool> busy(m_indexBusy, true);
    COdbClassIndex::RemoveObject(object);
    m_headerDirty = true;
  }
  // m_indexBusy is tested again because this line is also reached after a remove was merely
  // queued; the outer operation is then still at work and will run the queue itself.
  if (!m_indexBusy && !m_runningDeferred && gOdbHookApp != nullptr && m_pendingRemoves > 0) {
    COdbSaveValue<bool> running(m_runningDeferred, true);
    while (m_pendingRemoves > 0) {
      const int before = m_pendingRemoves;
      gOdbHookApp->RunDeferred(kOdbDeferredRemoveType);
      if (m_pendingRemoves >= before) break;
    }
  }
}

void COdbObjectStore::AddClass(COdbPersistClassInfo* info) {
  COperation operation(this, kOdbLockExclusive);
  // The answer is nonzero when an entry was made, so adding a known class leaves the count and the
  // header alone.
  if (COdbClassIndex::AddClass(info) != 0) {
    ++m_classCount;
    m_headerDirty = true;
  }
}

void COdbObjectStore::CommonExit() {
  if (m_autoCommit == 1 && gOdbMemoryUsed + gOdbMemoryReserve > gOdbMemoryBudget) {
    Commit(0, 1, nullptr);
  }
  if (WantsAfterChange()) AfterChange();
}

// Gives the position of the class's index for this key, or -1 if there is none. Position 0 is a
// valid answer, so callers have to compare with 0 and not test for truth.
int COdbObjectStore::FindIndexSlot(int32_t class_id, uint32_t key_tag) {
  if (class_id == 0 || key_tag == kOdbTagNull || !IsOpen()) return -1;
  COperation operation(this, kOdbLockShared);
  int index = 0;
  COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &index);
  if (leaf == nullptr) return -1;
  const OdbClassEntry& entry = leaf->Entry(index);
  for (int d = 0; d < entry.index_count; ++d) {
    if (entry.descriptors[d].key_tag == key_tag) return d;
  }
  return -1;
}

COdbPersist* COdbObjectStore::FindBySelect(int32_t class_id, COdbSelect* select,
                                           bool with_subclasses, OdbApplyFunction function,
                                           intptr_t argument, int32_t w) {
  COperation operation(this, kOdbLockShared);
  // The function travels in a global because the search can pass on just its own visitor
  // signature. Saving the old value lets a visitor start another search and still find its own
  // function afterwards. With a null function no trampoline is passed and the search picks its own
  // answer.
  COdbSaveValue<OdbApplyFunction> saved(gFindFunction, function);
  return reinterpret_cast<COdbPersist*>(COdbClassSearch::FindBySelect(
      class_id, select, with_subclasses, function != nullptr ? &FindTrampoline : nullptr,
      argument, static_cast<int16_t>(w)));
}

// Class 0 counts from kOdbClassPersist. A negative answer from the index is reported as no
// objects.
int32_t COdbObjectStore::CountObjects(int32_t class_id, bool deep) {
  COperation operation(this, kOdbLockShared);
  const int32_t count =
      COdbClassIndex::CountObjects(class_id == 0 ? kOdbClassPersist : class_id, deep);
  return count < 0 ? 0 : count;
}

void COdbObjectStore::ClearTransient(int force) {
  COperation operation(this, kOdbLockExclusive);
  COdbClassIDScope class_id(kOdbClassClass);
  COdbClassIndex::ClearTransient(force != 0);
}

std::unique_ptr<COdbObjectCursor> COdbObjectStore::NewObjectCursor(int32_t class_id,
                                                                   COdbSelect* select, bool deep,
                                                                   int a, int direction) {
  // Current only while the cursor is made. No lock is kept for the cursor's lifetime; its steps
  // take the lock through the GetLock hook.
  CCurrentStore current(this);
  return std::make_unique<COdbObjectCursor>(this, class_id, select, deep, direction, a, true);
}

std::unique_ptr<COdbNodeCursor> COdbObjectStore::SelectObjects(uint32_t key_tag, int32_t class_id,
                                                               COdbRefPtr<COdbQuery>* query_out,
                                                               COdbSelect* select, bool deep,
                                                               int a, int direction) {
  // An existing index for the key is walked directly, and query_out is then left untouched. A
  // caller must not take an empty query for a failure.
  if (FindIndexSlot(class_id, key_tag) >= 0) {
    return NewObjectCursor(class_id, select, deep, a, direction);
  }
  CCurrentStore current(this);
  // An object is made just to ask which type its key part has. The type selects the node class for
  // the sorted index; a class without that part, or a type without a node class, is an error.
  auto sample = COdbRefPtr<COdbPersist>::Adopt(COdbPersist::CreateByClassID(class_id));
  if (!sample) ThrowIfOSError(kOdbErrUnknown);
  const uint32_t type = sample->GetPartType(key_tag);
  if (type == kOdbTagNull) ThrowIfOSError(kOdbErrUnknown);
  const int32_t node_class = COdbPersistClassInfo::FindIndexClassForKeyType(type);
  if (node_class == 0) ThrowIfOSError(kOdbErrUnknown);
  // The temporary query is never added to the store: it would get an ID,
  // file space and a tree of every accepted object on each sorted listing,
  // and nothing would ever remove it.
  auto query = COdbRefPtr<COdbQuery>::Adopt(new COdbQuery(class_id, deep, select, false));
  query->SetTemporary(true);
  query->AddIndex(node_class, key_tag);
  query->Fill();
  std::unique_ptr<COdbNodeCursor> cursor = query->NewCursor(select, direction);
  if (query_out != nullptr) {
    *query_out = std::move(query);
  } else {
    // The cursor walks the query's own index, so something has to hold the query. If the caller
    // does not take it, the store does until ReleaseObjects; a caller that takes it must keep it
    // as long as the cursor.
    m_temporaries.emplace_back(query.get());
  }
  return cursor;
}

void COdbObjectStore::SetClearAtOpen(int32_t class_id, uint32_t flag) {
  COperation operation(this, kOdbLockExclusive);
  COdbClassIndex::SetClearAtOpen(class_id, flag);
}

// Visits the class index and then the free list, and the first nonzero answer ends the walk, so a
// stop in the class index skips the free list. With `load` false, roots that are not in memory are
// passed over.
intptr_t COdbObjectStore::VisitNodes(OdbApplyFunction function, intptr_t a, bool load,
                                     intptr_t c) {
  COperation operation(this, kOdbLockShared);
  {
    COdbClassIDScope scope(kOdbClassClass);
    COdbNodeBase* root = load ? GetClassIndex(false) : m_classIndex;
    if (root != nullptr) {
      if (intptr_t answer = root->Apply(function, a, load ? 1 : 0, c)) return answer;
    }
  }
  COdbClassIDScope scope(kOdbClassFreeList);
  COdbNodeBase* root = GetFreeList(load);
  return root != nullptr ? root->Apply(function, a, load ? 1 : 0, c) : 0;
}

void COdbObjectStore::UpdateIndexes() {
  // The matching end message is sent by the destructor of `notify`. That object is made before the
  // operation and so destroyed after it: the message goes out once the lock is given back, also on
  // the early return or an exception.
  if (gOdbHookApp != nullptr) gOdbHookApp->Notify(kOdbNotifyUpdateBegin);
  struct Notify {
    ~Notify() {
      if (gOdbHookApp != nullptr) gOdbHookApp->Notify(kOdbNotifyUpdateEnd);
    }
  } notify;
  COperation operation(this, kOdbLockExclusive);
  COdbClassIDScope class_id(kOdbClassClass);
  if (GetClassIndex(false) == nullptr) return;
  COdbConsistencyPass::CheckIndexes(kOdbClassPersist, true);
  m_headerDirty = true;
}

void COdbObjectStore::CopyObjectsTo(COdbObjectStore& other) {
  // Lets the receiving store commit whenever memory runs over the budget, so a large copy need not
  // hold every change until the end. The old setting returns afterwards.
  COdbSaveValue<int16_t> auto_commit(other.m_autoCommit, 1);
  // The copies keep their source IDs, so the counter must lie beyond all of them: with 50 here and
  // 10 in the other store it becomes 50. A higher counter there is kept.
  other.m_nextId = std::max(other.m_nextId, m_nextId);
  other.m_headerDirty = true;
  // The objects are collected before the first is copied, so the cursor is finished when the
  // current store starts to change. The references keep them alive until their turn.
  std::vector<COdbRefPtr<COdbPersist>> objects;
  {
    CCurrentStore current(this);
    std::unique_ptr<COdbObjectCursor> cursor =
        NewObjectCursor(kOdbClassPersist, nullptr, true, 0, 1);
    for (COdbPersist* o = cursor->CurrentObject(); o != nullptr; o = cursor->NextObject()) {
      objects.emplace_back(o);
    }
  }
  for (COdbRefPtr<COdbPersist>& source : objects) {
    // An object that no index node of this store holds (one that another
    // store keeps) is indexed by the copy as it is.
    auto* node = dynamic_cast<COdbNodeBase*>(source->GetParent());
    if (node == nullptr || node->GetStore() != this || node->IndexOfEntryObject(source.get()) < 0) {
      CCurrentStore current(this);
      other.AddForeignObject(source.get());
      continue;
    }
    // The receiving store must be current while the copy is made and added, so that new objects
    // and space belong to it.
    CCurrentStore current(&other);
    auto copy = COdbRefPtr<COdbPersist>::Adopt(source->NewSameClass(false));
    if (!copy) ThrowIfOSError(kOdbErrProtocol);
    // Copied before it is stored, so that it joins the indexes once, under
    // the source's ID and keys.
    copy->CopyFrom(*source);
    copy->SetIDField(source->GetID());
    other.AddObject(copy.get(), 0, 0);
  }
  other.Commit(0, 1, nullptr);
}

// ---------------------------------------------------------------------------
// Containers

COdbContainerLocation* COdbObjectStore::GetLocation() {
  if (m_main == nullptr) return nullptr;
  return dynamic_cast<COdbContainerLocation*>(m_main->GetLocation());
}

// Walks the ring of stores once, until it is back at the start or meets a null. The store found
// carries a new reference that the caller must release.
COdbObjectStore* COdbObjectStore::FindStoreForLocation(COdbLocation& location) {
  COdbStoreBase* first = gOdbStoreList;
  if (first == nullptr) return nullptr;
  COdbStoreBase* store = first;
  do {
    if (auto* object_store = OdbObjectStore(store)) {
      COdbContainerLocation* own = object_store->GetLocation();
      if (own != nullptr && (own == &location || location.IsEqual(*own))) {
        object_store->AddRef();
        return object_store;
      }
    }
    store = store->NextStore();
  } while (store != nullptr && store != first);
  return nullptr;
}

COdbRefPtr<COdbContainerLocation> COdbObjectStore::LocationOf(COdbObjectStore* store) {
  if (store == nullptr || store == this) return {};
  COdbContainerLocation* location = store->GetLocation();
  if (location == nullptr) return {};
  CCurrentStore current(this);
  // Registering finds an equal location in this store or adds a copy, so the result can be named
  // by an ID from this store. The returned pointer takes its own reference before `registered`
  // gives up the adopted one.
  auto registered = COdbRefPtr<COdbPersist>::Adopt(location->RegisterIn(this));
  return COdbRefPtr<COdbContainerLocation>(
      dynamic_cast<COdbContainerLocation*>(registered.get()));
}

// The look-up counterpart of LocationOf: it adds nothing, so null can mean that this store has not
// recorded the other one yet. The caller receives the reference that FindEqualIn returns.
COdbPersist* COdbObjectStore::KnownLocationOf(COdbStoreBase* store) {
  COdbObjectStore* other = OdbObjectStore(store);
  if (other == nullptr || other == this) return nullptr;
  COdbContainerLocation* location = other->GetLocation();
  if (location == nullptr) return nullptr;
  CCurrentStore current(this);
  return location->FindEqualIn(this);
}

void COdbObjectStore::AddForeignObject(COdbPersist* object) {
  COdbRefPtr<COdbPersist> hold(object);
  COdbObjectStore* own = OdbObjectStore(object->GetStore());
  // An object without a mark has no place in another file that an entry could point to, so it is
  // stored here in the ordinary way. Otherwise it stays where it is, and this store gets index
  // entries naming its own store.
  if (own == nullptr || own == this || object->GetMark() == 0) {
    AddObject(object, 0, 0);
    return;
  }
  // Registered before the index work: it may store a location object.
  COdbRefPtr<COdbContainerLocation> location = LocationOf(own);
  COperation operation(this, kOdbLockExclusive);
  if (location) RetainContainer(location.get());
  COdbSaveValue<bool> busy(m_indexBusy, true);
  COdbClassIndex::AddObject(object, own);
  m_headerDirty = true;
}

void COdbObjectStore::SetDefaultContainer(COdbObjectStore* store, int32_t class_id, bool deep) {
  COdbRefPtr<COdbContainerLocation> location = LocationOf(store);
  // Class 0 sets the default for the whole store, kept in m_locationRef. A null store, or this
  // one, has no location to record and therefore clears it.
  if (class_id == 0) {
    if (location) {
      m_locationRef.SetObject(location.get());
    } else {
      m_locationRef.ReleaseObject();
      m_locationRef.SetIDField(0);
    }
    return;
  }
  COperation operation(this, kOdbLockExclusive);
  COdbClassIndex::SetDefaultContainer(location.get(), class_id, deep);
  m_headerDirty = true;
}

// The class's own default container comes first, then the one for the whole store, and null if
// neither is set. The container is opened with create on, so this reading call can make a missing
// file.
COdbStoreBase* COdbObjectStore::GetClassStore(int32_t class_id) {
  COperation operation(this, kOdbLockShared);
  COdbPersist* location = nullptr;
  if (class_id != 0) {
    int index = 0;
    if (COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &index)) {
      // Resolving the reference may load objects, so the leaf is held until its entry has been
      // read.
      COdbRefPtr<COdbNodeBase> hold(leaf);
      location = leaf->Entry(index).default_container.Resolve();
    }
  }
  if (location == nullptr) location = m_locationRef.Resolve();
  auto* container = dynamic_cast<COdbContainerLocation*>(location);
  if (container == nullptr) return nullptr;
  return container->OpenContainer(true);
}

intptr_t COdbObjectStore::FindInStore(COdbPersist* start, int32_t class_id, int descriptor,
                                      bool deep, OdbNodeVisitor function, intptr_t argument) {
  COperation operation(this, kOdbLockShared);
  return COdbClassIndex::ForEachIndexEntry(start, class_id, descriptor, deep, function, argument);
}

namespace {

// The entries are kept sorted by ID. The result is the first entry not below `id`, possibly the
// end or a different ID, so callers must compare before using it. When the ID is absent, this is
// also where it has to be inserted.
template <typename Entries>
auto FindContainerEntry(Entries& entries, int32_t id) {
  return std::lower_bound(entries.begin(), entries.end(), id,
                          [](const auto& entry, int32_t key) { return entry.id < key; });
}

}  // namespace

void COdbObjectStore::RetainContainer(COdbContainerLocation* location) {
  if (location == nullptr || location->GetID() == 0) return;
  const int32_t id = location->GetID();
  auto at = FindContainerEntry(m_containers, id);
  if (at != m_containers.end() && at->id == id) {
    ++at->uses;
    if (!at->object) at->object = location;
    return;
  }
  constexpr size_t kCacheSize = 8;
  // Makes room once 8 entries are held: first an entry without a loaded object goes, then one
  // nobody uses. If all are in use, none is dropped and the cache grows past 8, since a container
  // in use must not lose its count.
  if (m_containers.size() >= kCacheSize) {
    auto victim = std::find_if(m_containers.begin(), m_containers.end(),
                               [](const ContainerEntry& e) { return !e.object; });
    if (victim == m_containers.end()) {
      victim = std::find_if(m_containers.begin(), m_containers.end(),
                            [](const ContainerEntry& e) { return e.uses == 0; });
    }
    if (victim != m_containers.end()) m_containers.erase(victim);
  }
  // Erasing moved the entries and made the earlier position invalid, so the place is looked up
  // again.
  at = FindContainerEntry(m_containers, id);
  ContainerEntry entry;
  entry.uses = 1;
  entry.id = id;
  entry.object = location;
  m_containers.insert(at, std::move(entry));
}

// Does not count a use; RetainContainer does that. An unknown ID gets an entry before the look-up,
// so once the object is found later calls need no search. The result is empty if the ID names no
// container location.
COdbRefPtr<COdbContainerLocation> COdbObjectStore::GetContainer(int32_t id) {
  if (id == 0) return {};
  auto at = FindContainerEntry(m_containers, id);
  if (at == m_containers.end() || at->id != id) {
    ContainerEntry entry;
    entry.id = id;
    at = m_containers.insert(at, std::move(entry));
  }
  if (!at->object) {
    auto found = COdbRefPtr<COdbPersist>::Adopt(COdbPersist::FindByID(
        this, COdbContainerLocation::kClassID, id, true, nullptr, 0, -1));
    // The look-up may have changed the cache: find the entry again.
    at = FindContainerEntry(m_containers, id);
    if (at == m_containers.end() || at->id != id) return {};
    at->object = found.get();
  }
  return COdbRefPtr<COdbContainerLocation>(
      dynamic_cast<COdbContainerLocation*>(at->object.get()));
}

// Counts down but not below 0, and leaves the object loaded for the next use. DropUnusedContainers
// lets such objects go later.
void COdbObjectStore::ReleaseContainer(int32_t id) {
  auto at = FindContainerEntry(m_containers, id);
  if (at != m_containers.end() && at->id == id && at->uses > 0) --at->uses;
}

void COdbObjectStore::DropUnusedContainers() {
  for (ContainerEntry& entry : m_containers) {
    if (entry.uses == 0) entry.object.Release();
  }
}

// Tells an ID without an entry, -1, from one whose entry has no uses, 0.
int32_t COdbObjectStore::ContainerUses(int32_t id) const {
  auto at = FindContainerEntry(m_containers, id);
  return at != m_containers.end() && at->id == id ? at->uses : -1;
}

// Removes this store's entries for the object and nothing more; an object kept by another store
// stays there until that store removes it, as RemoveObject arranges.
void COdbObjectStore::RemoveIndexEntry(COdbPersist* object, int32_t /*second*/) {
  COdbRefPtr<COdbPersist> hold(object);
  COperation operation(this, kOdbLockExclusive);
  COdbSaveValue<bool> busy(m_indexBusy, true);
  COdbClassIndex::RemoveIndexEntry(object);
  m_headerDirty = true;
}

// ---------------------------------------------------------------------------
// Commit

void COdbObjectStore::Commit(int compact, int second, COdbTransaction* change_set) {
  // Relocation moves records within the same file to close gaps, so it needs a free list and no
  // second file.
  const bool relocate = compact != 0 && !m_secondary && m_freeListMark != 0;
  // Forced writing includes objects that have not changed. A second file needs this because it
  // starts empty, and relocation needs it because unchanged records move too.
  const bool force = m_secondary != nullptr || (compact != 0 && m_freeListMark != 0);
  CCurrentStore current(this);
  COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, gOdbCurrentClassID);
  COdbWinFileStream* target = TargetStream();
  // These cases end without an error, so a caller cannot take a normal return as proof of a write.
  // The m_committing test is also what stops the operations run by a commit from starting another
  // one.
  if (m_committing || !IsOpen() || IsReadOnly() || target == nullptr) return;
  // After a failed write or fsync what the file holds is unknown: no commit
  // until the store is closed and opened again.
  for (COdbWinFileStream* stream : {m_main.get(), target}) {
    if (stream->GetFailure() != 0) ThrowOSError(stream->GetFailure(), "File write failed!");
  }
  COdbTransaction* set = change_set != nullptr ? change_set : m_topChangeSet.get();
  if (set != nullptr && set->IsBusy()) return;
  // The deferred frees pending now, the change set marked busy around each
  // (a change recorded meanwhile would otherwise commit it half-way).
  const int pending = static_cast<int>(m_deferredFrees.size()) + m_pendingFrees;
  // The number is fixed before the loop, so frees queued along the way do not prolong it; the
  // later calls pick them up. While the set is busy, a commit started by a finished operation
  // returns at the test above.
  for (int i = 0; i < pending && (!m_deferredFrees.empty() || m_pendingFrees > 0); ++i) {
    struct Busy {
      COdbTransaction* set;
      ~Busy() {
        if (set != nullptr) set->SetBusy(false);
      }
    } busy{set};
    if (set != nullptr) set->SetBusy(true);
    RunDeferredFrees(1);
  }
  {
    COdbSaveValue<bool> committing(m_committing, true);
    COdbLockGuard lock(m_lock, kOdbLockExclusive);
    // Allocations since the last commit raised only the logical length; the file has to reach it
    // before records are written there.
    target->SetLength(GetLength(), true);
    bool cut = false;
    bool all_clean = true;
    if (set != nullptr) {
      all_clean = set->Commit(*target, second, force, relocate, false) != 0;
      if (all_clean) {
        // A finished top set is dropped, and the next change makes a new one. A finished nested
        // set gives way to its parent, which still has changes to commit. If something stayed
        // dirty, the sets are left in place.
        if (set == m_topChangeSet.get()) {
          m_topChangeSet.reset();
          m_currentChangeSet = nullptr;
        } else if (set == m_currentChangeSet) {
          m_currentChangeSet = set->GetParent();
        }
      }
    }
    // A plain commit whose change set came out clean needs no separate pass over the trees.
    // Compaction needs one in any case, since nodes outside the set have to be written too.
    if (compact != 0 || !all_clean) {
      if (m_rootObject) m_rootObject->Commit(*target, false, false, true);
      {
        COdbClassIDScope scope(kOdbClassClass);
        // A copy into a second file must include the trees even if they are not in memory, so they
        // are loaded here. Otherwise an unloaded root has no changes to write.
        COdbNodeBase* root = m_secondary ? GetClassIndex(false) : m_classIndex;
        if (root != nullptr) {
          // Committing the tree may replace its root, so this reference keeps the node alive until
          // the call returns.
          COdbRefPtr<COdbNodeBase> hold(root);
          if (root->Commit(*target, force, relocate, true) != 0) cut = true;
          // Relocation can move the root, and the header must name its new place.
          if (m_classIndex != nullptr) m_classIndexMark = m_classIndex->GetMark();
        }
      }
      RunDeferredFrees(-1);
      {
        // The free list comes after the class index because writing and moving the other records
        // changes which space is free. The deferred frees between the two are run so that they are
        // in the list when it is written.
        COdbClassIDScope scope(kOdbClassFreeList);
        COdbNodeBase* root = m_secondary ? GetFreeList(true) : m_freeList;
        if (root != nullptr) {
          COdbRefPtr<COdbNodeBase> hold(root);
          if (root->Commit(*target, force, relocate, true) != 0) cut = true;
          if (m_freeList != nullptr) m_freeListMark = m_freeList->GetMark();
        }
      }
      RunDeferredFrees(-1);
    }
    // Relocating the free list's own nodes frees and takes space, which changes the list again.
    // This further pass writes those changes without moving anything.
    if (relocate && m_freeList != nullptr) {
      COdbClassIDScope scope(kOdbClassFreeList);
      m_freeList->Commit(*target, false, false, true);
    }
    // The trees are now in the second file, so it takes over as the main one and the old file is
    // closed. WriteHeader writes to m_main, so the exchange must come first, and the new file
    // needs a header even if no field changed.
    if (target != m_main.get()) {
      m_headerDirty = true;
      if (!m_swapMode) {
        m_main->Close();
        m_main = std::move(m_secondary);
        target = m_main.get();
      }
    }
    // The header follows the trees because it holds the marks of their roots, which are final only
    // now.
    if (m_headerDirty) WriteHeader();
    // Forced tree commits can shorten the logical length, so the file is cut to it after the last
    // record has been written.
    if (cut) target->SetLength(GetLength(), true);
    target->Flush(true);
    m_headerDirty = false;
  }
  // Outside the block, so that m_committing is off: changes recorded during the write now enter a
  // change set for the next commit.
  RequeueDirtiedDuringCommit();
}

void COdbObjectStore::Revert(int /*a*/, COdbTransaction* change_set) {
  COdbTransaction* set = change_set != nullptr ? change_set : m_currentChangeSet;
  if (set != nullptr && IsOpen()) {
    CCurrentStore current(this);
    // The last argument, true here and false in Commit, makes the set undo its changes instead of
    // writing them. The top set is dropped once nothing is left in it.
    if (set->Commit(*m_main, 0, false, false, true) != 0 && set == m_topChangeSet.get()) {
      m_topChangeSet.reset();
      m_currentChangeSet = nullptr;
    }
  } else {
    ReleaseObjects();
  }
  if (!IsOpen()) return;
  COperation operation(this, kOdbLockExclusive);
  // The queued frees belong to changes that no longer exist; running them later could free space
  // that the committed file still uses.
  m_deferredFrees.clear();
  m_main->ReleaseWriteBuffer();
  // Returns the logical length to that of the file, giving up space allocated since the last
  // commit. Reading the header then restores the root marks, counters and next ID and releases the
  // loaded roots, so the trees come from the file again.
  m_main->SetLength(m_main->GetFileLength(), false);
  ReadHeader(true);
}

// ---------------------------------------------------------------------------
// Format conversion

void COdbObjectStore::ConvertFormat() {
  if (!IsOpen() || IsReadOnly()) return;
  COdbContainerStream* main = m_main.get();
  const COdbFileFormat* read = main->GetReadFormat();
  const COdbFileFormat* write = m_secondary ? m_secondary->GetWriteFormat() : main->GetWriteFormat();
  if (read == nullptr || write == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  bool changed = false;
  bool notified = false;
  // The closing notification is sent also when a step fails.
  struct Notify {
    const bool& sent;
    ~Notify() {
      if (sent && gOdbHookApp != nullptr) gOdbHookApp->Notify(kOdbNotifyConvertEnd);
    }
  } notify{notified};
  {
    COdbLockGuard lock(m_lock, kOdbLockExclusive);
    // With 2, the auto-commit test for 1 fails in the operations that run below. A commit between
    // two steps would write trees of which some have the old format and some the new.
    COdbSaveValue<int16_t> auto_commit(m_autoCommit, 2);
    COdbClassIDScope class_id(kOdbClassClass);
    // These settings change how many bytes nodes and records take. The free list's nodes are
    // affected by them too, so they are resized as well; the other format differences below
    // concern the class index alone.
    const bool lengths_differ =
        read->keeps_versions != write->keeps_versions || read->id_width != write->id_width ||
        read->tag_width != write->tag_width || read->mark_width != write->mark_width;
    if (lengths_differ) {
      notified = true;
      if (gOdbHookApp != nullptr) gOdbHookApp->Notify(kOdbNotifyConvertBegin);
      if (COdbNodeBase* root = GetFreeList(true)) {
        COdbClassIDScope scope(kOdbClassFreeList);
        if (root->Resize(read, write) != 0) m_freeListMark = root->GetMark();
      }
      changed = true;
    }
    // An answer of 2 is the one that calls for no conversion. The node capacities are compared
    // separately, since a change there also requires the class index to be rebuilt.
    if (lengths_differ || write->Compare(*read) != 2 ||
        read->class_entries_per_node != write->class_entries_per_node ||
        read->descriptors_per_entry != write->descriptors_per_entry) {
      if (!notified && gOdbHookApp != nullptr) gOdbHookApp->Notify(kOdbNotifyConvertBegin);
      notified = true;
      if (COdbNodeBase* root = GetClassIndex(false)) {
        if (root->Resize(read, write) != 0) m_classIndexMark = root->GetMark();
      }
      changed = true;
    }
    if (write->CompareIndexes(*read) != 2) {
      UpdateIndexes();
      changed = true;
    }
  }
  // Placed after the block, where the lock is given back and the auto-commit setting restored, so
  // the whole conversion is written in one commit.
  if (changed) {
    m_headerDirty = true;
    Commit(0, 1, nullptr);
  }
  // The old read format stays in force until the commit is done, because nodes not yet rewritten
  // can still be read only with it.
  main->SetReadFormat(write);
  m_version = write->version;
}

// ---------------------------------------------------------------------------
// Memory

bool COdbObjectStore::PurgeMemory(size_t bytes_needed) {
  // `need` is what Purge counts down as memory is let go. Small requests are raised to
  // kOdbMinPurge, so that a purge frees a worthwhile amount.
  size_t need = std::max(bytes_needed, kOdbMinPurge);
  // The target is floored at 0: a need above the use must not wrap.
  const size_t target = gOdbMemoryUsed > need ? gOdbMemoryUsed - need : 0;
  CCurrentStore current(this);
  if (need > 0 && m_freeList != nullptr) {
    COdbClassIDScope scope(kOdbClassFreeList);
    COdbNodeBase* root = m_freeList;
    // A nonzero answer means that the root itself was let go, so the field is cleared without
    // another release. The mark is kept, and LoadRoot can bring the root back. The class index is
    // purged only if the free list did not yield enough.
    if (root->Purge(&need) != 0) m_freeList = nullptr;
  }
  if (need > 0 && m_classIndex != nullptr) {
    COdbClassIDScope scope(kOdbClassClass);
    COdbNodeBase* root = m_classIndex;
    if (root->Purge(&need) != 0) m_classIndex = nullptr;
  }
  // Judged by the memory really in use: with 1000 bytes used and a need of 300, the answer is true
  // once 700 or fewer remain.
  return gOdbMemoryUsed <= target;
}
