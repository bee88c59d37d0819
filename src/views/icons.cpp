#include "views/icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace qv::icons {

namespace {

// Draws on a transparent square in a 24-unit coordinate system.
QPixmap draw(int size, const std::function<void(QPainter &)> &paint) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  paint(painter);
  return pixmap;
}

QPen line(QColor colour, double width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

QPixmap shieldQuestion(int size, QColor colour) {
  return draw(size, [&](QPainter &p) {
    QPainterPath shield;
    shield.moveTo(12, 2);
    shield.lineTo(20, 5);
    shield.lineTo(20, 11);
    shield.cubicTo(20, 16, 16.5, 20.5, 12, 22);
    shield.cubicTo(7.5, 20.5, 4, 16, 4, 11);
    shield.lineTo(4, 5);
    shield.closeSubpath();
    p.fillPath(shield, colour);
    QFont font;
    font.setBold(true);
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(4, 4, 16, 15), Qt::AlignCenter, "?");
  });
}

QPixmap microphone(int size, QColor colour) {
  return draw(size, [&](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    p.setPen(line(colour, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(6, 5, 12, 12), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 17), QPointF(12, 21));
  });
}

QPixmap soundWave(int size, QColor colour) {
  return draw(size, [&](QPainter &p) {
    p.setPen(line(colour, 2));
    const double heights[] = {4, 10, 16, 10, 4};
    for (int i = 0; i < 5; ++i) {
      double x = 4 + i * 4;
      p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
    }
  });
}

QPixmap checkMark(int size, QColor colour) {
  return draw(size, [&](QPainter &p) {
    p.setPen(line(colour, 2.6));
    QPainterPath tick;
    tick.moveTo(5, 12.5);
    tick.lineTo(10, 17.5);
    tick.lineTo(19, 7);
    p.drawPath(tick);
  });
}

} // namespace qv::icons
