// CProxyApp is the program's one application object: the engine's store
// application (so the store answers its file-format question) plus the
// tray's owner, the single-instance owner and the compaction observer. It
// starts the system in a fixed order (InitInstance), keeps the store's
// deferred work going at most once per 1000 ms (OnIdle), handles the
// engine's events and the hidden window's messages, and shuts the system
// down in the opposite order (ExitInstance, whose answer is the exit
// status: 0 for a normal end or a hand-over, 1 for a failed start or a
// fatal event).
//
// Single instance: the per-user instance lock (flock) is taken first; a
// second start that finds it held hands over through the hidden window's
// socket and ends. The lock is kept until the process ends.
//
// Ownership: the desktop is borrowed; the preferences, history, launcher,
// hidden window and sheet are the application's.
// Threads: the user-interface thread only; it holds the store lock while it
// starts and stops the engine and in each handler that touches the store.
#ifndef VT_APP_PROXY_APP_H_
#define VT_APP_PROXY_APP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/app_preferences.h"
#include "app/desktop.h"
#include "app/hidden_wnd.h"
#include "app/tray_owner.h"
#include "app/tray_wnd.h"
#include "engine/cache/compact_observer.h"
#include "engine/cache/engine_store_app.h"
#include "platform/local_socket.h"

class CPreferences;
class CStoreThread;

// The search history and the browser launcher: their own issues fill them.
class CQFFindList {};
class CBrowserLauncher {
 public:
  bool IsAOLRunning() const { return false; }
  bool HasDDEBrowser() const { return false; }
  void ActivateAOLBrowser() {}
};

class CProxyApp : public CTrayOwner,
                  public CInstanceOwner,
                  public CEngineStoreApp,
                  public CCompactObserver {
 public:
  static constexpr uint32_t kIdlePeriodMs = 1000;
  static constexpr int32_t kHandOverMs = 5000;
  static constexpr char kTip[] = "Vorn Tallick";

  explicit CProxyApp(CDesktop* desktop);
  ~CProxyApp() override;

  bool InitInstance();
  int ExitInstance();
  // The idle work (the 200 ms timer calls it): at most once per 1000 ms.
  bool OnIdle(long count) override;
  // One engine event (the loop takes them from the engine's queue).
  void OnEngineEvent(int code);
  void PurgeCache();
  // The session's end (SIGTERM here): the same quit as the hidden window's.
  void OnSessionEnd();
  // Ends the loop; its end runs ExitInstance.
  void Quit();
  // The fatal engine event's end: the loop ends with exit status 1.
  void QuitAfterFatalEvent();
  // The sheet's actions on the application (user-interface thread).
  // The user-interface thread's store lock, one level (nothing before the
  // framework runs or after it stopped).
  void LockStore();
  // REQUIRES: a LockStore of this thread is outstanding.
  void UnlockStore();
  // StopEngine then StartEngine. REQUIRES: the store lock is held.
  void RestartEngine();
  // The sheet was hidden: the next open brings it to the front again.
  void OnSheetHidden() { m_sheetShown = false; }

  void OnTrayExit() override;
  void OnTrayOpen() override;
  void OnTraySearch() override;
  void OnTrayHelp() override;
  void ActivateInstance() override;
  void OnCompactBegin() override {}
  void OnCompactEnd() override {}

  // How the loop is ended (the program's event loop; tests record it).
  void SetLoopQuit(std::function<void()> quit) { m_loopQuit = std::move(quit); }
  CHiddenWnd* HiddenWindow() const { return m_hidden.get(); }
  CTrayWnd& TrayWindow() { return m_tray; }
  bool QuitFlag() const { return m_quitFlag; }
  int ExitStatus() const { return m_exitStatus; }
  CPreferences* GetPreferences() const { return m_preferences.get(); }
  CAppPreferences* AppPreferences() const { return m_preferences.get(); }
  CQFFindList* History() const { return m_history.get(); }
  int IdleRunsForTesting() const { return m_idleRuns; }

 private:
  bool CreateServices();
  // A running instance holds the lock: hand over to it.
  void HandOver(const std::string& socket_path);
  void BringSheetForward();

  CDesktop* m_desktop;
  CSheet* m_sheet = nullptr;
  CTrayWnd m_tray{this};
  std::unique_ptr<CAppPreferences> m_preferences;
  std::unique_ptr<CQFFindList> m_history;
  std::unique_ptr<CBrowserLauncher> m_launcher;
  std::unique_ptr<CHiddenWnd> m_hidden;
  bool m_quitFlag = false;
  bool m_exiting = false;
  bool m_sheetShown = false;
  bool m_setupRun = false;
  bool m_frameworkStarted = false;
  bool m_engineStarted = false;
  CStoreThread* m_mainThread = nullptr;
  platform::LocalFd m_instanceLock = platform::kNoLocalFd;
  uint32_t m_nextIdle = 0;
  int m_idleRuns = 0;
  int m_exitStatus = 0;
  std::function<void()> m_loopQuit;
};

#endif  // VT_APP_PROXY_APP_H_
