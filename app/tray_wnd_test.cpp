/*
 * Drives the tray window against a fake tray service and a recording owner, which both log their
 * calls as text in order. Comparing a whole log makes a surplus call fail as surely as a missing
 * one. Setting m_accept to false makes the fake refuse, which shows how the window's icon state
 * follows the service.
 */
#include "app/tray_wnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CFakeTray final : public CTrayService {
 public:
  bool Add(unsigned id, const std::string& tip) override {
    // Logged before the answer is given, so a refused attempt shows up too.
    m_calls.push_back("add " + std::to_string(id) + " " + tip);
    return m_accept;
  }
  bool Remove(unsigned id) override {
    m_calls.push_back("remove " + std::to_string(id));
    return m_accept;
  }
  void ShowMenu(int x, int y) override {
    m_calls.push_back("menu " + std::to_string(x) + "," + std::to_string(y));
  }
  bool m_accept = true;
  std::vector<std::string> m_calls;
};

class CRecordingOwner final : public CTrayOwner {
 public:
  void OnTrayExit() override { m_calls.push_back("exit"); }
  void OnTrayOpen() override { m_calls.push_back("open"); }
  void OnTraySearch() override { m_calls.push_back("search"); }
  void OnTrayHelp() override { m_calls.push_back("help"); }
  std::vector<std::string> m_calls;
};

TEST(CTrayWndTest, ShowsTheIconOnceAndHidesItOnce) {
  CFakeTray tray;
  CRecordingOwner owner;
  CTrayWnd window(&owner);
  window.SetService(&tray);
  window.SetTrayIcon("Vorn Tallick", true);
  window.SetTrayIcon("Vorn Tallick", true);
  window.SetTrayIcon("", false);
  window.SetTrayIcon("", false);
  // 26985 is the icon id 0x6969 as std::to_string writes it. The second show and the second hide
  // must leave no entry.
  const std::vector<std::string> expected = {"add 26985 Vorn Tallick", "remove 26985"};
  EXPECT_EQ(expected, tray.m_calls);
}

TEST(CTrayWndTest, FailedAddLeavesNoIconAndFailedRemoveKeepsIt) {
  CFakeTray tray;
  CTrayWnd window(nullptr);
  window.SetService(&tray);
  tray.m_accept = false;
  window.SetTrayIcon("Vorn Tallick", true);
  EXPECT_FALSE(window.IconShown());
  tray.m_accept = true;
  // This show has to reach the service again, because the refused one left the icon marked as
  // absent.
  window.SetTrayIcon("Vorn Tallick", true);
  tray.m_accept = false;
  window.SetTrayIcon("", false);
  EXPECT_TRUE(window.IconShown());
}

TEST(CTrayWndTest, TipIsCutTo63Characters) {
  CFakeTray tray;
  CTrayWnd window(nullptr);
  window.SetService(&tray);
  window.SetTrayIcon(std::string(100, 't'), true);
  EXPECT_EQ("add 26985 " + std::string(63, 't'), tray.m_calls.at(0));
}

TEST(CTrayWndTest, NotificationsOnlyForItsIcon) {
  CFakeTray tray;
  CRecordingOwner owner;
  CTrayWnd window(&owner);
  window.SetService(&tray);
  // One below the icon's id: even a double click must be dropped when the id differs.
  window.OnTrayNotify(0x6968, WM_LBUTTONDBLCLK);
  window.OnTrayNotify(kTrayIconId, 0x201);  // a single left click
  window.OnTrayNotify(kTrayIconId, WM_LBUTTONDBLCLK);
  window.OnTrayNotify(kTrayIconId, WM_RBUTTONDOWN, 10, 20);
  EXPECT_EQ(std::vector<std::string>{"open"}, owner.m_calls);
  EXPECT_EQ(std::vector<std::string>{"menu 10,20"}, tray.m_calls);
}

TEST(CTrayWndTest, MenuCommandsReachTheOwner) {
  CRecordingOwner owner;
  CTrayWnd window(&owner);
  // The trailing 1 is no menu command and must add nothing to the owner's log.
  for (unsigned command : {kCommandExit, kCommandHelp, kCommandSearch, kCommandOpen, 1u}) {
    window.OnCommand(command);
  }
  const std::vector<std::string> expected = {"exit", "help", "search", "open"};
  EXPECT_EQ(expected, owner.m_calls);
}

}  // namespace
