/*
 * Runs one CContentWriter and its CContentReaders against the same page record on several store
 * threads, and checks which bytes each reader gets and which code ends it. Each test hands
 * RunOnStoreThreads one lambda per role. Events put the roles in order, because a reader looks for
 * a writer only on its first read: what it gets depends on whether it joins before, during or
 * after the download. Results are gathered in locals outside the lambdas and mostly compared once
 * the roles are done.
 */
#include "engine/cache/content_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/cache/content_reader.h"
#include "engine/cache/store_threads_test_util.h"
#include "foundation/buffer.h"
#include "foundation/sync_event.h"
#include "foundation/test_util.h"
#include "foundation/thread_test_util.h"
#include "objectstore/space/odb_sequence.h"

namespace {

constexpr char kURL[] = "http://host.example/page.html";

class CContentWriterTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    CacheStoreThreadsTest::SetUp();
    OpenDatabase();
    // The record is made, and in TearDown released, on a store thread, while the database of the
    // base fixture is open.
    RunOnStoreThreads({[this] { m_record = AddRecord(kURL); }});
  }
  void TearDown() override {
    RunOnStoreThreads({[this] { m_record.Release(); }});
    CacheStoreThreadsTest::TearDown();
  }

  // Writes `bytes` in blocks of `block` bytes; answers the last result.
  static int WriteBlocks(CContentWriter* writer, const std::string& bytes, size_t block) {
    // The writer's error is sticky, so the last result also tells of a failure in an earlier
    // block.
    int result = 0;
    for (size_t at = 0; at < bytes.size(); at += block) {
      // The last block may be shorter: 50000 bytes in blocks of 1460 make 34 full ones and one of
      // 360. WriteBlock only borrows the chain, so a buffer on the stack will do.
      CBuffer chain(const_cast<char*>(bytes.data() + at),
                    static_cast<uint32_t>(std::min(block, bytes.size() - at)));
      result = writer->WriteBlock(&chain);
    }
    return result;
  }

  // False after kTestWaitMs, so a role whose partner failed gives up instead of hanging.
  static bool Wait(CSyncEvent& event) { return event.Wait(kTestWaitMs) == 0; }

  COdbRefPtr<CURDatabaseContent> m_record;
};

TEST_F(CContentWriterTest, FollowerFromTheStartAndOneJoiningMidwayGetTheSameBytes) {
  const std::string page = PatternBytes(100000, 1);
  CSyncEvent created(0, 0), early_in(0, 0), first_half(0, 0), midway_in(0, 0);
  StreamRead early, midway;
  RunOnStoreThreads({
      [&] {
        auto writer = std::make_unique<CContentWriter>(m_record.get());
        // Set only once the record names its writer; a reader that started earlier would find no
        // writer and nothing stored, and end at once with 1009.
        created.Set();
        ASSERT_TRUE(Wait(early_in));
        EXPECT_EQ(0, WriteBlocks(writer.get(), page.substr(0, 50000), 1460));
        first_half.Set();
        ASSERT_TRUE(Wait(midway_in));
        EXPECT_EQ(2, writer->FollowerCountForTesting());
        EXPECT_EQ(0, WriteBlocks(writer.get(), page.substr(50000), 1460));
        // Without this the last 1696 bytes (100000 less six buffers of 16384) would still be
        // unstored when StoredBytes is checked.
        EXPECT_EQ(0, writer->Finish());
        EXPECT_EQ(page.size(), writer->StoredBytes());
      },
      [&] {
        ASSERT_TRUE(Wait(created));
        CContentReader reader(m_record.get(), false);
        // Its first read joins (nothing stored yet) and then waits; the
        // writer goes on when it sees the follower.
        StartStoreThreadForTesting([&] {
          while (m_record->GetWriter()->FollowerCountForTesting() == 0) CurrentThread()->Sleep(1);
          // Set from a second thread because the reader's own thread is by then blocked inside its
          // first read, waiting for a block.
          early_in.Set();
        });
        early = ReadToEnd(&reader);
      },
      [&] {
        ASSERT_TRUE(Wait(first_half));
        CContentReader reader(m_record.get(), true);
        CBuffer* chain = nullptr;
        ASSERT_EQ(0, reader.GetChain(&chain));  // stored part + unstored bytes, joined
        EXPECT_TRUE(reader.HasJoinedForTesting());
        midway.bytes.assign(ChainLength(chain), '\0');
        CopyChainTo(chain, midway.bytes.data());
        ReleaseChain(chain);
        // Three full buffers are stored (49152 bytes) and 848 bytes still sit in the writer's
        // buffer; the first read must join both without gap or overlap.
        EXPECT_EQ(50000u, midway.bytes.size());
        EXPECT_VT_ERROR(1009, reader.RewindContent());  // no way back once joined
        midway_in.Set();
        StreamRead rest = ReadToEnd(&reader);
        midway.bytes += rest.bytes;
        midway.end = rest.end;
      },
  });
  EXPECT_EQ(1009, early.end);
  EXPECT_EQ(1009, midway.end);
  // Compared with == so that a failure prints the size, not the whole page.
  EXPECT_TRUE(early.bytes == page) << early.bytes.size();
  EXPECT_TRUE(midway.bytes == page) << midway.bytes.size();
}

