// CPrefetchQueue is the one process-wide queue of prefetch jobs that the
// cache agents work through, and CPrefetchItem one job: an inline image
// (kind 0, queued at the head), a link of a page a browser views (kind 1, a
// "blind" prefetch at the tail) or a page that Ravelquist refreshes (kind 2,
// right after the first job that is not an image).
//
// Bounds: at most kMaxQueuedJobs jobs; past that a new image or link job is
// dropped, as a link is once "Max Blind Prefetch" link jobs are pending. A
// page that already waits as a Ravelquist job is not queued again. So slow
// agents, hourly passes, "Max Refresh Threads" 0 and engine restarts (which
// keep only the Ravelquist jobs) never make the queue grow without bound.
//
// Cookies: a job keeps a cookie only for its own page's host and port; a
// Ravelquist page's images on another host are queued without one.
//
// Ownership: the queue owns the jobs it holds; WaitAndPop hands one to its
// caller, who destroys it. Every Add takes the URL over (deleted when the
// job is dropped). Threads: any framework thread; every queue operation
// holds the queue's lock, the semaphore counts the jobs queued (a dropped
// job leaves a count behind, which a waiter takes and waits again).
#ifndef VT_ENGINE_PREFETCH_PREFETCH_QUEUE_H_
#define VT_ENGINE_PREFETCH_PREFETCH_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/page_consumer.h"
#include "foundation/link_list.h"

class CParsedURL;

inline constexpr int32_t kMaxQueuedJobs = 1000;
// Blind and Ravelquist jobs wait in steps of this while a browser is served.
inline constexpr int32_t kPrefetchHoldBackMs = 2000;

enum PrefetchKind : int32_t { kPrefetchImage = 0, kPrefetchLink = 1, kPrefetchRavelquist = 2 };

class CPrefetchItem final : public CLinkNode, public CPageConsumer {
 public:
  // Takes `url` over. A kind 1 job counts as pending until destroyed.
  CPrefetchItem(int32_t kind, CParsedURL* url, const char* cookie, const char* user_agent);
  // Deletes the URL, leaves the queue if still in it, and lowers the pending
  // link count for a link job.
  ~CPrefetchItem() override;

  // Fetches the job's URL into the cache (http only): waits while browser
  // requests run (not for images), then serves a CPrefetchRequest with the
  // stored copy's Last-Modified. May throw (CInterruptThread, store errors).
  // REQUIRES: a store thread with the cache database current.
  void Execute();

  // --- CPageConsumer: everything is discarded, except that a Ravelquist
  // page's images are queued at the head. ---
  void OnInlineImage(CParsedURL* url) override;
  void OnLink(CParsedURL* url) override;
  int WriteHeader(CHTTPResponse*) override { return 0; }
  int WriteBody(CBuffer*, int) override { return 0; }
  CCharStream* GetOutputStream() override { return nullptr; }

  int32_t GetKind() const { return m_kind; }
  const CParsedURL& GetURL() const { return *m_url; }
  const std::string& GetCookie() const { return m_cookie; }
  const std::string& GetUserAgent() const { return m_userAgent; }

 private:
  int32_t m_kind;
  std::unique_ptr<CParsedURL> m_url;
  std::string m_cookie;
  std::string m_userAgent;
};

class CPrefetchQueue {
 public:
  // An image, at the head.
  static void AddFirst(CParsedURL* url, const char* cookie, const char* user_agent);
  // A link, at the tail; dropped once "Max Blind Prefetch" links are pending.
  static void AddBlindPrefetch(CParsedURL* url, const char* cookie, const char* user_agent);
  // A Ravelquist page, after the first job that is not an image (else at the
  // tail); dropped when the page already waits as one.
  static void AddRavelquist(CParsedURL* url, const char* cookie, const char* user_agent);
  // Deletes jobs from the tail while the tail is a link job.
  static void DropBlindPrefetches();
  // Deletes every job that is not a Ravelquist job.
  static void DropAllButRavelquist();
  // The head job, waiting (without limit, the store lock given up) for one;
  // null at once while stopping. May throw CInterruptThread.
  static CPrefetchItem* WaitAndPop();

  static void SetStopping(bool stopping);
  static bool IsStopping();
  // Link jobs that exist (queued or running).
  static int32_t PendingBlindCount();

  // Testing: the queued jobs as "<kind> <canonical URL> <cookie>", head first;
  // and emptying the queue.
  static std::vector<std::string> DescribeForTesting();
  static void ClearForTesting();

 private:
  friend class CPrefetchItem;
  static void Unqueue(CPrefetchItem* item);
  static void PendingBlindChanged(int32_t delta);
};

// The responders' busy counter (browser requests in progress): the engine
// installs it at start; null counts as 0.
using BusyCountFunction = int32_t (*)();
void SetPrefetchBusyCount(BusyCountFunction function);

// Same host (case ignored) and port: a cookie may go along.
bool SameOrigin(const CParsedURL& a, const CParsedURL& b);

#endif  // VT_ENGINE_PREFETCH_PREFETCH_QUEUE_H_
