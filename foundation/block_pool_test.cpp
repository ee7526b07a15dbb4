/*
 * Drives pools from one thread and from eight, and judges them by CachedCount and by the addresses
 * that come back. Blocks handed out are not in that count, so a single-threaded test can state the
 * exact number after its own frees, while the contended test has to settle for an upper bound.
 * Outside the death tests, blocks are returned before their pool goes away, since its destructor
 * frees only cached ones.
 */
#include "foundation/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(CBlockPoolTest, CachesUpToItsCapAndReusesCachedBlocks) {
  CBlockPool pool("test", 64, 3);
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(pool.Allocate(64));
  EXPECT_EQ(0u, pool.CachedCount());

  std::set<void*> cached;
  for (int i = 0; i < 5; ++i) {
    pool.Free(blocks[i]);
    if (i < 3) cached.insert(blocks[i]);
    // With a cap of 3 the counts run 1, 2, 3, 3, 3: the fourth and fifth blocks go to the heap.
    EXPECT_EQ(static_cast<uint32_t>(i < 3 ? i + 1 : 3), pool.CachedCount()) << "after free " << i;
  }
  // The cached blocks come back before the heap is asked again.
  for (int i = 0; i < 3; ++i) {
    void* block = pool.Allocate(64);
    // erase returns 1 only for an address that was cached and has not come back yet, so a block
    // handed out twice fails here too.
    EXPECT_EQ(1u, cached.erase(block));
    EXPECT_EQ(static_cast<uint32_t>(2 - i), pool.CachedCount());
    blocks[i] = block;
  }
  // Slots 3 and 4 still name blocks already given to the heap, so they must not be freed again.
  for (int i = 0; i < 3; ++i) pool.Free(blocks[i]);
  pool.FreeCached();
  EXPECT_EQ(0u, pool.CachedCount());
}

TEST(CBlockPoolTest, BlocksAreAlignedAndOversizedRequestsBypassTheCache) {
  CBlockPool pool("test", 24, 4);
  EXPECT_EQ(0u, (pool.BlockSize() - 24) % alignof(std::max_align_t));
  EXPECT_GE(pool.BlockSize() - 24, sizeof(uint32_t));

  // 24 is the largest size the cache serves. A request for 25 gets a heap-only block, which Free
  // deletes, so the count stays 0; requests for 0 and 1 take a full 24-byte block, which is
  // cached.
  struct Case {
    std::size_t size;
    uint32_t cached_after_free;
  } cases[] = {{0, 1}, {1, 1}, {24, 1}, {25, 0}, {4096, 0}};
  for (const Case& c : cases) {
    void* block = pool.Allocate(c.size);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t));
    std::memset(block, 0xA5, c.size);
    pool.Free(block);
    EXPECT_EQ(c.cached_after_free, pool.CachedCount()) << "size " << c.size;
    pool.FreeCached();
  }
  pool.Free(nullptr);
  EXPECT_EQ(0u, pool.CachedCount());
}

TEST(CBlockPoolTest, FreeAllPoolsEmptiesEveryPoolThatAllocated) {
  static CBlockPool first("first", 16, 5);
  static CBlockPool second("second", 200, 5);
  void* a = first.Allocate(16);
  void* b = second.Allocate(200);
  void* c = second.Allocate(200);
  first.Free(a);
  second.Free(b);
  second.Free(c);
  ASSERT_EQ(1u, first.CachedCount());
  ASSERT_EQ(2u, second.CachedCount());

  CBlockPool::FreeAllPools();
  EXPECT_EQ(0u, first.CachedCount());
  EXPECT_EQ(0u, second.CachedCount());
  // A pool keeps working after it has been emptied.
  first.Free(first.Allocate(16));
  EXPECT_EQ(1u, first.CachedCount());
  first.FreeCached();
}

