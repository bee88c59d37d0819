#include "service/screenshot/screenshot.h"

#include "service/screenshot/image_scaling.h"

#include <stdexcept>
#include <string>

namespace qv {

namespace {

// Checks that `bytes` holds a `width` × `height` picture of 32-bit pixels; its size in bytes.
std::size_t checkedSize(const std::vector<std::uint8_t> &bytes, int width, int height) {
  if (width < 0 || height < 0)
    throw std::runtime_error("invalid picture size " + std::to_string(width) + "x" +
                             std::to_string(height));
  auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (bytes.size() < size)
    throw std::runtime_error("the pixel buffer holds " + std::to_string(bytes.size()) +
                             " bytes, fewer than the " + std::to_string(size) + " of a " +
                             std::to_string(width) + "x" + std::to_string(height) +
                             " picture of 32-bit pixels");
  return size;
}

} // namespace

Image BgrxScreenShot::toImage() const {
  auto size = checkedSize(bytes, width, height);
  // Same byte order as the image: a copy of the rows, no per-pixel work.
  return Image{width, height, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size)};
}

Image BgrxScreenShot::toBestImage() const {
  auto target = bestImageSize(width, height, dpi);
  if (target == ImageSize{width, height})
    return toImage();
  checkedSize(bytes, width, height);
  return scaleBilinear(bytes.data(), width, height, target); // straight from the capture
}

Image BgrxScreenShot::releaseBestImage() {
  if (bestImageSize(width, height, dpi) != ImageSize{width, height})
    return toBestImage();
  bytes.resize(checkedSize(bytes, width, height));
  return Image{width, height, std::move(bytes)}; // the captured pixels as they are, no copy
}

} // namespace qv
