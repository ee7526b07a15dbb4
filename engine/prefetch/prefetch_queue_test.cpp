/*
 * Checks the order, limits and cookie rule of the queue without running an agent. Jobs are read
 * back as text made of kind, URL and cookie, where kind 0 is an image, 1 a link and 2 a Ravelquist
 * page. The queue is static and shared by the tests, so each test starts and ends with
 * ClearForTesting.
 */
#include "engine/prefetch/prefetch_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/http/parsed_url.h"
#include "engine/prefs/preferences.h"

namespace {

// The caller passes ownership on at once, to an Add call, a CPrefetchItem or one of its callbacks,
// so no test deletes the result.
CParsedURL* Url(const std::string& text) {
  return new CParsedURL(text.c_str());
}

class CPrefetchQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { CPrefetchQueue::ClearForTesting(); }
  void TearDown() override { CPrefetchQueue::ClearForTesting(); }
  static std::vector<std::string> Jobs() { return CPrefetchQueue::DescribeForTesting(); }
  // The kinds of the queued jobs, head first.
  static std::string Kinds() {
    std::string kinds;
    // The kind is a single digit at the start of each description, so one character per job is
    // enough.
    for (const std::string& job : Jobs()) kinds += job[0];
    return kinds;
  }
};

TEST_F(CPrefetchQueueTest, ImagesGoFirstAndRavelquistPagesAfterTheFirstLink) {
  struct Step {
    char add;  // i image, l link, r Ravelquist page
    const char* kinds;
  };
  const Step steps[] = {
      {'r', "2"},        // an empty queue: at the tail
      {'l', "21"},
      {'i', "021"},
      {'i', "0021"},
      {'l', "00211"},
      {'r', "002211"},   // after the first job that is not an image
      {'i', "0002211"},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n);
    const std::string url = "http://h.example/" + std::to_string(n++);
    if (step.add == 'i') CPrefetchQueue::AddFirst(Url(url), "", "");
    if (step.add == 'l') CPrefetchQueue::AddBlindPrefetch(Url(url), "", "");
    if (step.add == 'r') CPrefetchQueue::AddRavelquist(Url(url), "", "");
    EXPECT_EQ(Kinds(), step.kinds);
  }
  // Two images and two links, then a Ravelquist page: right behind the
  // images and the first link.
  CPrefetchQueue::ClearForTesting();
  CPrefetchQueue::AddBlindPrefetch(Url("http://h.example/l1"), "", "");
  CPrefetchQueue::AddBlindPrefetch(Url("http://h.example/l2"), "", "");
  CPrefetchQueue::AddFirst(Url("http://h.example/i1"), "", "");
  CPrefetchQueue::AddFirst(Url("http://h.example/i2"), "", "");
  CPrefetchQueue::AddRavelquist(Url("http://h.example/r"), "", "");
  // The images stand at 0 and 1 and l1 at 2, so the page lands at index 3 and pushes l2 to 4.
  EXPECT_EQ(Kinds(), "00121");
  EXPECT_EQ(Jobs()[3], "2 http://h.example/r ");
}

TEST_F(CPrefetchQueueTest, LinksPastTheBlindLimitAreDroppedUntilOneEnds) {
  // A new record holds the defaults, so Max Blind Prefetch is 20 and the last of the 21 links is
  // refused.
  CPreferences prefs("Software\\Brimwater\\Vorn Tallick Test\\Preferences");
  gPreferences = &prefs;
  for (int n = 0; n < 21; ++n) {
    CPrefetchQueue::AddBlindPrefetch(Url("http://h.example/" + std::to_string(n)), "", "");
  }
  EXPECT_EQ(Jobs().size(), 20u);
  EXPECT_EQ(CPrefetchQueue::PendingBlindCount(), 20);
  // A job taken by an agent still counts until it is destroyed.
  std::unique_ptr<CPrefetchItem> taken(CPrefetchQueue::WaitAndPop());
  ASSERT_NE(taken, nullptr);
  // 19 jobs wait and one is taken, which makes 20 pending, so this link is refused. Once taken is
  // destroyed, 19 are pending and the next link fits.
  CPrefetchQueue::AddBlindPrefetch(Url("http://h.example/late"), "", "");
  EXPECT_EQ(Jobs().size(), 19u);
  taken.reset();
  CPrefetchQueue::AddBlindPrefetch(Url("http://h.example/accepted"), "", "");
  EXPECT_EQ(Jobs().size(), 20u);
  EXPECT_EQ(Jobs().back(), "1 http://h.example/accepted ");
  // A browser's new HTML page drops the waiting links from the tail.
  CPrefetchQueue::AddFirst(Url("http://h.example/img"), "", "");
  CPrefetchQueue::DropBlindPrefetches();
  EXPECT_EQ(Kinds(), "0");
  EXPECT_EQ(CPrefetchQueue::PendingBlindCount(), 0);
  // prefs is about to leave scope, and the global must not keep pointing at it.
  gPreferences = nullptr;
}

