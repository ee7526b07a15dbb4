#include "app/ui/pie_ctrl.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// MulDiv's rounding for the non-negative sizes of a widget.
int MulDivRounded(int value, int numerator, int denominator) {
  return static_cast<int>((static_cast<int64_t>(value) * numerator + denominator / 2) / denominator);
}

int RoundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

// Qt measures angles counter-clockwise from three o'clock with y upwards; the
// pie's angle 0 is the leftmost point and grows through the bottom, which is
// Qt's 180 degrees plus the angle.
double QtDegrees(double angle) { return 180.0 + angle * 180.0 / CPieCtrl::kPi; }

}  // namespace

CPieCtrl::CPieCtrl(QWidget* parent) : QWidget(parent) {}

void CPieCtrl::Reset() { m_slices.clear(); }

void CPieCtrl::AddSlice(int32_t value, const QColor& colour) {
  Slice slice;
  slice.value = value;
  slice.colour = colour;
  m_slices.push_back(slice);
}

QRect CPieCtrl::TopEllipse() const { return QRect(0, 0, width(), MulDivRounded(height(), 90, 100)); }

int CPieCtrl::Depth() const { return height() - TopEllipse().height(); }

QPoint CPieCtrl::PointAt(double angle) const {
  const QRect top = TopEllipse();
  const int cx = top.width() / 2;
  const int cy = top.height() / 2;
  return QPoint(cx - RoundHalfAway(std::cos(angle) * cx), cy + RoundHalfAway(std::sin(angle) * cy));
}

QColor CPieCtrl::HalfBright(const QColor& colour) {
  return QColor((colour.red() + 1) / 2, (colour.green() + 1) / 2, (colour.blue() + 1) / 2);
}

void CPieCtrl::Recalculate() {
  int64_t sum = 0;
  for (const Slice& slice : m_slices) sum += slice.value;
  double angle = 0;
  for (size_t i = 0; i < m_slices.size(); ++i) {
    Slice& slice = m_slices[i];
    slice.startAngle = angle;
    if (i + 1 == m_slices.size()) {
      angle = 2 * kPi;
    } else if (sum > 0) {
      angle += 2 * kPi * static_cast<double>(slice.value) / static_cast<double>(sum);
    }
    slice.endAngle = angle;
    slice.start = PointAt(slice.startAngle);
    slice.end = PointAt(slice.endAngle);
  }
  update();
}

void CPieCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Recalculate();
}

void CPieCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor face = palette().color(QPalette::Window);
  painter.fillRect(rect(), face);
  const QRect top = TopEllipse();
  if (top.width() < 2 || top.height() < 2) return;
  const int depth = Depth();
  // Painted shapes include their right and bottom edge; the disc ends one
  // pixel inside the widget.
  const QRectF top_shape(0, 0, top.width() - 1, top.height() - 1);
  const QRectF bottom_shape = top_shape.translated(0, depth);

  // Side bands: the part of each slice on the lower half (angles 0..pi),
  // from the top ellipse down to the bottom one.
  painter.setPen(Qt::NoPen);
  for (const Slice& slice : m_slices) {
    const double from = std::max(slice.startAngle, 0.0);
    const double to = std::min(slice.endAngle, kPi);
    if (to <= from || depth <= 0) continue;
    const double span = (to - from) * 180.0 / kPi;
    QPainterPath band;
    band.arcMoveTo(top_shape, QtDegrees(from));
    band.arcTo(top_shape, QtDegrees(from), span);
    band.arcTo(bottom_shape, QtDegrees(to), -span);
    band.closeSubpath();
    painter.fillPath(band, HalfBright(slice.colour));
  }
  // Wedges on the top.
  for (const Slice& slice : m_slices) {
    const double span = (slice.endAngle - slice.startAngle) * 180.0 / kPi;
    if (span <= 0) continue;
    painter.setBrush(slice.colour);
    painter.setPen(Qt::NoPen);
    if (span >= 360.0) {
      painter.drawEllipse(top_shape);
    } else {
      painter.drawPie(top_shape, static_cast<int>(std::lround(QtDegrees(slice.startAngle) * 16)),
                      static_cast<int>(std::lround(span * 16)));
    }
  }
  // Outline: the bottom ellipse's lower half, the top ellipse, the two side
  // edges, and a divider where a slice ends on the lower half.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, 0));
  if (depth > 0) painter.drawArc(bottom_shape, 180 * 16, 180 * 16);
  painter.drawEllipse(top_shape);
  const qreal middle = top_shape.center().y();
  painter.drawLine(QPointF(top_shape.left(), middle), QPointF(top_shape.left(), middle + depth));
  painter.drawLine(QPointF(top_shape.right(), middle), QPointF(top_shape.right(), middle + depth));
  if (m_slices.size() > 1) {
    for (const Slice& slice : m_slices) {
      if (slice.endAngle <= 0 || slice.endAngle >= kPi) continue;
      QPainterPath edge;
      edge.arcMoveTo(top_shape, QtDegrees(slice.endAngle));
      const QPointF on_top = edge.currentPosition();
      painter.drawLine(on_top, on_top + QPointF(0, depth));
    }
  }
}
