// Start-up and shut-down block the event loop (the engine starts and stops
// on this thread), so a window shown just before them would stay unmapped
// and blank. ShowAndPaintNow shows `window`, paints it, and lets the window
// system map it with one pass of the loop that takes neither user input nor
// socket notifications: the hidden window's requests, the engine's events
// and the signals arrive through socket notifiers and wait for the loop.
//
// Only Qt's plain Unix event dispatcher honours ExcludeSocketNotifiers (the
// glib one runs them anyway), so the program runs without glib's loop
// (QT_NO_GLIB, set in main.cpp).
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_PAINT_NOW_H_
#define VT_APP_UI_PAINT_NOW_H_

#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

inline void ShowAndPaintNow(QWidget* window) {
  window->show();
  window->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::ExcludeSocketNotifiers);
}

#endif  // VT_APP_UI_PAINT_NOW_H_
