/*
 * Tests the cache decisions at two levels. CDecisionsTest works on a record held in memory and a
 * scripted fetch, with real preferences and statistics behind the global pointers, and runs tables
 * of cases for the expiry time, the order of the tests on a stored copy and the checks after a
 * fetch. CSendFromCacheTest needs content that can be read back, so it stores pages in a database
 * and sends them from store threads to a consumer that records what arrives. Trace texts are
 * compared whole, and counters by their change.
 */
#include "engine/cache/cache_decisions.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/cache/content_writer.h"
#include "engine/cache/expiry.h"
#include "engine/cache/recording_consumer_test_util.h"
#include "engine/cache/store_threads_test_util.h"
#include "engine/cache/ur_content.h"
#include "engine/http/http_header_table.h"
#include "engine/http/http_request.h"
#include "engine/prefs/preferences.h"
#include "engine/stats/statistics.h"
#include "foundation/http_date.h"
#include "foundation/stream_string.h"
#include "foundation/test_util.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/test_folders.h"

namespace {

constexpr char kURL[] = "http://host.example/a.html";

// A trace sink that keeps every line (StreamPrintf opens the stream before
// each line, which would empty a plain string).
class CTraceForTesting final : public CStreamString {
 public:
  void Open() override {}
  std::string Text() const { return std::string(View()); }
};

// A page record in memory only: the decisions read its fields.
class CFakeContent final : public CURContent {
 public:
  bool Store() override { return true; }
  bool IsStored() override { return m_stored; }
  void AddRef() override {}
  void Release() override {}
  void SetHits(int32_t) override {}
  void Touch() override {}
  int32_t GetHits() override { return 0; }
  void RemoveContent() override {}
  void Discard() override {}
  const char* GetURL() override { return m_url.c_str(); }
  void SetURL(const char* url) override { m_url = url; }
  const char* GetTitle() override { return ""; }
  void SetTitle(const char*) override {}
  const char* GetCookie() override { return m_cookie.c_str(); }
  void SetCookie(const char* cookie) override { m_cookie = cookie; }
  const char* GetAgent() override { return m_agent.c_str(); }
  void SetAgent(const char* agent) override { m_agent = agent; }

