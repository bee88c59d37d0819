#include "service/screenshot/screenshot.h"

#include "service/screenshot/image_scaling.h"

#include <stdexcept>
#include <string>

namespace qv {

Image BgrxScreenShot::toImage() const {
  if (width < 0 || height < 0)
    throw std::runtime_error("invalid picture size " + std::to_string(width) + "x" +
                             std::to_string(height));
  auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (bytes.size() < size)
    throw std::runtime_error("the pixel buffer holds " + std::to_string(bytes.size()) +
                             " bytes, fewer than the " + std::to_string(size) + " of a " +
                             std::to_string(width) + "x" + std::to_string(height) +
                             " picture of 32-bit pixels");
  // Same byte order as the image: a copy of the rows, no per-pixel work.
  return Image{width, height, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size)};
}

Image BgrxScreenShot::toBestImage() const {
  auto target = bestImageSize(width, height, dpi);
  if (target == ImageSize{width, height})
    return toImage();
  return scaleBilinear(toImage(), target);
}

} // namespace qv
