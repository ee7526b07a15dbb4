/*
 * Tests the tray together with a real CTrayWnd. Icon requests go from the window to the tray, and
 * commands and activations go from the tray through the window to a recording owner, whose list of
 * calls is compared. Availability is replaced by a fixed answer where a test depends on it, and
 * activations are fed straight into OnActivated, so no desktop tray is needed.
 */
#include "app/ui/qt_tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <string>
#include <vector>

#include "app/tray_wnd.h"
#include "app/ui/app_icons.h"
#include "app/ui/qt_test_util.h"

namespace {

class CRecordingOwner final : public CTrayOwner {
 public:
  void OnTrayExit() override { m_calls.push_back("exit"); }
  void OnTrayOpen() override { m_calls.push_back("open"); }
  void OnTraySearch() override { m_calls.push_back("search"); }
  void OnTrayHelp() override { m_calls.push_back("help"); }
  std::vector<std::string> m_calls;
};

class CQtTrayTest : public ::testing::Test {
 protected:
  CQtTrayTest() {
    // The two are linked both ways: the window needs the service to show its icon, the tray needs
    // the window to deliver commands.
    m_window.SetService(&m_tray);
    m_tray.SetWindow(&m_window);
  }
  void Available() {
    m_tray.SetTrayAvailableForTesting([] { return true; });
  }

  // First: the menu needs the application.
  QApplication* m_app = EnsureQApplicationForTesting();
  CRecordingOwner m_owner;
  // Members are destroyed in reverse order, so the tray goes while the window it borrows still
  // exists, and the window goes before its owner.
  CTrayWnd m_window{&m_owner};
  CQtTray m_tray;
};

TEST_F(CQtTrayTest, TwoShowsAddOneIconWithTheTipCutTo63) {
  Available();
  // Seven characters too long: 70 go in and 63 must arrive. CQtTray::Add sets the tip as given, so
  // the cut is made before it.
  const std::string tip(70, 'v');
  m_window.SetTrayIcon(tip, true);
  m_window.SetTrayIcon("second", true);  // already shown: nothing
  ASSERT_NE(nullptr, m_tray.Icon());
  EXPECT_TRUE(m_window.IconShown());
  EXPECT_TRUE(m_tray.Icon()->isVisible());
  // Also shows that the second call never reached Add, which would have replaced the tip with
  // "second".
  EXPECT_EQ(QString::fromStdString(std::string(63, 'v')), m_tray.Icon()->toolTip());
  EXPECT_FALSE(m_tray.Icon()->icon().isNull());
  m_window.SetTrayIcon("", false);
  EXPECT_FALSE(m_window.IconShown());
  EXPECT_FALSE(m_tray.Icon()->isVisible());
  m_window.SetTrayIcon("", false);  // hidden already: nothing
  EXPECT_FALSE(m_window.IconShown());
}

TEST_F(CQtTrayTest, NoTrayIsAFailedAddAndNothingElse) {
  m_tray.SetTrayAvailableForTesting([] { return false; });
  m_window.SetTrayIcon("Vorn Tallick", true);
  EXPECT_FALSE(m_window.IconShown());
  // Add refuses before it creates the icon, so none exists even hidden.
  EXPECT_EQ(nullptr, m_tray.Icon());
}

TEST_F(CQtTrayTest, MenuHoldsTheFourCommandsInOrder) {
  const QList<QAction*> actions = m_tray.Menu()->actions();
  ASSERT_EQ(4, actions.size());
  const char* const texts[] = {"E&xit", "&Help", "&Search Vorn Tallick cache",
                               "&Open Vorn Tallick"};
  // Written as plain numbers so that a changed command id fails here.
  const unsigned ids[] = {32773, 57670, 32780, 32772};
  const std::vector<std::string> calls = {"exit", "help", "search", "open"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(QString(texts[i]), actions[i]->text());
    EXPECT_EQ(ids[i], actions[i]->data().toUInt());
    actions[i]->trigger();
  }
  EXPECT_EQ(calls, m_owner.m_calls);
}

TEST_F(CQtTrayTest, ActivationsOpenOnDoubleClickOnlyAndShowTheMenuOnContext) {
  Available();
  m_window.SetTrayIcon("Vorn Tallick", true);
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    std::vector<std::string> calls;
    bool menu;
  };
  const Case cases[] = {
      {QSystemTrayIcon::DoubleClick, {"open"}, false},
      {QSystemTrayIcon::Trigger, {}, false},  // a single click, any host
      {QSystemTrayIcon::MiddleClick, {}, false},
      {QSystemTrayIcon::Context, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    m_owner.m_calls.clear();
    m_tray.OnActivated(c.reason);
    EXPECT_EQ(c.calls, m_owner.m_calls);
    EXPECT_EQ(c.menu, m_tray.Menu()->isVisible());
    // ShowMenu leaves an open menu alone, so each case must start with it hidden.
    m_tray.Menu()->hide();
  }
}

TEST_F(CQtTrayTest, LookOfTheTrayMenu) {
  m_tray.Menu()->adjustSize();
  EXPECT_NE("", SaveWidgetPictureForTesting(m_tray.Menu(), "tray_menu"));
  QLabel icons;
  // The 64-pixel icon fills the left; the 16-pixel one starts at x 72 and is centred in height,
  // (64 - 16) / 2 = 24.
  QPixmap both(100, 64);
  both.fill(Qt::white);
  QPainter painter(&both);
  painter.drawPixmap(0, 0, AppIcon().pixmap(64));
  painter.drawPixmap(72, 24, NewsIcon().pixmap(16));
  // Painting must end before the pixmap is handed to the label.
  painter.end();
  icons.setPixmap(both);
  icons.adjustSize();
  EXPECT_NE("", SaveWidgetPictureForTesting(&icons, "app_and_news_icons"));
}

}  // namespace
