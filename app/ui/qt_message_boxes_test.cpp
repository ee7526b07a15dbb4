/*
 * Checks the message boxes by really opening them. Show blocks in its own event loop, so each test
 * first arms WhenBoxIsUp, whose timer finds the open box from inside that loop, inspects it and
 * presses a button or ends the program's loop. The values read there are compared once Show has
 * returned.
 */
#include "app/ui/qt_message_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "app/ui/qt_test_util.h"
#include "platform/string_table.h"

namespace {

// The box on the screen now, or null.
QMessageBox* OpenBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
      return box;
  }
  return nullptr;
}

// Runs `act` on the box once it is up.
void WhenBoxIsUp(std::function<void(QMessageBox*)> act) {
  // The timer has no parent and frees itself. It stops before `act` so that the action runs once,
  // and deleteLater keeps the timer, and with it this lambda's captures, alive until `act` has
  // returned.
  auto* timer = new QTimer();
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QMessageBox* box = OpenBox()) {
      timer->stop();
      timer->deleteLater();
      act(box);
    }
  });
  // Polls every 5 ms, since the box does not exist yet when this is called.
  timer->start(5);
}

TEST(CQtMessageBoxesTest, ShowsCaptionTextIconAndButtonsAndAnswersTheButton) {
  EnsureQApplicationForTesting();
  CQtMessageBoxes boxes;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  // Capturing locals by reference works because the call that opens the box returns only after
  // this action has closed it.
  WhenBoxIsUp([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = static_cast<int>(box->buttons().size());
    box->button(QMessageBox::Cancel)->click();
  });
  EXPECT_EQ(BoxAnswer::kCancel, ShowAppMessage(boxes, "Erase it?", BoxButtons::kOkCancel));
  EXPECT_EQ(QString("Vorn Tallick"), title);
  EXPECT_EQ(QString("Erase it?"), text);
  EXPECT_EQ(QMessageBox::Warning, icon);
  EXPECT_EQ(2, buttons);

  WhenBoxIsUp([&](QMessageBox* box) {
    title = box->windowTitle();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(BoxAnswer::kOk, ShowProgramMessage(boxes, "No browser."));
  EXPECT_EQ(QString("Brimwater Vorn Tallick"), title);
  EXPECT_EQ(QMessageBox::NoIcon, icon);

  WhenBoxIsUp([&](QMessageBox* box) {
    icon = box->icon();
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(BoxAnswer::kYes, ShowAppMessage(boxes, "Delete?", BoxButtons::kYesNo));
  // The same helper gave a warning icon for OK and Cancel; with Yes and No a question icon is
  // expected.
  EXPECT_EQ(QMessageBox::Question, icon);
}

TEST(CQtMessageBoxesTest, BoxesClosedByTheProgramsEndAnswerCancelOrNo) {
  EnsureQApplicationForTesting();
  CQtMessageBoxes boxes;
  struct Case {
    BoxButtons buttons;
    BoxAnswer answer;
  };
  for (const Case c :
       {Case{BoxButtons::kOkCancel, BoxAnswer::kCancel}, Case{BoxButtons::kYesNo, BoxAnswer::kNo},
        Case{BoxButtons::kYesNoCancel, BoxAnswer::kCancel},
        Case{BoxButtons::kOk, BoxAnswer::kOk}}) {
    // No case expects kYes, so a box that never answered would fail the comparison.
    BoxAnswer answer = BoxAnswer::kYes;
    // The box opens inside the program's loop, which then ends under it.
    QTimer::singleShot(0, [&] {
      // exit leaves the box's loop and the outer exec together, so the box returns with no button
      // pressed.
      WhenBoxIsUp([](QMessageBox*) { QCoreApplication::exit(0); });
      answer = ShowAppMessage(boxes, "Still there?", c.buttons);
    });
    QCoreApplication::exec();
    EXPECT_EQ(c.answer, answer);
    EXPECT_EQ(nullptr, OpenBox());
  }
}

TEST(CQtMessageBoxesTest, LookOfAnEngineBox) {
  EnsureQApplicationForTesting();
  CQtMessageBoxes boxes;
  std::string picture;
  WhenBoxIsUp([&picture](QMessageBox* box) {
    // The picture has to be taken before the click, which closes the box.
    picture = SaveWidgetPictureForTesting(box, "engine_box_disk_full");
    box->button(QMessageBox::Ok)->click();
  });
  ShowAppMessage(boxes, platform::FindString(191));
  EXPECT_NE("", picture);
}

}  // namespace
