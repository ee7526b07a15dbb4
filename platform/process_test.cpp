#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/test_folders.h"

namespace platform {
namespace {

TEST(ProcessTest, RunsTheVectorAndReportsTheExitStatus) {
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
    int status = -1;
    ASSERT_EQ(0, WaitProcess(pid, &status));
    EXPECT_EQ(c.status, status) << c.argv[0] << " " << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

TEST(ProcessTest, StandardErrorGoesToTheNamedFile) {
  ScopedTempFolder folder;
  std::string log = folder.Join("stderr.txt");
  int64_t pid = 0;
  ASSERT_EQ(0, StartProcess({"/bin/ls", folder.Join("missing")}, log, &pid));
  int status = 0;
  ASSERT_EQ(0, WaitProcess(pid, &status));
  EXPECT_NE(0, status);
  EXPECT_NE(std::string::npos, ReadFileForTesting(log).find("missing"));
}

TEST(ProcessTest, AProgramThatCannotRunIsAnError) {
  ScopedTempFolder folder;
  int64_t pid = 0;
  EXPECT_EQ(ENOENT, StartProcess({folder.Join("no-such-program")}, "", &pid));
  EXPECT_EQ(EINVAL, StartProcess({}, "", &pid));
}

}  // namespace
}  // namespace platform
