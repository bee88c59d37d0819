#pragma once
// A captured monitor picture, the image sent for it, and its JPEG data URL.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// An image in memory: `width` × `height` pixels, rows from top to bottom, each
// pixel 4 bytes in the order blue, green, red, fourth byte (never used as
// transparency). This is the order screens deliver, so captured pixels reach
// the encoder without being rearranged.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// One captured monitor picture, in physical pixels.
class ScreenShot {
public:
  virtual ~ScreenShot() = default;

  int width = 0;
  int height = 0;

  // The image to send: the picture, scaled down for large high-density monitors.
  virtual Image toBestImage() const = 0;
  // `toBestImage`, giving up the captured pixels where that saves a copy; the
  // screenshot is not used afterwards.
  virtual Image releaseBestImage() { return toBestImage(); }

  // The JPEG encoding of `toBestImage` (baseline, JFIF, 4:4:4, quality 80,
  // standard tables). Built where the JPEG library is available.
  std::vector<std::uint8_t> toJpgBuffer() const;
  // "data:image/jpeg;base64," followed by the Base64 text of `toJpgBuffer`.
  std::string toJpgBase64() const;

protected:
  ScreenShot(int width, int height) : width(width), height(height) {}
};

// A picture whose pixels are blue, green, red, fourth byte, rows top-down of
// `width` × 4 bytes (what a 32-bit top-down device-independent bitmap and an
// X11 ZPixmap of depth 24 on a little-endian server both deliver).
class BgrxScreenShot : public ScreenShot {
public:
  std::vector<std::uint8_t> bytes;
  int dpi = 0; // horizontal logical pixels per inch of the monitor

  // The picture as an image. Fails when `bytes` holds fewer than
  // `width` × `height` × 4 bytes (a bitmap of another depth, or none at all).
  Image toImage() const;
  // `toImage`, scaled to its size at 96 dots per inch when the picture is at
  // least 2000 high or 3500 wide (see `bestImageSize`).
  Image toBestImage() const override;
  Image releaseBestImage() override;

protected:
  BgrxScreenShot(int width, int height, std::vector<std::uint8_t> bytes, int dpi)
      : ScreenShot(width, height), bytes(std::move(bytes)), dpi(dpi) {}
};

// The picture as GDI delivers it on Windows.
class WindowsScreenShot : public BgrxScreenShot {
public:
  WindowsScreenShot(int width, int height, std::vector<std::uint8_t> bytes, int dpi)
      : BgrxScreenShot(width, height, std::move(bytes), dpi) {}
};

} // namespace qv
