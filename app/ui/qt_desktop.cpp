/*
 * Links the application to its Qt widgets. SetApplication supplies the object that CreateSheet
 * takes the preferences and history from and that the sheet's callbacks call into, so it has to
 * come first; without it CreateSheet answers null. The sheet and its resume watcher are made
 * together and taken down watcher first. The box service in m_boxes is shared by ShowMessage, the
 * tray and the sheet's context.
 */
#include "app/ui/qt_desktop.h"

#include <QTimer>

#include "app/proxy_app.h"
#include "app/ui/splash_wnd.h"
#include "foundation/program_folder.h"

CQtDesktop::CQtDesktop() {
  m_tray.SetBoxes(m_boxes);
}

CQtDesktop::~CQtDesktop() {
  // A failed start leaves the splash up.
  delete CSplashWnd::Current();
  m_wait.reset();
  // The watcher's callback holds a raw pointer to the sheet, so the watcher goes first.
  m_resume.reset();
  m_sheet.reset();
}

void CQtDesktop::SetApplication(CProxyApp* app) {
  m_app = app;
  m_tray.SetWindow(app != nullptr ? &app->TrayWindow() : nullptr);
}

void CQtDesktop::SetBoxes(CMessageBoxes* boxes) {
  // Null goes back to the desktop's own Qt boxes, so m_boxes is never null. CreateSheet reads it
  // when called, so a replacement belongs before that.
  m_boxes = boxes != nullptr ? boxes : &m_qtBoxes;
  m_tray.SetBoxes(m_boxes);
}

void CQtDesktop::ShowMessage(const std::string& caption, const std::string& text) {
  BoxRequest request;
  request.caption = caption;
  request.text = text;
  // The application's boxes carry the warning icon, the program's own none.
  request.icon = caption == kAppBoxCaption ? BoxIcon::kWarning : BoxIcon::kNone;
  m_boxes->Show(request);
}

void CQtDesktop::ShowSplash() {
  // The sheet is the main window: made hidden at the end of start-up.
  CSplashWnd::ShowSplashScreen(nullptr, [this]() -> QWidget* { return m_sheet.get(); });
}

void CQtDesktop::ShowWaitDialog() {
  if (m_sheet != nullptr) {
    for (int page = 0; page < CMainPropertySheet::kPageCount; ++page) {
      m_sheet->Page(page)->SetSheetVisible(false);
    }
    // findChildren searches the whole tree below the sheet, so timers nested at any depth stop
    // too.
    for (QTimer* timer : m_sheet->findChildren<QTimer*>()) timer->stop();
  }
  m_wait = std::make_unique<CCompactWaitDlg>();
  m_wait->ShowNow();
}

void CQtDesktop::HideWaitDialog() {
  if (m_wait != nullptr) m_wait->hide();
  m_wait.reset();
}

CSheet* CQtDesktop::CreateSheet() {
  if (m_app == nullptr) return nullptr;
  // The callbacks capture this copy, so they keep calling the application the sheet was made with,
  // even after another SetApplication.
  CProxyApp* app = m_app;
  CPageContext context;
  context.preferences = app->AppPreferences();
  context.history = app->History();
  context.boxes = m_boxes;
  context.open_url = [app](const std::string& target) { app->OpenURL(target); };
  context.purge_cache = [app] { app->PurgeCache(); };
  context.lock_store = [app] { app->LockStore(); };
  context.unlock_store = [app] { app->UnlockStore(); };
  context.program_folder = gProgramDirectory;
  CSheetHost host;
  host.restart_engine = [app] { app->RestartEngine(); };
  host.quit_after_fatal = [app] { app->QuitAfterFatalEvent(); };
  host.sheet_hidden = [app] { app->OnSheetHidden(); };
  m_sheet = std::make_unique<CMainPropertySheet>(context, host, m_factory);
  CMainPropertySheet* sheet = m_sheet.get();
  m_resume = std::make_unique<CResumeWatcher>(
      [sheet](bool sleeping) { sheet->OnPrepareForSleep(sleeping); });
  return sheet;
}

void CQtDesktop::DestroySheet() {
  m_resume.reset();
  m_sheet.reset();
}
