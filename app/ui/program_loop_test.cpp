#include "app/ui/program_loop.h"
#include "app/ui/qt_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <string>
#include <vector>

#include "app/message_box_recorder_test_util.h"
#include "app/proxy_app.h"
#include "app/ui/qt_test_util.h"
#include "engine/prefs/preferences.h"
#include "engine/serve/engine_events.h"
#include "foundation/registry_key.h"
#include "platform/environment.h"
#include "platform/local_socket.h"
#include "platform/string_table.h"
#include "platform/test_folders.h"

namespace {

platform::LocalFd s_wake = platform::kNoLocalFd;
void Wake() {
  platform::SignalWakeCounter(s_wake);
}

class CProgramLoopTest : public ::testing::Test {
 protected:
  CProgramLoopTest() {
    EnsureQApplicationForTesting();
    ClearEngineEventsForTesting();
  }
  ~CProgramLoopTest() override {
    SetEngineEventWaker(nullptr);
    ClearEngineEventsForTesting();
  }

  platform::ScopedRegistryForTesting m_registry;
  platform::ScopedEnvironmentForTesting m_runtimeDir{"XDG_RUNTIME_DIR", m_registry.folder().Join("run")};
};

// One start of the engine per test program: the engine's cache cannot be
// opened a second time in one process after a full shut-down.
TEST_F(CProgramLoopTest, SessionEndWithABoxOpenShutsDownOnceAfterTheLoop) {
  ASSERT_EQ(0, platform::MakeWakeCounter(&s_wake));
  SetEngineEventWaker(Wake);
  platform::LocalFd signal_pipe = platform::kNoLocalFd;
  ASSERT_EQ(0, platform::InstallSignalPipe(&signal_pipe));
  int status = -1;
  bool box_seen = false;
  {
    CQtDesktop desktop;  // the real boxes
    CProxyApp app(&desktop);
    desktop.SetApplication(&app);
    app.SetLoopQuit([] { QCoreApplication::exit(0); });
    ASSERT_TRUE(app.InitInstance());
    app.AppPreferences()->m_activePage = 4;

    // The engine's box comes up inside the loop; SIGTERM arrives under it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible() || box_seen) continue;
        box_seen = true;
        std::raise(SIGTERM);
      }
    });
    watch.start(5);
    PostEngineEvent(3);
    status = RunProgramLoop(app, s_wake, signal_pipe);
    watch.stop();
    EXPECT_EQ(nullptr, gPreferences);
    EXPECT_EQ(0, app.ExitInstance());  // done once already
  }
  EXPECT_TRUE(box_seen);
  EXPECT_EQ(0, status);
  // The shut-down saved the record.
  CRegistryKey key(CPreferences::kKeyPath, HKEY_CURRENT_USER, 0);
  uint32_t page = 0;
  EXPECT_TRUE(key.GetDWORD("ActivePage", &page));
  EXPECT_EQ(4u, page);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    EXPECT_EQ(nullptr, qobject_cast<QMessageBox*>(widget));  // the box is gone with its frame
  }
}

}  // namespace
