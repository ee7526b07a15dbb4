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
// socket and ends. The lock is never released here: it goes with the
// process, after shut-down's setup tool ("/u") and its wait, so a start
// meanwhile cannot add Hosts lines that the ending instance then removes. A
// second start that gets no answer within 5 s while the lock is held (the
// first instance is shutting down) says so, waits for the lock (at most
// 60 s) and then starts as usual.
//
// Ownership: the desktop and the system services are borrowed (the program's
// own services when none are given); the preferences, history, launcher,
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
#include "app/browser_launcher.h"
#include "app/desktop.h"
#include "app/find_list.h"
#include "app/hidden_wnd.h"
#include "app/message_boxes.h"
#include "app/system_services.h"
#include "app/tray_owner.h"
#include "app/tray_wnd.h"
#include "engine/cache/compact_observer.h"
#include "engine/cache/engine_store_app.h"
#include "platform/local_socket.h"

class CPreferences;
class CStoreThread;

class CProxyApp : public CTrayOwner,
                  public CInstanceOwner,
                  public CEngineStoreApp,
                  public CCompactObserver {
 public:
  static constexpr uint32_t kIdlePeriodMs = 1000;
  static constexpr int32_t kHandOverMs = 5000;
  static constexpr int32_t kInstanceLockWaitMs = 60000;
  static constexpr int32_t kSetupToolWaitMs = CBrowserSetup::kToolWaitMs;
  static constexpr char kTip[] = "Vorn Tallick";

  // `services` null: the program's own (Hosts file, lumbra, no browser cache).
  explicit CProxyApp(CDesktop* desktop, CSystemServices* services = nullptr);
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
  // Opens an address or an absolute local path in the user's browser
  // (open_url.h); 0 before the services exist or when refused.
  int OpenURL(const std::string& target);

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
  // Called first inside CreateServices, so that a test can make the
  // services fail by throwing; null (the default) calls nothing. Answers
  // the previous hook.
  using ServicesHook = void (*)();
  static ServicesHook SetServicesHookForTesting(ServicesHook hook);
  // Shorter hand-over and lock waits for the second-start tests.
  void SetInstanceWaitsForTesting(int32_t hand_over_ms, int32_t lock_wait_ms) {
    m_handOverMs = hand_over_ms;
    m_lockWaitMs = lock_wait_ms;
  }

 private:
  bool CreateServices();
  // A running instance holds the lock: hand over to it. True when it did
  // not answer and this instance got the lock after all (start as usual).
  bool HandOver(const std::string& socket_path);
  void BringSheetForward();

  CDesktop* m_desktop;
  std::unique_ptr<CSystemServices> m_ownServices;
  CSystemServices* m_services;
  std::unique_ptr<CMessageBoxes> m_boxes;  // the desktop's boxes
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
  int32_t m_handOverMs = kHandOverMs;
  int32_t m_lockWaitMs = kInstanceLockWaitMs;
  uint32_t m_nextIdle = 0;
  int m_idleRuns = 0;
  int m_exitStatus = 0;
  std::function<void()> m_loopQuit;
};

#endif  // VT_APP_PROXY_APP_H_