class CPooledThing {
 public:
  explicit CPooledThing(int value) : m_value(value) { ++s_live; }
  ~CPooledThing() { --s_live; }
  int Value() const { return m_value; }

  VT_POOLED_NEW_DELETE(s_pool)

  static CBlockPool s_pool;
  static int s_live;

 private:
  int m_value;
  [[maybe_unused]] char m_payload[100] = {};
};

constinit CBlockPool CPooledThing::s_pool{"pooled things", sizeof(CPooledThing), 2};
int CPooledThing::s_live = 0;

TEST(CBlockPoolTest, PooledClassesConstructAndDestroyThroughThePool) {
  std::unique_ptr<CPooledThing> one(new CPooledThing(1));
  auto two = std::make_unique<CPooledThing>(2);
  auto three = std::make_unique<CPooledThing>(3);
  EXPECT_EQ(3, CPooledThing::s_live);
  EXPECT_EQ(2, two->Value());
  CPooledThing* remembered = two.get();
  one.reset();
  two.reset();
  three.reset();
  EXPECT_EQ(0, CPooledThing::s_live);
  // Three objects die against a cap of 2: the blocks of one and two are cached and that of three
  // goes to the heap, which leaves two's block on top of the stack.
  EXPECT_EQ(2u, CPooledThing::s_pool.CachedCount());

  // The most recently cached block is handed out first.
  auto again = std::make_unique<CPooledThing>(4);
  EXPECT_EQ(remembered, again.get());
  EXPECT_EQ(1u, CPooledThing::s_pool.CachedCount());
  EXPECT_EQ(4, again->Value());
  again.reset();
  CPooledThing::s_pool.FreeCached();
}

// The plain compare-and-swap stack could hand one cached block to two owners
// when a block was popped and pushed back between another thread's read of
// the head and its swap.
TEST(CBlockPoolTest, NoBlockIsEverHandedToTwoOwners) {
  constexpr std::size_t kSize = 64;
  // Up to 24 blocks are out at once against a cap of 8, so the threads use both the cache and the
  // heap.
  CBlockPool pool("contended", kSize, 8);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &clashes, t] {
      void* held[3];
      for (int round = 0; round < kRounds; ++round) {
        int n = 1 + round % 3;
        for (int i = 0; i < n; ++i) {
          held[i] = pool.Allocate(kSize);
          // The thread's number fills the whole block, so a second owner of the same block would
          // overwrite it and be counted in the check below.
          std::memset(held[i], t, kSize);
        }
        for (int i = 0; i < n; ++i) {
          const unsigned char* bytes = static_cast<const unsigned char*>(held[i]);
          for (std::size_t k = 0; k < kSize; ++k) {
            if (bytes[k] != t) {
              clashes.fetch_add(1);
              break;
            }
          }
          pool.Free(held[i]);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, clashes.load());
  EXPECT_LE(pool.CachedCount(), 8u);
  pool.FreeCached();
}

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
TEST(CBlockPoolDeathTest, FreeingABlockTwiceAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CBlockPool pool("twice", 32, 4);
  // The first Free stamps the dead magic and caches the block; the second finds that stamp in the
  // header, which is never poisoned, and aborts with the message matched here.
  EXPECT_DEATH(
      {
        void* block = pool.Allocate(32);
        pool.Free(block);
        pool.Free(block);
      },
      "freed twice");
}
#endif

#if defined(__SANITIZE_ADDRESS__)
TEST(CBlockPoolDeathTest, UseOfACachedBlockIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CBlockPool pool("poisoned", 32, 4);
  // Poisoning covers the 32 object bytes, so offset 5 is inside it. The volatile access keeps the
  // compiler from dropping a write whose result is never read.
  EXPECT_DEATH(
      {
        auto* block = static_cast<volatile char*>(pool.Allocate(32));
        pool.Free(const_cast<char*>(block));
        block[5] = 1;
      },
      "use-after-poison");
}
#endif

}  // namespace
