/*
 * Moves the tick origin close to the 32-bit wrap and checks that TickDiff stays right across it.
 */
#include "platform/tick_count.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(TickCountTest, CountsOnAcrossTheWrap) {
  // 16 ms before the wrap, so a 40 ms sleep ends near tick 24.
  SetTickCountForTesting(0xFFFFFFF0u);
  uint32_t before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  uint32_t after = GetTickCount();
  EXPECT_LT(after, before) << "the counter should have wrapped";
  EXPECT_GE(TickDiff(after, before), 35);
  EXPECT_LT(TickDiff(after, before), 5000);
  SetTickCountForTesting(0);
}

TEST(TickCountTest, TickDiffIsSigned) {
  // 0xFFFFFFFB is 5 before the wrap: 5 + 5 = 10.
  EXPECT_EQ(TickDiff(5, 0xFFFFFFFBu), 10);
  EXPECT_EQ(TickDiff(0xFFFFFFFBu, 5), -10);
  EXPECT_EQ(TickDiff(1000, 500), 500);
}

}  // namespace
}  // namespace platform
