/*
 * Accepts connections on two ports with one thread and passes each accepted stream to the
 * responders' queue. StartListener claims the exists flag, reads the addresses on the caller's
 * thread and starts a CListener. Run then binds both ports and waits for messages on its own port,
 * where a connect message names the listening stream to accept from. StopListener interrupts the
 * thread by its id and polls until it has finished. Run clears the flag and StopListener the id.
 */
#include "engine/serve/listener.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "engine/prefs/preferences.h"
#include "engine/serve/engine_events.h"
#include "engine/serve/responder.h"
#include "foundation/message.h"
#include "foundation/network.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/stream_string.h"
#include "foundation/tcp_stream.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace {

constexpr int kFinishedState = 2;
constexpr int32_t kStopPollMs = 2;

std::atomic<bool> s_exists{false};
// 0 means there is nothing to stop. It is set by the starting thread, not by the body.
std::atomic<uint32_t> s_listenerId{0};

std::string AddressText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

// Binds and listens; on failure says where and why and posts event 4.
bool ListenOn(CTcpStream& stream, uint32_t address, uint16_t port, const char* which) {
  stream.SetAddress(address, port);
  if (stream.Listen(CListener::kBacklog) == 0) return true;
  std::fprintf(stderr, "vorntallick: cannot listen on %s:%u (%s): %s\n", AddressText(address).c_str(),
               static_cast<unsigned>(port), which, platform::SocketErrnoText(stream.ListenErrno()));
  PostEngineEvent(kEngineEventSocket);
  return false;
}

}  // namespace

CListener::CListener(const CListenerAddresses& addresses)
    : CPortThread("Listener", kStackSize, 0, nullptr, nullptr), m_addresses(addresses) {}

bool CListener::Exists() { return s_exists.load(std::memory_order_acquire); }

void CListener::StartListener() {
  // The exchange tests and claims the flag in one step, so two starts cannot both go on to make a
  // listener.
  if (s_exists.exchange(true, std::memory_order_acq_rel)) return;
  const CListenerAddresses addresses = CListenerAddresses::Read();
  if (gPreferences != nullptr && addresses.m_address == CListenerAddresses::kDefaultAddress &&
      addresses.m_port == CListenerAddresses::kDefaultPort) {
    CStreamString setting;
    gPreferences->m_listenerAddress.Get(&setting);
    if (!(setting == "127.0.0.1:2400")) {
      std::fprintf(stderr,
                   "vorntallick: \"Listener Address\" \"%s\" names no usable address and port; "
                   "using 127.0.0.1:2400\n",
                   setting.c_str());
    }
  }
  if ((addresses.m_address >> 24) != 127) {
    std::fprintf(stderr,
                 "vorntallick: warning: listening on %s, which is not a loopback address: other "
                 "machines can use this proxy\n",
                 AddressText(addresses.m_address).c_str());
  }
  auto* listener = new CListener(addresses);
  // Stored before Start, so a stop that comes before the body has run still finds a thread to
  // interrupt.
  s_listenerId.store(listener->GetId(), std::memory_order_release);
  try {
    listener->Start();
  } catch (...) {
    // The thread did not start, so Run will not clear the flag and the object is still ours.
    // Without this cleanup every later start would return early.
    s_listenerId.store(0, std::memory_order_release);
    s_exists.store(false, std::memory_order_release);
    delete listener;
    throw;
  }
}

void CListener::StopListener() {
  const uint32_t id = s_listenerId.load(std::memory_order_acquire);
  if (id == 0) return;
  InterruptThreadById(id);
  // Waits for the thread's state, not for the exists flag, which Run clears while the thread is
  // still ending.
  while (GetThreadStateById(id) != kFinishedState) {
    if (CThread* self = CurrentThread()) {
      self->Sleep(kStopPollMs);
    } else {
      platform::SleepMilliseconds(kStopPollMs);
    }
  }
  s_listenerId.store(0, std::memory_order_release);
}

void CListener::Run(void*) {
  // Declared outside the try block, so an exception leaves both streams to the ordered close at
  // the end.
  std::unique_ptr<CTcpStream> main_stream;
  std::unique_ptr<CTcpStream> aol_stream;
  try {
    main_stream.reset(gNetwork->CreateStream(kSendBufferSize, kReceiveBufferSize, platform::kNoSocket));
    aol_stream.reset(gNetwork->CreateStream(kSendBufferSize, kReceiveBufferSize, platform::kNoSocket));
    // The owner is known before the listen, so no accepted connection goes
    // unannounced.
    main_stream->SetOwnerPort(PortId());
    aol_stream->SetOwnerPort(PortId());
    const uint32_t address = m_addresses.m_address;
    const bool main_ok = ListenOn(*main_stream, address, m_addresses.m_port, "main port");
    if (ListenOn(*aol_stream, address, m_addresses.m_aolPort, "AOL port")) {
      if (main_ok) {
        std::fprintf(stderr, "vorntallick: listening on %s:%u (AOL port %u)\n",
                     AddressText(address).c_str(), static_cast<unsigned>(main_stream->Port()),
                     static_cast<unsigned>(aol_stream->Port()));
      } else {
        std::fprintf(stderr, "vorntallick: listening on %s AOL port %u only\n",
                     AddressText(address).c_str(), static_cast<unsigned>(aol_stream->Port()));
      }
      for (bool running = true; running;) {
        CMessage* message = nullptr;
        if (Receive(M_ANYMESSAGE, -1, &message) != 0 || message == nullptr) break;
        const uint16_t code = message->Code();
        if (code == M_TCPCONNECT) {
          auto* listening = reinterpret_cast<CTcpStream*>(message->Param1());
          // The message carries the listening stream, which lets one loop serve both ports.
          CTcpStream* accepted = nullptr;
          if (listening != nullptr && listening->Accept(&accepted, false) == 0) {
            // The stream now belongs to the queued job and must not be touched here again.
            QueueConnection(accepted);
          }
        } else if (code == M_TCPCLOSING) {
          running = false;
        }
        delete message;
      }
    }
  } catch (const CInterruptThread&) {
    // Stop: the streams close below.
  } catch (const CQuillfarrowException&) {
    // An exception while creating the streams or serving is reported like a failed bind and does
    // not leave the thread's body.
    PostEngineEvent(kEngineEventSocket);
  }
  // Both ports close before the flag drops; in the other order a new listener could find its ports
  // still taken.
  aol_stream.reset();
  main_stream.reset();
  s_exists.store(false, std::memory_order_release);
}
