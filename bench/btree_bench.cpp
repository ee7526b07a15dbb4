// Look-ups in the store's B-trees beside std::map and an SQLite table with
// an index, at 1,000 to 1,000,000 entries: by ID in an ID index, and by a
// 32-bit key in a key index. The trees are in memory (every node loaded), so
// the figures are the search's own cost. "NoBounds" runs the search without
// the interior nodes' subtree bounds, probing subtrees down to the leaves.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/testing/odb_node_test_util.h"

namespace {

using odb_test::CItem;
using odb_test::CMemoryStore;
using odb_test::CTree;

// Probes are drawn before timing and reused in a ring: look-up 4096 takes entry 0 again. A run
// therefore touches at most 4096 different items, even among 1,000,000.
constexpr int kProbes = 4096;

struct Data {
  std::vector<uint32_t> keys;  // keys[i] is the key of ID i + 1
  std::vector<int> probe_index;
};

// The seed is fixed, so each contender gets the same keys and probes for the same n. Keys may
// repeat. n must be above 0, as it is the divisor for the probes.
Data MakeData(int n) {
  Data data;
  std::mt19937 random(42);
  data.keys.resize(static_cast<size_t>(n));
  for (auto& k : data.keys) k = static_cast<uint32_t>(random());
  data.probe_index.resize(kProbes);
  for (auto& p : data.probe_index) p = static_cast<int>(random() % static_cast<uint32_t>(n));
  return data;
}

// An ID index and a key index over the same n items, inserted in a shuffled
// order (so that leaves are filled as by random inserts).
struct Trees {
  explicit Trees(int n) : data(MakeData(n)) {
    odb_test::RegisterClasses();
    // The cast comes before the shift because 1 << 40 would overflow an int; size_t must be 64
    // bits wide here.
    gOdbMemoryBudget = static_cast<size_t>(1) << 40;
    by_id = std::make_unique<CTree>(&store, kOdbClassIDIndex, kOdbTagID);
    by_key = std::make_unique<CTree>(&store, kOdbClassULongIndex, odb_test::kTagULong);
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // A fixed seed again, so that repeated runs insert in the same order and their figures can be
    // compared.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    items.resize(static_cast<size_t>(n));
    for (int i : order) {
      auto* item = new CItem();
      item->SetIDField(i + 1);
      item->key = data.keys[static_cast<size_t>(i)];
      // The slot is i, not the place in the shuffled order: items[i] has ID i + 1 and the key
      // data.keys[i].
      items[static_cast<size_t>(i)] = COdbRefPtr<CItem>::Adopt(item);
      by_id->Insert(item);
      by_key->Insert(item);
    }
  }
  // Members die in reverse order, which would release items before the trees. Resetting by hand
  // lets both trees go while the items are still held; the store, declared before the trees,
  // outlives them.
  ~Trees() {
    by_key.reset();
    by_id.reset();
    items.clear();
  }

  Data data;
  CMemoryStore store;
  std::unique_ptr<CTree> by_id;
  std::unique_ptr<CTree> by_key;
  std::vector<COdbRefPtr<CItem>> items;
};

// The library may call a benchmark several times while it settles the iteration count, so the
// trees are built once per size and kept until the program ends. The ID and key benchmarks share
// them.
Trees& TreesOf(int n) {
  static std::map<int, std::unique_ptr<Trees>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<Trees>(n);
  return *slot;
}

void BM_BTreeFindByID(benchmark::State& state) {
  Trees& trees = TreesOf(static_cast<int>(state.range(0)));
  CTree::Globals globals(trees.by_id.get());
  COdbNodeBase* root = trees.by_id->PeekRoot();
  size_t p = 0;
  for (auto _ : state) {
    const int32_t id = trees.data.probe_index[p++ % kProbes] + 1;
    // Made anew for each look-up, so its construction is part of the time; FindByKey reuses one
    // selector and changes its value.
    COdbIDSelect select(id);
    int index = 0;
    benchmark::DoNotOptimize(root->Find(&select, &index));
  }
}

void FindByKey(benchmark::State& state, bool bounds) {
  Trees& trees = TreesOf(static_cast<int>(state.range(0)));
  CTree::Globals globals(trees.by_key.get());
  // The switch is not tied to one tree, so it is put back after the loop; otherwise later
  // benchmarks would run without bounds. It is set once the trees exist, so both variants search
  // the same ones.
  COdbInode::SetBoundsEnabledForTesting(bounds);
  COdbNodeBase* root = trees.by_key->PeekRoot();
  COdbULongSelect select(odb_test::kTagULong, 0);
  size_t p = 0;
  for (auto _ : state) {
    select.SetValue(trees.data.keys[static_cast<size_t>(trees.data.probe_index[p++ % kProbes])]);
    int index = 0;
    benchmark::DoNotOptimize(root->Find(&select, &index));
  }
  COdbInode::SetBoundsEnabledForTesting(true);
}

void BM_BTreeFindByKey(benchmark::State& state) { FindByKey(state, true); }
void BM_BTreeFindByKeyNoBounds(benchmark::State& state) { FindByKey(state, false); }

void BM_StdMapFindByKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Data data = MakeData(n);
  // A multimap, because random keys can repeat: 1,000,000 draws from 2^32 values give about 116
  // equal pairs. A plain map would drop the second item of each.
  std::multimap<uint32_t, int32_t> map;
  for (int i = 0; i < n; ++i) map.emplace(data.keys[static_cast<size_t>(i)], i + 1);
  size_t p = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        map.find(data.keys[static_cast<size_t>(data.probe_index[p++ % kProbes])]));
  }
}

