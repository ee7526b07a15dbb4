/*
 * Writes and reads named values through CRegistrySettings and, where the stored form or place
 * matters, looks at the same path through a separate CRegistryKey. Each test gets a new fixture,
 * hence a new settings object on kPrefs. The cases run from missing values and integer widths to
 * strings, byte blocks, nested updates, a changed path and several threads writing through one
 * shared object.
 */
#include "foundation/registry_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/registry_key.h"
#include "platform/test_folders.h"

namespace {

constexpr char kPrefs[] = "Software\\Brimwater\\Vorn Tallick\\Preferences";

class CRegistrySettingsTest : public ::testing::Test {
 protected:
  // Declared before m_settings, so it is constructed first and destroyed last; the settings object
  // exists only within its lifetime.
  platform::ScopedRegistryForTesting m_registry;
  CRegistrySettings m_settings{kPrefs};
};

TEST_F(CRegistrySettingsTest, MissingValueKeepsTheDefaultAndMakesTheKey) {
  // The key must be absent here, or the later IsOpen check could not show that the failed read
  // created it.
  ASSERT_FALSE(CRegistryKey(kPrefs, HKEY_CURRENT_USER, 0).IsOpen());
  int32_t value = 2400;
  EXPECT_FALSE(m_settings.GetInt("Max Responder Threads", &value));
  EXPECT_EQ(2400, value);
  EXPECT_TRUE(CRegistryKey(kPrefs, HKEY_CURRENT_USER, 0).IsOpen());
  CStreamString text("default");
  EXPECT_FALSE(m_settings.GetString("Listener Address", &text));
  EXPECT_EQ("default", text);
  char block[4] = {'k', 'e', 'e', 'p'};
  EXPECT_FALSE(m_settings.GetBinary("Block", block, 4));
  EXPECT_EQ('k', block[0]);
}

TEST_F(CRegistrySettingsTest, NumbersAreDwordsWithTheirExtension) {
  ASSERT_TRUE(m_settings.SetInt("Int", -5));
  ASSERT_TRUE(m_settings.SetLong("Long", 123456789));
  ASSERT_TRUE(m_settings.SetULong("ULong", 0xFFFFFFF0u));
  ASSERT_TRUE(m_settings.SetShort("Short", -2));
  ASSERT_TRUE(m_settings.SetUShort("UShort", 0xFFFE));
  CRegistryKey key(kPrefs, HKEY_CURRENT_USER, 0);
  EXPECT_EQ(CRegistryKey::kTypeDword, key.GetValueType("Short"));
  // The short -2 is 0xFFFE in 16 bits; widening it as signed fills the upper half with ones, while
  // the unsigned 0xFFFE below gets zeros there. Both have the same low half.
  EXPECT_EQ(0xFFFFFFFEu, key.GetDWORDDefault("Short", 0)) << "sign-extended";
  EXPECT_EQ(0x0000FFFEu, key.GetDWORDDefault("UShort", 0)) << "zero-extended";

  int32_t i = 0, l = 0;
  uint32_t ul = 0;
  int16_t s = 0;
  uint16_t us = 0;
  EXPECT_TRUE(m_settings.GetInt("Int", &i));
  EXPECT_TRUE(m_settings.GetLong("Long", &l));
  EXPECT_TRUE(m_settings.GetULong("ULong", &ul));
  EXPECT_TRUE(m_settings.GetShort("Short", &s));
  EXPECT_TRUE(m_settings.GetUShort("UShort", &us));
  EXPECT_EQ(-5, i);
  EXPECT_EQ(123456789, l);
  EXPECT_EQ(0xFFFFFFF0u, ul);
  EXPECT_EQ(-2, s);
  EXPECT_EQ(0xFFFE, us);
  // The 16-bit readers take the low half of a larger number.
  ASSERT_TRUE(m_settings.SetULong("Wide", 0x12345678));
  EXPECT_TRUE(m_settings.GetUShort("Wide", &us));
  EXPECT_EQ(0x5678, us);
}

TEST_F(CRegistrySettingsTest, StringsAndBinary) {
  ASSERT_TRUE(m_settings.SetString("Listener Address", CStreamString("127.0.0.1:2400")));
  CStreamString text;
  ASSERT_TRUE(m_settings.GetString("Listener Address", &text));
  EXPECT_EQ("127.0.0.1:2400", text);
  // The literal also has a terminating zero; the length 3 keeps it out of the stored value.
  CRegistryKey(kPrefs, HKEY_CURRENT_USER, 0).SetBinary("Block", "\x01\x02\x03", 3);
  unsigned char block[8] = {};
  EXPECT_TRUE(m_settings.GetBinary("Block", block, 8));
  EXPECT_EQ(3, block[2]);
  // A buffer may be larger than the value, as with 8 bytes above, but three stored bytes do not
  // fit in 2, so the read fails.
  EXPECT_FALSE(m_settings.GetBinary("Block", block, 2));
  EXPECT_TRUE(m_settings.DeleteValue("Block"));
  EXPECT_FALSE(m_settings.DeleteValue("Block"));
}

TEST_F(CRegistrySettingsTest, UpdatesNestAndRememberTheFirstOwner) {
  int a = 0, b = 0;
  m_settings.BeginUpdate(&a);
  m_settings.BeginUpdate(&b);
  // The nested call raises the count to 2 but leaves &a as owner. EndUpdate returns the levels
  // left, 1 and then 0, and the owner is cleared only at 0, so the next batch can record &b.
  EXPECT_EQ(&a, m_settings.FirstOwner());
  EXPECT_EQ(2, m_settings.UpdateCount());
  ASSERT_TRUE(m_settings.SetInt("During", 1)) << "writes work while the sync waits";
  EXPECT_EQ(1, m_settings.EndUpdate());
  EXPECT_EQ(&a, m_settings.FirstOwner());
  EXPECT_EQ(0, m_settings.EndUpdate());
  EXPECT_EQ(nullptr, m_settings.FirstOwner());
  m_settings.BeginUpdate(&b);
  EXPECT_EQ(&b, m_settings.FirstOwner());
  EXPECT_EQ(0, m_settings.EndUpdate());
  int32_t during = 0;
  EXPECT_TRUE(m_settings.GetInt("During", &during));
  EXPECT_EQ(1, during);
}

TEST_F(CRegistrySettingsTest, SetPathMovesTheAccessorsAndKeepsTheBatch) {
  constexpr char kDefaults[] = "Software\\Brimwater\\Vorn Tallick\\Defaults";
  m_settings.BeginUpdate(this);
  m_settings.SetPath(kDefaults);
  ASSERT_TRUE(m_settings.SetInt("Moved", 7));
  EXPECT_STREQ(kDefaults, m_settings.Path().c_str());
  EXPECT_EQ(1, m_settings.UpdateCount());
  EXPECT_EQ(this, m_settings.FirstOwner());
  // Going back to the first path inside the same batch shows that the value was written under
  // kDefaults alone: GetInt misses it here, while the direct key read finds 7.
  m_settings.SetPath(kPrefs);
  EXPECT_EQ(0, m_settings.EndUpdate());
  int32_t moved = 0;
  EXPECT_FALSE(m_settings.GetInt("Moved", &moved));
  EXPECT_EQ(7u, CRegistryKey(kDefaults, HKEY_CURRENT_USER, 0).GetDWORDDefault("Moved", 0));
}

// Each accessor opens its own key, so threads need no lock of their own.
TEST_F(CRegistrySettingsTest, ThreadsWritingAtOnceLoseNothing) {
  // Thread and index form the name, such as t2-17, so the 160 values are distinct and a missing
  // one cannot be hidden by another thread's write.
  constexpr int kThreads = 4, kValues = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kValues; ++i) {
        EXPECT_TRUE(m_settings.SetInt("t" + std::to_string(t) + "-" + std::to_string(i), i));
        int32_t back = -1;
        // Index 0 is written in the thread's own first pass, so this read must succeed in every
        // pass, whatever the other threads are doing.
        EXPECT_TRUE(m_settings.GetInt("t" + std::to_string(t) + "-0", &back));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      int32_t value = -1;
      EXPECT_TRUE(m_settings.GetInt("t" + std::to_string(t) + "-" + std::to_string(i), &value));
      EXPECT_EQ(i, value);
    }
  }
}

}  // namespace
