// Start-up and shut-down of the program.
//
// InitInstance takes the instance lock first (a held lock means another
// instance runs: hand over and end), then the browser setup, the hidden
// window, the splash, the framework, the user-interface thread as the store
// thread "MainThread" (holding the store lock until the end of start-up),
// the services, the engine, the browsers' caches, the sheet and the tray
// icon. ExitInstance undoes only what start-up made, once: the engine under
// the wait notice, the framework, the sheet, the icon, the preferences
// (saved), the services, the hidden window and the browser setup.
#include "app/proxy_app.h"

#include "app/engine_event_boxes.h"
#include "app/help_file.h"
#include "app/message_boxes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/cache/cache_database.h"
#include "engine/prefs/preferences.h"
#include "engine/serve/engine_control.h"
#include "engine/serve/engine_events.h"
#include "foundation/framework.h"
#include "foundation/network.h"
#include "foundation/program_folder.h"
#include "foundation/quillfarrow_exception.h"
#include "objectstore/format/odb_exception.h"
#include "foundation/registry_key.h"
#include "foundation/store_context.h"
#include "foundation/store_thread.h"
#include "foundation/stream_string.h"
#include "platform/registry.h"
#include "platform/string_table.h"
#include "platform/thread.h"
#include "platform/tick_count.h"

namespace {

constexpr uint32_t kCaptionString = 104;
constexpr uint32_t kServicesErrorString = 187;
constexpr uint32_t kExitNoticeString = 248;
constexpr int32_t kHandOverRetryMs = 100;
constexpr uint32_t kPurgePauseMs = 500;

std::string Text(uint32_t id) {
  const char* text = platform::FindString(id);
  return text != nullptr ? text : "";
}

}  // namespace

CProxyApp::CProxyApp(CDesktop* desktop) : m_desktop(desktop) {
  gCompactObserver = this;
  m_tray.SetService(&desktop->Tray());
}

CProxyApp::~CProxyApp() {
  if (gCompactObserver == this) gCompactObserver = nullptr;
}

void CProxyApp::HandOver(const std::string& socket_path) {
  m_quitFlag = true;
  // The running instance may still be between its lock and its socket.
  const uint32_t start = platform::GetTickCount();
  int32_t answer = 0;
  int rc;
  do {
    rc = SendInstanceMessage(socket_path, WM_ACTIVATE_INSTANCE, &answer, kHandOverMs);
    if (rc == 0) return;
    platform::SleepMilliseconds(kHandOverRetryMs);
  } while (platform::TickDiff(platform::GetTickCount(), start) < kHandOverMs);
  std::fprintf(stderr, "vorntallick: a running instance holds %s.lock but does not answer (%s)\n",
               socket_path.c_str(), std::strerror(rc));
  m_exitStatus = 1;
}

bool CProxyApp::InitInstance() {
  // 1. One instance per user: the lock decides, the socket is the rendezvous.
  const std::string folder = InstanceFolder();
  const std::string socket_path = folder + "/" + kHiddenWindowClass;
  if (int rc = platform::MakePrivateFolder(folder); rc != 0) {
    std::fprintf(stderr, "vorntallick: cannot use the folder %s: %s\n", folder.c_str(),
                 std::strerror(rc));
    m_exitStatus = 1;
    return false;
  }
  const int locked = platform::TryLockFile(socket_path + ".lock", &m_instanceLock);
  if (locked != 0) {
    if (locked == EWOULDBLOCK) {
      HandOver(socket_path);
    } else {
      std::fprintf(stderr, "vorntallick: cannot lock %s.lock: %s\n", socket_path.c_str(),
                   std::strerror(locked));
      m_quitFlag = true;
      m_exitStatus = 1;
    }
    return false;
  }
  // 2. The browsers' setup.
  m_desktop->RunBrowserSetup(true);
  m_setupRun = true;
  // 3. The hidden window.
  m_hidden = std::make_unique<CHiddenWnd>(this);
  m_hidden->SetPurgeHandler([this] { PurgeCache(); });
  m_hidden->SetQuitHandler([this] { Quit(); });
  if (!m_hidden->Create(socket_path)) {
    m_exitStatus = 1;
    return false;
  }
  // 4-6. The splash; the cursor does nothing here.
  m_desktop->ShowSplash();
  // 7. The framework.
  try {
    InitFramework();
  } catch (const CNoNetworkException&) {
    std::fprintf(stderr, "vorntallick: the network cannot be started\n");
    m_desktop->ShowMessage(Text(kCaptionString), "The network cannot be started.");
    m_exitStatus = 1;
    return false;
  }
  m_frameworkStarted = true;
  // 8. This thread becomes the store thread "MainThread" and holds the lock.
  m_mainThread = new CStoreThread(CThread::kAdoptAsMain, "MainThread", 32768, nullptr, nullptr);
  // 9. The services.
  if (!CreateServices()) {
    m_exitStatus = 1;
    return false;
  }
  // 11. The engine.
  std::fprintf(stderr, "vorntallick: registry folder %s\n", platform::RegistryFolder().c_str());
  std::fprintf(stderr, "vorntallick: cache file %s/%s\n", gProgramDirectory.c_str(),
               kCacheDatabaseName);
  m_engineStarted = true;
  StartEngine(gProgramDirectory);  // a failed open has posted the fatal event
  // 12. The browsers' caches.
  m_desktop->ClearBrowserCache();
  // 14. The sheet, hidden.
  m_sheet = m_desktop->CreateSheet();
  // 16. The tray icon.
  m_tray.SetTrayIcon(kTip, true);
  // 17.
  m_mainThread->UnlockStore();
  return true;
}

