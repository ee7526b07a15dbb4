// Responders and their job queue.
//
// A connection's way: the listener accepts it and QueueConnection appends a
// job (the stream) to gJobQueue, starting a responder when fewer than the
// maximum run. A responder pops the head job, owns the stream, and serves
// requests on it until a reply did not keep the connection alive or the
// browser did not get exactly the announced length; then it closes the
// connection gracefully (the sending side first, so the reply is never cut)
// and deletes the stream. With the queue empty it leaves gResponders while
// it still holds the queue's lock, and ends.
//
// A typical request: Parse (an oversized or contradictory head gets the 1800
// page), the command host or a page service (GET/HEAD through the cache,
// POST passed through), WriteHeader/WriteBody from the service, the error
// page for a failure, a flush. A refused or busy server is tried five times,
// 5000 ms apart; then the 1110 page.
#include "engine/serve/responder.h"

#include <memory>

#include "engine/cache/cache_database.h"
#include "engine/command_host.h"
#include "engine/commands/command_page.h"
#include "engine/engine_errors.h"
#include "engine/http/http_request.h"
#include "engine/http/http_response.h"
#include "engine/http/parsed_url.h"
#include "engine/net/error_reply.h"
#include "engine/prefetch/prefetch_queue.h"
#include "engine/prefs/preferences.h"
#include "engine/serve/page_service.h"
#include "engine/stats/statistics.h"
#include "foundation/block_pool.h"
#include "foundation/buffer.h"
#include "foundation/case_text.h"
#include "foundation/error_codes.h"
#include "foundation/lock_guard.h"
#include "foundation/messaging.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/store_context.h"
#include "foundation/stream_printf.h"
#include "foundation/tcp_stream.h"
#include "platform/thread.h"
#include "platform/tick_count.h"

CThreadList gResponders;

namespace {

constexpr uint32_t kDefaultMaxResponders = 16;

// One accepted connection waiting for a responder; owns its stream.
class CConnectionJob final : public CLinkNode {
 public:
  explicit CConnectionJob(CTcpStream* stream) : m_stream(stream) {}
  VT_POOLED_NEW_DELETE(s_pool)

  CTcpStream* m_stream;
  static CBlockPool s_pool;
};

CBlockPool CConnectionJob::s_pool{"connection jobs", sizeof(CConnectionJob), 6};

CLockedList gJobQueue;
std::atomic<uint32_t> s_stopFlag{0};
std::atomic<int32_t> s_busyCount{0};
std::atomic<uint32_t> s_busyStart{0};
std::atomic<CResponder::RetrySleep> s_retrySleep{nullptr};

void SleepHere(int32_t ms) {
  if (CThread* self = CurrentThread()) {
    self->Sleep(ms);
  } else {
    platform::SleepMilliseconds(ms);
  }
}

// The port, host-name case aside, of a URL for the same-site cookie test.
bool SameSite(const CParsedURL& a, const CParsedURL& b) {
  const char* host_a = a.GetHost();
  const char* host_b = b.GetHost();
  if (host_a == nullptr || host_b == nullptr) return false;
  return a.GetPort() == b.GetPort() && StrCaseCmp(host_a, host_b) == 0;
}

}  // namespace

uint32_t MaxResponders() {
  uint32_t maximum =
      gPreferences != nullptr ? gPreferences->m_maxResponderThreads.load() : kDefaultMaxResponders;
  return maximum < 1 ? 1 : maximum;  // 0 would leave every connection waiting
}

bool GrantsKeepAlive(uint16_t status, bool has_length, uint32_t request_keep_alive,
                     int32_t method, uint32_t running, uint32_t maximum) {
  const bool status_ok = (status >= 200 && status <= 300) || status == 304;
  return status_ok && has_length && request_keep_alive != 0 &&
         method == CHTTPRequest::kMethodGet && running < maximum - 4u;
}

void QueueConnection(CTcpStream* stream) {
  auto* job = new CConnectionJob(stream);
  CResponder* responder = nullptr;
  {
    CLockGuard guard(gJobQueue);
    gJobQueue.AddTail(job);
    // Counted under the queue's lock, where an idle responder leaves the
    // list: a job queued as the last one ends always finds a responder.
    if (static_cast<uint32_t>(gResponders.Count()) < MaxResponders()) {
      responder = new CResponder();
    }
  }
  if (responder == nullptr) return;
  try {
    responder->Start();
  } catch (const CInterruptThread&) {
    delete responder;  // never started: still ours
    throw;
  }
}