TEST_F(CContentWriterTest, ReaderAfterTheDownloadReadsEverythingThenTheEnd) {
  const std::string page = PatternBytes(70000, 2);
  StreamRead late;
  RunOnStoreThreads({[&] {
    {
      // No Finish here: the destructor has to store the last 4464 bytes, and the scope ends the
      // writer before the reader starts.
      CContentWriter writer(m_record.get());
      EXPECT_EQ(0, WriteBlocks(&writer, page, 4000));
    }
    EXPECT_EQ(nullptr, m_record->GetWriter());
    const uint32_t before = gStatistics.load()->m_cacheBytes.load();
    CContentReader reader(m_record.get(), true);
    EXPECT_EQ(1u, m_record->GetReaderCount());
    CBuffer* chain = nullptr;
    ASSERT_EQ(0, reader.GetChain(&chain));
    const uint64_t first = ChainLength(chain);
    EXPECT_GE(first, CContentReader::kReadChunk);  // collected, not block by block
    ReleaseChain(chain);
    ASSERT_EQ(0, reader.RewindContent());
    late = ReadToEnd(&reader);
    // Rewinding takes back nothing already counted, so the first chunk counts twice.
    EXPECT_EQ(before + first + page.size(), gStatistics.load()->m_cacheBytes.load());
  }});
  EXPECT_EQ(1009, late.end);
  EXPECT_TRUE(late.bytes == page) << late.bytes.size();
  RunOnStoreThreads({[&] { EXPECT_EQ(0u, m_record->GetReaderCount()); }});
}

TEST_F(CContentWriterTest, PageOverTheLimitStopsStoringFollowersGetItAllLateReaderGets1502) {
  // Only storing is limited to 20000; a follower's queue may still grow to 1 MiB, so this page
  // cannot get the follower cut off.
  m_prefs->m_maxImageSize = 20000;
  const std::string page = PatternBytes(40000, 3);
  CSyncEvent created(0, 0), crossed(0, 0), late_done(0, 0);
  StreamRead follower;
  RunOnStoreThreads({
      [&] {
        CContentWriter writer(m_record.get());
        created.Set();
        while (writer.FollowerCountForTesting() == 0) CurrentThread()->Sleep(1);
        // The head counts too: the second full buffer crosses 20000.
        EXPECT_EQ(1009, WriteBlocks(&writer, page, 1000));
        EXPECT_FALSE(writer.IsStoring());
        EXPECT_GT(writer.StoredBytes(), 0u);
        // The first buffer of 16384 is stored; a second would make 32768, so it is refused and the
        // first stays.
        EXPECT_LE(writer.StoredBytes(), 20000u);
        crossed.Set();
        // The writer must outlive the late reader's first read: with no writer left, that reader
        // would get the 16384 stored bytes instead of 1502.
        ASSERT_TRUE(Wait(late_done));
      },
      [&] {
        ASSERT_TRUE(Wait(created));
        CContentReader reader(m_record.get(), false);
        follower = ReadToEnd(&reader);
      },
      [&] {
        ASSERT_TRUE(Wait(crossed));
        CContentReader reader(m_record.get(), false);
        StreamRead late = ReadToEnd(&reader);
        EXPECT_EQ(1502, late.end);
        EXPECT_EQ("", late.bytes);
        EXPECT_FALSE(reader.HasJoinedForTesting());
        late_done.Set();
      },
  });
  EXPECT_EQ(1009, follower.end);
  EXPECT_TRUE(follower.bytes == page) << follower.bytes.size();
}

