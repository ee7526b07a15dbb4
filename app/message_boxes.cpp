/*
 * Fills in a box request from a text and a set of buttons, passes it to whichever CMessageBoxes
 * the caller supplies and returns that object's answer unchanged. The two message functions differ
 * only in caption and icon. The headless form waits for nobody, so code that asks a question gets
 * its first button at once.
 */
#include "app/message_boxes.h"

#include <cstdio>

#include "platform/string_table.h"

namespace {

constexpr uint32_t kProgramCaptionString = 104;

}  // namespace

BoxAnswer DefaultAnswer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk:
    case BoxButtons::kOkCancel:
      return BoxAnswer::kOk;
    case BoxButtons::kYesNo:
    case BoxButtons::kYesNoCancel:
      return BoxAnswer::kYes;
  }
  return BoxAnswer::kOk;
}

// Unlike DefaultAnswer, this declines wherever a button allows it: Yes/No gives No here but Yes
// there.
BoxAnswer ClosedAnswer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk:
      return BoxAnswer::kOk;
    case BoxButtons::kOkCancel:
    case BoxButtons::kYesNoCancel:
      return BoxAnswer::kCancel;
    case BoxButtons::kYesNo:
      return BoxAnswer::kNo;
  }
  return BoxAnswer::kCancel;
}

BoxAnswer ShowAppMessage(CMessageBoxes& boxes, const std::string& text, BoxButtons buttons) {
  BoxRequest request;
  request.caption = kAppBoxCaption;
  request.text = text;
  request.buttons = buttons;
  request.icon = (buttons == BoxButtons::kYesNo || buttons == BoxButtons::kYesNoCancel)
                     ? BoxIcon::kQuestion
                     : BoxIcon::kWarning;
  return boxes.Show(request);
}

BoxAnswer ShowProgramMessage(CMessageBoxes& boxes, const std::string& text, BoxButtons buttons) {
  BoxRequest request;
  // The lookup can give null, and a std::string must not be built from null, so the caption then
  // becomes empty.
  const char* caption = platform::FindString(kProgramCaptionString);
  request.caption = caption != nullptr ? caption : "";
  request.text = text;
  request.buttons = buttons;
  request.icon = BoxIcon::kNone;
  return boxes.Show(request);
}

BoxAnswer CHeadlessMessageBoxes::Show(const BoxRequest& request) {
  std::fprintf(stderr, "vorntallick: %s: %s\n", request.caption.c_str(), request.text.c_str());
  return DefaultAnswer(request.buttons);
}
