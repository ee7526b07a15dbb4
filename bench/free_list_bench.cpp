// Allocation and free on a fragmented free list: a file of 20,000 small
// used extents of which every other one was freed, leaving about 10,000
// free extents of mixed sizes in the tree. Each iteration allocates and
// frees again, so the list keeps its shape:
//  - FirstFit: a size that the early holes hold (the walk stops soon);
//  - DeepFit: a size only the holes near the end of the file hold (the
//    first-fit walk visits most leaves);
//  - Miss: a size no hole holds (the whole list is walked, then the end of
//    the file grows and shrinks back);
//  - FreeMerge: freeing used extents that lie between two holes (search
//    and a merge of three extents into one, anywhere in the tree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "objectstore/space/odb_free_list.h"
#include "objectstore/testing/odb_free_list_test_util.h"

namespace {

using odb_space_test::CSpaceStore;

struct Fragmented {
  CSpaceStore store;
  std::vector<OdbExtent> kept;   // used extents left between the holes
  std::vector<OdbExtent> holes;  // the freed ones

  explicit Fragmented(int extents) {
    store.SetTrackUsed(false);
    std::mt19937 rng(7);
    std::vector<OdbExtent> all;
    for (int i = 0; i < 2 * extents; ++i) {
      // Small holes early in the file, larger ones towards its end.
      const uint32_t size = 8 * (1 + rng() % 8) + (i > 2 * extents - 200 ? 256 : 0);
      all.push_back({store.AllocateSpace(size), OdbExtentLength(size)});
    }
    for (size_t i = 0; i < all.size(); ++i) {
      if (i % 2 == 0) {
        store.FreeSpace(all[i].mark, all[i].length);
        holes.push_back(all[i]);
      } else {
        kept.push_back(all[i]);
      }
      store.RunDeferred();
    }
  }
};

void AllocateAndFree(benchmark::State& state, uint32_t size) {
  Fragmented f(static_cast<int>(state.range(0)));
  state.counters["extents"] = static_cast<double>(f.store.FreeExtents().size());
  for (auto _ : state) {
    const uint32_t mark = f.store.AllocateSpace(size);
    benchmark::DoNotOptimize(mark);
    f.store.FreeSpace(mark, size);
    f.store.RunDeferred();
  }
}

void BM_FreeList_FirstFit(benchmark::State& state) { AllocateAndFree(state, 16); }
void BM_FreeList_DeepFit(benchmark::State& state) { AllocateAndFree(state, 300); }
void BM_FreeList_Miss(benchmark::State& state) { AllocateAndFree(state, 4096); }

void BM_FreeList_FreeMerge(benchmark::State& state) {
  Fragmented f(static_cast<int>(state.range(0)));
  // Used extents between two holes, in random order: each free merges three
  // extents into one somewhere in the tree. The run is a fixed number of
  // frees, so the list shrinks from about 10,000 to 5,000 extents.
  std::vector<OdbExtent> order(f.kept.begin(), f.kept.end() - 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  size_t next = 0;
  for (auto _ : state) {
    const OdbExtent e = order[next++ % order.size()];
    f.store.FreeSpace(e.mark, e.length);
    f.store.RunDeferred();
  }
  state.counters["extents_after"] = static_cast<double>(f.store.FreeExtents().size());
}

BENCHMARK(BM_FreeList_FirstFit)->Arg(10000);
BENCHMARK(BM_FreeList_DeepFit)->Arg(10000);
BENCHMARK(BM_FreeList_Miss)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FreeList_FreeMerge)->Arg(10000)->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
