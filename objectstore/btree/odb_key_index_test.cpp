/*
 * Checks the number and text selects and the index leaves built on them through answers 1, 2 and
 * 4: entry below, accepted, above. Tests build items in a memory store and then either match a
 * select against an object directly, or insert the items into a tree and inspect its root leaf.
 * The key select functions are called on their own, with the current key tag set first, to see
 * which selects an index takes on. The last tests write selects and a leaf to the stream and read
 * them back from the same mark.
 */
#include "objectstore/btree/odb_key_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/testing/odb_node_test_util.h"
#include "objectstore/btree/odb_string_select.h"

namespace {

using odb_test::CItem;
using odb_test::CMemoryStore;
using odb_test::CTree;
using odb_test::kTagLong;
using odb_test::kTagName;
using odb_test::kTagShort;
using odb_test::kTagULong;

class COdbKeyIndexTest : public ::testing::Test {
 protected:
  // Nodes and key functions are looked up by class ID, so the classes are registered before a test
  // body runs.
  void SetUp() override { odb_test::RegisterClasses(); }

  // Returns a plain pointer that stays valid for the whole test, because m_items keeps the
  // reference from the new. The ID is set by hand, which lets a test choose the order among equal
  // keys.
  CItem* Item(uint32_t key, int32_t id, const std::string& name = "") {
    auto* item = new CItem();
    item->key = key;
    item->name = name;
    item->SetIDField(id);
    m_items.push_back(COdbRefPtr<CItem>::Adopt(item));
    m_store.Publish(item);
    return item;
  }

  // Passes entry index -1, so that the select reads the object itself and not an entry of a node.
  // The selects used here give the same number as answer and as position, which is checked on each
  // call.
  static int MatchOf(COdbSelect& select, COdbPersist* object) {
    int position = -1;
    const int answer = select.Match(object, -1, &position);
    EXPECT_EQ(answer, position);
    return answer;
  }

