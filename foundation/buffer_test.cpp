/*
 * Builds chains of view, heap and packet segments, then checks their lengths, bytes and reference
 * counts as they are filled, joined, shared and released. A count of 0 means one holder: AddRef
 * raises it to 1, and the Release that takes it to -1 destroys the segment. Release returns 1 only
 * when the head itself dies, which is how the tests tell a last holder from an earlier one.
 * Packets come from one static pool that all tests share, so the test of its cap empties it first.
 */
#include "foundation/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "foundation/heap_buffer.h"
#include "foundation/packet_buffer.h"

namespace {

std::vector<uint32_t> SegmentLengths(const CBuffer* chain) {
  std::vector<uint32_t> lengths;
  for (; chain != nullptr; chain = chain->Next()) lengths.push_back(chain->Length());
  return lengths;
}

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0 and byte
// 256 is 1, so data copied from a wrong offset is more likely to show.
std::vector<uint8_t> Pattern(uint32_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A view segment that counts its destructions, in order.
class CCountedBuffer : public CBuffer {
 public:
  CCountedBuffer(std::vector<int>* destroyed, int id) : m_destroyed(destroyed), m_id(id) {}
  // Writes to the caller's vector, which must therefore outlive every segment. This body runs
  // before ~CBuffer releases the segments that follow.
  ~CCountedBuffer() override { m_destroyed->push_back(m_id); }

 private:
  std::vector<int>* m_destroyed;
  int m_id;
};

CBuffer* CountedChain(std::vector<int>* destroyed, int segments) {
  CBuffer* head = nullptr;
  // Built from the tail so that each new segment links to a finished rest; the head ends up with
  // id 0.
  for (int id = segments - 1; id >= 0; --id) {
    CBuffer* segment = new CCountedBuffer(destroyed, id);
    segment->SetNext(head);
    head = segment;
  }
  return head;
}

TEST(CPacketBufferTest, CreateChainCoversTheLengthInWholePackets) {
  // The length is rounded up to whole packets, and 0 still gives one. Segments keep their full
  // 1460 bytes: a chain for 1461 bytes has lengths 1460 and 1460, not 1460 and 1.
  struct Case {
    uint32_t length;
    size_t segments;
  } cases[] = {{0, 1}, {1, 1}, {1459, 1}, {1460, 1}, {1461, 2}, {2920, 2}, {2921, 3}, {14600, 10}};
  for (const Case& c : cases) {
    CPacketBuffer* chain = CPacketBuffer::CreateChain(c.length);
    EXPECT_EQ(std::vector<uint32_t>(c.segments, 1460u), SegmentLengths(chain)) << c.length;
    EXPECT_EQ(0, chain->RefCount());
    EXPECT_EQ(1, chain->Release());
  }
}

TEST(CBufferTest, FillChainSetsLengthsToWhatEachSegmentReceived) {
  // Filling stops once all bytes are placed, so later segments keep their lengths: 1461 bytes give
  // 1460 and 1 and leave the third at 1460, while 3000 reach it with 80.
  struct Case {
    uint32_t count;
    std::vector<uint32_t> lengths;
  } cases[] = {
      {0, {1460, 1460, 1460}},
      {1, {1, 1460, 1460}},
      {1460, {1460, 1460, 1460}},
      {1461, {1460, 1, 1460}},
      {3000, {1460, 1460, 80}},
      {4380, {1460, 1460, 1460}},
  };
  for (const Case& c : cases) {
    CPacketBuffer* chain = CPacketBuffer::CreateChain(3 * 1460);
    std::vector<uint8_t> data = Pattern(c.count);
    EXPECT_EQ(c.count, FillChain(chain, data.data(), c.count));
    EXPECT_EQ(c.lengths, SegmentLengths(chain)) << c.count;

    // The bytes come back in order, by copy and by flattening.
    std::vector<uint8_t> copy(ChainLength(chain));
    // The copy covers the chain's length, not the count: for a count of 1 that is 1 + 1460 + 1460
    // = 2921 bytes, of which only the first was filled and is compared.
    CopyChainTo(chain, copy.data());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.begin()));
    CHeapBuffer* flat = Flatten(chain);
    EXPECT_EQ(ChainLength(chain), flat->Length());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flat->Data()));
    flat->Release();
    chain->Release();
  }
}

