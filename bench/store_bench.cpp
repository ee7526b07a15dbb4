// The object store writing and reading back 10,000 objects that each carry a
// 20 KB byte sequence (five 4 KB blocks, as page bodies arrive), commit and
// the hard flush included, beside SQLite doing the same in one transaction
// (rows with a 20 KB blob, synchronous=FULL). SQLite is only a yardstick.
// Write: create the file, add every object with its bytes, commit, close
// (with the program's memory budget, and with one that needs no commit
// before the last).
// Read: open the file, find every object by ID and read its bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/format/odb_file_format.h"
#include "objectstore/streams/odb_file_stream.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/btree/odb_part_manager.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/test_folders.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kBytesPerObject = 20 * 1024;
constexpr int kBlock = 4096;

const COdbFileFormat* Provider(COdbStream*, bool, uint32_t version, uint32_t) {
  static const COdbFileFormat format500(10, 0x500, true, true, true, true, 16, 6, 4, 4, 4);
  static const COdbFileFormat format501(10, 0x501, true, true, true, true, 16, 6, 4, 4, 4);
  return version == 0x501 ? &format501 : &format500;
}

void Setup() {
  OdbSetFileFormatProvider(&Provider);
  OdbRegisterPartManagerClasses();
  OdbRegisterSequenceClasses();
}

std::vector<uint8_t> Payload() {
  std::vector<uint8_t> bytes(kBytesPerObject);
  for (int i = 0; i < kBytesPerObject; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31);
  return bytes;
}

std::vector<int32_t> WriteStore(const std::string& path) {
  const std::vector<uint8_t> payload = Payload();
  std::vector<int32_t> ids;
  ids.reserve(kObjects);
  COdbObjectStore store;
  store.AttachFile(path);
  store.CreateFile();
  if (store.Open(kOdbAccessReadWrite, true) != 0) return ids;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
  for (int i = 0; i < kObjects; ++i) {
    auto owner = COdbRefPtr<COdbPartMgr>::Adopt(
        new COdbPartMgr(kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist));
    store.AddObject(owner.get(), 0, 0);
    auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
    for (int at = 0; at < kBytesPerObject; at += kBlock) cursor->Append(kBlock, payload.data() + at);
    ids.push_back(owner->GetID());
  }
  store.Commit(0, 1, nullptr);
  store.Close(0);
  return ids;
}

int64_t ReadStore(const std::string& path, const std::vector<int32_t>& ids) {
  COdbObjectStore store;
  store.AttachFile(path);
  if (store.Open(kOdbAccessReadWrite, true) != 0) return 0;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
  std::vector<uint8_t> out(kBytesPerObject);
  int64_t total = 0;
  for (int32_t id : ids) {
    auto owner = COdbRefPtr<COdbPartMgr>::Adopt(static_cast<COdbPartMgr*>(
        COdbPersist::FindByID(&store, kOdbClassPartMgr, id, false, nullptr, 0, -1)));
    if (!owner) continue;
    auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
    total += cursor->ReadData(kBytesPerObject, out.data());
  }
  store.Close(0);
  return total;
}

// Arg 0: the program's 4 MB object budget (Append commits, with its fsync,
// whenever the budget fills); arg 1: a budget that holds everything, so
// that the one commit at the end writes it all, as SQLite's transaction.
void BM_StoreWrite(benchmark::State& state) {
  Setup();
  const size_t saved = gOdbMemoryBudget;
  gOdbMemoryBudget = state.range(0) == 0 ? kOdbDefaultMemoryBudget : size_t{1} << 30;
  for (auto _ : state) {
    state.PauseTiming();
    platform::ScopedTempFolder folder;
    state.ResumeTiming();
    benchmark::DoNotOptimize(WriteStore(folder.Join("VT.database")));
  }
  gOdbMemoryBudget = saved;
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.SetBytesProcessed(state.iterations() * int64_t{kObjects} * kBytesPerObject);
}
BENCHMARK(BM_StoreWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreRead(benchmark::State& state) {
  Setup();
  platform::ScopedTempFolder folder;
  const std::string path = folder.Join("VT.database");
  const std::vector<int32_t> ids = WriteStore(path);
  int64_t bytes = 0;
  for (auto _ : state) bytes += ReadStore(path, ids);
  if (bytes != state.iterations() * int64_t{kObjects} * kBytesPerObject) {
    state.SkipWithError("bytes missing");
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond)->Iterations(3);

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  return db;
}

void WriteSqlite(const std::string& path) {
  const std::vector<uint8_t> payload = Payload();
  sqlite3* db = OpenSqlite(path);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(id, body) VALUES(?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kObjects; ++i) {
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_blob(insert, 2, payload.data(), kBytesPerObject, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_SqliteWrite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    platform::ScopedTempFolder folder;
    state.ResumeTiming();
    WriteSqlite(folder.Join("bench.sqlite"));
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.SetBytesProcessed(state.iterations() * int64_t{kObjects} * kBytesPerObject);
}
BENCHMARK(BM_SqliteWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteRead(benchmark::State& state) {
  platform::ScopedTempFolder folder;
  const std::string path = folder.Join("bench.sqlite");
  WriteSqlite(path);
  int64_t bytes = 0;
  for (auto _ : state) {
    sqlite3* db = OpenSqlite(path);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT body FROM t WHERE id = ?", -1, &select, nullptr);
    for (int i = 0; i < kObjects; ++i) {
      sqlite3_bind_int(select, 1, i + 1);
      if (sqlite3_step(select) == SQLITE_ROW) bytes += sqlite3_column_bytes(select, 0);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
