/*
 * Joins the system tray icon and its menu to the tray window. Menu commands go to the window's
 * OnCommand; icon activations pass through OnActivated, which restates them as mouse messages for
 * OnTrayNotify. For a context request the window then comes back to ShowMenu. Both paths run under
 * RunGuarded with m_boxes and do nothing while no window is set.
 */
#include "app/ui/qt_tray.h"

#include <QAction>
#include <QCursor>

#include "app/tray_wnd.h"
#include "app/ui/app_icons.h"
#include "app/ui/handler_guard.h"

namespace {

// X(text, command id), in the menu's order.
#define VT_TRAY_MENU(X)                           \
  X("E&xit", kCommandExit)                        \
  X("&Help", kCommandHelp)                        \
  X("&Search Vorn Tallick cache", kCommandSearch) \
  X("&Open Vorn Tallick", kCommandOpen)

}  // namespace

CQtTray::CQtTray() : m_menu(std::make_unique<QMenu>()) {
  // Held as a function so that tests can replace it; Add asks it again at each call.
  m_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
// Expands to one action per menu row. The command is pasted in as a constant, so the handler
// captures only `this` and reads m_window when triggered, which lets SetWindow come after
// construction.
#define VT_TRAY_ACTION(text, command)                                    \
  {                                                                      \
    QAction* action = m_menu->addAction(QString::fromUtf8(text));        \
    action->setData(static_cast<unsigned>(command));                     \
    QObject::connect(action, &QAction::triggered, m_menu.get(), [this] { \
      RunGuarded(m_boxes, [this] {                                       \
        if (m_window != nullptr) m_window->OnCommand(command);           \
      });                                                                \
    });                                                                  \
  }
  VT_TRAY_MENU(VT_TRAY_ACTION)
#undef VT_TRAY_ACTION
}

CQtTray::~CQtTray() {
  if (m_icon != nullptr) m_icon->hide();
}

bool CQtTray::Add(unsigned id, const std::string& tip) {
  // The m_available test comes before the call because calling an empty std::function throws.
  if (id != kTrayIconId || !m_available || !m_available()) return false;
  // The icon is made at the first successful Add and then kept: Remove only hides it, so a later
  // Add sets the new tip and shows the same icon without connecting its signal twice.
  if (m_icon == nullptr) {
    m_icon = std::make_unique<QSystemTrayIcon>(AppIcon());
    // The menu is the icon's context menu too: a StatusNotifierItem host
    // shows it itself and reports no context activation.
    m_icon->setContextMenu(m_menu.get());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_menu.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       RunGuarded(m_boxes, [this, reason] { OnActivated(reason); });
                     });
  }
  m_icon->setToolTip(QString::fromStdString(tip));
  m_icon->show();
  return true;
}

bool CQtTray::Remove(unsigned id) {
  // Answers false when there is nothing on show, so a second Remove in a row fails.
  if (id != kTrayIconId || m_icon == nullptr || !m_icon->isVisible()) return false;
  m_icon->hide();
  return true;
}

void CQtTray::ShowMenu(int x, int y) {
  // The icon may have opened it already as its context menu.
  if (!m_menu->isVisible()) m_menu->popup(QPoint(x, y));
}

void CQtTray::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  if (m_window == nullptr) return;
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      m_window->OnTrayNotify(kTrayIconId, WM_LBUTTONDBLCLK);
      break;
    case QSystemTrayIcon::Context: {
      // The activated signal carries no position, so the menu's place is taken from the cursor.
      const QPoint at = QCursor::pos();
      m_window->OnTrayNotify(kTrayIconId, WM_RBUTTONDOWN, at.x(), at.y());
      break;
    }
    default:
      // A single click (Trigger) and the middle button do nothing.
      break;
  }
}
