#include "service/screenshot/screenshot.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(WindowsScreenShotTest, ToImageReadsBlueGreenRedFourthByteRowsTopDown) {
  // 2 × 2 pixels: each pixel's bytes are its own index times 16 plus 0..3.
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t pixel = 0; pixel < 4; ++pixel)
    for (std::uint8_t channel = 0; channel < 4; ++channel)
      bytes.push_back(static_cast<std::uint8_t>(pixel * 16 + channel));
  WindowsScreenShot shot(2, 2, bytes, 96);
  auto image = shot.toImage();
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  std::vector<std::uint8_t> expected = {2, 1, 0, 3, 18, 17, 16, 19, 34, 33, 32, 35, 50, 49, 48, 51};
  EXPECT_EQ(image.rgba, expected);
}

TEST(WindowsScreenShotTest, ToImageRefusesABufferShorterThanFourBytesAPixel) {
  struct Case {
    int width, height;
    std::size_t size;
    bool refused;
  };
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
    } else {
      auto image = shot.toImage();
      EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    }
  }
}

TEST(WindowsScreenShotTest, RefusalNamesTheSizes) {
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

} // namespace
} // namespace qv
