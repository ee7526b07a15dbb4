/*
 * Runs CRegistryKey against a registry set up by the fixture. Most tests create kPath under
 * HKEY_CURRENT_USER, write through one method and read through another, so both directions are
 * checked together. Failures are tested by their result and also by the output variable, which
 * must keep the value it had before the call. The fixture puts the program mode back after each
 * test because the mode is shared by the process.
 */
#include "foundation/registry_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/test_folders.h"

namespace {

constexpr char kPath[] = "Software\\Brimwater\\Vorn Tallick\\Test";

class CRegistryKeyTest : public ::testing::Test {
 protected:
  // Without this, a test that ends in the setup tool's mode would make later tests refuse 4-byte
  // binary numbers.
  void TearDown() override { CRegistryKey::SetProgramMode(CRegistryKey::ProgramMode::kMainProgram); }
  // The framework builds a new fixture for each test, so this member is constructed before the
  // test body and destroyed after it.
  platform::ScopedRegistryForTesting m_registry;
};

TEST_F(CRegistryKeyTest, PathRule) {
  struct Case {
    const char* path;
    bool valid;
  } cases[] = {
      {"", true},           {"Software", true},  {"Software\\Vorn Tallick.exe", true},
      {"Software\\", false}, {"\\Software", false}, {".hidden", false},
      {"Soft*ware", false},  {"Soft?ware", false}, {"a.b\\c", true},
  };
  // Each path is tried on the rule itself and on the constructor, which must agree. The cases show
  // that a dot is refused only at the very start: "a.b\c" passes and ".hidden" does not.
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, CRegistryKey::IsValidPath(c.path)) << c.path;
    CRegistryKey key(c.path, HKEY_CURRENT_USER, 1);
    EXPECT_EQ(c.valid, key.IsOpen()) << c.path;
    if (!c.valid) {
      EXPECT_FALSE(key.SetString("v", "x")) << c.path;
      EXPECT_FALSE(key.HasValue("v")) << c.path;
      EXPECT_EQ(-1, key.GetValueSize("v")) << c.path;
      // An empty sub_key asks about the object's own path, which fails the path rule again here.
      EXPECT_FALSE(key.KeyExists("")) << c.path;
    }
  }
}

TEST_F(CRegistryKeyTest, FourRootsOpenAndOthersDoNot) {
  for (RegistryRoot root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    CRegistryKey key(kPath, root, 1);
    ASSERT_TRUE(key.IsOpen()) << root;
    EXPECT_TRUE(key.SetDWORD("root", root));
    // Reopened without create, so the key must already be there. The default 0 differs from the
    // four root numbers, so a failed read cannot pass for a good one.
    EXPECT_EQ(root, CRegistryKey(kPath, root, 0).GetDWORDDefault("root", 0)) << root;
  }
  for (RegistryRoot root : {HKEY_NONE, HKEY_CURRENT_CONFIG, HKEY_PERFORMANCE_DATA}) {
    // Create is set, so a missing key cannot be the cause; the root alone makes the open fail.
    CRegistryKey key(kPath, root, 1);
    EXPECT_FALSE(key.IsOpen()) << root;
    EXPECT_FALSE(key.SetDWORD("root", 1)) << root;
  }
  // HKEY_CLASSES_ROOT is HKLM's Software\Classes.
  CRegistryKey classes(std::string("Software\\Classes\\") + kPath, HKEY_LOCAL_MACHINE, 0);
  EXPECT_EQ(uint32_t{HKEY_CLASSES_ROOT}, classes.GetDWORDDefault("root", 0));
}

TEST_F(CRegistryKeyTest, OpenWithoutCreateFailsForAMissingKey) {
  CRegistryKey missing(kPath, HKEY_CURRENT_USER, 0);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.KeyExists(""));
  CRegistryKey made(kPath, HKEY_CURRENT_USER, 1);
  EXPECT_TRUE(made.KeyExists(""));
  // Only the full kPath was created, so this parent exists as a by-product, and it is opened in
  // another case than it was made with.
  EXPECT_TRUE(CRegistryKey("software\\BRIMWATER", HKEY_CURRENT_USER, 0).IsOpen())
      << "parents are made, names match without case";
}

