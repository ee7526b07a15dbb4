// The content cache thread owns the cache database from its Run to its
// Close: it creates and opens it, publishes its ids (which releases Start),
// runs one due timer per pass and waits up to 2 s for a request, and at
// M_TERMINATE deletes its timers, compacts, closes and deletes the database
// and clears its ids (which releases Stop). Other threads reach the
// database through gCacheDatabase only between those two points, so no
// thread works on a store that is not open: a failed open never publishes
// the database.
#include "engine/cache/content_cache.h"

#include <cstdio>
#include <utility>

#include "engine/cache/cache_database.h"
#include "engine/cache/cache_seams.h"
#include "engine/cache/content_reader.h"
#include "engine/cache/content_writer.h"
#include "engine/cache/idle_compaction_timer.h"
#include "engine/cache/ravelquist_timer.h"
#include "engine/cache/ur_database_content.h"
#include "engine/prefs/preferences.h"
#include "engine/stats/statistics.h"
#include "foundation/lock_guard.h"
#include "foundation/message.h"
#include "foundation/messaging.h"
#include "foundation/store_context.h"
#include "foundation/sync_event.h"
#include "objectstore/btree/odb_node_cursor.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/store/odb_query.h"

namespace {

constexpr int32_t kBusyRecordWaitMs = 50;

std::atomic<uint32_t> gThreadId{0};
std::atomic<uint32_t> gPortId{0};
// True from Start until the thread has left (or failed its open).
std::atomic<bool> gRunning{false};
std::atomic<CContentCache::SearchHandler> gSearchHandler{nullptr};

// Set by the thread when its ids change; Start and Stop wait on it. Auto
// reset: a stale signal costs one more look at the ids.
CSyncEvent& StateChanged() {
  static CSyncEvent* event = new CSyncEvent(0, 1);
  return *event;
}

void SetCurrentStore(COdbObjectStore* store) {
  gOdbCurrentStore = store;
  gOdbMemberStore = store;
}

}  // namespace

CLock& PageLookupLock() {
  static CLock* lock = new CLock;
  return *lock;
}

uint32_t CContentCache::PortId() { return gPortId.load(); }
uint32_t CContentCache::ThreadId() { return gThreadId.load(); }

CContentCache::SearchHandler CContentCache::SetSearchHandler(SearchHandler handler) {
  return gSearchHandler.exchange(handler);
}

CContentCache::CContentCache(std::string folder)
    : CStoreThread(0, "ContentCache", kStackSize, nullptr, nullptr), m_folder(std::move(folder)) {}

CContentCache::~CContentCache() = default;

int CContentCache::Start(const std::string& folder) {
  gRunning = true;
  auto* thread = new CContentCache(folder);
  thread->CThread::Start();
  while (gThreadId.load() == 0 && gRunning.load()) StateChanged().Wait(-1);
  return gThreadId.load() != 0 ? 0 : kCacheOpenFailed;
}

void CContentCache::Stop() {
  if (gThreadId.load() == 0) return;
  // The caller's context must not keep naming the database that goes now.
  SetCurrentStore(nullptr);
  if (CThread* self = CurrentThread()) {
    self->Unlock();
    self->Lock();
  }
  PostMessageTo(gPortId.load(), M_TERMINATE, 0, 0, nullptr);
  while (gThreadId.load() != 0) StateChanged().Wait(-1);
}

