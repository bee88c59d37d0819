#include "service/screenshot/screenshot.h"

#include <stdexcept>
#include <string>

namespace qv {

Image WindowsScreenShot::toImage() const {
  if (width < 0 || height < 0)
    throw std::runtime_error("invalid picture size " + std::to_string(width) + "x" +
                             std::to_string(height));
  auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (bytes.size() < pixels * 4)
    throw std::runtime_error("the pixel buffer holds " + std::to_string(bytes.size()) +
                             " bytes, fewer than the " + std::to_string(pixels * 4) + " of a " +
                             std::to_string(width) + "x" + std::to_string(height) +
                             " picture of 32-bit pixels");
  Image image{width, height, std::vector<std::uint8_t>(pixels * 4)};
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    image.rgba[i] = bytes[i + 2];
    image.rgba[i + 1] = bytes[i + 1];
    image.rgba[i + 2] = bytes[i];
    image.rgba[i + 3] = bytes[i + 3];
  }
  return image;
}

} // namespace qv
