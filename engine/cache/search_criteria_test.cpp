/*
 * Checks the query parser by itself, then whole searches against a running content cache. The
 * fixture starts a cache in its folder for each test; AddPages stores records with a small HTTP
 * reply as their content, and Search runs SearchCache and returns the URLs found. Both hand their
 * work to RunOnStoreThreads, because SearchCache needs a framework thread with a port.
 */
#include "engine/cache/search_criteria.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/cache/content_cache.h"
#include "engine/cache/ravelquist_timer.h"
#include "engine/cache/store_threads_test_util.h"
#include "foundation/messaging.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/file_faults.h"

namespace {

// The printer puts brackets round nested groups, so the text shows the shape of the parsed tree.
TEST(CSearchQueryTest, ParsesLeftToRightAndPrintsBack) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // AND and OR have equal rank and group from the left, so "a OR b c" becomes (a OR b) AND c, with
  // AND supplied between bare words. An operator counts only as a whole word with something after
  // it: "ANDROID" and a final "AND" are terms. Quotes may open inside a word and keep the blank,
  // so ca"t d"og is one term. A stray closing bracket is dropped and a missing one is supplied.
  const Case cases[] = {
      {"a OR b c", "(\"a\" OR \"b\") AND \"c\""},
      {"ANDROID", "\"ANDROID\""},
      {"ORANGE or pear", "\"ORANGE\" OR \"pear\""},
      {"a b", "\"a\" AND \"b\""},
      {"a and b", "\"a\" AND \"b\""},
      {"a AND", "\"a\" AND \"AND\""},
      {"a b c d", "(\"a\" AND \"b\") AND (\"c\" AND \"d\")"},
      {"\"big cat\" dog", "\"big cat\" AND \"dog\""},
      {"\"a)b\"", "\"a)b\""},
      {"ca\"t d\"og", "\"cat dog\""},
      {"x (a OR b)", "\"x\" AND (\"a\" OR \"b\")"},
      {"(a OR b", "\"a\" OR \"b\""},
      {"a ) b", "\"a\" AND \"b\""},
      {")) a", "\"a\""},
      {"(a b c) d", "((\"a\" AND \"b\") AND \"c\") AND \"d\""},
      {")", ""},
      {"", ""},
      {"  \t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CQueryPrinter(c.text).Format(), c.printed);
  }
}

// A stored page of the fixture.
struct Stored {
  const char* url;
  uint8_t type;
  std::string body;
  uint32_t last_access;
};

class CSearchCacheTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    CacheStoreThreadsTest::SetUp();
    // Taken out before the cache starts, so that the refresh timer, which fires at the first pass,
    // has no scan to run during a test.
    m_oldScan = CRavelquistTimer::SetScanFunction(nullptr);
    // Starts at -1, so a start that never ran fails the assertion too.
    int started = -1;
    RunOnStoreThreads({[&] { started = CContentCache::Start(m_folder.path()); }});
    ASSERT_EQ(0, started);
  }
  void TearDown() override {
    // The cache stops before the old scan function returns, so its timer cannot call that function
    // in between.
    RunOnStoreThreads({[] { CContentCache::Stop(); }});
    CRavelquistTimer::SetScanFunction(m_oldScan);
    CacheStoreThreadsTest::TearDown();
  }

  void AddPages(const std::vector<Stored>& pages) {
    RunOnStoreThreads({[&] {
      CCacheDatabase& database = *gCacheDatabase;
      gOdbCurrentStore = &database;
      for (const Stored& page : pages) {
        COdbRefPtr<CURDatabaseContent> record = NewPageRecord();
        record->SetURL(page.url);
        record->SetTitle("title");
        record->SetKey(Crc32String(page.url));
        record->SetContentType(page.type);
        record->SetValid(true);
        database.AddObject(record.get(), 0, 0);
        // ContainsTerm parses a reply head before it searches, so the content needs one ahead of
        // the body.
        const std::string content = std::string("HTTP/1.0 200 OK\r\n\r\n") + page.body;
        std::unique_ptr<COdbSequenceCursor> cursor =
            COdbSequenceCursor::New(&record->Content(), true);
        cursor->Seek(0x7FFFFFFF);
        // Appended in pieces of at most 1460 bytes. A body of 300005 bytes with its 19-byte head
        // makes 300024: 205 full pieces and a last one of 724.
        for (size_t at = 0; at < content.size(); at += 1460) {
          const size_t n = std::min<size_t>(1460, content.size() - at);
          cursor->Append(static_cast<int32_t>(n), content.data() + at);
        }
        record->SetSize(static_cast<uint32_t>(content.size()));
        record->SetLastAccess(page.last_access);
      }
    }});
  }

  // The URLs that a search finds, sorted; `rc` gets SearchCache's answer.
  std::vector<std::string> Search(const char* text, int32_t mode = 0, int32_t date = 0,
                                  int* rc = nullptr) {
    std::vector<std::string> urls;
    RunOnStoreThreads({[&] {
      // SearchCallback is a plain function pointer, so the lambda can capture nothing and gets the
      // vector through the context argument.
      const int answer = SearchCache(
          text, mode, date,
          [](const char* url, const char*, int32_t, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(url);
          },
          &urls);
      if (rc != nullptr) *rc = answer;
    }});
    // Sorted so that the tests do not depend on the order in which the walk meets the records.
    std::sort(urls.begin(), urls.end());
    return urls;
  }

  CRavelquistTimer::ScanFunction m_oldScan = nullptr;
};

