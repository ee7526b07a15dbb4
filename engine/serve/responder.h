// CResponder is a "Responder" store thread that serves browser connections.
// The listener queues each accepted connection in gJobQueue; up to "Max
// Responder Threads" responders (a value below 1 counts as 1) take them one
// at a time, read each request, have it served (the command pages, the
// cache, the network) and write the reply. A connection stays open for a
// further request only when the reply granted keep-alive and the browser got
// exactly the announced length. The responder is also the page consumer of
// the requests it serves: it writes the reply head and body to the browser
// and passes the images and links of relayed pages to the prefetch queue.
//
// Lifetime: QueueConnection makes a responder when fewer than the maximum run;
// its constructor lists it in gResponders. It ends when it finds the queue
// empty, leaving gResponders under the queue's lock at that moment, so a
// connection queued then always finds the count without it and starts a new
// responder. The system thread destroys the object.
//
// Ownership: a queued job owns its stream; the responder owns the stream while
// it serves it and closes and deletes it at the end.
//
// Threads: responders run under the store lock and give it up in every wait.
// The job queue and gResponders have their own locks; the listener (which
// never holds the store lock) uses both. The stop flag and the busy counter
// are atomic.
#ifndef VT_ENGINE_SERVE_RESPONDER_H_
#define VT_ENGINE_SERVE_RESPONDER_H_

#include <atomic>
#include <cstdint>

#include "engine/cache/page_consumer.h"
#include "foundation/link_list.h"
#include "foundation/locked_list.h"
#include "foundation/store_thread.h"
#include "foundation/thread_list.h"

class CHTTPRequest;
class CHTTPResponse;
class CTcpStream;

// "Proxy-agent" and the version every reply head carries.
inline constexpr char kProxyAgentLine[] = "Proxy-agent: Brimwater-VornTallick/1.1\r\n";
inline constexpr char kResponderTrace[] = "Browser asked Vorn for page\n";

class CResponder final : public CStoreThread, public CPageConsumer {
 public:
  static constexpr uint32_t kStackSize = 32768;
  static constexpr int kMaxTries = 5;
  static constexpr int32_t kRetryWaitMs = 5000;
  static constexpr int32_t kStopPollMs = 10;

  // Lists the responder in gResponders (not started).
  CResponder();
  ~CResponder() override;

  // Sets the stop flag, interrupts every responder and waits (10 ms sleeps,
  // the store lock given up) until none runs. Nothing to wait for when none
  // runs. REQUIRES: the caller is a framework thread.
  static void StopAll();
  // Lets responders serve again (the engine's start).
  static void ClearStopFlag();

  void Run(void* argument) override;
  void OnExit() override;

  // The page consumer.
  void OnInlineImage(CParsedURL* url) override;
  void OnLink(CParsedURL* url) override;
  int WriteHeader(CHTTPResponse* response) override;
  int WriteBody(CBuffer* chain, int flush) override;
  CCharStream* GetOutputStream() override;

  // Serves one connection on the calling thread as Run does for each job
  // (tests drive a responder's logic without starting it). Takes `stream`
  // over and deletes it. May throw CInterruptThread.
  void ServeConnection(CTcpStream* stream);

  // The sleep between tries (tests shorten it); null: the thread's Sleep.
  using RetrySleep = void (*)(int32_t ms);
  static RetrySleep SetRetrySleepForTesting(RetrySleep sleep);

 private:
  void HandleOneRequest();
  int ServeRequest();
  int SendErrorPage(int error);

  CThreadNode m_responderNode{this};
  CTcpStream* m_stream = nullptr;
  CHTTPRequest* m_request = nullptr;
  uint32_t m_keepAlive = 0;
  uint32_t m_bytesSent = 0;
  uint32_t m_announcedLength = 0;
};

// The effective "Max Responder Threads": the preference, at least 1 (16
// without preferences).
uint32_t MaxResponders();

// The keep-alive rule of a reply head: status 200..300 or 304, a
// Content-Length, "Proxy-Connection: Keep-Alive" from the browser, GET, and
// fewer running responders than the maximum minus 4, compared unsigned (a
// maximum below 4 wraps, so that test always passes).
bool GrantsKeepAlive(uint16_t status, bool has_length, uint32_t request_keep_alive,
                     int32_t method, uint32_t running, uint32_t maximum);

// Hands an accepted connection (taken over) to the responders.
// REQUIRES: a framework thread.
void QueueConnection(CTcpStream* stream);

// Counts a browser request in work (begin 1) or done (begin 0); the time with
// at least one in work goes to the statistics' busy time.
void TrackBusyTime(int begin);
// Requests in work now (the cache agents hold back while it is not 0).
int32_t BusyCount();

// The running responders.
extern CThreadList gResponders;

#endif  // VT_ENGINE_SERVE_RESPONDER_H_
