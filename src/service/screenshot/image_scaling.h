#pragma once
// The size a screenshot is sent at, and the bilinear scaler that gets it there.

#include "service/screenshot/screenshot.h"

namespace qv {

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize &) const = default;
};

// Below 2000 high and 3500 wide a picture is sent at its size. At or past
// either limit it is sent at its size at 96 dots per inch: width ÷ dpi × 96 by
// height ÷ dpi × 96, each rounded to the nearest integer, halves away from
// zero. Fails when that size is undefined or empty (a dpi of 0 or less, or one
// so large that a side rounds to nothing).
ImageSize bestImageSize(int width, int height, int dpi);

// Bilinear scaling of a blue-green-red-fourth-byte image (pixel centres
// aligned, edges clamped). All four bytes of each pixel are interpolated.
Image scaleBilinear(const Image &image, ImageSize target);
// The same over `width` × `height` pixels at `pixels` (rows of `width` × 4 bytes).
Image scaleBilinear(const std::uint8_t *pixels, int width, int height, ImageSize target);

} // namespace qv
