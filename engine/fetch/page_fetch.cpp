// The page fetch conversation. The typical sequences of the agent's
// messages, and what the caching form does with them:
//   200:  ACTIVE, HEADER (relay the head; prepare the record, release the
//         URL's read lock, start the writer, store the head), BODY... (relay,
//         scan, store), FINISHED (flush, content hash, valid)
//   304:  ACTIVE, HEADER (new dates into the record) -> 1804
//   404:  ACTIVE, HEADER (relay; the record not valid), BODY..., FINISHED
//   cut:  ACTIVE, HEADER, BODY..., ERROR_TRANSFERRING -> 901, not valid
//   down: ACTIVE, ERROR_CONNECTING -> the error number (no head went out,
//         so the caller sends an error page)
// The agent's messages arrive in the thread's own queue through the
// conversation's port; the conversation drains what the agent had already
// queued when it ends, so that no late block meets a later receive of the
// same thread (a send from the cache that follows a download).
#include "engine/fetch/page_fetch.h"

#include <cstring>

#include "engine/cache/cacheable_status.h"
#include "engine/cache/content_cache.h"
#include "engine/cache/content_writer.h"
#include "engine/cache/page_consumer.h"
#include "engine/cache/ur_content.h"
#include "engine/engine_messages.h"
#include "engine/fetch/link_scanner.h"
#include "engine/fetch/page_request.h"
#include "engine/http/http_header_table.h"
#include "engine/http/http_request.h"
#include "engine/http/http_response.h"
#include "engine/net/caching_net_agent.h"
#include "engine/net/pass_through_net_agent.h"
#include "foundation/chain_stream.h"
#include "foundation/http_date.h"
#include "foundation/message.h"
#include "foundation/messaging.h"
#include "foundation/port_ref.h"
#include "foundation/stream_printf.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"

namespace {

constexpr int kErrAbandoned = 901;
constexpr int kErrConnectionReset = 1108;
constexpr int32_t kInterruptDelayMs = 5;

inline constexpr char kTraceStatusInvalid[] = "HTTP response of %d makes page INVALID to cache\n";
inline constexpr char kTraceSiteValid[] = "Web site says it is VALID to cache this page\n";
inline constexpr char kTraceSiteNotValid[] = "Web site tells us NOT to cache this page\n";
inline constexpr char kTraceMultiplexer[] =
    "This page is INVALID to cache because the content multiplexer gave us an error\n";

CBuffer* BodyChain(CMessage* message) {
  return reinterpret_cast<CBuffer*>(message->Param1());
}

// The explicit expiry an Expires line gives as it stands: 0 without one; 1
// ("expired already", since 0 stands for "none") when it reads as no date
// after 1970 ("0", "-1", a year before 1970); else the date.
uint32_t StatedExpiry(const CHTTPResponse& response) {
  if (response.m_headers.FindCode(kHeaderExpires) == nullptr) return 0;
  return response.m_expires > 0 ? static_cast<uint32_t>(response.m_expires) : 1;
}

// The conversation's port, redirected to the thread's own, and the drain of
// what the agent queued there before the port closed.
class CConversationPort {
 public:
  CConversationPort() { m_port.Redirect(CurrentPortId()); }
  ~CConversationPort() {
    m_port.Close();
    if (m_agentPort == 0) return;
    CurrentThread()->DisableInterrupts();
    CMessage* late = nullptr;
    while (ReceiveFrom(CurrentPortId(), M_ANYMESSAGE, m_agentPort, 0, &late) == 0) delete late;
    CurrentThread()->EnableInterrupts();
  }
  uint32_t PortId() const { return m_port.PortId(); }
  void Saw(CMessage* message) {
    if (m_agentPort == 0 && message->Code() == M_NETAGENT_ACTIVE) m_agentPort = message->Sender();
  }

 private:
  CPortRef m_port;
  uint32_t m_agentPort = 0;
};

}  // namespace

BlindPrefetchDropper gDropBlindPrefetches = nullptr;

CPageFetch::CPageFetch(CPageRequest* page_request, CURLReadLock* read_lock, int user,
                       bool conditional)
    : m_pageRequest(page_request),
      m_readLock(read_lock),
      m_user(user),
      m_conditional(conditional) {}

CPageFetch::~CPageFetch() {
  m_scanner.reset();
  m_response = nullptr;
  if (m_agentId != 0) {
    CurrentThread()->DisableInterrupts();
    CurrentThread()->Sleep(kInterruptDelayMs);
    InterruptThreadById(m_agentId);
    CurrentThread()->EnableInterrupts();
  }
  m_writer.reset();
}

int CPageFetch::Next(CMessage** message) {
  const int32_t timeout = m_closing ? kClosingWaitMs : -1;
  if (ReceiveFrom(CurrentPortId(), M_ANYMESSAGE, 0, timeout, message) != 0) return kErrAbandoned;
  return 0;
}

