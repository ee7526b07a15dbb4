/*
 * Drives CPageRequest from the browser's bytes to the consumer's reply against a scripted origin
 * server, and checks both what the consumer received and what the page record holds afterwards. A
 * test queues a reply on the origin, runs the request on a store thread through the fixture, and
 * copies the record's state while the page request still holds it. It then joins the origin before
 * reading what the server was sent. Because records outlive the request, many tests first store a
 * page, then change or request it again to reach the hit, bypass and revalidation paths. The trace
 * tests run the same paths in a folder of their own and compare the file written there.
 */
#include "engine/fetch/page_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cache/store_threads_test_util.h"
#include "engine/cache/ur_content.h"
#include "engine/fetch/memory_consumer_test_util.h"
#include "engine/fetch/page_fetch.h"
#include "engine/http/http_request.h"
#include "engine/net/fake_origin_test_util.h"
#include "engine/net/net_agent.h"
#include "engine/net/net_test_util.h"
#include "foundation/chain_stream.h"
#include "foundation/crc32.h"
#include "foundation/http_date.h"
#include "foundation/message.h"
#include "foundation/messaging.h"
#include "foundation/thread.h"
#include "foundation/thread_test_util.h"
#include "platform/resolver.h"

namespace {

using net_test::CFakeOrigin;

// HtmlReply sends this date with each page, so a stored page has a Last-Modified that is not zero
// and browser dates can be set equal to it or before it.
constexpr char kLastModified[] = "Mon, 01 Jan 2024 00:00:00 GMT";

// The result is a std::string so that the text is copied out before the local buffer goes away.
std::string FormatForTest(int32_t time) {
  char buffer[kHTTPDateSize];
  return FormatHTTPDate(buffer, time, 0);
}

// What a page record holds, read while its page request still lives.
struct RecordState {
  bool present = false;
  bool valid = false;
  bool stored = false;
  uint32_t last_modified = 0;
  uint32_t explicit_expiry = 0;
  uint32_t size = 0;
  uint32_t hash = 0;
  std::string title;
  std::string cookie;
  std::string agent;
};

// Copies by value because the page request gives its record back when it is destroyed, so a test
// must not keep the pointer. A null record gives the defaults, with `present` false.
RecordState StateOf(CURContent* record) {
  RecordState state;
  if (record == nullptr) return state;
  state.present = true;
  state.valid = record->IsValid();
  state.stored = record->IsStored();
  state.last_modified = record->GetLastModified();
  state.explicit_expiry = record->GetExplicitExpiry();
  state.size = record->GetSize();
  state.hash = record->GetContentHash();
  state.title = record->GetTitle();
  state.cookie = record->GetCookie();
  state.agent = record->GetAgent();
  return state;
}

// A 200 reply with `lines` (each ending CR LF) and `body`, its length given.
std::string Reply(const std::string& lines, const std::string& body,
                  const char* status = "200 OK") {
  // The length is counted from `body`, so "gone" gives "Content-Length: 4". A reply that is to be
  // cut short, or to have no length at all, has to be written out by hand instead.
  return std::string("HTTP/1.0 ") + status + "\r\n" + lines +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string HtmlReply(const std::string& body, const std::string& more = "") {
  return Reply(
      std::string("Content-Type: text/html\r\nLast-Modified: ") + kLastModified + "\r\n" + more,
      body);
}

// Fixture that puts requests through real store threads while host names resolve through a fake
// look-up. Serve is the usual way in; ServeHere is for a caller that is already on a store thread,
// such as a test with two requests at once.
class CPageRequestTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    CacheStoreThreadsTest::SetUp();
    OpenDatabase();
    // Whether the next entry starts a fresh trace file is state of the whole process, so it is
    // reset for each test.
    CPageRequest::ResetTraceForTesting();
  }
  void TearDown() override {
    // Network agents can outlive the request that used them. They must be gone before the base
    // class takes down what they run on.
    EXPECT_TRUE(WaitUntil([] { return gNetAgents.Count() == 0; }));
    CacheStoreThreadsTest::TearDown();
  }

