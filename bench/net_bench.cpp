// The engine's network layer: a 1 MiB body relayed from a loopback origin
// through a caching network agent to a requester port (bytes per second of
// body), and a DNS cache hit beside a call of the system resolver for
// "localhost" (which reads the hosts file, no network).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine_messages.h"
#include "engine/http/http_request.h"
#include "engine/net/body_block_message.h"
#include "engine/net/caching_net_agent.h"
#include "engine/net/dns_cache.h"
#include "engine/net/dns_entry.h"
#include "foundation/buffer.h"
#include "foundation/chain_stream.h"
#include "foundation/framework.h"
#include "foundation/message.h"
#include "foundation/network.h"
#include "foundation/port_ref.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/streams/odb_file_stream.h"
#include "platform/socket.h"
#include "platform/test_folders.h"
#include "platform/thread.h"

namespace {

// Three benchmarks share one framework, which main starts before the first and stops after the
// last. The relay benchmark runs an origin on its own thread, parses one request up front, then
// creates an agent per iteration and reads its messages from a port until M_FINISHED. The two DNS
// benchmarks ask for the same host name, one through an open store and the other through gNetwork.
// A store that does not open, or an agent that fails or stays silent, ends the run through
// SkipWithError.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kBodySize = 1 << 20;

// Answers every connection with a 1 MiB body and closes it.
class COriginLoop {
 public:
  // The thread starts last because Serve reads m_listener and m_reply. The socket already listens
  // by then, so a client may connect as soon as the constructor returns and waits in the backlog
  // until it is accepted.
  COriginLoop() {
    platform::CreateTcpSocket(&m_listener);
    platform::SetSocketBlocking(m_listener, true);
    // Port 0 lets the system pick a free port, so the real number is known only after the bind and
    // is read back into m_port.
    platform::BindSocket(m_listener, kLoopback, 0);
    platform::ListenSocket(m_listener, 8);
    uint32_t address = 0;
    platform::GetSocketLocalName(m_listener, &address, &m_port);
    m_reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
    m_reply.append(kBodySize, 'b');
    m_thread = std::thread([this] { Serve(); });
  }
  // m_stop is set before the wake-up connection, so Serve comes back from the accept, passes over
  // both inner loops and leaves. The listener is closed only after the join, since Serve may use
  // it until then.
  ~COriginLoop() {
    m_stop = true;
    platform::SocketFd wake = platform::kNoSocket;  // unblocks the accept
    platform::CreateTcpSocket(&wake);
    platform::SetSocketBlocking(wake, true);
    platform::ConnectSocket(wake, kLoopback, m_port);
    m_thread.join();
    platform::CloseSocket(wake);
    platform::CloseSocket(m_listener);
  }
  uint16_t Port() const { return m_port; }

 private:
  void Serve() {
    while (!m_stop) {
      platform::SocketFd fd = platform::kNoSocket;
      if (platform::AcceptSocket(m_listener, &fd) != 0) continue;
      platform::SetSocketBlocking(fd, true);
      std::string request;
      char buffer[4096];
      // A request may arrive in pieces, so bytes are gathered until the blank line that ends an
      // HTTP head. An error or a zero count (the peer closed) only ends the reading; the reply is
      // still tried.
      while (!m_stop && request.find("\r\n\r\n") == std::string::npos) {
        size_t got = 0;
        if (platform::ReceiveSocket(fd, buffer, sizeof buffer, &got) != 0 || got == 0) break;
        request.append(buffer, got);
      }
      // One send may take only part of the reply: if the first takes 65,536 bytes, at becomes
      // 65,536 and the next send starts there.
      for (size_t at = 0; !m_stop && at < m_reply.size();) {
        size_t sent = 0;
        if (platform::SendSocket(fd, m_reply.data() + at, m_reply.size() - at, &sent) != 0) break;
        at += sent;
      }
      platform::CloseSocket(fd);
    }
  }

