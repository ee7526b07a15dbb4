// CBrowserLauncher opens a URL (an http or https address, or an absolute
// local path such as the help file) in the user's browser. It picks one of
// four roads from what the registry says about http (HKLM
// "Software\classes\http\shell\open": the command, and the DDE application
// and topic of "ddeexec", read once at construction) and from the windows
// on the screen, in this order:
//   1. no DDE application and the AOL client runs: the AOL client's own
//      browser, driven by window messages;
//   2. no DDE application: the desktop's handler, `xdg-open URL`;
//   3. the application "NSShell": the registered command with the URL as
//      one more argument;
//   4. otherwise a DDE request to the registered application; without a DDE
//      client (this desktop has none) the desktop's handler.
// Every child is started from an argument vector, never through a shell,
// with nothing of ours but descriptors 0-2, and reaped (platform/process.h).
// Anything but an http(s) URL or an absolute path is refused before any
// road: one line on standard error and the answer 0.
//
// The DDE client, the AOL client's windows and the clock of the waits are
// seams (foundation/dde_client.h, window_finder.h, foundation/wait_clock.h): the product has
// no DDE and no AOL client, tests install fakes. The seams are borrowed and
// must outlive the launcher.
//
// Threads: the user-interface thread only; the waits (a browser's start, up
// to about a minute; the AOL web view, up to 5 s) block it.
#ifndef VT_APP_BROWSER_LAUNCHER_H_
#define VT_APP_BROWSER_LAUNCHER_H_

#include <cstdint>
#include <string>

#include "app/window_finder.h"
#include "foundation/dde_client.h"
#include "foundation/wait_clock.h"

struct CBrowserLauncherSeams {
  CDdeClient* dde = nullptr;         // null: the desktop's (none)
  CWindowFinder* windows = nullptr;  // null: the desktop's (finds nothing)
  CWaitClock* clock = nullptr;   // null: the platform's
};

class CBrowserLauncher {
 public:
  static constexpr uint32_t kStartTries = 61;
  static constexpr uint32_t kStartPauseMs = 1000;
  static constexpr uint32_t kWebViewWaitMs = 5000;
  static constexpr uint32_t kWebViewPollMs = 10;
  static constexpr int32_t kHandlerQueryMs = 2000;

  explicit CBrowserLauncher(const CBrowserLauncherSeams& seams = {});
  ~CBrowserLauncher();
  CBrowserLauncher(const CBrowserLauncher&) = delete;
  CBrowserLauncher& operator=(const CBrowserLauncher&) = delete;

  // Opens the URL by the first road that applies: 1 when a road took it
  // (the DDE and command-line roads answer 1 whatever the browser did),
  // 0 when it was refused or nothing could be started.
  int OpenURL(const std::string& url);
  // A browser is registered: the DDE application (read afresh) is set, or
  // `xdg-mime query default x-scheme-handler/http` names a handler within
  // 2 s.
  bool HasDDEBrowser() const;
  // The AOL client runs: a top-level "AOL Frame25" with an "AOL Toolbar".
  bool IsAOLRunning() const;
  // Opens the AOL client's web view (its browse button) unless one is open.
  void ActivateAOLBrowser();

  // Whether `target` may reach a browser: an http:// or https:// URL without
  // blanks or control characters, or (after "\" becomes "/") an absolute
  // path without control characters, given back in *native. Otherwise one
  // line on standard error and false.
  static bool AcceptTarget(const std::string& target, std::string* native);

 private:
  int OpenWithDesktop(const std::string& target);
  int OpenWithDde(const std::string& url);
  int OpenWithCommandLine(const std::string& url);
  bool DdeRequest(const std::string& topic, const std::string& item, bool allow_start);
  uintptr_t DdeConnect(const std::string& topic);
  void EnsureBrowserRuns();
  int TypeIntoAOL(const std::string& url);
  WindowHandle FindNewerToolbar() const;
  WindowHandle FindWebViewAddressBox() const;

  uint32_t m_ddeInstance = 0;
  std::string m_command;
  std::string m_application;
  std::string m_topic;
  CDdeClient* m_dde;
  CWindowFinder* m_windows;
  CWaitClock* m_clock;
};

#endif  // VT_APP_BROWSER_LAUNCHER_H_
