// The cache database's crash safety, through the file-system seam: a trace of
// the file calls of a commit, a purge and a compaction shows the order that
// makes the marker mean something, and a child process ended at each write,
// fsync, rename and unlink of them leaves a database that opens as the old
// state, the new state, or (with the marker) an empty recreated cache.
#include "engine/cache/cache_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/cache_test_util.h"
#include "platform/file_system.h"

namespace {

using cache_test::AddPage;
using cache_test::CCacheEnvironment;
using cache_test::gEvents;
using cache_test::MakePage;
using cache_test::Snapshot;

constexpr int kChildExit = 77;
constexpr char kDoneName[] = "child.done";

// The recording table: every call on a file of the test's folder is traced
// as "call:name" ("<folder>" for the folder itself); the n-th write, fsync,
// rename or unlink ends the process when a crash point is set.
std::string gFolder;
std::map<int, std::string> gNames;
std::vector<std::string> gTrace;
int gCrashAt = 0;
int gSteps = 0;

std::string NameOf(const char* path) {
  const std::string p = path;
  if (p == gFolder) return "<folder>";
  if (p.compare(0, gFolder.size() + 1, gFolder + "/") == 0) return p.substr(gFolder.size() + 1);
  return "";
}

void Step(const std::string& call, const std::string& name, bool counted) {
  if (name.empty()) return;
  gTrace.push_back(call + ":" + name);
  if (counted && gCrashAt != 0 && ++gSteps == gCrashAt) std::_Exit(kChildExit);
}

const platform::FileSystemCalls& Real() {
  return platform::RealFileSystem();
}

platform::FileSystemCalls MakeTracingCalls() {
  platform::FileSystemCalls calls = Real();
  calls.open = [](const char* path, int flags, uint32_t mode) {
    const int fd = Real().open(path, flags, mode);
    if (fd >= 0) gNames[fd] = NameOf(path);
    if (fd >= 0) Step("open", gNames[fd], false);
    return fd;
  };
  calls.close = [](int fd) {
    gNames.erase(fd);
    return Real().close(fd);
  };
  calls.write = [](int fd, const void* buffer, size_t count) {
    Step("write", gNames[fd], true);
    return Real().write(fd, buffer, count);
  };
  calls.pwrite = [](int fd, const void* buffer, size_t count, int64_t offset) {
    Step("write", gNames[fd], true);
    return Real().pwrite(fd, buffer, count, offset);
  };
  calls.ftruncate = [](int fd, int64_t size) {
    Step("truncate", gNames[fd], true);
    return Real().ftruncate(fd, size);
  };
  calls.fsync = [](int fd) {
    Step("fsync", gNames[fd], true);
    return Real().fsync(fd);
  };
  calls.rename = [](const char* from, const char* to) {
    Step("rename", NameOf(from) + ">" + NameOf(to), true);
    return Real().rename(from, to);
  };
  calls.rename_noreplace = [](const char* from, const char* to) {
    Step("rename", NameOf(from) + ">" + NameOf(to), true);
    return Real().rename_noreplace(from, to);
  };
  calls.unlink = [](const char* path) {
    Step("unlink", NameOf(path), true);
    return Real().unlink(path);
  };
  return calls;
}

const platform::FileSystemCalls gTracing = MakeTracingCalls();

class CTraceScope {
 public:
  explicit CTraceScope(const std::string& folder) {
    gFolder = folder;
    gNames.clear();
    gTrace.clear();
    gSteps = 0;
    m_previous = platform::SetFileSystemForTesting(&gTracing);
  }
  ~CTraceScope() { platform::SetFileSystemForTesting(m_previous); }
  CTraceScope(const CTraceScope&) = delete;
  CTraceScope& operator=(const CTraceScope&) = delete;