void TrackBusyTime(int begin) {
  if (begin != 0) {
    if (s_busyCount.fetch_add(1, std::memory_order_acq_rel) == 0) {
      s_busyStart.store(platform::GetTickCount(), std::memory_order_release);
    }
    return;
  }
  if (s_busyCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    CStatistics* statistics = gStatistics.load(std::memory_order_acquire);
    if (statistics != nullptr) {
      const int32_t busy = platform::TickDiff(platform::GetTickCount(),
                                              s_busyStart.load(std::memory_order_acquire));
      if (busy > 0) statistics->m_busyTime.fetch_add(static_cast<uint32_t>(busy));
    }
  }
}

int32_t BusyCount() { return s_busyCount.load(std::memory_order_acquire); }

CResponder::CResponder() : CStoreThread(0, "Responder", kStackSize, nullptr, nullptr) {
  gResponders.AddTail(&m_responderNode);
}

CResponder::~CResponder() { gResponders.Remove(&m_responderNode); }

void CResponder::StopAll() {
  s_stopFlag.store(1, std::memory_order_release);
  gResponders.InterruptAll();
  while (gResponders.Count() != 0) SleepHere(kStopPollMs);
  // Connections no responder took any more are closed.
  for (;;) {
    CConnectionJob* job;
    {
      CLockGuard guard(gJobQueue);
      job = static_cast<CConnectionJob*>(gJobQueue.RemoveHead());
    }
    if (job == nullptr) break;
    delete job->m_stream;
    delete job;
  }
}

void CResponder::ClearStopFlag() { s_stopFlag.store(0, std::memory_order_release); }

CResponder::RetrySleep CResponder::SetRetrySleepForTesting(RetrySleep sleep) {
  return s_retrySleep.exchange(sleep, std::memory_order_acq_rel);
}

void CResponder::Run(void*) {
  gOdbCurrentStore = gCacheDatabase;
  for (;;) {
    CTcpStream* stream;
    {
      CLockGuard guard(gJobQueue);
      auto* job = static_cast<CConnectionJob*>(gJobQueue.RemoveHead());
      if (job == nullptr) {
        gResponders.Remove(&m_responderNode);
        return;
      }
      stream = job->m_stream;
      delete job;
    }
    ServeConnection(stream);
  }
}

void CResponder::OnExit() {
  gResponders.Remove(&m_responderNode);
  CStoreThread::OnExit();
}

void CResponder::ServeConnection(CTcpStream* stream) {
  std::unique_ptr<CTcpStream> owned(stream);
  FlushPort(PortId());
  stream->SetOwnerPort(PortId());
  stream->SetNagle(false);
  stream->SetStatistics(true);
  m_stream = stream;
  try {
    while (s_stopFlag.load(std::memory_order_acquire) == 0) {
      HandleOneRequest();
      if (m_keepAlive == 0 || m_bytesSent != m_announcedLength) break;
    }
    stream->Shutdown();
  } catch (const CInterruptThread&) {
    m_stream = nullptr;
    throw;
  }
  m_stream = nullptr;
}

void CResponder::HandleOneRequest() {
  m_keepAlive = 0;
  m_bytesSent = 0;
  m_announcedLength = 0;
  RefPtr<CHTTPRequest> request =
      RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(m_stream, m_stream->ListenerPort()));
  const int parsed = request->Parse();
  if (parsed != 0) {
    // An oversized head is read no further and answered; a browser that
    // closed or sent nothing gets no reply.
    if (parsed == kErrHeadTooLarge || parsed == kErrBadRequest) {
      m_request = request.get();
      SendErrorPage(kErrBadRequest);
      m_stream->Flush();
      m_request = nullptr;
    }
    return;
  }
  m_request = request.get();
  TrackBusyTime(1);
  try {
    if (ServeRequest() != 0) m_keepAlive = 0;
  } catch (...) {
    TrackBusyTime(0);
    m_request = nullptr;
    throw;
  }
  TrackBusyTime(0);
  m_request = nullptr;
}

