#pragma once
// SoundMeter: a small vertical bar that shows a level out of `max`, growing
// upward from the bottom of its box. It repaints only when its value changes.

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace qv {

class SoundMeter : public QWidget {
  Q_OBJECT

public:
  static constexpr int meterWidth = 10;
  static constexpr int meterHeight = 30;
  static constexpr QRgb backgroundArgb = 0xFFE0E0E0;
  static constexpr QRgb barArgb = 0xFF4CAF50;

  explicit SoundMeter(QWidget *parent = nullptr);

  double value() const { return value_; }
  double max() const { return max_; }
  // Repaints when `value` differs from the present one.
  void setValue(double value);

  // The bar in the meter's own coordinates: from (0, h - b) to (w, h) with
  // b = value / max * h. Not clamped: above max it reaches above the box (the
  // toolkit clips what lies outside the widget), below zero it is empty.
  QRectF barRect() const;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  double value_ = 0.0;
  double max_ = 100.0;
};

} // namespace qv