  platform::SocketFd m_listener = platform::kNoSocket;
  uint16_t m_port = 0;
  std::string m_reply;
  // Set by the destroying thread while Serve reads it on its own, hence atomic.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void BM_RelayOneMiBThroughCachingAgent(benchmark::State& state) {
  COriginLoop origin;
  CChainStream browser;
  const std::string text =
      "GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/big HTTP/1.0\r\n\r\n";
  browser.Write(text.data(), text.size());
  browser.Flush();
  auto request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&browser, 2400));
  request->Parse();
  CPortRef requester;
  uint64_t relayed = 0;
  for (auto _ : state) {
    CCachingNetAgent::Create(request.get(), requester.PortId());
    for (bool done = false; !done;) {
      CMessage* message = nullptr;
      if (requester.Receive(M_ANYMESSAGE, 30000, &message) != 0) {
        state.SkipWithError("no message from the agent");
        return;
      }
      switch (message->Code()) {
        case M_RESPONSE_HEADER:
          message->Reply(M_OK, 0);
          break;
        case M_RESPONSE_BODY:
          // Counts the bytes that really arrived, so the reported rate does not rest on kBodySize.
          relayed += ChainLength(static_cast<CBodyBlockMessage*>(message)->Chain());
          break;
        case M_FINISHED:
          done = true;
          break;
        // This return skips the delete after the switch, so the message is deleted here.
        case M_ERROR_CONNECTING:
        case M_ERROR_TRANSFERRING:
          state.SkipWithError("the agent failed");
          delete message;
          return;
        default:
          break;
      }
      delete message;
    }
  }
  while (gNetAgents.Count() != 0) platform::SleepMilliseconds(1);
  state.SetBytesProcessed(static_cast<int64_t>(relayed));
}
// Origin and agent work outside this thread, so its CPU time alone would miss most of the cost.
BENCHMARK(BM_RelayOneMiBThroughCachingAgent)->UseRealTime();

// Only the version decides: 0x501 gets format501, any other value format500. Both are static, so
// the returned pointer stays good after the call.
const COdbFileFormat* Provider(COdbStream*, bool, uint32_t version, uint32_t) {
  static const COdbFileFormat format500(10, 0x500, true, true, true, true, 16, 6, 4, 4, 4);
  static const COdbFileFormat format501(10, 0x501, true, true, true, true, 16, 6, 4, 4, 4);
  return version == 0x501 ? &format501 : &format500;
}

// The format provider and the entry class are registered before the store opens. LookupHostCached
// takes no store; PurgeExpiredDNSEntries is the DNS call that is handed one, so it comes before
// the first look-up, and the DNS side is detached before the store closes.
void BM_DNSCacheHit(benchmark::State& state) {
  OdbSetFileFormatProvider(&Provider);
  RegisterDNSEntryClass();
  platform::ScopedTempFolder folder;
  COdbObjectStore store;
  store.AttachFile(folder.Join("VT.database"));
  store.CreateFile();
  if (store.Open(kOdbAccessReadWrite, true) != 0) {
    state.SkipWithError("no store");
    return;
  }
  PurgeExpiredDNSEntries(&store);
  uint32_t address = 0;
  LookupHostCached("localhost", &address);  // stores the answer
  for (auto _ : state) {
    LookupHostCached("localhost", &address);
    benchmark::DoNotOptimize(address);
  }
  DetachDNSDatabase();
  store.Close(0);
}
BENCHMARK(BM_DNSCacheHit);

void BM_SystemResolverCall(benchmark::State& state) {
  uint32_t addresses[1] = {0};
  for (auto _ : state) {
    gNetwork->Resolve("localhost", addresses, 1);
    benchmark::DoNotOptimize(addresses[0]);
  }
}
BENCHMARK(BM_SystemResolverCall);

}  // namespace

int main(int argc, char** argv) {
  // Made before InitFramework and, as a local, destroyed after TermFramework, so the framework
  // lives inside the test registry.
  platform::ScopedRegistryForTesting registry;
  InitFramework();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TermFramework();
  return 0;
}
