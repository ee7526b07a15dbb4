#include "app/ui/qt_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "app/message_box_recorder_test_util.h"
#include "app/proxy_app.h"
#include "app/ui/qt_test_util.h"
#include "app/ui/splash_wnd.h"
#include "engine/serve/engine_events.h"
#include "platform/environment.h"
#include "platform/string_table.h"
#include "platform/test_folders.h"

namespace {

class CQtDesktopTest : public ::testing::Test {
 protected:
  CQtDesktopTest() {
    EnsureQApplicationForTesting();
    ClearEngineEventsForTesting();
  }
  ~CQtDesktopTest() override {
    ClearEngineEventsForTesting();
  }

  platform::ScopedRegistryForTesting m_registry;
  platform::ScopedEnvironmentForTesting m_runtimeDir{"XDG_RUNTIME_DIR", m_registry.folder().Join("run")};
};

std::vector<std::string> TextsOf(const CMessageBoxRecorder& boxes,
                                 const std::vector<uint32_t>& ids) {
  std::vector<std::string> wanted;
  for (uint32_t id : ids) wanted.push_back(platform::FindString(id));
  std::vector<std::string> seen;
  for (const BoxRequest& box : boxes.Boxes()) {
    for (const std::string& text : wanted) {
      if (box.text == text) seen.push_back(text);
    }
  }
  return seen;
}

TEST_F(CQtDesktopTest, EventsPostedBeforeTheSheetExistsAreShownLaterInOrder) {
  CMessageBoxRecorder boxes;
  CQtDesktop desktop;
  desktop.SetBoxes(&boxes);
  CProxyApp app(&desktop);
  desktop.SetApplication(&app);
  // Posted before start-up: the posters return at once, nothing is shown.
  PostEngineEvent(3);
  PostEngineEvent(1);
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(nullptr, desktop.Sheet());
  EXPECT_TRUE(TextsOf(boxes, {192, 190}).empty());
  EXPECT_FALSE(desktop.Sheet()->isVisible());
  EXPECT_FALSE(app.TrayWindow().IconShown());  // offscreen has no tray; the program runs on

  // The loop's turn: the sheet exists now.
  for (int code; TakeEngineEvent(&code);) app.OnEngineEvent(code);
  const std::vector<std::string> expected = {platform::FindString(192), platform::FindString(190)};
  EXPECT_EQ(expected, TextsOf(boxes, {192, 190}));
  EXPECT_TRUE(desktop.Sheet()->isVisible());
  EXPECT_EQ(0, app.ExitInstance());
  EXPECT_EQ(nullptr, desktop.Sheet());
}

// A page whose timer fires at every pass of the loop once it is initialised;
// it counts its ticks, and those while the wait dialog is up.
struct CTicks {
  int all = 0;
  int while_waiting = 0;
};

class CTickingPage final : public CPropertyPage {
 public:
  CTickingPage(const CPageContext& context, QWidget* parent, const CQtDesktop* desktop,
               CTicks* ticks)
      : CPropertyPage(context, parent) {
    QObject::connect(&m_timer, &QTimer::timeout, [desktop, ticks] {
      ++ticks->all;
      if (desktop->WaitDialog() != nullptr) ++ticks->while_waiting;
    });
  }
  void OnInitDialog() override { m_timer.start(0); }

 private:
  QTimer m_timer{this};
};

TEST_F(CQtDesktopTest, SplashWaitsForTheSheetAndNoPageTimerRunsUnderTheWaitDialog) {
  CMessageBoxRecorder boxes;
  CQtDesktop desktop;
  desktop.SetBoxes(&boxes);
  CTicks ticks;
  desktop.SetPageFactoryForTesting([&](const CPageContext& context, QWidget* parent) {
    std::vector<CPropertyPage*> made;
    for (int i = 0; i < CMainPropertySheet::kPageCount; ++i) {
      made.push_back(new CTickingPage(context, parent, &desktop, &ticks));
    }
    return made;
  });
  CProxyApp app(&desktop);
  desktop.SetApplication(&app);

  desktop.ShowSplash();
  CSplashWnd* splash = CSplashWnd::Current();
  ASSERT_NE(nullptr, splash);
  splash->OnTimer();  // no sheet yet: it stays
  EXPECT_EQ(splash, CSplashWnd::Current());
  ASSERT_TRUE(app.InitInstance());  // its splash is the one already up
  EXPECT_EQ(splash, CSplashWnd::Current());
  splash->OnTimer();
  EXPECT_EQ(nullptr, CSplashWnd::Current());
  EXPECT_FALSE(desktop.Sheet()->isVisible());

  QCoreApplication::processEvents();  // the loop runs; the current page ticks
  EXPECT_GT(ticks.all, 0);
  EXPECT_EQ(0, app.ExitInstance());
  EXPECT_EQ(nullptr, desktop.WaitDialog());
  EXPECT_EQ(0, ticks.while_waiting);
}

}  // namespace
