/*
 * Tests how selects answer, combine and survive being stored. A keyed object and a test key select
 * supply real comparisons, while a fixed-answer select with a call counter shows which sub-selects
 * a compound asked and whose position it passed on. The record tests write a select to a memory
 * stream, compare or damage the bytes, and read them back through the select registry, so the
 * suite registers the test kind before any test runs.
 */
#include "objectstore/btree/odb_select.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/format/odb_value.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kKey = OdbFourCC("KEYV");
// Passed alike for writing and reading; the golden bytes below show that it does not end up in the
// record.
constexpr uint32_t kLabel = OdbFourCC("qsel");

// An object with one unsigned key part.
class CKeyed : public COdbPersist {
 public:
  explicit CKeyed(uint32_t key, int32_t class_id = 1) : m_key(key), m_class(class_id) {}
  int32_t GetClassID() const override { return m_class; }
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t size) override {
    // Tags other than the key go to the base class; the key itself is converted to whatever type
    // the caller asks for.
    if (tag != kKey) return COdbPersist::GetValue(tag, type, out, size);
    OdbConvertValue(&m_key, kOdbTypeULong, out, type, size);
    return true;
  }

 private:
  uint32_t m_key;
  int32_t m_class;
};

// A typed key select on an unsigned field, as the key indexes make them.
class CTestKeySelect final : public COdbTypeSelect {
 public:
  CTestKeySelect(uint32_t field, uint32_t value, uint32_t mask = kOdbOrderEqual)
      : COdbTypeSelect(field), m_value(value) {
    // The base constructor takes just the field tag, so the mask is set here in place of the
    // default 2.
    m_mask = mask;
  }
  uint32_t GetFileLength(const COdbFileFormat* f) const override {
    // Adds the four value bytes even when the record leaves them out, so the result is an upper
    // bound and not the exact size.
    return COdbTypeSelect::GetFileLength(f) + 4;
  }
  void ReadObject(COdbStream& s, uint32_t tag, uint32_t mask, uint32_t label) override {
    COdbTypeSelect::ReadObject(s, tag, mask, label);
    // The base call has just set the no-value flag from the record; reading a value that was not
    // written would eat into the next record.
    if (!HasNoValue()) m_value = s.ReadULong(label);
  }
  void WriteObject(COdbStream& s, uint32_t label) const override {
    s.BeginSelect(OdbFourCC("ul~g"), *this, label);
    // The test has to be MatchesAny and not HasNoValue, so that a mask of 7 also leaves the value
    // out, in step with the flag that the reader goes by.
    if (!MatchesAny()) s.WriteULong(m_value, label);
    s.EndObject();
  }
  int Match(COdbPersist* object, int index, int* answer) override {
    ++matches;
    int c = kOdbMatchAccepted;
    if (!HasNoValue()) {
      uint32_t v = 0;
      if (index < 0) {
        object->GetValue(m_tag, kOdbTypeULong, &v, sizeof v);
      } else {
        object->GetEntryValue(index, m_tag, kOdbTypeULong, &v, sizeof v);
      }
      // Puts the object's key relative to the select's value: key 8 against value 10 is below, and
      // mask 6 then leaves the answer at 1.
      c = v == m_value ? kOdbMatchAccepted : v < m_value ? kOdbMatchBelow : kOdbMatchAbove;
    }
    *answer = OdbApplyOrderMask(c, m_mask);
    return *answer;
  }
  uint32_t Value() const { return m_value; }
  int matches = 0;

 private:
  uint32_t m_value;
};

// The tag and value are placeholders that ReadObject replaces; the value stays 0 if the record has
// none.
COdbSelect* NewTestKeySelect() { return new CTestKeySelect(kOdbTagNull, 0); }

// A select answering a fixed value, counting its calls.
class CFixedSelect final : public COdbSelect {
 public:
  // The returned answer and the position are given separately, so a test can tell which of the two
  // a compound passed on.
  CFixedSelect(int result, int position) : m_result(result), m_position(position) {}
  int Match(COdbPersist*, int, int* answer) override {
    ++calls;
    *answer = m_position;
    return m_result;
  }
  int calls = 0;

 private:
  int m_result;
  int m_position;
};

class COdbSelectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ReadSelect finds the factory by its kind, so the kind must be registered before a record is
    // read; the check avoids registering it twice.
    if (COdbSelectClassInfo::FindByKind(OdbFourCC("ul~g")) == nullptr) {
      COdbSelectClassInfo::Register(OdbFourCC("ul~g"), kOdbClassULongIndex, "CTestKeySelect",
                                    NewTestKeySelect);
    }
  }
};

// Rows are masks 0 to 7. Under mask 5, an equal comparison is not accepted and the equal bit is
// missing, so the below bit turns it into 4; under mask 0 all three results become 1.
TEST_F(COdbSelectTest, ComparisonRuleOverEveryMask) {
  // Answers for c = below, equal, above under each order mask.
  const int expected[8][3] = {
      {1, 1, 1}, {2, 4, 4}, {1, 2, 4}, {2, 2, 4}, {1, 1, 2}, {2, 4, 2}, {1, 2, 2}, {2, 2, 2},
  };
  const int cs[3] = {kOdbMatchBelow, kOdbMatchAccepted, kOdbMatchAbove};
  for (uint32_t mask = 0; mask < 8; ++mask) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(OdbApplyOrderMask(cs[i], mask), expected[mask][i]) << "mask " << mask << " c " << cs[i];
    }
  }
}

TEST_F(COdbSelectTest, KeySelectAnswersWithItsMask) {
  struct Case {
    uint32_t mask, key;
    int answer;
  } cases[] = {
      {2, 5, 2}, {2, 3, 1}, {2, 9, 4},     // equal
      {6, 10, 2}, {6, 12, 2}, {6, 8, 1},   // a range's low select
      {3, 12, 4}, {3, 10, 2},              // its high select
      {1, 8, 2}, {1, 10, 4}, {1, 12, 4},   // below only
  };
  for (const Case& c : cases) {
    // The rows with mask 2 test against 5 and all others against 10. With mask 1, key 10 compares
    // equal, which that mask refuses, and the answer is 4: the object lies after the wanted keys.
    const uint32_t value = c.mask == 2 ? 5 : 10;
    CTestKeySelect select(kKey, value, c.mask);
    CKeyed object(c.key);
    int answer = -1;
    EXPECT_EQ(select.Match(&object, -1, &answer), c.answer) << c.mask << "/" << c.key;
    EXPECT_EQ(answer, c.answer);
  }
  CTestKeySelect any(kKey, 5);
  // Key 77 differs from 5, so acceptance shows that the value was not compared.
  any.SetNoValue(true);
  CKeyed object(77);
  int answer = 0;
  EXPECT_EQ(any.Match(&object, -1, &answer), kOdbMatchAccepted);
}

TEST_F(COdbSelectTest, ReverseSwapsBelowAndAbove) {
  struct Case {
    int inner, reversed;
  } cases[] = {{1, 4}, {4, 1}, {2, 2}, {0, 0}};
  for (const Case& c : cases) {
    // The fixed select ignores its object, which is why Match can be given null here.
    COdbReverseSelect reverse(std::make_unique<CFixedSelect>(c.inner, c.inner));
    int answer = -1;
    EXPECT_EQ(reverse.Match(nullptr, -1, &answer), c.reversed);
    EXPECT_EQ(answer, c.reversed);
    EXPECT_EQ(reverse.IsReverse(), 1);
  }
  auto inner = std::make_unique<CTestKeySelect>(kKey, 5, 6);
  // The flag must be set before the move, because the reverse select copies flags, mask and tag
  // once, when it takes the inner select.
  inner->SetFlags(inner->GetFlags() | kOdbSelectNoValue);
  COdbReverseSelect reverse(std::move(inner));
  EXPECT_EQ(reverse.GetTag(), kKey);
  EXPECT_EQ(reverse.GetOrderMask(), 6u);
  EXPECT_TRUE(reverse.HasNoValue());
}

