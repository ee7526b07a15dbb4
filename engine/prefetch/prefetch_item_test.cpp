/*
 * Runs single jobs against a fake origin and compares the request bytes it received and the jobs
 * queued afterwards. Execute serves one reply, runs the job on a store thread, joins the origin
 * and hands back its request. The reply stays in the test's database, so a later job for the same
 * URL revalidates it, and gAcceptHeader carries the browser's Accept to later jobs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cache/content_cache.h"
#include "engine/cache/store_threads_test_util.h"
#include "engine/fetch/page_request.h"
#include "engine/http/http_request.h"
#include "engine/http/parsed_url.h"
#include "engine/net/fake_origin_test_util.h"
#include "engine/net/net_agent.h"
#include "engine/net/net_test_util.h"
#include "engine/prefetch/prefetch_queue.h"
#include "foundation/chain_stream.h"
#include "foundation/ref_counted.h"
#include "foundation/thread_test_util.h"
#include "platform/resolver.h"

namespace {

using net_test::CFakeOrigin;

constexpr char kLastModified[] = "Mon, 01 Jan 2024 00:00:00 GMT";

class CPrefetchItemTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    CacheStoreThreadsTest::SetUp();
    OpenDatabase();
    CPageRequest::ResetTraceForTesting();
    CPrefetchQueue::ClearForTesting();
    gAcceptHeader = "";
  }
  void TearDown() override {
    // Network agents can outlive the job that used them, so the teardown waits for their count to
    // reach 0, for about kTestWaitMs at most, before the store goes away.
    RunOnStoreThreads({[] {
      const uint32_t start = platform::GetTickCount();
      while (gNetAgents.Count() != 0 &&
             platform::TickDiff(platform::GetTickCount(), start) < kTestWaitMs) {
        CurrentThread()->Sleep(5);
      }
    }});
    CPrefetchQueue::ClearForTesting();
    gAcceptHeader = "";
    CacheStoreThreadsTest::TearDown();
  }
  // Runs a job of `kind` for `url` against `origin` answering `reply`;
  // answers the request bytes the origin read.
  std::string Execute(CFakeOrigin& origin, int32_t kind, const std::string& url,
                      const char* cookie, const std::string& reply) {
    // The origin must be serving before the job connects, and Join must come before m_request is
    // read, because the origin fills it while the job runs.
    origin.Serve(reply);
    RunOnStoreThreads({[&] {
      CPrefetchItem job(kind, new CParsedURL(url.c_str()), cookie, "Agent/1");
      job.Execute();
    }});
    origin.Join();
    const std::string request = origin.m_request;
    // Cleared so that the same origin object can serve the next call without old bytes in its
    // request.
    origin.m_request.clear();
    origin.m_requestSeen = false;
    return request;
  }
  std::string URL(const CFakeOrigin& origin, const std::string& path) const {
    return "http://www.origin.org:" + std::to_string(origin.Port()) + path;
  }
  // Parses a browser request, which leaves its Accept in gAcceptHeader for later prefetches.
  void BrowserAccept(const char* accept) {
    RunOnStoreThreads({[&] {
      CChainStream stream;
      const std::string text =
          std::string("GET http://x.example/ HTTP/1.0\r\nAccept: ") + accept + "\r\n\r\n";
      stream.Write(text.data(), text.size());
      stream.Flush();
      auto request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
      ASSERT_EQ(request->Parse(), 0);
    }});
  }

  platform::ScopedResolverForTesting m_resolver{&net_test::FakeLookUp};
};

TEST_F(CPrefetchItemTest, SendsAPlainGetThenRevalidatesTheStoredCopy) {
  CFakeOrigin origin;
  const std::string url = URL(origin, "/page.html");
  const std::string host = "Host: www.origin.org:" + std::to_string(origin.Port()) + "\r\n";
  const std::string body = "<html><img src=\"/a.gif\"><a href=\"/b.html\">b</a></html>";
  // Expired at once: the next prefetch revalidates.
  const std::string reply = std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n") +
                            "Last-Modified: " + kLastModified + "\r\nExpires: 0\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Both settings are on, so the empty queue after the first job follows from its kind and not
  // from the preferences.
  m_prefs->m_prefetchInlineImages = 1;
  m_prefs->m_blindPrefetch = 1;
  // The network agent writes the head lines in its own order.
  EXPECT_EQ(Execute(origin, kPrefetchLink, url, "", reply),
            "GET /page.html HTTP/1.0\r\nAccept: */*\r\n" + host + "User-Agent: Agent/1\r\n\r\n");
  // A blind prefetch follows neither the page's images nor its links.
  EXPECT_TRUE(CPrefetchQueue::DescribeForTesting().empty());
  BrowserAccept("text/html");
  EXPECT_EQ(Execute(origin, kPrefetchRavelquist, url, "", reply),
            std::string("GET /page.html HTTP/1.0\r\nIf-Modified-Since: ") + kLastModified +
                "\r\nAccept: text/html\r\n" + host + "User-Agent: Agent/1\r\n\r\n");
  // A Ravelquist page queues its image at the head.
  EXPECT_EQ(CPrefetchQueue::DescribeForTesting(),
            std::vector<std::string>{"0 " + URL(origin, "/a.gif") + " "});
  // Without this, the image queued by the previous job could still be in the list compared at the
  // end.
  CPrefetchQueue::ClearForTesting();
  const std::string with_cookie = Execute(origin, kPrefetchRavelquist, url, "id=7", reply);
  EXPECT_NE(with_cookie.find("\r\nCookie: id=7\r\n"), std::string::npos) << with_cookie;
  EXPECT_NE(with_cookie.find("\r\nAccept: text/html\r\n"), std::string::npos) << with_cookie;
  // The job's cookie came with the page: its same-host image keeps it.
  EXPECT_EQ(CPrefetchQueue::DescribeForTesting(),
            std::vector<std::string>{"0 " + URL(origin, "/a.gif") + " id=7"});
}

}  // namespace
