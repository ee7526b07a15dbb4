/*
 * Puts the box text together in ErrorMessageText, which needs no box, and hands it to
 * ShowProgramMessage for display.
 */
#include "app/error_message.h"

#include <cstdio>

#include "app/message_boxes.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kErrorNumberString = 186;
constexpr size_t kExceptionTextBytes = 255;  // the message buffer held 256 with its zero

std::string Text(uint32_t id) {
  const char* text = platform::FindString(id);
  // A std::string must not be built from a null pointer, so an unknown id becomes empty text.
  return text != nullptr ? text : "";
}

}  // namespace

std::string ErrorMessageText(uint32_t id, const std::exception* exception, long number) {
  std::string text = Text(id);
  if (exception != nullptr) {
    const std::string what = exception->what();
    text += " (" + what.substr(0, kExceptionTextBytes) + ")";
  } else if (number != 0) {
    // String 186 is this program's own format, " (error = %ld).".
    char formatted[64];
    // The output is cut at 63 characters plus the zero. If string 186 is missing, the format is
    // empty and nothing is added.
    std::snprintf(formatted, sizeof formatted, Text(kErrorNumberString).c_str(), number);
    text += formatted;
  }
  return text;
}

void ShowErrorMessage(CMessageBoxes& boxes, uint32_t id, const std::exception* exception,
                      long number) {
  ShowProgramMessage(boxes, ErrorMessageText(id, exception, number));
}
