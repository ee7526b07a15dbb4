/*
 * Turns show and hide requests into tray service calls and passes clicks and menu commands on to
 * the owner, with m_iconShown deciding whether a request needs a call at all.
 */
#include "app/tray_wnd.h"

void CTrayWnd::SetTrayIcon(const std::string& tip, bool show) {
  if (m_service == nullptr) return;
  if (show && !m_iconShown) {
    // The flag follows the service's answer, so a refused add is tried again at the next show
    // request.
    if (m_service->Add(kTrayIconId, tip.substr(0, kMaxTip))) m_iconShown = true;
  } else if (!show && m_iconShown) {
    if (m_service->Remove(kTrayIconId)) m_iconShown = false;
  }
}

void CTrayWnd::OnTrayNotify(unsigned id, unsigned mouse_message, int x, int y) {
  if (id != kTrayIconId) return;
  if (mouse_message == WM_LBUTTONDBLCLK) {
    if (m_owner != nullptr) m_owner->OnTrayOpen();
  } else if (mouse_message == WM_RBUTTONDOWN) {
    ShowTrayMenu(x, y);
  }
}

void CTrayWnd::ShowTrayMenu(int x, int y) {
  if (m_service != nullptr) m_service->ShowMenu(x, y);
}

void CTrayWnd::OnCommand(unsigned command) {
  if (m_owner == nullptr) return;
  switch (command) {
    case kCommandExit:
      m_owner->OnTrayExit();
      break;
    case kCommandOpen:
      m_owner->OnTrayOpen();
      break;
    case kCommandSearch:
      m_owner->OnTraySearch();
      break;
    case kCommandHelp:
      m_owner->OnTrayHelp();
      break;
    default:
      break;
  }
}
