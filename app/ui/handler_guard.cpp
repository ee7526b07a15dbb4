/*
 * Turns whatever a handler throws into a message box, or into a line on standard error when there
 * is no box or showing it throws as well.
 */
#include "app/ui/handler_guard.h"

#include <cstdio>
#include <exception>
#include <string>

#include "app/message_boxes.h"

namespace {

constexpr char kNoErrorMessage[] = "No error message is available.";

void Report(CMessageBoxes* boxes, const std::string& text) noexcept {
  try {
    if (boxes != nullptr) {
      ShowAppMessage(*boxes, text);
      return;
    }
  } catch (...) {
    // The box itself failed: the text still reaches standard error.
  }
  std::fprintf(stderr, "vorntallick: %s\n", text.c_str());
}

}  // namespace

void RunGuarded(CMessageBoxes* boxes, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    const char* what = error.what();
    // An empty what() would give a blank box, so it gets the fixed text too.
    Report(boxes, what != nullptr && *what != '\0' ? what : kNoErrorMessage);
  } catch (...) {
    Report(boxes, kNoErrorMessage);
  }
}