bool CPageFetch::SendRequestBody(CMessage* message, int* error) {
  auto* server = reinterpret_cast<CCharStream*>(message->Param1());
  CBufferedStream* browser = m_pageRequest->GetRequest()->m_stream;
  CBuffer* chain = nullptr;
  const int got = browser != nullptr ? browser->GetChain(&chain) : 1112;
  if (got != 0) {
    message->Reply(M_ABORT, 0);
    *error = got;
    return false;
  }
  uint64_t length = 0;
  for (CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    server->Write(segment->Data(), segment->Length());
    length += segment->Length();
  }
  ReleaseChain(chain);
  if (auto* buffered = dynamic_cast<CBufferedStream*>(server)) buffered->Flush();
  message->Reply(M_OK, static_cast<uintptr_t>(length));
  return true;
}

int CPageFetch::FetchIntoCache(CURContent& record, CPageConsumer* consumer) {
  m_record = &record;
  m_consumer = consumer;
  CConversationPort port;
  m_agentId = CCachingNetAgent::Create(m_pageRequest->GetRequest(), port.PortId());
  int result = 0;
  bool done = false;
  while (!done) {
    CMessage* raw = nullptr;
    if (Next(&raw) != 0) {
      result = kErrAbandoned;
      break;
    }
    std::unique_ptr<CMessage> message(raw);
    port.Saw(raw);
    switch (raw->Code()) {
      case M_NETAGENT_ACTIVE:
        m_agentId = static_cast<uint32_t>(raw->Param1());
        break;
      case M_ERROR_CONNECTING:
      case M_ERROR_TRANSFERRING:
        m_agentId = 0;  // the agent ends by itself
        result = static_cast<int>(raw->Param1());
        if (m_headSent) {
          // The browser has the head and part of the body: no error page can
          // follow, and what was stored is not the page.
          StreamPrintf(m_pageRequest, kTraceFetchError, result);
          if (m_writer != nullptr) m_mayCache = 0;
          result = kErrAbandoned;
        }
        done = true;
        break;
      case M_RESPONSE_HEADER:
        result = OnHead(raw);
        done = result != 0;
        break;
      case M_RESPONSE_BODY:
        result = OnBody(raw);
        done = result != 0;
        break;
      case M_FINISHED:
        m_agentId = 0;
        OnFinished();
        done = true;
        break;
      case M_TERMINATE:
        result = kErrAbandoned;
        done = true;
        break;
      case M_TCPCLOSING:
        m_closing = true;
        break;
      case M_SEND_REQUEST_BODY: {
        int error = 0;
        SendRequestBody(raw, &error);
        break;
      }
      default:
        break;
    }
  }
  return result;
}

int CPageFetch::OnHead(CMessage* message) {
  m_response = RefPtr<CHTTPResponse>::Share(reinterpret_cast<CHTTPResponse*>(message->Param1()));
  message->Reply(M_OK, 0);
  CHTTPResponse& response = *m_response;
  CURContent& record = *m_record;
  CHTTPRequest& request = *m_pageRequest->GetRequest();
  if (response.m_status == 304) {
    // Only a 304 to the proxy's own condition speaks of the stored copy.
    if (m_conditional) {
      // Without a Last-Modified the stored one stays: 0 would make every
      // later browser condition look current.
      if (response.m_lastModified != 0) {
        record.SetLastModified(static_cast<uint32_t>(response.m_lastModified));
      }
      record.SetExplicitExpiry(StatedExpiry(response));
      record.SetFetchTime(static_cast<uint32_t>(GmtNow()));
    }
    return 1804;
  }
  if (response.m_status == 503) return 1117;
  response.m_headers.RemoveCode(kHeaderConnection);
  if (m_consumer->WriteHeader(&response) != 0) return kErrAbandoned;
  m_headSent = true;
  // A HEAD's answer has no body: it is relayed, and the stored copy stays.
  if (request.m_method == CHTTPRequest::kMethodHead) return 0;
  if (IsCacheableStatus(response)) {
    // A response to a request with credentials is for that browser only.
    if (request.m_authorization == 0) PrepareRecord();
    return 0;
  }
  StreamPrintf(m_pageRequest, kTraceStatusInvalid, static_cast<int>(response.m_status));
  record.SetValid(false);
  return 0;
}