void BM_StdMapFindByID(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Data data = MakeData(n);
  std::map<int32_t, uint32_t> map;
  // IDs go in ascending here, unlike the shuffled order used for the B-trees.
  for (int i = 0; i < n; ++i) map.emplace(i + 1, data.keys[static_cast<size_t>(i)]);
  size_t p = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.find(data.probe_index[p++ % kProbes] + 1));
}

// An in-memory SQLite table (id INTEGER PRIMARY KEY, k INTEGER) with an
// index on k.
struct SqliteTable {
  explicit SqliteTable(const Data& data) {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER)", nullptr, nullptr,
                 nullptr);
    // One transaction around all the inserts saves a commit per row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < data.keys.size(); ++i) {
      sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i + 1));
      // Bound as 64 bits so that keys above 2^31 - 1 stay positive, as they do when SqliteFind
      // binds them.
      sqlite3_bind_int64(insert, 2, data.keys[i]);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // Made after the rows are in, so the index is built in one go instead of being updated at each
    // insert.
    sqlite3_exec(db, "CREATE INDEX tk ON t(k)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // SQLite will not close a connection that still has open statements, so users of the table must
  // finalize theirs first, as SqliteFind does.
  ~SqliteTable() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

// Times binding, one step, reading the column and the reset; the statement is prepared once,
// outside the loop. Only the first matching row is fetched, even when a key repeats. by_key must
// agree with the sql: it decides whether the parameter is a key or an ID.
void SqliteFind(benchmark::State& state, const char* sql, bool by_key) {
  const int n = static_cast<int>(state.range(0));
  Data data = MakeData(n);
  SqliteTable table(data);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(table.db, sql, -1, &query, nullptr);
  size_t p = 0;
  for (auto _ : state) {
    const int i = data.probe_index[p++ % kProbes];
    sqlite3_bind_int64(query, 1,
                       by_key ? static_cast<int64_t>(data.keys[static_cast<size_t>(i)]) : i + 1);
    benchmark::DoNotOptimize(sqlite3_step(query));
    benchmark::DoNotOptimize(sqlite3_column_int64(query, 0));
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
}

void BM_SqliteFindByID(benchmark::State& state) {
  SqliteFind(state, "SELECT k FROM t WHERE id = ?", false);
}
void BM_SqliteFindByKey(benchmark::State& state) {
  // An SQLite index entry also holds the row's id, so this query is answered from the index alone.
  SqliteFind(state, "SELECT id FROM t WHERE k = ?", true);
}

}  // namespace

// Runs at 1,000, 10,000, 100,000 and 1,000,000 entries. RangeMultiplier must come before Range,
// which works out the sizes as soon as it is called.
BENCHMARK(BM_BTreeFindByID)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_StdMapFindByID)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_SqliteFindByID)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_BTreeFindByKey)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_BTreeFindByKeyNoBounds)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_StdMapFindByKey)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_SqliteFindByKey)->RangeMultiplier(10)->Range(1000, 1000000);

BENCHMARK_MAIN();
