// CQtMessageBoxes shows each box as a modal QMessageBox with the caption,
// text, buttons and icon asked for (message_boxes.h picks caption and icon
// by kind of box). A box that is closed without a button (its window's
// close, or the program's end leaving every event loop) answers
// ClosedAnswer: Cancel or No where there is one.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_QT_MESSAGE_BOXES_H_
#define VT_APP_UI_QT_MESSAGE_BOXES_H_

#include "app/message_boxes.h"

class CQtMessageBoxes final : public CMessageBoxes {
 public:
  BoxAnswer Show(const BoxRequest& request) override;
};

#endif  // VT_APP_UI_QT_MESSAGE_BOXES_H_
