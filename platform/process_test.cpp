/*
 * Runs real child processes to check exit statuses, error codes, descriptors, timeouts, captured
 * output and the program search, then replaces the launcher with a fake. The first tests use
 * programs from /bin. The ProcessProbeTest group starts the program at VT_CHILD_PROBE_PATH, steers
 * it through VT_PROBE_ environment variables and reads back what it logged, so those variables
 * have to be set before the start and the log read after the wait.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/test_folders.h"

namespace platform {
namespace {

TEST(ProcessTest, RunsTheVectorAndReportsTheExitStatus) {
  // In the last two rows the test program compares its arguments as plain text: "a;b" equals
  // itself and gives 0, while the literal "$HOME" differs from "*" and gives 1.
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"/bin/true"}, 0},
      {{"/bin/false"}, 1},
      // An argument that a shell would act on reaches the program as it is.
      {{"/bin/test", "a;b", "=", "a;b"}, 0},
      {{"/bin/test", "$HOME", "=", "*"}, 1},
  };
  for (const Case& c : cases) {
    int64_t pid = 0;
    ASSERT_EQ(0, StartProcess(c.argv, "", &pid)) << c.argv[0];
    // No row expects -1, so a wait that left the status unwritten would fail the comparison.
    int status = -1;
    ASSERT_EQ(0, WaitProcess(pid, &status));
    EXPECT_EQ(c.status, status) << c.argv[0] << " " << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

TEST(ProcessTest, StandardErrorGoesToTheNamedFile) {
  ScopedTempFolder folder;
  std::string log = folder.Join("stderr.txt");
  int64_t pid = 0;
  // The folder is new, so ls cannot find the path and names it in its complaint, which the last
  // check looks for in the log.
  ASSERT_EQ(0, StartProcess({"/bin/ls", folder.Join("missing")}, log, &pid));
  int status = 0;
  ASSERT_EQ(0, WaitProcess(pid, &status));
  EXPECT_NE(0, status);
  EXPECT_NE(std::string::npos, ReadFileForTesting(log).find("missing"));
}

TEST(ProcessTest, AProgramThatCannotRunIsAnError) {
  ScopedTempFolder folder;
  int64_t pid = 0;
  // The failure to launch comes back from StartProcess itself as an errno value, not later as the
  // exit status of a child.
  EXPECT_EQ(ENOENT, StartProcess({folder.Join("no-such-program")}, "", &pid));
  EXPECT_EQ(EINVAL, StartProcess({}, "", &pid));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

std::string ProbeLog(const ScopedTempFolder& folder) { return folder.Join("probe.log"); }

// The folder member is constructed before the constructor body runs, so the log path is ready
// there, and each test gets a log of its own.
class ProcessProbeTest : public ::testing::Test {
 protected:
  ProcessProbeTest() {
    m_oldLog = GetEnvironment("VT_PROBE_LOG");
    SetEnvironment("VT_PROBE_LOG", ProbeLog(m_folder).c_str());
  }
  ~ProcessProbeTest() override {
    // An unset and an empty variable look alike once held in a string; both go back as null.
    SetEnvironment("VT_PROBE_LOG", m_oldLog.empty() ? nullptr : m_oldLog.c_str());
    SetEnvironment("VT_PROBE_SLEEP_MS", nullptr);
    SetEnvironment("VT_PROBE_STDOUT", nullptr);
  }
  ScopedTempFolder m_folder;
  std::string m_oldLog;
};

TEST_F(ProcessProbeTest, ChildGetsOnlyTheFirstThreeDescriptors) {
  // Regression: a child inherited every descriptor without close-on-exec (a
  // browser kept the listener's port bound after the proxy ended).
  int inherited[2];
  ASSERT_EQ(0, ::pipe(inherited));  // deliberately without O_CLOEXEC
  int64_t pid = 0;
  // The parent still holds both pipe ends here, so a leak would show up as extra numbers in the
  // fds= line.
  ASSERT_EQ(0, StartProcess({VT_CHILD_PROBE_PATH, "a b", "$(id>x);`id`'"}, "", &pid));
  int status = -1;
  ASSERT_EQ(0, WaitProcess(pid, &status));
  ::close(inherited[0]);
  ::close(inherited[1]);
  EXPECT_EQ(0, status);
  EXPECT_EQ(std::string("arg=") + VT_CHILD_PROBE_PATH + "\narg=a b\narg=$(id>x);`id`'\nfds=0,1,2\nend\n",
            ReadFileForTesting(ProbeLog(m_folder)));
}

TEST_F(ProcessProbeTest, TimedWaitLeavesASlowChildRunningAndReapsItLater) {
  SetEnvironment("VT_PROBE_SLEEP_MS", "400");
  int64_t pid = 0;
  ASSERT_EQ(0, StartProcess({VT_CHILD_PROBE_PATH}, "", &pid));
  int status = -1;
  EXPECT_EQ(ETIMEDOUT, WaitProcessFor(pid, 50, &status));
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts as
  // existing, which is why the failure after the second wait proves that the child was reaped.
  EXPECT_EQ(0, ::kill(static_cast<pid_t>(pid), 0));  // still there
  EXPECT_EQ(0, WaitProcessFor(pid, 10000, &status));
  EXPECT_EQ(0, status);
  EXPECT_NE(0, ::kill(static_cast<pid_t>(pid), 0));  // reaped: no zombie left

  ASSERT_EQ(0, StartProcess({VT_CHILD_PROBE_PATH}, "", &pid));
  ReapProcessWhenDone(pid);
  bool gone = false;
  // Polls for up to 500 rounds of 10 ms, about 5 seconds, against a child that sleeps for 400 ms.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(static_cast<pid_t>(pid), 0) != 0;
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone) << "the background reaper left a zombie";
}

TEST_F(ProcessProbeTest, OutputIsCollectedWithinItsBound) {
  struct Case {
    const char* sleep_ms;
    int32_t timeout_ms;
    int rc;
    const char* output;
  } cases[] = {
      {"0", 5000, 0, "firefox.desktop\n"},
      {"3000", 100, ETIMEDOUT, "firefox.desktop\n"},  // printed, then too slow: killed
  };
  SetEnvironment("VT_PROBE_STDOUT", "firefox.desktop\n");
  for (const Case& c : cases) {
    SetEnvironment("VT_PROBE_SLEEP_MS", c.sleep_ms);
    std::string output;
    int status = -1;
    // The bound of 64 exceeds the 16 bytes printed, so nothing is cut in these rows.
    EXPECT_EQ(c.rc, RunProcessForOutput({VT_CHILD_PROBE_PATH}, c.timeout_ms, 64, &output, &status))
        << c.sleep_ms;
    EXPECT_EQ(c.output, output);
  }
  std::string output;
  int status = -1;
  SetEnvironment("VT_PROBE_SLEEP_MS", "0");
  // With a bound of 4 the output is shortened, yet the call still answers 0.
  EXPECT_EQ(0, RunProcessForOutput({VT_CHILD_PROBE_PATH}, 5000, 4, &output, &status));
  EXPECT_EQ("fire", output);  // cut at the bound
  EXPECT_EQ(ENOENT, RunProcessForOutput({m_folder.Join("none")}, 5000, 4, &output, &status));
}

TEST_F(ProcessProbeTest, PathSearchSkipsRelativeFolders) {
  // The fixture does not restore PATH, so the test does. The ASSERTs that could leave early all
  // come before the first change to it.
  const std::string old_path = GetEnvironment("PATH");
  ASSERT_EQ(0, MakeFolders(m_folder.Join("bin"), 0700));
  ASSERT_EQ(0, CreateSymbolicLinkForTesting(VT_CHILD_PROBE_PATH, m_folder.Join("bin/xdg-open")));
  std::string found;
  SetEnvironment("PATH", (std::string(".:bin:") + m_folder.Join("bin")).c_str());
  EXPECT_TRUE(FindProgramOnPath("xdg-open", &found));
  EXPECT_EQ(m_folder.Join("bin/xdg-open"), found);
  SetEnvironment("PATH", "bin");
  EXPECT_FALSE(FindProgramOnPath("xdg-open", &found));
  EXPECT_FALSE(FindProgramOnPath("bin/xdg-open", &found));
  SetEnvironment("PATH", old_path.c_str());
}

TEST(ProcessSeamTest, AFakeLauncherTakesEveryCall) {
  class CFake final : public ProcessLauncher {
   public:
    int Start(const std::vector<std::string>& argv, const std::string&, int64_t* pid) override {
      started.push_back(argv);
      *pid = 77;
      return 0;
    }
    int WaitFor(int64_t, int32_t, int*) override { return ETIMEDOUT; }
    void Reap(int64_t pid) override { reaped.push_back(pid); }
    int RunForOutput(const std::vector<std::string>&, int32_t, size_t, std::string*, int*) override {
      return ENOENT;
    }
    std::vector<std::vector<std::string>> started;
    std::vector<int64_t> reaped;
  } fake;
  {
    // The inner block destroys this object before `fake`, whose address it was given.
    ScopedProcessLauncherForTesting scoped(&fake);
    EXPECT_EQ(0, StartDetachedProcess({"/bin/false", "x"}));
  }
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"/bin/false", "x"}}), fake.started);
  // 77 is the pid that the fake's Start handed out, so the detached start passed it on for
  // reaping.
  EXPECT_EQ((std::vector<int64_t>{77}), fake.reaped);
}

}  // namespace
}  // namespace platform
