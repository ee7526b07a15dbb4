// CPieCtrl draws the Statistics page's pie: a disc seen from above at a slant,
// its top an ellipse the widget's full width by 90 % of its height (rounded),
// the remaining height its depth. Each slice is a wedge of the top ellipse in
// its colour; where a slice faces the viewer (the lower half), its side band
// is filled at half brightness, and a short divider marks its end there.
//
// Geometry is kept in integers as the page's tests see it: Recalculate walks
// the slices from angle 0 (the leftmost point of the top ellipse) through the
// bottom to the right, each adding 2 pi * value / sum, the last ending at
// exactly 2 pi; a point is (cx - round(cos a * cx), cy + round(sin a * cy)),
// rounding half away from zero, with (cx, cy) the top ellipse's centre.
//
// Owned by its page (Qt parent). Threads: the user-interface thread only.
#ifndef VT_APP_UI_PIE_CTRL_H_
#define VT_APP_UI_PIE_CTRL_H_

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <vector>

class CPieCtrl : public QWidget {
 public:
  static constexpr double kPi = 3.14159265359;

  struct Slice {
    int32_t value = 0;
    QColor colour;
    double startAngle = 0;
    double endAngle = 0;
    QPoint start;
    QPoint end;
  };

  explicit CPieCtrl(QWidget* parent = nullptr);

  void Reset();
  void AddSlice(int32_t value, const QColor& colour);
  // Computes the angles and points for the current size, then repaints.
  void Recalculate();

  const std::vector<Slice>& Slices() const { return m_slices; }
  // The top ellipse: (0, 0) to (width, MulDiv(height, 90, 100)).
  QRect TopEllipse() const;
  int Depth() const;
  // The point of angle `angle` on the top ellipse.
  QPoint PointAt(double angle) const;
  // (component + 1) / 2 of each of red, green and blue.
  static QColor HalfBright(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<Slice> m_slices;
};

#endif  // VT_APP_UI_PIE_CTRL_H_
