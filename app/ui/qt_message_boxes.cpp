/*
 * Turns a BoxRequest into a QMessageBox, runs it modally and turns the pressed button back into a
 * BoxAnswer. Buttons pairs each Qt button with its answer, and Show keeps the created buttons
 * beside those answers, so the result is found by comparing pointers.
 */
#include "app/ui/qt_message_boxes.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <vector>

namespace {

QMessageBox::Icon QtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kNone:
      return QMessageBox::NoIcon;
    case BoxIcon::kWarning:
      return QMessageBox::Warning;
    case BoxIcon::kQuestion:
      return QMessageBox::Question;
    case BoxIcon::kInformation:
      return QMessageBox::Information;
    case BoxIcon::kError:
      return QMessageBox::Critical;
  }
  // Reached only by a value outside the enumerators; the box then has no icon.
  return QMessageBox::NoIcon;
}

struct ButtonAnswer {
  QMessageBox::StandardButton button;
  BoxAnswer answer;
};

// The order matters: Show makes the first entry the default button. The list is never empty, since
// an unknown value falls through to a lone OK.
std::vector<ButtonAnswer> Buttons(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk:
      return {{QMessageBox::Ok, BoxAnswer::kOk}};
    case BoxButtons::kOkCancel:
      return {{QMessageBox::Ok, BoxAnswer::kOk}, {QMessageBox::Cancel, BoxAnswer::kCancel}};
    case BoxButtons::kYesNo:
      return {{QMessageBox::Yes, BoxAnswer::kYes}, {QMessageBox::No, BoxAnswer::kNo}};
    case BoxButtons::kYesNoCancel:
      return {{QMessageBox::Yes, BoxAnswer::kYes},
              {QMessageBox::No, BoxAnswer::kNo},
              {QMessageBox::Cancel, BoxAnswer::kCancel}};
  }
  return {{QMessageBox::Ok, BoxAnswer::kOk}};
}

}  // namespace

BoxAnswer CQtMessageBoxes::Show(const BoxRequest& request) {
  // The box's own loop returns when a button is pressed or when the
  // program's end leaves every event loop; the box goes with this frame,
  // after its loop, never from inside one of its handlers.
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(request.caption));
  box.setText(QString::fromStdString(request.text));
  box.setIcon(QtIcon(request.icon));
  std::vector<std::pair<QAbstractButton*, BoxAnswer>> made;
  for (const ButtonAnswer& entry : Buttons(request.buttons)) {
    made.emplace_back(box.addButton(entry.button), entry.answer);
  }
  // The cast holds because addButton with a standard button returns a QPushButton.
  box.setDefaultButton(static_cast<QPushButton*>(made.front().first));
  box.exec();
  // This answer stands unless one of the buttons made above was clicked; clickedButton can be null
  // when the loop ended without a press.
  BoxAnswer answer = ClosedAnswer(request.buttons);
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, button_answer] : made) {
    if (clicked != nullptr && button == clicked) answer = button_answer;
  }
  return answer;
}
