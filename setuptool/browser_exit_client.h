// CBrowserExitClient asks one browser, by its DDE service name, to exit, and
// AskBrowsersToExit does so for Internet Explorer ("IEXPLORE") and Netscape
// Navigator ("NETSCAPE") before the setup tool touches their settings, so
// that a running browser does not write its old settings back over ours.
//
// A client owns its DDE instance (freed when destroyed) and uses the CDdeClient
// it was given, which must outlive it. One thread at a time.
#ifndef VT_SETUPTOOL_BROWSER_EXIT_CLIENT_H_
#define VT_SETUPTOOL_BROWSER_EXIT_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/dde_client.h"
#include "foundation/wait_clock.h"

class CBrowserExitClient {
 public:
  // Starts a client instance; when that fails the instance stays 0 and every
  // request answers false.
  CBrowserExitClient(CDdeClient& dde, std::string_view service);
  ~CBrowserExitClient();
  CBrowserExitClient(const CBrowserExitClient&) = delete;
  CBrowserExitClient& operator=(const CBrowserExitClient&) = delete;

  // A conversation with the service on `topic`, or 0. The string handles
  // made for it are freed again.
  uintptr_t Connect(std::string_view topic);
  // Connects (false when no server answers), sends one transaction without
  // data in CF_TEXT with a 3000 ms time-out, ignores its result, closes the
  // conversation and answers true.
  bool Poke(std::string_view topic, std::string_view item, uint32_t type);
  // Poke("WWW_Exit", "WWW_Exit", XTYP_POKE). True means only that the
  // browser's service accepted a conversation, so it still runs.
  bool RequestExit();

  uint32_t instance() const { return m_instance; }

 private:
  CDdeClient& m_dde;
  uint32_t m_instance = 0;
  std::string m_service;
};

// How long the tool asks one browser before it gives up and goes on: a
// browser that accepts the request but never exits must not hold the tool
// (and with it the next start of the main program) for ever.
inline constexpr uint32_t kExitRoundMs = 2000;
inline constexpr uint32_t kExitGiveUpMs = 30000;

// Asks Internet Explorer, then Netscape, to exit: while a browser's service
// accepts the request, waits kExitRoundMs and asks again, for at most
// kExitGiveUpMs per browser. Answers false when a browser was given up.
bool AskBrowsersToExit(CDdeClient& dde, CWaitClock& clock);

#endif  // VT_SETUPTOOL_BROWSER_EXIT_CLIENT_H_