TEST_F(COdbSelectTest, OrAndOverEmptyAndFullSets) {
  // A value that no select answers, so that an unwritten out answer can be recognised.
  int answer = -7;
  COdbOrSelect empty_or;
  EXPECT_EQ(empty_or.Match(nullptr, -1, &answer), kOdbMatchNone);
  EXPECT_EQ(answer, -7);  // no sub-select: left unwritten
  COdbAndSelect empty_and;
  EXPECT_EQ(empty_and.Match(nullptr, -1, &answer), kOdbMatchAccepted);

  // OR: asks until one accepts; the out answer is the first sub-select's.
  auto* a = new CFixedSelect(1, 1);
  auto* b = new CFixedSelect(2, 4);
  auto* c = new CFixedSelect(4, 4);
  COdbOrSelect any(a);
  any.Insert(b);
  any.Insert(c);
  // The first answers 1 and the second 2, so the loop stops before the third; the result comes
  // from the second but the position from the first.
  EXPECT_EQ(any.Match(nullptr, -1, &answer), kOdbMatchAccepted);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(c->calls, 0);
  COdbOrSelect none(new CFixedSelect(1, 1));
  // Answers 1 and then 4: neither accepts, and the later one decides.
  none.Insert(new CFixedSelect(4, 4));
  EXPECT_EQ(none.Match(nullptr, -1, &answer), kOdbMatchAbove);  // the last answer

  // AND: stops at the first that does not accept.
  auto* first = new CFixedSelect(2, 2);
  auto* failing = new CFixedSelect(1, 1);
  auto* never = new CFixedSelect(2, 2);
  COdbAndSelect all(first);
  all.Insert(failing);
  all.Insert(never);
  // The first accepts with position 2 and the second stops the loop with 1, so the third is not
  // asked.
  EXPECT_EQ(all.Match(nullptr, -1, &answer), kOdbMatchBelow);
  EXPECT_EQ(never->calls, 0);
  EXPECT_EQ(answer, 2);  // wanted score 0 counts as 1: the first's position
  // Now the second sub-select counts towards the position too, so its 1 replaces the first's 2.
  all.SetWantedScore(2);
  EXPECT_EQ(all.Match(nullptr, -1, &answer), kOdbMatchBelow);
  EXPECT_EQ(answer, 1);
}

TEST_F(COdbSelectTest, CompoundHoldsAtMostFour) {
  COdbAndSelect all;
  for (int i = 0; i < kOdbMaxSubSelects; ++i) all.Insert(new CFixedSelect(2, 2));
  // The refused fifth select is deleted by Insert, so nothing leaks here, and the four already
  // held stay in place.
  EXPECT_EQ(FileErrorOf([&] { all.Insert(new CFixedSelect(2, 2)); }), kOdbErrCompat);
  EXPECT_EQ(all.GetCount(), 4);
  COdbSelect* second = all.GetSubSelect(1);
  // Inserting null changes nothing; otherwise the Remove below would take a different select.
  all.Insert(nullptr, 0);
  // Remove hands over ownership, so the unique_ptr frees the select.
  std::unique_ptr<COdbSelect> taken(all.Remove(1));
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(all.GetCount(), 3);
  auto* front = new CFixedSelect(2, 2);
  // Position 0 moves the three remaining selects up, which makes the count 4 again and index 3
  // valid for the swap below.
  all.Insert(front, 0);
  EXPECT_EQ(all.GetSubSelect(0), front);
  EXPECT_EQ(all.GetPrimary(), front);
  all.Swap(0, 3);
  EXPECT_EQ(all.GetSubSelect(3), front);
}

TEST_F(COdbSelectTest, RangeIsAnAndOfLowAndHigh) {
  // Both bounds start with mask 2; the constructor gives them 6 and 3.
  COdbRangeSelect range(new CTestKeySelect(kKey, 10), new CTestKeySelect(kKey, 20));
  EXPECT_EQ(range.GetTag(), kOdbKindAnd);
  EXPECT_EQ(range.GetSubSelect(0)->GetOrderMask(), 6u);
  EXPECT_EQ(range.GetSubSelect(1)->GetOrderMask(), 3u);
  struct Case {
    uint32_t key;
    int answer;
  } cases[] = {{5, 1}, {10, 2}, {15, 2}, {20, 2}, {25, 4}};
  // Key 5 is refused by the low select, which answers 1 and ends the AND. Key 25 passes the low
  // select and gets 4 from the high one. Both bounds are included.
  for (const Case& c : cases) {
    CKeyed object(c.key);
    int answer = 0;
    EXPECT_EQ(range.Match(&object, -1, &answer), c.answer) << c.key;
  }
}

