/*
 * Chooses the size a screenshot is sent at and scales 32-bit pixels to that size by bilinear
 * interpolation. bestImageSize keeps small pictures as they are and maps large ones to their size
 * at 96 dpi. scaleBilinear precomputes taps for the columns and rows, blends each needed source
 * row horizontally once with blend, then blends pairs of those rows vertically into the output.
 * The Image overload checks the buffer length before passing the raw pointer on, because the
 * pointer overload does not check it.
 */
#include "service/screenshot/image_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qv {

namespace {

constexpr int maxUnscaledHeight = 2000; // exclusive
constexpr int maxUnscaledWidth = 3500;  // exclusive
constexpr double referenceDpi = 96.0;

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Where each target column or row reads from: the two source positions and
// the weight of the second, in 256ths.
struct Tap {
  int first;
  int second;
  std::uint32_t weight;
};

std::vector<Tap> taps(int source, int target) {
  std::vector<Tap> out(static_cast<std::size_t>(target));
  const double ratio = static_cast<double>(source) / target;
  for (int i = 0; i < target; ++i) {
    double position = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(source - 1));
    int first = static_cast<int>(position);
    auto weight = static_cast<std::uint32_t>(std::lround((position - first) * 256.0));
    int second = std::min(first + 1, source - 1);
    // A fraction of about 0.998 or more rounds to 256. The tap then reads the next pixel alone,
    // and weight 0 lets the row loop skip its second row.
    if (weight == 256) { // rounded up to the next pixel
      first = second;
      weight = 0;
    }
    out[static_cast<std::size_t>(i)] = {first, second, weight};
  }
  return out;
}

// Blends two pixels of four 8-bit channels: a × (256 − w) + b × w, rounded,
// two channels at a time in 16-bit lanes (255 × 256 + 128 fits a lane).
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t v = 256 - w;
  // Even lanes hold channels 0 and 2. For example, 200 and 100 at w = 64 give 200 × 192 + 100 × 64
  // + 128 = 44928, and shifting right by 8 gives 175, in the lane's low byte.
  std::uint32_t even = ((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8;
  // Odd lanes hold channels 1 and 3, shifted down. Their sums are left unshifted, so each result
  // already sits in its lane's high byte, where the final mask keeps it.
  std::uint32_t odd = ((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u;
  return (even & 0x00FF00FFu) | (odd & 0xFF00FF00u);
}

} // namespace

// The size check comes before the dpi check, so a small picture keeps its size even with a dpi of
// 0. A 3840 × 2160 picture at 192 dpi reaches the height limit and becomes 1920 × 1080.
ImageSize bestImageSize(int width, int height, int dpi) {
  if (height < maxUnscaledHeight && width < maxUnscaledWidth)
    return {width, height};
  if (dpi <= 0)
    throw std::runtime_error("cannot scale a " + sizeText(width, height) +
                             " picture for a monitor of " + std::to_string(dpi) + " dots per inch");
  // A side below 1 or above 1e9 becomes 0, which the caller turns into a failure. The upper bound
  // keeps the cast to int in range.
  auto side = [dpi](int length) {
    double scaled = std::round(static_cast<double>(length) / dpi * referenceDpi);
    return scaled >= 1 && scaled <= 1e9 ? static_cast<int>(scaled) : 0;
  };
  ImageSize target{side(width), side(height)};
  if (target.width == 0 || target.height == 0)
    throw std::runtime_error("a " + sizeText(width, height) + " picture at " + std::to_string(dpi) +
                             " dots per inch has no size at 96");
  return target;
}

// Negative sides count as 0 here, so the product cannot wrap. The pointer overload then rejects
// them.
Image scaleBilinear(const Image &image, ImageSize target) {
  if (image.pixels.size() < static_cast<std::size_t>(std::max(image.width, 0)) *
                                static_cast<std::size_t>(std::max(image.height, 0)) * 4)
    throw std::runtime_error("the image holds fewer pixels than its size");
  return scaleBilinear(image.pixels.data(), image.width, image.height, target);
}

Image scaleBilinear(const std::uint8_t *pixels, int width, int height, ImageSize target) {
  if (width <= 0 || height <= 0 || target.width <= 0 || target.height <= 0)
    throw std::runtime_error("cannot scale a " + sizeText(width, height) + " image to " +
                             sizeText(target.width, target.height));

  const auto columns = taps(width, target.width);
  const auto rows = taps(height, target.height);
  Image out{target.width, target.height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(target.width) * target.height * 4)};

  // Each source row is blended horizontally once, into one of two row buffers.
  std::vector<std::uint32_t> upper(columns.size()), lower(columns.size());
  int upperRow = -1, lowerRow = -1;
  auto blendRow = [&](int row, std::vector<std::uint32_t> &into) {
    const std::uint8_t *source = pixels + static_cast<std::size_t>(row) * width * 4;
    for (std::size_t x = 0; x < columns.size(); ++x) {
      std::uint32_t a, b;
      // memcpy reads pixels from the byte buffer at any alignment. Since blend treats all four
      // bytes alike, byte order does not change the result.
      std::memcpy(&a, source + columns[x].first * 4, 4);
      std::memcpy(&b, source + columns[x].second * 4, 4);
      into[x] = blend(a, b, columns[x].weight);
    }
  };

  std::uint8_t *target_row = out.pixels.data();
  // Each source row is blended at most once. For example, scaling 2 rows to 4 gives the taps
  // (0,1,w0), (0,1,w64), (0,1,w192), (1,1,w0). Row 0 fills upper, row 1 fills lower and is reused,
  // and the last tap swaps lower into upper instead of blending row 1 again.
  for (const auto &tap : rows) {
    if (tap.first != upperRow) {
      if (tap.first == lowerRow) {
        std::swap(upper, lower);
        std::swap(upperRow, lowerRow);
      } else {
        blendRow(tap.first, upper);
        upperRow = tap.first;
      }
    }
    // A tap of weight 0 reads upper only, so lower is filled only when it is needed.
    if (tap.weight != 0 && tap.second != lowerRow) {
      blendRow(tap.second, lower);
      lowerRow = tap.second;
    }
    for (std::size_t x = 0; x < columns.size(); ++x) {
      std::uint32_t pixel = tap.weight ? blend(upper[x], lower[x], tap.weight) : upper[x];
      std::memcpy(target_row + x * 4, &pixel, 4);
    }
    target_row += static_cast<std::size_t>(target.width) * 4;
  }
  return out;
}

} // namespace qv
