/*
 * Checks that codes come out in posting order and that concurrent posts lose neither codes nor
 * wakes. Queue, waker and counter are process-wide, so the tests reset what they rely on.
 */
#include "engine/serve/engine_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_wakes{0};
void CountWake() { g_wakes.fetch_add(1); }

TEST(EngineEventsTest, EventsPostedBeforeTheLoopWaitInOrder) {
  // Regression: an event posted before the window existed was dropped
  // after a 4 s sleep that held the store lock.
  ClearEngineEventsForTesting();
  PostEngineEvent(3);
  PostEngineEvent(5);
  int code = 0;
  ASSERT_TRUE(TakeEngineEvent(&code));
  EXPECT_EQ(3, code);
  ASSERT_TRUE(TakeEngineEvent(&code));
  EXPECT_EQ(5, code);
  EXPECT_FALSE(TakeEngineEvent(&code));
}

TEST(EngineEventsTest, EveryPostFromAnyThreadWakesTheLoop) {
  ClearEngineEventsForTesting();
  g_wakes = 0;
  SetEngineEventWaker(CountWake);
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([] {
      for (int n = 0; n < 100; ++n) PostEngineEvent(kEngineEventSocket);
    });
  }
  // Joining first makes both totals final: 4 threads with 100 posts each give 400.
  for (std::thread& poster : posters) poster.join();
  // Removed so that posts made by later tests do not count here.
  SetEngineEventWaker(nullptr);
  EXPECT_EQ(400, g_wakes.load());
  int code = 0;
  int taken = 0;
  while (TakeEngineEvent(&code)) ++taken;
  EXPECT_EQ(400, taken);
}

}  // namespace
