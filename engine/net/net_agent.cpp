// A network agent's life: Launch starts it once a slot is free; Run posts
// M_NETAGENT_ACTIVE, connects (M_ERROR_CONNECTING on failure), runs the
// kind's Transfer (M_ERROR_TRANSFERRING on failure), then closes the server
// connection on its own thread, so the socket's close waits with the store
// lock given up here and not on the system thread. OnExit takes the agent
// out of gNetAgents; the system thread destroys the object.
#include "engine/net/net_agent.h"

#include <atomic>
#include <cstdio>
#include <string_view>

#include "engine/engine_errors.h"
#include "engine/engine_messages.h"
#include "engine/http/http_header_table.h"
#include "engine/http/parsed_url.h"
#include "engine/net/body_block_message.h"
#include "engine/net/dns_cache.h"
#include "engine/net/listener_addresses.h"
#include "engine/prefs/preferences.h"
#include "foundation/case_text.h"
#include "foundation/error_codes.h"
#include "foundation/messaging.h"
#include "foundation/network.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/stream_printf.h"
#include "objectstore/store/odb_object_store.h"
#include "platform/thread.h"

CThreadList gNetAgents;

namespace {

// The AOL proxy as resolved: address in the high half, port in the low 16
// bits; 0 while unresolved.
std::atomic<uint64_t> gAOLProxy{0};

constexpr uint16_t kDefaultMaxAgents = 16;

// A header line's name: the text before its first colon, blanks trimmed at
// the end.
std::string_view LineName(const CHTTPHeaderLine& line) {
  std::string_view text = line.GetText().View();
  const size_t colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StrNCaseCmp(a.data(), b.data(), a.size()) == 0;
}

// Whether `name` is one of the comma-separated tokens of a Connection value.
bool NamedBy(std::string_view connection_values, std::string_view name) {
  size_t at = 0;
  while (at < connection_values.size()) {
    size_t end = connection_values.find(',', at);
    if (end == std::string_view::npos) end = connection_values.size();
    std::string_view token = connection_values.substr(at, end - at);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
      token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    if (!token.empty() && SameName(token, name)) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

CNetAgent::CNetAgent(CHTTPRequest* request, uint32_t requester_port)
    : CStoreThread(0, "NetAgent", kStackSize, nullptr, nullptr),
      m_server(gNetwork->CreateStream(kSendBufferSize, kReceiveBufferSize, platform::kNoSocket)),
      m_request(RefPtr<CHTTPRequest>::Share(request)),
      m_requesterPort(requester_port) {
  m_server->SetNagle(false);
  gNetAgents.AddTail(&m_agentNode);
}

CNetAgent::~CNetAgent() {
  gNetAgents.Remove(&m_agentNode);
}

void CNetAgent::WaitForSlot() {
  for (;;) {
    uint32_t limit =
        gPreferences != nullptr ? gPreferences->m_maxNetworkThreads.load() : kDefaultMaxAgents;
    if (limit == 0) limit = 1;  // 0 would make every fetch wait forever
    if (static_cast<uint32_t>(gNetAgents.Count()) < limit) return;
    if (CThread* self = CurrentThread()) {
      self->Sleep(kCreateWaitMs);
    } else {
      platform::SleepMilliseconds(kCreateWaitMs);
    }
  }
}

uint32_t CNetAgent::Launch(CNetAgent* agent) {
  const uint32_t id = agent->GetId();
  try {
    agent->Start();
  } catch (const CInterruptThread&) {
    delete agent;  // never started: still the creator's
    throw;
  }
  return id;
}

void CNetAgent::StopAll() {
  gNetAgents.InterruptAll();
  while (gNetAgents.Count() != 0) {
    if (CThread* self = CurrentThread()) {
      self->Sleep(0);
    } else {
      platform::SleepMilliseconds(0);
    }
  }
}

void CNetAgent::Run(void*) {
  m_server->SetStatistics(true);
  // The cache database while it is open (the DNS cache is attached to it).
  gOdbCurrentStore = DNSDatabase();
  try {
    if (PostMessageTo(m_requesterPort, M_NETAGENT_ACTIVE, GetId(), 0, nullptr) == 0) {
      int rc = Connect();
      if (rc != 0) {
        PostMessageTo(m_requesterPort, M_ERROR_CONNECTING, static_cast<uintptr_t>(rc), 0, nullptr);
      } else {
        rc = Transfer();
        if (rc != 0) {
          PostMessageTo(m_requesterPort, M_ERROR_TRANSFERRING, static_cast<uintptr_t>(rc), 0,
                        nullptr);
        }
      }
    }
  } catch (const CInterruptThread&) {
    // Abandoned by the requester or stopped with the engine.
  }
  // A server that closed already gets a graceful close; one that keeps the
  // connection open is reset rather than waited for.
  try {
    if (m_server->PeerClosed() && m_server->State() == CTcpSocket::kConnected) m_server->Shutdown();
  } catch (const CInterruptThread&) {
  }
  m_server.reset();
  m_request.Reset();
}

void CNetAgent::OnExit() {
  gNetAgents.Remove(&m_agentNode);
  CStoreThread::OnExit();
}

int CNetAgent::Connect() {
  const CListenerAddresses listener = CListenerAddresses::Read();
  if (listener.RoutesToAOLProxy(*m_request)) {
    m_viaProxy = 1;
    if (AOLProxyPort() == 0) ResolveAOLProxyAddress();
    const uint16_t port = AOLProxyPort();
    if (port == 0) return kErrProxyUnreachable;
    const CStreamString address = AOLProxyAddressText();
    return ConnectTo(address.c_str(), port, listener, kErrProxyUnreachable) == 0
               ? 0
               : kErrProxyUnreachable;
  }
  if (gPreferences != nullptr && gPreferences->m_useNetworkProxy.load() != 0) {
    m_viaProxy = 1;
    const CParsedURL proxy(gPreferences->m_networkProxy.c_str());
    return ConnectTo(proxy.GetHost(), proxy.GetPort(), listener, kErrProxyUnreachable) == 0
               ? 0
               : kErrProxyUnreachable;
  }
  const CParsedURL& url = m_request->m_url;
  return ConnectTo(url.GetHost(), url.GetPort(), listener, kErrBadRequest);
}

int CNetAgent::ConnectTo(const char* host, uint16_t port, const CListenerAddresses& listener,
                         int self_error) {
  uint32_t address = 0;
  const int rc = LookupHostCached(host, &address);
  if (rc != 0) return rc;
  // Fetching from the listener would loop through the proxy until its
  // threads run out.
  if (listener.IsListener(address, port)) return self_error;
  m_server->SetAddress(address, port);
  if (m_server->Connect() != 0) {
    ForgetCachedHost(host);
    return kErrRefused;
  }
  return 0;
}

int CNetAgent::WriteRequest() {
  CTcpStream& server = *m_server;
  const CHTTPRequest& request = *m_request;
  const CParsedURL& url = request.m_url;

  StreamPrintf(&server, "%s ", request.m_methodText.c_str());
  if (m_viaProxy != 0) {
    StreamPrintf(&server, "http://%s", url.GetHost());
    if (url.GetPort() != CParsedURL::kHTTPPort) StreamPrintf(&server, ":%d", url.GetPort());
  }
  StreamPrintf(&server, "%s %s%s", url.GetPath(), "HTTP/1.0", "\r\n");

  // The browser's hop-by-hop lines stay here: without them an HTTP/1.0
  // request asks the server to close after its answer.
  CStreamString connection_values;
  for (CHTTPHeaderLine* line = request.m_headers.First(); line != nullptr;
       line = line->NextLine()) {
    if (line->GetCode() != kHeaderConnection) continue;
    if (!connection_values.IsEmpty()) connection_values += ",";
    connection_values += line->Value();
  }
  bool wrote_host = false;
  for (CHTTPHeaderLine* line = request.m_headers.First(); line != nullptr;
       line = line->NextLine()) {
    const int32_t code = line->GetCode();
    if (code == kHeaderProxyConnection || code == kHeaderUserAgent || code == kHeaderConnection) {
      continue;
    }
    const std::string_view name = LineName(*line);
    if (SameName(name, "Keep-Alive")) continue;
    // Credentials for a proxy go only to a configured proxy.
    if (m_viaProxy == 0 && SameName(name, "Proxy-Authorization")) continue;
    if (NamedBy(connection_values.View(), name)) continue;
    if (code == kHeaderHost) wrote_host = true;
    line->Write(&server);
  }
  if (!wrote_host) {
    if (url.GetPort() == CParsedURL::kHTTPPort) {
      StreamPrintf(&server, "Host: %s%s", url.GetHost(), "\r\n");
    } else {
      StreamPrintf(&server, "Host: %s:%d%s", url.GetHost(), url.GetPort(), "\r\n");
    }
  }
  StreamPrintf(&server, "User-Agent: %s%s", request.m_userAgent.c_str(), "\r\n");
  server.Write("\r\n", 2);

  const bool body_sent = request.m_contentLength <= 0 || WriteBody();
  // A failed head shows as the stream's sticky error when the answer is read.
  server.Flush();
  return body_sent ? 0 : kErrPeerClosed;
}

bool CNetAgent::WriteBody() {
  CTcpStream& server = *m_server;
  const CHTTPRequest& request = *m_request;
  int64_t remaining = request.m_contentLength;
  if (const CBuffer* start = request.m_bodyStart.get()) {
    if (server.PutChain(start) != 0) return false;
    remaining -= static_cast<int64_t>(ChainLength(start));
  }
  while (remaining > 0) {
    CMessage* reply = nullptr;
    const int rc =
        PostMessageTo(m_requesterPort, M_SEND_REQUEST_BODY,
                      reinterpret_cast<uintptr_t>(static_cast<CCharStream*>(&server)), 0, &reply);
    std::unique_ptr<CMessage> hold(reply);
    if (rc != 0 || reply == nullptr || reply->Code() != M_OK) return false;
    // A round that copied nothing would be asked again for ever.
    if (reply->Param1() == 0) return false;
    remaining -= static_cast<int64_t>(reply->Param1());
  }
  return server.Error() == 0;
}

int CNetAgent::DeliverBody(CBuffer* chain) {
  return DeliverMessage(m_requesterPort, new CBodyBlockMessage(chain), nullptr);
}

void CNetAgent::PostFinished() {
  PostMessageTo(m_requesterPort, M_FINISHED, 0, 0, nullptr);
}

void ResolveAOLProxyAddress() {
  CStreamString setting(VT_AOL_PROXY_ADDRESS);
  if (gPreferences != nullptr) gPreferences->m_aolProxyAddress.Get(&setting);
  uint32_t address = 0;
  uint16_t port = 0;
  if (ResolveHostPort(setting.c_str(), &address, &port) != 1) {
    address = 0;
    port = 0;
  }
  gAOLProxy.store((static_cast<uint64_t>(address) << 32) | port, std::memory_order_release);
}

CStreamString AOLProxyAddressText() {
  const uint32_t address = static_cast<uint32_t>(gAOLProxy.load(std::memory_order_acquire) >> 32);
  CStreamString text;
  text.Format("%d.%d.%d.%d", static_cast<int>(address >> 24),
              static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
              static_cast<int>(address & 0xFF));
  return text;
}

uint16_t AOLProxyPort() {
  return static_cast<uint16_t>(gAOLProxy.load(std::memory_order_acquire) & 0xFFFF);
}

void ResetAOLProxyAddressForTesting() {
  gAOLProxy.store(0, std::memory_order_release);
}