TEST_F(COdbSelectTest, ClassSelectFollowsTheRegistry) {
  COdbPersistClassInfo::Register(60, kOdbClassPersist, "CTestDerived", nullptr);
  // Builds the chain 61, 60, base class. The factories are null because the test makes its objects
  // directly and just needs the ancestry.
  COdbPersistClassInfo::Register(61, 60, "CTestDeeper", nullptr);
  struct Case {
    int32_t object_class, select_class;
    bool with_subclasses;
    int answer;
  } cases[] = {
      {1, 1, false, 2}, {61, 1, false, 0}, {61, 1, true, 2},
      {60, 61, true, 0}, {61, 60, true, 2}, {99, 1, true, 0},
  };
  // Class 60 is refused for 61 because derivation counts one way, and class 99 because it has no
  // registry entry to follow.
  for (const Case& c : cases) {
    COdbClassSelect select(c.select_class, c.with_subclasses);
    CKeyed object(0, c.object_class);
    int answer = -1;
    EXPECT_EQ(select.Match(&object, -1, &answer), c.answer) << c.object_class << " in " << c.select_class;
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(COdbSelectTest, ObjectSelectComparesAddresses) {
  // Elements of one array have rising addresses, so the expected order is certain.
  CKeyed objects[3] = {CKeyed(0), CKeyed(0), CKeyed(0)};
  COdbObjectSelect select(&objects[1]);
  int answer = 0;
  EXPECT_EQ(select.Match(&objects[1], -1, &answer), kOdbMatchAccepted);
  EXPECT_EQ(select.Match(&objects[0], -1, &answer), kOdbMatchBelow);
  EXPECT_EQ(select.Match(&objects[2], -1, &answer), kOdbMatchAbove);
  COdbPersist* held = select.GetObject();
  // One reference from construction and one added by GetObject; releasing it restores the count
  // the array element began with.
  EXPECT_EQ(held->GetRefCount(), 2);
  held->ReleaseRef();
}

// ---------------------------------------------------------------------------
// Select records.

Bytes Record(const COdbSelect& select) {
  COdbMemoryStream s;
  select.WriteObject(s, kLabel);
  // Comes before Bytes so that buffered output is included.
  s.Flush(false);
  return s.Bytes();
}

std::unique_ptr<COdbSelect> ReadBack(const Bytes& bytes) {
  COdbMemoryStream s(bytes);
  std::unique_ptr<COdbSelect> select = s.ReadSelect(kLabel);
  // Every list frame opened while reading must have been closed again.
  EXPECT_EQ(s.GetListDepth(), 0);
  return select;
}

TEST_F(COdbSelectTest, KeySelectRecordGoldenBytes) {
  // Four different value bytes make the byte order visible: the record holds the high byte first.
  CTestKeySelect select(kKey, 0x01020304, 6);
  const Bytes expected = {'u', 'l', '~', 'g', 0, 0, 0, 6, 'K', 'E', 'Y', 'V',
                          0, 0,                // nested lists
                          0,                   // matches any
                          1, 2, 3, 4};
  EXPECT_EQ(Record(select), expected);
  EXPECT_GE(select.GetFileLength(nullptr), expected.size());
  // Reads the expected bytes and not the written ones, so the reader is checked apart from the
  // writer.
  auto back = ReadBack(expected);
  auto* key = dynamic_cast<CTestKeySelect*>(back.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Value(), 0x01020304u);
  EXPECT_EQ(key->GetOrderMask(), 6u);
  EXPECT_EQ(key->GetTag(), kKey);
}

TEST_F(COdbSelectTest, CompoundRecordsRoundTrip) {
  auto* reverse = new COdbReverseSelect(std::make_unique<CTestKeySelect>(kKey, 7));
  COdbOrSelect any(reverse);
  any.Insert(new CTestKeySelect(kKey, 9, 4));
  auto* inner_and = new COdbAndSelect(new CTestKeySelect(kKey, 1));
  any.Insert(inner_and);
  const Bytes bytes = Record(any);
  // Head, and the count of the three records nested directly in the OR.
  const Bytes head = {'O', 'R', ' ', ' ', 0, 0, 0, 2, 'O', 'R', ' ', ' ', 0, 3};
  ASSERT_GT(bytes.size(), head.size());
  // Kind, mask and tag take four bytes each and the count two, 14 in all. Selects nested deeper,
  // such as the one inside the reverse, are not counted.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 14), head);
  EXPECT_EQ(bytes.back(), 0xFF);  // the ordered flag after the frame
  EXPECT_GE(any.GetFileLength(nullptr), bytes.size());
  EXPECT_GE(reverse->GetFileLength(nullptr), Record(*reverse).size());

  auto back = ReadBack(bytes);
  auto* read_or = dynamic_cast<COdbOrSelect*>(back.get());
  ASSERT_NE(read_or, nullptr);
  ASSERT_EQ(read_or->GetCount(), 3);
  // The tag would not identify it, since a reverse select carries its inner select's tag.
  EXPECT_EQ(read_or->GetSubSelect(0)->IsReverse(), 1);
  EXPECT_NE(dynamic_cast<COdbAndSelect*>(read_or->GetSubSelect(2)), nullptr);
  // Writing the result again compares the masks, values and flags at all levels at once.
  EXPECT_EQ(Record(*read_or), bytes);
}

TEST_F(COdbSelectTest, MaskSevenSelectWithValueDoesNotShiftTheNextRecord) {
  // The matches-any flag is true for mask 7; writing the value anyway left
  // four bytes that the reader took for the next record.
  COdbAndSelect all(new CTestKeySelect(kKey, 5, kOdbOrderAll));
  all.Insert(new CTestKeySelect(kKey, 6));
  auto back = ReadBack(Record(all));
  auto* read_and = dynamic_cast<COdbAndSelect*>(back.get());
  ASSERT_NE(read_and, nullptr);
  ASSERT_EQ(read_and->GetCount(), 2);
  // The mask of 7 comes back as the no-value flag; the 5 is not stored.
  EXPECT_TRUE(read_and->GetSubSelect(0)->HasNoValue());
  EXPECT_EQ(dynamic_cast<CTestKeySelect*>(read_and->GetSubSelect(1))->Value(), 6u);
}

TEST_F(COdbSelectTest, DamagedRecordsAreFileErrors) {
  CTestKeySelect key(kKey, 3);
  const Bytes good = Record(key);
  Bytes unknown_kind = good;
  unknown_kind[0] = 'Z';
  Bytes plain_type = good;  // "styp" is registered without a factory
  memcpy(plain_type.data(), "styp", 4);

  // An OR claiming five nested records.
  COdbOrSelect five;
  for (int i = 0; i < 4; ++i) five.Insert(new CTestKeySelect(kKey, 1));
  Bytes too_many = Record(five);
  // Byte 13 is the low byte of the two-byte count; the four real records behind it stay intact.
  too_many[13] = 5;

  // Ten structural selects nested in each other.
  std::unique_ptr<COdbSelect> deep = std::make_unique<CTestKeySelect>(kKey, 1);
  // Nine reverse selects around one key select make ten levels.
  for (int i = 0; i < 9; ++i) deep = std::make_unique<COdbReverseSelect>(std::move(deep));
  Bytes too_deep;
  {
    COdbMemoryStream s;
    s.WriteULong(0, kLabel);  // gives the writer its buffer: lists need one
    EXPECT_EQ(FileErrorOf([&] { deep->WriteObject(s, kLabel); }), kOdbErrCompat);
  }
  // Build the same nesting by hand: 10 reverse heads, each with count 1.
  for (int i = 0; i < 10; ++i) {
    // The writer refuses this depth, so the bytes are put together by hand to reach the reader's
    // own check.
    const Bytes head = {'r', 'v', 'r', 's', 0, 0, 0, 2, 'r', 'v', 'r', 's', 0, 1};
    too_deep.insert(too_deep.end(), head.begin(), head.end());
  }

  struct Case {
    const char* what;
    Bytes bytes;
    int32_t error;
  } cases[] = {
      {"unknown kind", unknown_kind, kOdbErrUnknown},
      {"kind without factory", plain_type, kOdbErrUnknown},
      {"five sub-selects", too_many, kOdbErrCompat},
      {"nested ten deep", too_deep, kOdbErrCompat},
      {"cut short", Bytes(good.begin(), good.end() - 2), kOdbErrCompat},
      {"empty", Bytes{}, kOdbErrCompat},
  };
  for (const Case& c : cases) {
    // Each case gets its own stream, so an error in one cannot affect the next. The key record has
    // 19 bytes, so the case cut short ends in the middle of the four-byte value.
    COdbMemoryStream s(c.bytes);
    EXPECT_EQ(FileErrorOf([&] { s.ReadSelect(kLabel); }), c.error) << c.what;
    // The depth must be back at 0 after a throw as well, or frames left open would count against
    // later reads.
    EXPECT_EQ(s.GetListDepth(), 0) << c.what;
  }
}

}  // namespace
