/*
 * Captures standard error around the splash and the wait dialog; the exact match also shows that
 * hiding the dialog prints nothing.
 */
#include "app/desktop.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CHeadlessDesktopTest, StartAndWaitNoticesGoToStandardErrorOnce) {
  CHeadlessDesktop desktop;
  testing::internal::CaptureStderr();
  desktop.ShowSplash();
  desktop.ShowWaitDialog();
  desktop.HideWaitDialog();
  EXPECT_EQ(
      "vorntallick: starting\n"
      "vorntallick: Please wait while Vorn Tallick optimizes the cache database file.\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
