#pragma once
// A captured monitor picture and the in-memory image made from it.

#include <cstdint>
#include <vector>

namespace qv {

// An image in memory: `width` × `height` pixels, rows from top to bottom, each
// pixel 4 bytes in the order red, green, blue, fourth byte (never used as
// transparency).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// One captured monitor picture, in physical pixels.
class ScreenShot {
public:
  virtual ~ScreenShot() = default;

  int width = 0;
  int height = 0;

protected:
  ScreenShot(int width, int height) : width(width), height(height) {}
};

// The pixels as a top-down 32-bit device-independent bitmap delivers them:
// blue, green, red, fourth byte; rows of `width` × 4 bytes.
class WindowsScreenShot : public ScreenShot {
public:
  WindowsScreenShot(int width, int height, std::vector<std::uint8_t> bytes, int dpi)
      : ScreenShot(width, height), bytes(std::move(bytes)), dpi(dpi) {}

  std::vector<std::uint8_t> bytes;
  int dpi = 0; // horizontal logical pixels per inch of the monitor

  // The picture as an image. Fails when `bytes` holds fewer than
  // `width` × `height` × 4 bytes (a bitmap of another depth, or none at all).
  Image toImage() const;
};

} // namespace qv
