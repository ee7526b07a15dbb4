/*
 * Fills a scoped test registry by hand, then checks what CQFFindList reads from it and what Save
 * leaves there.
 */
#include "app/find_list.h"

#include <gtest/gtest.h>

#include "foundation/registry_key.h"
#include "platform/test_folders.h"

namespace {

TEST(CQFFindListTest, ReadsUpToTheFirstMissingNumber) {
  platform::ScopedRegistryForTesting registry;
  {
    CRegistryKey key(CQFFindList::KeyPath(), HKEY_CURRENT_USER, 1);
    ASSERT_TRUE(key.IsOpen());
    key.SetString("Find1", "alpha");
    // Empty but present, so it must be kept and must not end the reading.
    key.SetString("Find2", "");
    key.SetString("Find3", "gamma");
    // Find4 is missing, so the reading stops before this value.
    key.SetString("Find5", "after the gap");
  }
  CQFFindList history;
  EXPECT_EQ((std::vector<std::string>{"alpha", "", "gamma"}), history.Texts());
}

TEST(CQFFindListTest, SaveWritesFromOneAndLeavesHigherNumbers) {
  platform::ScopedRegistryForTesting registry;
  {
    CRegistryKey key(CQFFindList::KeyPath(), HKEY_CURRENT_USER, 1);
    for (int i = 1; i <= 4; ++i) key.SetString(CQFFindList::ValueName(i), "old");
  }
  CQFFindList history;
  history.SetTexts({"new one", "new two"});
  history.Save();
  CRegistryKey key(CQFFindList::KeyPath(), HKEY_CURRENT_USER, 0);
  EXPECT_EQ("Software\\Brimwater\\Vorn Tallick\\Search", CQFFindList::KeyPath());
  const char* expected[] = {"new one", "new two", "old", "old"};
  for (int i = 1; i <= 4; ++i) {
    std::string text;
    ASSERT_TRUE(key.GetString(CQFFindList::ValueName(i), &text)) << i;
    EXPECT_EQ(expected[i - 1], text) << i;
  }
  // A new history reads the two saved texts and runs on into the old Find3 and Find4, which gives
  // four.
  EXPECT_EQ(4u, CQFFindList().Texts().size());
}

}  // namespace
