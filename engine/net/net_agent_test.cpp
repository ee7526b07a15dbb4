/*
 * Runs real agents against a fake origin on local ports, with the resolver replaced by a fake one,
 * and checks both ends of the exchange: the bytes the origin received and the messages the
 * requester received. Most tests build a request from a browser's bytes with Request, then call
 * Run, which creates the agent, answers its messages on the test's own thread and collects them
 * into a Transcript. An origin must be told what to serve before the agent starts and joined
 * before its record is read. The tests share process-wide state with the agents (gNetAgents, the
 * resolved AOL proxy, the preferences), so the fixture resets or waits for it around each run.
 */
#include "engine/net/net_agent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "engine/engine_messages.h"
#include "engine/http/http_request.h"
#include "engine/http/http_response.h"
#include "engine/http/http_test_util.h"
#include "engine/net/body_block_message.h"
#include "engine/net/caching_net_agent.h"
#include "engine/net/dns_cache.h"
#include "engine/net/dns_entry.h"
#include "engine/net/fake_origin_test_util.h"
#include "engine/net/net_test_util.h"
#include "engine/net/pass_through_net_agent.h"
#include "foundation/chain_stream.h"
#include "foundation/crc32.h"
#include "foundation/error_codes.h"
#include "foundation/framework_test_util.h"
#include "foundation/message.h"
#include "foundation/port_ref.h"
#include "foundation/thread_test_util.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/resolver.h"
#include "platform/test_folders.h"

namespace {

using net_test::CFakeOrigin;

// `text` with every "{P}" replaced by `port` and "{Q}" by `other`.
std::string WithPorts(std::string text, uint16_t port, uint16_t other = 0) {
  for (const auto& [mark, value] : {std::pair<std::string, uint16_t>{"{P}", port},
                                    std::pair<std::string, uint16_t>{"{Q}", other}}) {
    const std::string number = std::to_string(value);
    // The search resumes after the inserted number, so replaced text is not scanned again. With
    // port 8080, "a:{P}/b:{P}" becomes "a:8080/b:8080"; text without a mark passes unchanged.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), number);
      at += number.size();
    }
  }
  return text;
}

// A port on which nobody listens.
uint16_t ClosedPort() {
  // The port number is read before `bound` is destroyed at the return, so the caller gets the
  // number of a listener that lived only for this call.
  CFakeOrigin bound;
  return bound.Port();
}

// What the requester saw: the messages in order (bodies left out) and the
// body bytes.
struct Transcript {
  // An entry is a short name, or a name and a number: "HEADER 200", "M_ERROR_CONNECTING 1111".
  // Body blocks leave no entry, so the order of blocks against other messages is not recorded.
  std::vector<std::string> events;
  std::string body;
  // Counts the M_SEND_REQUEST_BODY messages received, a refused one included.
  int body_rounds = 0;
};

// Fixture that plays the requester. Its members must outlive the agents, which read the
// preferences and the resolver from their own threads.
class CNetAgentTest : public FrameworkSuiteForTesting {
 protected:
  void SetUp() override {
    // The resolved AOL proxy is one word for the whole process, and Connect resolves the setting
    // only while its port is 0. Without the reset a test would reach the proxy of an earlier one.
    ResetAOLProxyAddressForTesting();
    net_test::gResolverCalls = 0;
  }
  void TearDown() override {
    // The fixture's members are destroyed after TearDown, so no agent may still be running then.
    // The wait also covers tests that start an agent without Run.
    EXPECT_TRUE(WaitUntil([] { return gNetAgents.Count() == 0; }));
  }

