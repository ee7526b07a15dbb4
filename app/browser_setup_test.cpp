/*
 * Runs CBrowserSetup against a scoped test registry, with a probe program linked under the tool's
 * name. The probe's log path and its sleep are passed in environment variables, which the fixture
 * clears again. The tests call Run and WaitForTool, then compare the probe's log or the Hosts file
 * with the expected text.
 */
#include "app/browser_setup.h"

#include <gtest/gtest.h>

#include "foundation/registry_key.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/test_folders.h"

namespace {

// The install must append exactly these bytes, CRLF ends included, and the uninstall must take
// them out again.
const std::string kLines =
    "127.0.0.1\tproxy.aolclient.invalid\r\n127.0.0.1\tcache.aolclient.invalid\r\n";

class BrowserSetupTest : public ::testing::Test {
 protected:
  BrowserSetupTest() {
    m_folder = m_registry.data_folder() + "/vorn-tallick";
    m_log = m_registry.folder().Join("lumbra.log");
    platform::SetEnvironment("VT_PROBE_LOG", m_log.c_str());
    // The seed makes the folder; the first registry read seeds it.
    EXPECT_EQ(m_folder, CBrowserSetup::ToolFolder());
  }
  ~BrowserSetupTest() override {
    // The environment belongs to the whole process, so a sleep left set would slow the tool in
    // later tests.
    platform::SetEnvironment("VT_PROBE_LOG", nullptr);
    platform::SetEnvironment("VT_PROBE_SLEEP_MS", nullptr);
  }
  void InstallTool() {
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(0, platform::CreateSymbolicLinkForTesting(VT_CHILD_PROBE_PATH, m_folder + "/lumbra"));
  }

  platform::ScopedRegistryForTesting m_registry;
  std::string m_folder;
  std::string m_log;
};

TEST_F(BrowserSetupTest, StartAndExitRunTheToolAndEditTheHostsFile) {
  InstallTool();
  // This foreign line must survive both the install and the uninstall.
  platform::WriteFileForTesting(m_folder + "/Hosts", "127.0.0.1\tlocalhost\r\n");
  CBrowserSetup setup;
  setup.Run(true);
  setup.WaitForTool(CBrowserSetup::kToolWaitMs);
  // Read only after the wait, since the probe may not have written its record before then.
  EXPECT_EQ("arg=lumbra\nfds=0,1,2\nend\n", platform::ReadFileForTesting(m_log));
  EXPECT_EQ("127.0.0.1\tlocalhost\r\n" + kLines, platform::ReadFileForTesting(m_folder + "/Hosts"));
  setup.Run(false);
  setup.WaitForTool(CBrowserSetup::kToolWaitMs);
  // The probe appends, so the install's record stays in front and the uninstall's follows with its
  // extra argument.
  EXPECT_EQ("arg=lumbra\nfds=0,1,2\nend\narg=lumbra\narg=/u\nfds=0,1,2\nend\n",
            platform::ReadFileForTesting(m_log));
  EXPECT_EQ("127.0.0.1\tlocalhost\r\n", platform::ReadFileForTesting(m_folder + "/Hosts"));
}

TEST_F(BrowserSetupTest, TheToolIsWaitedForWithinItsBound) {
  // Regression: the tool was never waited for, so its preferences could
  // land after the program had loaded its own.
  InstallTool();
  // 300 ms is far below the bound of 10000 ms, so a wait that returned too early would find no
  // record yet.
  platform::SetEnvironment("VT_PROBE_SLEEP_MS", "300");
  CBrowserSetup setup;
  setup.Run(true);
  setup.WaitForTool(CBrowserSetup::kToolWaitMs);
  EXPECT_EQ("arg=lumbra\nfds=0,1,2\nend\n", platform::ReadFileForTesting(m_log));
  // A tool that runs longer is left to finish.
  platform::SetEnvironment("VT_PROBE_SLEEP_MS", "1000");
  setup.Run(false);
  testing::internal::CaptureStderr();
  // 50 ms runs out during the 1000 ms sleep, so the message appears and the log still holds just
  // the first record.
  setup.WaitForTool(50);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("still runs"));
  EXPECT_EQ("arg=lumbra\nfds=0,1,2\nend\n", platform::ReadFileForTesting(m_log));
}

TEST_F(BrowserSetupTest, NoAbsoluteProgramFolderStartsNoTool) {
  InstallTool();
  struct Case {
    const char* path;  // null: the value is missing
  } cases[] = {{nullptr}, {""}, {"relative/folder"}};
  for (const Case& c : cases) {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE,
                         "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe"));
    if (c.path != nullptr) {
      key.SetString("Path", c.path);
    } else {
      key.DeleteValue("Path");
    }
    CBrowserSetup setup;
    testing::internal::CaptureStderr();
    setup.Run(true);
    setup.WaitForTool(CBrowserSetup::kToolWaitMs);
    const std::string errors = testing::internal::GetCapturedStderr();
    // The one line comes from ToolFolder. The Hosts edit must succeed silently, and WaitForTool
    // returns at once because no process id was stored.
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
    // The fallback text tells a log that was never made from an empty one; the tool is installed,
    // so only the bad path keeps it from running.
    EXPECT_EQ("<none>", platform::ReadFileForTesting(m_log, "<none>"));
  }
  // The Hosts lines still came: SystemRoot is its own setting.
  EXPECT_NE(std::string::npos, platform::ReadFileForTesting(m_folder + "/Hosts").find(kLines));
}

TEST_F(BrowserSetupTest, NoSystemRootTouchesNoHostsFile) {
  // Regression: a missing SystemRoot gave "\\Hosts", the root of the file
  // system on this platform.
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion"));
  ASSERT_TRUE(key.DeleteValue("SystemRoot"));
  CBrowserSetup setup;
  setup.Run(true);
  // The uninstall is tried too, as it takes a separate path through CHostsFile.
  setup.Run(false);
  setup.WaitForTool(CBrowserSetup::kToolWaitMs);
  EXPECT_EQ("<none>", platform::ReadFileForTesting(m_folder + "/Hosts", "<none>"));
  EXPECT_EQ("<none>", platform::ReadFileForTesting("/Hosts", "<none>"));
  EXPECT_EQ("<none>", platform::ReadFileForTesting("/Hosts.new", "<none>"));
}

}  // namespace