  bool m_stored = true;
  std::string m_url = kURL;
  std::string m_cookie;
  std::string m_agent = "Agent/1";
};

class CDecisionsTest : public ::testing::Test {
 protected:
  // The code under test reaches preferences and statistics through the globals, so both must be in
  // place before a test body runs.
  void SetUp() override {
    m_prefs = std::make_unique<CPreferences>(CPreferences::kKeyPath);
    gPreferences = m_prefs.get();
    m_statistics = std::make_unique<CStatistics>(m_folder.path());
    gStatistics = m_statistics.get();
  }
  // The globals are cleared while their objects still exist; the members are destroyed only after
  // this returns.
  void TearDown() override {
    gStatistics = nullptr;
    gPreferences = nullptr;
  }
  // The registry and the folder are declared first and so are destroyed last, after the
  // preferences and statistics created on top of them.
  platform::ScopedRegistryForTesting m_registry;
  platform::ScopedTempFolder m_folder;
  std::unique_ptr<CPreferences> m_prefs;
  std::unique_ptr<CStatistics> m_statistics;
};

// Without a rule or an explicit expiry, a page lives a tenth of its age at the fetch, but at least
// the minimum life. Modified 100000 seconds before the fetch, it lives 10000 seconds; modified
// 1000 seconds before, a tenth is only 100, so the minimum of 3600 applies. The later rows cover
// what overrides this: an explicit expiry, a minimum of 0, and a rule for the URL, which wins even
// over an explicit expiry.
TEST_F(CDecisionsTest, ExpiryTimes) {
  constexpr uint32_t t = 1000000000u;
  constexpr uint32_t now = t + 50;
  // The last three rows add up to more than 32 bits hold and must stop at kNeverExpires instead of
  // wrapping to an early time. For example, t plus 0xFFFFFFF0 would wrap to t - 16, a time already
  // past.
  struct Case {
    const char* name;
    uint32_t min_life;
    uint32_t fetched;
    uint32_t last_modified;
    uint32_t explicit_expiry;
    const char* rule;  // null: no rule; else "time"
    int32_t rule_time;
    uint32_t expiry;
  } cases[] = {
      {"a tenth of the age", 3600, t, t - 100000, 0, nullptr, 0, t + 10000},
      {"at least the minimum life", 3600, t, t - 1000, 0, nullptr, 0, t + 3600},
      {"no Last-Modified counts as age 0", 3600, t, 0, 0, nullptr, 0, t + 3600},
      {"Last-Modified after the fetch", 3600, t, t + 5000, 0, nullptr, 0, t + 3600},
      {"explicit expiry wins", 3600, t, t - 100000, t + 7, nullptr, 0, t + 7},
      {"minimum 0 without expiry: at once", 0, t, t - 100000, 0, nullptr, 0, 0},
      {"minimum 0 with expiry", 0, t, t - 100000, t + 99, nullptr, 0, t + 99},
      {"rule -1 never", 3600, t, t - 100000, t + 7, kURL, -1, kNeverExpires},
      {"rule without a time: at the fetch", 3600, t, t - 100000, 0, kURL, 0, t},
      {"rule time", 0, t, 0, 0, kURL, 600, t + 600},
      {"fetch time in the future counts from now", 3600, now + 9000, 0, 0, nullptr, 0,
       now + 3600},
      {"sum of the minimum at the top", 0xFFFFFFF0u, t, 0, 0, nullptr, 0, kNeverExpires},
      {"sum of the age at the top", 1, 0xFFFFFF00u, 1, 0, nullptr, 0, kNeverExpires},
      {"sum of the rule at the top", 0, 0xF0000001u, 0, 0, kURL, 0x7FFFFFFF, kNeverExpires},
  };
  for (const Case& c : cases) {
    // The preferences are shared by all rows, so the rule of an earlier row has to go first.
    m_prefs->RemoveAll();
    if (c.rule != nullptr) m_prefs->AddRule(new CURLRule(c.rule, c.rule_time, true));
    m_prefs->m_minimumCacheLife = c.min_life;
    CFakeContent record;
    record.SetFetchTime(c.fetched);
    record.SetLastModified(c.last_modified);
    record.SetExplicitExpiry(c.explicit_expiry);
    // Two rows fetch near the top of the 32-bit range. Against the ordinary now they would count
    // as fetched in the future and be computed from now, and their sums would not overflow, so
    // they get a clock close to the top.
    const uint32_t at = c.fetched > 0xF0000000u ? 0xFFFFFFF0u : now;
    EXPECT_EQ(c.expiry, GetExpiryTime(record, m_prefs.get(), at)) << c.name;
  }
}

// The rows that fail early also break later tests: the first has a wrong cookie, a wrong agent and
// a record neither valid nor stored, yet only the cookie line may appear. This pins the order as
// well as each answer. The conditional answer stays 0 until the integrity test has passed, so the
// expired row is the one that answers 0 with conditional 1.
TEST_F(CDecisionsTest, CanUseCachedCopyOrderAndTraceTexts) {
  const uint32_t now = static_cast<uint32_t>(GmtNow());
  struct Case {
    const char* name;
    const char* cookie;         // the request's
    const char* agent;          // the request's
    uint8_t type;
    const char* stored_agent;
    bool valid, writing, stored;
    uint32_t fetched;
    int answer;
    int conditional;
    std::string trace;
  } cases[] = {
      {"cookie first", "b=2", "Other/2", kContentHTML, "Agent/1", false, false, false, now, 0, 0,
       kTraceCookieMismatch},
      {"agent", "", "Other/2", kContentHTML, "Agent/1", false, false, false, now, 0, 0,
       "Use cached copy FAILED because cached agent 'Agent/1' didn't match request agent "
       "'Other/2'\n"},
      {"GIF skips the agent", "", "Other/2", kContentGIF, "Agent/1", false, false, true, now, 0,
       0, kTraceCorrupt},
      {"JPEG skips the agent", "", "Other/2", kContentJPEG, "Agent/1", true, false, false, now,
       0, 0, kTraceCorrupt},
      {"USERFETCH skips the agent", "", "Other/2", kContentHTML, "USERFETCH", true, false, true,
       now, 1, 1, kTraceSucceeded},
      {"not valid", "", "Agent/1", kContentHTML, "Agent/1", false, false, true, now, 0, 0,
       kTraceCorrupt},
      {"being written counts as valid", "", "Agent/1", kContentHTML, "Agent/1", false, true,
       true, now, 1, 1, kTraceSucceeded},
      {"expired", "", "Agent/1", kContentHTML, "Agent/1", true, false, true, now - 7200, 0, 1,
       kTraceExpired},
      {"succeeded", "", "Agent/1", kContentHTML, "Agent/1", true, false, true, now, 1, 1,
       kTraceSucceeded},
  };
  // With Last-Modified equal to the fetch time the age is 0, so each page lives exactly 3600
  // seconds. The expired row, fetched 7200 seconds ago, ran out 3600 seconds ago; the rows fetched
  // now have an hour left.
  m_prefs->m_minimumCacheLife = 3600;
  for (const Case& c : cases) {
    CFakeContent record;
    // Only the first case's request has a cookie, which differs from "a=1".
    record.m_cookie = *c.cookie != '\0' ? "a=1" : "";
    record.m_agent = c.stored_agent;
    record.SetContentType(c.type);
    record.SetValid(c.valid);
    record.SetWriting(c.writing);
    record.m_stored = c.stored;
    record.SetFetchTime(c.fetched);
    record.SetLastModified(c.fetched);
    CHTTPRequest request;
    request.m_cookie = CStreamString(c.cookie);
    request.m_userAgent = CStreamString(c.agent);
    CTraceForTesting trace;
    // Starts at a value the function never answers, so a path that forgot to set it would show.
    int conditional = -1;
    const uint32_t computed = m_statistics->m_computedExpiry.load();
    const uint32_t expired = m_statistics->m_expired.load();
    EXPECT_EQ(c.answer, CanUseCachedCopy(record, request, &trace, &conditional)) << c.name;
    EXPECT_EQ(c.conditional, conditional) << c.name;
    EXPECT_EQ(c.trace, trace.Text()) << c.name;
    // The records have no explicit expiry, so the computed count moves exactly when the first
    // three tests passed, which is also when conditional is 1.
    EXPECT_EQ(computed + (c.conditional == 1 ? 1 : 0), m_statistics->m_computedExpiry.load())
        << c.name;
    EXPECT_EQ(expired + (c.trace == kTraceExpired ? 1 : 0), m_statistics->m_expired.load())
        << c.name;
  }
}

TEST_F(CDecisionsTest, CookieValuesNeverReachTheTrace) {
  CFakeContent record;
  // Both values contain the same word, so one search finds either of them in the trace.
  record.m_cookie = "session=secret1";
  CHTTPRequest request;
  request.m_cookie = CStreamString("session=secret2");
  request.m_userAgent = CStreamString("Agent/1");
  CTraceForTesting trace;
  int conditional = 0;
  EXPECT_EQ(0, CanUseCachedCopy(record, request, &trace, &conditional));
  // Position 0 means the trace begins with the failure text, so the search for the word below does
  // not pass on an empty trace.
  EXPECT_EQ(0u, trace.Text().find("Use cached copy FAILED because"));
  EXPECT_EQ(std::string::npos, trace.Text().find("secret"));
}

// A fetch step that sets the record as a fetch would, or throws.
class CFakeFetch final : public CRecordFetch {
 public:
  CFakeFetch(int result, uint32_t size, uint8_t type, bool throws, int* destroyed)
      : m_result(result), m_size(size), m_type(type), m_throws(throws), m_destroyed(destroyed) {}
  // Counts destructions in the test's own variable, which has to outlive the fetch.
  ~CFakeFetch() override { ++*m_destroyed; }
  int FetchIntoCache(CURContent& record, CPageConsumer*) override {
    // The record must already be marked as being written when the fetch starts.
    EXPECT_TRUE(record.IsWriting());
    // Thrown before any field is set, so whatever state the record ends in is FetchIntoRecord's
    // work.
    if (m_throws) throw std::runtime_error("store failure");
    record.SetSize(m_size);
    record.SetContentType(m_type);
    // Set even when the result is an error: the checks run only on a valid record, and it is they
    // that must withdraw it.
    record.SetValid(true);
    return m_result;
  }

