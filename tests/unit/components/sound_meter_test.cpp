#include "components/sound_meter.h"
#include "support/widget_app.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace qv {
namespace {

struct SoundMeterTest : ::testing::Test {
  SoundMeterTest() { test::widgetApp(true); }
};

// Green rows at the bottom of the drawn meter, and that every row is either
// all green or all grey.
int greenRows(SoundMeter &meter) {
  QImage image = meter.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int green = 0;
  for (int y = 0; y < image.height(); ++y) {
    bool rowGreen = image.pixel(0, y) == SoundMeter::barArgb;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb expected = rowGreen ? SoundMeter::barArgb : SoundMeter::backgroundArgb;
      EXPECT_EQ(image.pixel(x, y), expected) << "at " << x << "," << y;
    }
    green += rowGreen;
  }
  return green;
}

TEST_F(SoundMeterTest, TheBarGrowsFromTheBottomAndIsNotClamped) {
  struct Case {
    double value;
    double barTop; // in the meter's coordinates
    int greenRows; // of the 30 drawn
  };
  const Case cases[] = {
      {0.0, 30.0, 0},                                       // silence (-100 dB) draws no bar
      {-20.0, 30.0, 0},                                     // below silence: nothing either
      {50.0, 15.0, 15},  {90.0, 3.0, 27}, {100.0, 0.0, 30}, // full scale fills the box
      {120.0, -6.0, 30}, // beyond full scale reaches above the box
  };
  SoundMeter meter;
  EXPECT_EQ(meter.size(), QSize(10, 30));
  for (const auto &c : cases) {
    meter.setValue(c.value);
    SCOPED_TRACE(c.value);
    auto bar = meter.barRect();
    EXPECT_DOUBLE_EQ(bar.top(), c.barTop);
    EXPECT_DOUBLE_EQ(bar.bottom(), 30.0);
    EXPECT_DOUBLE_EQ(bar.width(), 10.0);
    EXPECT_EQ(greenRows(meter), c.greenRows);
  }
}

struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject *, QEvent *event) override {
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

TEST_F(SoundMeterTest, RepaintsOnlyWhenTheValueChanges) {
  SoundMeter meter;
  PaintCounter counter;
  meter.installEventFilter(&counter);
  meter.show();
  auto settle = [] {
    for (int i = 0; i < 5; ++i)
      QCoreApplication::processEvents();
  };
  settle();
  const int shown = counter.paints;
  EXPECT_GE(shown, 1);

  meter.setValue(0.0); // unchanged
  settle();
  EXPECT_EQ(counter.paints, shown);

  meter.setValue(42.0);
  meter.setValue(42.0);
  settle();
  EXPECT_EQ(counter.paints, shown + 1);
  EXPECT_EQ(meter.value(), 42.0);
}

} // namespace
} // namespace qv
