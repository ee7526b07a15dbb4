/*
 * Tests persistent objects, value conversion, counted allocation and reference holders against
 * in-memory fakes. The fixture makes its fake the current store before each of its tests; objects
 * then report dirty states and ask for space and IDs there, and the test reads the recorded calls.
 * Records go through memory streams, which are flushed before their bytes or raw writes are
 * checked. Value conversions need no store. The second namespace covers the out-of-memory handler,
 * which depends on the store lock, and the byte helpers.
 */
#include "objectstore/objects/odb_persist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <new>

#include "foundation/store_lock.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/streams/odb_stream.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/format/odb_value.h"
#include "objectstore/testing/odb_stub_store_test_util.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A store that records what objects ask of it; dirty states are applied to
// the object's bits as the real store does.
class CFakeStore final : public COdbStoreBase {
 public:
  CFakeStore() : stream(Bytes(64, 0)) {}
  COdbContainerStream* GetMainStream() override { return &stream; }
  const COdbFileFormat* GetFileFormat() override { return nullptr; }
  void SetDirtyState(COdbPersist* object, int state) override {
    // The mark is copied at the moment of the call, so a test can tell whether the object still
    // had its place in the file.
    events.push_back({state, object->GetMark()});
    // Sets the bits directly, since SetDirty would call back into this function.
    object->SetDirtyBits(state);
  }
  uint32_t AllocateSpace(uint32_t length) override {
    allocated.push_back(length);
    return next_mark;
  }
  void FreeSpace(uint32_t mark, uint32_t length) override { freed.push_back({mark, length}); }
  uint32_t TakeExtent(uint32_t, uint32_t, bool) override { return extent; }
  void FreeSpaceDeferred(uint32_t mark, uint32_t length) override {
    deferred.push_back({mark, length});
  }
  int32_t AllocateIDs(int32_t count) override {
    if (fail_ids) ThrowOSError(kOdbErrCompat, "test");
    const int32_t id = next_id;
    next_id += count;
    return id;
  }
  void Flush(bool) override { ++flushes; }
  int32_t GetVersionMode() override { return version_mode; }
  void AddObject(COdbPersist*, int32_t, int32_t) override { ++adds; }
  void RemoveObject(COdbPersist*, int32_t) override { ++removes; }
  int FindIndexSlot(int32_t, uint32_t) override { return 0; }
  COdbPersist* FindBySelect(int32_t, COdbSelect*, bool, OdbApplyFunction, intptr_t, int32_t) override {
    return nullptr;
  }
  void LowerDirtyCount() override { ++lowered; }
  // False says the target was not reached, which drives the allocator through its retries and on
  // to its failure path.
  bool PurgeMemory(size_t bytes) override {
    ++purges;
    last_purge_request = bytes;
    return false;
  }

  struct Event {
    int state;
    uint32_t mark;
  };
  struct Extent {
    uint32_t mark, length;
  };
  COdbMemoryStream stream;
  std::vector<Event> events;
  std::vector<uint32_t> allocated;
  std::vector<Extent> freed, deferred;
  uint32_t next_mark = 256;
  uint32_t extent = 0;
  int32_t next_id = 1;
  bool fail_ids = false;
  int flushes = 0, adds = 0, removes = 0, lowered = 0, purges = 0;
  int32_t version_mode = 0;
  size_t last_purge_request = 0;
};

// The current store is process-wide. It is set once the member store exists and cleared before
// that store is destroyed, so no test inherits a pointer from the one before.
class COdbPersistTest : public ::testing::Test {
 protected:
  void SetUp() override { OdbSetCurrentStore(&store); }
  void TearDown() override { OdbSetCurrentStore(nullptr); }
  CFakeStore store;
};

// Adopt takes over the creator's reference, so the count stays 1. The record takes 6 bytes, 2 of
// flags and 4 of version; a format without versions leaves 2.
TEST_F(COdbPersistTest, NewObjectHeader) {
  COdbRefPtr<COdbPersist> object = COdbRefPtr<COdbPersist>::Adopt(new COdbPersist());
  EXPECT_EQ(object->GetFlags(), 0x0C03);
  EXPECT_EQ(object->GetID(), 0);
  EXPECT_EQ(object->GetVersion(), 1u);
  EXPECT_EQ(object->GetMark(), 0u);
  EXPECT_EQ(object->GetRefCount(), 1);
  EXPECT_EQ(object->GetParent(), nullptr);
  const COdbFileFormat no_versions(10, 0x500, false, true, true, true, 16, 6, 4, 4, 4);
  EXPECT_EQ(object->GetFileLength(nullptr), 6u);
  EXPECT_EQ(object->GetFileLength(&no_versions), 2u);
}