 private:
  int m_result;
  uint32_t m_size;
  uint8_t m_type;
  bool m_throws;
  int* m_destroyed;
};

// The "all three" row shows that the checks do not stop at the first failure: error 1112, 200001
// bytes against 102400 and type 9 give three lines in that order. The "verified" row shows that
// 1804 is not treated as an error, so the record stays valid.
TEST_F(CDecisionsTest, FetchIntoRecordChecksAndTraces) {
  m_prefs->m_maxImageSize = 102400;
  struct Case {
    const char* name;
    int result;
    uint32_t size;
    uint8_t type;
    bool valid;
    std::string trace;
  } cases[] = {
      {"kept", 0, 5000, kContentHTML, true, kTraceLoading},
      {"verified", 1804, 5000, kContentGIF, true, kTraceLoading},
      {"error", 1111, 5000, kContentHTML, false,
       std::string(kTraceLoading) +
           "Content INVALID because an error occured (1111) while reading the network page\n"},
      {"too large", 0, 200000, kContentHTML, false,
       std::string(kTraceLoading) +
           "Content INVALID because the size of this page (200000 bytes) is larger than max "
           "size of (102400)\n"},
      {"type", 0, 10, kContentUnknown, false,
       std::string(kTraceLoading) + "Content INVALID because the content type (0) isn't cacheable\n"},
      {"all three", 1112, 200001, 9, false,
       std::string(kTraceLoading) +
           "Content INVALID because an error occured (1112) while reading the network page\n"
           "Content INVALID because the size of this page (200001 bytes) is larger than max "
           "size of (102400)\n"
           "Content INVALID because the content type (9) isn't cacheable\n"},
  };
  for (const Case& c : cases) {
    CFakeContent record;
    CHTTPRequest request;
    CTraceForTesting trace;
    int destroyed = 0;
    const uint32_t verified = m_statistics->m_verifiedByServer.load();
    // The consumer can be null because the scripted fetch ignores it and FetchIntoRecord only
    // passes it on.
    const int result = FetchIntoRecord(
        record, request, &trace, 0,
        [&] { return std::make_unique<CFakeFetch>(c.result, c.size, c.type, false, &destroyed); },
        nullptr);
    EXPECT_EQ(c.result, result) << c.name;
    // The maker's fetch has been used up and destroyed by the time the call returns.
    EXPECT_EQ(1, destroyed) << c.name;
    EXPECT_EQ(c.valid, record.IsValid()) << c.name;
    EXPECT_FALSE(record.IsWriting()) << c.name;
    EXPECT_EQ(c.trace, trace.Text()) << c.name;
    EXPECT_EQ(verified + (c.result == 1804 ? 1 : 0), m_statistics->m_verifiedByServer.load());
    // A time of 0 must leave the request unconditional.
    EXPECT_EQ(nullptr, request.m_headers.FindCode(kHeaderIfModifiedSince)) << c.name;
  }
}

// The seconds become an HTTP date in the request before the fetch runs. The null trace also takes
// the path on which no line is written.
TEST_F(CDecisionsTest, ConditionalFetchAsksIfModifiedSince) {
  CFakeContent record;
  CHTTPRequest request;
  int destroyed = 0;
  FetchIntoRecord(
      record, request, nullptr, 784111777,
      [&] { return std::make_unique<CFakeFetch>(1804, 1, kContentHTML, false, &destroyed); },
      nullptr);
  CHTTPHeaderLine* line = request.m_headers.First();
  // Stops the test here, as the next line reads through the pointer.
  ASSERT_NE(nullptr, line);
  EXPECT_EQ("If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", std::string(line->GetText().View()));
}

// Regression: a fetch that threw left the record marked as being written,
// so its partial copy passed the integrity test as a download in progress.
TEST_F(CDecisionsTest, ThrowingFetchLeavesTheRecordInvalidAndNotWritten) {
  CFakeContent record;
  // Starts out valid, so the false expected below can only come from the handling of the
  // exception.
  record.SetValid(true);
  CHTTPRequest request;
  CTraceForTesting trace;
  int destroyed = 0;
  EXPECT_THROW(FetchIntoRecord(
                   record, request, &trace, 0,
                   [&] { return std::make_unique<CFakeFetch>(0, 0, 0, true, &destroyed); },
                   nullptr),
               std::runtime_error);
  // Exactly once, although the fetch is reset by hand in the handler and its owner goes out of
  // scope afterwards.
  EXPECT_EQ(1, destroyed);
  EXPECT_FALSE(record.IsValid());
  EXPECT_FALSE(record.IsWriting());
  EXPECT_EQ(std::string(kTraceLoading) + kTraceThrew, trace.Text());
}

// Sending needs a real database record, since SendFromCache answers an error for other kinds. Each
// test therefore does its work inside RunOnStoreThreads.
class CSendFromCacheTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    CacheStoreThreadsTest::SetUp();
    OpenDatabase();
  }
  // A stored record holding `content`, its size `size`.
  COdbRefPtr<CURDatabaseContent> StoredPage(const std::string& content, uint32_t size) {
    COdbRefPtr<CURDatabaseContent> record = AddRecord(kURL);
    std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&record->Content(), true);
    // Appends blocks of at most 1460 bytes, the last one holding the rest. A head of 64 bytes with
    // a body of 30000 gives 20 full blocks and one of 864. Empty content appends nothing, which
    // leaves a record without a head.
    for (size_t at = 0; at < content.size(); at += 1460) {
      cursor->Append(static_cast<int32_t>(std::min<size_t>(1460, content.size() - at)),
                     content.data() + at);
    }
    // Set apart from the content, because the size stands for the body alone while the content
    // includes the head.
    record->SetSize(size);
    return record;
  }
};

