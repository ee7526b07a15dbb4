#include "objectstore/space/odb_free_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "objectstore/format/odb_exception.h"
#include "objectstore/testing/odb_free_list_test_util.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

using odb_space_test::CSpaceStore;

std::vector<OdbExtent> Extents(std::initializer_list<OdbExtent> list) { return list; }

// Checks the tree's invariants and that used and free space tile
// [256, length) exactly. Empty when all hold.
std::string Check(CSpaceStore& store, const std::vector<OdbExtent>& free) {
  if (!store.Error().empty()) return store.Error();
  const uint32_t length = store.Length();
  if (length % 8 != 0) return "length not aligned";
  for (size_t i = 0; i < free.size(); ++i) {
    const OdbExtent& e = free[i];
    if (e.mark % 8 || e.length % 8 || e.mark < 256 || e.length < 8) return "bad extent";
    if (i > 0 && free[i - 1].End() >= e.mark) return "extents overlap or touch";
  }
  if (!free.empty() && free.back().End() >= length) return "free extent reaches the end";
  // Walk both sorted sets together: each stretch must start where the last ended.
  uint32_t at = 256;
  auto used = store.Used().begin();
  size_t next_free = 0;
  while (used != store.Used().end() || next_free < free.size()) {
    const bool take_free =
        used == store.Used().end() || (next_free < free.size() && free[next_free].mark < used->first);
    const OdbExtent e = take_free ? free[next_free++] : OdbExtent{used->first, used->second - used->first};
    if (!take_free) ++used;
    if (e.mark != at) return "gap or overlap at " + std::to_string(at);
    at = e.End();
  }
  if (at != length) return "used and free space end at " + std::to_string(at) + ", file at " +
                           std::to_string(length);
  return "";
}

std::string Check(CSpaceStore& store) { return Check(store, store.FreeExtents()); }

class COdbFreeListTest : public ::testing::Test {
 protected:
  // A file of `used` bytes after the header, all in use; the free list's
  // first node is made up front so that its space does not sit at the end.
  void MakeFile(uint32_t used) {
    store.Grow(8);  // [256, 264): freed below to create the root
    store.Grow(used);
    store.FreeSpace(256, 8);
    ASSERT_EQ(store.RootMark(), 264 + used);
    store.Grow(used);  // a second stretch after the node, to free from
  }

  CSpaceStore store;
};

TEST_F(COdbFreeListTest, MergesWithNeighbours) {
  MakeFile(2048);
  const uint32_t base = store.RootMark() + 264;  // the second stretch
  store.FreeSpace(base + 768, 8);
  store.FreeSpace(base + 776, 8);
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}, {base + 768, 16}}));
  store.FreeSpace(base + 760, 8);
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}, {base + 760, 24}}));
  // Bridging two free extents makes one.
  store.FreeSpace(base + 800, 16);
  store.FreeSpace(base + 784, 16);
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}, {base + 760, 56}}));
  EXPECT_EQ(Check(store), "");
}

TEST_F(COdbFreeListTest, FreeAtTheEndShortensTheFile) {
  MakeFile(1024);
  const uint32_t end = store.Length();
  store.FreeSpace(end - 64, 64);
  EXPECT_EQ(store.Length(), end - 64);
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}}));
  // Touching a free extent below: the file shrinks to that extent's mark.
  store.FreeSpace(end - 200, 40);
  store.FreeSpace(end - 160, 96);
  EXPECT_EQ(store.Length(), end - 200);
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}}));
  EXPECT_EQ(Check(store), "");
}

TEST_F(COdbFreeListTest, AllocationPrefersExactFitThenFirstFit) {
  MakeFile(1024);
  const uint32_t base = store.RootMark() + 264;
  store.FreeSpace(base, 32);
  store.FreeSpace(base + 64, 24);
  store.FreeSpace(base + 128, 40);
  // 20 bytes take 24: the exact extent wins over the earlier 32-byte one.
  EXPECT_EQ(store.AllocateSpace(20), base + 64);
  // No exact fit: the lowest large enough is split, its upper part stays.
  EXPECT_EQ(store.AllocateSpace(17), base) << "the 8-byte extent at 256 is too small";
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}, {base + 24, 8}, {base + 128, 40}}));
  // Nothing fits: the end of the file grows by round8(size).
  const uint32_t end = store.Length();
  EXPECT_EQ(store.AllocateSpace(41), end);
  EXPECT_EQ(store.Length(), end + 48);
  EXPECT_EQ(store.AllocateSpace(0), 0u);
  EXPECT_EQ(Check(store), "");
}

