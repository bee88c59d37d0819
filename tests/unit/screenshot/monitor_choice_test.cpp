/*
 * Checks monitorUnderPointer, which returns the index of the monitor that holds the pointer, or
 * else of the nearest one. Ties and overlaps go to the lower index, and an empty list throws.
 */
#include "service/screenshot/monitor_choice.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MonitorChoiceTest, TheMonitorUnderThePointerElseTheNearest) {
  // Two monitors side by side, the second larger and lower; a third above.
  const std::vector<MonitorRect> monitors = {
      {0, 0, 1920, 1080}, {1920, 200, 3840, 2160}, {0, -1440, 2560, 1440}};
  struct Case {
    ScreenPoint pointer;
    std::size_t expected;
    const char *why;
  };
  const Case cases[] = {
      {{0, 0}, 0, "top left corner of the first"},
      {{1919, 1079}, 0, "last pixel of the first"},
      {{1920, 200}, 1, "first pixel of the second"},
      {{1920, 100}, 0, "right of the first, above the second: the first is nearer"},
      {{3000, 1000}, 1, "inside the second"},
      {{5759, 2359}, 1, "last pixel of the second"},
      {{6000, 3000}, 1, "past the second's corner"},
      {{100, -1}, 2, "first row of the third"},
      {{-50, 500}, 0, "left of the first"},
      {{1000, 1300}, 0, "below the first: 221 rows away, the second is 920 columns away"},
      {{1800, 2000}, 1, "below the first, near the second's left edge"},
      {{2700, -1000}, 2, "right of the third, above the second"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(monitorUnderPointer(monitors, c.pointer), c.expected) << c.why;
}

TEST(MonitorChoiceTest, EqualDistancesTakeTheFirstAndNoMonitorFails) {
  const std::vector<MonitorRect> apart = {{0, 0, 100, 100}, {201, 0, 100, 100}};
  // The first ends at column 99 and the second starts at 201, so 150 is 51 columns from each and
  // 151 is 52 and 50.
  EXPECT_EQ(monitorUnderPointer(apart, {150, 50}), 0u) << "51 columns from each";
  EXPECT_EQ(monitorUnderPointer(apart, {151, 50}), 1u);
  const std::vector<MonitorRect> overlapping = {{0, 0, 100, 100}, {50, 0, 100, 100}};
  EXPECT_EQ(monitorUnderPointer(overlapping, {75, 50}), 0u) << "mirrored monitors: the first";
  EXPECT_THROW(monitorUnderPointer({}, {0, 0}), std::runtime_error);
}

} // namespace
} // namespace qv