// The flag word is stored lowest bit first, starting at the top bit of the first byte. For 0x0C03,
// bits 0 and 1 give 0x80 + 0x40 = 0xC0, and bits 10 and 11 give 0x20 + 0x10 = 0x30 in the second
// byte. The version follows, highest byte first.
TEST_F(COdbPersistTest, RecordGoldenBytes) {
  const COdbFileFormat no_versions(10, 0x500, false, true, true, true, 16, 6, 4, 4, 4);
  struct Case {
    uint16_t flags;
    const COdbFileFormat* format;
    Bytes bytes;
  } cases[] = {
      {0x0001, nullptr, {0x80, 0x00, 0x01, 0x02, 0x03, 0x04}},
      {0x0C03, nullptr, {0xC0, 0x30, 0x01, 0x02, 0x03, 0x04}},
      {0x0001, &no_versions, {0x80, 0x00}},
  };
  for (const Case& c : cases) {
    COdbPersist object;
    object.SetFlags(c.flags);
    object.SetVersion(0x01020304);
    object.SetMarkField(8);
    COdbMemoryStream s(Bytes(16, 0xEE));
    s.SetWriteFormat(c.format);
    object.WriteObject(s, kOdbTagObj);
    s.Flush(false);
    EXPECT_EQ(Bytes(s.Bytes().begin() + 8, s.Bytes().begin() + 8 + c.bytes.size()), c.bytes);
    EXPECT_EQ(s.Bytes()[7], 0xEE);
  }
}

// Of the stored word, bits 5, 6 and 12 to 15 are dropped, bit 7 survives, and bits 10 and 11 come
// out set although the file has them clear. The reference count falls from 3 to 1.
TEST_F(COdbPersistTest, ReadClearsTransientBits) {
  COdbMemoryStream s(Bytes{0, 0, 0, 0, 0, 0, 0, 0,
                           // flags 0xF0E1: bits 0, 5, 6, 7, 12-15
                           0x87, 0x0F, 0, 0, 0, 9});
  COdbPersist object;
  object.SetMarkField(8);
  object.SetRefCount(3);
  object.ReadObject(s, kOdbTagObj);
  EXPECT_EQ(object.GetFlags(), 0x0001 | 0x0080 | 0x0C00);
  EXPECT_EQ(object.GetVersion(), 9u);
  EXPECT_EQ(object.GetRefCount(), 1);
  EXPECT_EQ(object.GetDirtyState(), kOdbClean);
}

// The function is static and reads through the current store's main stream. Bit 0 is stored as
// 0x80, so 0x40 is no leaf. The stream's mark, 3 beforehand, must be 3 again after the peeks.
TEST_F(COdbPersistTest, PeekStoredFlagReadsTheLeafBitAtTheMark) {
  COdbPersist object;
  Bytes file(64, 0);
  file[16] = 0x80;  // a leaf
  file[24] = 0x40;  // an interior node: bit 0 clear
  store.stream.WriteBytes(file.data(), file.size(), 0);
  store.stream.Flush(false);
  store.stream.SetMark(3);
  EXPECT_TRUE(COdbPersist::PeekStoredFlag(16));
  EXPECT_FALSE(COdbPersist::PeekStoredFlag(24));
  EXPECT_EQ(store.stream.GetMark(), 3u);
}

// Without a mark, kOdbChanged does not reach the store but kOdbNew does; with a mark, kOdbChanged
// does too. Setting the state the object already has calls nothing, so a transition is recorded
// once.
TEST_F(COdbPersistTest, SetDirtyReachesTheStoreOnlyWhenItMatters) {
  COdbPersist object;
  object.SetDirty(kOdbChanged);  // no mark, even state
  EXPECT_TRUE(store.events.empty());
  object.SetDirty(kOdbNew);  // odd: reaches the store
  ASSERT_EQ(store.events.size(), 1u);
  object.SetDirty(kOdbNew);  // unchanged
  EXPECT_EQ(store.events.size(), 1u);
  object.SetMarkField(512);
  object.SetDirty(kOdbChanged);
  EXPECT_EQ(store.events.size(), 2u);
  EXPECT_EQ(object.GetDirtyState(), kOdbChanged);
}