TEST_F(COdbFreeListTest, TakeExtentHonoursLimitAndExactness) {
  MakeFile(1024);
  const uint32_t base = store.RootMark() + 264;
  store.FreeSpace(base + 64, 32);
  store.FreeSpace(base + 200, 16);
  EXPECT_EQ(store.TakeExtent(16, 200, false), 0u) << "every free extent lies above the limit";
  EXPECT_EQ(store.TakeExtent(16, base + 100, false), base + 64);
  EXPECT_EQ(store.TakeExtent(16, 255, false), 0u);
  EXPECT_EQ(store.TakeExtent(16, 0, true), base + 80);
  EXPECT_EQ(store.TakeExtent(24, 0, true), 0u);
  EXPECT_EQ(Check(store), "");
}

TEST_F(COdbFreeListTest, SizeLimitCallBackRunsWhenTheEndPassesIt) {
  const uint32_t end = store.Length();
  store.SetSizeLimit(end + 64);
  store.AllocateSpace(64);
  EXPECT_TRUE(store.LimitCalls().empty());
  store.AllocateSpace(8);
  EXPECT_EQ(store.LimitCalls(), std::vector<uint32_t>({end + 72}));
}

TEST_F(COdbFreeListTest, BusyFreeListDefersFreesAndAllocatesAtTheEnd) {
  MakeFile(512);
  const uint32_t base = store.RootMark() + 264;
  store.FreeSpace(base, 64);
  {
    COdbSaveValue<bool> busy(gOdbFreeListBusy, true);
    const uint32_t end = store.Length();
    EXPECT_EQ(store.AllocateSpace(64), end) << "re-entry finds nothing in the list";
    store.FreeSpace(base + 128, 8);
    EXPECT_EQ(store.Pending(), 1);
    EXPECT_EQ(store.DeferredCount(), 1u);
  }
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}, {base, 64}}));
  // Another thread holds the read/write lock: the deferred free waits.
  store.SetBlocked(true);
  store.RunDeferred();
  EXPECT_EQ(store.DeferredCount(), 1u);
  store.SetBlocked(false);
  store.RunDeferred();
  EXPECT_EQ(store.Pending(), 0);
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}, {base, 64}, {base + 128, 8}}));
  EXPECT_EQ(Check(store), "");
}

// A deferred free dropped without running left the pending count raised
// for ever, so that commits waited on a free that no longer existed.
TEST_F(COdbFreeListTest, DeferredFreeGivesItsPendingCountBackOnceRunOrDropped) {
  MakeFile(512);
  const uint32_t base = store.RootMark() + 264;
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run);
    {
      COdbDeferredFree free(&store, base, 8);
      EXPECT_EQ(store.Pending(), 1);
      if (run) {
        EXPECT_TRUE(free.Execute());
      }
    }
    EXPECT_EQ(store.Pending(), 0);
  }
  EXPECT_EQ(Check(store), "");
}

TEST_F(COdbFreeListTest, FreeIntoABusyLeafIsDeferred) {
  MakeFile(512);
  const uint32_t base = store.RootMark() + 264;
  store.Root()->SetBusy();
  store.FreeSpace(base + 64, 8);   // insertion
  store.FreeSpace(256 + 8, 8);     // merge with [256, 264)
  EXPECT_EQ(store.DeferredCount(), 2u);
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 8}}));
  EXPECT_EQ(store.TakeExtent(8, 0, false), 0u) << "a busy leaf is skipped";
  store.Root()->ClearBusy();
  store.RunDeferred();
  EXPECT_EQ(store.FreeExtents(), Extents({{256, 16}, {base + 64, 8}}));
  EXPECT_EQ(Check(store), "");
}

