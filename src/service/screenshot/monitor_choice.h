#pragma once
// Which monitor a screenshot shows: the one under the mouse pointer.

#include <cstddef>
#include <vector>

namespace qv {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// A monitor's rectangle on the desktop, in physical pixels.
struct MonitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const MonitorRect &) const = default;
};

// The index of the first monitor that holds `pointer` (left and top edges
// inside, right and bottom outside); when none does, the nearest one (the
// shortest distance from the pointer to the rectangle; the first of equals).
// Fails when `monitors` is empty.
std::size_t monitorUnderPointer(const std::vector<MonitorRect> &monitors, ScreenPoint pointer);

} // namespace qv