// The stored head claims 12 bytes on purpose. As the page is finished, the reply must announce the
// record's size of 30000 instead, and the corrected line must appear once.
TEST_F(CSendFromCacheTest, StoredHeadGetsTheStoredLengthThenTheBody) {
  const std::string body = PatternBytes(30000, 7);
  RunOnStoreThreads({[&] {
    auto record = StoredPage(
        "HTTP/1.0 200 OK\r\nContent-Length: 12\r\nContent-Type: text/html\r\n\r\n" + body,
        static_cast<uint32_t>(body.size()));
    CRecordingConsumerForTesting consumer;
    const uint32_t before = gStatistics.load()->m_cacheBytes.load();
    EXPECT_EQ(0, SendFromCache(*record, &consumer));
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 30000\r\nContent-Type: text/html\r\n\r\n",
              consumer.m_head);
    EXPECT_TRUE(consumer.m_body == body) << consumer.m_body.size();
    EXPECT_EQ(0, consumer.m_flushes);  // a finished page is not flushed block by block
    // The bytes sent must show up in the statistics.
    EXPECT_LT(before, gStatistics.load()->m_cacheBytes.load());
    // The reader has let go of the record by the time the call returns; a count left behind would
    // keep FetchIntoRecord waiting.
    EXPECT_EQ(0u, record->GetReaderCount());
  }});
}

