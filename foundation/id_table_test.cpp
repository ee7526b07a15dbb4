/*
 * Exercises the id table through its public calls: rounding of the slot count, an insert that
 * blocks on a full table, and ids that are stale or wrap. The expected ids follow from the counter
 * starting at 1 and from the slot being the id's low bits.
 */
#include "foundation/id_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/thread_test_util.h"

namespace {

class CIdTableTest : public ThreadSystemFixture {};

TEST_F(CIdTableTest, SlotCountsArePowersOfTwo) {
  struct Case {
    uint32_t asked, slots;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{5, 8}, Case{64, 64}, Case{100, 128}}) {
    EXPECT_EQ(CIdTable(c.asked).SlotCount(), c.slots) << c.asked;
  }
}

// Slot 0 is never used: 64 slots hold 63 entries, and the 64th waits until
// one is removed.
TEST_F(CIdTableTest, FullTableMakesInsertWaitForARemoval) {
  CIdTable table(64);
  std::vector<std::unique_ptr<CIdEntry>> entries;
  for (int i = 0; i < 63; ++i) {
    entries.push_back(std::make_unique<CIdEntry>());
    table.Insert(entries.back().get());
    EXPECT_EQ(entries.back()->Id(), static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(table.EntryCount(), 63u);
  CIdEntry late;
  std::atomic<bool> inserted{false};
  TestThreadHandle inserter([&](CTestThread*) {
    table.Insert(&late);
    inserted = true;
  });
  // The inserter sleeps holding the table's lock, yet the Remove below goes through because it
  // does not need that lock.
  platform::SleepMilliseconds(60);  // a few of its 20 ms rounds
  EXPECT_FALSE(inserted.load());
  table.Remove(entries[9].get());  // id 10
  ASSERT_TRUE(inserter.Join());
  EXPECT_TRUE(inserted.load());
  // After 63 inserts the counter stands at 64. Id 64 maps to slot 0 and is passed over, 65 to 73
  // map to the taken slots 1 to 9, and 74 is the first to meet the freed slot 10.
  EXPECT_EQ(late.Id(), 64u + 10u) << "ids are not reused: the next free slot's next id";
  EXPECT_EQ(table.Find(10), nullptr);
  EXPECT_EQ(table.Find(74), &late);
}

TEST_F(CIdTableTest, StaleIdsFindNothingAndTheCounterSkipsZero) {
  CIdTable table(8);
  CIdEntry a, b, c;
  table.Insert(&a);
  uint32_t old_id = a.Id();
  table.Remove(&a);
  table.Remove(&a);  // twice is harmless
  // b gets id 2 and slot 2, so slot 1 stays empty and both id 1 and id 9 find null.
  table.Insert(&b);
  EXPECT_EQ(table.Find(old_id), nullptr);
  EXPECT_EQ(table.Contains(old_id), 0);
  EXPECT_EQ(table.Contains(0), 0);
  EXPECT_EQ(table.Find(old_id + 8), nullptr) << "same slot, other id";
  table.SetNextIdForTesting(0xFFFFFFFFu);
  table.Insert(&c);
  EXPECT_EQ(c.Id(), 0xFFFFFFFFu);
  table.Remove(&c);
  // The insert of 0xFFFFFFFF moved the counter on to 1, and slot 1 has been free since a was
  // removed.
  table.Insert(&c);
  EXPECT_EQ(c.Id(), 1u) << "0 is skipped after the wrap";
}

}  // namespace
