/*
 * Tests index choice and class searches, first on a hand-made class node with fixed scores and
 * then on a store with real records. The scored tests drive ChooseIndex through a global score
 * table; the others add records, search by key or text, and compare counts and classes. Searches
 * that fill an array hand over one reference per object, so the tests release what they collect.
 * Class registrations outlive a single test, which is why they are guarded against being made
 * twice.
 */
#include "objectstore/classindex/odb_class_search.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/testing/odb_class_index_test_util.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/btree/odb_string_select.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::CItem;
using odb_ci_test::kBase;
using odb_ci_test::kSubA;
using odb_ci_test::kSubA1;
using odb_ci_test::kSubB;
using odb_ci_test::kTagKey;

// Index classes that score every select with a fixed value.
constexpr int32_t kScored = 89;
// Entry n is the score that index class kScored + n gives; a test fills it before calling
// ChooseIndex.
int gScores[3] = {0, 0, 0};
intptr_t ScoredKeySelect(uint32_t request, COdbSelect*, COdbPersist*) {
  if (request != kOdbRequestCanServe) return 0;
  // The class is known only through the current class id, so this also depends on ChooseIndex
  // setting its class scope before it asks for a score.
  return gScores[OdbCurrentClassID() - kScored];
}

void RegisterIndexes() {
  odb_ci_test::RegisterClasses();
  for (int32_t id = kScored; id < kScored + 3; ++id) {
    if (COdbPersistClassInfo::FromID(id) == nullptr) {
      COdbPersistClassInfo::Register(id, 0, "CScored", nullptr, &ScoredKeySelect);
    }
  }
  // kBase declares a key index that its subclasses share.
  COdbPersistClassInfo* base = COdbPersistClassInfo::FromID(kBase);
  // The registry is shared by the tests in the process, so a second AddIndex without this check
  // would declare the key index again.
  if (base->FindIndex(kOdbClassULongIndex, kTagKey) == kOdbNoIndex) {
    base->AddIndex(kOdbClassULongIndex, kTagKey, kBase, true);
  }
}

class COdbClassSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterIndexes(); }
  CIndexStore m_store;
};

// One row of the choice table: the select's kind and wanted score, the three descriptor scores,
// then the expected answer and descriptor number. A descriptor of -1 means the out value must stay
// as the test set it.
struct ChooseCase {
  bool and_select;
  uint16_t wanted;
  int scores[3];
  int answer;
  int descriptor;
};

// Scores 0, 2, 3 give descriptor 2 when 3 is wanted, but descriptor 1 when 0 is wanted or the
// select is not an and-select, since any positive score is then enough. Scores 0, 3, 3 stop at the
// earlier of the two equals. Scores 1, 2, 0 with 5 wanted fall short, and the best one, descriptor
// 1, is still answered.
TEST_F(COdbClassSearchTest, ChooseIndexPrefersTheWantedScoreAndEarlierTies) {
  const ChooseCase cases[] = {
      {true, 3, {0, 2, 3}, 1, 2},  {true, 0, {0, 2, 3}, 1, 1}, {true, 3, {0, 3, 3}, 1, 1},
      {true, 0, {0, 0, 0}, 0, -1}, {false, 0, {0, 2, 3}, 1, 1}, {true, 5, {1, 2, 0}, 1, 1},
  };
  CCurrentStore current(&m_store);
  for (const ChooseCase& c : cases) {
    // A failure is labelled with the middle score times ten plus the wanted score, so the first
    // row shows as 23.
    SCOPED_TRACE(c.scores[1] * 10 + c.wanted);
    std::copy(c.scores, c.scores + 3, gScores);
    COdbClass node;
    node.SetCount(1);
    OdbClassEntry& e = node.Entry(0);
    e.class_id = kBase;
    e.index_count = 3;
    // No tree is attached, because ChooseIndex reads just the index class, defining class and key
    // tag. All three descriptors share kBase as defining class, which lets the walked set below
    // rule out whichever one is chosen.
    for (int d = 0; d < 3; ++d) e.descriptors[d] = {kScored + d, kBase, 0, nullptr, kTagKey, -1, 0};
    COdbAndSelect and_select(new COdbULongSelect(kTagKey, 1));
    and_select.SetWantedScore(c.wanted);
    COdbULongSelect plain(kTagKey, 1);
    COdbSelect* select = c.and_select ? static_cast<COdbSelect*>(&and_select) : &plain;
    const uint32_t flags = select->GetFlags();
    int descriptor = -1;
    int32_t defining = -1;
    EXPECT_EQ(c.answer, COdbClassSearch::ChooseIndex(&node, 0, nullptr, select, &descriptor,
                                                     &defining));
    EXPECT_EQ(c.descriptor, descriptor);
    EXPECT_EQ(flags, select->GetFlags());
    // A shared index walked already is not chosen again.
    if (c.answer == 1) {
      COdbClassSet walked;
      walked.Add(kBase);
      EXPECT_EQ(0, COdbClassSearch::ChooseIndex(&node, 0, &walked, select, &descriptor, &defining));
    }
  }
}

