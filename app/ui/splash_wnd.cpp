#include "app/ui/splash_wnd.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "app/ui/paint_now.h"
#include "app/ui/program_pictures.h"

namespace {

CSplashWnd* s_splash = nullptr;

}  // namespace

void CSplashWnd::ShowSplashScreen(QWidget* parent, MainWindowQuery main_window) {
  if (s_splash != nullptr) return;
  s_splash = new CSplashWnd(parent, std::move(main_window));
  ShowAndPaintNow(s_splash);
}

CSplashWnd* CSplashWnd::Current() {
  return s_splash;
}

CSplashWnd::CSplashWnd(QWidget* parent, MainWindowQuery main_window)
    // A plain frameless window marked as a splash for the window manager:
    // Qt's own splash type runs every pending event when it is shown before
    // the loop, and those must wait (see paint_now.h).
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_bitmap(ProgramBitmap(kBitmapSplash)),
      m_mainWindow(std::move(main_window)) {
  setAttribute(Qt::WA_X11NetWmWindowTypeSplash);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setCursor(Qt::ArrowCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(m_bitmap.size());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Window managers under Wayland may place it elsewhere.
    QRect frame = rect();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  m_timer.setInterval(kDisplayTimeMs);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
  m_timer.start();
}

CSplashWnd::~CSplashWnd() {
  if (s_splash == this) s_splash = nullptr;
}

void CSplashWnd::OnTimer() {
  QWidget* main_window = m_mainWindow ? m_mainWindow() : nullptr;
  if (main_window == nullptr) return;  // the timer keeps running: ask again in a second
  m_timer.stop();
  hide();
  // Gone at once for ShowSplashScreen; the object itself after this tick.
  if (s_splash == this) s_splash = nullptr;
  deleteLater();
  main_window->update();
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  ++m_paints;
  QPainter painter(this);
  painter.drawPixmap(0, 0, m_bitmap);
  // The thin border of a popup window.
  painter.setPen(QColor(0x10, 0x20, 0x38));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
