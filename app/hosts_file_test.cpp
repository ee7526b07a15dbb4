/*
 * Runs CHostsFile on real files in temporary folders and compares exact bytes. Strings of steps
 * replay starts and exits, injected faults check that a failed replacement leaves the original,
 * and a scoped registry supplies the SystemRoot values. Fresh folders keep the file cases
 * independent of each other.
 */
#include "app/hosts_file.h"

#include <gtest/gtest.h>

#include <optional>

#include "foundation/registry_key.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_system.h"
#include "platform/test_folders.h"

namespace {

// Spelled out here instead of built from the header's constants, so a changed host name, separator
// or line end fails the tests.
const std::string kLines =
    "127.0.0.1\tproxy.aolclient.invalid\r\n127.0.0.1\tcache.aolclient.invalid\r\n";

// Tells a missing file from an empty one: the marker comes back only when there was nothing to
// read, and a file holding exactly that text would count as missing.
std::optional<std::string> Read(const std::string& path) {
  const std::string missing = "<missing>";
  std::string text = platform::ReadFileForTesting(path, missing.c_str());
  if (text == missing) return std::nullopt;
  return text;
}

// Each case writes `before`, runs its steps and compares the final bytes. For "a\nb\n" with "AR",
// the add appends two lines and leaves the rest alone; the remove drops them and rewrites the
// others, giving "a\r\nb\r\n".
TEST(HostsFileTest, StartsAndExitsKeepTheUsersLines) {
  // Longer than a 4096-character line buffer would hold, yet still within one 8192-byte read of
  // ReadWhole.
  const std::string long_line(5000, 'x');
  struct Case {
    const char* name;
    // No value means that no file is written before the steps; in `after` it means that none may
    // exist at the end.
    std::optional<std::string> before;
    const char* steps;  // A: start (add), R: exit (remove)
    std::optional<std::string> after;
  } cases[] = {
      {"crlf", "127.0.0.1\tlocalhost\r\n", "A", "127.0.0.1\tlocalhost\r\n" + kLines},
      {"crlf", "127.0.0.1\tlocalhost\r\n", "AR", "127.0.0.1\tlocalhost\r\n"},
      {"lf only", "a\nb\n", "A", "a\nb\n" + kLines},
      {"lf only", "a\nb\n", "AR", "a\r\nb\r\n"},
      {"empty lines vanish", "a\r\n\r\n\n\r\nb\r\n", "AR", "a\r\nb\r\n"},
      {"user lines naming a host go", "10.1.1.1 proxy.aolclient.invalid\r\nc\r\n", "AR", "c\r\n"},
      {"a long line stays whole", long_line + "\r\nz", "AR", long_line + "\r\nz\r\n"},
      // Regression: the first added line was glued to an unended last line,
      // and the exit then deleted the user's entry with it.
      {"no final line end", "10.0.0.1\tmine", "A", "10.0.0.1\tmine\r\n" + kLines},
      {"no final line end", "10.0.0.1\tmine", "AR", "10.0.0.1\tmine\r\n"},
      {"two starts, one exit", "u\r\n", "AA", "u\r\n" + kLines + kLines},
      {"two starts, one exit", "u\r\n", "AAR", "u\r\n"},
      {"no file at the start", std::nullopt, "A", kLines},
      // Regression: the exit's create made a Hosts file where there was none.
      {"no file at the exit", std::nullopt, "R", std::nullopt},
  };
  for (const Case& c : cases) {
    platform::ScopedTempFolder folder;
    CHostsFile hosts(folder.Join("Hosts"));
    if (c.before) platform::WriteFileForTesting(hosts.path(), *c.before);
    for (const char* step = c.steps; *step != '\0'; ++step) {
      EXPECT_EQ(0, *step == 'A' ? hosts.AddAOLEntries() : hosts.RemoveAOLEntries()) << c.name;
    }
    // Compared as optionals, so an empty file made by mistake does not pass for a missing one.
    EXPECT_EQ(c.after, Read(hosts.path())) << c.name << " " << c.steps;
    EXPECT_FALSE(Read(folder.Join("Hosts.new"))) << c.name;
    EXPECT_FALSE(Read(folder.Join("Hosts.tmp"))) << c.name;
  }
}

TEST(HostsFileTest, AFailedWriteLeavesTheOriginal) {
  // Regression: the exit renamed Hosts aside and rebuilt it line by line, so
  // a failure part-way lost the file or the rest of its lines.
  using Faults = platform::FileFaultInjector;
  struct Case {
    Faults::Call call;
    const char* name;
  } cases[] = {{Faults::kWrite, "write"}, {Faults::kFsync, "fsync"}, {Faults::kRename, "rename"},
               {Faults::kOpen, "open"}};
  // Holds the user's line and both added ones, so an add and a remove would each change it if they
  // went through. An unchanged file therefore proves that the failure was respected.
  const std::string before = "127.0.0.1\tlocalhost\r\n" + kLines;
  for (const Case& c : cases) {
    for (bool add : {true, false}) {
      platform::ScopedTempFolder folder;
      CHostsFile hosts(folder.Join("Hosts"));
      platform::WriteFileForTesting(hosts.path(), before);
      {
        // The injector lives just in this block, so the checks after it read the folder without
        // faults.
        Faults faults;
        // Limits the faults to the temporary file. Without it the "open" case would already fail
        // on reading Hosts and never get to Replace.
        faults.SetPathFilter("Hosts.new");
        faults.FailAll(c.call, EIO);
        EXPECT_EQ(EIO, add ? hosts.AddAOLEntries() : hosts.RemoveAOLEntries()) << c.name;
      }
      EXPECT_EQ(before, Read(hosts.path())) << c.name << (add ? " add" : " remove");
      EXPECT_FALSE(Read(folder.Join("Hosts.new"))) << c.name;
    }
  }
}

TEST(HostsFileTest, TheFileKeepsItsMode) {
  platform::ScopedTempFolder folder;
  CHostsFile hosts(folder.Join("Hosts"));
  platform::WriteFileForTesting(hosts.path(), "a\r\n");
  {
    platform::PlatFile file;
    ASSERT_EQ(0, file.Open(hosts.path(), platform::PlatFile::kRead,
                           platform::PlatFile::Disposition::kOpenExisting));
    // Differs from the 0644 used for new files, so a replacement that fell back to the default
    // would show.
    ASSERT_EQ(0, file.SetMode(0604));
  }
  ASSERT_EQ(0, hosts.AddAOLEntries());
  // Both calls put a new file in place, so the mode has to survive two replacements.
  ASSERT_EQ(0, hosts.RemoveAOLEntries());
  platform::FileStatus status;
  ASSERT_EQ(0, platform::FileSystem().stat(hosts.path().c_str(), &status));
  // The whole field is compared, so FileStatus::mode must hold the permission bits without the
  // file type.
  EXPECT_EQ(0604u, status.mode);
}

TEST(HostsFileTest, ThePathComesFromSystemRootOnlyWhenItIsAbsolute) {
  platform::ScopedRegistryForTesting registry;
  // The seed: the program's own folder.
  EXPECT_EQ(registry.data_folder() + "/vorn-tallick/Hosts", CHostsFile::ConfiguredPath());
  struct Case {
    std::optional<std::string> root;
    std::string path;
  } cases[] = {
      {std::nullopt, ""},  // a hive made before the seed
      {"", ""},
      {"relative/folder", ""},
      {"C:\\WINDOWS", ""},
      {"/srv/hosts-folder/", "/srv/hosts-folder/Hosts"},
  };
  for (const Case& c : cases) {
    CRegistryKey key;
    // The first case deletes the seeded value and each later one overwrites what the case before
    // it left, so no reset is needed between them.
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion"));
    if (c.root) {
      ASSERT_TRUE(key.SetString("SystemRoot", *c.root));
    } else {
      key.DeleteValue("SystemRoot");
    }
    EXPECT_EQ(c.path, CHostsFile::ConfiguredPath()) << c.root.value_or("<missing>");
  }
  // No path: nothing is touched anywhere.
  CHostsFile none("");
  // The caller sees 0, the same as for a change that was made.
  EXPECT_EQ(0, none.AddAOLEntries());
  EXPECT_EQ(0, none.RemoveAOLEntries());
}

}  // namespace