// Six records are added, four of them with key 5: one each in kBase, kSubA, kSubA1 and kSubB. All
// of them sit in kBase's key tree, so the per-class results depend on the restriction SearchClass
// puts on a shared tree.
TEST_F(COdbClassSearchTest, KeySelectUsesTheSharedKeyIndex) {
  CCurrentStore current(&m_store);
  for (auto [id, key] : std::vector<std::pair<int32_t, uint32_t>>{
           {kBase, 5}, {kSubA, 5}, {kSubA1, 5}, {kSubB, 6}, {kSubB, 5}, {kSubA, 4}}) {
    m_store.Add(id, key);
  }
  COdbULongSelect five(kTagKey, 5);
  int descriptor = -1;
  int32_t index_class = 0;
  uint32_t key_tag = 0;
  EXPECT_EQ(kBase, COdbClassSearch::IndexForSelect(kSubA, &five, &descriptor, &index_class,
                                                   &key_tag));
  EXPECT_EQ(1, descriptor);
  EXPECT_EQ(kOdbClassULongIndex, index_class);
  EXPECT_EQ(kTagKey, key_tag);
  EXPECT_EQ(kSubA, COdbClassSearch::IndexForSelect(kSubA, nullptr, &descriptor, &index_class,
                                                    &key_tag));
  EXPECT_EQ(kOdbClassIDIndex, index_class);
  // Only kBase's tree exists; the subclasses' descriptors are inherited.
  EXPECT_EQ(0u, m_store.EntryOf(kSubA)->descriptors[1].root_mark);
  EXPECT_NE(0u, m_store.EntryOf(kBase)->descriptors[1].root_mark);

  // Every match once, each under its own class, though they share a tree.
  std::vector<COdbPersist*> found;
  EXPECT_EQ(0, COdbClassSearch::FindBySelect(kBase, &five, true, nullptr,
                                             reinterpret_cast<intptr_t>(&found), 0));
  EXPECT_EQ(4u, found.size());
  for (COdbPersist* o : found) {
    EXPECT_EQ(5u, static_cast<CItem*>(o)->key);
    o->ReleaseRef();
  }
  found.clear();
  COdbClassSearch::FindBySelect(kSubA, &five, false, nullptr, reinterpret_cast<intptr_t>(&found),
                                0);
  // The shared tree holds four records with key 5, yet a search that is not deep must give back
  // the single one of kSubA itself.
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(kSubA, found[0]->GetClassID());
  found[0]->ReleaseRef();

  // Without array the first match comes back with a reference.
  auto* first = reinterpret_cast<COdbPersist*>(
      COdbClassSearch::FindBySelect(kSubB, &five, false, nullptr, 0, 0));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(kSubB, first->GetClassID());
  first->ReleaseRef();
  COdbULongSelect seven(kTagKey, 7);
  // With a null array and no match the answer is 0, so there is no reference to release.
  EXPECT_EQ(0, COdbClassSearch::FindBySelect(kBase, &seven, true, nullptr, 0, 0));

  // A cursor over the shared index keeps each class to its own objects.
  COdbObjectCursor cursor(&m_store, kBase, &five, true, 1, 0, true);
  int seen = 0;
  // The limit of 10 turns a cursor that fails to end into a wrong count instead of an endless
  // loop.
  for (COdbPersist* o = cursor.CurrentObject(); o != nullptr && seen < 10; o = cursor.NextObject()) {
    EXPECT_EQ(5u, static_cast<CItem*>(o)->key);
    ++seen;
  }
  EXPECT_EQ(4, seen);
}

