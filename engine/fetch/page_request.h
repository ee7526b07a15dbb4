// CPageRequest is the engine's handling of one request for one URL, whoever
// asked for it: a browser through its responder, a prefetch, a command page.
// Under the URL's read lock it finds the page record, decides in a fixed
// order whether the stored copy may serve the request, and then sends the
// stored copy, answers "304", or has the page fetched into the record while
// it is relayed (CPageFetch); a POST passes through uncached. Everything goes
// to the CPageConsumer.
//
// A page request is also the trace sink of its decisions: each StreamPrintf
// to it is one entry of the file "TraceFile" in the current folder (when
// "Create Trace File" is on), "URL '<canonical URL>': " and the text, written
// whole under the trace lock. The run's first entry truncates the file. The
// file is opened without following a symbolic link and made with mode 0600:
// it holds every URL asked for and user agents (never a cookie's value).
//
// Ownership: the URL, the consumer and the HTTP request stay the caller's.
// The page request holds the URL's read lock from its construction until it
// has a response head to relay or starts sending the stored copy, and the
// record (a reference and one in-use count) until its destruction.
//
// Threads: lives on the stack of one store thread, under the store lock; its
// waits (the URL locks, the network) give the lock up meanwhile. The trace
// lock serialises the entries of all threads.
#ifndef VT_ENGINE_FETCH_PAGE_REQUEST_H_
#define VT_ENGINE_FETCH_PAGE_REQUEST_H_

#include <cstddef>
#include <cstdint>

#include "engine/cache/url_lock.h"
#include "foundation/char_stream.h"

class CHTTPRequest;
class CPageConsumer;
class CParsedURL;
class CURContent;

// The trace texts of the page request's own decisions.
inline constexpr char kTraceBypassAuthorization[] =
    "Use cached copy FAILED because the browser request has a http Authorize header\n";
inline constexpr char kTraceBypassNotGet[] =
    "Use cached copy FAILED because the request wasn't a GET\n";
inline constexpr char kTraceBypassNoCache[] =
    "Use cached copy FAILED because the browser sent 'no-cache' http header\n";
inline constexpr char kTraceCacheHit[] = "Cache HIT. The page is in the cache\n";
inline constexpr char kTraceCacheMiss[] = "Cache MISS. The page is NOT in the cache\n";

// The trace file's name, in the process's current folder.
inline constexpr char kTraceFileName[] = "TraceFile";

class CPageRequest final : public CCharStream {
 public:
  // Takes the URL's read lock (waiting while another request holds it) and
  // finds the URL's page record. May throw CInterruptThread.
  // REQUIRES: a store thread with the cache database current.
  CPageRequest(CParsedURL* url, CPageConsumer* consumer);
  // Gives the record back (a record that is not valid and no longer in use
  // is discarded) and the read lock if still held.
  ~CPageRequest() override;
  CPageRequest(const CPageRequest&) = delete;
  CPageRequest& operator=(const CPageRequest&) = delete;

  // Serves a GET or HEAD: 0 (the consumer got a reply), or an error for the
  // caller's error page: 1802 for a URL that is not http, 1117 for a 503,
  // 1804 when neither the store nor the server gave anything to send (a
  // server's "not modified" to a condition of the browser's that the proxy
  // cannot answer), the network's numbers, 901 after part of a reply went
  // out. `user`: 1 for a browser, 0 for a prefetch (not counted, not
  // touched). May throw CInterruptThread.
  int Serve(CHTTPRequest* request, int user);
  // Relays a POST and its answer, storing nothing: 0, 901 or the network's
  // number. May throw CInterruptThread.
  int PassThrough(CHTTPRequest* request);

  // The trace sink (each StreamPrintf is one entry).
  void Open() override;
  int PutChar(int c) override;
  int Write(const void* buffer, size_t count) override;
  int Close() override;
  int GetChar() override { return kEnd; }
  void UngetChar(int) override {}

  CHTTPRequest* GetRequest() const { return m_request; }
  CPageConsumer* GetConsumer() const { return m_consumer; }
  CParsedURL* GetURL() const { return m_url; }
  uint32_t GetKey() const { return m_key; }
  // The record, or null while the URL has none.
  CURContent* GetRecord() const { return m_record; }
  CURLReadLock& ReadLock() { return m_readLock; }

  // The next trace entry starts a fresh file, as at the start of a run.
  static void ResetTraceForTesting();

 private:
  // 1 (and its trace line and count) when the request must not be served
  // from the store, else 0.
  int CheckBypass(int user);
  // 1 when the stored copy may serve the request; `*conditional` as
  // CanUseCachedCopy.
  int CheckCache(int user, int* conditional);
  int FetchFromNetwork(int user, int conditional);
  // Takes `record`'s reference over and raises its in-use count.
  void HoldRecord(CURContent* record);
  // The touch and last access of a page the user viewed.
  void TouchRecord();

  CHTTPRequest* m_request = nullptr;
  CPageConsumer* m_consumer;
  CParsedURL* m_url;
  uint32_t m_key;
  CURLReadLock m_readLock;
  CURContent* m_record = nullptr;  // one reference and one in-use count
  bool m_tracing = false;          // an entry is open (the trace lock held)
};

#endif  // VT_ENGINE_FETCH_PAGE_REQUEST_H_
