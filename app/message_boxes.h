// CMessageBoxes is how the program asks the user something: one box with a
// caption, a text, a set of buttons and an icon, answered by the button the
// user pressed. The Qt form (app/ui/qt_message_boxes.h) shows a QMessageBox;
// the headless form writes the text on standard error and answers the
// default button; tests answer through CMessageBoxRecorder
// (app/message_box_recorder_test_util.h).
//
// Two kinds of box, as the program shows them:
//   - ShowAppMessage: the application's box, captioned "Vorn Tallick", with
//     the warning icon for OK and OK/Cancel and the question icon for Yes/No
//     (the engine events, range and date messages, confirmations).
//   - ShowProgramMessage: the program's own box, captioned string 104
//     ("Brimwater Vorn Tallick"), with no icon.
// A box closed by the program's end answers Cancel or No (OK for an OK box).
//
// Threads: the user-interface thread only.
#ifndef VT_APP_MESSAGE_BOXES_H_
#define VT_APP_MESSAGE_BOXES_H_

#include <string>

enum class BoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class BoxIcon { kNone, kWarning, kQuestion, kInformation, kError };
enum class BoxAnswer { kOk, kCancel, kYes, kNo };

struct BoxRequest {
  std::string caption;
  std::string text;
  BoxButtons buttons = BoxButtons::kOk;
  BoxIcon icon = BoxIcon::kNone;
};

class CMessageBoxes {
 public:
  virtual ~CMessageBoxes() = default;
  // Shows the box and returns when it is answered.
  virtual BoxAnswer Show(const BoxRequest& request) = 0;
};

// The caption of the application's boxes.
inline constexpr char kAppBoxCaption[] = "Vorn Tallick";

// The default answer of a set of buttons (its first button), which is also
// what a box answers when the program ends under it (Cancel or No where
// there is one).
BoxAnswer DefaultAnswer(BoxButtons buttons);
BoxAnswer ClosedAnswer(BoxButtons buttons);

BoxAnswer ShowAppMessage(CMessageBoxes& boxes, const std::string& text,
                         BoxButtons buttons = BoxButtons::kOk);
BoxAnswer ShowProgramMessage(CMessageBoxes& boxes, const std::string& text,
                             BoxButtons buttons = BoxButtons::kOk);

// Texts on standard error ("vorntallick: <caption>: <text>"), the default
// answer.
class CHeadlessMessageBoxes final : public CMessageBoxes {
 public:
  BoxAnswer Show(const BoxRequest& request) override;
};

#endif  // VT_APP_MESSAGE_BOXES_H_