 private:
  const platform::FileSystemCalls* m_previous;
};

size_t IndexOf(const std::string& call, size_t from = 0) {
  for (size_t i = from; i < gTrace.size(); ++i) {
    if (gTrace[i] == call) return i;
  }
  return std::string::npos;
}

std::string TraceText() {
  std::string text;
  for (const std::string& call : gTrace) text += call + "\n";
  return text;
}

// Each marked stretch of the trace: marker made, folder synced, then the
// database written, its fsync, and only then the marker's unlink.
void ExpectMarkedWrites(const char* database) {
  const std::string write = std::string("write:") + database;
  const std::string sync = std::string("fsync:") + database;
  size_t from = 0;
  int stretches = 0;
  while (true) {
    const size_t first_write = IndexOf(write, from);
    if (first_write == std::string::npos) break;
    ++stretches;
    size_t marker = std::string::npos;
    for (size_t i = 0; i < first_write; ++i) {
      if (gTrace[i] == "open:VT.Commiting") marker = i;
    }
    ASSERT_NE(marker, std::string::npos) << "a write without a marker\n" << TraceText();
    const size_t folder_sync = IndexOf("fsync:<folder>", marker);
    EXPECT_LT(folder_sync, first_write) << "the marker is durable first\n" << TraceText();
    const size_t unlink = IndexOf("unlink:VT.Commiting", first_write);
    ASSERT_NE(unlink, std::string::npos) << TraceText();
    size_t last_sync = std::string::npos;
    for (size_t i = first_write; i < unlink; ++i) {
      if (gTrace[i] == sync) last_sync = i;
    }
    ASSERT_NE(last_sync, std::string::npos) << "no fsync before the unlink\n" << TraceText();
    EXPECT_EQ(IndexOf(write, last_sync), IndexOf(write, unlink)) << "written after the fsync\n"
                                                                 << TraceText();
    from = unlink;
  }
  EXPECT_GT(stretches, 0);
}

class CCacheDatabaseCrashTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  std::string File(const char* name) const { return m_env.File(name); }
  void ClearFolder() {
    for (const char* name : {kCacheDatabaseName, kCacheMarkerName, kCacheCompactCopyName,
                             kCacheDamagedName, kDoneName}) {
      platform::DeletePath(File(name));
    }
  }
  void MakeOldState() {
    ClearFolder();
    std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
    for (int n = 1; n <= 4; ++n) AddPage(*database, MakePage(n, 2500 * n));
    database->RemoveObject(database->FindPageRecord(MakePage(2, 0).Key()).get(), 0);
    database->CloseStore();
  }
  std::map<std::string, std::string> SnapshotOfFolder(bool* recreated) {
    gEvents.clear();
    std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
    *recreated = gEvents == std::vector<int>{kEngineEventCacheRecreated};
    EXPECT_TRUE(gEvents.empty() || *recreated);
    std::map<std::string, std::string> pages;
    try {
      pages = Snapshot(*database);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a record cannot be read: " << e.what();
    }
    database->CloseStore();
    return pages;
  }

  // Runs `scenario` (in a fresh database object over the old state) in a
  // child ended at the 1st, 2nd, ... counted call until one runs to its end.
  void CrashLoop(const std::function<void(CCacheEnvironment&)>& scenario) {
    MakeOldState();
    bool recreated = false;
    const auto old_state = SnapshotOfFolder(&recreated);
    ASSERT_FALSE(recreated);
    MakeOldState();
    scenario(m_env);
    const auto new_state = SnapshotOfFolder(&recreated);
    ASSERT_FALSE(recreated);
    int outcomes[3] = {};  // old, new, recreated
    bool finished_new = false;
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE(n);
      MakeOldState();
      EXPECT_EXIT(
          {
            CTraceScope trace(m_env.Folder());
            gCrashAt = n;
            scenario(m_env);
            gCrashAt = 0;
            platform::WriteFileForTesting(File(kDoneName), "done");
            std::_Exit(kChildExit);
          },
          ::testing::ExitedWithCode(kChildExit), "");
      const bool done = !platform::ReadFileForTesting(File(kDoneName)).empty();
      const auto state = SnapshotOfFolder(&recreated);
      if (recreated) {
        EXPECT_TRUE(state.empty());
        ++outcomes[2];
      } else if (state == new_state) {
        ++outcomes[1];
      } else if (state == old_state) {
        ++outcomes[0];
      } else {
        ADD_FAILURE() << "neither the old nor the new state";
      }
      if (done) finished_new = state == new_state && !recreated;
      if (done || HasFailure() || n > 2000) break;
    }
    // Every call of the scenario comes after its marker is durable, so a
    // crash anywhere before the marker's unlink sends the file to recovery.
    EXPECT_GT(outcomes[2], 0);
    EXPECT_TRUE(finished_new);
    RecordProperty("crash_points", n);
  }

  CCacheEnvironment m_env;
};

