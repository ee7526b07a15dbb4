/*
 * Checks where the program folder comes from by changing the "Path" value in a test registry and
 * calling ProgramDirectoryInit again. The registry is a fixture member, made anew for each test.
 */
#include "foundation/program_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/file_ops.h"
#include "foundation/registry_key.h"
#include "foundation/test_util.h"
#include "platform/environment.h"
#include "platform/test_folders.h"

namespace {

constexpr char kAppPaths[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe";

class ProgramFolderTest : public ::testing::Test {
 protected:
  platform::ScopedRegistryForTesting m_registry;
};

TEST_F(ProgramFolderTest, ComesFromTheSeededAppPathsValue) {
  ASSERT_VT_OK(ProgramDirectoryInit());
  EXPECT_EQ(m_registry.data_folder() + "/vorn-tallick", gProgramDirectory);
  EXPECT_EQ(gProgramDirectory, gProgramDirectoryCopy);
  EXPECT_VT_OK(CreateNewFile(MakePath(gProgramDirectory, "VT.database")))
      << "the seeded folder exists";
}

TEST_F(ProgramFolderTest, OneTrailingSeparatorIsDropped) {
  struct Case {
    std::string value;
    std::string folder;
  } cases[] = {
      {"/opt/vt\\", "/opt/vt"},
      {"/opt/vt/", "/opt/vt"},
      {"/opt/vt", "/opt/vt"},
      {"/opt/vt//", "/opt/vt/"},
      {"/" + std::string(400, 'x'), "/" + std::string(400, 'x')},  // never cut
  };
  for (const Case& c : cases) {
    // The key is a temporary, destroyed at the end of this statement, before ProgramDirectoryInit
    // opens its own.
    ASSERT_TRUE(CRegistryKey(kAppPaths, HKEY_LOCAL_MACHINE, 1).SetString("Path", c.value));
    ASSERT_VT_OK(ProgramDirectoryInit());
    EXPECT_EQ(c.folder, gProgramDirectory) << c.value;
  }
  // The joining separator is a backslash even when the folder is written with forward slashes.
  EXPECT_EQ("/opt/vt\\VT.database", MakePath("/opt/vt", "VT.database"));
}

TEST_F(ProgramFolderTest, WithoutTheValueItIsTheCurrentFolder) {
  ASSERT_TRUE(CRegistryKey(kAppPaths, HKEY_LOCAL_MACHINE, 1).DeleteValue("Path"));
  std::string current;
  ASSERT_EQ(0, platform::GetCurrentFolder(&current));
  ASSERT_VT_OK(ProgramDirectoryInit());
  // In the root folder the single "/" counts as a trailing separator and is dropped, which leaves
  // an empty string.
  if (current == "/") current.clear();
  EXPECT_EQ(current, gProgramDirectory);
}

}  // namespace