TEST_F(CRegistryKeyTest, StringsKeepEveryByteAndTheirZero) {
  CRegistryKey key(kPath, HKEY_CURRENT_USER, 1);
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // the "a" of "ads" would be read as part of it.
  const std::string rules = "www.example.com\xff" "ads.example.net\xff";
  ASSERT_TRUE(key.SetString("Dont Cache", rules));
  ASSERT_TRUE(key.SetString("", "default"));
  // The text has 15 + 1 + 15 + 1 = 32 bytes, so the stored value has 33 with its zero.
  EXPECT_EQ(static_cast<int>(rules.size() + 1), key.GetValueSize("Dont Cache"));
  CStreamString text;
  ASSERT_TRUE(key.GetString("dont cache", &text));
  EXPECT_EQ(rules, std::string(text.View()));
  std::string plain;
  ASSERT_TRUE(key.GetString("", &plain));
  EXPECT_EQ("default", plain);

  ASSERT_TRUE(key.SetDWORD("Number", 7));
  // One variable goes through both failing reads, the wrong type and the missing name, so the
  // check after them covers both.
  std::string untouched = "unchanged";
  EXPECT_FALSE(key.GetString("Number", &untouched)) << "only REG_SZ reads as text";
  EXPECT_FALSE(key.GetString("Missing", &untouched));
  EXPECT_EQ("unchanged", untouched);
  EXPECT_EQ("fallback", std::string(key.GetStringDefault("Missing", "fallback").View()));
}

TEST_F(CRegistryKeyTest, ValueTypes) {
  CRegistryKey key(kPath, HKEY_CURRENT_USER, 1);
  key.SetString("s", "x");
  key.SetDWORD("d", 1);
  key.SetBinary("b", "\x01", 1);
  // Written through the raw handle because CRegistryKey has no setter for this type; it stands for
  // the types that GetValueType reports as kTypeOther.
  platform::RegSetValue(*key.GetHandle(), "m", platform::kRegMultiSz, "a\0\0", 3);
  EXPECT_EQ(CRegistryKey::kTypeString, key.GetValueType("s"));
  EXPECT_EQ(CRegistryKey::kTypeDword, key.GetValueType("d"));
  EXPECT_EQ(CRegistryKey::kTypeBinary, key.GetValueType("b"));
  EXPECT_EQ(CRegistryKey::kTypeOther, key.GetValueType("m"));
  EXPECT_EQ(-1, key.GetValueType("none"));
}

// The main program reads any 4-byte value as a number; the setup tool only
// a REG_DWORD.
TEST_F(CRegistryKeyTest, GetDWORDChecksTheTypeOnlyInTheSetupTool) {
  CRegistryKey key(kPath, HKEY_CURRENT_USER, 1);
  // These four bytes are the number 1 in little-endian order. The two-byte value below must fail
  // in both modes, by its size alone.
  ASSERT_TRUE(key.SetBinary("Config4", "\x01\x00\x00\x00", 4));
  ASSERT_TRUE(key.SetBinary("Config2", "\x01\x00", 2));
  ASSERT_TRUE(key.SetDWORD("Dword", 0x12345678));
  struct Case {
    CRegistryKey::ProgramMode mode;
    const char* name;
    bool ok;
    uint32_t value;
  } cases[] = {
      {CRegistryKey::ProgramMode::kMainProgram, "Config4", true, 1},
      {CRegistryKey::ProgramMode::kMainProgram, "Config2", false, 0},
      {CRegistryKey::ProgramMode::kMainProgram, "Dword", true, 0x12345678},
      {CRegistryKey::ProgramMode::kSetupTool, "Config4", false, 0},
      {CRegistryKey::ProgramMode::kSetupTool, "Config2", false, 0},
      {CRegistryKey::ProgramMode::kSetupTool, "Dword", true, 0x12345678},
  };
  for (const Case& c : cases) {
    CRegistryKey::SetProgramMode(c.mode);
    // Reset for each case, so the expected 0 of a failing row shows that GetDWORD did not write to
    // it.
    uint32_t n = 0;
    EXPECT_EQ(c.ok, key.GetDWORD(c.name, &n)) << c.name;
    EXPECT_EQ(c.value, n) << c.name;
  }
}

