/*
 * Drives the registry calls against real hive files and checks the outcome both through the calls
 * and in the files themselves. The fixture supplies the folders, and its helpers shorten the usual
 * open, read and write. Damage is made by writing a broken hive before the next call, and a
 * failing disk by a FileFaultInjector that lives as long as the faults are wanted. The last two
 * tests belong together: one starts this same program twice as child processes, and the other is
 * the work those children do.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) { return platform::ReadFileForTesting(path); }
void WriteText(const std::string& path, const std::string& text) {
  platform::WriteFileForTesting(path, text);
}

// Just the permission bits. A failed stat gives 0xFFFFFFFF, which no masked mode can equal, so a
// missing file fails the comparison instead of passing it.
uint32_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 0777;
}

// Each test gets a fresh registry folder and a fresh data folder.
class RegistryTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT needs a function returning void; after a failure the caller goes on
  // with an unopened handle.
  RegKeyHandle Create(RegRoot root, const char* path) {
    RegKeyHandle key;
    EXPECT_EQ(kRegOk, RegOpenKey(root, path, true, &key)) << path;
    return key;
  }
  static std::string Get(const RegKeyHandle& key, const char* name) {
    RegValueData value;
    if (RegQueryValue(key, name, &value) != kRegOk) return "<none>";
    return value.bytes;
  }
  static int SetText(const RegKeyHandle& key, const char* name, const std::string& text) {
    // The added 1 takes in the terminating zero of c_str(), which is part of a REG_SZ's data.
    return RegSetValue(key, name, kRegSz, text.c_str(), text.size() + 1);
  }

  // The names in the registry folder, sorted.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_registry)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay ahead of m_registry: members are initialised in the order of declaration, and
  // m_registry asks this one for the folder.
  ScopedRegistryForTesting m_scoped;
  std::string m_registry = m_scoped.registry_folder();
};

TEST_F(RegistryTest, ValuesPersistInPrivateReadableHives) {
  RegKeyHandle key = Create(RegRoot::kCurrentUser, "Software\\Brimwater\\Vorn Tallick\\Preferences");
  ASSERT_EQ(kRegOk, SetText(key, "Listener Address", "127.0.0.1:2400"));
  uint32_t size = 100000;
  // The four bytes of 100000, or 0x186a0, are passed as they lie in memory, which on a
  // little-endian machine gives the dword:000186a0 expected below.
  ASSERT_EQ(kRegOk, RegSetValue(key, "Max Image Size", kRegDword, &size, 4));

  EXPECT_EQ(0700u, ModeOf(m_registry));
  EXPECT_EQ(0600u, ModeOf(m_registry + "/HKCU.reg"));
  std::string text = ReadText(m_registry + "/HKCU.reg");
  EXPECT_NE(std::string::npos,
            text.find("[HKEY_CURRENT_USER\\Software\\Brimwater\\Vorn Tallick\\Preferences]\n"
                      "\"Listener Address\"=\"127.0.0.1:2400\"\n"
                      "\"Max Image Size\"=dword:000186a0\n"))
      << text;
  EXPECT_FALSE(fs::exists(m_registry + "/HKCU.reg.tmp"));

  RegKeyHandle again;
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser,
                               "SOFTWARE\\brimwater\\vorn tallick\\PREFERENCES", false, &again));
  EXPECT_EQ("Software\\Brimwater\\Vorn Tallick\\Preferences", again.path) << "first spelling";
  EXPECT_EQ(std::string("127.0.0.1:2400\0", 15), Get(again, "listener address"));

  EXPECT_EQ(kRegOk, RegDeleteValue(again, "LISTENER ADDRESS"));
  EXPECT_EQ("<none>", Get(key, "Listener Address"));
  EXPECT_EQ(kRegNotFound, RegDeleteValue(again, "Listener Address"));
}

TEST_F(RegistryTest, OpenWithoutCreateFailsForAMissingKeyAndBadPaths) {
  RegKeyHandle key;
  EXPECT_EQ(kRegNotFound, RegOpenKey(RegRoot::kCurrentUser, "Software\\Nothing", false, &key));
  EXPECT_FALSE(fs::exists(m_registry + "/HKCU.reg")) << "a read creates no hive";
  for (const char* bad : {"\\a", "a\\", "a\\\\b", "a\nb"}) {
    EXPECT_EQ(kRegInvalidParameter, RegOpenKey(RegRoot::kCurrentUser, bad, true, &key)) << bad;
  }
  RegKeyHandle root = Create(RegRoot::kUsers, "");
  EXPECT_EQ(kRegOk, SetText(root, "", "on the root"));
  // Size 2 covers x and its zero, so the line break in the name is the only thing to refuse.
  EXPECT_EQ(kRegInvalidParameter, RegSetValue(root, "a\nb", kRegSz, "x", 2));
}

TEST_F(RegistryTest, ClassesRootIsSoftwareClassesOfLocalMachine) {
  RegKeyHandle command = Create(RegRoot::kClassesRoot, "http\\shell\\open\\command");
  ASSERT_EQ(kRegOk, SetText(command, "", "browser %1"));
  RegKeyHandle same;
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kLocalMachine, "Software\\classes\\http\\shell\\open\\command",
                               false, &same));
  EXPECT_EQ(std::string("browser %1\0", 11), Get(same, ""));
  EXPECT_NE(std::string::npos, ReadText(m_registry + "/HKLM.reg")
                                   .find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\http\\shell\\open\\command]\n"
                                         "@=\"browser %1\"\n"));
}

TEST_F(RegistryTest, LocalMachineIsSeededWithTheProgramFolder) {
  RegKeyHandle key;
  // Opened without create in a fresh folder, so the key can only come from seeding.
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kLocalMachine,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe",
                               false, &key));
  std::string folder = m_scoped.data_folder() + "/vorn-tallick";
  EXPECT_EQ(folder + std::string(1, '\0'), Get(key, "Path"));
  // The Hosts file's folder is the program's own, never the system's.
  RegKeyHandle current_version;
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                               false, &current_version));
  EXPECT_EQ(folder + std::string(1, '\0'), Get(current_version, "SystemRoot"));
  EXPECT_EQ(0700u, ModeOf(folder));
  EXPECT_EQ(0600u, ModeOf(m_registry + "/HKLM.reg"));

  // Seeding happens once: a removed value stays removed.
  ASSERT_EQ(kRegOk, RegDeleteValue(key, "Path"));
  RegKeyHandle again;
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kLocalMachine,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe",
                               false, &again));
  EXPECT_EQ("<none>", Get(again, "Path"));
}

TEST_F(RegistryTest, DeletedKeyFailsLaterWrites) {
  RegKeyHandle key = Create(RegRoot::kCurrentUser, "Software\\Gone\\Child");
  ASSERT_EQ(kRegOk, RegDeleteKey(RegRoot::kCurrentUser, "software\\gone"));
  // The handle outlives its key, and writing through it must not bring the key back; the empty
  // subkey list at the end confirms that.
  EXPECT_EQ(kRegNotFound, SetText(key, "v", "x"));
  EXPECT_EQ(kRegNotFound, RegDeleteKey(RegRoot::kCurrentUser, "Software\\Gone"));
  EXPECT_EQ(kRegInvalidParameter, RegDeleteKey(RegRoot::kCurrentUser, ""));
  RegKeyHandle software;
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser, "Software", false, &software));
  // Starts with an entry so that an empty result proves the call clears the list.
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(kRegOk, RegEnumSubKeys(software, &names));
  EXPECT_TRUE(names.empty());
}

TEST_F(RegistryTest, DamagedHiveIsKeptAsideAndItsReadablePartGoesOn) {
  fs::create_directories(m_registry);
  const std::string damaged =
      "REGEDIT4\n\n"
      "[HKEY_CURRENT_USER\\Software\\Kept]\n"
      "\"good\"=\"value\"\n"
      "\"bad\"=dword:nothex\n"
      "garbage line\n";
  WriteText(m_registry + "/HKCU.reg", damaged);

  ::testing::internal::CaptureStderr();
  RegKeyHandle key;
  // The first open both finds the damage and repairs it, so the message has to be captured around
  // this call.
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser, "Software\\Kept", false, &key));
  std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, message.find(m_registry + "/HKCU.reg is damaged")) << message;
  // Counted from the REGEDIT4 line: the blank is 2, the key 3, good 4 and the dword that is not
  // hex 5.
  EXPECT_NE(std::string::npos, message.find("line 5")) << message;
  EXPECT_NE(std::string::npos, message.find(m_registry + "/HKCU.reg.damaged")) << message;

  EXPECT_EQ(damaged, ReadText(m_registry + "/HKCU.reg.damaged")) << "the original is kept whole";
  EXPECT_EQ(std::string("value\0", 6), Get(key, "good"));

  // Repaired once: the next call reads cleanly and says nothing.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(kRegOk, SetText(key, "more", "x"));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

  // A second damage never overwrites the first copy.
  WriteText(m_registry + "/HKCU.reg", "not a hive at all");
  ::testing::internal::CaptureStderr();
  // The replaced file is read anew, and its text holds no key, so even the repaired hive has no
  // Software\Kept.
  EXPECT_EQ(kRegNotFound, RegOpenKey(RegRoot::kCurrentUser, "Software\\Kept", false, &key));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(damaged, ReadText(m_registry + "/HKCU.reg.damaged"));
  EXPECT_EQ("not a hive at all", ReadText(m_registry + "/HKCU.reg.damaged.1"));
}

TEST_F(RegistryTest, DamagedHiveThatCannotBeKeptAsideIsNeverOverwritten) {
  fs::create_directories(m_registry);
  WriteText(m_registry + "/HKCU.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"v\"=\"1\"\nbroken\n");
  std::string before = ReadText(m_registry + "/HKCU.reg");
  FileFaultInjector faults;
  faults.FailAll(FileFaultInjector::kRename, EACCES);
  RegKeyHandle key;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser, "K", false, &key));
  EXPECT_EQ(std::string("1\0", 2), Get(key, "v")) << "reads still answer";
  // Saving would drop the unreadable line for good, as no aside copy exists, so the write is
  // refused instead.
  EXPECT_EQ(kRegIoFailed, SetText(key, "w", "2"));
  std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, message.find("could not be repaired")) << message;
  EXPECT_EQ(before, ReadText(m_registry + "/HKCU.reg"));
  // Just the lock and the untouched hive remain; the failed repair has cleaned up its copies.
  EXPECT_EQ((std::vector<std::string>{"HKCU.lock", "HKCU.reg"}), FolderNames());
}

// A repair used to move the damaged hive aside before saving the repaired
// copy, and a read ignored a failed save: the hive was gone and the next
// open of a recovered key answered "not found".
TEST_F(RegistryTest, FailedRepairKeepsTheDamagedHiveInPlace) {
  const std::string damaged =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kept]\n\"good\"=\"value\"\ngarbage line\n";
  // Each entry breaks one step of the repair: the repaired text goes to HKCU.reg.tmp and the
  // damaged text to HKCU.reg.damaged, and the path filter aims the fault at one of them.
  struct Fault {
    const char* what;
    const char* file;  // the path filter: the temporary copy or the aside copy
    FileFaultInjector::Call call;
  } faults_to_try[] = {
      {"write of the repaired copy", "HKCU.reg.tmp", FileFaultInjector::kWrite},
      {"fsync of the repaired copy", "HKCU.reg.tmp", FileFaultInjector::kFsync},
      {"rename of the repaired copy", "HKCU.reg.tmp", FileFaultInjector::kRename},
      {"write of the damaged copy", "HKCU.reg.damaged", FileFaultInjector::kWrite},
      {"fsync of the damaged copy", "HKCU.reg.damaged", FileFaultInjector::kFsync},
  };
  for (const Fault& f : faults_to_try) {
    const char* what = f.what;
    // A round ends with a repaired hive and an aside copy, so the next one has to start from an
    // empty folder.
    fs::remove_all(m_registry);
    fs::create_directories(m_registry);
    WriteText(m_registry + "/HKCU.reg", damaged);
    ::testing::internal::CaptureStderr();
    {
      // The inner block ends the injector's life, so the open after it runs against a working
      // disk.
      FileFaultInjector faults;
      faults.SetPathFilter(f.file);
      faults.FailAll(f.call, EIO);
      RegKeyHandle key;
      // A read answers from what could be parsed even though the repair can't be saved; the write
      // below depends on the repair and so reports the failure.
      EXPECT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser, "Software\\Kept", false, &key)) << what;
      EXPECT_EQ(std::string("value\0", 6), Get(key, "good")) << what << ": a read answers";
      EXPECT_EQ(kRegIoFailed, SetText(key, "more", "x")) << what << ": a write reports it";
      EXPECT_EQ(damaged, ReadText(m_registry + "/HKCU.reg")) << what;
      EXPECT_EQ((std::vector<std::string>{"HKCU.lock", "HKCU.reg"}), FolderNames()) << what;
    }
    RegKeyHandle key;
    // The damaged hive was still in place, so this open can do the whole repair: the full text
    // goes aside and the hive left behind parses without a problem.
    EXPECT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser, "Software\\Kept", false, &key)) << what;
    EXPECT_EQ(std::string("value\0", 6), Get(key, "good")) << what;
    EXPECT_EQ(damaged, ReadText(m_registry + "/HKCU.reg.damaged")) << what;
    RegHive hive("HKEY_CURRENT_USER");
    EXPECT_TRUE(hive.Parse(ReadText(m_registry + "/HKCU.reg")).empty()) << what;
    ::testing::internal::GetCapturedStderr();
  }
}

// A save that fails part way (short write, full disk, failed fsync or rename)
// reports the failure and leaves the previous hive as it was.
TEST_F(RegistryTest, FailedSaveLeavesThePreviousHive) {
  RegKeyHandle key = Create(RegRoot::kCurrentUser, "Software\\Safe");
  ASSERT_EQ(kRegOk, SetText(key, "v", "old"));
  std::string before = ReadText(m_registry + "/HKCU.reg");

  struct Fault {
    const char* what;
    FileFaultInjector::Call call;  // kCallCount: a short write
  } faults_to_try[] = {
      {"short write", FileFaultInjector::kCallCount},
      {"write", FileFaultInjector::kWrite},
      {"fsync", FileFaultInjector::kFsync},
      {"rename", FileFaultInjector::kRename},
  };
  for (const Fault& f : faults_to_try) {
    FileFaultInjector faults;
    faults.SetPathFilter("HKCU.reg");
    if (f.call == FileFaultInjector::kCallCount) {
      faults.ShortWrite(1, 5);
    } else {
      faults.Fail(f.call, 1, ENOSPC);
    }
    EXPECT_EQ(kRegIoFailed, SetText(key, "v", "new value")) << f.what;
    EXPECT_EQ(before, ReadText(m_registry + "/HKCU.reg")) << f.what;
    EXPECT_FALSE(fs::exists(m_registry + "/HKCU.reg.tmp")) << f.what;
  }
  // The same handle works once the faults are gone: a failed save does not block the next one.
  EXPECT_EQ(kRegOk, SetText(key, "v", "new value"));
  EXPECT_EQ(std::string("new value\0", 10), Get(key, "v"));
}

TEST_F(RegistryTest, DeferredSyncSkipsFsyncUntilTheOutermostEnd) {
  // Made before the injector, so that the save it causes isn't counted.
  RegKeyHandle key = Create(RegRoot::kCurrentUser, "Software\\Batch");
  FileFaultInjector faults;
  faults.SetPathFilter("HKCU.reg");
  // Begun twice to check nesting: the first End closes only the inner one and must not sync.
  RegBeginDeferredSync();
  RegBeginDeferredSync();
  // Five saves succeed with no fsync; the single one made by the outermost End is enough for them
  // all, since each save replaces the whole hive.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(kRegOk, SetText(key, "v", std::to_string(i)));
  EXPECT_EQ(0, faults.CallCount(FileFaultInjector::kFsync));
  RegEndDeferredSync();
  EXPECT_EQ(0, faults.CallCount(FileFaultInjector::kFsync));
  RegEndDeferredSync();
  EXPECT_EQ(1, faults.CallCount(FileFaultInjector::kFsync));
  ASSERT_EQ(kRegOk, SetText(key, "v", "after"));
  EXPECT_EQ(2, faults.CallCount(FileFaultInjector::kFsync));
}

// Two processes change one hive a thousand times each, interleaved; none of
// the changes may be lost and the hive must read cleanly afterwards.
constexpr int kChangesPerProcess = 1000;
// Set only for the children: it tells MakeChanges which id it has, and its absence makes an
// ordinary run skip that test.
constexpr const char* kChildVariable = "VT_REGISTRY_TEST_CHILD";

TEST_F(RegistryTest, TwoProcessesLoseNoChange) {
  pid_t children[2];
  for (int id = 0; id < 2; ++id) {
    // The child at once replaces itself with a fresh run of this program, so it starts without any
    // registry state inherited in the parent's memory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string number = std::to_string(id);
      setenv(kChildVariable, number.c_str(), 1);
      const char* argv[] = {"registry_test_child",
                            "--gtest_filter=RegistryChildProcess.MakeChanges", nullptr};
      execv("/proc/self/exe", const_cast<char* const*>(argv));
      // Reached only when execv fails. _exit skips the exit handlers and buffered output inherited
      // from the parent, and 127 makes the status check below fail.
      _exit(127);
    }
    children[id] = pid;
  }
  // Waiting starts after both forks; inside the first loop it would run the children one after the
  // other and nothing would interleave.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  // Parses the file directly because RegOpenKey would repair a damaged hive and hide the damage.
  RegHive hive("HKEY_CURRENT_USER");
  EXPECT_TRUE(hive.Parse(ReadText(m_registry + "/HKCU.reg")).empty());
  const RegHiveKey* shared = hive.FindKey("Software\\Shared");
  ASSERT_NE(shared, nullptr);
  for (int id = 0; id < 2; ++id) {
    const RegHiveKey* own = hive.FindKey("Software\\Own" + std::to_string(id));
    ASSERT_NE(own, nullptr);
    for (int i = 0; i < kChangesPerProcess; ++i) {
      std::string name = "p" + std::to_string(id) + "-" + std::to_string(i);
      // Mirrors the worker's split: p0-4 is in Shared and p0-5 in Own0. A child puts 500 values in
      // each place, so Shared should end with 1000.
      const RegValue* v = RegHive::FindValue(i % 2 ? own : shared, name);
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(std::to_string(i) + std::string(1, '\0'), v->data) << name;
    }
  }
}

// Not a test by itself: the worker that TwoProcessesLoseNoChange starts.
TEST(RegistryChildProcess, MakeChanges) {
  const char* id = getenv(kChildVariable);
  if (id == nullptr) GTEST_SKIP() << "runs only as the child of TwoProcessesLoseNoChange";
  RegKeyHandle shared, own;
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser, "Software\\Shared", true, &shared));
  ASSERT_EQ(kRegOk, RegOpenKey(RegRoot::kCurrentUser, std::string("Software\\Own") + id, true, &own));
  for (int i = 0; i < kChangesPerProcess; ++i) {
    std::string name = std::string("p") + id + "-" + std::to_string(i);
    std::string text = std::to_string(i);
    // The names carry the child's id, so the two never write the same value, and a missing one is
    // a lost change. Alternating keys makes the children meet in one key as well as in one file.
    ASSERT_EQ(kRegOk, RegSetValue(i % 2 ? own : shared, name, kRegSz, text.c_str(), text.size() + 1));
  }
}

}  // namespace
}  // namespace platform
