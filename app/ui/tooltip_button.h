// CTooltipButton is a picture button with its own tip, used for the Info
// page's links. Qt shows the tip itself when the pointer rests on the
// button, so no mouse events need relaying.
//
// Ownership: the parent given to Create owns the button (made with new).
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_TOOLTIP_BUTTON_H_
#define VT_APP_UI_TOOLTIP_BUTTON_H_

#include <QPixmap>
#include <QRect>
#include <QToolButton>
#include <cstdint>

class CTooltipButton : public QToolButton {
 public:
  CTooltipButton() = default;

  // Makes the button a visible, tab-stop child of `parent` at the rectangle
  // (left, top, right, bottom: right and bottom exclusive, in the parent's
  // pixels), titled "Tooltip button", tipped with string `tip_id`, and
  // showing `bitmap` when it is not null. Answers true.
  // REQUIRES: Create has not been called before.
  bool Create(uint32_t tip_id, int left, int top, int right, int bottom, QWidget* parent,
              int control_id, const QPixmap& bitmap);

  int ControlId() const { return m_controlId; }

 private:
  int m_controlId = 0;
};

#endif  // VT_APP_UI_TOOLTIP_BUTTON_H_
