/*
 * Checks the table search on fixed texts, where each row's owner is known, and then the whole
 * look-up on a real loopback connection made by this process. The fixed texts give the two ends
 * different user ids, which shows that the right row is chosen; in the live test both ends belong
 * to the same user.
 */
#include "platform/socket_owner.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Two entries of one connection (127.0.0.1:40000 <-> 127.0.0.1:2400) as the
// kernel lists them, a listener, and the same pair in the IPv4-mapped form.
constexpr char kTable[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100007F:0960 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
    "0 111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:0960 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        "
    "0 112 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:9C40 0100007F:0960 01 00000000:00000000 00:00000000 00000000  1234        "
    "0 113 1 0000000000000000 20 4 30 10 -1\n";

// The local port 9C41 is 40001, which does not occur in kTable, so the same port pair is found
// here and missed there.
constexpr char kTable6[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:0960 01 "
    "00000000:00000000 00:00000000 00000000  4321        0 114 1\n";

TEST(SocketOwnerTest, FindsThePeersEntryInATable) {
  // In hex 40000 is 9C40 and 2400 is 0960. The last case has a row whose two ends match but whose
  // eighth field is no number, so it must be rejected rather than read as user 0.
  const struct {
    const char* table;
    uint16_t local_port;
    uint16_t remote_port;
    bool found;
    uint32_t uid;
  } cases[] = {
      {kTable, 40000, 2400, true, 1234},  // the peer's end, not the listener's
      {kTable, 2400, 40000, true, 1000},  // this side's own entry
      {kTable, 40001, 2400, false, 0},
      {kTable6, 40001, 2400, true, 4321},
      {"", 40000, 2400, false, 0},
      {"garbage\n\n 0: 0100007F:9C40 0100007F:0960 01 x y z notanumber\n", 40000, 2400, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.local_port) + " " + c.table);
    uint32_t uid = 0;
    EXPECT_EQ(c.found, platform::FindSocketOwner(c.table, kLoopback, c.local_port, kLoopback,
                                                 c.remote_port, &uid));
    // The id is compared only for a hit; a miss promises nothing about it.
    if (c.found) {
      EXPECT_EQ(c.uid, uid);
    }
  }
}

TEST(SocketOwnerTest, ALoopbackPeerOfThisProcessIsThisUser) {
  platform::SocketFd listener = platform::kNoSocket;
  ASSERT_EQ(0, platform::CreateTcpSocket(&listener));
  ASSERT_EQ(0, platform::BindSocket(listener, kLoopback, 0));
  ASSERT_EQ(0, platform::ListenSocket(listener, 1));
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_EQ(0, platform::GetSocketLocalName(listener, &address, &port));
  platform::SocketFd client = platform::kNoSocket;
  ASSERT_EQ(0, platform::CreateTcpSocket(&client));
  // Blocking, so that the connect returns with its final result instead of reporting that it is in
  // progress.
  ASSERT_EQ(0, platform::SetSocketBlocking(client, true));
  ASSERT_EQ(0, platform::ConnectSocket(client, kLoopback, port));
  // Blocking as well, so that the accept waits for the connection if it is not queued yet.
  ASSERT_EQ(0, platform::SetSocketBlocking(listener, true));
  platform::SocketFd accepted = platform::kNoSocket;
  ASSERT_EQ(0, platform::AcceptSocket(listener, &accepted));

  uint32_t peer = 0;
  uint32_t uid = 0;
  // Asked of the accepted end, so the row looked for is the client's, whose local end is the
  // client's own port.
  EXPECT_EQ(0, platform::GetPeerOwner(accepted, &peer, &uid));
  EXPECT_EQ(kLoopback, peer);
  EXPECT_EQ(platform::CurrentUserId(), uid);
  // The listening socket has no peer.
  EXPECT_NE(0, platform::GetPeerOwner(listener, &peer, &uid));

  // Closed only now because the look-up reads live tables: the client's row has to be there while
  // it runs.
  platform::CloseSocket(accepted);
  platform::CloseSocket(client);
  platform::CloseSocket(listener);
}

}  // namespace
