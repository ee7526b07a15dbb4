// CTrayWnd owns the program's icon in the notification area: it shows the
// icon at most once at a time (id 0x6969, the tip cut to 63 characters),
// takes the shell's notifications for that id (a double click opens the
// sheet, a right press shows the menu) and forwards the menu's four
// commands to its owner.
//
// Ownership: the owner and the tray service outlive it.
// Threads: the user-interface thread only.
#ifndef VT_APP_TRAY_WND_H_
#define VT_APP_TRAY_WND_H_

#include <string>

#include "app/desktop.h"
#include "app/tray_owner.h"

class CTrayWnd {
 public:
  static constexpr size_t kMaxTip = 63;

  explicit CTrayWnd(CTrayOwner* owner) : m_owner(owner) {}

  // The tray to use (the desktop's); none: every show fails.
  void SetService(CTrayService* service) { m_service = service; }
  void SetTrayIcon(const std::string& tip, bool show);
  // The shell's notification (the icon's id, the mouse message); the cursor
  // position is given for the menu.
  void OnTrayNotify(unsigned id, unsigned mouse_message, int x = 0, int y = 0);
  void OnCommand(unsigned command);
  void ShowTrayMenu(int x, int y);

  bool IconShown() const { return m_iconShown; }

 private:
  CTrayOwner* m_owner;
  CTrayService* m_service = nullptr;
  bool m_iconShown = false;
};

#endif  // VT_APP_TRAY_WND_H_