  // A request parsed from the browser's bytes, as it came in on `local_port`.
  RefPtr<CHTTPRequest> Request(const std::string& bytes, uint16_t local_port = 2400) {
    // The request is built on a plain pointer to the stream, so the fixture keeps the stream until
    // the test ends.
    m_streams.push_back(std::make_unique<CChainStream>());
    CChainStream* stream = m_streams.back().get();
    FeedForTesting(stream, bytes, 1460);
    auto request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(stream, local_port));
    EXPECT_EQ(0, request->Parse());
    return request;
  }

  // Runs one agent for `request` with this thread as the requester until
  // it finishes or fails. The rest of a request body is handed out in
  // rounds of `round` bytes; with `refuse_body` the first round is refused.
  Transcript Run(CHTTPRequest* request, bool pass_through, const std::string& body_rest = "",
                 size_t round = 4, bool refuse_body = false) {
    Transcript transcript;
    // The port must exist before Create, since the agent posts to its id. The agent shares the
    // request by reference.
    CPortRef requester;
    if (pass_through) {
      CPassThroughNetAgent::Create(request, requester.PortId());
    } else {
      CCachingNetAgent::Create(request, requester.PortId());
    }
    size_t body_at = 0;
    for (bool done = false; !done;) {
      CMessage* message = nullptr;
      // A wait that times out ends the loop with an entry of its own, so a silent agent shows as a
      // difference in the events and not as a hanging test.
      if (requester.Receive(M_ANYMESSAGE, kTestWaitMs, &message) != 0) {
        transcript.events.push_back("no message");
        break;
      }
      // The meaning depends on the code: a pointer to the response for a header, a pointer to the
      // agent's server stream for a body request, an error number for a failure.
      const uintptr_t param = message->Param1();
      switch (message->Code()) {
        case M_NETAGENT_ACTIVE:
          transcript.events.push_back("ACTIVE");
          break;
        case M_RESPONSE_HEADER:
          transcript.events.push_back(
              "HEADER " + std::to_string(reinterpret_cast<CHTTPResponse*>(param)->m_status));
          message->Reply(M_OK, 0);
          break;
        case M_RESPONSE_BODY:
          // The cast holds because DeliverBody sends a CBodyBlockMessage under this code. It asks
          // for no reply, so none is given.
          transcript.body += ChainTextForTesting(static_cast<CBodyBlockMessage*>(message)->Chain());
          break;
        case M_SEND_REQUEST_BODY: {
          ++transcript.body_rounds;
          if (refuse_body) {
            // Any answer but M_OK makes WriteBody return false, which WriteRequest turns into
            // 1112.
            message->Reply(M_ABORT, 0);
            break;
          }
          // The last part may be shorter than `round`: "efghij" in rounds of 4 gives "efgh", then
          // "ij". Once the text is used up the part is empty, and WriteBody takes a reply of 0
          // bytes as a failure, so a short body_rest cannot loop.
          const std::string part = body_rest.substr(body_at, round);
          body_at += part.size();
          // The bytes go straight into the agent's server stream, and the reply then tells
          // WriteBody how many to subtract. The write must come first: after the reply the agent
          // uses the stream again.
          reinterpret_cast<CCharStream*>(param)->Write(part.data(), part.size());
          message->Reply(M_OK, part.size());
          break;
        }
        case M_FINISHED:
          transcript.events.push_back("FINISHED");
          done = true;
          break;
        default:
          // An unexpected message is recorded too, which makes the comparison of events fail, but
          // only the two error codes end the loop.
          transcript.events.push_back(std::string(EngineMessageName(message->Code())) + " " +
                                      std::to_string(param));
          done = message->Code() == M_ERROR_CONNECTING || message->Code() == M_ERROR_TRANSFERRING;
          break;
      }
      // The breaks above leave only the switch, so each received message is deleted here, refused
      // rounds included.
      delete message;
    }
    // The last message is posted before the agent leaves gNetAgents in OnExit. Waiting here lets
    // the caller change preferences or start another agent without overlap.
    EXPECT_TRUE(WaitUntil([] { return gNetAgents.Count() == 0; }));
    return transcript;
  }

  // Declared first and so destroyed last of these members. The tests rely on its answers: .org
  // names resolve to local addresses, .com names are not found, and .slow names get no answer.
  platform::ScopedResolverForTesting m_resolver{&net_test::FakeLookUp};
  net_test::ScopedPreferences m_preferences;
  std::vector<std::unique_ptr<CChainStream>> m_streams;
};

using Events = std::vector<std::string>;