TEST(CBufferTest, FillChainStopsAtTheEndOfAShortChain) {
  CPacketBuffer* chain = CPacketBuffer::CreateChain(1460);
  std::vector<uint8_t> data = Pattern(2000);
  EXPECT_EQ(1460u, FillChain(chain, data.data(), 2000));
  EXPECT_EQ(1460u, ChainLength(chain));
  EXPECT_EQ(0, std::memcmp(data.data(), chain->Data(), 1460));
  chain->Release();
}

TEST(CBufferTest, NullAndEmptyChains) {
  EXPECT_EQ(0u, ChainLength(nullptr));
  EXPECT_EQ(0u, FillChain(nullptr, "x", 1));
  EXPECT_EQ(nullptr, LastSegment(nullptr));
  CopyChainTo(nullptr, nullptr);
  CHeapBuffer* flat = Flatten(nullptr);
  EXPECT_EQ(0u, flat->Length());
  EXPECT_EQ(nullptr, flat->Data());
  flat->Release();
}

TEST(CBufferTest, AppendChainLinksAfterTheLastSegment) {
  char text[] = "view";
  CBuffer* chain = new CBuffer(text, 4);
  CBuffer* heap = new CHeapBuffer(10);
  // The chain takes over the reference to what is appended, so the one Release at the end covers
  // all four segments.
  EXPECT_EQ(heap, AppendChain(chain, heap));
  CBuffer* packets = CPacketBuffer::CreateChain(1461);
  EXPECT_EQ(packets, AppendChain(chain, packets));
  EXPECT_EQ((std::vector<uint32_t>{4, 10, 1460, 1460}), SegmentLengths(chain));
  EXPECT_EQ(packets->Next(), LastSegment(chain));
  EXPECT_EQ(4u + 10 + 2920, ChainLength(chain));
  EXPECT_EQ(1, chain->Release());
}

TEST(CBufferTest, ReleaseOfAnUnsharedChainDestroysEverySegment) {
  std::vector<int> destroyed;
  CBuffer* chain = CountedChain(&destroyed, 4);
  EXPECT_EQ(1, chain->Release());
  // Sorted because the order of destruction is not part of the check; Release works from the tail
  // and records 3, 2, 1, 0.
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), destroyed);

  // Deleting the head directly releases the rest as well.
  destroyed.clear();
  // The head records itself first, then its base destructor releases the rest from the tail: 0, 2,
  // 1.
  delete CountedChain(&destroyed, 3);
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), destroyed);
}

TEST(CBufferTest, AChainSharedByAddRefSurvivesOneRelease) {
  std::vector<int> destroyed;
  CBuffer* chain = CountedChain(&destroyed, 3);
  chain->AddRef();
  for (CBuffer* s = chain; s != nullptr; s = s->Next()) EXPECT_EQ(1, s->RefCount());
  EXPECT_EQ(0, chain->Release());
  EXPECT_TRUE(destroyed.empty());
  for (CBuffer* s = chain; s != nullptr; s = s->Next()) EXPECT_EQ(0, s->RefCount());
  EXPECT_EQ(1, chain->Release());
  EXPECT_EQ(3u, destroyed.size());
}

// A segment appended to a shared chain dies with its only holder; the
// segment before it must not keep pointing at it.
TEST(CBufferTest, ASegmentThatDiesBeforeItsPredecessorIsUnlinked) {
  std::vector<int> destroyed;
  CBuffer* chain = CountedChain(&destroyed, 1);
  chain->AddRef();
  AppendChain(chain, new CCountedBuffer(&destroyed, 7));
  // The walk starts at the tail: segment 7 goes from 0 to -1, dies and is unlinked from the head,
  // whose own count only falls from 1 to 0. Without the unlinking, the last Release would walk
  // into freed memory.
  EXPECT_EQ(0, chain->Release());
  EXPECT_EQ(std::vector<int>{7}, destroyed);
  EXPECT_EQ(nullptr, chain->Next());
  EXPECT_EQ(1, chain->Release());
}

// Reference walks used to recurse one stack frame per segment, which a long
// chain turned into a stack overflow.
TEST(CBufferTest, LongChainsAreSharedAndReleasedWithoutRecursion) {
  constexpr int kSegments = 500000;
  static char byte;
  CBuffer* head = nullptr;
  for (int i = 0; i < kSegments; ++i) {
    CBuffer* segment = new CBuffer(&byte, 1);
    segment->SetNext(head);
    head = segment;
  }
  head->AddRef();
  EXPECT_EQ(0, head->Release());
  EXPECT_EQ(static_cast<uint64_t>(kSegments), ChainLength(head));
  // Release clears a segment's link before deleting it, so the destructor finds nothing to release
  // and the stack stays flat.
  EXPECT_EQ(1, head->Release());

  // Deleting the head enters the same walk through the destructor instead of through Release.
  head = CPacketBuffer::CreateChain(20000u * 1460);
  delete head;
}