  // The port is the origin's own, so the URL leads to that server once the fake resolver has
  // answered for the host name.
  std::string URL(const CFakeOrigin& origin, const std::string& path) const {
    return "http://www.origin.org:" + std::to_string(origin.Port()) + path;
  }

  // Serves `browser` (the request's bytes) on a store thread into
  // `consumer`; `inspect` runs with the page request before it ends.
  int Serve(const std::string& browser, CMemoryConsumerForTesting& consumer, int user = 1,
            const std::function<void(CPageRequest&)>& inspect = {}) {
    // -1 is no result of Serve, so a job that never ran cannot pass for a success.
    int result = -1;
    // The job captures locals by reference and `result` is read right after, so this relies on the
    // call returning only when the job has ended.
    RunOnStoreThreads({[&] { result = ServeHere(browser, consumer, user, inspect); }});
    return result;
  }
  // `later`: bytes of the browser's body that arrive after the head was
  // read. `post`: a pass-through instead of Serve.
  static int ServeHere(const std::string& browser, CMemoryConsumerForTesting& consumer, int user,
                       const std::function<void(CPageRequest&)>& inspect,
                       const std::string& later = "", bool post = false) {
    CChainStream stream;
    FeedForTesting(&stream, browser, 1460);
    auto request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
    EXPECT_EQ(0, request->Parse());
    // Fed only after Parse, so these bytes cannot be in the body start that was read with the
    // head. Blocks of three bytes make the rest of the body arrive in several pieces.
    if (!later.empty()) FeedForTesting(&stream, later, 3);
    // Declared after `request` so that it is destroyed first: it keeps a bare pointer to the
    // request's m_url.
    CPageRequest page(&request->m_url, &consumer);
    const int result = post ? page.PassThrough(request.get()) : page.Serve(request.get(), user);
    // Runs before `page` leaves scope, while the record's reference and in-use count are still
    // held.
    if (inspect) inspect(page);
    return result;
  }
  // A GET of `url` with these extra lines.
  static std::string Get(const std::string& url, const std::string& lines = "",
                         const char* method = "GET") {
    return std::string(method) + " " + url + " HTTP/1.0\r\nUser-Agent: UA/1\r\n" + lines + "\r\n";
  }
  // Stores `reply` as the page of `url` (a first GET) and answers the record.
  RecordState Store(const std::string& url, CFakeOrigin& origin, const std::string& reply) {
    // The reply is queued before the request starts, since the fetch connects during Serve. The
    // record is copied through `inspect`, and a page that did not become valid fails here rather
    // than later in the calling test.
    origin.Serve(reply);
    CMemoryConsumerForTesting consumer;
    RecordState state;
    EXPECT_EQ(0, Serve(Get(url), consumer, 1,
                       [&](CPageRequest& page) { state = StateOf(page.GetRecord()); }));
    // The origin works on a thread of its own, so its fields may be touched only after the join.
    origin.Join();
    EXPECT_TRUE(state.valid);
    // The origin serves again from a clean slate.
    origin.m_request.clear();
    origin.m_requestSeen = false;
    return state;
  }
  // Runs `change` on the stored record of `url`.
  void Change(const std::string& url, const std::function<void(CURContent&)>& change) {
    // Building a page request is enough to find the record; Serve is not called, so nothing is
    // fetched or counted. The read lock and the in-use count are held while `change` runs.
    RunOnStoreThreads({[&] {
      CMemoryConsumerForTesting unused;
      CParsedURL parsed(url.c_str());
      CPageRequest page(&parsed, &unused);
      ASSERT_NE(nullptr, page.GetRecord());
      change(*page.GetRecord());
    }});
  }

  // As a member it is in place before SetUp and stays until after TearDown, so late look-ups also
  // get the fake answer.
  platform::ScopedResolverForTesting m_resolver{&net_test::FakeLookUp};
};

