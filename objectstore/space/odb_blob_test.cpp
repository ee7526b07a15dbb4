/*
 * Checks a single blob and its handle: when the bytes get an extent, when they are written, moved,
 * purged or read back, and how damaged records are refused. A test usually makes a stored blob,
 * commits it, and then compares the stream's bytes and the store's log of space adjustments with
 * what it expects. Commit in the fixture also flushes, so FileBytes sees the result. Record and
 * bytes have separate extents, so a blob's mark and its handle's mark differ. The last test sets
 * the global memory budget by hand and restores it.
 */
#include "objectstore/space/odb_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/testing/odb_free_list_test_util.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

using odb_space_test::CSpaceStore;

class COdbBlobTest : public ::testing::Test {
 protected:
  void SetUp() override { OdbRegisterBlobClass(); }

  // A stored blob holding `text` (without its 0 byte).
  COdbRefPtr<COdbBlob> NewStoredBlob(const std::string& text) {
    auto blob = COdbRefPtr<COdbBlob>::Adopt(new COdbBlob());
    // The bytes are set while the blob has no file space; AddToFile then takes one extent for the
    // record and one for the bytes.
    blob->Handle().SetData(text.data(), static_cast<int32_t>(text.size()));
    blob->AddToFile();
    return blob;
  }
  void Commit(COdbPersist& object) {
    object.Commit(store.Stream(), false, false, false);
    store.Stream().Flush(false);
  }
  std::vector<uint8_t> FileBytes(uint32_t mark, uint32_t length) {
    const auto& bytes = store.Stream().Bytes();
    // A range past the end gives an empty vector, so a comparison with expected bytes fails
    // instead of reading outside the stream.
    if (mark + length > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + mark, bytes.begin() + mark + length);
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
  // Looks through the whole adjustment log, which these tests do not clear, so a match can stem
  // from an earlier step. The length is that of the extent, rounded up to a multiple of 8, not the
  // count of bytes.
  bool Allocated(uint32_t mark, uint32_t length) {
    for (const auto& a : store.Adjustments()) {
      if (a.allocated && a.mark == mark && a.length == length) return true;
    }
    return false;
  }
  bool Freed(uint32_t mark, uint32_t length) {
    for (const auto& a : store.Adjustments()) {
      if (!a.allocated && a.mark == mark && a.length == length) return true;
    }
    return false;
  }

  CSpaceStore store;
};

TEST_F(COdbBlobTest, TenBytesTakeASixteenByteExtentAndAreWrittenAtCommit) {
  auto blob = NewStoredBlob("0123456789");
  COdbBlobHandle& h = blob->Handle();
  // 6 bytes of header, 4 for the mark and 4 for the length; the record's extent rounds 14 up to
  // 16.
  EXPECT_EQ(blob->GetFileLength(&store.Format()), 14u);
  EXPECT_TRUE(Allocated(blob->GetMark(), 16));
  EXPECT_TRUE(Allocated(h.GetMark(), 16));
  EXPECT_TRUE(h.IsDirty());
  Commit(*blob);
  EXPECT_FALSE(h.IsDirty());
  EXPECT_EQ(blob->GetDirtyState(), kOdbClean);
  // The record: header (6), then the handle's mark and the length 10.
  std::vector<uint8_t> handle(8);
  OdbPutU32(handle.data(), h.GetMark());
  OdbPutU32(handle.data() + 4, 10);
  EXPECT_EQ(FileBytes(blob->GetMark() + 6, 8), handle);
  EXPECT_EQ(FileBytes(h.GetMark(), 10), Bytes("0123456789"));

  // Read back: on file only until the bytes are asked for.
  COdbBlob back;
  back.SetMarkField(blob->GetMark());
  back.ReadObject(store.Stream(), kOdbTagObj);
  EXPECT_EQ(back.Handle().GetMark(), h.GetMark());
  EXPECT_EQ(back.Handle().GetLength(), 10u);
  // ReadObject took over mark and length alone; GetData below is what brings the bytes in.
  EXPECT_FALSE(back.Handle().HasMemory());
  EXPECT_EQ(std::memcmp(back.Handle().GetData(), "0123456789", 10), 0);
}

TEST_F(COdbBlobTest, SameLengthKeepsTheMarkAndAnotherLengthMoves) {
  auto blob = NewStoredBlob("0123456789");
  COdbBlobHandle& h = blob->Handle();
  auto after = NewStoredBlob("x");  // keeps the first blob's bytes off the end
  Commit(*blob);
  const uint32_t mark = h.GetMark();
  h.SetData("abcdefghij", 10);
  // With the length unchanged the extent is kept and the new bytes go over the old ones at the
  // next commit. The owner must turn dirty even though its record stays the same, or that commit
  // would not write them.
  EXPECT_EQ(h.GetMark(), mark);
  EXPECT_NE(blob->GetDirtyState(), kOdbClean);
  Commit(*blob);
  EXPECT_EQ(FileBytes(mark, 10), Bytes("abcdefghij"));

  // One more byte: the extent is given back and one taken again (here the
  // same 16 bytes, an exact fit); more than the extent holds moves the bytes.
  h.SetData("abcdefghijk", 11);
  EXPECT_TRUE(Freed(mark, 16));
  EXPECT_TRUE(Allocated(h.GetMark(), 16));
  EXPECT_EQ(h.GetLength(), 11u);
  const uint32_t mark11 = h.GetMark();
  // 17 bytes round up to 24, which the freed 16 cannot hold.
  h.SetData("abcdefghijklmnopq", 17);
  EXPECT_TRUE(Freed(mark11, 16));
  EXPECT_NE(h.GetMark(), mark11);
  EXPECT_TRUE(Allocated(h.GetMark(), 24));
  EXPECT_EQ(store.FreeExtents().front(), (OdbExtent{mark11, 16})) << "the old extent is free";
}

TEST_F(COdbBlobTest, ANewLengthMayGetTheSameMarkWhenTheBytesEndedTheFile) {
  auto blob = NewStoredBlob("0123456789");
  COdbBlobHandle& h = blob->Handle();
  const uint32_t mark = h.GetMark();
  // No other blob follows, so the bytes end the file. Freeing them cuts the file back to `mark`,
  // and the allocation that follows grows it again from there.
  ASSERT_EQ(mark + 16, store.Length());
  h.SetData("abcdefghijk", 11);
  EXPECT_TRUE(Freed(mark, 16));
  EXPECT_EQ(h.GetMark(), mark) << "the freed tail was cut, then taken again";
  EXPECT_EQ(h.GetLength(), 11u);
}

// A stored handle with a mark and length 0 kept its mark when given bytes,
// so they were written at a place that was never allocated to them.
TEST_F(COdbBlobTest, AnEmptyHandleWithAMarkGetsSpaceForNewBytes) {
  auto blob = NewStoredBlob("");
  const uint32_t stale = blob->GetMark();  // any mark: it holds no extent
  // Stands for a handle read from a record with a mark but length 0, which is valid and owns no
  // extent.
  blob->Handle().SetStoredExtent(stale, 0);
  blob->Handle().SetData("abc", 3);
  EXPECT_NE(blob->Handle().GetMark(), stale);
  // 3 bytes round up to an extent of 8.
  EXPECT_TRUE(Allocated(blob->Handle().GetMark(), 8));
  // The stale mark is where the blob's own record lies, in 16 bytes. Freeing either length there
  // would give away space still in use.
  EXPECT_EQ(Freed(stale, 0) || Freed(stale, 16), false);
}

TEST_F(COdbBlobTest, PurgeDropsOnlyACleanIdleCopy) {
  auto blob = NewStoredBlob("0123456789");
  COdbBlobHandle& h = blob->Handle();
  size_t need = 0;
  EXPECT_FALSE(h.Purge(&need)) << "dirty";
  Commit(*blob);
  h.SetHoldFlag(true);
  EXPECT_FALSE(h.Purge(&need)) << "held";
  h.SetHoldFlag(false);
  h.SetBusyForTesting(true);
  EXPECT_FALSE(h.Purge(&need)) << "busy";
  h.SetBusyForTesting(false);
  const size_t used = gOdbMemoryUsed;
  EXPECT_TRUE(h.Purge(&need));
  // Memory is counted by the exact length of 10, not by the extent's 16, and loading the bytes
  // again restores the count.
  EXPECT_EQ(gOdbMemoryUsed, used - 10);
  EXPECT_FALSE(h.HasMemory());
  EXPECT_EQ(std::memcmp(h.GetData(), "0123456789", 10), 0);
  EXPECT_EQ(gOdbMemoryUsed, used);

  // Bytes that never had file space are the only copy: they stay.
  COdbBlobHandle loose;
  loose.SetData("abc", 3);
  // Clearing the dirty state leaves the missing file space as the reason to refuse.
  loose.SetDirty(false);
  EXPECT_FALSE(loose.Purge(&need));
  EXPECT_TRUE(loose.HasMemory());
}

TEST_F(COdbBlobTest, ReadBytesCutsTheCountToWhatFollowsTheOffset) {
  auto blob = NewStoredBlob("0123456789");
  Commit(*blob);
  struct Case {
    int32_t offset, count;
    bool answer;
    std::string copied;
  };
  // From offset 8 just 2 of the 10 bytes remain, so a count of 5 is cut to 2 and "89" is copied.
  // An offset equal to the length, or a negative one, fails and copies nothing.
  const Case cases[] = {
      {8, 5, true, "89"}, {0, 10, true, "0123456789"}, {3, 2, true, "34"},
      {10, 1, false, ""}, {-1, 2, false, ""},
  };
  // The cases run twice, first on the memory copy and then with that copy purged.
  for (bool from_file : {false, true}) {
    size_t need = 0;
    if (from_file) {
      ASSERT_TRUE(blob->Handle().Purge(&need));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + (from_file ? " from the file" : " from memory"));
      char out[16] = {};
      EXPECT_EQ(blob->Handle().ReadBytes(c.offset, c.count, out), c.answer);
      EXPECT_EQ(std::string(out), c.copied);
      // Reading a part from the file must not leave a memory copy behind.
      EXPECT_FALSE(blob->Handle().HasMemory() && from_file);
    }
  }
  COdbBlobHandle empty;
  char out[4];
  // With length 0, even offset 0 lies past the last byte.
  EXPECT_FALSE(empty.ReadBytes(0, 1, out));
}