TEST_F(COdbFreeListTest, EmptiedRootIsDroppedAndItsSpaceGivenBack) {
  store.Grow(1024);
  const uint32_t end = store.Length();
  store.FreeSpace(512, 16);
  const uint32_t root_mark = store.RootMark();
  EXPECT_EQ(root_mark, end) << "the first node is taken at the end";
  EXPECT_EQ(store.Length(), end + 264);
  EXPECT_EQ(store.AllocateSpace(16), 512u);
  store.RunDeferred();
  EXPECT_EQ(store.RootMark(), 0u);
  EXPECT_EQ(store.Root(), nullptr);
  EXPECT_EQ(store.Length(), end) << "the node's space ended the file";
  EXPECT_EQ(Check(store), "");
}

TEST_F(COdbFreeListTest, BadFreesAreRefusedAndChangeNothing) {
  MakeFile(512);
  const uint32_t base = store.RootMark() + 264;
  store.FreeSpace(base + 64, 32);
  const std::vector<OdbExtent> before = store.FreeExtents();
  const uint32_t length = store.Length();
  struct Case {
    uint32_t mark, length;
  };
  for (const Case c : {Case{base + 64, 8},      // freed twice
                       Case{base + 56, 16},     // overlaps from below
                       Case{base + 88, 16},     // overlaps from above
                       Case{base + 4, 8},       // not on a granule
                       Case{128, 8},            // in the header
                       Case{length - 8, 16}}) { // past the end
    SCOPED_TRACE(c.mark);
    EXPECT_EQ(FileErrorOf([&] { store.FreeSpace(c.mark, c.length); }), kOdbErrCompat);
    EXPECT_EQ(store.FreeExtents(), before);
    EXPECT_EQ(store.Length(), length);
  }
  EXPECT_FALSE(gOdbFreeListBusy) << "busy restored after a failure";
  store.FreeSpace(base, 0);
  store.FreeSpace(0, 8);
  EXPECT_EQ(store.FreeExtents(), before);
}

TEST_F(COdbFreeListTest, AccountUsedSpaceReportsTheStretchesBetweenFreeExtents) {
  MakeFile(512);
  const uint32_t base = store.RootMark() + 264;
  store.FreeSpace(base + 64, 32);
  store.Adjustments().clear();
  COdbFreeList::AccountUsedSpace(&store, 256);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const auto& a : store.Adjustments()) {
    EXPECT_TRUE(a.allocated);
    got.push_back({a.mark, a.length});
  }
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {256, 0}, {264, base + 64 - 264}, {base + 96, store.Length() - base - 96}};
  EXPECT_EQ(got, want);
}

TEST_F(COdbFreeListTest, NodeRecordIsTheCountThenMarkAndLengthPairs) {
  COdbFreeList leaf;
  EXPECT_EQ(leaf.GetFileLength(&store.Format()), 264u);
  leaf.At(0) = {1024, 16};
  leaf.At(1) = {2048, 8};
  leaf.SetCount(2);
  leaf.SetMarkField(256);
  COdbMemoryStream stream(std::vector<uint8_t>(4096, 0));
  stream.SetWriteFormat(&store.Format());
  stream.SetReadFormat(&store.Format());
  leaf.WriteObject(stream, kOdbTagObj);
  stream.Flush(false);
  const std::vector<uint8_t> body(stream.Bytes().begin() + 256 + 6, stream.Bytes().begin() + 256 + 24);
  EXPECT_EQ(body, std::vector<uint8_t>({0, 2, 0, 0, 4, 0, 0, 0, 0, 16, 0, 0, 8, 0, 0, 0, 0, 8}));

  COdbFreeList back;
  back.SetMarkField(256);
  back.ReadObject(stream, kOdbTagObj);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.At(0), (OdbExtent{1024, 16}));
  EXPECT_EQ(back.At(1), (OdbExtent{2048, 8}));
}

