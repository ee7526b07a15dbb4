// CHiddenWnd is the running instance's rendezvous, named after the window
// class "VornTallick": a Unix-domain socket in the user's private folder
// (0700). One message is one connection: a 32-bit code in, a 32-bit answer
// out, both little-endian. 0x420 asks the instance to show itself (answer 0,
// -1 without an owner), 0x62B purges the cache (1), 0x457 ends the program
// (1); any other code answers 0. A peer of another user, or one that sends
// fewer than 4 bytes within 2 s, is closed unanswered.
//
// A small thread accepts and reads the codes, so no client can hold up the
// program; the codes are handled and answered on the user-interface thread,
// which watches WakeFd and calls ProcessPending.
//
// Ownership: the owner outlives the window. Threads: everything but the
// accept thread's own work on the user-interface thread.
#ifndef VT_APP_HIDDEN_WND_H_
#define VT_APP_HIDDEN_WND_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/tray_owner.h"
#include "platform/local_socket.h"

inline constexpr uint32_t WM_ACTIVATE_INSTANCE = 0x420;
inline constexpr uint32_t WM_PURGE_CACHE = 0x62B;
inline constexpr uint32_t WM_QUIT_REQUEST = 0x457;

inline constexpr char kHiddenWindowClass[] = "VornTallick";

class CHiddenWnd {
 public:
  static constexpr int32_t kReadTimeoutMs = 2000;

  explicit CHiddenWnd(CInstanceOwner* owner) : m_owner(owner) {}
  // Stops the accept thread and removes the socket.
  ~CHiddenWnd();
  CHiddenWnd(const CHiddenWnd&) = delete;
  CHiddenWnd& operator=(const CHiddenWnd&) = delete;

  // Listens at `socket_path` and starts the accept thread: false (and the
  // reason on standard error) when it cannot.
  bool Create(const std::string& socket_path);
  // Readable while codes wait for ProcessPending.
  platform::LocalFd WakeFd() const { return m_wake; }
  // Handles and answers every waiting code.
  void ProcessPending();
  // The answer to one code (the handlers below run here).
  int32_t HandleMessage(uint32_t code);

  void SetPurgeHandler(std::function<void()> handler) { m_purge = std::move(handler); }
  void SetQuitHandler(std::function<void()> handler) { m_quit = std::move(handler); }

  // Where the peer's user id comes from (tests hand in another one).
  using PeerUidFunction = int (*)(platform::LocalFd fd, uint32_t* uid);
  static PeerUidFunction SetPeerUidForTesting(PeerUidFunction function);

 private:
  struct CPending {
    platform::LocalFd fd;
    uint32_t code;
  };
  void AcceptLoop();
  void Take(platform::LocalFd fd);

  CInstanceOwner* m_owner;
  std::function<void()> m_purge;
  std::function<void()> m_quit;
  std::string m_path;
  platform::LocalFd m_listening = platform::kNoLocalFd;
  platform::LocalFd m_wake = platform::kNoLocalFd;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::deque<CPending> m_pending;  // m_mutex
};

// The folder of the rendezvous: $XDG_RUNTIME_DIR/vorn-tallick, else the
// registry folder.
std::string InstanceFolder();

// Sends `code` to the instance at `socket_path` and reads its answer within
// `timeout_ms`: 0 with *answer set, or the errno value of the failure.
int SendInstanceMessage(const std::string& socket_path, uint32_t code, int32_t* answer,
                        int32_t timeout_ms);

#endif  // VT_APP_HIDDEN_WND_H_