int CResponder::ServeRequest() {
  m_bytesSent = 0;
  m_announcedLength = 0;
  for (int tries = 1;; ++tries) {
    CParsedURL& url = m_request->m_url;
    const char* host = url.GetHost();
    if (host != nullptr && StrCaseStr(host, CommandHost) != nullptr) {
      CCommandPage page(host, url.GetPort(), url.GetPath(), m_stream);
      page.Dispatch();
      m_keepAlive = 0;
      m_stream->Flush();
      return 0;
    }
    std::unique_ptr<CPageService> page = MakePageService(&url, this);
    StreamPrintf(page->Trace(), "%s", kResponderTrace);
    int result;
    switch (m_request->m_method) {
      case CHTTPRequest::kMethodPost:
        result = page->PassThrough(m_request);
        break;
      case CHTTPRequest::kMethodGet:
      case CHTTPRequest::kMethodHead:
        result = page->Serve(m_request, 1);
        break;
      default:
        result = kErrBadRequest;
        break;
    }
    if (result == kErrServerBusy || result == kErrRefused) {
      // The wait comes first, then the request is given up: the next try
      // starts afresh (and adds no second condition to the request).
      if (RetrySleep sleep = s_retrySleep.load(std::memory_order_acquire)) {
        sleep(kRetryWaitMs);
      } else {
        Sleep(kRetryWaitMs);
      }
      page.reset();
      if (tries < kMaxTries) continue;
      SendErrorPage(kErrUnreachable);
      m_stream->Flush();
      return kErrServerBusy;
    }
    if (result != 0 && result != kErrAbandoned) SendErrorPage(result);
    page.reset();
    m_stream->Flush();
    return result;
  }
}

int CResponder::SendErrorPage(int error) {
  bool keep_alive = false;
  m_keepAlive = 0;
  return ::SendErrorPage(m_stream, *m_request, error, &keep_alive);
}

int CResponder::WriteHeader(CHTTPResponse* response) {
  CCharStream* out = m_stream;
  StreamPrintf(out, "%s ", "HTTP/1.0");
  if (response->m_status == 0) {
    StreamPrintf(out, "200 OK\r\n");
  } else {
    StreamPrintf(out, "%s %s\r\n", response->m_statusText.Data(), response->m_reasonText.Data());
  }
  StreamPrintf(out, "%s", kProxyAgentLine);
  if (GrantsKeepAlive(response->m_status, response->m_hasLength != 0, m_request->m_keepAlive,
                      m_request->m_method, static_cast<uint32_t>(gResponders.Count()),
                      MaxResponders())) {
    m_announcedLength = static_cast<uint32_t>(response->m_contentLength);
    StreamPrintf(out, "Connection: keep-alive\r\n");
    StreamPrintf(out, "Proxy-Connection: Keep-Alive\r\n");
    m_keepAlive = 1;
  } else {
    StreamPrintf(out, "Connection: close\r\n");
  }
  response->m_headers.Write(out);
  StreamPrintf(out, "\r\n");
  return 0;
}

int CResponder::WriteBody(CBuffer* chain, int flush) {
  m_bytesSent += static_cast<uint32_t>(ChainLength(chain));
  int rc = m_stream->PutChain(chain);
  if (flush != 0) {
    const int flushed = m_stream->Flush();
    if (rc == 0) rc = flushed;
  }
  return rc;
}

CCharStream* CResponder::GetOutputStream() { return m_stream; }

void CResponder::OnInlineImage(CParsedURL* url) {
  if (gPreferences != nullptr && gPreferences->m_prefetchInlineImages.load() != 0 &&
      m_request != nullptr && m_request->m_noCache == 0 && m_request->m_cookie.IsEmpty()) {
    CPrefetchQueue::AddFirst(url, m_request->m_cookie.Data(), m_request->m_userAgent.Data());
    return;
  }
  delete url;
}

void CResponder::OnLink(CParsedURL* url) {
  if (gPreferences != nullptr && gPreferences->m_blindPrefetch.load() != 0 &&
      m_request != nullptr) {
    // The browser's cookie belongs to the page's site: a link elsewhere is
    // fetched without it.
    const char* cookie = SameSite(*url, m_request->m_url) ? m_request->m_cookie.Data() : "";
    CPrefetchQueue::AddBlindPrefetch(url, cookie, m_request->m_userAgent.Data());
    return;
  }
  delete url;
}
