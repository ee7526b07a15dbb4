// Fakes for the browser launcher's seams: a DDE server, the AOL client's
// window tree, a clock whose sleep only moves its count, and a process
// launcher that records what would start. Each records its calls as text
// lines, in order, so a test compares one list.
#ifndef VT_APP_LAUNCHER_TEST_UTIL_H_
#define VT_APP_LAUNCHER_TEST_UTIL_H_

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/window_finder.h"
#include "foundation/dde_client.h"
#include "foundation/wait_clock.h"
#include "platform/process.h"

// Lets a wait loop run in no real time and end after a countable number of sleeps: from the
// initial 1000, three sleeps of 250 ms leave m_now at 1750, m_slept at 750 and m_sleeps at 3.
class CFakeLauncherClock final : public CWaitClock {
 public:
  uint32_t Now() override { return m_now; }
  void Sleep(uint32_t ms) override {
    m_now += ms;
    m_slept += ms;
    ++m_sleeps;
    // Called after the count has moved, so the hook sees the new time and can change another fake
    // at a chosen moment, such as making a window appear.
    if (m_onSleep) m_onSleep(m_now);
  }
  uint32_t m_now = 1000;
  // 64 bits wide, so the total stays right even if m_now wraps.
  uint64_t m_slept = 0;
  int m_sleeps = 0;
  std::function<void(uint32_t)> m_onSleep;
};

// One browser behind DDE: it answers connections to `m_service` once it
// runs; every request gets data.
class CFakeDdeServer final : public CDdeClient {
 public:
  uint32_t Initialize(uint32_t flags) override {
    m_flags = flags;
    // The other methods ignore the instance id, so 7 matters only as a value other than 0.
    return m_present ? 7 : 0;
  }
  void Uninitialize(uint32_t) override { m_calls.push_back("uninitialize"); }
  uintptr_t CreateString(uint32_t, std::string_view text, int code_page) override {
    // Handles are counted up before use and so start at 1, which leaves 0 free to mean that no
    // string was made.
    if (code_page != kDdeCodePageWinAnsi) return 0;
    m_strings[++m_nextString] = std::string(text);
    return m_nextString;
  }
  // Erasing the entry lets a test look at m_strings afterwards for handles that were not freed.
  void FreeString(uint32_t, uintptr_t handle) override { m_strings.erase(handle); }
  uintptr_t Connect(uint32_t, uintptr_t service, uintptr_t topic) override {
    // An unknown handle reads as an empty text, and operator[] adds an entry for it to the map.
    const std::string topic_text = m_strings[topic];
    m_calls.push_back("connect " + topic_text);
    // With m_running false and m_startsAfterTries 3, two WWW_Version connections return 0 and the
    // third sets m_running and can succeed itself. Other topics do not count, and 0 turns the
    // countdown off.
    if (topic_text == "WWW_Version" && m_startsAfterTries > 0 && --m_startsAfterTries == 0) {
      m_running = true;
    }
    // Checked after the call was recorded, so failed attempts are in m_calls too.
    if (!m_running || m_strings[service] != m_service) return 0;
    m_conversations[++m_nextConversation] = topic_text;
    return m_nextConversation;
  }
  bool ClientTransaction(uintptr_t conversation, uintptr_t item, uint32_t format, uint32_t type,
                         uint32_t timeout_ms) override {
    // Other transaction types fail and leave no trace in m_calls.
    if (type != kDdeRequest) return false;
    m_calls.push_back("request " + m_conversations[conversation] + " " + m_strings[item] + " " +
                      std::to_string(format) + " " + std::to_string(timeout_ms));
    return true;
  }
  // Conversations still in the map at the end are those the caller did not disconnect.
  void Disconnect(uintptr_t conversation) override { m_conversations.erase(conversation); }

  bool m_present = true;
  bool m_running = true;
  int m_startsAfterTries = 0;  // > 0: runs at that WWW_Version connection
  std::string m_service = "NETSCAPE";
  uint32_t m_flags = 0;
  std::vector<std::string> m_calls;
  std::map<uintptr_t, std::string> m_strings;
  std::map<uintptr_t, std::string> m_conversations;
  uintptr_t m_nextString = 0;
  uintptr_t m_nextConversation = 0;
};

