/*
 * Appends lines to a prefs.js in a temporary folder and checks both the return code and the bytes
 * left on disk. A test writes the starting text, builds a CPrefsFile on the path and calls
 * AppendLines, whose optional second argument is shown the text that was read before the file is
 * replaced. A hook that runs just before the replacement plays a browser writing at the same
 * moment, and a fault injector makes calls on the temporary file fail. OnlyPrefsJsLeft then looks
 * for a leftover temporary file.
 */
#include "setuptool/prefs_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace {

using platform::ReadFileForTesting;
using platform::WriteFileForTesting;

class PrefsFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return m_folder.Join("prefs.js"); }
  // No temporary file was left behind.
  bool OnlyPrefsJsLeft() const {
    // Only ENOENT proves that the file is absent; success or another error, such as a refused
    // lookup, fails the check.
    bool exists = false;
    return platform::GetPathStatus(Path() + ".lumbra-tmp", &exists, nullptr) == ENOENT;
  }
  platform::ScopedTempFolder m_folder;
};

// An appended line glued onto a last line that had no LF.
TEST_F(PrefsFileTest, AppendsEachLineWithOneLineFeed) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* after;
  } cases[] = {
      {"no file yet", nullptr, "a\nb\n"},
      {"empty file", "", "a\nb\n"},
      {"last line with LF", "x\n", "x\na\nb\n"},
      {"last line without LF gets one first", "x", "x\na\nb\n"},
      {"CR LF file", "x\r\ny\r\n", "x\r\ny\r\na\nb\n"},
  };
  for (const Case& c : cases) {
    // The folder is shared by the cases, so the file of the case before must go, or the null case
    // would find one.
    platform::DeletePath(Path());
    if (c.before) WriteFileForTesting(Path(), c.before);
    CPrefsFile prefs(Path());
    ASSERT_EQ(0, prefs.AppendLines({"a", "b"}, nullptr)) << c.name;
    EXPECT_EQ(c.after, ReadFileForTesting(Path(), "<none>")) << c.name;
    // The copy in memory must follow the append too, not stay at the text that was read.
    EXPECT_EQ(c.after, prefs.contents()) << c.name;
    EXPECT_TRUE(OnlyPrefsJsLeft()) << c.name;
  }
}

TEST_F(PrefsFileTest, ReplacesThroughASymbolicLinkAndKeepsTheMode) {
  // The target lives in a folder of its own: if the rename replaced the link instead, this file
  // would still hold "x\n" and the test would fail.
  platform::ScopedTempFolder elsewhere;
  std::string target = elsewhere.Join("real-prefs.js");
  WriteFileForTesting(target, "x\n");
  namespace fs = std::filesystem;
  // 0604 lets others read but not the group, which the usual umasks do not produce, so finding it
  // afterwards shows that the mode was carried over.
  fs::permissions(target, fs::perms(0604));
  fs::create_symlink(target, Path());

  CPrefsFile prefs(Path());
  ASSERT_EQ(0, prefs.AppendLines({"a"}, nullptr));
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_EQ("x\na\n", ReadFileForTesting(target));
  EXPECT_EQ(fs::perms(0604), fs::status(target).permissions());
}

// A browser that rewrote prefs.js between our read and our rename had its
// rewrite replaced by our older copy.
TEST_F(PrefsFileTest, ARewriteBetweenReadAndRenameIsNotLost) {
  WriteFileForTesting(Path(), "x\n");
  CPrefsFile prefs(Path());
  int rewrites = 0;
  // Only the first attempt is disturbed; the second finds the file as it read it and goes through.
  prefs.SetBeforeReplaceForTesting([&] {
    if (rewrites++ == 0) WriteFileForTesting(Path(), "x\nbrowser\n");
  });
  std::vector<std::string> seen;
  ASSERT_EQ(0, prefs.AppendLines({"a"}, [&](const std::string& contents) {
    seen.push_back(contents);
    return 0;
  }));
  EXPECT_EQ("x\nbrowser\na\n", ReadFileForTesting(Path()));
  // The reader runs once for each attempt, with the text of that attempt, so a decision it takes
  // is never based on the outdated copy.
  EXPECT_EQ((std::vector<std::string>{"x\n", "x\nbrowser\n"}), seen);
  EXPECT_TRUE(OnlyPrefsJsLeft());
}

