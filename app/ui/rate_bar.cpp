/*
 * Draws a rate as a two-colour bar, with FilledWidth deciding where the colours meet.
 */
#include "app/ui/rate_bar.h"

#include <QPainter>
#include <algorithm>

CRateBar::CRateBar(const QColor& colour, QWidget* parent) : QFrame(parent), m_colour(colour) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setMinimumHeight(14);
}

void CRateBar::SetRate(uint64_t kbps) {
  if (kbps == m_rate) return;
  m_rate = kbps;
  update();
}

int CRateBar::FilledWidth() const {
  // A negative width would become a huge number in the unsigned cast.
  const uint64_t inside = static_cast<uint64_t>(std::max(0, contentsRect().width()));
  // Multiplying before dividing keeps the fraction: 200 pixels at rate 35 give 200 * 35 / 140 =
  // 50, and rate 300 counts as 140 and fills all 200.
  return static_cast<int>(inside * std::min(m_rate, kFullScaleKbps) / kFullScaleKbps);
}

void CRateBar::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect inside = contentsRect();
  const int filled = FilledWidth();
  painter.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()), m_colour);
  painter.fillRect(QRect(inside.left() + filled, inside.top(), inside.width() - filled, inside.height()),
                   palette().color(QPalette::Window));
}