TEST_F(CNetAgentTest, RequestBytesDirectAndThroughAProxy) {
  // 0 counts as one agent at a time; it must not make every fetch wait.
  m_preferences->m_maxNetworkThreads = 0;
  // Of these lines only Accept and Cookie always go through as they stand. "X-Hop: 1" is dropped
  // because the Connection line names it, Keep-Alive by its own name, and User-Agent is held back
  // to be written last.
  const std::string hop_lines =
      "Accept: */*\r\nUser-Agent: UA/1\r\nProxy-Connection: Keep-Alive\r\n"
      "Connection: keep-alive, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: 300\r\n"
      "Proxy-Authorization: Basic eA==\r\nCookie: c=1\r\n";
  struct Case {
    const char* name;
    bool via_proxy;
    std::string browser;
    std::string sent;
  };
  // An added Host line follows the browser's own lines, and names the port only when it is not 80.
  // A browser that sent no User-Agent still yields an empty one.
  const Case cases[] = {
      {"direct, Host added, credentials for a proxy dropped", false,
       "GET http://www.origin.org:{P}/a?b HTTP/1.1\r\n" + hop_lines + "\r\n",
       "GET /a?b HTTP/1.0\r\nAccept: */*\r\nCookie: c=1\r\nHost: www.origin.org:{P}\r\n"
       "User-Agent: UA/1\r\n\r\n"},
      {"through the proxy, port 81, Host kept in place", true,
       "GET http://www.site.org:81/x HTTP/1.0\r\nHost: www.site.org:81\r\n" + hop_lines + "\r\n",
       "GET http://www.site.org:81/x HTTP/1.0\r\nHost: www.site.org:81\r\nAccept: */*\r\n"
       "Proxy-Authorization: Basic eA==\r\nCookie: c=1\r\nUser-Agent: UA/1\r\n\r\n"},
      {"no User-Agent, port 80 through the proxy", true,
       "GET http://www.site.org/ HTTP/1.0\r\n\r\n",
       "GET http://www.site.org/ HTTP/1.0\r\nHost: www.site.org\r\nUser-Agent: \r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    origin.Serve("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    m_preferences->m_useNetworkProxy = c.via_proxy ? 1 : 0;
    // Set in the direct case too, where m_useNetworkProxy is 0 and it must have no effect. In the
    // proxy cases the origin plays the proxy, so its port goes here and not into the URL.
    m_preferences->m_networkProxy = WithPorts("proxy.org:{P}", origin.Port()).c_str();
    RefPtr<CHTTPRequest> request = Request(WithPorts(c.browser, origin.Port()));
    const Transcript transcript = Run(request.get(), false);
    // The origin's record of the request is complete only once it has been joined.
    origin.Join();
    EXPECT_EQ(WithPorts(c.sent, origin.Port()), origin.m_request);
    EXPECT_EQ((Events{"ACTIVE", "HEADER 200", "FINISHED"}), transcript.events);
    EXPECT_EQ("ok", transcript.body);
  }
}

TEST_F(CNetAgentTest, PostBodyComesThroughSendRequestBody) {
  // Four of the ten body bytes arrive with the head and are sent from m_bodyStart. The remaining 6
  // are asked of the requester: 6 - 4 = 2, then 2 - 2 = 0, hence two rounds.
  const std::string browser =
      "POST http://www.origin.org:{P}/form HTTP/1.0\r\nContent-Length: 10\r\n\r\nabcd";
  {
    SCOPED_TRACE("sent whole");
    CFakeOrigin origin;
    origin.Serve("HTTP/1.0 200 OK\r\n\r\ndone");
    RefPtr<CHTTPRequest> request = Request(WithPorts(browser, origin.Port()));
    const Transcript transcript = Run(request.get(), true, "efghij", 4);
    origin.Join();
    EXPECT_EQ(WithPorts("POST /form HTTP/1.0\r\nContent-Length: 10\r\nHost: www.origin.org:{P}\r\n"
                        "User-Agent: \r\n\r\nabcdefghij",
                        origin.Port()),
              origin.m_request);
    EXPECT_EQ(2, transcript.body_rounds);
    EXPECT_EQ((Events{"ACTIVE", "FINISHED"}), transcript.events);
    // The pass-through agent relays raw bytes, so the response's head appears in the body and
    // there is no HEADER event.
    EXPECT_EQ("HTTP/1.0 200 OK\r\n\r\ndone", transcript.body);
  }
  {
    SCOPED_TRACE("refused by the requester");
    CFakeOrigin origin;
    origin.Serve("");
    RefPtr<CHTTPRequest> request = Request(WithPorts(browser, origin.Port()));
    const Transcript transcript = Run(request.get(), true, "efghij", 4, /*refuse_body=*/true);
    origin.Join();
    EXPECT_EQ((Events{"ACTIVE", "M_ERROR_TRANSFERRING 1112"}), transcript.events);
  }
}

TEST_F(CNetAgentTest, RelayEndsAsTheResponseSays) {
  const std::string big(100000, 'x');
  std::string fill(65536 - 17 - 10 - 2, 'f');  // with its status line and the empty line: a 65536-byte head
  struct Case {
    const char* name;
    const char* method;
    std::string reply;
    bool keep_open;
    Events events;
    std::string body;
  };
  // With keep_open set, the close of the connection cannot mark the end, so the length, the method
  // or the status must. The HEAD and 304 cases announce a length that must not be waited for.
  const Case cases[] = {
      {"no length: until the close",
       "GET",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + big,
       false,
       {"ACTIVE", "HEADER 200", "FINISHED"},
       big},
      {"a negative length counts as none",
       "GET",
       "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabcdef",
       false,
       {"ACTIVE", "HEADER 200", "FINISHED"},
       "abcdef"},
      {"length reached on a connection kept open",
       "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
       true,
       {"ACTIVE", "HEADER 200", "FINISHED"},
       "0123456789"},
      // Broke: a body cut short of its length was reported finished, and
      // the cut page stored as whole.
      {"cut short of its length",
       "GET",
       "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'y'),
       false,
       {"ACTIVE", "HEADER 200", "M_ERROR_TRANSFERRING 1112"},
       std::string(400, 'y')},
      {"HEAD has no body",
       "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n",
       true,
       {"ACTIVE", "HEADER 200", "FINISHED"},
       ""},
      {"204 has no body",
       "GET",
       "HTTP/1.1 204 No Content\r\n\r\n",
       true,
       {"ACTIVE", "HEADER 204", "FINISHED"},
       ""},
      {"304 has no body",
       "GET",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
       true,
       {"ACTIVE", "HEADER 304", "FINISHED"},
       ""},
      {"nothing arrives", "GET", "", false, {"ACTIVE", "M_ERROR_TRANSFERRING 1112"}, ""},
      {"a 65536-byte head",
       "GET",
       "HTTP/1.0 200 OK\r\nX-Fill: " + fill + "\r\n\r\nok",
       false,
       {"ACTIVE", "HEADER 200", "FINISHED"},
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeOrigin origin;
    origin.Serve(c.reply, c.keep_open);
    RefPtr<CHTTPRequest> request = Request(WithPorts(
        std::string(c.method) + " http://www.origin.org:{P}/ HTTP/1.0\r\n\r\n", origin.Port()));
    const Transcript transcript = Run(request.get(), false);
    origin.Join();
    EXPECT_EQ(c.events, transcript.events);
    EXPECT_EQ(c.body.size(), transcript.body.size());
    // Compared through EXPECT_TRUE so that a mismatch does not print bodies of up to 100000 bytes;
    // the sizes above give the first hint.
    EXPECT_TRUE(c.body == transcript.body);
    // A connection the server keeps open is closed by the proxy, not waited
    // out.
    if (c.keep_open) {
      EXPECT_TRUE(origin.m_peerClosedFirst);
    }
  }
}

TEST_F(CNetAgentTest, HeadOneByteOverTheLimitGives1803) {
  // One byte more than the largest head accepted above: 65537 bytes. The failure comes after the
  // connection, so it is a transfer error, and no HEADER event precedes it.
  std::string fill(65536 - 17 - 10 - 2 + 1, 'f');
  CFakeOrigin origin;
  origin.Serve("HTTP/1.0 200 OK\r\nX-Fill: " + fill + "\r\n\r\nok");
  RefPtr<CHTTPRequest> request =
      Request(WithPorts("GET http://www.origin.org:{P}/ HTTP/1.0\r\n\r\n", origin.Port()));
  const Transcript transcript = Run(request.get(), false);
  origin.Join();
  EXPECT_EQ((Events{"ACTIVE", "M_ERROR_TRANSFERRING 1803"}), transcript.events);
}

TEST_F(CNetAgentTest, ConnectFailuresGiveTheirNumbers) {
  const uint16_t closed = ClosedPort();
  struct Case {
    const char* name;
    const char* url;
    bool via_proxy;
    const char* proxy;
    uint16_t local_port;
    const char* aol_proxy;
    int error;
  };
  // A direct fetch reports the number of the step that failed, while Connect turns every failure
  // on the way to a proxy into kErrProxyUnreachable. The AOL case comes in on port 11523, the port
  // of its proxy setting, which is what routes it there.
  const Case cases[] = {
      {"refused", "http://www.origin.org:{P}/", false, "", 2400, "", kErrRefused},
      {"not found", "http://www.origin.com/", false, "", 2400, "", kErrHostNotFound},
      {"network proxy refused", "http://www.origin.org/", true, "proxy.org:{P}", 2400, "",
       kErrProxyUnreachable},
      {"network proxy not found", "http://www.origin.org/", true, "proxy.com:8080", 2400, "",
       kErrProxyUnreachable},
      {"AOL proxy not found", "http://www.origin.org/", false, "", 11523, "aol.proxy.com:11523",
       kErrProxyUnreachable},
      // The resolver's three tries take their 2000 ms pauses.
      {"name service silent", "http://www.origin.slow/", false, "", 2400, "", kErrNameServiceDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAOLProxyAddressForTesting();
    m_preferences->m_useNetworkProxy = c.via_proxy ? 1 : 0;
    m_preferences->m_networkProxy = WithPorts(c.proxy, closed).c_str();
    // Left alone when the case names none. The setting of the AOL case therefore remains for the
    // one after it, which comes in on 2400 and is not routed by it.
    if (*c.aol_proxy != '\0') m_preferences->m_aolProxyAddress = c.aol_proxy;
    RefPtr<CHTTPRequest> request =
        Request(WithPorts(std::string("GET ") + c.url + " HTTP/1.0\r\n\r\n", closed), c.local_port);
    const Transcript transcript = Run(request.get(), false);
    EXPECT_EQ((Events{"ACTIVE", "M_ERROR_CONNECTING " + std::to_string(c.error)}),
              transcript.events);
  }
}

// Broke: a URL or a network proxy naming the proxy's own listener was
// fetched through the proxy again and again until its threads ran out.
TEST_F(CNetAgentTest, OwnListenerIsRefusedWithoutAConnection) {
  // Bound but never told to serve, so a connection made by mistake would stay pending and be seen
  // by the check in the loop.
  CFakeOrigin listener;
  m_preferences->m_listenerAddress = WithPorts("127.0.0.1:{P}", listener.Port()).c_str();
  const uint16_t aol_port = ClosedPort();
  m_preferences->m_aolProxyAddress = WithPorts("aol.proxy.org:{P}", aol_port).c_str();
  struct Case {
    const char* name;
    std::string url;
    bool via_proxy;
    int error;
  };
  // The first URL names the listener by host name, so the refusal has to rest on the resolved
  // address. Its {P} is filled in the loop; the second URL already holds the AOL port, and the
  // later replacement finds no mark in it.
  const Case cases[] = {
      {"a URL naming the listener", "http://www.origin.org:{P}/", false, kErrBadRequest},
      {"a URL naming the AOL port", WithPorts("http://127.0.0.1:{P}/", aol_port), false,
       kErrBadRequest},
      {"a network proxy naming the listener", "http://www.site.org/", true, kErrProxyUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_preferences->m_useNetworkProxy = c.via_proxy ? 1 : 0;
    m_preferences->m_networkProxy = WithPorts("proxy.org:{P}", listener.Port()).c_str();
    RefPtr<CHTTPRequest> request =
        Request(WithPorts("GET " + c.url + " HTTP/1.0\r\n\r\n", listener.Port()));
    const Transcript transcript = Run(request.get(), false);
    EXPECT_EQ((Events{"ACTIVE", "M_ERROR_CONNECTING " + std::to_string(c.error)}),
              transcript.events);
    EXPECT_FALSE(listener.HasPendingConnection());
  }
}

TEST_F(CNetAgentTest, FailedConnectionForgetsTheCachedAddress) {
  odb_store_test::Setup();
  RegisterDNSEntryClass();
  platform::ScopedTempFolder folder;
  COdbObjectStore store;
  store.AttachFile(folder.Join("VT.database"));
  store.CreateFile();
  ASSERT_EQ(0, store.Open(kOdbAccessReadWrite, true));
  // The DNS cache gets the store here; DetachDNSDatabase takes it away again before the store is
  // closed.
  PurgeExpiredDNSEntries(&store);
  // Looks for the entry in the store itself, under the CRC-32 of the host name, because a call to
  // LookupHostCached would put a forgotten entry back. The current store is set only for the
  // length of the search.
  const auto cached = [&store] {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    auto entry = COdbRefPtr<COdbPersist>::Adopt(COdbPersist::FindByID(
        &store, CDNSEntry::kClassID, static_cast<int32_t>(Crc32String("www.origin.org")), false,
        nullptr, 0, -1));
    return entry.get() != nullptr;
  };
  uint32_t address = 0;
  // Fills the cache first, so that the entry's absence after the run can only come from the failed
  // connection.
  ASSERT_EQ(0, LookupHostCached("www.origin.org", &address));
  ASSERT_TRUE(cached());

  RefPtr<CHTTPRequest> request =
      Request(WithPorts("GET http://www.origin.org:{P}/ HTTP/1.0\r\n\r\n", ClosedPort()));
  const Transcript transcript = Run(request.get(), false);
  EXPECT_EQ((Events{"ACTIVE", "M_ERROR_CONNECTING 1111"}), transcript.events);
  EXPECT_FALSE(cached()) << "the next look-up must ask the resolver again";
  DetachDNSDatabase();
  store.Close(0);
}

TEST_F(CNetAgentTest, StopAllEndsAnAgentThatWaitsForTheServer) {
  CFakeOrigin origin;
  origin.Serve("", /*keep_open=*/true);  // takes the request, never answers
  RefPtr<CHTTPRequest> request =
      Request(WithPorts("GET http://www.origin.org:{P}/ HTTP/1.0\r\n\r\n", origin.Port()));
  CPortRef requester;
  CCachingNetAgent::Create(request.get(), requester.PortId());
  CMessage* message = nullptr;
  ASSERT_EQ(0, requester.Receive(M_NETAGENT_ACTIVE, kTestWaitMs, &message));
  delete message;
  // Waiting for the request to reach the origin puts the agent past its writing, so the interrupt
  // meets it while it waits for the answer.
  ASSERT_TRUE(WaitUntil([&origin] { return origin.m_requestSeen.load(); }));
  // Returns only when gNetAgents is empty. The interrupted agent drops its server connection on
  // its way out, which is how the origin sees the peer close first.
  CNetAgent::StopAll();
  EXPECT_EQ(0, gNetAgents.Count());
  origin.Join();
  EXPECT_TRUE(origin.m_peerClosedFirst);
}

TEST_F(CNetAgentTest, RequestOnTheAOLPortGoesToTheAOLProxy) {
  // Bound to the address the fake resolver gives for aol.proxy.org. The same port number serves as
  // the request's local port below, which makes it a request on the AOL port.
  CFakeOrigin aol(net_test::kAOLProxyAddress);
  aol.Serve("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  m_preferences->m_aolProxyAddress = WithPorts("aol.proxy.org:{P}", aol.Port()).c_str();
  m_preferences->m_useNetworkProxy = 1;  // the AOL proxy comes first
  // Nobody listens there, so choosing the network proxy by mistake would show as
  // M_ERROR_CONNECTING.
  m_preferences->m_networkProxy = WithPorts("proxy.org:{P}", ClosedPort()).c_str();
  RefPtr<CHTTPRequest> request = Request(
      "GET http://www.site.org/p HTTP/1.0\r\nProxy-Authorization: Basic eA==\r\n\r\n", aol.Port());
  const Transcript transcript = Run(request.get(), false);
  aol.Join();
  EXPECT_EQ(
      "GET http://www.site.org/p HTTP/1.0\r\nProxy-Authorization: Basic eA==\r\n"
      "Host: www.site.org\r\nUser-Agent: \r\n\r\n",
      aol.m_request);
  EXPECT_EQ((Events{"ACTIVE", "HEADER 200", "FINISHED"}), transcript.events);
  // The resolved address and port outlast the agent, until the next reset.
  EXPECT_EQ(aol.Port(), AOLProxyPort());
  EXPECT_STREQ("127.0.0.2", AOLProxyAddressText().c_str());
}

}  // namespace