void CContentCache::Run(void*) {
  auto database = std::make_unique<CCacheDatabase>(m_folder);
  gCacheDatabase = database.get();
  SetCurrentStore(database.get());
  int opened = kCacheOpenFailed;
  try {
    opened = database->Open();
  } catch (const CException&) {
    opened = kCacheOpenFailed;
  }
  if (opened != 0) {
    std::fprintf(stderr,
                 "ContentCache: the cache database \"%s\" cannot be opened (error %d: damaged "
                 "and not movable aside, in use by another engine, or refused by the system); "
                 "the engine stops\n",
                 database->FolderFile(kCacheDatabaseName).c_str(), opened);
    gCacheDatabase = nullptr;
    SetCurrentStore(nullptr);
    database.reset();
    PostCacheEvent(kEngineEventFatal);
    gRunning = false;
    StateChanged().Set();
    return;
  }
  CCacheDatabase* db = database.release();
  gPortId = CPortRef::PortId();
  gThreadId = GetId();
  StateChanged().Set();

  try {
    m_timers.Add(new CRavelquistTimer);
    if (gPreferences != nullptr && gPreferences->m_compactDBOnIdle.load() != 0) {
      m_timers.Add(new CIdleCompactionTimer(
          [] {
            CStatistics* statistics = gStatistics.load();
            return statistics != nullptr ? statistics->m_requestsServed.load() : 0u;
          },
          [db] { db->Commit(1, 1, nullptr); }));
    }
    for (;;) {
      try {
        m_timers.RunDue();
        CMessage* message = nullptr;
        const int received = Receive(M_ANYMESSAGE, kReceiveTimeoutMs, &message);
        if (received == 1602) continue;
        if (received != 0 || !Handle(message)) break;
      } catch (const CException& e) {
        // A store failure in one timer or request; the next pass goes on.
        std::fprintf(stderr, "ContentCache: a timer or request failed: %s\n", e.what());
      }
    }
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

bool CContentCache::Handle(CMessage* message) {
  std::unique_ptr<CMessage> owned(message);
  switch (message->Code()) {
    case M_DELETE_CACHE:
      if (CStatistics* statistics = gStatistics.load()) statistics->ResetHitCounters();
      gCacheDatabase->Purge(static_cast<uint32_t>(message->Param1()));
      return true;
    case M_SEARCH_CACHE:
      if (SearchHandler handler = gSearchHandler.load()) {
        handler(message);
      } else {
        message->Reply(0, 0);
      }
      return true;
    case M_TERMINATE:
      return false;
    default:
      return true;  // nobody sends other codes: dropped unread
  }
}

void CContentCache::Close() {
  m_timers.DeleteAll();
  std::unique_ptr<CCacheDatabase> database(gCacheDatabase);
  gPortId = 0;
  try {
    database->CompactOnClose();
  } catch (const CException& e) {
    std::fprintf(stderr, "ContentCache: compaction at close failed: %s\n", e.what());
  }
  try {
    database->CloseStore();
  } catch (const CException& e) {
    std::fprintf(stderr, "ContentCache: closing the cache database failed: %s\n", e.what());
  }
  gCacheDatabase = nullptr;
  SetCurrentStore(nullptr);
  database.reset();
  // Not running before the id goes: a Start right after Stop returns must
  // not see this thread's end as its own failure.
  gRunning = false;
  gThreadId = 0;
  StateChanged().Set();
}

COdbRefPtr<CURDatabaseContent> FindPageRecord(uint32_t key, const char* url) {
  for (;;) {
    {
      CLockGuard guard(PageLookupLock());
      CCacheDatabase* database = gCacheDatabase;
      if (database == nullptr) return {};
      COdbRefPtr<CURDatabaseContent> found = database->FindPageRecord(key);
      if (!found || url == nullptr || found->IsURL(url)) return found;
      if (!found->IsInUse()) {
        // Another URL of the same key: the newer one takes its place.
        found->Discard();
        return {};
      }
    }
    // The older record is in use: wait without blocking other look-ups,
    // then look again (it may be gone or replaced meanwhile).
    CurrentThread()->Sleep(kBusyRecordWaitMs);
  }
}

COdbRefPtr<CURDatabaseContent> NewPageRecord() {
  return COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
}

std::unique_ptr<CContentWriter> NewContentWriter(CURContent& record) {
  auto* stored = dynamic_cast<CURDatabaseContent*>(&record);
  if (stored == nullptr) return nullptr;
  return std::make_unique<CContentWriter>(stored);
}

std::unique_ptr<CContentReader> NewContentReader(CURContent& record, bool count) {
  auto* stored = dynamic_cast<CURDatabaseContent*>(&record);
  if (stored == nullptr) return nullptr;
  return std::make_unique<CContentReader>(stored, count);
}

int PostPurgeCache(uint32_t reply_port) {
  return PostMessageTo(CContentCache::PortId(), M_DELETE_CACHE, reply_port, 0, nullptr);
}

int32_t ForEachPageRecord(int32_t skip, int32_t maximum, uint32_t sort_key,
                          CPageRecordVisitor& visitor) {
  CCacheDatabase* database = gCacheDatabase;
  if (database == nullptr) return 0;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
  // The query outlives the cursor over it, and goes with the walk.
  COdbRefPtr<COdbQuery> query;
  std::unique_ptr<COdbNodeCursor> cursor;
  if (sort_key != 0) {
    cursor = database->SelectObjects(sort_key, kClassPageRecord, &query, nullptr, false, 0, 1);
  } else {
    cursor = database->NewObjectCursor(kClassPageRecord, nullptr, false, 0, 1);
  }
  int32_t index = 0;
  int32_t visited = 0;
  COdbPersist* object = cursor->CurrentObject();
  while (object != nullptr && visited < maximum) {
    if (auto* record = dynamic_cast<CURDatabaseContent*>(object)) {
      if (visitor.Skip(*record) == 0) {
        if (index >= skip) {
          visitor.Visit(*record, index);
          ++visited;
        }
        ++index;
      }
    }
    COdbPersist* next = cursor->NextObject();
    if (next == object) break;
    object = next;
  }
  return visited;
}
