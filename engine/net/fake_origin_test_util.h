// For tests: a fake web server (or upstream proxy) on a loopback address,
// served from a plain thread with the platform's sockets. It accepts one
// connection, reads one request (the head and the Content-Length bytes after
// it), answers with scripted bytes and then closes, or keeps the connection
// open until the peer closes it. Every wait is bounded, so a test that goes
// wrong fails instead of hanging. Header-only; tests only.
#ifndef VT_ENGINE_NET_FAKE_ORIGIN_TEST_UTIL_H_
#define VT_ENGINE_NET_FAKE_ORIGIN_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/case_text.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace net_test {

class CFakeOrigin {
 public:
  static constexpr int kWaitMs = 20000;

  // Listens on `address`, a free port.
  explicit CFakeOrigin(uint32_t address = 0x7F000001) {
    platform::CreateTcpSocket(&m_listener);
    platform::SetSocketOption(m_listener, platform::SocketOption::kReuseAddress, 1);
    platform::BindSocket(m_listener, address, 0);
    platform::ListenSocket(m_listener, 4);
    uint32_t bound = 0;
    platform::GetSocketLocalName(m_listener, &bound, &m_port);
  }
  ~CFakeOrigin() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    platform::CloseSocket(m_listener);
  }
  CFakeOrigin(const CFakeOrigin&) = delete;
  CFakeOrigin& operator=(const CFakeOrigin&) = delete;

  uint16_t Port() const { return m_port; }

  // Serves one connection on a thread of its own: `reply` after the request,
  // then the close, or with `keep_open` a wait for the peer's close.
  void Serve(std::string reply, bool keep_open = false) {
    m_thread = std::thread([this, reply = std::move(reply), keep_open] { Run(reply, keep_open); });
  }
  // Waits for the serving thread; then the fields below may be read.
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  // True when a connection is waiting to be accepted (for a listener that
  // does not serve: nobody should have connected).
  bool HasPendingConnection() {
    platform::SocketFd fd = platform::kNoSocket;
    if (platform::AcceptSocket(m_listener, &fd) != 0) return false;
    platform::CloseSocket(fd);
    return true;
  }

  std::string m_request;
  // Set (any thread may look) once the request was read.
  std::atomic<bool> m_requestSeen{false};
  // With keep_open: the peer closed (or reset) before this side did.
  bool m_peerClosedFirst = false;

 private:
  using Clock = std::chrono::steady_clock;

  bool Expired(Clock::time_point deadline) const { return m_stop || Clock::now() > deadline; }

  void Run(const std::string& reply, bool keep_open) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    platform::SocketFd fd = platform::kNoSocket;
    while (platform::AcceptSocket(m_listener, &fd) != 0) {
      if (Expired(deadline)) return;
      platform::SleepMilliseconds(1);
    }
    ReadRequest(fd, deadline);
    m_requestSeen = true;
    size_t at = 0;
    while (at < reply.size() && !Expired(deadline)) {
      size_t sent = 0;
      const int rc = platform::SendSocket(fd, reply.data() + at, reply.size() - at, &sent);
      if (rc != 0 && !platform::IsWouldBlock(rc)) break;
      at += sent;
      if (sent == 0) platform::SleepMilliseconds(1);
    }
    if (keep_open) {
      char byte;
      for (;;) {
        size_t got = 0;
        const int rc = platform::ReceiveSocket(fd, &byte, 1, &got);
        if ((rc == 0 && got == 0) || (rc != 0 && !platform::IsWouldBlock(rc))) {
          m_peerClosedFirst = true;
          break;
        }
        if (Expired(deadline)) break;
        platform::SleepMilliseconds(1);
      }
    }
    platform::CloseSocket(fd);
  }

  // The head up to its empty line, then as many bytes as its Content-Length
  // names.
  void ReadRequest(platform::SocketFd fd, Clock::time_point deadline) {
    size_t wanted = std::string::npos;
    while (!Expired(deadline)) {
      if (wanted == std::string::npos) {
        const size_t end = m_request.find("\r\n\r\n");
        if (end != std::string::npos) {
          size_t length = 0;
          for (size_t line = m_request.find("\r\n"); line < end;
               line = m_request.find("\r\n", line + 2)) {
            if (StrNCaseCmp(m_request.c_str() + line + 2, "Content-Length:", 15) == 0) {
              length = std::strtoul(m_request.c_str() + line + 17, nullptr, 10);
            }
          }
          wanted = end + 4 + length;
        }
      }
      if (wanted != std::string::npos && m_request.size() >= wanted) return;
      char buffer[4096];
      size_t got = 0;
      const int rc = platform::ReceiveSocket(fd, buffer, sizeof buffer, &got);
      if (rc == 0 && got == 0) return;  // the peer closed
      if (rc != 0 && !platform::IsWouldBlock(rc)) return;
      if (got == 0) {
        platform::SleepMilliseconds(1);
        continue;
      }
      m_request.append(buffer, got);
    }
  }

  platform::SocketFd m_listener = platform::kNoSocket;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace net_test

#endif  // VT_ENGINE_NET_FAKE_ORIGIN_TEST_UTIL_H_
