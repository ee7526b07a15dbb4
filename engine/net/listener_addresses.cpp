/*
 * Works out from the preferences which address and ports this program listens on, and answers
 * questions about them. Read takes a fresh snapshot; IsListener tells whether a target leads back
 * to this program, and RoutesToAOLProxy picks the upstream for a request.
 */
#include "engine/net/listener_addresses.h"

#include "engine/http/http_request.h"
#include "engine/http/parsed_url.h"
#include "engine/net/dns_cache.h"
#include "engine/prefs/preferences.h"
#include "foundation/network.h"
#include "foundation/stream_string.h"

CListenerAddresses CListenerAddresses::Read() {
  CListenerAddresses addresses;
  CStreamString listener("127.0.0.1:2400");
  CStreamString aol;
  if (gPreferences != nullptr) {
    gPreferences->m_listenerAddress.Get(&listener);
    gPreferences->m_aolProxyAddress.Get(&aol);
  }
  uint32_t address = 0;
  uint16_t port = 0;
  // Only an answer of 1 is taken. Otherwise the address and port keep the values they were
  // constructed with.
  if (ResolveHostPort(listener.c_str(), &address, &port) == 1) {
    addresses.m_address = address;
    addresses.m_port = port;
  }
  const CParsedURL aol_url(aol.c_str());
  // A setting that yields no port (0) falls back to kHTTPPort.
  addresses.m_aolPort = aol_url.GetPort() != 0 ? aol_url.GetPort() : CParsedURL::kHTTPPort;
  return addresses;
}

bool CListenerAddresses::IsListener(uint32_t address, uint16_t port) const {
  if (port != m_port && port != m_aolPort) return false;
  if (address == m_address) return true;
  if (m_address != 0) return false;
  // Bound to every local address: loopback, this host's address, or 0.
  if (address == 0 || (address >> 24) == 127) return true;
  return gNetwork != nullptr && address == gNetwork->GetLocalAddress();
}

bool CListenerAddresses::RoutesToAOLProxy(const CHTTPRequest& request) const {
  // Without preferences the bypass counts as off, and the port alone decides.
  const bool bypass = gPreferences != nullptr && gPreferences->m_bypassAOLProxy.load() != 0;
  return request.m_localPort == m_aolPort && !bypass;
}