// A window tree: Add(parent, class) makes a window; messages are recorded.
class CFakeWindows final : public CWindowFinder {
 public:
  struct Window {
    // 0 for a top-level window, which is how FindTopLevel can use FindChild.
    WindowHandle parent;
    std::string window_class;
  };
  struct Message {
    WindowHandle window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
  };

  // The handle is the window's position counted from 1, so 0 can mean none. No method removes a
  // window, which keeps handed-out handles valid.
  WindowHandle Add(WindowHandle parent, const std::string& window_class) {
    m_windows.push_back({parent, window_class});
    return m_windows.size();
  }
  WindowHandle FindTopLevel(const std::string& window_class) override {
    return FindChild(0, 0, window_class);
  }
  WindowHandle FindChild(WindowHandle parent, WindowHandle after,
                         const std::string& window_class) override {
    // Starts just past `after`, so passing the last hit back finds the next one. If windows 2 and
    // 3 are children of 1 with the same class, the calls with `after` 0, 2 and 3 give 2, 3 and 0.
    for (WindowHandle w = after + 1; w <= m_windows.size(); ++w) {
      if (m_windows[w - 1].parent == parent && m_windows[w - 1].window_class == window_class) return w;
    }
    return 0;
  }
  WindowHandle FirstChild(WindowHandle window) override { return Next(window, 0); }
  WindowHandle NextSibling(WindowHandle window) override {
    // The test for 0 also keeps the index from going below the first element. Siblings come in the
    // order they were added.
    return window == 0 ? 0 : Next(m_windows[window - 1].parent, window);
  }
  void SendMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    m_messages.push_back({window, message, wparam, lparam});
    // The hook may add windows in reply. Its argument refers into m_messages, so a hook that sends
    // another message must copy what it still needs first.
    if (m_onMessage) m_onMessage(m_messages.back());
  }
  void SetForeground(WindowHandle window) override { m_foreground = window; }

  std::vector<Window> m_windows;
  std::vector<Message> m_messages;
  WindowHandle m_foreground = 0;
  std::function<void(const Message&)> m_onMessage;

 private:
  WindowHandle Next(WindowHandle parent, WindowHandle after) {
    for (WindowHandle w = after + 1; w <= m_windows.size(); ++w) {
      if (m_windows[w - 1].parent == parent) return w;
    }
    return 0;
  }
};

// Records each start as its argv joined with "|" ("<program> as " first
// when the file run is not argv[0]); nothing runs.
class CRecordingProcessLauncher final : public platform::ProcessLauncher {
 public:
  int Start(const std::string& program, const std::vector<std::string>& argv, const std::string&,
            int64_t* pid) override {
    // Program "/bin/x" with argv {"y", "z"} is recorded as "/bin/x as y|z", and an empty program
    // as "y|z".
    std::string line = program.empty() ? "" : program + " as ";
    for (size_t i = 0; i < argv.size(); ++i) line += (i == 0 ? "" : "|") + argv[i];
    // Recorded whatever m_startResult is, so a start made to fail is still listed and still sets a
    // pid, 1001 for the first.
    m_started.push_back(line);
    if (m_onStart) m_onStart(argv);
    *pid = 1000 + static_cast<int64_t>(m_started.size());
    return m_startResult;
  }
  // Returns at once with m_waitResult and leaves the last output argument untouched, so a test has
  // to read the timeout from m_waits.
  int WaitFor(int64_t pid, int32_t timeout_ms, int*) override {
    m_waits.push_back(std::to_string(pid) + " " + std::to_string(timeout_ms));
    return m_waitResult;
  }
  void Reap(int64_t pid) override { m_reaped.push_back(pid); }
  int RunForOutput(const std::vector<std::string>&, int32_t, size_t, std::string*, int*) override {
    // Answers as if the program did not exist, and records nothing.
    return ENOENT;
  }

  std::vector<std::string> m_started;
  std::vector<std::string> m_waits;
  std::vector<int64_t> m_reaped;
  int m_startResult = 0;
  int m_waitResult = 0;
  std::function<void(const std::vector<std::string>&)> m_onStart;
};

#endif  // VT_APP_LAUNCHER_TEST_UTIL_H_
