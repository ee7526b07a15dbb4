/*
 * Checks the persistent class table and the select ring through their public calls: registration,
 * replacement, look-up, index descriptors with their use counts, and inheritance. Both registries
 * are global, so the fixture empties the table around each of its tests, while the ring test
 * empties the ring itself. Class 1 is not registered by the tests; it comes from the kit, on the
 * first look-up after the table was emptied.
 */
#include "objectstore/objects/odb_class_info.h"

#include <gtest/gtest.h>

#include "objectstore/objects/odb_kit_classes.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/btree/odb_select.h"

namespace {

constexpr uint32_t kURLH = OdbFourCC("URLH");
constexpr uint32_t kURAT = OdbFourCC("URAT");

// Just its address matters: the tests compare the stored pointer and do not call it.
intptr_t KeyFunction(uint32_t, COdbSelect*, COdbPersist*) { return 42; }
COdbPersist* MakePersist() { return new COdbPersist(); }

// Each test starts from the kit's own registrations only.
class COdbClassInfoTest : public ::testing::Test {
 protected:
  // Clears what an earlier test in the same process may have left. The select ring is not touched.
  void SetUp() override { COdbPersistClassInfo::ReleaseAll(); }
  void TearDown() override { COdbPersistClassInfo::ReleaseAll(); }
};

TEST_F(COdbClassInfoTest, ClassWithSuperclassGetsTheIdentifierIndex) {
  COdbPersistClassInfo* info = COdbPersistClassInfo::Register(22, 1, "CURDatabaseContent", MakePersist);
  ASSERT_EQ(info->GetIndexCount(), 1);
  const OdbIndexDescriptor& d = info->GetDescriptor(0);
  EXPECT_EQ(d.index_class, kOdbClassIDIndex);
  EXPECT_EQ(d.defining_class, 22);
  EXPECT_EQ(d.key_tag, kOdbTagID);
  EXPECT_EQ(d.use_count, 1);
  EXPECT_EQ(COdbPersistClassInfo::FromID(1)->GetIndexCount(), 1);  // class 1 too

  COdbPersistClassInfo* node = COdbPersistClassInfo::Register(-8, 0, "COdbULongIndex", nullptr,
                                                              KeyFunction, OdbFourCC("ul~g"));
  // The key type sits in descriptor slot 0 although the count is 0, so both checks must hold
  // together.
  EXPECT_EQ(node->GetIndexCount(), 0);
  EXPECT_EQ(node->GetKeyTag(), OdbFourCC("ul~g"));
  EXPECT_EQ(node->GetKeySelectFunction(), &KeyFunction);
}

TEST_F(COdbClassInfoTest, LookupsAndRange) {
  // The ids -46 and 101 lie just outside the table, -45 and 100 are its first and last slots.
  EXPECT_EQ(COdbPersistClassInfo::FromID(-46), nullptr);
  EXPECT_EQ(COdbPersistClassInfo::FromID(101), nullptr);
  EXPECT_EQ(COdbPersistClassInfo::Register(101, 1, "TooHigh", nullptr), nullptr);
  EXPECT_NE(COdbPersistClassInfo::Register(-45, 0, "Lowest", nullptr), nullptr);
  EXPECT_NE(COdbPersistClassInfo::Register(100, 1, "Highest", nullptr), nullptr);
  EXPECT_STREQ(COdbPersistClassInfo::FromID(100)->GetName(), "Highest");
  EXPECT_STREQ(COdbPersistClassInfo::FromID(1)->GetName(), "COdbPersist");
}

TEST_F(COdbClassInfoTest, RegisteringAgainReplacesAndReleases) {
  // The old descriptor's count goes from 1 to 2 with AddRef, and back to 1 when the replacement
  // takes its slot. The last Release deletes it, and its destructor must leave slot 30 to the
  // replacement.
  COdbPersistClassInfo* old = COdbPersistClassInfo::Register(30, 1, "First", nullptr);
  old->AddRef();  // held elsewhere: survives the replacement
  COdbPersistClassInfo* replacement = COdbPersistClassInfo::Register(30, 1, "Second", MakePersist);
  EXPECT_EQ(COdbPersistClassInfo::FromID(30), replacement);
  EXPECT_EQ(old->GetRefCount(), 1);
  old->Release();
  EXPECT_EQ(replacement->GetRefCount(), 1);
}

TEST_F(COdbClassInfoTest, FindIndexClassForKeyTypeScansFromTheLowestID) {
  COdbPersistClassInfo::Register(-5, 0, "COdbNativeStringIndex", nullptr, nullptr, OdbFourCC("TEXT"));
  COdbPersistClassInfo::Register(-6, 0, "COdbStringIndex", nullptr, nullptr, OdbFourCC("text"));
  COdbPersistClassInfo::Register(-7, 0, "COdbLongIndex", nullptr, nullptr, OdbFourCC("long"));
  COdbPersistClassInfo::Register(-8, 0, "COdbULongIndex", nullptr, nullptr, OdbFourCC("ul~g"));
  COdbPersistClassInfo::Register(-28, 0, "COdbCIStringIndex", nullptr, nullptr, OdbFourCC("text"));
  // Ids -29 and 7 carry the null type, so they match none of the types asked for; that is why "ID
  // " gives 0 although an identifier index is registered.
  COdbPersistClassInfo::Register(-29, 0, "COdbCINativeStringIndex", nullptr, nullptr, kOdbTagNull);
  COdbPersistClassInfo::Register(7, 0, "COdbIDIndex", nullptr, nullptr, kOdbTagNull);
  COdbPersistClassInfo::Register(9, 0, "COdbShortIndex", nullptr, nullptr, OdbFourCC("shor"));
  struct Case {
    const char type[5];
    int32_t index_class;
  } cases[] = {{"ul~g", -8}, {"text", -28}, {"TEXT", -5}, {"long", -7}, {"shor", 9}, {"ID  ", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(COdbPersistClassInfo::FindIndexClassForKeyType(OdbFourCC(c.type)), c.index_class)
        << c.type;
  }
}

TEST_F(COdbClassInfoTest, AddIndexAppendsAndReplaces) {
  COdbPersistClassInfo* info = COdbPersistClassInfo::Register(22, 1, "CURDatabaseContent", nullptr);
  ASSERT_TRUE(info->AddIndex(-8, kURLH, 0, false));
  ASSERT_EQ(info->GetIndexCount(), 2);
  EXPECT_EQ(info->GetDescriptor(1).index_class, -8);
  EXPECT_EQ(info->GetDescriptor(1).defining_class, 22);
  EXPECT_EQ(info->GetDescriptor(1).key_tag, kURLH);
  EXPECT_EQ(info->GetDescriptor(1).use_count, 1);
  // The same pair again reuses its slot: the own use drops to 0 and is set to 1 anew, so neither
  // the number of descriptors nor the count grows.
  ASSERT_TRUE(info->AddIndex(-8, kURLH, 0, false));
  EXPECT_EQ(info->GetIndexCount(), 2);
  EXPECT_EQ(info->GetDescriptor(1).use_count, 1);
  EXPECT_EQ(info->FindIndex(-8, kURLH), 1);
  EXPECT_EQ(info->FindIndex(-8, kURAT), kOdbNoIndex);
  // The 7 is the identifier index that the constructor put in slot 0.
  EXPECT_EQ(info->GetIndexClasses(), (std::vector<int32_t>{7, -8}));
  // A seventh descriptor does not fit.
  for (uint32_t tag = 1; info->GetIndexCount() < kOdbMaxIndexDescriptors; ++tag) {
    // Each new tag makes a new pair, so every call appends: four calls fill the slots from 2 to 6
    // descriptors.
    ASSERT_TRUE(info->AddIndex(-7, tag, 0, false));
  }
#ifdef NDEBUG
  // Runs only with NDEBUG, because AddIndex asserts on a full class before it would answer false.
  EXPECT_FALSE(info->AddIndex(-7, kURAT, 0, false));
  EXPECT_EQ(info->GetIndexCount(), kOdbMaxIndexDescriptors);
#endif
}

TEST_F(COdbClassInfoTest, AddIndexWithSubclassesCountsOnTheDefiningClass) {
  COdbPersistClassInfo::Register(22, 1, "A", nullptr);
  COdbPersistClassInfo::Register(23, 1, "B", nullptr);
  COdbPersistClassInfo::Register(24, 23, "C", nullptr);  // two levels down
  COdbPersistClassInfo* root = COdbPersistClassInfo::FromID(1);
  // For the root itself, defining class 1 means the same as 0. The subclasses need the 1, since it
  // sends their uses to the root's descriptor.
  ASSERT_TRUE(root->AddIndex(-8, kURAT, 1, true));
  const uint16_t i = root->FindIndex(-8, kURAT);
  ASSERT_NE(i, kOdbNoIndex);
  // One use is the root's own, and 22, 23 and 24 add one each; 24 is reached through 23.
  EXPECT_EQ(root->GetDescriptor(i).use_count, 1 + 3);
  for (int32_t id : {22, 23, 24}) {
    COdbPersistClassInfo* sub = COdbPersistClassInfo::FromID(id);
    const uint16_t j = sub->FindIndex(-8, kURAT);
    ASSERT_NE(j, kOdbNoIndex) << id;
    EXPECT_EQ(sub->GetDescriptor(j).defining_class, 1) << id;
  }
  // Dropping every inheriting use leaves the definer's own; dropping that
  // removes the descriptor.
  for (int n = 0; n < 3; ++n) COdbPersistClassInfo::AdjustDefiningCount(1, -8, kURAT, false);
  // The count went 4, 3, 2, 1, so nothing was removed and `i` still names the same descriptor.
  EXPECT_EQ(root->GetDescriptor(i).use_count, 1);
  COdbPersistClassInfo::AdjustDefiningCount(1, -8, kURAT, false);
  EXPECT_EQ(root->FindIndex(-8, kURAT), kOdbNoIndex);
  // The identifier index of class 1 is left.
  EXPECT_EQ(root->GetIndexCount(), 1);
}

TEST_F(COdbClassInfoTest, SuperclassesAndPlaceholders) {
  COdbPersistClassInfo* orphan = COdbPersistClassInfo::Register(40, 41, "Orphan", nullptr);
  // Has to come before GetSuperclassInfo, which registers 41; IsSubclassOf itself leaves the table
  // as it was.
  EXPECT_FALSE(orphan->IsSubclassOf(1));  // 41 is not registered
  COdbClassInfo* placeholder = orphan->GetSuperclassInfo(0);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_STREQ(placeholder->GetName(), "Unknown");
  EXPECT_EQ(COdbPersistClassInfo::FromID(41), placeholder);
  EXPECT_EQ(orphan->GetSuperclassID(0), 41);
  EXPECT_EQ(orphan->GetSuperclassID(1), 0);
  // Index 1 is past the single superclass, so the answer is null and no placeholder is made.
  EXPECT_EQ(orphan->GetSuperclassInfo(1), nullptr);

  COdbPersistClassInfo::Register(50, 1, "Mid", nullptr);
  COdbPersistClassInfo* leaf = COdbPersistClassInfo::Register(51, 50, "Leaf", nullptr);
  EXPECT_TRUE(leaf->IsSubclassOf(51));
  EXPECT_TRUE(leaf->IsSubclassOf(50));
  EXPECT_TRUE(leaf->IsSubclassOf(1));
  EXPECT_FALSE(leaf->IsSubclassOf(22));
  // A cycle answers instead of recursing for ever.
  COdbPersistClassInfo* loop = COdbPersistClassInfo::Register(52, 52, "Loop", nullptr);
  // Class 52 names itself as superclass; the climb gives up at depth 146.
  EXPECT_FALSE(loop->IsSubclassOf(1));
}

TEST_F(COdbClassInfoTest, KeySelectFunctionIsInherited) {
  COdbPersistClassInfo::Register(-7, 0, "COdbLongIndex", nullptr, KeyFunction, OdbFourCC("long"));
  // The constructor copies the function from a superclass that is registered already, so -7 has to
  // come first.
  COdbPersistClassInfo* sub = COdbPersistClassInfo::Register(35, -7, "Sub", nullptr);
  EXPECT_EQ(sub->GetKeySelectFunction(), &KeyFunction);
  // Null makes the class search its superclasses again, which finds the same function at -7.
  sub->SetKeySelectFunction(nullptr);
  EXPECT_EQ(sub->GetKeySelectFunction(), &KeyFunction);
}

TEST(COdbSelectClassInfoTest, RingFindsByKind) {
  EXPECT_NE(COdbSelectClassInfo::FindByKind(kOdbKindOr), nullptr);
  // A kind can be registered without a factory, so code that makes selects from a descriptor has
  // to check for null.
  EXPECT_EQ(COdbSelectClassInfo::FindByKind(kOdbKindType)->GetFactory(), nullptr);
  EXPECT_EQ(COdbSelectClassInfo::FindByKind(OdbFourCC("none")), nullptr);
  // The factory of "rang" makes an AND select.
  std::unique_ptr<COdbSelect> range(COdbSelectClassInfo::FindByKind(kOdbKindRange)->GetFactory()());
  // The kind a factory is found under need not be the tag of the select it makes.
  EXPECT_EQ(range->GetTag(), kOdbKindAnd);
  COdbSelectClassInfo* mine = COdbSelectClassInfo::Register(OdbFourCC("mine"), 0, "Mine", nullptr);
  EXPECT_EQ(gOdbSelectClassRing, mine);
  EXPECT_EQ(COdbSelectClassInfo::FindByKind(OdbFourCC("mine")), mine);
  // Deletes `mine` too, so from here on the pointer must not be followed.
  COdbSelectClassInfo::DeleteAll();
  EXPECT_EQ(gOdbSelectClassRing, nullptr);
  // The next look-up registers the kit's kinds again.
  EXPECT_NE(COdbSelectClassInfo::FindByKind(kOdbKindAnd), nullptr);
  // Only the kit's kinds come back; one registered by hand is gone until it is registered again.
  EXPECT_EQ(COdbSelectClassInfo::FindByKind(OdbFourCC("mine")), nullptr);
}

}  // namespace