TEST_F(CRegistryKeyTest, GetBinaryMustFitAndBeBinary) {
  CRegistryKey key(kPath, HKEY_CURRENT_USER, 1);
  ASSERT_TRUE(key.SetBinary("Block", "abcdefgh", 8));
  key.SetString("Text", "abc");
  char buffer[16];
  // Filled with a known character so that a copy made before a failed check would show.
  std::memset(buffer, '-', sizeof buffer);
  // One byte short of the 8 stored; the call with exactly 8 further down must succeed, which fixes
  // the limit at both sides.
  EXPECT_FALSE(key.GetBinary("Block", buffer, 7));
  EXPECT_EQ('-', buffer[0]) << "nothing copied on failure";
  EXPECT_FALSE(key.GetBinary("Block", buffer, 0));
  EXPECT_FALSE(key.GetBinary("Text", buffer, 16));
  ASSERT_TRUE(key.GetBinary("Block", buffer, 8));
  EXPECT_EQ(0, std::memcmp(buffer, "abcdefgh", 8));
  std::vector<unsigned char> whole;
  ASSERT_TRUE(key.GetBinary("Block", &whole));
  EXPECT_EQ(8u, whole.size());
}

TEST_F(CRegistryKeyTest, DeleteValueRefusesTheEmptyName) {
  CRegistryKey key(kPath, HKEY_CURRENT_USER, 1);
  // The default value is really stored, so the refusal below comes from the empty name and not
  // from a missing value.
  key.SetString("", "default");
  key.SetString("named", "x");
  EXPECT_FALSE(key.DeleteValue(""));
  EXPECT_TRUE(key.HasValue(""));
  EXPECT_TRUE(key.DeleteValue("NAMED"));
  EXPECT_FALSE(key.HasValue("named"));
  // The value is already gone, so a second delete reports false.
  EXPECT_FALSE(key.DeleteValue("named"));
  CRegistryKey closed;
  EXPECT_FALSE(closed.DeleteValue("named"));
}

TEST_F(CRegistryKeyTest, SubKeysAndKeyExists) {
  CRegistryKey key(kPath, HKEY_CURRENT_USER, 1);
  EXPECT_FALSE(key.KeyExists("Users"));
  ASSERT_TRUE(key.CreateSubKey("Users"));
  EXPECT_TRUE(key.KeyExists("Users"));
  // With a root given, the path is taken from that root and not from the key's own path, so kPath
  // has to be written out.
  EXPECT_TRUE(key.KeyExists(std::string(kPath) + "\\users", HKEY_CURRENT_USER));
  EXPECT_FALSE(key.KeyExists(std::string(kPath) + "\\users", HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(key.KeyExists("Users\\", HKEY_CURRENT_USER)) << "an invalid path";
  std::vector<std::string> names;
  ASSERT_TRUE(key.EnumSubKeys(&names));
  EXPECT_EQ(std::vector<std::string>{"Users"}, names);
  ASSERT_TRUE(key.OpenSubKey("Users"));
  EXPECT_EQ(std::string(kPath) + "\\Users", key.GetPath());
  // Back to the parent first: DeleteSubKey joins names to the current path, and from "Users" it
  // would look for "Users\Users".
  EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, kPath));
  EXPECT_TRUE(key.DeleteSubKey("Users"));
  EXPECT_FALSE(key.KeyExists("Users"));
  int platform_id = 0;
  EXPECT_TRUE(GetOSVersion(&platform_id));
  EXPECT_EQ(2, platform_id);
}

}  // namespace