void CPageFetch::PrepareRecord() {
  CHTTPResponse& response = *m_response;
  CURContent& record = *m_record;
  CHTTPRequest& request = *m_pageRequest->GetRequest();
  const int32_t now = GmtNow();
  record.SetContentType(static_cast<uint8_t>(response.m_contentType));
  const int32_t last_modified = response.m_lastModified != 0 ? response.m_lastModified : now;
  record.SetLastModified(static_cast<uint32_t>(last_modified));
  // The server's clock is corrected by the difference between its Date and
  // ours. An Expires not after the Date, or before 1970, is expired at once.
  uint32_t expiry = StatedExpiry(response);
  if (expiry > 1 && response.m_date != 0) {
    if (response.m_expires <= response.m_date) {
      expiry = 1;
    } else {
      const int64_t at = static_cast<int64_t>(now) + (static_cast<int64_t>(response.m_expires) -
                                                      static_cast<int64_t>(response.m_date));
      expiry = at > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(at);
    }
  }
  record.SetExplicitExpiry(expiry);
  record.SetFetchTime(static_cast<uint32_t>(now));
  if (response.m_contentType == kContentHTML) {
    m_scan = 1;
    if (m_user != 0 && gDropBlindPrefetches != nullptr) gDropBlindPrefetches();
  }
  // The stored copy is the one of this request's cookie and agent; a
  // Set-cookie of the response wins. A conditional fetch keeps the agent
  // under which the copy passed its checks.
  record.SetCookie(request.m_cookie.c_str());
  if (!m_conditional) record.SetAgent(request.m_userAgent.c_str());
  if (!response.m_cookie.IsEmpty()) record.SetCookie(response.m_cookie.c_str());
  const bool stored = record.Store();
  if (stored) record.RemoveContent();
  record.SetValid(false);
  if (response.AllowsCaching() != 0) {
    StreamPrintf(m_pageRequest, "%s", kTraceSiteValid);
    m_mayCache = stored ? 1 : 0;
  } else {
    StreamPrintf(m_pageRequest, "%s", kTraceSiteNotValid);
  }
  // Requests waiting for the URL may now follow the download.
  if (m_readLock != nullptr) m_readLock->Release();
  if (!stored) return;
  m_writer = NewContentWriter(record);
  if (m_scan != 0 && m_scanner == nullptr) {
    m_scanner = std::make_unique<CLinkScanner>(record.GetURL(), &record, this, m_consumer);
  }
  CChainStream head;
  response.WriteHead(&head);
  head.Flush();
  CBuffer* chain = nullptr;
  while (head.GetChain(&chain) == 0) {
    if (m_writer != nullptr) m_writer->WriteBlock(chain);
    ReleaseChain(chain);
  }
}

int CPageFetch::OnBody(CMessage* message) {
  CBuffer* chain = BodyChain(message);
  const int written = m_consumer->WriteBody(chain, 1);
  if (written != 0 && m_writer == nullptr && written != kErrConnectionReset) return kErrAbandoned;
  if (m_scan != 0 && m_scanner != nullptr) m_scanner->Feed(chain);
  if (m_writer != nullptr) {
    m_record->SetSize(m_record->GetSize() + static_cast<uint32_t>(ChainLength(chain)));
    const int stored = m_writer->WriteBlock(chain);
    if (stored != 0 && m_record->GetReaderCount() == 0 && m_user == 0) return stored;
  }
  return 0;
}

void CPageFetch::OnFinished() {
  if (m_writer != nullptr && m_writer->Finish() != 0) {
    StreamPrintf(m_pageRequest, "%s", kTraceMultiplexer);
    m_mayCache = 0;
  }
  if (m_scanner != nullptr) m_record->SetContentHash(m_scanner->GetCrc());
  if (m_mayCache != 0) m_record->SetValid(true);
}

int CPageFetch::FetchPassThrough(CPageConsumer* consumer) {
  m_consumer = consumer;
  CConversationPort port;
  m_agentId = CPassThroughNetAgent::Create(m_pageRequest->GetRequest(), port.PortId());
  int result = 0;
  for (bool done = false; !done;) {
    CMessage* raw = nullptr;
    if (Next(&raw) != 0) {
      result = m_closing ? kErrAbandoned : 0;
      break;
    }
    std::unique_ptr<CMessage> message(raw);
    port.Saw(raw);
    switch (raw->Code()) {
      case M_NETAGENT_ACTIVE:
        m_agentId = static_cast<uint32_t>(raw->Param1());
        break;
      case M_ERROR_CONNECTING:
      case M_ERROR_TRANSFERRING:
        m_agentId = 0;
        result = static_cast<int>(raw->Param1());
        done = true;
        break;
      case M_RESPONSE_HEADER:
        m_response = RefPtr<CHTTPResponse>::Share(reinterpret_cast<CHTTPResponse*>(raw->Param1()));
        raw->Reply(M_OK, 0);
        m_response->m_headers.RemoveCode(kHeaderConnection);
        if (m_consumer->WriteHeader(m_response.get()) != 0) {
          result = kErrAbandoned;
          done = true;
        }
        break;
      case M_RESPONSE_BODY:
        if (m_consumer->WriteBody(BodyChain(raw), 1) != 0) {
          result = kErrAbandoned;
          done = true;
        }
        break;
      case M_SEND_REQUEST_BODY: {
        int error = 0;
        if (!SendRequestBody(raw, &error)) {
          result = error;
          done = true;
        }
        break;
      }
      case M_FINISHED:
        m_agentId = 0;
        done = true;
        break;
      case M_TERMINATE:
      case M_TCPCLOSING:
        result = kErrAbandoned;
        done = true;
        break;
      default:
        break;
    }
  }
  return result;
}