// A busy object is passed over and stays changed, so a later commit can still write it. One
// without a mark has no place to be written and just becomes clean. A changed one with a mark gets
// its version stamped before the write, so the new version 2 is in the bytes.
TEST_F(COdbPersistTest, CommitRules) {
  COdbMemoryStream s(Bytes(64, 0));
  COdbPersist busy;
  busy.SetMarkField(8);
  busy.SetDirtyBits(kOdbChanged);
  busy.SetBusy();
  EXPECT_EQ(busy.Commit(s, true, false, false), 0);
  s.Flush(false);
  EXPECT_EQ(s.RawWritesForTesting(), 0);
  EXPECT_EQ(busy.GetDirtyState(), kOdbChanged);

  COdbPersist unstored;
  unstored.SetDirtyBits(kOdbNew);
  EXPECT_EQ(unstored.Commit(s, true, false, false), 0);
  EXPECT_EQ(unstored.GetDirtyState(), kOdbClean);

  COdbPersist dirty;
  dirty.SetMarkField(16);
  dirty.SetDirtyBits(kOdbChanged);
  store.version_mode = -1;
  EXPECT_EQ(dirty.Commit(s, false, false, false), 0);
  s.Flush(false);
  EXPECT_EQ(s.RawWritesForTesting(), 1);
  EXPECT_EQ(dirty.GetDirtyState(), kOdbClean);
  EXPECT_FALSE(dirty.IsBusy());
  EXPECT_EQ(dirty.GetVersion(), 2u);
  // The word is written as it stands during the commit (busy, changed);
  // a read clears those bits again.
  EXPECT_EQ(Bytes(s.Bytes().begin() + 16, s.Bytes().begin() + 22),
            (Bytes{0xC2, 0x31, 0, 0, 0, 2}));
}

// Offered a free extent at 24, the object moves there from 48, frees the old extent, flushes the
// store and answers 1; commits that stay in place answer 0. The count must end at 1, or a
// reference would be left over.
TEST_F(COdbPersistTest, CommitRelocatesIntoAnEarlierExtent) {
  COdbMemoryStream s(Bytes(64, 0));
  COdbPersist object;
  object.SetMarkField(48);
  store.extent = 24;
  EXPECT_EQ(object.Commit(s, true, true, false), 1);
  EXPECT_EQ(object.GetMark(), 24u);
  ASSERT_EQ(store.freed.size(), 1u);
  EXPECT_EQ(store.freed[0].mark, 48u);
  EXPECT_EQ(store.flushes, 1);
  EXPECT_EQ(object.GetRefCount(), 1);
  s.Flush(false);
  EXPECT_EQ(s.Bytes()[24], 0xC2);
}

time_t g_now = 0;
time_t TestClock() { return g_now; }

// Mode -2 cuts the time to a multiple of 16, so 0x1005 and 0x100F both give 0x1000. Version 1 lies
// outside that step and becomes 0x1000; the next commit gives 0x1001, and the one at 0x100F leaves
// that standing. Mode 77 is itself the version.
TEST_F(COdbPersistTest, VersionModeTimeSteps) {
  COdbPersist::SetClockForTesting(TestClock);
  COdbMemoryStream s(Bytes(64, 0));
  COdbPersist object;
  object.SetMarkField(8);
  store.version_mode = -2;
  g_now = 0x1000 + 5;  // step 0x1000
  object.Commit(s, true, false, false);
  EXPECT_EQ(object.GetVersion(), 0x1000u);  // the old version lay in another step
  object.Commit(s, true, false, false);
  EXPECT_EQ(object.GetVersion(), 0x1001u);
  g_now = 0x100F;
  object.Commit(s, true, false, false);
  EXPECT_EQ(object.GetVersion(), 0x1001u);
  store.version_mode = 77;
  object.Commit(s, true, false, false);
  EXPECT_EQ(object.GetVersion(), 77u);
  // The clock is static, so it is taken out again before other tests run.
  COdbPersist::SetClockForTesting(nullptr);
}

