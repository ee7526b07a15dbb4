#include "engine/net/caching_net_agent.h"

#include <memory>

#include "engine/engine_messages.h"
#include "engine/http/http_response.h"
#include "foundation/error_codes.h"
#include "foundation/messaging.h"

namespace {

// Whether an answer to `request` with `status` carries a body at all.
bool HasBody(const CHTTPRequest& request, uint16_t status) {
  if (request.m_method == CHTTPRequest::kMethodHead) return false;
  return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

}  // namespace

uint32_t CCachingNetAgent::Create(CHTTPRequest* request, uint32_t requester_port) {
  WaitForSlot();
  return Launch(new CCachingNetAgent(request, requester_port));
}

int CCachingNetAgent::Transfer() {
  int rc = WriteRequest();
  if (rc != 0) return rc;

  auto response = RefPtr<CHTTPResponse>::Adopt(new CHTTPResponse());
  rc = response->Parse(&Server(), true);
  if (rc != 0) return rc;

  CMessage* reply = nullptr;
  rc = PostMessageTo(RequesterPort(), M_RESPONSE_HEADER,
                     reinterpret_cast<uintptr_t>(response.get()), 0, &reply);
  std::unique_ptr<CMessage> hold(reply);
  if (rc != 0 || reply == nullptr || reply->Code() != M_OK) return 0;

  if (!HasBody(Request(), response->m_status)) {
    PostFinished();
    return 0;
  }
  // 64 bits, and no length at all rather than a large one: a body without
  // Content-Length ends only at the close, whatever its size.
  const bool has_length = response->m_hasLength != 0 && response->m_contentLength >= 0;
  int64_t remaining = has_length ? response->m_contentLength : 0;
  if (CBuffer* start = response->m_bodyStart.get()) {
    start->AddRef();  // the message's own reference; the response keeps its
    remaining -= static_cast<int64_t>(ChainLength(start));
    if (DeliverBody(start) != 0) return kErrPeerClosed;
  }
  while (!has_length || remaining > 0) {
    CBuffer* chain = nullptr;
    if (Server().GetChain(&chain) != 0 || chain == nullptr) {
      ReleaseChain(chain);
      if (has_length) return kErrPeerClosed;  // cut short of its length
      break;
    }
    remaining -= static_cast<int64_t>(ChainLength(chain));
    if (DeliverBody(chain) != 0) return kErrPeerClosed;
  }
  PostFinished();
  return 0;
}
