// CScrollBmpCtrl shows the credits picture scrolling upwards in a loop. It
// stays still for 2 s after its first paint, then moves up by a step of
// 2 px at every tick of its scroll timer (every 60 ms by default). Painting
// stretches the picture to the control's width, heights 1:1, and draws its
// top again below its end, so the scroll wraps without a gap. The control
// paints no background of its own.
//
// The owner (the Info page) sets the speed: 0 stops the scroll timer, and
// the offset stays, so scrolling resumes where it stopped.
//
// Ownership: the parent owns the control; the control owns its timers and
// picture. Threads: the user-interface thread only.
#ifndef VT_APP_UI_SCROLL_BMP_CTRL_H_
#define VT_APP_UI_SCROLL_BMP_CTRL_H_

#include <QPixmap>
#include <QTimer>
#include <QWidget>

class CScrollBmpCtrl : public QWidget {
 public:
  static constexpr int kDefaultSpeedMs = 60;
  static constexpr int kStepPixels = 2;
  static constexpr int kStartDelayMs = 2000;

  explicit CScrollBmpCtrl(QWidget* parent = nullptr);

  // Stops the scroll timer; a speed of 1 ms or more starts it again with
  // that period.
  void SetSpeed(int ms);

  // The timers' handlers, public so that tests drive the ticks. The start
  // timer (single-shot, 2 s after the first paint) lets the scroll begin;
  // each scroll tick after that moves the picture up by one step.
  void OnStartTimer();
  void OnScrollTimer();

  // The offset from the picture's top; a paint wraps it to 0 when it has
  // reached the picture's height.
  int Offset() const { return m_offset; }
  bool IsStarted() const { return m_started; }
  int Speed() const { return m_speed; }
  // Null until the first paint.
  const QPixmap& Bitmap() const { return m_bitmap; }
  const QTimer& ScrollTimer() const { return m_scrollTimer; }
  const QTimer& StartTimer() const { return m_startTimer; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Children of the control, so that whoever stops a window's timers finds
  // them.
  QTimer m_scrollTimer{this};
  QTimer m_startTimer{this};
  bool m_firstPaint = true;
  bool m_started = false;
  int m_offset = 0;
  int m_speed = kDefaultSpeedMs;
  int m_step = kStepPixels;
  QPixmap m_bitmap;
};

#endif  // VT_APP_UI_SCROLL_BMP_CTRL_H_