TEST_F(COdbFreeListTest, DamagedNodeRecordsAreTheStoresFileError) {
  struct Case {
    const char* what;
    uint16_t count;
    OdbExtent a, b;
  };
  const Case cases[] = {
      {"count above 32", 33, {1024, 16}, {2048, 8}},
      {"mark not aligned", 2, {1028, 16}, {2048, 8}},
      {"length not aligned", 2, {1024, 12}, {2048, 8}},
      {"mark in the header", 2, {128, 16}, {2048, 8}},
      {"length below 8", 2, {1024, 0}, {2048, 8}},
      {"not sorted", 2, {2048, 8}, {1024, 16}},
      {"overlapping", 2, {1024, 16}, {1032, 8}},
      {"reaching the end", 2, {1024, 16}, {4088, 8}},
      {"past 32 bits", 2, {1024, 16}, {0xFFFFFFF0u, 0x20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(4096, 0);
    uint8_t* p = bytes.data() + 256;
    p[0] = 0x80;  // leaf
    OdbPutU16(p + 6, c.count);
    OdbPutU32(p + 8, c.a.mark);
    OdbPutU32(p + 12, c.a.length);
    OdbPutU32(p + 16, c.b.mark);
    OdbPutU32(p + 20, c.b.length);
    COdbMemoryStream stream(bytes);
    stream.SetReadFormat(&store.Format());
    COdbFreeList leaf;
    leaf.SetMarkField(256);
    EXPECT_EQ(FileErrorOf([&] { leaf.ReadObject(stream, kOdbTagObj); }), kOdbErrCompat);
    EXPECT_LE(leaf.GetCount(), 32);
  }
}

// A random mix of allocations and frees against a model of the expected
// choice (exact fit, first fit, end of file), checking after every step
// that the list is sorted, aligned, non-overlapping and non-touching, that
// nothing free reaches the end, and that used and free space tile the file.
// The node capacity varies so that trees grow several levels deep and
// splits, merges and collapses allocate and free from inside the list.
TEST(COdbFreeListModelTest, RandomAllocationsAndFreesKeepTheInvariants) {
  struct Run {
    int capacity;
    int steps;
    size_t live;  // allocations kept alive on average
    uint32_t seed;
  };
  for (const Run run : {Run{32, 100000, 400, 1}, Run{4, 20000, 150, 2}, Run{3, 10000, 80, 3}}) {
    SCOPED_TRACE(run.capacity);
    COdbNode::SetCapacityLimitForTesting(run.capacity == 32 ? 0 : run.capacity);
    {
      CSpaceStore store;
      std::mt19937 rng(run.seed);
      std::vector<OdbExtent> mine;
      std::vector<OdbExtent> free;
      for (int step = 0; step < run.steps; ++step) {
        const bool allocate = mine.empty() || rng() % (2 * run.live) > mine.size();
        if (allocate) {
          const uint32_t size = 1 + rng() % (rng() % 8 == 0 ? 600 : 40);
          const uint32_t want = OdbExtentLength(size);
          uint32_t expected = 0;
          for (const OdbExtent& e : free) {
            if (e.length == want) {
              expected = e.mark;
              break;
            }
          }
          for (const OdbExtent& e : free) {
            if (expected == 0 && e.length >= want) expected = e.mark;
          }
          if (expected == 0) expected = store.Length();
          const uint32_t mark = store.AllocateSpace(size);
          ASSERT_EQ(mark, expected) << "step " << step;
          mine.push_back({mark, want});
        } else {
          const size_t i = rng() % mine.size();
          const OdbExtent e = mine[i];
          mine[i] = mine.back();
          mine.pop_back();
          store.FreeSpace(e.mark, e.length);
        }
        store.RunDeferred();
        ASSERT_EQ(store.Pending(), 0);
        free = store.FreeExtents();
        const std::string problem = Check(store, free);
        ASSERT_EQ(problem, "") << "step " << step;
      }
      // Everything back: only the list's own nodes stay in use.
      for (const OdbExtent& e : mine) store.FreeSpace(e.mark, e.length);
      store.RunDeferred();
      EXPECT_EQ(Check(store), "");
      EXPECT_EQ(store.Used().size(), store.NodeExtents().size());
    }
    COdbNode::SetCapacityLimitForTesting(0);
  }
}

TEST_F(COdbFreeListTest, TreeSurvivesCommitAndReload) {
  COdbNode::SetCapacityLimitForTesting(4);
  store.Grow(8192);
  for (uint32_t m = 512; m < 8192; m += 256) store.FreeSpace(m, 64);
  const std::vector<OdbExtent> before = store.FreeExtents();
  ASSERT_GT(store.NodeExtents().size(), 3u) << "a tree of several nodes";
  store.CommitFreeList();
  store.DropRoot();
  EXPECT_EQ(store.FreeExtents(), before);
  EXPECT_EQ(store.AllocateSpace(64), 512u);
  EXPECT_EQ(Check(store), "");
  COdbNode::SetCapacityLimitForTesting(0);
}

}  // namespace
