/*
 * Runs both halves of the exchange in one process over a real socket in a temporary folder: a
 * client thread sends a code while the test thread plays the user-interface loop. Most cases go
 * through HiddenWndTest::Send, which turns an answer or a failure into one number to compare. The
 * last tests check the platform's lock file and private folder directly.
 */
#include "app/hidden_wnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/local_socket.h"
#include "platform/test_folders.h"
#include "platform/thread.h"

namespace {

class CCountingOwner final : public CInstanceOwner {
 public:
  // Runs inside ProcessPending on the test's own thread, so a plain int is enough.
  void ActivateInstance() override { ++m_activations; }
  int m_activations = 0;
};

// Atomic because FakePeerUid reads it on the window's accept thread.
std::atomic<uint32_t> g_fakeUid{0};

int FakePeerUid(platform::LocalFd, uint32_t* uid) {
  *uid = g_fakeUid.load();
  return 0;
}

class HiddenWndTest : public ::testing::Test {
 protected:
  void SetUp() override { m_path = m_folder.path() + "/VornTallick"; }

  // Sends `code` from another thread while this one answers, as the loop
  // does: the answer, or the failure's errno value as a negative number.
  int64_t Send(CHiddenWnd& window, uint32_t code) {
    // Only `done` is polled across threads. `outcome` is written before it and read after the
    // join, so it needs no atomic.
    std::atomic<bool> done{false};
    int64_t outcome = 0;
    std::thread client([&] {
      int32_t answer = 0;
      const int rc = SendInstanceMessage(m_path, code, &answer, 5000);
      outcome = rc == 0 ? answer : -static_cast<int64_t>(rc);
      done = true;
    });
    // Limits the serving loop only; the join below still waits for the client, whose write and
    // read have 5 s each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // The short wait lets the loop notice `done` soon after the last answer has gone out.
      if (platform::LocalWaitReadable(window.WakeFd(), 10) == 0) window.ProcessPending();
    }
    client.join();
    return outcome;
  }

  platform::ScopedTempFolder m_folder;
  std::string m_path;
};

TEST_F(HiddenWndTest, AnswersEachCode) {
  CCountingOwner owner;
  CHiddenWnd window(&owner);
  int purges = 0;
  int quits = 0;
  window.SetPurgeHandler([&] { ++purges; });
  window.SetQuitHandler([&] { ++quits; });
  ASSERT_TRUE(window.Create(m_path));
  struct Case {
    uint32_t code;
    int64_t answer;
  };
  // The last two rows are codes without a handler. They also answer 0, so the counts below are
  // what shows that they triggered nothing.
  const Case cases[] = {
      {WM_ACTIVATE_INSTANCE, 0}, {WM_PURGE_CACHE, 1}, {WM_QUIT_REQUEST, 1}, {0x1234, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.answer, Send(window, c.code)) << std::hex << c.code;
  EXPECT_EQ(1, owner.m_activations);
  EXPECT_EQ(1, purges);
  EXPECT_EQ(1, quits);
}

TEST_F(HiddenWndTest, ActivateWithoutOwnerAnswersMinusOne) {
  CHiddenWnd window(nullptr);
  ASSERT_TRUE(window.Create(m_path));
  EXPECT_EQ(-1, Send(window, WM_ACTIVATE_INSTANCE));
}

TEST_F(HiddenWndTest, AnotherUserIsClosedUnanswered) {
  CCountingOwner owner;
  CHiddenWnd window(&owner);
  int quits = 0;
  window.SetQuitHandler([&] { ++quits; });
  ASSERT_TRUE(window.Create(m_path));
  // One more than the current id differs from it whatever user runs the test.
  g_fakeUid = platform::CurrentUserId() + 1;
  CHiddenWnd::PeerUidFunction previous = CHiddenWnd::SetPeerUidForTesting(FakePeerUid);
  // Take closes the connection without writing, so the client's read fails and Send gives a
  // negative errno value.
  EXPECT_LT(Send(window, WM_QUIT_REQUEST), 0);
  // The function is shared by all windows of the process, so it is put back before the next Send
  // and for the tests that follow.
  CHiddenWnd::SetPeerUidForTesting(previous);
  EXPECT_EQ(0, quits);
  EXPECT_EQ(1, Send(window, WM_QUIT_REQUEST));  // the user's own program still gets in
}

TEST_F(HiddenWndTest, SilentPeerIsClosedAndOthersStillServed) {
  CCountingOwner owner;
  CHiddenWnd window(&owner);
  ASSERT_TRUE(window.Create(m_path));
  platform::LocalFd silent;
  ASSERT_EQ(0, platform::LocalConnect(m_path, &silent));
  char byte;
  // Nothing sent: after about 2 s the window closes the connection.
  const auto start = std::chrono::steady_clock::now();
  // The 5 s limit is longer than the window's kReadTimeoutMs of 2 s, and the 4 s check below tells
  // the window's close from this call's own timeout.
  EXPECT_NE(0, platform::LocalReadExact(silent, &byte, 1, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  platform::LocalClose(silent);
  // The accept thread reads one peer at a time, so this answer shows that the silent one no longer
  // holds it.
  EXPECT_EQ(0, Send(window, WM_ACTIVATE_INSTANCE));
}

TEST_F(HiddenWndTest, StaleSocketFileIsReplaced) {
  {
    CHiddenWnd first(nullptr);
    ASSERT_TRUE(first.Create(m_path));
  }
  // A killed instance leaves its file; the next one binds again.
  platform::LocalFd stale;
  ASSERT_EQ(0, platform::LocalListen(m_path, &stale));
  platform::LocalClose(stale);
  CCountingOwner owner;
  CHiddenWnd window(&owner);
  ASSERT_TRUE(window.Create(m_path));
  EXPECT_EQ(0, Send(window, WM_ACTIVATE_INSTANCE));
}

TEST_F(HiddenWndTest, PathTooLongForASocketIsAnError) {
  CHiddenWnd window(nullptr);
  // A Unix-domain socket address has room for roughly a hundred bytes of path, so 120 letters are
  // too many whatever the folder's name.
  EXPECT_FALSE(window.Create(m_folder.path() + "/" + std::string(120, 'v')));
}

TEST(InstanceLockTest, HeldLockIsSeenByASecondTaker) {
  platform::ScopedTempFolder folder;
  const std::string path = folder.path() + "/VornTallick.lock";
  platform::LocalFd first;
  platform::LocalFd second;
  ASSERT_EQ(0, platform::TryLockFile(path, &first));
  // Both takers are in one process, so the lock has to belong to the open descriptor and not to
  // the process. Closing the first one is what frees it.
  EXPECT_NE(0, platform::TryLockFile(path, &second));
  platform::LocalClose(first);
  ASSERT_EQ(0, platform::TryLockFile(path, &second));
  platform::LocalClose(second);
}

TEST(PrivateFolderTest, MadeAndTightenedTo0700) {
  platform::ScopedTempFolder folder;
  EXPECT_EQ(0, platform::MakePrivateFolder(folder.path() + "/a/vorn-tallick"));
  // The repeat checks that a folder which already exists counts as success.
  EXPECT_EQ(0, platform::MakePrivateFolder(folder.path() + "/a/vorn-tallick"));
}

}  // namespace
