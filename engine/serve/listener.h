// CListener is the "Listener" port thread that accepts the browsers'
// connections on two ports of one local address: the port of "Listener
// Address" (127.0.0.1:2400 by default) and the AOL port of "AOL Proxy
// Address" (CListenerAddresses reads both). Every accepted connection goes
// to QueueConnection; the listener reads nothing from a connection, never
// takes the store lock and touches no store data.
//
// A port that cannot be bound is named on standard error with the address,
// the port and the reason, and posts engine event 4. A failed main port
// leaves the AOL port serving; a failed AOL port ends the listener. A
// "Listener Address" that is not a loopback address makes the proxy open to
// other machines, which standard error says as well.
//
// Lifetime: StartListener makes and starts the thread when none exists; the system
// thread destroys it after it ended. The exists flag is cleared as the body
// ends, so a StartListener right after StopListener always gets a listener.
//
// Threads: StartListener and StopListener on the thread that starts and stops the engine
// (a framework thread holding the store lock).
#ifndef VT_ENGINE_SERVE_LISTENER_H_
#define VT_ENGINE_SERVE_LISTENER_H_

#include <cstdint>

#include "engine/net/listener_addresses.h"
#include "foundation/port_thread.h"

class CListener final : public CPortThread {
 public:
  static constexpr uint32_t kStackSize = 49152;
  static constexpr uint32_t kSendBufferSize = 16384;
  static constexpr uint32_t kReceiveBufferSize = 8192;
  static constexpr int kBacklog = 4;

  // (CThread::Start is the thread's own start.) Reads the addresses and
  // starts a listener unless one exists.
  // REQUIRES: the network runs; the store lock is held (the address may be
  // a name, resolved through the DNS cache).
  static void StartListener();
  // Interrupts the listener and waits (giving up the store lock) until its
  // thread has finished. Nothing when none runs.
  static void StopListener();
  // True from Start until the body ended.
  static bool Exists();

  void Run(void* argument) override;

 private:
  explicit CListener(const CListenerAddresses& addresses);
  CListenerAddresses m_addresses;
};

#endif  // VT_ENGINE_SERVE_LISTENER_H_