TEST_F(CContentWriterTest, ReaderThatEndsFirstLeavesTheWriterRunning) {
  const std::string page = PatternBytes(60000, 4);
  CSyncEvent created(0, 0), gone(0, 0);
  RunOnStoreThreads({
      [&] {
        CContentWriter writer(m_record.get());
        created.Set();
        ASSERT_TRUE(Wait(gone));
        EXPECT_EQ(0, writer.FollowerCountForTesting());
        EXPECT_EQ(0, WriteBlocks(&writer, page, 1460));
        EXPECT_EQ(0, writer.Finish());
      },
      [&] {
        ASSERT_TRUE(Wait(created));
        {
          // A browser that went away after the first blocks.
          CContentReader reader(m_record.get(), false);
          CBuffer* chain = nullptr;
          // The writer's own thread is waiting for `gone`, so another one writes the block. If the
          // block comes before the join, the reader finds it among the unstored bytes; if after,
          // as a message. GetChain answers 0 both ways.
          StartStoreThreadForTesting([&] {
            CBuffer block(const_cast<char*>(page.data()), 1460);
            m_record->GetWriter()->WriteBlock(&block);
          });
          EXPECT_EQ(0, reader.GetChain(&chain));
          ReleaseChain(chain);
        }
        // Set after the reader's scope, whose end takes it off the followers' list under the
        // writer lock.
        gone.Set();
      },
  });
}

TEST_F(CContentWriterTest, BlockedFollowerNeverStallsTheWriterAndIsEndedAtTheBound) {
  m_prefs->m_maxImageSize = 100000;  // the bound is then 1 MiB
  const std::string stored = PatternBytes(60000, 5);
  const std::string more = PatternBytes(2 * CContentWriter::kMinFollowerQueue, 6);
  CSyncEvent created(0, 0), joined(0, 0), written(0, 0);
  StreamRead follower;
  RunOnStoreThreads({
      [&] {
        CContentWriter writer(m_record.get());
        EXPECT_EQ(0, WriteBlocks(&writer, stored, 1460));
        created.Set();
        ASSERT_TRUE(Wait(joined));
        // The follower reads nothing meanwhile: every call still returns.
        WriteBlocks(&writer, more, 8192);
        // The reader is still listed; the count leaves out those cut off.
        EXPECT_EQ(0, writer.FollowerCountForTesting());  // ended at the bound
        EXPECT_LE(writer.PeakFollowerQueue(), CContentWriter::kMinFollowerQueue);
        written.Set();
      },
      [&] {
        ASSERT_TRUE(Wait(created));
        CContentReader reader(m_record.get(), false);
        CBuffer* chain = nullptr;
        ASSERT_EQ(0, reader.GetChain(&chain));  // joins holding the stored part
        follower.bytes.assign(ChainLength(chain), '\0');
        CopyChainTo(chain, follower.bytes.data());
        ReleaseChain(chain);
        joined.Set();
        // Its browser is stuck until the writer has written everything.
        ASSERT_TRUE(Wait(written));
        // Reads the blocks queued before the cut, then the M_TERMINATE posted behind them.
        StreamRead rest = ReadToEnd(&reader);
        follower.bytes += rest.bytes;
        follower.end = rest.end;
      },
  });
  const std::string page = stored + more;
  EXPECT_EQ(1009, follower.end);
  // An assertion, since the subtraction below would wrap around if the follower had less than the
  // stored part.
  ASSERT_GT(follower.bytes.size(), stored.size());
  const size_t queued = follower.bytes.size() - stored.size();
  EXPECT_LE(queued, CContentWriter::kMinFollowerQueue);
  // 128 blocks of 8192 fill 1 MiB exactly, which is still allowed; the 129th ends the follower.
  // The queue therefore stops less than one block short of the bound.
  EXPECT_GT(queued, CContentWriter::kMinFollowerQueue - 8192);
  EXPECT_TRUE(follower.bytes == page.substr(0, follower.bytes.size())) << "a prefix of the page";
}

// Regression (open, in the page record's removal or the store): discarding
// a record whose 1 MiB content was appended in 16060-byte blocks and partly
// auto-committed throws "Extent freed twice!". Removing the content alone
// works; content appended in 16384-byte blocks works.
TEST_F(CContentWriterTest, DISABLED_DiscardAfterAutoCommittedUnalignedBlocks) {
  const std::string page = PatternBytes(1 << 20, 10);
  RunOnStoreThreads({[&] {
    for (int round = 0; round < 4; ++round) {
      COdbRefPtr<CURDatabaseContent> record =
          AddRecord(("http://discard.example/" + std::to_string(round)).c_str());
      {
        std::unique_ptr<COdbSequenceCursor> cursor =
            COdbSequenceCursor::New(&record->Content(), true);
        // Whole blocks only: 65 of them, 1043900 bytes, leaving out the last 4676 of the page.
        for (size_t at = 0; at + 16060 <= page.size(); at += 16060) {
          cursor->Append(16060, page.data() + at);
        }
      }
      // The cursor is gone by now; its scope closes before the record is discarded.
      EXPECT_NO_THROW(record->Discard()) << "round " << round;
    }
  }});
}

}  // namespace
