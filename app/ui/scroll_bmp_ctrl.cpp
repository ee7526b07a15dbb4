#include "app/ui/scroll_bmp_ctrl.h"

#include <QPainter>

#include "app/ui/program_pictures.h"

CScrollBmpCtrl::CScrollBmpCtrl(QWidget* parent) : QWidget(parent) {
  // No background of its own: whatever the picture leaves shows the parent.
  setAutoFillBackground(false);
  // One wake-up 2 s after the first paint, not one every 2 s for the rest
  // of the run.
  m_startTimer.setSingleShot(true);
  m_startTimer.setInterval(kStartDelayMs);
  QObject::connect(&m_startTimer, &QTimer::timeout, this, [this] { OnStartTimer(); });
  QObject::connect(&m_scrollTimer, &QTimer::timeout, this, [this] { OnScrollTimer(); });
}

void CScrollBmpCtrl::SetSpeed(int ms) {
  m_speed = ms;
  m_scrollTimer.stop();
  if (ms >= 1) m_scrollTimer.start(ms);
}

void CScrollBmpCtrl::OnStartTimer() {
  m_started = true;
}

void CScrollBmpCtrl::OnScrollTimer() {
  if (!m_started) return;
  m_offset += m_step;
  update();
}

void CScrollBmpCtrl::paintEvent(QPaintEvent*) {
  if (m_firstPaint) {
    m_firstPaint = false;
    m_bitmap = ProgramBitmap(kBitmapCredits);
    if (!m_scrollTimer.isActive() && m_speed >= 1) m_scrollTimer.start(m_speed);
    m_startTimer.start();
  }
  const int bitmap_height = m_bitmap.height();
  if (bitmap_height <= 0) return;
  if (m_offset >= bitmap_height) m_offset = 0;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The band from the offset down, at the top; then the picture from its
  // top again, as often as the control's height needs.
  int y = bitmap_height - m_offset;
  painter.drawPixmap(QRect(0, 0, width(), y), m_bitmap, QRect(0, m_offset, m_bitmap.width(), y));
  while (y < height()) {
    painter.drawPixmap(QRect(0, y, width(), bitmap_height), m_bitmap, m_bitmap.rect());
    y += bitmap_height;
  }
}