TEST_F(CPrefetchQueueTest, TheQueueHoldsAtMostAThousandJobsAndOneJobPerRavelquistPage) {
  // Image jobs and Ravelquist passes had no bound and piled up while no
  // agent ran.
  for (int n = 0; n < 1005; ++n) {
    CPrefetchQueue::AddFirst(Url("http://h.example/i" + std::to_string(n)), "", "");
  }
  EXPECT_EQ(Jobs().size(), static_cast<size_t>(kMaxQueuedJobs));
  CPrefetchQueue::AddBlindPrefetch(Url("http://h.example/link"), "", "");
  EXPECT_EQ(Jobs().size(), static_cast<size_t>(kMaxQueuedJobs));
  // The link met a full queue and was dropped, so it does not count as pending.
  EXPECT_EQ(CPrefetchQueue::PendingBlindCount(), 0);
  CPrefetchQueue::ClearForTesting();
  for (int pass = 0; pass < 3; ++pass) {
    CPrefetchQueue::AddRavelquist(Url("http://h.example/a"), "c=1", "");
    CPrefetchQueue::AddRavelquist(Url("http://h.example/b"), "", "");
  }
  // Three passes add six jobs, but a page that already waits is not queued again, so a and b
  // appear once each, in the order first added.
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"2 http://h.example/a c=1", "2 http://h.example/b "}));
}

TEST_F(CPrefetchQueueTest, DroppingKeepsOnlyRavelquistJobs) {
  CPrefetchQueue::AddBlindPrefetch(Url("http://h.example/l"), "", "");
  CPrefetchQueue::AddRavelquist(Url("http://h.example/r"), "", "");
  CPrefetchQueue::AddFirst(Url("http://h.example/i"), "", "");
  CPrefetchQueue::DropAllButRavelquist();
  EXPECT_EQ(Jobs(), std::vector<std::string>{"2 http://h.example/r "});
  // Dropping the link also takes it out of the pending count.
  EXPECT_EQ(CPrefetchQueue::PendingBlindCount(), 0);
}

TEST_F(CPrefetchQueueTest, ARavelquistPageSendsItsCookieOnlyToItsOwnHost) {
  // The item is built directly and its callbacks are called by hand, so no page is fetched or
  // parsed.
  CPrefetchItem page(kPrefetchRavelquist, Url("http://site.example:8080/index.html"), "id=7",
                     "Agent/1");
  struct Case {
    const char* image;
    const char* queued;
  };
  // The cookie goes along when host and port both match. The first image's host differs from the
  // page's in letter case alone, and its canonical form has the host in lower case.
  const Case cases[] = {
      {"http://SITE.example:8080/a.gif", "0 http://site.example:8080/a.gif id=7"},
      {"http://site.example/b.gif", "0 http://site.example/b.gif "},              // other port
      {"http://ads.example:8080/c.gif", "0 http://ads.example:8080/c.gif "},      // other host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    CPrefetchQueue::ClearForTesting();
    page.OnInlineImage(Url(c.image));
    EXPECT_EQ(Jobs(), std::vector<std::string>{c.queued});
  }
  // Other jobs follow neither images nor links.
  CPrefetchQueue::ClearForTesting();
  CPrefetchItem link(kPrefetchLink, Url("http://site.example/x"), "", "");
  link.OnInlineImage(Url("http://site.example/y.gif"));
  link.OnLink(Url("http://site.example/z"));
  page.OnLink(Url("http://site.example/z"));
  EXPECT_TRUE(Jobs().empty());
}

}  // namespace
