// The reference manager and the search over a cache database of 10^4 page
// records with 5 KiB HTML bodies, every record counted once in the lists.
// Search: one walk over every record with a term that no page holds, so
// every body is read: the content cache holds the store lock for the whole
// walk, so this is also how long the proxy stands still for one search.
// Evict: one eviction pass that removes every record (the target 0), list
// walk, record removal and space accounting included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cache/cache_database.h"
#include "engine/cache/engine_classes.h"
#include "engine/cache/engine_store_app.h"
#include "engine/cache/search_criteria.h"
#include "engine/cache/ur_database_content.h"
#include "engine/cache/ur_reference_mgr.h"
#include "engine/prefs/preferences.h"
#include "foundation/crc32.h"
#include "foundation/store_context.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/test_folders.h"

namespace {

// Both benchmarks set up a CEnvironment, open a database in a temporary folder and load it with
// Fill. The search leaves the records in place, so it fills once and walks the same ones in each
// iteration. Eviction uses them up, so each iteration builds a new database with the timer paused.
// While records are added, walked or evicted, gOdbCurrentStore points at the database.
constexpr int kRecords = 10000;
constexpr size_t kBodyBytes = 5 * 1024;
constexpr int32_t kBlock = 1460;

// Members are constructed before the constructor's body runs, so the app exists when the classes
// are registered. The destructor's body clears gPreferences before the preferences themselves go.
struct CEnvironment {
  CEnvironment() {
    gPreferences = &preferences;
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
    // Comes to 163,840,000 + 16,777,216 = 180,617,216: 16 KiB for each record, whose content is
    // little over 5 KiB, and 16 MiB on top.
    preferences.m_databaseSize = kRecords * 16384u + 16u * 1048576u;
    preferences.m_databaseMemoryCache = 1536u * 1048576u;
  }
  ~CEnvironment() { gPreferences = nullptr; }
  CEngineStoreApp app;
  CPreferences preferences{"Software\\Brimwater\\Vorn Tallick Bench\\Preferences"};
};

// Built on the first call and shared by all records. Head and opening tags take 56 bytes and each
// paragraph 52, so the loop stops after 98 paragraphs at 5,152; the closing tags make it 5,166.
const std::string& Content() {
  static const std::string content = [] {
    std::string text = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>";
    while (text.size() < kBodyBytes) text += "<p>Some words of a <b>stored</b> page, and more.</p>";
    return text + "</body></html>";
  }();
  return content;
}

void Fill(CCacheDatabase& database) {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
  for (int n = 0; n < kRecords; ++n) {
    auto record = COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
    // The number in the path makes each URL unique while the hosts repeat: record 100 becomes
    // host3.example/100.
    const std::string url = "http://host" + std::to_string(n % 97) + ".example/" + std::to_string(n);
    record->SetURL(url.c_str());
    record->SetKey(Crc32String(url.c_str()));
    record->SetContentType(2);
    record->SetInUse(1);
    database.AddObject(record.get(), 0, 0);
    std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&record->Content(), true);
    const std::string& content = Content();
    // The 5,166 bytes go in as three blocks of 1,460 and a last one of 786.
    for (size_t at = 0; at < content.size(); at += kBlock) {
      const size_t count = std::min<size_t>(kBlock, content.size() - at);
      cursor->Append(static_cast<int32_t>(count), content.data() + at);
    }
    // The size here counts the stored head as well as the body.
    record->SetSize(static_cast<uint32_t>(content.size()));
    record->SetValid(true);
    record->SetInUse(0);
    record->Touch();
  }
  database.Commit(0, 1, nullptr);
}

void BM_SearchCacheWalk(benchmark::State& state) {
  CEnvironment env;
  platform::ScopedTempFolder folder;
  CCacheDatabase database(folder.path());
  if (database.Open() != 0) {
    state.SkipWithError("open failed");
    return;
  }
  Fill(database);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
  int64_t hits = 0;
  for (auto _ : state) {
    CSearchCriteria criteria("nowhere", 0, 0);
    std::unique_ptr<COdbObjectCursor> cursor =
        database.NewObjectCursor(kClassPageRecord, nullptr, false, 0, 1);
    for (COdbPersist* o = cursor->CurrentObject(); o != nullptr; o = cursor->NextObject()) {
      auto* record = static_cast<CURDatabaseContent*>(o);
      // A record in use is passed over without being read. Fill releases each record, so here they
      // all reach Walk.
      if (!record->IsInUse() && criteria.Walk(record)) ++hits;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * static_cast<int64_t>(Content().size()));
  database.CloseStore();
}
BENCHMARK(BM_SearchCacheWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvictionPass(benchmark::State& state) {
  CEnvironment env;
  for (auto _ : state) {
    state.PauseTiming();
    // Declared before the database, so it is destroyed after it and the folder outlives the files'
    // user.
    platform::ScopedTempFolder folder;
    CCacheDatabase database(folder.path());
    if (database.Open() != 0) {
      state.SkipWithError("open failed");
      return;
    }
    Fill(database);
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
    state.ResumeTiming();
    database.GetReferenceMgr()->Evict(0);
    state.PauseTiming();
    // Records left over would mean the pass did less work than the item count claims, so the run
    // is marked as failed.
    if (database.GetReferenceMgr()->GetListedCount() != 0) state.SkipWithError("records left");
    database.CloseStore();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
// The count is fixed because each iteration needs an untimed fill of 10,000 records; left to
// itself, the library could repeat that many more times to gather enough measured time.
BENCHMARK(BM_EvictionPass)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
