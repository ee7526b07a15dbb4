// CQtDesktop is the desktop's Qt form: QMessageBox boxes, the settings
// sheet (CMainPropertySheet) with its resume watcher, the tray (CQtTray),
// the splash (CSplashWnd, closed at its first tick once the sheet exists)
// and the wait dialog (CCompactWaitDlg, painted before the engine's stop
// blocks the loop). The browser setup and the browsers' caches stay as in
// CHeadlessDesktop until their widgets land.
//
// The program makes it when a display (or offscreen) is available, then the
// application, then hands the application in (SetApplication) before
// InitInstance; the sheet's context and actions come from there.
//
// Ownership: the application is borrowed and outlives the desktop's use;
// the sheet is the desktop's, made by CreateSheet and deleted by
// DestroySheet (called after the loop has ended).
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_QT_DESKTOP_H_
#define VT_APP_UI_QT_DESKTOP_H_

#include <memory>
#include <string>

#include "app/desktop.h"
#include "app/ui/compact_wait_dlg.h"
#include "app/ui/main_property_sheet.h"
#include "app/ui/qt_message_boxes.h"
#include "app/ui/qt_tray.h"
#include "app/ui/resume_watcher.h"

class CProxyApp;

class CQtDesktop : public CHeadlessDesktop {
 public:
  CQtDesktop();
  ~CQtDesktop() override;

  // REQUIRES: before InitInstance.
  void SetApplication(CProxyApp* app);
  // The boxes the sheet and its pages use (tests may put a recorder in).
  void SetBoxes(CMessageBoxes* boxes);
  CMessageBoxes& Boxes() { return *m_boxes; }
  // Pages for the next CreateSheet (tests); empty: CreateSheetPages.
  void SetPageFactoryForTesting(CMainPropertySheet::PageFactory factory) {
    m_factory = std::move(factory);
  }

  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowSplash() override;
  // Stops the pages' timers first: nothing of the sheet's may run in the
  // dialog's pass of the loop or during the stop.
  void ShowWaitDialog() override;
  void HideWaitDialog() override;
  CSheet* CreateSheet() override;
  void DestroySheet() override;
  CTrayService& Tray() override { return m_tray; }

  CMainPropertySheet* Sheet() const { return m_sheet.get(); }
  CCompactWaitDlg* WaitDialog() const { return m_wait.get(); }
  CQtTray& QtTray() { return m_tray; }

 private:
  CProxyApp* m_app = nullptr;
  CQtMessageBoxes m_qtBoxes;
  CMessageBoxes* m_boxes = &m_qtBoxes;
  CQtTray m_tray;
  CMainPropertySheet::PageFactory m_factory;
  std::unique_ptr<CMainPropertySheet> m_sheet;
  std::unique_ptr<CResumeWatcher> m_resume;
  std::unique_ptr<CCompactWaitDlg> m_wait;
};

#endif  // VT_APP_UI_QT_DESKTOP_H_
