// CDesktop is everything of the program that needs widgets or the desktop:
// message boxes, the splash, the wait dialog, the settings sheet, the tray,
// the browser setup and the browsers' caches. The program picks a form at
// start: the Qt one when a display can be opened, else the headless one,
// which writes each text on standard error and answers every box with its
// default button. Tests record the calls with a fake.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_DESKTOP_H_
#define VT_APP_DESKTOP_H_

#include <string>

// The tray's notifications and its menu's commands.
inline constexpr unsigned kTrayIconId = 0x6969;
inline constexpr unsigned WM_TRAY_CALLBACK = 0xA90;
inline constexpr unsigned WM_LBUTTONDBLCLK = 0x203;
inline constexpr unsigned WM_RBUTTONDOWN = 0x204;
inline constexpr unsigned kCommandExit = 32773;
inline constexpr unsigned kCommandHelp = 57670;
inline constexpr unsigned kCommandSearch = 32780;
inline constexpr unsigned kCommandOpen = 32772;

// The notification area's icon. Add and Remove answer whether the shell took
// the request.
class CTrayService {
 public:
  virtual ~CTrayService() = default;
  virtual bool Add(unsigned id, const std::string& tip) = 0;
  virtual bool Remove(unsigned id) = 0;
  // Shows the tray menu at (x, y); the chosen command comes back through
  // CTrayWnd::OnCommand.
  virtual void ShowMenu(int x, int y) = 0;
};

// The wait notice's text while the engine stops (the wait dialog's, or a
// line on standard error without a display).
inline constexpr char kCompactWaitText[] =
    "Please wait while Vorn Tallick optimizes the cache database file.";

// The settings sheet as the application uses it.
class CSheet {
 public:
  virtual ~CSheet() = default;
  virtual void BringToFront() = 0;
  virtual void Activate() = 0;
  virtual void SelectPage(int page) = 0;
  // Shows an engine event in the sheet's box (the Qt sheet); false: the
  // application shows it itself (a sheet without widgets).
  virtual bool OnEngineError(int /*code*/) { return false; }
};

class CDesktop {
 public:
  virtual ~CDesktop() = default;
  // A box with an OK button: returns when it is closed.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  virtual void ShowSplash() = 0;
  virtual void ShowWaitDialog() = 0;
  virtual void HideWaitDialog() = 0;
  // The settings sheet, hidden; null when none can be made.
  virtual CSheet* CreateSheet() = 0;
  virtual void DestroySheet() = 0;
  virtual CTrayService& Tray() = 0;
  // Hosts lines and the setup tool at start (install) and end.
  virtual void RunBrowserSetup(bool install) = 0;
  virtual void ClearBrowserCache() = 0;
  virtual void OpenURL(const std::string& target) = 0;
};

// The form without widgets: texts on standard error, a tray that is
// unavailable, a sheet that does nothing.
class CHeadlessDesktop : public CDesktop {
 public:
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowSplash() override;
  void ShowWaitDialog() override;
  void HideWaitDialog() override;
  CSheet* CreateSheet() override;
  void DestroySheet() override;
  CTrayService& Tray() override;
  void RunBrowserSetup(bool install) override;
  void ClearBrowserCache() override;
  void OpenURL(const std::string& target) override;
};

#endif  // VT_APP_DESKTOP_H_
