/*
 * Sends each case through ShowErrorMessage into a recorder, so the text and the box's caption,
 * buttons and icon are checked together.
 */
#include "app/error_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/message_box_recorder_test_util.h"

namespace {

TEST(ErrorMessageTest, TheStringThenTheExceptionOrTheNumber) {
  const std::string base = "Vorn Tallick encountered an error while preparing to run.";
  const std::runtime_error disk("disk full");
  // 300 bytes exceed the limit of 255, so the last 45 must be dropped while the closing bracket
  // still follows.
  const std::runtime_error long_text(std::string(300, 'x'));
  struct Case {
    const std::exception* exception;
    long number;
    std::string text;
  } cases[] = {
      {nullptr, 0, base},
      {nullptr, 5, base + " (error = 5)."},
      {nullptr, -2, base + " (error = -2)."},
      {&disk, 5, base + " (disk full)"},  // the exception wins over the number
      {&long_text, 0, base + " (" + std::string(255, 'x') + ")"},
  };
  for (const Case& c : cases) {
    // A new recorder for each case keeps the count at one and makes box 0 this case's own.
    CMessageBoxRecorder boxes;
    ShowErrorMessage(boxes, 187, c.exception, c.number);
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(c.text, boxes.Boxes()[0].text);
    EXPECT_EQ("Brimwater Vorn Tallick", boxes.Boxes()[0].caption);
    EXPECT_EQ(BoxButtons::kOk, boxes.Boxes()[0].buttons);
    EXPECT_EQ(BoxIcon::kNone, boxes.Boxes()[0].icon);
  }
}

}  // namespace
