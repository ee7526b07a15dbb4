#include "app/ui/scroll_bmp_ctrl.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstring>

#include "app/ui/program_pictures.h"
#include "app/ui/qt_test_util.h"

namespace {

constexpr int kControlHeight = 160;

class CScrollBmpCtrlTest : public ::testing::Test {
 protected:
  CScrollBmpCtrlTest() {
    // As wide as the picture, so that it is shown 1:1 and rows compare.
    m_scroller.resize(kCreditsWidth, kControlHeight);
  }

  void Ticks(int count) {
    for (int i = 0; i < count; ++i) m_scroller.OnScrollTimer();
  }

  // Every row shown must be the picture's row (offset + y) wrapped at its
  // height: no gap, no seam.
  void ExpectShownFromOffset(int offset) {
    const QImage shown = m_scroller.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage bitmap = m_scroller.Bitmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(kControlHeight, shown.height());
    for (int y = 0; y < shown.height(); ++y) {
      const int source = (offset + y) % bitmap.height();
      ASSERT_EQ(0,
                memcmp(shown.constScanLine(y), bitmap.constScanLine(source), bitmap.bytesPerLine()))
          << "offset " << offset << ", row " << y << " should be the picture's row " << source;
    }
  }

  QApplication* m_app = EnsureQApplicationForTesting();
  CScrollBmpCtrl m_scroller;
};

TEST_F(CScrollBmpCtrlTest, StaysStillForTwoSecondsThenStepsTwoPixelsPerTick) {
  EXPECT_FALSE(m_scroller.ScrollTimer().isActive());
  m_scroller.grab();  // the first paint starts both timers
  EXPECT_TRUE(m_scroller.ScrollTimer().isActive());
  EXPECT_EQ(60, m_scroller.ScrollTimer().interval());
  EXPECT_TRUE(m_scroller.StartTimer().isActive());
  EXPECT_TRUE(m_scroller.StartTimer().isSingleShot());
  EXPECT_EQ(2000, m_scroller.StartTimer().interval());

  struct CStep {
    bool start_tick;  // the 2 s timer fires before these ticks
    int scroll_ticks;
    int offset;
  };
  const CStep kSteps[] = {
      {false, 33, 0},  // the first 2 s of ticks move nothing
      {true, 1, 2},
      {false, 4, 10},
      {true, 0, 10},  // a second start changes nothing
  };
  for (const CStep& step : kSteps) {
    if (step.start_tick) m_scroller.OnStartTimer();
    Ticks(step.scroll_ticks);
    EXPECT_EQ(step.offset, m_scroller.Offset());
  }
  ExpectShownFromOffset(10);
}

TEST_F(CScrollBmpCtrlTest, WrapsAtThePicturesEndWithoutAGap) {
  m_scroller.grab();
  m_scroller.OnStartTimer();
  const int height = m_scroller.Bitmap().height();
  ASSERT_GT(height, kControlHeight);
  ASSERT_EQ(kCreditsWidth, m_scroller.Bitmap().width());
  // Far enough that the picture's end shows, then its top again below it.
  Ticks((height - kControlHeight / 2) / 2);
  ExpectShownFromOffset(m_scroller.Offset());
  Ticks(kControlHeight / 2 / 2 - 1);
  ASSERT_EQ(height - 2, m_scroller.Offset());
  ExpectShownFromOffset(height - 2);
  // Reaching the height is the top again.
  Ticks(1);
  ExpectShownFromOffset(0);
  EXPECT_EQ(0, m_scroller.Offset());
  Ticks(1);
  EXPECT_EQ(2, m_scroller.Offset());
}

TEST_F(CScrollBmpCtrlTest, SpeedZeroStopsTheTimerAndKeepsTheOffset) {
  m_scroller.grab();
  m_scroller.OnStartTimer();
  Ticks(3);
  m_scroller.SetSpeed(0);
  EXPECT_FALSE(m_scroller.ScrollTimer().isActive());
  m_scroller.SetSpeed(60);
  EXPECT_TRUE(m_scroller.ScrollTimer().isActive());
  Ticks(1);
  EXPECT_EQ(8, m_scroller.Offset());
  SaveWidgetPictureForTesting(&m_scroller, "credits_scrolled");
}

}  // namespace
