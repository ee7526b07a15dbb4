/*
 * Exercises path building and the basic disk-file calls. The tests that touch the disk each work
 * in a temporary folder of their own, so none depends on files another left. CreateNewFile,
 * FileExists and DeleteDiskFile are checked by error code, RenameFile and ReplaceFile by a plain 0
 * or -1.
 */
#include "foundation/file_ops.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/test_util.h"
#include "platform/test_folders.h"

namespace {

// The fallback text tells a missing file from an empty one.
std::string Contents(const std::string& path) { return platform::ReadFileForTesting(path, "<none>"); }

TEST(FileOpsTest, MakePathPutsOneBackslashAndCutsNothing) {
  EXPECT_EQ("folder\\VT.database", MakePath("folder", "VT.database"));
  std::string long_folder(600, 'f');
  std::string out;
  MakePath(long_folder, &out, "VT.database.tmp");
  // 600 folder characters, one backslash and the 15 of the name make 616, far beyond the 260 of
  // MAX_PATH.
  EXPECT_EQ(600u + 1 + 15, out.size());
}

TEST(FileOpsTest, CreateNewFileTwice) {
  platform::ScopedTempFolder dir;
  std::string marker = MakePath(dir.path(), "VT.Commiting");
  EXPECT_VT_ERROR(kErrFile, FileExists(marker));
  EXPECT_VT_OK(CreateNewFile(marker));
  EXPECT_VT_ERROR(kErrFile, CreateNewFile(marker));
  EXPECT_VT_OK(FileExists(marker));
  EXPECT_VT_ERROR(kErrFile, FileExists(dir.path())) << "a folder is no file";
  EXPECT_VT_OK(DeleteDiskFile(marker));
  EXPECT_VT_ERROR(kErrFile, DeleteDiskFile(marker));
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_VT_ERROR(kErrFile, CreateNewFile(MakePath(dir.Join("no-such-folder"), "x")));
}

TEST(FileOpsTest, RenameFileNeverReplacesButReplaceFileDoes) {
  platform::ScopedTempFolder dir;
  std::ofstream(dir.Join("a")) << "A";
  std::ofstream(dir.Join("b")) << "B";
  EXPECT_EQ(-1, RenameFile(MakePath(dir.path(), "a"), MakePath(dir.path(), "b")));
  EXPECT_EQ("A", Contents(dir.Join("a")));
  EXPECT_EQ("B", Contents(dir.Join("b")));
  EXPECT_EQ(0, RenameFile(MakePath(dir.path(), "a"), MakePath(dir.path(), "c")));
  EXPECT_EQ("A", Contents(dir.Join("c")));
  // This time the source is missing, since "a" became "c" above; the target name is free.
  EXPECT_EQ(-1, RenameFile(MakePath(dir.path(), "a"), MakePath(dir.path(), "d")));
  EXPECT_EQ(0, ReplaceFile(MakePath(dir.path(), "c"), MakePath(dir.path(), "b")));
  EXPECT_EQ("A", Contents(dir.Join("b")));
  EXPECT_EQ("<none>", Contents(dir.Join("c")));
}

}  // namespace