// A busy handle skipped its bytes while the owner was written; the owner
// went clean and the bytes were never written, leaving the record pointing
// at stale bytes.
TEST_F(COdbBlobTest, BytesSkippedWhileBusyKeepTheOwnerDirty) {
  auto blob = NewStoredBlob("0123456789");
  COdbBlobHandle& h = blob->Handle();
  Commit(*blob);
  // The length stays 10, so the mark stays too and the old bytes remain readable there until the
  // new ones are written.
  h.SetData("abcdefghij", 10);
  h.SetBusyForTesting(true);
  Commit(*blob);
  EXPECT_EQ(FileBytes(h.GetMark(), 10), Bytes("0123456789")) << "not written while busy";
  EXPECT_TRUE(h.IsDirty());
  EXPECT_NE(blob->GetDirtyState(), kOdbClean) << "the owner stays in the laundry";
  h.SetBusyForTesting(false);
  // The second commit reaches the bytes because the owner was still dirty.
  Commit(*blob);
  EXPECT_EQ(FileBytes(h.GetMark(), 10), Bytes("abcdefghij"));
  EXPECT_EQ(blob->GetDirtyState(), kOdbClean);
}

TEST_F(COdbBlobTest, DamagedHandlesAreTheStoresFileError) {
  // Makes room so that mark 512 lies inside the file; `logical` is read afterwards because the
  // cases count back from the end.
  store.Grow(4096);
  const uint32_t logical = store.Length();
  struct Case {
    const char* what;
    uint32_t mark, length;
    bool good;
  };
  // An extent may end exactly at the logical end: logical - 16 plus 16 passes, logical - 8 plus 16
  // does not. 516 leaves a remainder of 4 when divided by 8. In the last case the sum would wrap
  // to 0xF0 in 32 bits and look small, so the check has to add in a wider type.
  const Case cases[] = {
      {"empty", 0, 0, true},
      {"at the end", logical - 16, 16, true},
      {"empty with a mark", 512, 0, true},
      {"mark not aligned", 516, 8, false},
      {"mark in the header", 128, 8, false},
      {"length without a mark", 0, 5, false},
      {"negative length", 512, 0x80000000u, false},
      {"past the logical end", logical - 8, 16, false},
      {"past 32 bits", 0xFFFFFFF0u, 0x100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> record(14, 0);
    record[0] = 0x00;
    // The mark follows the 6 header bytes and the length follows the mark, filling the 14-byte
    // record.
    OdbPutU32(record.data() + 6, c.mark);
    OdbPutU32(record.data() + 10, c.length);
    COdbBlob blob;
    blob.SetMarkField(512);
    store.Stream().WriteBlock(record.data(), 512, 14, kOdbTagObj);
    store.Stream().Flush(false);
    const int32_t error = FileErrorOf([&] { blob.ReadObject(store.Stream(), kOdbTagObj); });
    EXPECT_EQ(error, c.good ? 0 : kOdbErrCompat);
    if (!c.good) {
      // A refused handle keeps no mark, so the blob does not lay claim to space named by a damaged
      // record.
      EXPECT_EQ(blob.Handle().GetMark(), 0u);
    }
  }
}

TEST_F(COdbBlobTest, RemoveFromFileKeepsTheBytesInMemory) {
  auto blob = NewStoredBlob("0123456789");
  auto after = NewStoredBlob("x");
  Commit(*blob);
  size_t need = 0;
  // With the copy purged, the file holds the sole bytes, so RemoveFromFile has to load them before
  // it gives up the extent.
  ASSERT_TRUE(blob->Handle().Purge(&need));
  const uint32_t mark = blob->Handle().GetMark();
  blob->RemoveFromFile();
  EXPECT_TRUE(Freed(mark, 16));
  EXPECT_EQ(blob->Handle().GetMark(), 0u);
  ASSERT_TRUE(blob->Handle().HasMemory());
  EXPECT_EQ(std::memcmp(blob->Handle().GetData(), "0123456789", 10), 0);
}

TEST_F(COdbBlobTest, CompactingCommitMovesTheBytesDownWhenThereIsRoom) {
  // 16 bytes for the record and 16 for the text: the room that is freed below the second blob
  // later on.
  auto first = NewStoredBlob("aaaaaaaaaaaaaaaa");
  auto blob = NewStoredBlob("0123456789");
  auto after = NewStoredBlob("x");
  Commit(*blob);
  const uint32_t mark = blob->Handle().GetMark();
  EXPECT_FALSE(blob->Handle().Update(false, true)) << "clean bytes stay";
  // Forced this time, but no free extent lies below the bytes, so they stay.
  EXPECT_FALSE(blob->Handle().Update(true, true)) << "nothing free below";
  const uint32_t low = first->GetMark();
  first->RemoveFromFile();  // frees 32 bytes below the blob
  EXPECT_EQ(blob->Commit(store.Stream(), true, true, false), 1);
  // The search for space starts at the lowest free extent, which begins where the first blob's
  // record was.
  EXPECT_EQ(blob->Handle().GetMark(), low);
  EXPECT_TRUE(Freed(mark, 16));
  // Runs postponed work before the file is compared.
  store.RunDeferred();
  store.Stream().Flush(false);
  EXPECT_EQ(FileBytes(low, 10), Bytes("0123456789"));
}

TEST_F(COdbBlobTest, ComparisonsReadTheBytesAsTexts) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // A 0 byte ends the comparison, so texts that differ only after it count as equal, and a shorter
  // text sorts before its extension. "\xFF" sorts above "a", so bytes compare as unsigned.
  const Case cases[] = {
      {"abc", "abd", -1}, {"abd", "abc", 1}, {"abc", "abc", 0}, {"", "a", -1},
      {"", "", 0},        {"ab", "abc", -1}, {std::string("a\0x", 3), std::string("a\0y", 3), 0},
      {"\xFF", "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    COdbBlobHandle a;
    COdbBlobHandle b;
    a.SetData(c.a.data(), static_cast<int32_t>(c.a.size()));
    b.SetData(c.b.data(), static_cast<int32_t>(c.b.size()));
    const int got = a.Compare(b);
    // Reduces the answer to -1, 0 or 1, since just its sign matters.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
    // Equality asks for equal lengths as well as a comparison result of 0.
    EXPECT_EQ(a == b, c.a.size() == c.b.size() && c.sign == 0);
    EXPECT_EQ(a < b, c.sign < 0);
    // Comparing must not leave either handle busy, which would block later purges and writes.
    EXPECT_FALSE(a.IsBusy() || b.IsBusy());
  }
}

TEST(ReserveBlobMemoryTest, FailsAfterSixFruitlessPurgesAndUsesTheReserveBefore) {
  const size_t budget = gOdbMemoryBudget;
  const size_t reserve = gOdbMemoryReserve;
  // The budget leaves 1000 bytes, 500 of them reserve. 800 exceeds the ordinary 500 but fits into
  // 1000, while 2000 does not fit even with the reserve.
  gOdbMemoryBudget = gOdbMemoryUsed + 1000;
  gOdbMemoryReserve = 500;
  ReserveBlobMemory(800);  // fits only with the reserve
  // Takes the successful reservation back out of the count, since no block was allocated for it.
  gOdbMemoryUsed -= 800;
  EXPECT_THROW(ReserveBlobMemory(2000), CMemoryException);
  // These are globals, so leaving the small budget in place would affect tests that run later.
  gOdbMemoryBudget = budget;
  gOdbMemoryReserve = reserve;
}

}  // namespace