// Space is taken before the ID, so when the ID request throws, the object already has an extent.
// AddToFile then frees that extent, sets the mark back to 0 and lets the error through.
TEST_F(COdbPersistTest, AddToFileGivesSpaceBackOnFailure) {
  COdbPersist object;
  object.AddToFile();
  EXPECT_EQ(object.GetMark(), 256u);
  EXPECT_EQ(object.GetID(), 1);
  EXPECT_EQ(store.allocated, (std::vector<uint32_t>{6}));
  ASSERT_EQ(store.events.size(), 1u);
  EXPECT_EQ(store.events[0].state, kOdbNew);

  COdbPersist failing;
  store.fail_ids = true;
  EXPECT_EQ(FileErrorOf([&] { failing.AddToFile(); }), kOdbErrCompat);
  EXPECT_EQ(failing.GetMark(), 0u);
  ASSERT_EQ(store.freed.size(), 1u);
  EXPECT_EQ(store.freed[0].mark, 256u);
}

// The store hears of the deletion while the object still has its mark, so the event holds 1024
// although the object ends with 0. Six bytes are freed, the record length under the fake's null
// format.
TEST_F(COdbPersistTest, RemoveFromFileReportsDeletionBeforeDroppingTheMark) {
  COdbPersist object;
  object.SetMarkField(1024);
  object.RemoveFromFile();
  ASSERT_EQ(store.events.size(), 1u);
  EXPECT_EQ(store.events[0].state, kOdbDeleted);
  EXPECT_EQ(store.events[0].mark, 1024u);
  EXPECT_EQ(object.GetMark(), 0u);
  EXPECT_FALSE(object.IsBusy());
  ASSERT_EQ(store.freed.size(), 1u);
  EXPECT_EQ(store.freed[0].length, 6u);
}

// Undoing an addition drops the mark without a FreeSpace call, so a caller cannot count on one to
// return the extent.
TEST_F(COdbPersistTest, RevertOfANewObjectFreesNothing) {
  COdbPersist object;
  object.AddToFile();
  EXPECT_FALSE(object.Revert());
  EXPECT_EQ(object.GetMark(), 0u);
  EXPECT_TRUE(store.freed.empty());
  EXPECT_EQ(object.GetDirtyState(), kOdbClean);

  COdbPersist changed;
  changed.SetMarkField(8);
  changed.SetDirtyBits(kOdbChanged);
  EXPECT_FALSE(changed.Revert());
  EXPECT_EQ(changed.GetDirtyState(), kOdbClean);
}

// GetPartTag is asked with rising indexes until it answers kOdbTagNull. At index 14 it subtracts
// its own 14 parts, so a derived class can use the rest as an index into parts of its own.
TEST_F(COdbPersistTest, PartsAndValues) {
  COdbPersist object;
  object.SetMarkField(0x100);
  object.SetIDField(-5);
  int index = 0;
  std::vector<uint32_t> tags;
  for (uint32_t tag; (tag = object.GetPartTag(&index)) != kOdbTagNull; ++index) tags.push_back(tag);
  ASSERT_EQ(tags.size(), 14u);
  EXPECT_EQ(tags.front(), kOdbTagID);
  EXPECT_EQ(tags.back(), OdbFourCC("NPpr"));
  EXPECT_EQ(index, 0);  // past the parts: 14 subtracted
  char name[16];
  ASSERT_TRUE(object.GetPartName(OdbFourCC("NPtm"), name, sizeof name));
  EXPECT_STREQ(name, "fTemporary");
  EXPECT_EQ(object.GetPartType(OdbFourCC("mard")), kOdbTypeULong);
  EXPECT_EQ(object.GetPartType(OdbFourCC("zzzz")), kOdbTagNull);

  int32_t leaf = 0;
  ASSERT_TRUE(object.GetValue(OdbFourCC("NPlf"), kOdbTypeBool, &leaf, sizeof leaf));
  EXPECT_EQ(leaf, -1);
  int16_t flags = 0;
  ASSERT_TRUE(object.GetValue(kOdbTagFlagWord, kOdbTypeShort, &flags, sizeof flags));
  EXPECT_EQ(flags, 0x0C03);
  // The mark is negated in 32 bits: 0x100 becomes 0xFFFFFF00. Larger nonzero marks thus give
  // smaller values, which reverses their order.
  uint32_t mark = 0;
  ASSERT_TRUE(object.GetValue(kOdbTagMarkDescending, kOdbTypeULong, &mark, sizeof mark));
  EXPECT_EQ(mark, 0u - 0x100u);
  ASSERT_TRUE(object.GetValue(OdbFourCC("mard"), kOdbTypeMark, &mark, sizeof mark));
  EXPECT_EQ(mark, 0x100u);
  double d = 0;
  EXPECT_EQ(FileErrorOf([&] { object.GetValue(OdbFourCC("mard"), kOdbTypeDouble, &d, sizeof d); }),
            kOdbErrCompat);
  char text[8];
  ASSERT_TRUE(object.GetValue(kOdbTagID, kOdbTypeText, text, sizeof text));
  EXPECT_STREQ(text, "-5");
  EXPECT_FALSE(object.GetValue(OdbFourCC("zzzz"), kOdbTypeLong, &leaf, sizeof leaf));

  // A new ID takes the object out of its class's indexes and adds it again, so none keeps it under
  // the old ID.
  const uint32_t id = 12;
  EXPECT_TRUE(object.SetValue(kOdbTagID, kOdbTypeULong, &id));
  EXPECT_EQ(object.GetID(), 12);
  EXPECT_EQ(store.removes, 1);
  EXPECT_EQ(store.adds, 1);
  EXPECT_FALSE(object.SetValue(OdbFourCC("NPvr"), kOdbTypeULong, &id));
}

