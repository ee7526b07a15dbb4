// CListenerAddresses is the one reading of where the proxy listens: the
// address and port of "Listener Address" (resolved with ResolveHostPort;
// 127.0.0.1:2400 when that fails) and the AOL port, the port of "AOL Proxy
// Address" parsed as a URL (80 when it names none). The listener binds these;
// the network agents use the same reading to route requests that came in on
// the AOL port and to refuse fetching from the proxy itself, and the error
// pages to name the proxy that was tried.
//
// A plain value; Read may be called on any thread that may read the
// preferences (it resolves "Listener Address" when that holds a name, giving
// up the store lock meanwhile).
#ifndef VT_ENGINE_NET_LISTENER_ADDRESSES_H_
#define VT_ENGINE_NET_LISTENER_ADDRESSES_H_

#include <cstdint>

class CHTTPRequest;

class CListenerAddresses {
 public:
  static constexpr uint32_t kDefaultAddress = 0x7F000001;
  static constexpr uint16_t kDefaultPort = 2400;

  // The present settings of gPreferences (the defaults without it).
  // REQUIRES: the network runs (gNetwork).
  static CListenerAddresses Read();

  // True when a connection to `address`:`port` would reach the listener:
  // the port is the main or the AOL port, and the address is the one bound,
  // or any local address (loopback, the host's own, 0) when the listener
  // binds 0.0.0.0.
  bool IsListener(uint32_t address, uint16_t port) const;

  // True when the request came in on the AOL port and "Bypass AOL Proxy" is
  // 0: it then goes to the AOL client's proxy.
  bool RoutesToAOLProxy(const CHTTPRequest& request) const;

  uint32_t m_address = kDefaultAddress;
  uint16_t m_port = kDefaultPort;
  uint16_t m_aolPort = 0;
};

#endif  // VT_ENGINE_NET_LISTENER_ADDRESSES_H_