// A consumer that fails partway through the body ends the loop, but the answer stays 0: part of
// the page is already out, so the caller must not fetch and send it again.
TEST_F(CSendFromCacheTest, BrowserGoneMidwayEndsTheSendWithZero) {
  const std::string body = PatternBytes(50000, 8);
  RunOnStoreThreads({[&] {
    auto record = StoredPage("HTTP/1.0 200 OK\r\n\r\n" + body, static_cast<uint32_t>(body.size()));
    CRecordingConsumerForTesting consumer;
    consumer.m_failAfter = 20000;
    EXPECT_EQ(0, SendFromCache(*record, &consumer));
    EXPECT_LT(consumer.m_body.size(), body.size());
  }});
}

TEST_F(CSendFromCacheTest, NoHeadToReadSendsNothing) {
  // Low enough for the 40000-byte body below to outgrow it.
  m_prefs->m_maxImageSize = 20000;
  RunOnStoreThreads({[&] {
    {
      // Nothing stored at all.
      auto record = StoredPage("", 0);
      CRecordingConsumerForTesting consumer;
      // The error comes back before the consumer is touched, so the caller can still fetch the
      // page and send a whole reply.
      EXPECT_VT_ERROR(1009, SendFromCache(*record, &consumer));
      EXPECT_EQ(0, consumer.m_heads);
      record->RemoveContent();
    }
    // A page being written that outgrew "Max Image Size".
    auto record = AddRecord("http://host.example/big.html");
    CContentWriter writer(record.get());
    const std::string page = "HTTP/1.0 200 OK\r\n\r\n" + PatternBytes(40000, 9);
    for (size_t at = 0; at < page.size(); at += 1000) {
      CBuffer chain(const_cast<char*>(page.data() + at), 1000);
      writer.WriteBlock(&chain);
    }
    // Confirms the precondition: the writer has given up storing, so what follows really meets a
    // page above the limit.
    ASSERT_FALSE(writer.IsStoring());
    // Marked by hand, as FetchIntoRecord would do during a download.
    record->SetWriting(true);
    CRecordingConsumerForTesting consumer;
    EXPECT_VT_ERROR(1502, SendFromCache(*record, &consumer));
    EXPECT_EQ(0, consumer.m_heads);
    EXPECT_EQ("", consumer.m_body);
    record->SetWriting(false);
  }});
}

}  // namespace