// Separates two outcomes that are easy to confuse: `stored` means content was written, `valid`
// means the record may serve later requests. A no-cache page and a cut body are stored but not
// valid, while a redirect becomes valid only with an Expires date in the future. In the cut case 5
// of the 100 announced bytes arrive after the 200 head has gone out, hence status 200 together
// with error 901.
TEST_F(CPageRequestTest, FetchesAreStoredOrNotAsTheResponseSays) {
  const std::string html = "<html><TITLE>First</TITLE> a <title>Second</title>b c</html>";
  const std::string future = FormatForTest(GmtNow() + 3600);
  const std::string now_date = FormatForTest(GmtNow());
  struct Case {
    const char* name;
    std::string reply;
    int result;
    // Zero for the 503 shows that its head was held back, which leaves the caller free to send an
    // error page of its own.
    uint16_t status;  // what the consumer got (0: no head)
    bool valid;
    bool stored;
  };
  const Case cases[] = {
      {"200 HTML", HtmlReply(html), 0, 200, true, true},
      {"no-cache: stored, not valid", HtmlReply(html, "Pragma: no-cache\r\n"), 0, 200, false, true},
      {"404", Reply("Content-Type: text/html\r\n", "gone", "404 Not Found"), 0, 404, false, false},
      {"302 without Expires", Reply("Location: /x\r\nContent-Type: text/html\r\n", "", "302 Found"),
       0, 302, false, false},
      {"302 with Expires",
       Reply("Location: /x\r\nContent-Type: text/html\r\nDate: " + now_date +
                 "\r\nExpires: " + future + "\r\n",
             "", "302 Found"),
       0, 302, true, true},
      {"503", Reply("", "busy", "503 Service Unavailable"), 1117, 0, false, false},
      {"a cut body",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\nshort", 901, 200,
       false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    origin.Serve(c.reply);
    CMemoryConsumerForTesting consumer;
    RecordState state;
    // Each case gets its own path, so none finds the record left by the one before.
    const std::string url = URL(origin, "/p" + std::to_string(n++) + ".html");
    EXPECT_EQ(c.result, Serve(Get(url), consumer, 1,
                              [&](CPageRequest& page) { state = StateOf(page.GetRecord()); }));
    origin.Join();
    EXPECT_EQ(c.status, consumer.m_status);
    EXPECT_EQ(c.valid, state.valid);
    EXPECT_EQ(c.stored, state.stored);
  }
}

// At namespace scope so that the hook, a lambda without captures, can reach it; atomic because the
// hook is called from store threads.
std::atomic<int> gDrops{0};

TEST_F(CPageRequestTest, HtmlPageKeepsItsTitleHashAndMetaExpiry) {
  gDrops = 0;
  gDropBlindPrefetches = [] { gDrops.fetch_add(1); };
  m_prefs->m_prefetchInlineImages = 1;
  m_prefs->m_blindPrefetch = 1;
  struct Case {
    const char* name;
    std::string meta;
    // The times fit an expiry 30 seconds before the refresh: 60 gives now + 30, and 10, raised to
    // 30, gives now + 0.
    int64_t expiry_from_now;  // -1: exactly 1 (expired); -2: none
  };
  const Case cases[] = {
      {"refresh 60", "<meta http-equiv=\"Refresh\" content=\"60; url=/n\">", 30},
      {"refresh 10 counts as 30", "<meta http-equiv=refresh content=10>", 0},
      {"expires 0", "<meta http-equiv=\"Expires\" content=\"0\">", -1},
      {"no meta", "", -2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    const std::string body =
        "<html><head><title>T</title>" + c.meta +
        "</head><body>x <img src=\"i.gif\"> <a href=\"/y.html#f\">y</a></body>";
    const std::string url = URL(origin, "/dir/m" + std::to_string(n++) + ".html");
    origin.Serve(HtmlReply(body));
    CMemoryConsumerForTesting consumer;
    RecordState state;
    int32_t now = 0;
    EXPECT_EQ(0, Serve(Get(url), consumer, 1, [&](CPageRequest& page) {
                state = StateOf(page.GetRecord());
                // Read on the store thread right after the page was served, to be as close as
                // possible to the moment the scanner computed the expiry.
                now = GmtNow();
              }));
    origin.Join();
    EXPECT_TRUE(state.valid);
    EXPECT_EQ("T", state.title);
    // Only the text outside tags and titles, white space left out.
    EXPECT_EQ(Crc32Update(kCrc32Start, "xy", 2), state.hash);
    const std::string host = "http://www.origin.org:" + std::to_string(origin.Port());
    // The relative "i.gif" resolves against the page's own folder, /dir/, while "/y.html#f" starts
    // at the root and loses its fragment.
    EXPECT_EQ((std::vector<std::string>{host + "/dir/i.gif"}), consumer.m_images);
    EXPECT_EQ((std::vector<std::string>{host + "/y.html"}), consumer.m_links);
    if (c.expiry_from_now == -1) {
      // 1 is a time long past, so the page counts as expired. 0 could not say that, because it
      // stands for a page that gave no expiry.
      EXPECT_EQ(1u, state.explicit_expiry);
    } else if (c.expiry_from_now == -2) {
      EXPECT_EQ(0u, state.explicit_expiry);
    } else {
      // Three seconds of tolerance cover the clock moving on between the scan and the reading of
      // `now`.
      EXPECT_NEAR(static_cast<double>(now + c.expiry_from_now),
                  static_cast<double>(state.explicit_expiry), 3.0);
    }
  }
  // Each page the browser fetched dropped the queued blind prefetches; a
  // prefetch's own fetch drops none.
  EXPECT_EQ(4, gDrops.load());
  CFakeOrigin origin;
  origin.Serve(HtmlReply("<html>prefetched</html>"));
  CMemoryConsumerForTesting consumer;
  // With `user` 0 the same kind of fetch must leave the count at 4, otherwise one prefetch would
  // throw away the others still queued.
  EXPECT_EQ(0, Serve(Get(URL(origin, "/pre.html")), consumer, 0));
  origin.Join();
  EXPECT_EQ(4, gDrops.load());
  // The hook is global and would otherwise stay set for the tests that follow.
  gDropBlindPrefetches = nullptr;
}

// Neither "0" nor "-1" is a date, and an Expires equal to Date leaves no lifetime. All three must
// end as explicit expiry 1, not as 0, which would read as no expiry given.
TEST_F(CPageRequestTest, ExpiresNotAfterTheDateIsExpiredAtOnce) {
  const std::string date = FormatForTest(GmtNow());
  struct Case {
    const char* name;
    std::string lines;
  };
  const Case cases[] = {
      {"Expires: 0", "Expires: 0\r\n"},
      {"Expires: -1", "Expires: -1\r\n"},
      {"Expires equal to Date", "Date: " + date + "\r\nExpires: " + date + "\r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    const std::string url = URL(origin, "/e" + std::to_string(n++));
    const RecordState stored = Store(url, origin, HtmlReply("page", c.lines));
    EXPECT_EQ(1u, stored.explicit_expiry);
    // The next request finds the copy expired.
    CMemoryConsumerForTesting consumer;
    // Only builds the page request, without Serve, so the expiry time is checked on the stored
    // record before a new fetch could replace it.
    RunOnStoreThreads({[&] {
      CChainStream stream;
      FeedForTesting(&stream, Get(url), 1460);
      auto request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
      ASSERT_EQ(0, request->Parse());
      CPageRequest page(&request->m_url, &consumer);
      ASSERT_NE(nullptr, page.GetRecord());
      EXPECT_GT(static_cast<uint32_t>(GmtNow()), page.GetRecord()->GetExpiryTime());
    }});
  }
}

// A 304 without Last-Modified used to set the stored one to 0, so every
// later browser condition looked current.
TEST_F(CPageRequestTest, NotModifiedKeepsTheStoredPageAndItsLastModified) {
  CFakeOrigin first;
  const std::string url = URL(first, "/r.html");
  const RecordState stored = Store(url, first, HtmlReply("stored page"));
  const uint32_t lm = stored.last_modified;
  // With a Last-Modified of zero the dates derived below would be meaningless and the final
  // comparison would prove little.
  ASSERT_NE(0u, lm);
  struct Case {
    const char* name;
    std::string lines;
    const char* method;
    uint16_t status;
    std::string body;
  };
  // The origin answers 304 each time, so what the browser gets depends on its own condition: a
  // date 100 seconds older than the stored one gets the whole page, an equal date gets a 304 with
  // no body.
  const Case cases[] = {
      {"no browser condition: the stored page", "", "GET", 200, "stored page"},
      {"an older browser date: the stored page",
       "If-Modified-Since: " + FormatForTest(static_cast<int32_t>(lm) - 100) + "\r\n", "GET", 200,
       "stored page"},
      {"a current browser date: 304",
       "If-Modified-Since: " + FormatForTest(static_cast<int32_t>(lm)) + "\r\n", "GET", 304, ""},
      {"a HEAD: the stored head only", "", "HEAD", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Expires the copy again before each case, because a fresh copy would be served without asking
    // the origin.
    Change(url, [](CURContent& record) { record.SetExplicitExpiry(1); });
    first.Serve("HTTP/1.0 304 Not Modified\r\n\r\n");
    CMemoryConsumerForTesting consumer;
    RecordState after;
    EXPECT_EQ(0, Serve(Get(url, c.lines, c.method), consumer, 1,
                       [&](CPageRequest& page) { after = StateOf(page.GetRecord()); }));
    first.Join();
    // The condition must be there even when the browser sent none: it is the proxy's own, taken
    // from the stored page.
    EXPECT_NE(std::string::npos, first.m_request.find("If-Modified-Since: "));
    // Emptied so that the search in the next case cannot match this case's request.
    first.m_request.clear();
    first.m_requestSeen = false;
    EXPECT_EQ(c.status, consumer.m_status);
    EXPECT_EQ(c.body, consumer.m_body);
    EXPECT_EQ(lm, after.last_modified);
    EXPECT_TRUE(after.valid);
  }
}

// A reply meant for one user, or one without a body, must not replace a page that others are
// served. The cookies in the requests and in the reply would show up in the record if either fetch
// wrote to it.
TEST_F(CPageRequestTest, AuthorizationAndHeadLeaveTheStoredCopyAlone) {
  CFakeOrigin first;
  const std::string url = URL(first, "/a.html");
  const RecordState before = Store(url, first, HtmlReply("public page"));
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
    std::string body;
  };
  const Case cases[] = {
      {"Authorization", Get(url, "Authorization: Basic eDp5\r\nCookie: c=2\r\n"),
       HtmlReply("private page", "Set-Cookie: s=9\r\n"), "private page"},
      {"HEAD", Get(url, "Cookie: c=3\r\n", "HEAD"), HtmlReply("").substr(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first.Serve(c.reply);
    CMemoryConsumerForTesting consumer;
    RecordState after;
    EXPECT_EQ(0, Serve(c.request, consumer, 1,
                       [&](CPageRequest& page) { after = StateOf(page.GetRecord()); }));
    first.Join();
    // Shows that the request went to the server although a valid copy was at hand.
    EXPECT_TRUE(first.m_requestSeen);
    first.m_request.clear();
    first.m_requestSeen = false;
    EXPECT_EQ(200, consumer.m_status);
    EXPECT_EQ(c.body, consumer.m_body);
    EXPECT_TRUE(after.valid);
    EXPECT_EQ(before.size, after.size);
    EXPECT_EQ(before.cookie, after.cookie);
    EXPECT_EQ(before.agent, after.agent);
    // The stored copy still serves the public request, without the network.
    CMemoryConsumerForTesting again;
    EXPECT_EQ(0, Serve(Get(url), again));
    EXPECT_EQ("public page", again.m_body);
    // The origin has no reply queued at this point, so a waiting connection would mean that the
    // copy was not used.
    EXPECT_FALSE(first.HasPendingConnection());
  }
}

TEST_F(CPageRequestTest, HitMissAndBypassAreCountedAndTheStoreAnswers304) {
  CFakeOrigin origin;
  const std::string url = URL(origin, "/c.html");
  const RecordState stored = Store(url, origin, HtmlReply("counted"));
  EXPECT_EQ(1u, m_statistics->m_fromNetwork.load());
  struct Case {
    const char* name;
    std::string request;
    uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"hit", Get(url), 200, "counted"},
      {"the browser's date is current: 304 from the store",
       Get(url, "If-Modified-Since: " + FormatForTest(static_cast<int32_t>(stored.last_modified)) +
                    "\r\n"),
       304, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryConsumerForTesting consumer;
    EXPECT_EQ(0, Serve(c.request, consumer));
    EXPECT_EQ(c.status, consumer.m_status);
    EXPECT_EQ(c.body, consumer.m_body);
    EXPECT_FALSE(origin.HasPendingConnection());
  }
  // The 304 answered from the store counts as served from the cache, just like the full page.
  EXPECT_EQ(2u, m_statistics->m_fromCache.load());
  // A browser's no-cache goes to the network.
  origin.Serve(HtmlReply("fresh"));
  CMemoryConsumerForTesting fresh;
  EXPECT_EQ(0, Serve(Get(url, "Pragma: no-cache\r\n"), fresh));
  origin.Join();
  EXPECT_EQ("fresh", fresh.m_body);
  EXPECT_EQ(1u, m_statistics->m_bypassNoCache.load());
  // One for the first fetch, two for the hits and one for the no-cache request. The prefetch below
  // is served as well but leaves the total at 4.
  EXPECT_EQ(4u, m_statistics->m_requestsServed.load());
  // A prefetch is not counted.
  CMemoryConsumerForTesting prefetch;
  EXPECT_EQ(0, Serve(Get(url), prefetch, 0));
  EXPECT_EQ(4u, m_statistics->m_requestsServed.load());
}

// A 304 to a fetch without the proxy's condition (the browser's
// If-None-Match was forwarded) used to send the request round for ever.
TEST_F(CPageRequestTest, NotModifiedToTheBrowsersOwnConditionEndsAfterOneRound) {
  struct Case {
    const char* name;
    std::string lines;
    int result;
    uint16_t status;
  };
  // Both URLs are new, so there is no stored copy to fall back on. With If-None-Match the browser
  // holds the page and a 304 is a useful answer; without a condition there is nothing to send,
  // which gives 1804.
  const Case cases[] = {
      {"If-None-Match: the proxy's 304", "If-None-Match: \"v1\"\r\n", 0, 304},
      {"no condition at all: an error", "", 1804, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    origin.Serve("HTTP/1.0 304 Not Modified\r\n\r\n");
    CMemoryConsumerForTesting consumer;
    EXPECT_EQ(c.result, Serve(Get(URL(origin, "/n" + std::to_string(n++)), c.lines), consumer));
    origin.Join();
    EXPECT_EQ(c.status, consumer.m_status);
    // One reply was queued for one connection; a second round would show up here as a connection
    // nobody accepted.
    EXPECT_FALSE(origin.HasPendingConnection());
  }
}

TEST_F(CPageRequestTest, OnlyHttpGoesThroughTheCache) {
  for (const char* url : {"ftp://files.origin.org/x", "https://www.origin.org/x"}) {
    SCOPED_TRACE(url);
    CMemoryConsumerForTesting consumer;
    EXPECT_EQ(1802, Serve(Get(url), consumer));
    // No head went out, so the caller can still send its error page.
    EXPECT_EQ(0, consumer.m_status);
  }
}

TEST_F(CPageRequestTest, AStoredCopyThatCannotBeReadIsFetchedAgain) {
  CFakeOrigin origin;
  const std::string url = URL(origin, "/lost.html");
  Store(url, origin, HtmlReply("first"));
  // The record stays valid but its content is gone, so the failure shows only when the copy is
  // about to be sent. The request must then turn to the network instead of failing.
  Change(url, [](CURContent& record) { record.RemoveContent(); });
  origin.Serve(HtmlReply("second"));
  CMemoryConsumerForTesting consumer;
  EXPECT_EQ(0, Serve(Get(url), consumer));
  origin.Join();
  EXPECT_TRUE(origin.m_requestSeen);
  EXPECT_EQ("second", consumer.m_body);
}

// A browser that has gone does not end the download by itself, since the page is still worth
// storing. In the first case all 3000 bytes arrive and the page becomes valid; in the second 2000
// of 5000 never come, and the silence ends the fetch.
TEST_F(CPageRequestTest, ABrowserThatLeavesEndsTheFetchOnlyAfterAGap) {
  struct Case {
    const char* name;
    std::string reply;
    bool keep_open;
    int result;
    bool valid;
  };
  const std::string body(3000, 'b');
  const Case cases[] = {
      {"blocks keep coming: stored", HtmlReply(body), false, 0, true},
      {"a 2 s gap: 901",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n" + body, true,
       901, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    // The connection must stay open in the gap case. If the server closed it, the reply would be a
    // cut body, which also ends in 901 and would hide what is tested.
    origin.Serve(c.reply, c.keep_open);
    CMemoryConsumerForTesting consumer;
    consumer.m_bodyError = 1112;
    // Posted to the store thread's own port at the moment the head arrives, so the closing message
    // is already waiting when the body is relayed. The body error makes the consumer refuse the
    // data as well.
    consumer.m_onHead = [] { PostMessageTo(CurrentPortId(), M_TCPCLOSING, 0, 0, nullptr); };
    RecordState state;
    EXPECT_EQ(c.result, Serve(Get(URL(origin, "/g" + std::to_string(n++))), consumer, 1,
                              [&](CPageRequest& page) { state = StateOf(page.GetRecord()); }));
    origin.Join();
    EXPECT_EQ(c.valid, state.valid);
  }
}

// The two requests are interlocked by flags: the second starts only after the first has its head,
// and the first is held at its first block until the second has a head too. The overlap therefore
// does not depend on timing.
TEST_F(CPageRequestTest, ASecondRequestJoinsTheDownloadMidway) {
  CFakeOrigin origin;
  const std::string url = URL(origin, "/big.html");
  const std::string body = PatternBytes(60000, 3);
  origin.Serve(HtmlReply(body));
  std::atomic<bool> first_head{false};
  std::atomic<bool> joined{false};
  CMemoryConsumerForTesting first;
  CMemoryConsumerForTesting second;
  first.m_onHead = [&] { first_head = true; };
  // The first browser's download waits at its first block until the second
  // request follows it.
  first.m_onFirstBody = [&] {
    // At most 2000 waits of 5 ms, about ten seconds, so a second request that never joins fails
    // the checks below instead of hanging the test.
    for (int i = 0; i < 2000 && !joined; ++i) CurrentThread()->Sleep(5);
  };
  second.m_onHead = [&] { joined = true; };
  int results[2] = {-1, -1};
  RunOnStoreThreads({[&] { results[0] = ServeHere(Get(url), first, 1, {}); },
                     [&] {
                       // Without this wait the second request could come first and start the
                       // download itself, leaving the roles reversed.
                       for (int i = 0; i < 2000 && !first_head; ++i) CurrentThread()->Sleep(5);
                       results[1] = ServeHere(Get(url), second, 1, {});
                     }});
  origin.Join();
  EXPECT_TRUE(joined);
  EXPECT_EQ(0, results[0]);
  EXPECT_EQ(0, results[1]);
  EXPECT_EQ(body, first.m_body);
  EXPECT_EQ(body, second.m_body);
  // The second request was served while the page was still arriving.
  EXPECT_EQ(2u, m_statistics->m_fromNetwork.load());
}

TEST_F(CPageRequestTest, RequestBodiesReachTheServer) {
  struct Case {
    const char* name;
    const char* method;
    bool post;
    std::string body;  // what the consumer gets
  };
  // Both send the same ten bytes, "abcd" along with the head and "efghij" later. The consumer's
  // view differs: the cached path delivers the head separately, while the pass-through hands the
  // server's bytes on unchanged, head included.
  const Case cases[] = {
      // The caching agent asks for the rest of a GET's body too; unanswered,
      // it waited for ever.
      {"GET with a body", "GET", false, "got it"},
      {"POST, passed through raw", "POST", true,
       "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\ngot it"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    origin.Serve("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\ngot it");
    const std::string url = URL(origin, "/form" + std::to_string(n++));
    CMemoryConsumerForTesting consumer;
    int result = -1;
    RunOnStoreThreads({[&] {
      result = ServeHere(
          std::string(c.method) + " " + url + " HTTP/1.0\r\nContent-Length: 10\r\n\r\nabcd",
          consumer, 1, {}, "efghij", c.post);
    }});
    origin.Join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(c.body, consumer.m_body);
    // Adding 4 skips the blank line that ends the head. What remains must be the two parts joined
    // in order, with no byte lost or sent twice.
    EXPECT_EQ("abcdefghij", origin.m_request.substr(origin.m_request.find("\r\n\r\n") + 4));
  }
}

// The trace file is made in the process's current folder, so these tests move the whole process
// into the test's own folder and back.
class CPageRequestTraceTest : public CPageRequestTest {
 protected:
  void SetUp() override {
    CPageRequestTest::SetUp();
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_folder.path());
    m_prefs->m_createTraceFile = 1;
  }
  void TearDown() override {
    // The process leaves the folder before the base class tears down.
    std::filesystem::current_path(m_previous);
    CPageRequestTest::TearDown();
  }
  // A file that cannot be opened gives an empty string, the same as an empty file.
  static std::string Read(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path m_previous;
};

TEST_F(CPageRequestTraceTest, EntriesAreWholeLinesAndEachRunStartsAFreshFile) {
  CFakeOrigin origin;
  const std::string url = URL(origin, "/t.html");
  Store(url, origin, HtmlReply("traced"));
  CMemoryConsumerForTesting hit;
  EXPECT_EQ(0, Serve(Get(url), hit));
  const std::string lead = "URL '" + url + "': ";
  // The first three entries come from the fetch in Store, the last two from the hit. Comparing the
  // whole text also fixes the order and shows that each entry carries its own URL lead.
  EXPECT_EQ(lead + "Cache MISS. The page is NOT in the cache\n" + lead + "Loading from NETWORK\n" +
                lead + "Web site says it is VALID to cache this page\n" + lead +
                "Cache HIT. The page is in the cache\n" + lead + "Use cached copy SUCCEEDED\n",
            Read(kTraceFileName));
  const auto mode = std::filesystem::status(kTraceFileName).permissions();
  // Masking with `all` leaves just the nine permission bits and the three special ones, so access
  // for group or others would fail the test.
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            mode & std::filesystem::perms::all);
  // The next run's first entry truncates the file.
  CPageRequest::ResetTraceForTesting();
  CMemoryConsumerForTesting bypass;
  origin.Serve(HtmlReply("again"));
  EXPECT_EQ(0, Serve(Get(url, "Pragma: no-cache\r\n"), bypass));
  origin.Join();
  const std::string text = Read(kTraceFileName);
  // Found at position 0, the bypass entry is the first text in the file, so nothing of the earlier
  // entries is left.
  EXPECT_EQ(
      0u,
      text.find(lead + "Use cached copy FAILED because the browser sent 'no-cache' http header\n"))
      << text;
}

TEST_F(CPageRequestTraceTest, ASymbolicLinkNamedTraceFileIsNotFollowed) {
  { std::ofstream target("target"); }
  std::filesystem::create_symlink("target", kTraceFileName);
  CMemoryConsumerForTesting consumer;
  // The result is the same as with tracing off: a trace file that cannot be opened does not change
  // how the request is answered.
  EXPECT_EQ(1802, Serve(Get("ftp://files.origin.org/x"), consumer));
  EXPECT_EQ("", Read("target"));
  // The link must still be a link, so it was neither written through nor replaced by a new file.
  EXPECT_TRUE(std::filesystem::is_symlink(kTraceFileName));
}

}  // namespace
