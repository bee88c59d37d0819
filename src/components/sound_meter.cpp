/*
 * A fixed-size widget that paints a background and a bar whose height is value over max of the box
 * height; setValue schedules a repaint only when the value really changes.
 */
#include "components/sound_meter.h"

#include <QPainter>

namespace qv {

SoundMeter::SoundMeter(QWidget *parent) : QWidget(parent) {
  setFixedSize(meterWidth, meterHeight);
  // Every pixel is painted, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void SoundMeter::setValue(double value) {
  if (value == value_)
    return;
  value_ = value;
  update();
}

QRectF SoundMeter::barRect() const {
  const double w = width();
  const double h = height();
  // For example, value 50, max 100 and height 30 give b = 15, so the bar spans y 15 to 30.
  const double b = value_ / max_ * h;
  if (b <= 0.0)
    return QRectF(0.0, h, w, 0.0);
  return QRectF(QPointF(0.0, h - b), QPointF(w, h));
}

void SoundMeter::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(backgroundArgb));
  auto bar = barRect();
  if (!bar.isEmpty())
    painter.fillRect(bar, QColor::fromRgba(barArgb));
}

} // namespace qv
