// CPassThroughNetAgent: the network agent of an uncached exchange (POST). It
// writes the request with its body, which it asks of the requester in
// M_SEND_REQUEST_BODY rounds, then relays every byte the server sends, head
// and all, as M_RESPONSE_BODY blocks until the server closes, and ends with
// M_FINISHED. Threads: see net_agent.h.
#ifndef VT_ENGINE_NET_PASS_THROUGH_NET_AGENT_H_
#define VT_ENGINE_NET_PASS_THROUGH_NET_AGENT_H_

#include <cstdint>

#include "engine/net/net_agent.h"

class CPassThroughNetAgent : public CNetAgent {
 public:
  // As CCachingNetAgent::Create.
  static uint32_t Create(CHTTPRequest* request, uint32_t requester_port);

 protected:
  int Transfer() override;

 private:
  CPassThroughNetAgent(CHTTPRequest* request, uint32_t requester_port)
      : CNetAgent(request, requester_port) {}
};

#endif  // VT_ENGINE_NET_PASS_THROUGH_NET_AGENT_H_