TEST_F(COdbClassSearchTest, SelectNoIndexServesScansTheIdentifierIndex) {
  CCurrentStore current(&m_store);
  for (uint32_t k = 1; k <= 5; ++k) m_store.Add(kSubB, k);
  COdbULongSelect other(OdbFourCC("NONE"), 0);
  other.SetOrderMask(kOdbOrderEqual);
  int descriptor = -1;
  int32_t index_class = 0;
  uint32_t key_tag = 0;
  // No descriptor scores above 0 for this field, so the answer is 0 and the later search has to
  // scan the identifier index through TestEntry.
  EXPECT_EQ(0, COdbClassSearch::IndexForSelect(kSubB, &other, &descriptor, &index_class, &key_tag));
  std::vector<COdbPersist*> found;
  COdbClassSearch::FindBySelect(kSubB, &other, false, nullptr, reinterpret_cast<intptr_t>(&found),
                                0);
  // Every record answers 0 for the unknown field: all five match.
  EXPECT_EQ(5u, found.size());
  for (COdbPersist* o : found) o->ReleaseRef();
}

}  // namespace

namespace {

// A case-sensitive text select over a case-insensitive index found almost
// nothing: choosing the index put back the select's whole flag word, so the
// case rule the index had cleared came back for the walk of an index
// ordered without case.
TEST_F(COdbClassSearchTest, TextSelectComparesTheWayItsChosenIndexIsOrdered) {
  // 1,801 names: "page" in its 16 case patterns in turn, every seventh
  // "other" instead.
  std::vector<std::string> names;
  // Bit b of i % 16 puts letter b in upper case, so i = 5 gives "PaGe". Of the 1,801 names, 258
  // are "other", which leaves 1,543 that equal "page" when case is ignored and 96 that equal it
  // exactly.
  for (int i = 0; i < 1801; ++i) {
    std::string name = "page";
    for (int bit = 0; bit < 4; ++bit) {
      if ((i % 16) & (1 << bit)) name[static_cast<size_t>(bit)] -= 'a' - 'A';
    }
    names.push_back(i % 7 == 0 ? "other" : name);
  }
  // The expected count comes from the plain list of names, without using any index, so it is an
  // independent check on the search.
  const auto count = [&](const char* text, bool fold) {
    return static_cast<size_t>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
      return fold ? strcasecmp(n.c_str(), text) == 0 : n == text;
    }));
  };
  struct Case {
    int32_t class_id;
    int32_t index_class;
    const char* text;  // a select made case-sensitive, as every new one is
    bool native;
    bool fold;  // the index compares without case
  };
  const Case cases[] = {
      {81, kOdbClassCIStringIndex, "page", false, true},
      {82, kOdbClassCIStringIndex, "PaGe", false, true},
      {83, kOdbClassCINativeStringIndex, "pAGE", true, true},
      {84, kOdbClassStringIndex, "page", false, false},
      {85, kOdbClassStringIndex, "PAGE", false, false},
  };
  CCurrentStore current(&m_store);
  // Holds a reference to every record until the test ends.
  std::vector<COdbRefPtr<CItem>> records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_id);
    // Every case has a class id of its own, so its records and its one name index do not mix with
    // those of the other cases in the same store.
    if (COdbPersistClassInfo::FromID(c.class_id) == nullptr) {
      COdbPersistClassInfo::Register(c.class_id, kOdbClassPersist, "CNamed",
                                     &odb_ci_test::MakeItem<kOdbClassPersist>)
          ->AddIndex(c.index_class, odb_test::kTagName, c.class_id, false);
    }
    for (size_t i = 0; i < names.size(); ++i) {
      auto record = COdbRefPtr<CItem>::Adopt(new CItem(c.class_id, static_cast<uint32_t>(i)));
      record->name = names[i];
      m_store.AddObject(record.get(), 1, 0);
      records.push_back(record);
    }
    std::unique_ptr<COdbSelect> select;
    // The select's kind has to go with the index's: the native string index is searched with a
    // native string select.
    if (c.native) {
      select = std::make_unique<COdbNativeStringSelect>(odb_test::kTagName, c.text);
    } else {
      select = std::make_unique<COdbStringSelect>(odb_test::kTagName, c.text);
    }
    std::vector<COdbPersist*> found;
    COdbClassSearch::FindBySelect(c.class_id, select.get(), false, nullptr,
                                  reinterpret_cast<intptr_t>(&found), 0);
    // For the first three cases this is 1,543, although the selects start out case-sensitive; for
    // the last two it is 96.
    EXPECT_EQ(count(c.text, c.fold), found.size());
    for (COdbPersist* o : found) o->ReleaseRef();
  }
}

}  // namespace