TEST_F(PrefsFileTest, AFileThatKeepsChangingIsLeftAsTheBrowserWroteIt) {
  WriteFileForTesting(Path(), "x\n");
  CPrefsFile prefs(Path());
  int rewrites = 0;
  // The growing number makes every rewrite differ from the one before, so no attempt can find the
  // text it has read.
  prefs.SetBeforeReplaceForTesting(
      [&] { WriteFileForTesting(Path(), "x\n" + std::to_string(++rewrites) + "\n"); });
  EXPECT_EQ(CPrefsFile::kKeptChanging, prefs.AppendLines({"a"}, nullptr));
  EXPECT_EQ(CPrefsFile::kAttempts, rewrites);
  // The third rewrite is the last one, which also ties this text to kAttempts being 3; the line
  // "a" must not appear.
  EXPECT_EQ("x\n3\n", ReadFileForTesting(Path()));
  EXPECT_TRUE(OnlyPrefsJsLeft());
}

TEST_F(PrefsFileTest, FailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    platform::FileFaultInjector::Call call;
    int error;
  } cases[] = {
      // A profile folder that may not be written to.
      {"temporary file refused", platform::FileFaultInjector::kOpen, EACCES},
      {"disk full", platform::FileFaultInjector::kWrite, ENOSPC},
      {"fsync fails", platform::FileFaultInjector::kFsync, EIO},
      {"rename fails", platform::FileFaultInjector::kRename, EIO},
  };
  for (const Case& c : cases) {
    WriteFileForTesting(Path(), "x\n");
    CPrefsFile prefs(Path());
    int rc;
    {
      // The inner braces end the injector's life before the file is read back below.
      platform::FileFaultInjector faults;
      // Faults are limited to the temporary file, so reading prefs.js itself still works and the
      // failure comes from the step under test.
      faults.SetPathFilter(".lumbra-tmp");
      faults.FailAll(c.call, c.error);
      rc = prefs.AppendLines({"a"}, nullptr);
    }
    EXPECT_EQ(c.error, rc) << c.name;
    EXPECT_EQ("x\n", ReadFileForTesting(Path())) << c.name;
    EXPECT_TRUE(OnlyPrefsJsLeft()) << c.name;
  }
}

TEST_F(PrefsFileTest, TheReaderCanStopTheAppend) {
  WriteFileForTesting(Path(), "x\n");
  CPrefsFile prefs(Path());
  // A nonzero answer from the reader becomes the result of AppendLines, and nothing is written.
  EXPECT_EQ(EIO, prefs.AppendLines({"a"}, [](const std::string&) { return EIO; }));
  EXPECT_EQ("x\n", ReadFileForTesting(Path()));
}

TEST_F(PrefsFileTest, AnOversizedOrMissingFolderIsAnError) {
  // One byte over the limit is the smallest size that must be refused.
  WriteFileForTesting(Path(), std::string(CPrefsFile::kMaxBytes + 1, 'x'));
  CPrefsFile big(Path());
  EXPECT_EQ(EFBIG, big.Read());
  EXPECT_EQ(EFBIG, big.AppendLines({"a"}, nullptr));
  // A missing file counts as empty, but a missing folder does not: the temporary file has no place
  // to go, and ENOENT comes back.
  CPrefsFile nowhere(m_folder.Join("missing/prefs.js"));
  EXPECT_EQ(ENOENT, nowhere.AppendLines({"a"}, nullptr));
}

}  // namespace
