/*
 * Paints two icons with QPainter, one transparent square pixmap per listed size, and gathers them
 * in a QIcon. Coordinates are fractions of the side, so the same steps draw 16 pixels and 64.
 * Later shapes cover earlier ones, so the order of the draw calls matters.
 */
#include "app/ui/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap PaintAppPixmap(int size) {
  QPixmap pixmap(size, size);
  // A new QPixmap has undefined pixels; without this fill the area outside the rounded corners
  // could show garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1b, 0x7f, 0x86));
  // At size 16 the square runs from 0.5 to 15.5.
  painter.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.2, s * 0.2);
  QPainterPath vee;
  vee.moveTo(s * 0.22, s * 0.24);
  vee.lineTo(s * 0.5, s * 0.78);
  vee.lineTo(s * 0.78, s * 0.24);
  QPen pen(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(vee);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xf2, 0xa5, 0x1a));
  painter.drawEllipse(QRectF(s * 0.68, s * 0.66, s * 0.22, s * 0.22));
  return pixmap;
}

QPixmap PaintNewsPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // The outline is 1 pixel wide at size 16 and 2 at size 32.
  painter.setPen(QPen(QColor(0x8a, 0x55, 0x00), s / 16.0));
  painter.setBrush(QColor(0xf2, 0xa5, 0x1a));
  painter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x30, 0x20, 0x00));
  painter.drawRoundedRect(QRectF(s * 0.43, s * 0.2, s * 0.14, s * 0.4), s * 0.05, s * 0.05);
  painter.drawEllipse(QRectF(s * 0.42, s * 0.66, s * 0.16, s * 0.16));
  return pixmap;
}

}  // namespace

// Painted on each call (cheap), so no picture outlives the application.
QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(PaintAppPixmap(size));
  return icon;
}

QIcon NewsIcon() {
  QIcon icon;
  for (int size : {16, 32}) icon.addPixmap(PaintNewsPixmap(size));
  return icon;
}
