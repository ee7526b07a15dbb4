// CContentCache is the "ContentCache" store thread: it owns the cache
// database while the engine runs (creates, opens, closes and deletes it),
// runs the engine's timers (the refresh of frequently viewed pages and the
// idle compaction), and serves the purge and search requests that other
// threads post to its port. Beside it, the services through which the rest
// of the engine reaches page records: look-up by URL, a new record, content
// writers and readers, purge requests and the walk over all records.
//
// Start and stop: Start makes the thread and waits (a framework wait, which
// gives up the store lock) until the database is open or its open failed.
// A failed open writes one line to standard error, posts engine event 5 (the
// fatal message) and ends the thread with gCacheDatabase null and every file
// left as it was; Start answers 2000 then. Stop posts M_TERMINATE and waits
// until the thread has closed and deleted the database; the thread deletes
// its own timers as it leaves its loop.
//
// Locks: the page look-up lock (this file) is held while a record is looked
// up by URL; it is not the content attach lock of the readers and writers
// (content_lock.h), so a look-up that waits for a busy record never blocks
// that record's send or fetch. The look-up lock is let go during each wait.
//
// Threads: Start and Stop from the engine's start and stop (a store thread
// holding the store lock); the services from store threads while the engine
// runs, under the store lock.
#ifndef VT_ENGINE_CACHE_CONTENT_CACHE_H_
#define VT_ENGINE_CACHE_CONTENT_CACHE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/cache/timer_list.h"
#include "foundation/lock.h"
#include "foundation/store_thread.h"
#include "objectstore/objects/odb_ref_ptr.h"

class CContentReader;
class CContentWriter;
class CMessage;
class CURContent;
class CURDatabaseContent;

// Engine event of a failed database open: the fatal message, then exit.
inline constexpr int kEngineEventFatal = 5;

class CContentCache final : public CStoreThread {
 public:
  static constexpr uint32_t kStackSize = 32768;
  static constexpr int32_t kReceiveTimeoutMs = 2000;

  // The thread's own port takes the requests: its id, or 0 while no content
  // cache runs with an open database.
  static uint32_t PortId();
  // The running thread's id, or 0.
  static uint32_t ThreadId();

  // Starts the thread over the database in `folder`; returns once the
  // database is open (0) or its open failed (2000).
  // REQUIRES: no content cache runs; the caller is a framework thread.
  static int Start(const std::string& folder);
  // Ends the thread and waits until the database is closed and deleted.
  // Nothing when none runs. REQUIRES: the caller is a framework thread.
  static void Stop();

  // The search of the cache: receives the M_SEARCH_CACHE message and must
  // Reply to it. Until one is installed, searches answer 0 at once.
  using SearchHandler = void (*)(CMessage* message);
  static SearchHandler SetSearchHandler(SearchHandler handler);

  ~CContentCache() override;
  void Run(void* argument) override;

 private:
  explicit CContentCache(std::string folder);
  // One message of the port; false for M_TERMINATE.
  bool Handle(CMessage* message);
  // Leaves the loop's state: timers deleted, database compacted, closed
  // and deleted, the id word 0, Stop released.
  void Close();

  std::string m_folder;
  CTimerList m_timers;
};

// The page record of the URL key, with a reference for the caller, or null.
// When `url` is given and the record found holds another URL of the same
// key, the older record is removed as soon as nobody uses it (the look-up
// waits in 50 ms steps meanwhile, with the look-up lock let go, so look-ups
// of other URLs go on) and the answer is null: the newer URL replaces it.
COdbRefPtr<CURDatabaseContent> FindPageRecord(uint32_t key, const char* url);
// A new record in memory; the caller fills it and has it stored.
COdbRefPtr<CURDatabaseContent> NewPageRecord();
std::unique_ptr<CContentWriter> NewContentWriter(CURContent& record);
// `count`: the bytes read count as sent from the cache.
std::unique_ptr<CContentReader> NewContentReader(CURContent& record, bool count);
// Asks the content cache to purge every record not in use; M_OK arrives at
// `reply_port` when it is done. Answers the post's result (1201 when no
// content cache runs).
int PostPurgeCache(uint32_t reply_port);

// What ForEachPageRecord calls for each record.
class CPageRecordVisitor {
 public:
  virtual ~CPageRecordVisitor() = default;
  virtual void Visit(CURContent& record, int32_t index) = 0;
  // Non-zero: the record is not counted and not visited.
  virtual int Skip(CURContent& /*record*/) { return 0; }
};

// Walks the page records (by `sort_key`'s order when it is not 0, a part
// tag such as 'URHC'; else in identifier order): the records Skip lets
// through are numbered from 0, and those numbered `skip` and above are
// visited, at most `maximum` of them. Answers the number visited.
int32_t ForEachPageRecord(int32_t skip, int32_t maximum, uint32_t sort_key,
                          CPageRecordVisitor& visitor);

// The page look-up lock (see the top of this file).
CLock& PageLookupLock();

#endif  // VT_ENGINE_CACHE_CONTENT_CACHE_H_
