/*
 * Drives RunGuarded through a table of throwing and non-throwing bodies, and checks which message
 * box each one leaves in a recorder.
 */
#include "app/ui/handler_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/message_box_recorder_test_util.h"

namespace {

TEST(RunGuardedTest, WhateverIsThrownIsShownInTheApplicationsBox) {
  struct Case {
    const char* label;
    std::function<void()> body;
    const char* text;  // null: no box
  };
  const Case cases[] = {
      {"nothing thrown", [] {}, nullptr},
      {"standard exception", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
      {"empty text", [] { throw std::runtime_error(""); }, "No error message is available."},
      {"not an exception class", [] { throw 42; }, "No error message is available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // New for each case, so the count of one below is that case's own box.
    CMessageBoxRecorder boxes;
    RunGuarded(&boxes, c.body);
    if (c.text == nullptr) {
      EXPECT_TRUE(boxes.Boxes().empty());
      continue;
    }
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(c.text, boxes.Boxes()[0].text);
    EXPECT_EQ("Vorn Tallick", boxes.Boxes()[0].caption);
  }
  // Nothing to compare here: the test passes by returning, as an exception leaving a noexcept
  // function ends the process.
  RunGuarded(nullptr, [] { throw std::runtime_error("to standard error"); });
}

}  // namespace