void CommitScenario(CCacheEnvironment& env) {
  std::unique_ptr<CCacheDatabase> database = env.OpenDatabase();
  database->FindPageRecord(MakePage(1, 0).Key())->SetTitle("changed");
  database->RemoveObject(database->FindPageRecord(MakePage(3, 0).Key()).get(), 0);
  AddPage(*database, MakePage(5, 9000));
  database->Commit(0, 1, nullptr);
  database->CloseStore();
}

void PurgeScenario(CCacheEnvironment& env) {
  std::unique_ptr<CCacheDatabase> database = env.OpenDatabase();
  database->Purge(0);
  database->CloseStore();
}

void CompactionScenario(CCacheEnvironment& env) {
  std::unique_ptr<CCacheDatabase> database = env.OpenDatabase();
  Snapshot(*database);  // every record in memory for the copy
  env.Preferences().m_compactDBOnExit = 1;
  env.Preferences().m_useFastCompaction = 1;
  database->CompactOnClose();
  database->CloseStore();
  env.Preferences().m_compactDBOnExit = 0;
  env.Preferences().m_useFastCompaction = 0;
}

TEST_F(CCacheDatabaseCrashTest, TraceOfACommit) {
  MakeOldState();
  CTraceScope trace(m_env.Folder());
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  for (int n = 10; n < 13; ++n) {
    AddPage(*database, MakePage(n, 4000));
    database->Commit(0, 1, nullptr);
  }
  database->CloseStore();
  ExpectMarkedWrites(kCacheDatabaseName);
  ASSERT_FALSE(gTrace.empty());
  EXPECT_EQ(gTrace.back(), "fsync:<folder>") << "the clean close reaches the disk";
}

TEST_F(CCacheDatabaseCrashTest, TraceOfAPurgeAndACompaction) {
  struct Case {
    const char* name;
    void (*scenario)(CCacheEnvironment&);
  };
  for (const Case& c : {Case{"purge", &PurgeScenario}, Case{"compaction", &CompactionScenario}}) {
    SCOPED_TRACE(c.name);
    MakeOldState();
    {
      CTraceScope trace(m_env.Folder());
      c.scenario(m_env);
    }
    ExpectMarkedWrites(kCacheDatabaseName);
    if (c.scenario == &CompactionScenario) {
      // The copy is written and synced, then replaces the file in one rename
      // that the folder's fsync makes durable, all under the marker.
      const size_t rename = IndexOf("rename:VT.database.tmp>VT.database");
      ASSERT_NE(rename, std::string::npos) << TraceText();
      EXPECT_LT(IndexOf("fsync:VT.database.tmp"), rename);
      EXPECT_LT(IndexOf("fsync:<folder>", rename), IndexOf("unlink:VT.Commiting", rename));
      EXPECT_EQ(IndexOf("unlink:VT.database"), std::string::npos) << "never deleted first";
    }
  }
}

TEST_F(CCacheDatabaseCrashTest, ACrashInACommit) {
  CrashLoop(&CommitScenario);
}
TEST_F(CCacheDatabaseCrashTest, ACrashInAPurge) {
  CrashLoop(&PurgeScenario);
}
TEST_F(CCacheDatabaseCrashTest, ACrashInAFastCompaction) {
  CrashLoop(&CompactionScenario);
}

}  // namespace
