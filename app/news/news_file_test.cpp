/*
 * Checks how the raw bytes of a news response split into status, date and body, and how news.htm
 * is saved, replaced and read back. The file tests each work in a temporary folder of their own,
 * starting with NewsFilePath, whose result goes to SaveNewsFile and ReadNewsFile. What lies on
 * disk is also read through the platform's test helpers, so a save is not judged by the matching
 * read alone.
 */
#include "app/news/news_file.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/error_codes.h"
#include "foundation/http_date.h"
#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace {

TEST(NewsFileTest, SplitsResponses) {
  struct Case {
    const char* name;
    std::string bytes;
    bool parsed;
    // 0 stands for no status line. Together with parsed it tells plain body bytes (true, 0) from
    // empty input (false, 0).
    uint16_t status;
    std::string body;
  } cases[] = {
      {"a 200 with its body", "HTTP/1.0 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n<b>x</b>",
       true, 200, "<b>x</b>"},
      {"a 404", "HTTP/1.1 404 Not Found\r\n\r\ngone", true, 404, "gone"},
      // Regression: the bytes that came in with a missing status line were lost.
      {"no status line: all of it is body", "<html><body>hello</body></html>", true, 0,
       "<html><body>hello</body></html>"},
      {"nothing at all", "", false, 0, ""},
  };
  for (const Case& c : cases) {
    const CNewsResponse response = ParseNewsResponse(c.bytes);
    EXPECT_EQ(response.parsed, c.parsed) << c.name;
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
  }
  EXPECT_EQ(ParseNewsResponse(cases[0].bytes).date, ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"));
}

TEST(NewsFileTest, SavesAndReadsBack) {
  platform::ScopedTempFolder folder;
  const std::string path = NewsFilePath(folder.path());
  EXPECT_EQ(path, folder.path() + "\\news.htm");
  std::string bytes;
  // Nothing has been saved yet: a missing file is an error, not an empty document.
  EXPECT_EQ(kErrFile, ReadNewsFile(path, &bytes));
  ASSERT_EQ(0, SaveNewsFile(path, "first"));
  // The second save must replace the content whole; appending would read back as "firstsecond".
  ASSERT_EQ(0, SaveNewsFile(path, "second"));
  ASSERT_EQ(0, ReadNewsFile(path, &bytes));
  EXPECT_EQ(bytes, "second");
  EXPECT_EQ(platform::ReadFileForTesting(folder.Join("news.htm")), "second");
}

// Regression: a failed save left a truncated news.htm behind.
TEST(NewsFileTest, FailedSaveKeepsTheOldFile) {
  platform::ScopedTempFolder folder;
  const std::string path = NewsFilePath(folder.path());
  ASSERT_EQ(0, SaveNewsFile(path, "the old news"));
  const platform::FileFaultInjector::Call calls[] = {platform::FileFaultInjector::kWrite,
                                                     platform::FileFaultInjector::kFsync,
                                                     platform::FileFaultInjector::kRename};
  for (const auto call : calls) {
    // Declared inside the loop, so each pass fails one step only and the injector is gone before
    // the files are read below.
    platform::FileFaultInjector faults;
    faults.Fail(call, 1, ENOSPC);
    EXPECT_EQ(kErrFile, SaveNewsFile(path, "the new news, cut off")) << call;
  }
  EXPECT_EQ(platform::ReadFileForTesting(folder.Join("news.htm")), "the old news");
  // The second argument comes back when there is no such file: a failed save must leave no
  // temporary file either.
  EXPECT_EQ(platform::ReadFileForTesting(folder.Join("news.htm.tmp"), "missing"), "missing");
}

TEST(NewsFileTest, ReadsAtMostTheCap) {
  platform::ScopedTempFolder folder;
  // 100 bytes over the cap: the read still answers 0 and keeps only the first kMaxNewsFileSize
  // bytes.
  platform::WriteFileForTesting(folder.Join("news.htm"), std::string(kMaxNewsFileSize + 100, 'x'));
  std::string bytes;
  ASSERT_EQ(0, ReadNewsFile(NewsFilePath(folder.path()), &bytes));
  EXPECT_EQ(bytes.size(), kMaxNewsFileSize);
}

}  // namespace