  CMemoryStore m_store;
  // Declared after m_store and therefore destroyed before it, so the items are released while the
  // store still exists.
  std::vector<COdbRefPtr<CItem>> m_items;
};

// The same 32 bits in entry are compared once as unsigned and once as signed, hence two expected
// answers.
struct NumberCase {
  uint32_t mask;
  uint32_t value;
  uint32_t entry;
  int ulong_answer;
  int long_answer;
};

TEST_F(COdbKeyIndexTest, NumericSelectsCompareByTheirType) {
  // Entry 0xFFFFFFF0 is above 5 when unsigned (4) but is -16 when signed, so below 5 (1). The mask
  // names the accepted outcomes: with 6 (2 + 4), entry 12 against 10 is above and answers 2. With
  // 1, entry 8 is accepted, while 10 and 12 both lie past the range and answer 4.
  const NumberCase cases[] = {
      {2, 5, 3, 1, 1},           {2, 5, 5, 2, 2},           {2, 5, 0xFFFFFFF0u, 4, 1},
      {6, 10, 10, 2, 2},         {6, 10, 12, 2, 2},         {6, 10, 8, 1, 1},
      {3, 10, 12, 4, 4},         {1, 10, 8, 2, 2},          {1, 10, 10, 4, 4},
      {1, 10, 12, 4, 4},
  };
  for (const NumberCase& c : cases) {
    CItem* item = Item(c.entry, 1);
    COdbULongSelect unsigned_select(kTagULong, c.value);
    unsigned_select.SetOrderMask(c.mask);
    COdbLongSelect signed_select(kTagLong, static_cast<int32_t>(c.value));
    signed_select.SetOrderMask(c.mask);
    EXPECT_EQ(c.ulong_answer, MatchOf(unsigned_select, item)) << c.mask << " " << c.entry;
    EXPECT_EQ(c.long_answer, MatchOf(signed_select, item)) << c.mask << " " << c.entry;
  }
  COdbShortSelect any(kTagShort, 7);
  // Without a value the field is not read at all, so 12345 is accepted although the select was
  // made with 7.
  any.SetNoValue(true);
  EXPECT_EQ(2, MatchOf(any, Item(12345, 2)));
}

TEST_F(COdbKeyIndexTest, EqualKeysLieInIDOrder) {
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  // The item with ID 9 goes in before the one with ID 4, so insertion order alone would give the
  // wrong result. Key 80 has the lowest ID and still comes last, as the ID counts only between
  // equal keys.
  CItem* second = Item(77, 9);
  CItem* first = Item(77, 4);
  tree.Insert(second);
  tree.Insert(Item(80, 1));
  tree.Insert(first);
  CTree::Globals globals(&tree);
  auto* leaf = static_cast<COdbULongIndex*>(tree.PeekRoot());
  ASSERT_EQ(3, leaf->GetCount());
  EXPECT_EQ(4, leaf->At(0).id);
  EXPECT_EQ(9, leaf->At(1).id);
  EXPECT_EQ(second, leaf->GetEntryObject(1));
  // Both entries have key 77, so the removal has to tell them apart by ID. The leaf pointer stays
  // usable because the root is not emptied.
  ASSERT_TRUE(tree.Remove(first));
  ASSERT_EQ(2, leaf->GetCount());
  EXPECT_EQ(9, leaf->At(0).id);
}

TEST_F(COdbKeyIndexTest, ObjectWithoutTheFieldHasKeyZeroAndNoKeySelect) {
  CTree tree(&m_store, kOdbClassStringIndex, kTagName);
  // The item's numeric key is 1, so the 0 expected below cannot have come from that field.
  CItem* nameless = Item(1, 3);
  nameless->has_name = false;
  CTree::Globals globals(&tree);
  EXPECT_EQ(nullptr, tree.KeyOf(nameless));
  COdbULongKey entry;
  COdbSaveValue<uint32_t> key_tag(gOdbCurrentKeyTag, kTagName);
  entry.SetFromObject(nameless);
  EXPECT_EQ(0u, entry.key);
  EXPECT_EQ(3, entry.id);
}

TEST_F(COdbKeyIndexTest, LongTextKeysSettleTiesFromTheObject) {
  CTree tree(&m_store, kOdbClassStringIndex, kTagName);
  // The entry keeps 32 of the 40 characters. The texts differ first at index 34, so the stored
  // part is equal in all three comparisons and the answer has to come from the object. With 'a' in
  // the select the entry lies above (4), with 'z' below (1).
  const std::string forty(40, 'k');
  std::string other = forty;
  other[34] = 'a';  // 35th character sorts before 'k'
  CItem* item = Item(1, 5, forty);
  tree.Insert(item);
  CTree::Globals globals(&tree);
  auto* leaf = static_cast<COdbStringIndex*>(tree.PeekRoot());
  EXPECT_EQ(32u, leaf->At(0).Length());
  COdbStringSelect same(kTagName, forty.c_str());
  int position = 0;
  EXPECT_EQ(2, same.Match(leaf, 0, &position));
  COdbStringSelect lower(kTagName, other.c_str());
  EXPECT_EQ(4, lower.Match(leaf, 0, &position));
  other[34] = 'z';
  COdbStringSelect higher(kTagName, other.c_str());
  EXPECT_EQ(1, higher.Match(leaf, 0, &position));
  EXPECT_TRUE(tree.Remove(item));
}

TEST_F(COdbKeyIndexTest, CaseRuleOfTextSelects) {
  CItem* item = Item(1, 1, "abc");
  COdbStringSelect select(kTagName, "ABC");
  // Lower case 'a' sorts after 'A', so a case-sensitive comparison puts the entry above. Without
  // case the texts are equal. For the native select, 'c' against 'D' then decides, and the entry
  // is below.
  EXPECT_EQ(4, MatchOf(select, item));
  select.SetCaseSensitive(false);
  EXPECT_EQ(2, MatchOf(select, item));
  COdbNativeStringSelect native(kTagName, "ABD");
  native.SetCaseSensitive(false);
  EXPECT_EQ(1, MatchOf(native, item));
}

// fixed says that an index may not change the select's case rule. sensitive_after shows whether
// asking the index changed it.
struct ServeCase {
  intptr_t (*function)(uint32_t, COdbSelect*, COdbPersist*);
  bool fixed;
  bool sensitive_before;
  intptr_t answer;
  bool sensitive_after;
};

TEST_F(COdbKeyIndexTest, TextIndexesServeSelectsOfTheirCaseRule) {
  // A select that is not fixed is switched to the index's own rule and served. A fixed one is
  // served only if its rule agrees already, and a refusal leaves its flag as it was.
  const ServeCase cases[] = {
      {&OdbStringIndexKeySelect, false, false, 1, true},
      {&OdbStringIndexKeySelect, true, false, 0, false},
      {&OdbStringIndexKeySelect, true, true, 1, true},
      {&OdbCIStringIndexKeySelect, false, true, 1, false},
      {&OdbCIStringIndexKeySelect, true, true, 0, true},
      {&OdbCINativeStringIndexKeySelect, false, true, 1, false},
      {&OdbCINativeStringIndexKeySelect, true, true, 0, true},
  };
  COdbSaveValue<uint32_t> key_tag(gOdbCurrentKeyTag, kTagName);
  for (const ServeCase& c : cases) {
    std::unique_ptr<COdbSelect> select;
    if (c.function == &OdbCINativeStringIndexKeySelect) {
      auto* s = new COdbNativeStringSelect(kTagName, "x");
      s->SetCaseFixed(c.fixed);
      s->SetCaseSensitive(c.sensitive_before);
      select.reset(s);
    } else {
      auto* s = new COdbStringSelect(kTagName, "x");
      // Fixing the rule binds the index, not later calls of the setter: the second case is fixed
      // first, then set to insensitive, and keeps that.
      s->SetCaseFixed(c.fixed);
      s->SetCaseSensitive(c.sensitive_before);
      select.reset(s);
    }
    EXPECT_EQ(c.answer, c.function(kOdbRequestCanServe, select.get(), nullptr));
    EXPECT_EQ(c.sensitive_after, (select->GetFlags() & kOdbSelectCaseSensitive) != 0);
  }
  // A select on another field cannot use this index, while a null select is served with score 1.
  COdbULongSelect other_field(kTagULong, 3);
  EXPECT_EQ(0, OdbStringIndexKeySelect(kOdbRequestCanServe, &other_field, nullptr));
  EXPECT_EQ(1, OdbStringIndexKeySelect(kOdbRequestCanServe, nullptr, nullptr));
}

TEST_F(COdbKeyIndexTest, CompoundSelectsAreServedKeyFirst) {
  COdbSaveValue<uint32_t> key_tag(gOdbCurrentKeyTag, kTagULong);
  COdbAndSelect select(new COdbShortSelect(kTagShort, 1));
  select.Insert(new COdbIDSelect(4));
  select.Insert(new COdbULongSelect(kTagULong, 2));
  // The select for the key was added last, yet has to end up first, followed by the ID select that
  // orders equal keys. The two of them make the score 2, and the one on kTagShort adds nothing.
  EXPECT_EQ(2, OdbULongIndexKeySelect(kOdbRequestCanServe, &select, nullptr));
  EXPECT_EQ(kTagULong, select.GetSubSelect(0)->GetTag());
  EXPECT_EQ(kOdbTagID, select.GetSubSelect(1)->GetTag());
  EXPECT_EQ(2, select.GetWantedScore());
  // A select that may not be reordered is served only as it stands.
  COdbAndSelect fixed(new COdbShortSelect(kTagShort, 1));
  fixed.Insert(new COdbULongSelect(kTagULong, 2));
  // Serving this select would need a swap, because the one for the key does not stand first.
  // Without the flag no key is matched and the score is 0.
  fixed.SetFlags(fixed.GetFlags() & ~kOdbSelectOrdered);
  EXPECT_EQ(0, OdbULongIndexKeySelect(kOdbRequestCanServe, &fixed, nullptr));
}

TEST_F(COdbKeyIndexTest, SelectRecordsRoundTrip) {
  COdbMemoryStream& stream = m_store.Stream();
  COdbStringSelect empty(kTagName, "");
  EXPECT_EQ(nullptr, empty.GetValue());
  COdbULongSelect number(kTagULong, 0xDEADBEEF);
  COdbNativeStringSelect native(kTagName, std::string(255, 'n').c_str());
  // The three records follow one another from this mark. Reading has to start at the same mark and
  // keep the same order, since each record begins where the one before it ended.
  stream.SetMark(1024);
  empty.WriteObject(stream, kOdbTagObj);
  number.WriteObject(stream, kOdbTagObj);
  native.WriteObject(stream, kOdbTagObj);
  stream.Flush(false);
  stream.SetMark(1024);
  std::unique_ptr<COdbSelect> a = stream.ReadSelect(kOdbTagObj);
  std::unique_ptr<COdbSelect> b = stream.ReadSelect(kOdbTagObj);
  std::unique_ptr<COdbSelect> c = stream.ReadSelect(kOdbTagObj);
  // The cast checks that the reader made the class named by the record's kind, not just some
  // select.
  auto* text = dynamic_cast<COdbStringSelect*>(a.get());
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(nullptr, text->GetValue());
  auto* unsigned_select = dynamic_cast<COdbULongSelect*>(b.get());
  ASSERT_NE(nullptr, unsigned_select);
  EXPECT_EQ(0xDEADBEEFu, unsigned_select->GetValue());
  auto* native_back = dynamic_cast<COdbNativeStringSelect*>(c.get());
  ASSERT_NE(nullptr, native_back);
  // A native select keeps 254 of the 255 characters, one more than the 253 that a native index
  // entry keeps.
  EXPECT_EQ(std::string(254, 'n'), native_back->GetValue());
}

// Broke: a native key of 255 characters was written whole but read back cut
// to 253, so the rest of the node's entries were misread, and it overran
// the space counted per entry.
TEST_F(COdbKeyIndexTest, NativeKeysOf255CharactersAreKeptTo253) {
  CTree tree(&m_store, kOdbClassNativeStringIndex, kTagName);
  const std::string long_name(255, 'q');
  CItem* item = Item(1, 7, long_name);
  // "r" sorts after the run of 'q', so this entry follows the long key in the record and is
  // misread if the long one's length is wrong.
  CItem* after = Item(1, 8, "r");
  tree.Insert(item);
  tree.Insert(after);
  CTree::Globals globals(&tree);
  auto* leaf = static_cast<COdbNativeStringIndex*>(tree.PeekRoot());
  ASSERT_EQ(2, leaf->GetCount());
  EXPECT_EQ(std::string(253, 'q'), leaf->At(0).text);
  // The select holds more characters than the entry, and the search must still find the entry at
  // index 0.
  COdbNativeStringSelect whole(kTagName, long_name.c_str());
  int index = -1;
  EXPECT_EQ(leaf, leaf->Find(&whole, &index));
  EXPECT_EQ(0, index);

  // The record reads back whole, and so does the entry after the long key.
  leaf->SetMarkField(2048);
  m_store.Stream().SetLength(4096, true);
  EXPECT_LE(leaf->GetFileLength(&m_store.Format()), 8u + 32u * 259u);
  leaf->WriteObject(m_store.Stream(), kOdbTagObj);
  m_store.Stream().Flush(false);
  COdbNativeStringIndex copy;
  // The mark tells the fresh node where the record lies, so it has to equal the one the leaf was
  // written at.
  copy.SetMarkField(2048);
  copy.ReadObject(m_store.Stream(), kOdbTagObj);
  ASSERT_EQ(2, copy.GetCount());
  EXPECT_EQ(std::string(253, 'q'), copy.At(0).text);
  EXPECT_EQ(8, copy.At(1).id);
  EXPECT_STREQ("r", copy.At(1).text);
  // The mark was set by hand and the store never gave out that space, so it is cleared before the
  // tree changes again.
  leaf->SetMarkField(0);

  EXPECT_TRUE(tree.Remove(item));
  EXPECT_EQ(1, tree.PeekRoot()->GetCount());
}

}  // namespace
