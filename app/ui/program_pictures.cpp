/*
 * Paints fixed pictures with QPainter and picks the painter function by numeric id. ProgramBitmap
 * handles the two large pictures itself and passes every other id to LinkPicture, whose default
 * case supplies the null pixmap; ProgramIcon assembles its icon from WaitIcon at three sizes. The
 * painting functions start from Blank and share the colours below. DrawMark and DrawGlobe save and
 * restore the painter, so a caller's pen, brush and transform survive them. Nothing is cached:
 * each call paints again.
 */
#include "app/ui/program_pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <iterator>

namespace {

const QColor kInk(0x1d, 0x3a, 0x5f);
const QColor kWater(0x2a, 0x7a, 0xb8);
const QColor kFoam(0xe8, 0xf3, 0xfb);

// The fill is needed because a new QPixmap holds undefined pixels. The ratio of 1.0 keeps one
// painter unit equal to one pixel, which the fixed coordinates below rely on.
QPixmap Blank(int width, int height, const QColor& fill) {
  QPixmap pixmap(width, height);
  pixmap.setDevicePixelRatio(1.0);
  pixmap.fill(fill);
  return pixmap;
}

// Sizes are in pixels, not points, so that text keeps its height at any screen DPI and fits fixed
// rectangles such as the 20-pixel rows of the credits.
QFont PixelFont(int pixels, bool bold) {
  QFont font;
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The program's mark: a ring, with a "V" whose right arm loops back into the
// ring (pages that come back from the cache).
void DrawMark(QPainter& painter, const QRectF& box, const QColor& ring, const QColor& letter) {
  // The mark is laid out on a 26 by 26 grid and scaled by the box's width alone, so the box should
  // be square. Pen widths scale too: in the splash's 78-pixel box the unit is 3 and the ring's 2.2
  // pen becomes 6.6 pixels.
  const qreal unit = box.width() / 26.0;
  painter.save();
  painter.translate(box.topLeft());
  painter.scale(unit, unit);
  painter.setPen(QPen(ring, 2.2));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRectF(2, 2, 22, 22));
  QPainterPath v;
  v.moveTo(7, 7.5);
  v.lineTo(13, 19.5);
  v.lineTo(19, 7.5);
  painter.setPen(QPen(letter, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(v);
  painter.setPen(QPen(letter, 1.4, Qt::SolidLine, Qt::RoundCap));
  // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This one
  // starts at 200 degrees, just below the left end, and sweeps 250 through the bottom and right to
  // finish at the top.
  painter.drawArc(QRectF(15.5, 4.0, 7, 7), 200 * 16, 250 * 16);
  painter.restore();
}

void DrawGlobe(QPainter& painter, const QRectF& box, const QColor& sea, const QColor& lines) {
  painter.save();
  // The bright centre sits a fifth of the box up and to the left, so the globe looks lit from
  // there; beyond the radius the gradient stays at the plain sea colour.
  QRadialGradient shade(box.center() - QPointF(box.width() / 5, box.height() / 5),
                        box.width() / 1.3);
  shade.setColorAt(0, sea.lighter(150));
  shade.setColorAt(1, sea);
  painter.setBrush(shade);
  painter.setPen(QPen(lines, 1.0));
  painter.drawEllipse(box);
  painter.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const qreal rx = box.width() / 2;
  const qreal ry = box.height() / 2;
  painter.drawEllipse(c, rx * 0.45, ry);
  painter.drawLine(QPointF(c.x(), box.top()), QPointF(c.x(), box.bottom()));
  painter.drawLine(QPointF(box.left(), c.y()), QPointF(box.right(), c.y()));
  // At half the radius from the centre a circle's half-width is sqrt(1 - 0.25), about 0.866 of the
  // radius, so 0.86 ends these lines just inside the outline.
  painter.drawLine(QPointF(c.x() - rx * 0.86, c.y() - ry * 0.5),
                   QPointF(c.x() + rx * 0.86, c.y() - ry * 0.5));
  painter.drawLine(QPointF(c.x() - rx * 0.86, c.y() + ry * 0.5),
                   QPointF(c.x() + rx * 0.86, c.y() + ry * 0.5));
  painter.restore();
}

QPixmap Credits() {
  struct CLine {
    const char* text;
    bool heading;
  };
  static constexpr CLine kLines[] = {
      {"Vorn Tallick", true},
      {"Version 1.5", false},
      {"", false},
      {"A personal caching web proxy", false},
      {"from Brimwater", false},
      {"", false},
      {"Cache engine", true},
      {"Object database", false},
      {"Revalidation and prefetch", false},
      {"Refresh of popular pages", false},
      {"DNS cache", false},
      {"", false},
      {"User interface", true},
      {"Settings sheet", false},
      {"Tray icon and news", false},
      {"", false},
      {"Browser setup", true},
      {"lumbra", false},
      {"", false},
      {"Thanks to everyone", true},
      {"who vorns the Web with us", false},
      {"", false},
      {"", false},
  };
  constexpr int kLineHeight = 20;
  // The height follows the table: 23 rows of 20 pixels give 460, and a new row needs no other
  // change.
  const int height = static_cast<int>(std::size(kLines)) * kLineHeight;
  QPixmap pixmap = Blank(kCreditsWidth, height, Qt::white);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  DrawMark(painter, QRectF(kCreditsWidth - 30, 2, 26, 26), kWater, kInk);
  int y = 0;
  for (const CLine& line : kLines) {
    painter.setFont(PixelFont(line.heading ? 14 : 12, line.heading));
    painter.setPen(line.heading ? kInk : QColor(0x33, 0x33, 0x33));
    // Text is centred and clipped to its row, so a line wider than kCreditsWidth loses its ends.
    painter.drawText(QRect(0, y, kCreditsWidth, kLineHeight), Qt::AlignCenter,
                     QString::fromUtf8(line.text));
    y += kLineHeight;
  }
  // A thin rule marks where the credits start again.
  painter.setPen(QPen(kWater.lighter(160), 1));
  painter.drawLine(40, height - 4, kCreditsWidth - 40, height - 4);
  return pixmap;
}

QPixmap Splash() {
  constexpr int kWidth = 380;
  constexpr int kHeight = 220;
  QPixmap pixmap = Blank(kWidth, kHeight, kInk);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient sky(0, 0, 0, kHeight);
  sky.setColorAt(0, QColor(0x14, 0x2b, 0x4a));
  sky.setColorAt(1, kWater);
  painter.fillRect(QRect(0, 0, kWidth, kHeight), sky);
  // Three waves along the bottom.
  for (int wave = 0; wave < 3; ++wave) {
    QPainterPath path;
    // The baselines are 174, 188 and 202, and the alpha below falls from 90 to 70 to 50.
    const qreal base = kHeight - 46 + wave * 14;
    path.moveTo(0, base);
    for (int x = 0; x <= kWidth; x += 40) {
      // A quadratic curve reaches only halfway to its control point, so 7 gives a swing of 3.5
      // pixels. The last step starts at x = 360 and runs to 400; the pixmap's edge cuts it at 380.
      path.quadTo(x + 10, base - 7, x + 20, base);
      path.quadTo(x + 30, base + 7, x + 40, base);
    }
    painter.setPen(QPen(QColor(255, 255, 255, 90 - wave * 20), 2));
    painter.drawPath(path);
  }
  DrawMark(painter, QRectF(28, 40, 78, 78), kFoam, Qt::white);
  painter.setPen(Qt::white);
  painter.setFont(PixelFont(34, true));
  painter.drawText(QRect(120, 46, kWidth - 130, 42), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Vorn Tallick"));
  painter.setFont(PixelFont(14, false));
  painter.setPen(kFoam);
  painter.drawText(QRect(122, 90, kWidth - 130, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Your personal caching web proxy"));
  painter.setFont(PixelFont(12, false));
  // The width of kWidth - 14 leaves a right margin equal to the left one of the next text. Both
  // rectangles share one band and overlap, so the two texts stay apart only while they are short.
  painter.drawText(QRect(0, kHeight - 26, kWidth - 14, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Brimwater  \u00b7  Version 1.5"));
  painter.drawText(QRect(14, kHeight - 26, 200, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Starting..."));
  return pixmap;
}

QPixmap LinkPicture(int id) {
  constexpr int kSize = kLinkBitmapSize;
  QPixmap pixmap = Blank(kSize, kSize, Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (id) {
    case kBitmapLinkProduct:
      DrawMark(painter, QRectF(0, 0, kSize, kSize), kWater, kInk);
      break;
    case kBitmapLinkMaker: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kFoam);
      painter.drawRoundedRect(QRectF(1, 1, kSize - 2, kSize - 2), 5, 5);
      painter.setBrush(Qt::NoBrush);
      for (int wave = 0; wave < 3; ++wave) {
        QPainterPath path;
        // The middle wave, at 13.5, is the dark one; its neighbours lie 5.5 pixels above and
        // below.
        const qreal base = 8 + wave * 5.5;
        path.moveTo(3, base);
        path.quadTo(6.5, base - 3, 10, base);
        path.quadTo(13.5, base + 3, 17, base);
        path.quadTo(20.5, base - 3, 23, base);
        painter.setPen(QPen(wave == 1 ? kInk : kWater, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
      }
      break;
    }
    case kBitmapLinkGlobe:
      DrawGlobe(painter, QRectF(2, 2, kSize - 4, kSize - 4), QColor(0x2e, 0x9c, 0x8a),
                QColor(0xf0, 0xfa, 0xf6));
      break;
    case kBitmapLinkWindowGlobe:
      painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
      painter.setBrush(Qt::white);
      // With a one-pixel pen, half-pixel coordinates make the frame cover whole pixels, which
      // keeps it sharp under antialiasing. The strip filled next starts at (2, 3), just inside
      // that frame.
      painter.drawRect(QRectF(1.5, 2.5, kSize - 3, kSize - 5));
      painter.fillRect(QRectF(2, 3, kSize - 4, 4), QColor(0x8a, 0x5a, 0xc8));
      DrawGlobe(painter, QRectF(7, 9, 12, 12), QColor(0xd9, 0x8a, 0x2b), Qt::white);
      break;
    default:
      return QPixmap();
  }
  return pixmap;
}

// A database drum with a small clock on it: the file being put in order.
QPixmap WaitIcon(int size) {
  QPixmap pixmap = Blank(size, size, Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Coordinates are on a 32-unit grid, so size 16 halves everything, pen widths included, and 48
  // enlarges it by half.
  painter.scale(size / 32.0, size / 32.0);
  const QColor body(0x5b, 0x7d, 0xa6);
  painter.setPen(QPen(kInk, 1.2));
  painter.setBrush(body);
  // The order builds the drum: the unoutlined ellipse hides the body's straight lower edge, the
  // arcs then draw the curved rim and a band, and the lid covers the straight upper edge at y = 7.
  painter.drawRect(QRectF(4, 7, 20, 18));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(4, 21, 20, 8));
  painter.setPen(QPen(kInk, 1.2));
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(4, 21, 20, 8), 180 * 16, 180 * 16);
  painter.drawArc(QRectF(4, 14, 20, 8), 180 * 16, 180 * 16);
  painter.setBrush(body.lighter(140));
  painter.drawEllipse(QRectF(4, 3, 20, 8));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(17, 17, 13, 13));
  painter.setPen(QPen(kInk, 1.5, Qt::SolidLine, Qt::RoundCap));
  // Both hands start at 23.5, the centre of the clock face (17 + 13 / 2).
  painter.drawLine(QPointF(23.5, 23.5), QPointF(23.5, 19.5));
  painter.drawLine(QPointF(23.5, 23.5), QPointF(26.5, 25));
  return pixmap;
}

}  // namespace

QPixmap ProgramBitmap(int id) {
  switch (id) {
    case kBitmapCredits:
      return Credits();
    case kBitmapSplash:
      return Splash();
    default:
      return LinkPicture(id);
  }
}

QIcon ProgramIcon(int id) {
  if (id != kIconCompactWait) return QIcon();
  QIcon icon;
  // Each size is painted separately, so QIcon can choose a close match instead of stretching one
  // bitmap.
  for (int size : {16, 32, 48}) icon.addPixmap(WaitIcon(size));
  return icon;
}
