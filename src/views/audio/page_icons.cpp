#include "views/audio/page_icons.h"

#include <QPainter>
#include <QPixmap>

namespace qv::pageIcons {

namespace {

const QColor ink(0x42, 0x42, 0x42);

QPixmap canvas(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

} // namespace

// Three finder squares and a few modules on a 8 x 8 grid.
QIcon qrCode(int size) {
  auto pixmap = canvas(size);
  QPainter painter(&pixmap);
  const double unit = size / 8.0;
  auto finder = [&](double x, double y) {
    painter.setPen(QPen(ink, unit * 0.7));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(x + unit * 0.35, y + unit * 0.35, unit * 2.3, unit * 2.3));
    painter.fillRect(QRectF(x + unit, y + unit, unit, unit), ink);
  };
  finder(0, 0);
  finder(unit * 5, 0);
  finder(0, unit * 5);
  for (auto [x, y] : {std::pair{5, 5}, {7, 5}, {6, 6}, {5, 7}, {7, 7}, {4, 1}, {1, 4}})
    painter.fillRect(QRectF(x * unit, y * unit, unit, unit), ink);
  return QIcon(pixmap);
}

// Two overlapping sheets.
QIcon copy(int size) {
  auto pixmap = canvas(size);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double unit = size / 16.0;
  painter.setPen(QPen(ink, unit * 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(unit * 2, unit * 2, unit * 8, unit * 9), unit, unit);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(unit * 6, unit * 5, unit * 8, unit * 9), unit, unit);
  return QIcon(pixmap);
}

} // namespace qv::pageIcons
