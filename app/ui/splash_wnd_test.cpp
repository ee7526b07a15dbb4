#include "app/ui/splash_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "app/ui/pending_notifier_test_util.h"
#include "app/ui/qt_test_util.h"

namespace {

int SplashWindows() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (dynamic_cast<CSplashWnd*>(widget) != nullptr) ++count;
  }
  return count;
}

void FlushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(CSplashWndTest, IsPaintedCentredBeforeStartUpGoesOnAndOnlyOnce) {
  // Regression: as a Qt::SplashScreen window, show() ran every pending event.
  EnsureQApplicationLikeTheProgramForTesting();
  QWidget* sheet = nullptr;
  CPendingNotifierForTesting engine_event;
  CSplashWnd::ShowSplashScreen(nullptr, [&sheet] { return sheet; });
  CSplashWnd* splash = CSplashWnd::Current();
  ASSERT_NE(nullptr, splash);
  // Painted and shown without the loop; the waiting notification waits on.
  EXPECT_TRUE(splash->isVisible());
  EXPECT_GT(splash->PaintCountForTesting(), 0);
  EXPECT_EQ(0, engine_event.Runs());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((splash->geometry().center() - screen.center()).manhattanLength(), 1);
  EXPECT_EQ(1000, splash->Timer().interval());
  EXPECT_TRUE(splash->Timer().isActive());
  SaveWidgetPictureForTesting(splash, "splash");

  CSplashWnd::ShowSplashScreen(nullptr, [] { return nullptr; });
  EXPECT_EQ(splash, CSplashWnd::Current());
  EXPECT_EQ(1, SplashWindows());

  QCoreApplication::processEvents();
  EXPECT_EQ(1, engine_event.Runs());
  sheet = splash;  // any window will do as the main window here
  splash->OnTimer();
  FlushDeletes();
  EXPECT_EQ(nullptr, CSplashWnd::Current());
}

TEST(CSplashWndTest, ClosesAtTheFirstTickAfterTheSheetExists) {
  EnsureQApplicationLikeTheProgramForTesting();
  QWidget* sheet = nullptr;
  CSplashWnd::ShowSplashScreen(nullptr, [&sheet] { return sheet; });
  QPointer<CSplashWnd> splash = CSplashWnd::Current();
  ASSERT_FALSE(splash.isNull());
  // However long start-up takes, the splash stays.
  for (int tick = 0; tick < 5; ++tick) {
    splash->OnTimer();
    FlushDeletes();
    ASSERT_FALSE(splash.isNull());
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer().isActive());
  }
  QWidget main_window;  // made hidden, as the sheet is
  sheet = &main_window;
  splash->OnTimer();
  EXPECT_EQ(nullptr, CSplashWnd::Current());
  EXPECT_FALSE(splash->isVisible());
  FlushDeletes();
  EXPECT_TRUE(splash.isNull());
  EXPECT_EQ(0, SplashWindows());
  EXPECT_FALSE(main_window.isVisible());  // closing the splash shows nothing
}

}  // namespace
