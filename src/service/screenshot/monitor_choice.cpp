/*
 * Picks the monitor to capture: for each rectangle, the squared distance from the pointer, built
 * from a gap along each axis that is zero inside the span, with the first smallest kept.
 */
#include "service/screenshot/monitor_choice.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qv {

namespace {

// Distance along one axis from `at` to the span [from, from + length).
long long gap(int at, int from, int length) {
  // A length of 0 or less counts as 1, and long long keeps from + length from overflowing. For
  // example, a span from 1920 of length 1920 ends at 3839, so 3840 has a gap of 1.
  long long last = static_cast<long long>(from) + std::max(length, 1) - 1;
  if (at < from)
    return static_cast<long long>(from) - at;
  if (at > last)
    return at - last;
  return 0;
}

} // namespace

std::size_t monitorUnderPointer(const std::vector<MonitorRect> &monitors, ScreenPoint pointer) {
  if (monitors.empty())
    throw std::runtime_error("no monitor to capture");
  std::size_t best = 0;
  long long bestDistance = std::numeric_limits<long long>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto &m = monitors[i];
    long long dx = gap(pointer.x, m.x, m.width), dy = gap(pointer.y, m.y, m.height);
    long long distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

} // namespace qv