// A blob value over a byte vector.
class CTestBlob final : public COdbBlobValue {
 public:
  explicit CTestBlob(Bytes bytes) : m_bytes(std::move(bytes)) {}
  const uint8_t* GetBytes() const override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
  uint32_t GetLength() const override { return static_cast<uint32_t>(m_bytes.size()); }
  void SetBytes(const void* bytes, uint32_t length) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_bytes.assign(p, p + length);
  }
  Bytes m_bytes;
};

// Each case goes from a double into the source type, through the conversion, and back to a double.
// Fractions are cut towards zero, and integers that do not fit keep their low bits: 70000 - 65536
// = 4464. A bool stored as -1 becomes 1.0.
TEST(OdbValueTest, NumericConversions) {
  struct Case {
    const char* what;
    double source;
    uint32_t source_type;
    uint32_t destination_type;
    double expected;
  } cases[] = {
      {"doub -2.7 to shor", -2.7, kOdbTypeDouble, kOdbTypeShort, -2},
      {"ul~g max to doub", 4294967295.0, kOdbTypeULong, kOdbTypeDouble, 4294967295.0},
      {"long -1 to ushr", -1, kOdbTypeLong, kOdbTypeUShort, 65535},
      {"long 70000 to shor", 70000, kOdbTypeLong, kOdbTypeShort, 4464},
      {"shor -1 to ul~g", -1, kOdbTypeShort, kOdbTypeULong, 4294967295.0},
      {"ushr 65535 to long", 65535, kOdbTypeUShort, kOdbTypeLong, 65535},
      {"doub 1e300 to sing", 1e300, kOdbTypeDouble, kOdbTypeSingle, std::numeric_limits<double>::infinity()},
      {"doub nan to long", std::nan(""), kOdbTypeDouble, kOdbTypeLong, 0},
      {"doub 1e20 to long", 1e20, kOdbTypeDouble, kOdbTypeLong, -1},  // clamped, low 32 bits
      {"sing 0.5 to bool", 0.5, kOdbTypeSingle, kOdbTypeBool, 1},
      {"doub 0 to bool", 0, kOdbTypeDouble, kOdbTypeBool, 0},
      {"bool -1 to doub", -1, kOdbTypeBool, kOdbTypeDouble, 1.0},
      {"long 7 to exte", 7, kOdbTypeLong, kOdbTypeExtended, 7},
  };
  for (const Case& c : cases) {
    alignas(8) uint8_t source[8] = {};
    alignas(8) uint8_t destination[8] = {};
    switch (c.source_type) {
      case kOdbTypeDouble: { const double v = c.source; memcpy(source, &v, 8); break; }
      case kOdbTypeSingle: { const float v = static_cast<float>(c.source); memcpy(source, &v, 4); break; }
      case kOdbTypeShort: { const int16_t v = static_cast<int16_t>(c.source); memcpy(source, &v, 2); break; }
      case kOdbTypeUShort: { const uint16_t v = static_cast<uint16_t>(c.source); memcpy(source, &v, 2); break; }
      case kOdbTypeULong: { const uint32_t v = static_cast<uint32_t>(c.source); memcpy(source, &v, 4); break; }
      default: { const int32_t v = static_cast<int32_t>(c.source); memcpy(source, &v, 4); break; }
    }
    OdbConvertValue(source, c.source_type, destination, c.destination_type, sizeof destination);
    double got = 0;
    switch (c.destination_type) {
      case kOdbTypeShort: { int16_t v; memcpy(&v, destination, 2); got = v; break; }
      case kOdbTypeUShort: { uint16_t v; memcpy(&v, destination, 2); got = v; break; }
      case kOdbTypeLong:
      case kOdbTypeBool: { int32_t v; memcpy(&v, destination, 4); got = v; break; }
      case kOdbTypeULong: { uint32_t v; memcpy(&v, destination, 4); got = v; break; }
      case kOdbTypeSingle: { float v; memcpy(&v, destination, 4); got = v; break; }
      default: { memcpy(&got, destination, 8); break; }
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// Words for true are matched whole and by case, so True and 11 are false although true and 1 are
// not.
TEST(OdbValueTest, TextConversions) {
  struct Case {
    const char* text;
    int32_t as_bool;
  } words[] = {{"TRUE", 1}, {"true", 1}, {"T", 1}, {"t", 1}, {"1", 1},
               {"yes", 0},  {"True", 0}, {"", 0},  {"11", 0}};
  for (const Case& c : words) {
    int32_t b = -1;
    OdbConvertValue(c.text, kOdbTypeText, &b, kOdbTypeBool, sizeof b);
    EXPECT_EQ(b, c.as_bool) << c.text;
  }
  // For a text pointer the source is the address of the pointer, not the text; a null pointer
  // there reads as false.
  const char* null_text = nullptr;
  int32_t b = -1;
  OdbConvertValue(&null_text, kOdbTypeTextPointer, &b, kOdbTypeBool, sizeof b);
  EXPECT_EQ(b, 0);

  int16_t s = 0;
  OdbConvertValue("-123", kOdbTypeText, &s, kOdbTypeShort, sizeof s);
  EXPECT_EQ(s, -123);
  uint32_t u = 0;
  OdbConvertValue("4000000000", kOdbTypeText, &u, kOdbTypeULong, sizeof u);
  EXPECT_EQ(u, 4000000000u);
  double d = 0;
  OdbConvertValue("2.5", kOdbTypeText, &d, kOdbTypeExtended, sizeof d);
  EXPECT_EQ(d, 2.5);

  char out[16];
  const int32_t t = -1;
  OdbConvertValue(&t, kOdbTypeBool, out, kOdbTypeText, sizeof out);
  EXPECT_STREQ(out, "TRUE");
  const uint32_t big = 4294967295u;
  OdbConvertValue(&big, kOdbTypeULong, out, kOdbTypeText, sizeof out);
  EXPECT_STREQ(out, "4294967295");
  const double real = 1.5;
  OdbConvertValue(&real, kOdbTypeDouble, out, kOdbTypeText, sizeof out);
  EXPECT_STREQ(out, "1.500000e+00");
}

// The last argument is the room in the destination, terminator included, so 5 bytes take four
// characters and a zero.
TEST(OdbValueTest, TextDestinationsAreBounded) {
  char small[5];
  memset(small, 'Z', sizeof small);
  OdbConvertValue("a long text", kOdbTypeText, small, kOdbTypeText, sizeof small);
  EXPECT_STREQ(small, "a lo");

  const std::string long_text(400, 'x');
  // The spare bytes show where writing stops: 255 characters and a terminator at index 255 leave
  // index 256 untouched, although the size passed in covers the spare bytes too.
  char native[kOdbNativeTextSize + 16];
  memset(native, 'Z', sizeof native);
  OdbConvertValue(long_text.c_str(), kOdbTypeText, native, kOdbTypeNativeText, sizeof native);
  EXPECT_EQ(strlen(native), 255u);
  EXPECT_EQ(native[256], 'Z');

  // A blob's bytes become a text by their length: no terminator is needed.
  CTestBlob blob(Bytes{'h', 't', 't', 'p'});
  char text[16];
  OdbConvertValue(&blob, kOdbTypeBlob, text, kOdbTypeText, sizeof text);
  EXPECT_STREQ(text, "http");
  OdbConvertValue(&blob, kOdbTypeBlob, small, kOdbTypeText, 3);
  EXPECT_STREQ(small, "ht");
  CTestBlob empty(Bytes{});
  OdbConvertValue(&empty, kOdbTypeBlob, text, kOdbTypeText, sizeof text);
  EXPECT_STREQ(text, "");

  CTestBlob target(Bytes{});
  // A text enters a blob with its terminator, 4 bytes for abc. The room of 0 sets no limit, as the
  // blob sizes itself in SetBytes.
  OdbConvertValue("abc", kOdbTypeText, &target, kOdbTypeBlob, 0);
  EXPECT_EQ(target.m_bytes, (Bytes{'a', 'b', 'c', 0}));
  const void* p = nullptr;
  OdbConvertValue(&blob, kOdbTypeBlob, &p, kOdbTypeTextPointer, sizeof p);
  // The pointer is the blob's own buffer, not a copy, so it is valid only while the blob keeps
  // those bytes.
  EXPECT_EQ(p, blob.GetBytes());
}

// kOdbErrCompat stands for known types with no rule between them, such as a blob to a number.
// kOdbErrUnknown comes from an unrecognised source type, and also from a long turned into a mark.
TEST(OdbValueTest, PairsWithoutARuleFail) {
  void* pointer = nullptr;
  CTestBlob blob(Bytes{'1'});
  char text[8] = "12";
  int32_t l = 0;
  struct Case {
    const char* what;
    const void* source;
    uint32_t source_type;
    uint32_t destination_type;
    int32_t error;
  } cases[] = {
      {"ptr to TEXT", &pointer, kOdbTypePointer, kOdbTypeNativeText, kOdbErrCompat},
      {"blob to long", &blob, kOdbTypeBlob, kOdbTypeLong, kOdbErrCompat},
      {"TEXT to long", text, kOdbTypeNativeText, kOdbTypeLong, kOdbErrCompat},
      {"blob to bool", &blob, kOdbTypeBlob, kOdbTypeBool, kOdbErrCompat},
      {"long to ptr", &l, kOdbTypeLong, kOdbTypePointer, kOdbErrCompat},
      {"long to mark", &l, kOdbTypeLong, kOdbTypeMark, kOdbErrUnknown},
      {"unknown source", &l, OdbFourCC("what"), kOdbTypeLong, kOdbErrUnknown},
  };
  for (const Case& c : cases) {
    char out[kOdbNativeTextSize];
    EXPECT_EQ(FileErrorOf([&] {
                OdbConvertValue(c.source, c.source_type, out, c.destination_type, sizeof out);
              }),
              c.error)
        << c.what;
  }
}

// The budget leaves 1000 bytes, 200 of them in reserve, so 800 are open to ordinary use. A request
// for 900 exceeds 800 but not 1000 and succeeds once purging has failed; 2000 exceeds even the
// reserve and throws.
TEST_F(COdbPersistTest, CountedAllocatorPurgesThenFails) {
  COdbSaveValue<size_t> budget(gOdbMemoryBudget, gOdbMemoryUsed + 1000);
  COdbSaveValue<size_t> reserve(gOdbMemoryReserve, 200);
  // Fits only with the reserve: five fruitless purges, then it is used.
  void* block = OdbCountedAlloc(900);
  EXPECT_EQ(store.purges, 5);
  OdbCountedFree(block, 900);
  store.purges = 0;
  try {
    OdbCountedAlloc(2000);
    ADD_FAILURE() << "no memory exception";
  } catch (const CMemoryException&) {
  }
  EXPECT_EQ(store.purges, 6);
}

// Reports its deletion through a flag outside the object, which must outlive it.
class CChild final : public COdbPersist {
 public:
  explicit CChild(bool* deleted) : m_deleted(deleted) {}
  ~CChild() override { *m_deleted = true; }

 private:
  bool* m_deleted;
};

class CParent final : public COdbPersist {
 public:
  void ReleaseChild(COdbPersist* child) override {
    ++released;
    COdbPersist::ReleaseChild(child);
  }
  int released = 0;
};

// The count is 1 at creation, 2 with a, 1 after the creator's release, 2 with b and 1 after a lets
// go. Leaving the block destroys b, whose release is the last: the parent is told once and the
// child is deleted.
TEST_F(COdbPersistTest, RefPtrReleasesThroughTheParent) {
  CParent parent;
  bool deleted = false;
  auto* child = new CChild(&deleted);
  child->SetParent(&parent);
  {
    COdbRefPtr<COdbPersist> a(child);  // 2
    child->ReleaseRef();               // the creator's: 1
    COdbRefPtr<COdbPersist> b;
    b = a;
    b = child;  // the same object: no change
    EXPECT_EQ(child->GetRefCount(), 2);
    a.Release();
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
  EXPECT_EQ(parent.released, 1);
}

// Purge answers 0 and keeps the object while it is busy or changed. Once idle and clean, with a
// single reference, it is deleted and the answer is 1; the pointer is dead from then on.
TEST_F(COdbPersistTest, PurgeLetsCleanIdleSingleObjectsGo) {
  bool deleted = false;
  auto* busy = new CChild(&deleted);
  busy->SetBusy();
  size_t need = 100;
  EXPECT_EQ(busy->Purge(&need), 0);
  EXPECT_FALSE(busy->IsPurgeable(&need));
  busy->ClearBusy();
  busy->SetDirtyBits(kOdbChanged);
  EXPECT_EQ(busy->Purge(&need), 0);
  busy->SetDirtyBits(kOdbClean);
  EXPECT_EQ(busy->Purge(&need), 1);
  EXPECT_TRUE(deleted);
}

// The block is left by an exception, so the restoring has to happen in the destructors, before the
// catch body runs.
TEST(COdbSaveValueTest, RestoresOnEveryExit) {
  int32_t value = 1;
  int16_t small = 5;
  try {
    COdbSaveValue<int32_t> a(value, 2);
    COdbSaveValue<int16_t> b(small, 6);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(small, 6);
    throw 0;
  } catch (int) {
  }
  EXPECT_EQ(value, 1);
  EXPECT_EQ(small, 5);
}

}  // namespace

namespace {

// A store whose purge lets go of one counted block.
class CPurgingStore final : public COdbStubStoreForTesting {
 public:
  bool PurgeMemory(size_t) override {
    ++purges;
    if (block == nullptr) return false;
    OdbCountedFree(block, 64);
    block = nullptr;
    return true;
  }
  void* block = nullptr;
  int purges = 0;
};

// operator new calls its handler repeatedly until memory is found, so the handler may return only
// after something was freed; otherwise it must throw, or the loop would not end.
TEST(OdbOutOfMemoryHandlerTest, PurgesOnlyUnderTheStoreLock) {
  CPurgingStore store;
  store.block = OdbCountedAlloc(64);
  // Without the store lock the handler never touches the stores.
  EXPECT_THROW(OutOfMemoryHandler(), std::bad_alloc);
  EXPECT_EQ(store.purges, 0);
  StoreLock().Lock();
  OutOfMemoryHandler();  // freed something: returns so that new retries
  EXPECT_EQ(store.purges, 1);
  EXPECT_THROW(OutOfMemoryHandler(), std::bad_alloc);  // nothing left to free
  StoreLock().Unlock();
}

TEST(OdbStreamHelpersTest, ByteOrderAndConcatenation) {
  uint8_t v[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Both calls work in place. The first gives 4 3 2 1 followed by 5 to 10; reversing all ten then
  // puts 10 first and 4 last.
  ReverseBytes4(v, v);
  EXPECT_EQ(Bytes(v, v + 4), (Bytes{4, 3, 2, 1}));
  ReverseBytes10(v, v);
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[9], 4);
  int32_t n = -1;
  // A null buffer counts as empty whatever its length says, as does a negative length further
  // down. With both parts empty the answer is null.
  EXPECT_EQ(ConcatBuffers(nullptr, 5, "x", 0, &n), nullptr);
  EXPECT_EQ(n, 0);
  std::unique_ptr<char[]> joined = ConcatBuffers("ab", 2, "cde", 3, &n);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(joined.get(), "abcde");
  joined = ConcatBuffers("ab", -4, "c", 1, &n);
  EXPECT_STREQ(joined.get(), "c");
}

}  // namespace