bool CProxyApp::CreateServices() {
  try {
    CStreamString key_path(179u);
    key_path += CStreamString(182u);
    m_preferences = std::make_unique<CAppPreferences>(key_path.c_str());
    m_preferences->Load();
    gPreferences = m_preferences.get();
    m_history = std::make_unique<CQFFindList>();
    m_launcher = std::make_unique<CBrowserLauncher>();
    return true;
  } catch (const CException&) {
    m_history.reset();
    m_launcher.reset();
    gPreferences = nullptr;
    m_preferences.reset();
    m_desktop->ShowMessage(Text(kCaptionString), Text(kServicesErrorString));
    return false;
  }
}

int CProxyApp::ExitInstance() {
  if (m_quitFlag || m_exiting) return m_exitStatus;
  m_exiting = true;
  if (m_frameworkStarted && m_mainThread != nullptr) m_mainThread->LockStore();
  if (m_engineStarted) {
    m_desktop->ShowWaitDialog();
    StopEngine();
    m_desktop->HideWaitDialog();
  }
  if (m_frameworkStarted) {
    TermFramework();  // the main thread object goes with it
    m_mainThread = nullptr;
  }
  if (m_sheet != nullptr) {
    m_desktop->DestroySheet();
    m_sheet = nullptr;
  }
  m_tray.SetTrayIcon("", false);
  if (m_preferences != nullptr) {
    m_preferences->Save();
    gPreferences = nullptr;
    m_preferences.reset();
  }
  m_history.reset();
  m_launcher.reset();
  m_hidden.reset();
  if (m_setupRun) m_desktop->RunBrowserSetup(false);
  if (m_engineStarted) std::fprintf(stderr, "vorntallick: stopped\n");
  return m_exitStatus;
}

bool CProxyApp::OnIdle(long count) {
  const uint32_t now = platform::GetTickCount();
  if (m_mainThread == nullptr || m_exiting) return false;
  if (platform::TickDiff(now, m_nextIdle) > 0 || m_nextIdle == 0) {
    m_nextIdle = now + kIdlePeriodMs;
    ++m_idleRuns;
    m_mainThread->LockStore();
    gOdbCurrentStore = gCacheDatabase;
    CEngineStoreApp::OnIdle(count);
    m_mainThread->UnlockStore();
  }
  return false;
}

void CProxyApp::OnEngineEvent(int code) {
  if (m_mainThread == nullptr || m_exiting) return;
  // The sheet shows the event in its box when there is one.
  if (m_sheet != nullptr && m_sheet->OnEngineError(code)) return;
  m_mainThread->LockStore();
  const EngineEventBox event = EngineEventBoxFor(code);
  if (event.restart_engine) RestartEngine();
  BringSheetForward();
  // These boxes carry the application's title: the program's name.
  m_desktop->ShowMessage(kAppBoxCaption, Text(event.string));
  if (event.quit_after) QuitAfterFatalEvent();
  m_mainThread->UnlockStore();
}

void CProxyApp::PurgeCache() {
  if (m_mainThread == nullptr || m_exiting) return;
  m_mainThread->LockStore();
  PurgeCacheAndWait();
  m_mainThread->UnlockStore();
  platform::SleepMilliseconds(kPurgePauseMs);
}

void CProxyApp::OnSessionEnd() { Quit(); }

void CProxyApp::QuitAfterFatalEvent() {
  m_exitStatus = 1;
  Quit();
}

void CProxyApp::LockStore() {
  if (m_mainThread != nullptr) m_mainThread->LockStore();
}

void CProxyApp::UnlockStore() {
  if (m_mainThread != nullptr) m_mainThread->UnlockStore();
}

void CProxyApp::RestartEngine() {
  if (!m_engineStarted) return;
  StopEngine();
  StartEngine(gProgramDirectory);
}

void CProxyApp::Quit() {
  if (m_loopQuit) m_loopQuit();
}

void CProxyApp::BringSheetForward() {
  if (m_sheet == nullptr) return;
  if (!m_sheetShown) {
    m_sheet->BringToFront();
    m_sheetShown = true;
  } else {
    m_sheet->Activate();
  }
}

void CProxyApp::OnTrayExit() {
  m_desktop->ShowMessage(Text(kCaptionString), Text(kExitNoticeString));
  Quit();
}

void CProxyApp::OnTrayOpen() {
  BringSheetForward();
  if (m_launcher != nullptr && m_launcher->IsAOLRunning() && !m_launcher->HasDDEBrowser()) {
    m_launcher->ActivateAOLBrowser();
  }
}

void CProxyApp::OnTraySearch() {
  BringSheetForward();
  if (m_sheet != nullptr) m_sheet->SelectPage(1);
}

void CProxyApp::OnTrayHelp() { m_desktop->OpenURL(HelpFilePath()); }

void CProxyApp::ActivateInstance() { OnTrayOpen(); }
