/*
 * Checks how WindowsScreenShot turns a captured 32-bit buffer into an Image. It also covers the
 * size rule for high-density monitors in bestImageSize, the bilinear scaler, and how toBestImage
 * and releaseBestImage combine them. Buffers shorter than width × height × 4 bytes, and sizes that
 * cannot be computed, must throw runtime_error. Pictures below the size limits must come back
 * unchanged.
 */
#include "service/screenshot/image_scaling.h"
#include "service/screenshot/screenshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace qv {
namespace {

TEST(WindowsScreenShotTest, ToImageKeepsBlueGreenRedFourthByteRowsTopDown) {
  // 2 × 2 pixels: each pixel's bytes are its own index times 16 plus 0..3.
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t pixel = 0; pixel < 4; ++pixel)
    for (std::uint8_t channel = 0; channel < 4; ++channel)
      bytes.push_back(static_cast<std::uint8_t>(pixel * 16 + channel));
  WindowsScreenShot shot(2, 2, bytes, 96);
  auto image = shot.toImage();
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  // toImage keeps the bytes exactly, in the same order, with no channel swap or row flip.
  EXPECT_EQ(image.pixels, bytes);
}

TEST(WindowsScreenShotTest, ToImageRefusesABufferShorterThanFourBytesAPixel) {
  struct Case {
    int width, height;
    std::size_t size;
    bool refused;
  };
  // Only the first width × height × 4 bytes are kept, so 3 × 1 with 16 bytes gives 12. A zero-size
  // picture with no bytes is accepted, while a negative width is refused.
  const Case cases[] = {
      {1920, 1080, 1920u * 1080 * 4, false},    // 32 bits a pixel
      {1920, 1080, 1920u * 1080 * 4 - 1, true}, // one byte short
      {1920, 1080, 1920u * 1080 * 3, true},     // a 24-bit bitmap
      {1280, 800, 0, true},                     // no bitmap at all
      {3, 1, 12 + 4, false},                    // extra bytes are ignored
      {0, 0, 0, false},                         // an empty picture is a picture
      {-1, 10, 1000, true},                     // no such size
  };
  for (const auto &c : cases) {
    WindowsScreenShot shot(c.width, c.height, std::vector<std::uint8_t>(c.size), 96);
    if (c.refused) {
      EXPECT_THROW(shot.toImage(), std::runtime_error)
          << c.width << "x" << c.height << " " << c.size;
      // toBestImage refuses the same buffers.
      EXPECT_THROW(shot.toBestImage(), std::runtime_error);
    } else {
      auto image = shot.toImage();
      EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    }
  }
}

TEST(WindowsScreenShotTest, RefusalNamesTheSizes) {
  // A 4 × 2 picture needs 4 × 2 × 4 = 32 bytes and gets 24; the message names both counts and the
  // size.
  WindowsScreenShot shot(4, 2, std::vector<std::uint8_t>(24), 96);
  try {
    shot.toImage();
    FAIL() << "a short buffer must be refused";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(),
                 "the pixel buffer holds 24 bytes, fewer than the 32 of a 4x2 picture of 32-bit "
                 "pixels");
  }
}

TEST(BestImageSizeTest, HighDensityMonitorsAtOrPastTheLimitsGoTo96DotsPerInch) {
  struct Case {
    int width, height, dpi;
    ImageSize expected;
  };
  // The cases fit one rule: a picture at least 3500 wide or 2000 high is scaled by 96 ÷ dpi,
  // rounding half away from zero, and anything smaller is kept. For 3840 × 2160 at 144 dpi that
  // gives 3840 × 96 / 144 = 2560 and 2160 × 96 / 144 = 1440. At 72 dpi the factor exceeds one and
  // the picture grows.
  const Case cases[] = {
      {1920, 1080, 144, {1920, 1080}}, // below both limits: as it is
      {3840, 2160, 144, {2560, 1440}}, // height limit reached
      {3500, 1000, 120, {2800, 800}},  // width limit reached
      {2560, 1440, 192, {2560, 1440}}, // never scaled, at any density
      {3499, 1999, 0, {3499, 1999}},   // just below: the dpi is not needed
      {3840, 2160, 96, {3840, 2160}},  // 96 dots per inch stays at its size
      {3000, 2000, 144, {2000, 1333}}, // height exactly at the limit; 1333.33 rounds down
      {3500, 1006, 128, {2625, 755}},  // 754.5 rounds half away from zero, not to even
      {3502, 1002, 128, {2627, 752}},  // 2626.5 and 751.5 too
      {4000, 2250, 160, {2400, 1350}}, {5120, 2880, 72, {6827, 3840}}, // a low density scales up
  };
  for (const auto &c : cases)
    EXPECT_EQ(bestImageSize(c.width, c.height, c.dpi), c.expected)
        << c.width << "x" << c.height << "@" << c.dpi;
}

TEST(BestImageSizeTest, AnUndefinedTargetFails) {
  // A zero or negative dpi gives no factor. At a million dots per inch both sides round to 0,
  // since 3840 × 96 / 1000000 ≈ 0.37.
  for (int dpi : {0, -96})
    EXPECT_THROW(bestImageSize(3840, 2160, dpi), std::runtime_error) << dpi;
  EXPECT_THROW(bestImageSize(3840, 2160, 1000000), std::runtime_error) << "a side of nothing";
  try {
    bestImageSize(3840, 2160, 0);
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "cannot scale a 3840x2160 picture for a monitor of 0 dots per inch");
  }
}

std::vector<std::uint8_t> gradient(int width, int height) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto *p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
      // Dividing by width − 1 and height − 1 makes the last column and row reach exactly 255.
      p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));  // blue across
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1)); // green down
      p[2] = static_cast<std::uint8_t>((x + y) % 256);          // red ramps
      p[3] = 0xFF;
    }
  return bytes;
}

