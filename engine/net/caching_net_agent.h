// CCachingNetAgent: the network agent of a cached fetch. It parses the
// response head and hands it to the requester (M_RESPONSE_HEADER, with
// reply), then relays the body in blocks (M_RESPONSE_BODY) and ends with
// M_FINISHED, or with M_ERROR_TRANSFERRING when the exchange broke:
//   - a response that does not parse: Parse's error (the stream's error when
//     nothing arrived, 1803 for a head over the limit);
//   - a body that ends before its Content-Length: 1112, so a cut page is
//     never taken for a whole one;
//   - a block the requester no longer takes: 1112.
// A body without Content-Length (or with a negative one) is relayed until
// the server closes; a HEAD request and 1xx, 204 and 304 answers have none,
// so M_FINISHED follows the head at once.
//
// The response travels by pointer in M_RESPONSE_HEADER; the agent holds its
// reference until the transfer ends, so a requester that keeps the response
// takes a reference of its own before it replies. Threads: see net_agent.h.
#ifndef VT_ENGINE_NET_CACHING_NET_AGENT_H_
#define VT_ENGINE_NET_CACHING_NET_AGENT_H_

#include <cstdint>

#include "engine/net/net_agent.h"

class CCachingNetAgent : public CNetAgent {
 public:
  // Waits for a free slot, then starts an agent for `request` that reports
  // to `requester_port`. Answers the agent's thread id. May throw
  // CInterruptThread (nothing started then).
  static uint32_t Create(CHTTPRequest* request, uint32_t requester_port);

 protected:
  int Transfer() override;

 private:
  CCachingNetAgent(CHTTPRequest* request, uint32_t requester_port)
      : CNetAgent(request, requester_port) {}
};

#endif  // VT_ENGINE_NET_CACHING_NET_AGENT_H_