TEST(CBufferTest, ThreadsReleasingASharedChainDestroyItOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    CBuffer* chain = CPacketBuffer::CreateChain(10 * 1460);
    std::vector<uint8_t> data = Pattern(10 * 1460);
    FillChain(chain, data.data(), 10 * 1460);
    // Starts at 1 because the creator's own reference serves one of the threads: seven AddRef
    // calls allow eight releases. All are taken before any thread starts, so no early release can
    // end the chain.
    for (int t = 1; t < kThreads; ++t) chain->AddRef();
    std::atomic<int> destroyed_head{0};
    std::atomic<uint64_t> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([chain, &destroyed_head, &seen] {
        // The chain is read before this thread gives up its reference; afterwards another thread
        // may destroy it.
        seen.fetch_add(ChainLength(chain));
        destroyed_head.fetch_add(chain->Release());
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(1, destroyed_head.load());
    EXPECT_EQ(uint64_t{kThreads} * 10 * 1460, seen.load());
  }
}

// Broke: holders releasing at once wrote the link of a segment another holder had destroyed.
TEST(CBufferTest, HoldersReleasingAtOnceNeverTouchADestroyedSegment) {
  constexpr int kHolders = 4;
  for (int round = 0; round < 300; ++round) {
    CBuffer* chain = nullptr;
    for (int i = 0; i < 8; ++i) {
      auto* segment = new CHeapBuffer(16);
      segment->SetNext(chain);
      chain = segment;
    }
    for (int t = 1; t < kHolders; ++t) chain->AddRef();
    std::atomic<int> ready{0};
    std::atomic<int> destroyed_head{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kHolders; ++t) {
      threads.emplace_back([chain, &ready, &destroyed_head] {
        ready.fetch_add(1);
        // Holds each thread until all four are running, so that their releases overlap as much as
        // possible.
        while (ready.load() < kHolders) {
        }
        destroyed_head.fetch_add(chain->Release());
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(1, destroyed_head.load()) << "round " << round;
  }
}

TEST(CPacketBufferTest, ThePoolCachesAtMostFiftyPackets) {
  CBlockPool& pool = CPacketBuffer::Pool();
  pool.FreeCached();
  std::vector<CPacketBuffer*> packets;
  for (int i = 0; i < 51; ++i) packets.push_back(new CPacketBuffer);
  for (int i = 0; i < 50; ++i) packets[i]->Release();
  EXPECT_EQ(50u, pool.CachedCount());
  // The 51st goes back to the heap.
  packets[50]->Release();
  EXPECT_EQ(50u, pool.CachedCount());

  // Packets now come from the cache, fresh, without reaching the heap.
  CPacketBuffer* chain = CPacketBuffer::CreateChain(5 * 1460);
  EXPECT_EQ(45u, pool.CachedCount());
  EXPECT_EQ(std::vector<uint32_t>(5, 1460u), SegmentLengths(chain));
  // A recycled block is constructed anew, so its count and length do not carry over from the
  // packet that used it before.
  EXPECT_EQ(0, chain->Next()->RefCount());
  chain->Release();
  EXPECT_EQ(50u, pool.CachedCount());
  CBlockPool::FreeAllPools();
  EXPECT_EQ(0u, pool.CachedCount());
}

TEST(RefPtrTest, HoldsOneReferenceAndCopiesShare) {
  std::vector<int> destroyed;
  {
    // Adopt takes over the creator's reference without adding one; the copy on the next line adds
    // one to both segments.
    RefPtr<CBuffer> first = RefPtr<CBuffer>::Adopt(CountedChain(&destroyed, 2));
    RefPtr<CBuffer> second = first;
    EXPECT_EQ(1, first->RefCount());
    EXPECT_EQ(1, first->Next()->RefCount());
    RefPtr<CBuffer> third = std::move(second);
    EXPECT_FALSE(second);
    third.Reset();
    EXPECT_EQ(0, first->RefCount());
    // Share adds a reference of its own and Detach hands it to the raw pointer, so the Release
    // below drops just that one and first still holds the chain.
    RefPtr<CBuffer> shared = RefPtr<CBuffer>::Share(first.get());
    CBuffer* raw = shared.Detach();
    EXPECT_EQ(0, raw->Release());
    EXPECT_TRUE(destroyed.empty());
  }
  EXPECT_EQ(2u, destroyed.size());
}

}  // namespace
