// GDI capture under Wine and the private Xvfb display: a known picture is put
// on the X root window from the Linux side and read back through GDI.
#include "service/platform/version_resource.h"
#include "service/screenshot/capture_windows.h"
#include "support/temp_dir.h"
#include "windows/support/wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace qv {
namespace {

// The known picture: every pixel differs from its neighbours in each channel
// that its position changes, so shifts, flips and swapped channels show.
struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Rgb &pixel) {
  return out << int(pixel.r) << "," << int(pixel.g) << "," << int(pixel.b);
}
Rgb knownPixel(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(((x >> 8) << 4 | (y >> 8)) * 7 + 11)};
}

void writeKnownPicture(const std::filesystem::path &file, int width, int height) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto pixel = knownPixel(x, y);
      out.put(static_cast<char>(pixel.r)).put(static_cast<char>(pixel.g));
      out.put(static_cast<char>(pixel.b));
    }
}

struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  Rgb at(int x, int y) const {
    auto i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
            static_cast<std::uint8_t>(rgb[i + 2])};
  }
};

// Reads a binary PPM picture of 8-bit channels (comments allowed in the header).
Picture readPicture(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  auto field = [&] {
    std::string token;
    while (in >> token && token[0] == '#')
      std::getline(in, token);
    return token;
  };
  Picture picture;
  auto magic = field();
  picture.width = std::stoi(field());
  picture.height = std::stoi(field());
  auto maximum = field();
  in.get(); // the one white-space character before the pixels
  if (magic != "P6" || maximum != "255")
    throw std::runtime_error("not a PPM picture of 8-bit channels: " + file.string());
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  in.read(picture.rgb.data(), static_cast<std::streamsize>(picture.rgb.size()));
  if (!in)
    throw std::runtime_error("short PPM picture: " + file.string());
  return picture;
}

// The X screen's size as the X server reports it.
std::pair<int, int> xScreenSize(const test::TempDir &temp) {
  auto report = temp / "xdpyinfo.txt";
  EXPECT_EQ(test::runLinuxShell("xdpyinfo > '" + test::linuxPath(report) + "'"), 0u);
  std::smatch match;
  auto text = test::readFile(report);
  if (!std::regex_search(text, match, std::regex(R"(dimensions:\s+(\d+)x(\d+) pixels)")))
    throw std::runtime_error("no screen size in the xdpyinfo report");
  return {std::stoi(match[1]), std::stoi(match[2])};
}

class CaptureWindowsTest : public testing::Test {
protected:
  void SetUp() override {
    if (!test::underWine())
      GTEST_SKIP() << "the known picture is put on the screen through Wine's X display";
  }
  test::TempDir temp;
};

TEST_F(CaptureWindowsTest, ReadsTheKnownPictureOfTheWholeScreen) {
  auto [width, height] = xScreenSize(temp);
  auto picture = temp / "known.ppm";
  writeKnownPicture(picture, width, height);
  // ImageMagick sets the root window's background and ends; its exit code is
  // not meaningful with -window root, the pixels read back are the check.
  test::runLinuxShell("display -window root '" + test::linuxPath(picture) + "'");

  auto shot = captureWindows();
  ASSERT_EQ(shot.width, width);
  ASSERT_EQ(shot.height, height);
  EXPECT_EQ(shot.dpi, 96);
  ASSERT_EQ(shot.bytes.size(), static_cast<std::size_t>(width) * height * 4);

  // What the X server shows (the picture, under whatever windows lie on it,
  // such as the tray) is the reference for every pixel.
  auto screen = temp / "screen.ppm";
  ASSERT_EQ(test::runLinuxShell(
                "xwd -root -silent | convert xwd:- -depth 8 'ppm:" + test::linuxPath(screen) + "'"),
            0u);
  auto reference = readPicture(screen);
  ASSERT_EQ(reference.width, width);
  ASSERT_EQ(reference.height, height);

  int compared = 0, differentFromX = 0, showingThePicture = 0;
  auto check = [&](int x, int y) {
    const auto *bgr = &shot.bytes[(static_cast<std::size_t>(y) * width + x) * 4];
    Rgb captured{bgr[2], bgr[1], bgr[0]};
    ++compared;
    if (captured != reference.at(x, y) && ++differentFromX <= 5)
      ADD_FAILURE() << "pixel " << x << "," << y << " is " << captured << " where X shows "
                    << reference.at(x, y);
    showingThePicture += captured == knownPixel(x, y);
  };
  for (int y = 0; y < height; y += 7)
    for (int x = 0; x < width; x += 13)
      check(x, y);
  for (auto [x, y] : {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}})
    check(x, y);
  EXPECT_EQ(differentFromX, 0) << "of " << compared << " pixels compared";
  EXPECT_GE(showingThePicture, compared * 95 / 100)
      << "the known picture covers the screen but for a few small windows";
  EXPECT_EQ(shot.bytes[0], knownPixel(0, 0).b);

  auto image = shot.toImage();
  for (auto [x, y] : {std::pair{0, 0}, {width / 2, height / 2}, {width - 1, 0}}) {
    const auto *bgr = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    EXPECT_EQ((Rgb{bgr[2], bgr[1], bgr[0]}), reference.at(x, y)) << x << "," << y;
  }
  // Below the limits the image sent is the capture itself.
  auto best = shot.toBestImage();
  EXPECT_EQ(best.width, width);
  EXPECT_EQ(best.height, height);
  EXPECT_EQ(best.pixels, shot.bytes);
}

// Run by the next test in a Wine process without a display.
TEST(CaptureWindowsChild, DISABLED_ReportCaptureWithoutDisplay) {
  const char *report = std::getenv("QV_CAPTURE_REPORT");
  ASSERT_NE(report, nullptr);
  auto shot = captureWindows();
  bool black = std::all_of(shot.bytes.begin(), shot.bytes.end(), [](auto b) { return b == 0; });
  std::ofstream(report) << shot.width << " " << shot.height << " " << shot.dpi << " "
                        << shot.bytes.size() << " " << black << "\n";
}

TEST_F(CaptureWindowsTest, WithoutADisplayThePictureIsBlackAndAShortBufferIsRefused) {
  auto report = temp / "report.txt";
  auto program = test::linuxPath(runningExecutable());
  auto code = test::runLinuxShell(
      "env -u DISPLAY QV_CAPTURE_REPORT='" + report.string() + "' wine '" + program +
      "' --gtest_also_run_disabled_tests "
      "--gtest_filter=CaptureWindowsChild.DISABLED_ReportCaptureWithoutDisplay >/dev/null 2>&1");
  ASSERT_EQ(code, 0u);
  std::ifstream in(report);
  int width = 0, height = 0, dpi = 0;
  std::size_t size = 0;
  bool black = false;
  ASSERT_TRUE(in >> width >> height >> dpi >> size >> black) << test::readFile(report);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_EQ(size, static_cast<std::size_t>(width) * height * 4);
  EXPECT_TRUE(black) << "the copy from a screen that cannot be read leaves the buffer at zero";

  // A black picture is still a picture; the same picture one byte short is not.
  WindowsScreenShot shot(width, height, std::vector<std::uint8_t>(size), dpi);
  EXPECT_EQ(shot.toImage().pixels.size(), size);
  shot.bytes.pop_back();
  EXPECT_THROW(shot.toImage(), std::runtime_error);
}

} // namespace
} // namespace qv