// Any value but 0 would do for the tests without a date: a last access of 0 shuts a page out in
// every mode.
constexpr uint32_t kServed = 1000000000u;

TEST_F(CSearchCacheTest, MatchesTermsWithinOneRunOfTextOrInTheURL) {
  // The second page holds the same words as the first but has a type that is not searched, so only
  // its URL can match.
  AddPages({
      {"http://one.example/a.html", 2,
       "<html><title>Cats</title><body>The big <b>cat</b>ch sat on a mat\xFF here</body>", kServed},
      {"http://two.example/photo.jpg", 3, "cat sat on a mat", kServed},
      {"http://three.example/", 1, "caf\xC3\xA9 au lait", kServed},
  });
  const std::string one = "http://one.example/a.html";
  const std::string two = "http://two.example/photo.jpg";
  const std::string three = "http://three.example/";
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // Each term is tested by itself, so the parts of an AND may match in different places: "example
  // cats" takes "example" from the URL and "cats" from the title. A quoted phrase must appear in
  // the order given. The last two bytes of "caf\xC3\x89" are the capital of the stored letter, and
  // they do not match because only ASCII case is folded.
  const Case cases[] = {
      {"cat", {one}},                      // the JPEG's body is not read
      {"catch", {}},                       // split by a tag
      {"\"sat on\"", {one}},
      {"\"on sat\"", {}},
      {"photo", {two}},                    // by its URL
      {"MAT\xFF", {one}},                  // 0xFF is an ordinary byte
      {"CAF\xC3\xA9", {three}},            // ASCII folded, other bytes as they are
      {"caf\xC3\x89", {}},
      {"one OR two", {one, two}},
      {"example cats", {one}},             // the title text is body text too
      {"lait (one OR three)", {three}},
      {"", {one, three, two}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> expected = c.found;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Search(c.query), expected);
  }
}

TEST_F(CSearchCacheTest, DateModesIncludeBothEndsOfTheDayAndNeverAPageNeverServed) {
  const int32_t day = 1000000000;
  // The pages sit on the edges: one second before the day, its first second, its inclusive end,
  // and one second past that. The last page has no access time and appears in no row, not even for
  // mode 0.
  AddPages({
      {"http://before.example/", 2, "x", day - 1},
      {"http://start.example/", 2, "x", day},
      {"http://end.example/", 2, "x", day + kSecondsPerDay},
      {"http://after.example/", 2, "x", day + kSecondsPerDay + 1},
      {"http://never.example/", 2, "x", 0},
  });
  struct Case {
    int32_t mode;
    std::vector<std::string> found;
  };
  // These lists are written in sorted order, as Search returns them; the loop does not sort them.
  const Case cases[] = {
      {kSearchBefore, {"http://before.example/"}},
      {kSearchOnDay, {"http://end.example/", "http://start.example/"}},
      {kSearchAfter, {"http://after.example/"}},
      {0,
       {"http://after.example/", "http://before.example/", "http://end.example/",
        "http://start.example/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(Search("example", c.mode, day), c.found);
  }
}

TEST_F(CSearchCacheTest, ASearchEndsWhenTheWalkMeetsAnUnreadableRecord) {
  // A store error in the walk left the asking thread waiting for ever.
  // Bodies larger than the store's buffers: the walk reads the file.
  const std::string body = std::string(300000, 'x') + " word";
  // The word stands at the very end and in neither URL, so a hit needs the whole body read.
  AddPages({{"http://one.example/", 2, body, kServed}, {"http://two.example/", 2, body, kServed}});
  RunOnStoreThreads({[] { CContentCache::Stop(); }});
  // Made before the open: the filter follows the descriptors it opens.
  platform::FileFaultInjector faults;
  faults.SetPathFilter(kCacheDatabaseName);
  int started = -1;
  RunOnStoreThreads({[&] { started = CContentCache::Start(m_folder.path()); }});
  ASSERT_EQ(0, started);
  // Switched on only after the start, which has to read the database file itself.
  faults.FailAll(platform::FileFaultInjector::kRead, EIO);
  int rc = -1;
  EXPECT_EQ(Search("word", 0, 0, &rc), std::vector<std::string>{});
  // SearchCache answers 0 only on receiving M_TERMINATE, so this shows that the failed walk still
  // ended the wait.
  EXPECT_EQ(rc, 0);
  // Shows that the search did reach the failing reads, so the empty result is not due to something
  // else.
  EXPECT_GT(faults.CallCount(platform::FileFaultInjector::kRead), 0);
  faults.Clear();
  // With reads working again both pages are found, so the failed walk left the cache thread and
  // the records usable.
  EXPECT_EQ(Search("word").size(), 2u);
}

}  // namespace
