// Round trips over loopback: a client writes N bytes and reads the echo.
// BM_TcpStreamRoundTrip goes through CTcpStream (buffered writes, the
// "SocketNotify" thread's events, framework waits) on both sides;
// BM_BlockingSocketRoundTrip does the same with plain blocking sockets, so
// the difference is the cost of the notification thread and the stream.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "foundation/framework.h"
#include "foundation/network.h"
#include "foundation/tcp_stream.h"
#include "foundation/thread.h"
#include "platform/socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Echoes fixed-size messages until the client goes away; owns its stream.
class CEchoThread : public CThread {
 public:
  // The thread takes over the stream and deletes it when the loop ends, so the creator must not
  // use the pointer after Start.
  CEchoThread(CTcpStream* stream, size_t size)
      : CThread("Echo", 0, 0, nullptr, nullptr), m_stream(stream), m_size(size) {}
  void Run(void*) override {
    std::vector<char> buffer(m_size);
    // A nonzero result from Read ends the loop, which is how the thread finishes once the client's
    // side has gone.
    while (m_stream->Read(buffer.data(), buffer.size()) == 0) {
      if (m_stream->Write(buffer.data(), buffer.size()) != 0 || m_stream->Flush() != 0) break;
    }
    delete m_stream;
  }

 private:
  CTcpStream* m_stream;
  size_t m_size;
};

void EnsureFramework() {
  // The benchmark function is entered many times, for each size and while the library settles its
  // iteration count. The local static makes InitFramework run on the first entry only.
  static bool started = [] {
    InitFramework();
    return true;
  }();
  (void)started;
}

void BM_TcpStreamRoundTrip(benchmark::State& state) {
  EnsureFramework();
  size_t size = static_cast<size_t>(state.range(0));
  std::unique_ptr<CTcpStream> listener(gNetwork->CreateStream(0, 0, platform::kNoSocket));
  // Port 0 lets the system pick a free port, so the real number is read from listener->Port()
  // after Listen has succeeded.
  listener->SetAddress(kLoopback, 0);
  if (listener->Listen(4) != 0) {
    state.SkipWithError("listen failed");
    return;
  }
  std::unique_ptr<CTcpStream> client(gNetwork->CreateStream(0, 0, platform::kNoSocket));
  client->SetAddress(kLoopback, listener->Port());
  // With Nagle's algorithm on, small writes could be held back for an acknowledgement, and the
  // result would show that delay instead of the stream's cost.
  client->SetNagle(false);
  if (client->Connect() != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  CTcpStream* server = nullptr;
  listener->Accept(&server, true);
  server->SetNagle(false);
  (new CEchoThread(server, size))->Start();

  std::vector<char> out(size, 'x'), in(size);
  for (auto _ : state) {
    client->Write(out.data(), out.size());
    // Writes are buffered, so the message must be flushed before the Read below waits for its
    // echo.
    client->Flush();
    if (client->Read(in.data(), in.size()) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
  // Each byte counts twice, once out and once back: 1000 iterations of 64 bytes give 128000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
}
BENCHMARK(BM_TcpStreamRoundTrip)->Arg(64)->Arg(1460)->Arg(16384);

// TCP keeps no message boundaries, so one receive may return only part: 16384 bytes may come as
// 10000 and then 6384. Zero bytes without an error means the peer has closed, and must end the
// loop or it would spin.
bool ReadExactly(platform::SocketFd fd, char* data, size_t size) {
  while (size > 0) {
    size_t got = 0;
    if (platform::ReceiveSocket(fd, data, size, &got) != 0 || got == 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

// A send may accept fewer bytes than offered, so the loop continues from the first unsent byte.
bool WriteExactly(platform::SocketFd fd, const char* data, size_t size) {
  while (size > 0) {
    size_t sent = 0;
    if (platform::SendSocket(fd, data, size, &sent) != 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

void BM_BlockingSocketRoundTrip(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  platform::SocketFd listener, client;
  platform::CreateTcpSocket(&listener);
  platform::SetSocketBlocking(listener, true);
  platform::BindSocket(listener, kLoopback, 0);
  platform::ListenSocket(listener, 4);
  uint32_t address;
  uint16_t port;
  // The socket was bound to port 0; this fetches the port the system assigned, which the client
  // needs to connect.
  platform::GetSocketLocalName(listener, &address, &port);
  std::thread echo([listener, size] {
    platform::SocketFd fd;
    if (platform::AcceptSocket(listener, &fd) != 0) return;
    platform::SetSocketBlocking(fd, true);
    platform::SetSocketOption(fd, platform::SocketOption::kNoDelay, 1);
    std::vector<char> buffer(size);
    while (ReadExactly(fd, buffer.data(), size) && WriteExactly(fd, buffer.data(), size)) {
    }
    platform::CloseSocket(fd);
  });
  platform::CreateTcpSocket(&client);
  platform::SetSocketBlocking(client, true);
  platform::SetSocketOption(client, platform::SocketOption::kNoDelay, 1);
  platform::ConnectSocket(client, kLoopback, port);

  std::vector<char> out(size, 'x'), in(size);
  for (auto _ : state) {
    if (!WriteExactly(client, out.data(), size) || !ReadExactly(client, in.data(), size)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  // Closing the client ends the echo thread's blocked read, so this must come before the join,
  // which would otherwise wait forever. The listener is closed last because the thread accepts on
  // it.
  platform::CloseSocket(client);
  echo.join();
  platform::CloseSocket(listener);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
}
BENCHMARK(BM_BlockingSocketRoundTrip)->Arg(64)->Arg(1460)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