TEST(BestImageTest, ToBestImageScalesTheSizeTableWithBilinearInterpolation) {
  // 3840 × 2160 at 144 dpi gives 2560 × 1440, a factor of 1.5 per side.
  WindowsScreenShot shot(3840, 2160, gradient(3840, 2160), 144);
  auto image = shot.toBestImage();
  ASSERT_EQ(image.width, 2560);
  ASSERT_EQ(image.height, 1440);
  ASSERT_EQ(image.pixels.size(), 2560u * 1440 * 4);

  // Against bilinear interpolation in exact arithmetic, with pixel centres
  // aligned: within one level (the scaler rounds to 8 bits after each pass).
  auto source = [&](int x, int y, int channel) {
    return double(shot.bytes[(static_cast<std::size_t>(y) * 3840 + x) * 4 + channel]);
  };
  int worst = 0;
  // Every 37th row and 41st column form a sparse grid spread over the whole picture.
  for (int ty = 0; ty < 1440; ty += 37)
    for (int tx = 0; tx < 2560; tx += 41)
      for (int channel = 0; channel < 3; ++channel) {
        // Centre-aligned mapping: target column 0 reads source 0.25 and column 1 reads 1.75. The
        // clamp keeps samples at the edges inside the source.
        double sx = std::clamp((tx + 0.5) * 1.5 - 0.5, 0.0, 3839.0);
        double sy = std::clamp((ty + 0.5) * 1.5 - 0.5, 0.0, 2159.0);
        int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, 3839), y1 = std::min(y0 + 1, 2159);
        double fx = sx - x0, fy = sy - y0;
        double top = source(x0, y0, channel) * (1 - fx) + source(x1, y0, channel) * fx;
        double bottom = source(x0, y1, channel) * (1 - fx) + source(x1, y1, channel) * fx;
        double expected = top * (1 - fy) + bottom * fy;
        int got = image.pixels[(static_cast<std::size_t>(ty) * 2560 + tx) * 4 + channel];
        worst = std::max(worst, int(std::lround(std::abs(got - expected))));
      }
  EXPECT_LE(worst, 1);
}

TEST(BestImageTest, BelowTheLimitsThePictureIsSentAsCaptured) {
  auto bytes = gradient(1920, 1080);
  WindowsScreenShot shot(1920, 1080, bytes, 144);
  auto image = shot.toBestImage();
  EXPECT_EQ(image.width, 1920);
  EXPECT_EQ(image.height, 1080);
  // Below the limits the bytes come back exactly as captured, even at 144 dpi.
  EXPECT_EQ(image.pixels, bytes);
}

TEST(BestImageTest, DpiZeroAtTheLimitsFails) {
  // 3500 wide reaches the width limit, so the zero dpi is needed and both calls throw.
  WindowsScreenShot shot(3500, 1000, gradient(3500, 1000), 0);
  EXPECT_THROW(shot.toBestImage(), std::runtime_error);
  EXPECT_THROW(shot.releaseBestImage(), std::runtime_error);
}

TEST(BestImageTest, ReleasingGivesTheSameImage) {
  for (auto [width, height, dpi] : {std::tuple{1920, 1080, 144}, {3840, 2160, 144}}) {
    WindowsScreenShot shot(width, height, gradient(width, height), dpi);
    // Eight bytes follow the pixels. The released image must still match toBestImage, for both the
    // unscaled and the scaled case.
    shot.bytes.resize(shot.bytes.size() + 8); // a padded buffer
    auto best = shot.toBestImage();
    auto released = shot.releaseBestImage();
    EXPECT_EQ(released.width, best.width);
    EXPECT_EQ(released.height, best.height);
    EXPECT_EQ(released.pixels, best.pixels) << width << "x" << height;
  }
  // A 4 × 4 picture needs 64 bytes; 60 are too few, and releasing refuses them too.
  WindowsScreenShot shortBuffer(4, 4, std::vector<std::uint8_t>(60), 96);
  EXPECT_THROW(shortBuffer.releaseBestImage(), std::runtime_error);
}

TEST(ScaleBilinearTest, UniformColoursStayExactAndEdgesAreKept) {
  Image image{7, 5, {}};
  for (int i = 0; i < 35; ++i)
    image.pixels.insert(image.pixels.end(), {10, 200, 255, 0});
  // Shrinking, enlarging, a single pixel and the same size must all keep a uniform colour exactly,
  // fourth byte included.
  for (ImageSize target : {ImageSize{3, 2}, ImageSize{14, 10}, ImageSize{1, 1}, ImageSize{7, 5}}) {
    auto scaled = scaleBilinear(image, target);
    ASSERT_EQ(scaled.pixels.size(), static_cast<std::size_t>(target.width) * target.height * 4);
    for (std::size_t i = 0; i < scaled.pixels.size(); i += 4)
      ASSERT_EQ(
          (std::vector<std::uint8_t>(scaled.pixels.begin() + i, scaled.pixels.begin() + i + 4)),
          (std::vector<std::uint8_t>{10, 200, 255, 0}));
  }
  // Halving averages neighbouring pairs exactly.
  Image pair{2, 1, {0, 0, 0, 0, 100, 50, 255, 255}};
  auto half = scaleBilinear(pair, {1, 1});
  // Each channel, the fourth included, becomes the average of the pair: 50, 25, and 127.5 rounded
  // up to 128.
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{50, 25, 128, 128}));
  // A target side of 0 throws.
  EXPECT_THROW(scaleBilinear(pair, {0, 1}), std::runtime_error);
}

} // namespace
} // namespace qv
