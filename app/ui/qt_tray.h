// CQtTray is the tray service of the desktop: the program's icon as a
// QSystemTrayIcon with the tray menu (in this order "E&xit", "&Help",
// "&Search Vorn Tallick cache", "&Open Vorn Tallick", each action carrying
// its command id). Activations reach the tray window as the shell's
// notifications did: a double click opens the sheet, a single click does
// nothing (also on a StatusNotifierItem host, where the menu's "Open"
// does it), the context request shows the menu. Where no tray is
// available (as offscreen) Add fails and the program runs on without icon.
//
// Ownership: the tray window is borrowed and outlives the service.
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_QT_TRAY_H_
#define VT_APP_UI_QT_TRAY_H_

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop.h"

class CMessageBoxes;
class CTrayWnd;

class CQtTray final : public CTrayService {
 public:
  CQtTray();
  ~CQtTray() override;

  void SetWindow(CTrayWnd* window) { m_window = window; }
  // Where an exception out of a menu command is reported.
  void SetBoxes(CMessageBoxes* boxes) { m_boxes = boxes; }

  bool Add(unsigned id, const std::string& tip) override;
  bool Remove(unsigned id) override;
  void ShowMenu(int x, int y) override;

  // One activation as the icon reports it.
  void OnActivated(QSystemTrayIcon::ActivationReason reason);

  QMenu* Menu() const { return m_menu.get(); }
  QSystemTrayIcon* Icon() const { return m_icon.get(); }
  // Tests stand in for the desktop's tray.
  void SetTrayAvailableForTesting(std::function<bool()> available) {
    m_available = std::move(available);
  }

 private:
  CTrayWnd* m_window = nullptr;
  CMessageBoxes* m_boxes = nullptr;
  std::unique_ptr<QMenu> m_menu;
  std::unique_ptr<QSystemTrayIcon> m_icon;
  std::function<bool()> m_available;
};

#endif  // VT_APP_UI_QT_TRAY_H_
