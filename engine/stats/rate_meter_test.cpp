#include "engine/stats/rate_meter.h"

#include <gtest/gtest.h>

namespace {

uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

class CRateMeterTest : public testing::Test {
 protected:
  void Start(uint32_t now) { g_now = now; }
};

TEST_F(CRateMeterTest, OneBucketStaysUntilItLeavesTheWindow) {
  for (uint32_t start : {1000u, 0xFFFFFF00u}) {  // also across the tick wrap
    Start(start);
    CRateMeter meter(3000, 100, &FakeClock);
    EXPECT_EQ(1000u, meter.AddAmount(3000));
    g_now += 2900;
    EXPECT_EQ(1000u, meter.GetRate()) << start;
    g_now += 200;
    EXPECT_EQ(0u, meter.GetRate()) << start;
    EXPECT_EQ(1000u, meter.GetPeak());
  }
}

TEST_F(CRateMeterTest, AmountsSpreadOverTheWindowAddUp) {
  Start(5);
  CRateMeter meter(3000, 100, &FakeClock);
  for (int i = 0; i < 30; ++i) {
    meter.AddAmount(100);
    g_now += 100;
  }
  EXPECT_EQ(1000u, meter.GetRate());
}

TEST_F(CRateMeterTest, PauseLongerThanTheWindowRestartsTheRing) {
  Start(0);
  CRateMeter meter(3000, 100, &FakeClock);
  meter.AddAmount(6000);
  g_now += 100000;
  EXPECT_EQ(0u, meter.GetRate());
  // The ring starts from now: a new amount counts in a fresh bucket that
  // lives for a whole window.
  EXPECT_EQ(500u, meter.AddAmount(1500));
  g_now += 2999;
  EXPECT_EQ(500u, meter.GetRate());
  EXPECT_EQ(2000u, meter.GetPeak());
}

TEST_F(CRateMeterTest, TotalsCountDifferencesAcrossTheirWrap) {
  Start(0);
  CRateMeter meter(1000, 100, &FakeClock);
  meter.SetTotal(0xFFFFFF00u);
  EXPECT_EQ(0x200u, meter.AddTotal(0x100u));  // 0x200 units in a 1 s window
  EXPECT_EQ(0x100u, meter.GetLastTotal());
}

TEST_F(CRateMeterTest, LargeWindowsDoNotWrap) {
  // Regression: sum * 1000 in 32 bits wrapped once a 3 s window held more than 4 MB.
  Start(0);
  CRateMeter meter(3000, 100, &FakeClock);
  for (int i = 0; i < 30; ++i) {
    meter.AddAmount(1000000);
    g_now += 100;
  }
  EXPECT_EQ(10000000u, meter.GetRate());
  EXPECT_EQ(0xFFFFFFFFu, CRateMeter(1, 1, &FakeClock).AddAmount(0xFFFFFFFFu));
}

}  // namespace
