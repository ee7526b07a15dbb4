// CSplashWnd is the picture shown while the program starts: a frameless
// window the size of the splash picture, centred on the primary screen,
// painted at once because start-up blocks the event loop (see paint_now.h). Once a second it
// asks whether the main window (the settings sheet, made hidden at the end
// of start-up) exists, and closes when it does. (QSplashScreen::finish would
// wait for the sheet to be shown, which may never happen.)
//
// At most one splash exists: Current() names it, and its destructor clears
// that. A closed splash deletes itself through the event loop; one still up
// when the program ends (a failed start) is the desktop's to delete.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_SPLASH_WND_H_
#define VT_APP_UI_SPLASH_WND_H_

#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

class CSplashWnd : public QWidget {
 public:
  static constexpr int kDisplayTimeMs = 1000;

  // Answers the main window, or null while it does not exist yet.
  using MainWindowQuery = std::function<QWidget*()>;

  // Shows a splash owned by `parent` (may be null) unless one exists; it
  // closes at the first tick of its timer at which `main_window` answers a
  // window. Returns when the splash is painted.
  static void ShowSplashScreen(QWidget* parent, MainWindowQuery main_window);
  // The splash on the screen, or null.
  static CSplashWnd* Current();

  ~CSplashWnd() override;

  // The timer's handler, public so that tests drive the ticks: closes the
  // splash (and updates the main window) once the main window exists.
  void OnTimer();

  const QTimer& Timer() const { return m_timer; }
  int PaintCountForTesting() const { return m_paints; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CSplashWnd(QWidget* parent, MainWindowQuery main_window);

  QPixmap m_bitmap;
  QTimer m_timer;
  MainWindowQuery m_mainWindow;
  int m_paints = 0;
};

#endif  // VT_APP_UI_SPLASH_WND_H_
