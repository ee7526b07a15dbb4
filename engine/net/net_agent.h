// CNetAgent is a store thread that performs one HTTP exchange with the
// outside world for a requesting thread (a responder or a cache agent in a
// fetch conversation): it connects to the web server, the network proxy or
// the AOL client's proxy, writes the request, and relays the response to the
// requester's port as messages (engine/engine_messages.h). Two kinds:
// CCachingNetAgent parses the head and relays the body in blocks;
// CPassThroughNetAgent relays the raw bytes and can copy a request body
// from the browser (POST).
//
// What the server is sent: the request line in HTTP/1.0 (the absolute URL
// when a proxy is in between), the browser's header lines but its
// Proxy-Connection, Connection and Keep-Alive lines and the lines that
// Connection names (so the server closes after its answer), a Host line
// when the browser sent none, one User-Agent line last, and the body. A
// Proxy-Authorization line goes only to a configured proxy. A target that
// is the proxy's own listener is refused before any connection is made.
//
// Lifetime: one agent per fetch, made by Create* (which waits while "Max
// Network Threads" run), listed in gNetAgents from its construction until
// its OnExit, destroyed by the system thread. The request is shared by
// reference; the requester interrupts the agent when it abandons the
// conversation, StopAll interrupts every agent.
//
// Threads: an agent runs under the store lock like every store thread and
// gives it up while it waits on the network or on a reply. gNetAgents has
// its own lock; the AOL proxy's resolved address is one atomic word.
#ifndef VT_ENGINE_NET_NET_AGENT_H_
#define VT_ENGINE_NET_NET_AGENT_H_

#include <cstdint>
#include <memory>

#include "engine/http/http_request.h"
#include "foundation/ref_counted.h"
#include "foundation/store_thread.h"
#include "foundation/stream_string.h"
#include "foundation/tcp_stream.h"
#include "foundation/thread_list.h"

class CListenerAddresses;

class CNetAgent : public CStoreThread {
 public:
  static constexpr uint32_t kStackSize = 32768;
  static constexpr uint32_t kSendBufferSize = 8192;
  static constexpr uint32_t kReceiveBufferSize = 16384;
  static constexpr int32_t kCreateWaitMs = 500;

  ~CNetAgent() override;

  // Interrupts every agent, then waits (giving up the store lock) until
  // none is left.
  static void StopAll();

  void Run(void* argument) override;
  void OnExit() override;

 protected:
  // Lists the agent in gNetAgents; the request is shared.
  CNetAgent(CHTTPRequest* request, uint32_t requester_port);

  // Sleeps in 500 ms steps (giving up the store lock) while "Max Network
  // Threads" agents run; 0 counts as 1. May throw CInterruptThread.
  static void WaitForSlot();
  // Starts `agent` (new, listed) and answers its thread id. When the
  // calling thread is interrupted before the start, the agent is destroyed
  // and the CInterruptThread passes on.
  static uint32_t Launch(CNetAgent* agent);

  // The exchange after the connection: 0, or the error number posted as
  // M_ERROR_TRANSFERRING.
  virtual int Transfer() = 0;

  // Writes the request to the server stream (see the top of this file):
  // 0, or 1112 when the body could not be sent whole.
  int WriteRequest();
  // M_RESPONSE_BODY with `chain` (taken over) to the requester: the post's
  // answer.
  int DeliverBody(CBuffer* chain);
  void PostFinished();

  CTcpStream& Server() { return *m_server; }
  CHTTPRequest& Request() { return *m_request; }
  uint32_t RequesterPort() const { return m_requesterPort; }
  bool ViaProxy() const { return m_viaProxy != 0; }

 private:
  // Connects to the origin or the proxy the request goes to: 0, the
  // resolver's number, 1111, 1116, or 1800 for the proxy's own listener.
  int Connect();
  // Resolves `host` through the DNS cache and connects: 0, the resolver's
  // number, `self_error` when the target is the listener, or 1111 (the
  // host's cache entry forgotten).
  int ConnectTo(const char* host, uint16_t port, const CListenerAddresses& listener,
                int self_error);
  // Writes the request body through the requester: true when it was sent whole.
  bool WriteBody();

  std::unique_ptr<CTcpStream> m_server;
  RefPtr<CHTTPRequest> m_request;
  uint32_t m_requesterPort;
  uint32_t m_viaProxy = 0;
  CThreadNode m_agentNode{this};
};

// The running agents.
extern CThreadList gNetAgents;

// Resolves "AOL Proxy Address" (host, colon, port) directly, without the
// cache, into the AOL proxy's address and port; a failure leaves the port 0
// and is tried again by the next agent. No Hosts file is touched: the
// resolver here never reads one.
// REQUIRES: the network runs.
void ResolveAOLProxyAddress();
// The AOL proxy's address as dotted text ("0.0.0.0" while unresolved) and
// its port (0 while unresolved). Safe from any thread.
CStreamString AOLProxyAddressText();
uint16_t AOLProxyPort();
// Forgets the resolved AOL proxy (tests change the setting between runs).
void ResetAOLProxyAddressForTesting();

#endif  // VT_ENGINE_NET_NET_AGENT_H_
