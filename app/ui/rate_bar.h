// CRateBar is one throughput bar of the Statistics page: filled from the
// left in its colour over the share of a rate on the 0..140 Kb/s scale (full
// above it), the rest in the window colour. Not a QProgressBar, whose style
// may ignore the colour. Owned by its page; user-interface thread only.
#ifndef VT_APP_UI_RATE_BAR_H_
#define VT_APP_UI_RATE_BAR_H_

#include <QColor>
#include <QFrame>
#include <cstdint>

class CRateBar : public QFrame {
 public:
  static constexpr uint64_t kFullScaleKbps = 140;

  CRateBar(const QColor& colour, QWidget* parent = nullptr);

  // Repaints when the rate changes.
  void SetRate(uint64_t kbps);
  uint64_t Rate() const { return m_rate; }
  // The filled part's width: the inside width * min(rate, 140) / 140.
  int FilledWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_colour;
  uint64_t m_rate = 0;
};

#endif  // VT_APP_UI_RATE_BAR_H_
