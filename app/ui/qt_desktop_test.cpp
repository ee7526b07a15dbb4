#include "app/ui/qt_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <vector>

#include "app/message_box_recorder_test_util.h"
#include "app/proxy_app.h"
#include "app/ui/qt_test_util.h"
#include "engine/serve/engine_events.h"
#include "platform/environment.h"
#include "platform/string_table.h"
#include "platform/test_folders.h"

namespace {

class CQtDesktopTest : public ::testing::Test {
 protected:
  CQtDesktopTest() {
    EnsureQApplicationForTesting();
    m_runtime = m_registry.folder().Join("run");
    m_oldRuntime = platform::GetEnvironment("XDG_RUNTIME_DIR");
    platform::SetEnvironment("XDG_RUNTIME_DIR", m_runtime.c_str());
    ClearEngineEventsForTesting();
  }
  ~CQtDesktopTest() override {
    ClearEngineEventsForTesting();
    platform::SetEnvironment("XDG_RUNTIME_DIR",
                             m_oldRuntime.empty() ? nullptr : m_oldRuntime.c_str());
  }

  platform::ScopedRegistryForTesting m_registry;
  std::string m_runtime;
  std::string m_oldRuntime;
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

}  // namespace
