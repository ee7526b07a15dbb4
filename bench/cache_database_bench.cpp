// The cache database with page records as the engine keeps them: 10^4 and
// 10^5 records, each with a URL, title, agent and a stored response of a
// short head and a 5 KiB body written in 1460-byte blocks.
// Store: create the database, add every record with its content, commit
// (marker, writes, fsync, marker removal), close.
// Look up: open the database, find every record by its URL key ('URLH') and
// read its whole content.
// Commit: one changed record committed in an open database of 10^4 records:
// the cost of one commit with its marker.
// Figures are taken with a memory budget that holds everything (no purges).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/cache_database.h"
#include "engine/cache/engine_classes.h"
#include "engine/cache/engine_store_app.h"
#include "engine/cache/ur_database_content.h"
#include "engine/prefs/preferences.h"
#include "foundation/crc32.h"
#include "foundation/store_context.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/test_folders.h"

namespace {

constexpr size_t kBodyBytes = 5 * 1024;
constexpr int32_t kBlock = 1460;

struct CEnvironment {
  CEnvironment() {
    gPreferences = &preferences;
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
  }
  ~CEnvironment() { gPreferences = nullptr; }
  CEngineStoreApp app;
  CPreferences preferences{"Software\\Brimwater\\Vorn Tallick Bench\\Preferences"};
};

std::string URLOf(int n) {
  return "http://host" + std::to_string(n % 97) + ".example/page/" + std::to_string(n);
}

const std::string& Content() {
  static const std::string content = [] {
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5120\r\n\r\n";
    std::string body(kBodyBytes, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31);
    return head + body;
  }();
  return content;
}

void AddRecord(CCacheDatabase& database, int n) {
  auto record = COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
  const std::string url = URLOf(n);
  record->SetURL(url.c_str());
  record->SetAgent("BenchAgent/1.0");
  record->SetKey(Crc32String(url.c_str()));
  record->SetInUse(1);
  database.AddObject(record.get(), 0, 0);
  std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&record->Content(), true);
  const std::string& content = Content();
  for (size_t at = 0; at < content.size(); at += kBlock) {
    const size_t count = std::min<size_t>(kBlock, content.size() - at);
    cursor->Append(static_cast<int32_t>(count), content.data() + at);
  }
  record->SetSize(static_cast<uint32_t>(kBodyBytes));
  record->SetValid(true);
  record->SetInUse(0);
}

void Fill(CCacheDatabase& database, int count) {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
  for (int n = 0; n < count; ++n) AddRecord(database, n);
  database.Commit(0, 1, nullptr);
}

void Configure(CEnvironment& env, int count) {
  // A "Database Size" that holds every record: no eviction during the run.
  env.preferences.m_databaseSize = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{0xFFFFFFFF}, uint64_t(count) * 16384 + 16 * 1048576));
  // A memory budget that holds every record too: the store's purge under
  // memory pressure can free a tree node that a search stands on (see the
  // disabled cache database test), so the figures are taken without purges.
  env.preferences.m_databaseMemoryCache = 1536u * 1048576;
}

void BM_StorePageRecords(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CEnvironment env;
  Configure(env, count);
  for (auto _ : state) {
    platform::ScopedTempFolder folder;
    CCacheDatabase database(folder.path());
    if (database.Open() != 0) {
      state.SkipWithError("open failed");
      return;
    }
    Fill(database, count);
    database.CloseStore();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(Content().size()));
}
BENCHMARK(BM_StorePageRecords)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LookUpPageRecords(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CEnvironment env;
  Configure(env, count);
  platform::ScopedTempFolder folder;
  {
    CCacheDatabase database(folder.path());
    if (database.Open() != 0) {
      state.SkipWithError("open failed");
      return;
    }
    Fill(database, count);
    database.CloseStore();
  }
  std::vector<char> buffer(Content().size());
  int64_t bytes = 0;
  for (auto _ : state) {
    CCacheDatabase database(folder.path());
    if (database.Open() != 0) {
      state.SkipWithError("open failed");
      return;
    }
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
    for (int n = 0; n < count; ++n) {
      COdbRefPtr<CURDatabaseContent> record =
          database.FindPageRecord(Crc32String(URLOf(n).c_str()));
      if (!record) {
        state.SkipWithError("a record is missing");
        return;
      }
      std::unique_ptr<COdbSequenceCursor> cursor =
          COdbSequenceCursor::New(&record->Content(), true);
      bytes += cursor->ReadData(static_cast<int32_t>(buffer.size()), buffer.data());
    }
    database.CloseStore();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LookUpPageRecords)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CommitOneRecord(benchmark::State& state) {
  CEnvironment env;
  Configure(env, 10000);
  platform::ScopedTempFolder folder;
  CCacheDatabase database(folder.path());
  if (database.Open() != 0) {
    state.SkipWithError("open failed");
    return;
  }
  Fill(database, 10000);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
  COdbRefPtr<CURDatabaseContent> record = database.FindPageRecord(Crc32String(URLOf(5000).c_str()));
  uint32_t hits = 0;
  for (auto _ : state) {
    record->SetHits(static_cast<int32_t>(++hits));
    database.Commit(0, 1, nullptr);
  }
  record.Release();
  database.CloseStore();
}
BENCHMARK(BM_CommitOneRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
