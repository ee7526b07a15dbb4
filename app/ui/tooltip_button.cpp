/*
 * Sets up a default-made button in one call: parent, fixed caption, tip looked up by number,
 * optional picture and place.
 */
#include "app/ui/tooltip_button.h"

#include <QIcon>

#include "platform/string_table.h"

bool CTooltipButton::Create(uint32_t tip_id, int left, int top, int right, int bottom,
                            QWidget* parent, int control_id, const QPixmap& bitmap) {
  m_controlId = control_id;
  setParent(parent);
  setText(QStringLiteral("Tooltip button"));
  const char* tip = platform::FindString(tip_id);
  // An unknown tip number leaves the tip and the accessible name empty.
  setToolTip(QString::fromUtf8(tip != nullptr ? tip : ""));
  setAccessibleName(toolTip());
  setFocusPolicy(Qt::StrongFocus);
  if (!bitmap.isNull()) {
    setIcon(QIcon(bitmap));
    setIconSize(bitmap.size());
    setToolButtonStyle(Qt::ToolButtonIconOnly);
  }
  // A QRect made from two points includes both, hence the - 1: left 10 and right 30 cover pixels
  // 10 to 29, width 20.
  setGeometry(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
  // setParent hides a widget, so it must be shown again.
  show();
  return true;
}
