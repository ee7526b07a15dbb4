/*
 * Writes the request, then passes on the server's chains in a loop until a read gives none.
 */
#include "engine/net/pass_through_net_agent.h"

uint32_t CPassThroughNetAgent::Create(CHTTPRequest* request, uint32_t requester_port) {
  WaitForSlot();
  return Launch(new CPassThroughNetAgent(request, requester_port));
}

int CPassThroughNetAgent::Transfer() {
  const int rc = WriteRequest();
  if (rc != 0) return rc;
  for (;;) {
    CBuffer* chain = nullptr;
    // A read error ends the exchange in the same way as a close.
    if (Server().GetChain(&chain) != 0 || chain == nullptr) {
      ReleaseChain(chain);
      PostFinished();
      return 0;
    }
    const int delivered = DeliverBody(chain);
    if (delivered != 0) return delivered;
  }
}
