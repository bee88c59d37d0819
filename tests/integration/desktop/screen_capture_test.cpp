// The screen capture source under Xvfb: the screen reaches a real WebSocket
// client as a "clipboard-image-event" and "last-screen.jpg" holds the same JPEG.
#include "desktop_fixture.h"
#include "service/screenshot/capture_x11.h"
#include "service/screenshot/platform_capture.h"
#include "support/jpeg_inspect.h"
#include "views/audio/screen_capture.h"
#include "x11_display.h"

#include <algorithm>
#include <fstream>

namespace qv {
namespace {

std::vector<std::uint8_t> readBytes(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ScreenCaptureTest : public test::DesktopTest {
protected:
  ScreenCapture::Options options() {
    return {platformScreenCapturer(), [this] { return logDir.path() / "logs"; },
            [this](const ScreenCaptureResult &result) { results.push_back(result); }};
  }
  std::vector<ScreenCaptureResult> results;
};

TEST_F(ScreenCaptureTest, TheScreenReachesAClientAndTheFileHoldsTheSameJpeg) {
  auto [width, height] = test::xScreenSize();
  test::showKnownPicture(logDir.path(), width, height);
  startServer();
  auto reader = connectReader(1);
  ScreenCapture capture(log.logger(), sender(), options());
  capture.captureScreen();
  ASSERT_TRUE(reader->waitFor(1));
  ASSERT_TRUE(test::pumpUntil([&] { return results.size() == 1; }));

  auto message = reader->message(0);
  EXPECT_EQ(message.at("wsEventType"), "clipboard-image-event");
  EXPECT_TRUE(message.at("type").is_null());
  std::string url(message.at("payload").at("base64").as_string());
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  auto jpeg = test::decodeBase64(url.substr(prefix.size()));
  EXPECT_EQ(readBytes(logDir.path() / "logs" / "last-screen.jpg"), jpeg);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"captured screen, size: " + std::to_string(width) + "x" +
                                     std::to_string(height)});

  // The picture, within JPEG error, against what the screen shows now.
  auto decoded = test::decodeJpeg(jpeg);
  ASSERT_EQ(decoded.width, width);
  ASSERT_EQ(decoded.height, height);
  X11ScreenCapturer reference;
  auto screen = reference.capture();
  double total = 0;
  std::size_t close = 0, values = 0;
  for (std::size_t i = 0, j = 0; i < screen.bytes.size(); i += 4, j += 3)
    for (int c = 0; c < 3; ++c, ++values) {
      int difference = std::abs(int(decoded.rgb[j + c]) - int(screen.bytes[i + 2 - c]));
      total += difference;
      close += difference <= 16;
    }
  EXPECT_LT(total / values, 4.0) << "mean difference per channel";
  EXPECT_GT(double(close) / values, 0.97) << "share within 16 levels";
  // The screen shows the known picture (but for the tray).
  auto known = test::knownPixel(width / 3, height / 3);
  auto at = (static_cast<std::size_t>(height / 3) * width + width / 3) * 3;
  EXPECT_NEAR(decoded.rgb[at], known.r, 16);
  EXPECT_NEAR(decoded.rgb[at + 1], known.g, 16);
}

TEST_F(ScreenCaptureTest, WithoutAServerTheFileIsStillWrittenAndNothingIsSent) {
  ScreenCapture capture(log.logger(), sender(), options());
  capture.captureScreen();
  ASSERT_TRUE(test::pumpUntil([&] { return results.size() == 1; }));
  EXPECT_TRUE(results[0].error.empty()) << results[0].error;
  auto file = readBytes(logDir.path() / "logs" / "last-screen.jpg");
  ASSERT_GT(file.size(), 4u);
  EXPECT_EQ(file, results[0].jpeg);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message.rfind("captured screen, size: ", 0), 0u);
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] auto &entry : std::filesystem::directory_iterator(logDir.path() / "logs"))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(ScreenCaptureTest, TwoRequestsCaptureTwiceAndSendTwice) {
  startServer();
  auto reader = connectReader(2);
  ScreenCapture capture(log.logger(), sender(), options());
  capture.captureScreen();
  capture.captureScreen();
  ASSERT_TRUE(reader->waitFor(2));
  EXPECT_NE(reader->message(0).at("id"), reader->message(1).at("id"));
  EXPECT_EQ(reader->message(1).at("wsEventType"), "clipboard-image-event");
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST_F(ScreenCaptureTest, AFailureIsLoggedAndNothingIsSentOrWritten) {
  startServer();
  auto options = this->options();
  options.capture = []() -> std::unique_ptr<ScreenShot> {
    throw std::runtime_error("the display went away");
  };
  ScreenCapture failing(log.logger(), sender(), options);
  failing.captureScreen();
  // A bitmap of another depth: the buffer is too short for 32-bit pixels.
  options.capture = [] {
    return std::make_unique<WindowsScreenShot>(4, 4, std::vector<std::uint8_t>(48), 96);
  };
  ScreenCapture shortBuffer(log.logger(), sender(), options);
  shortBuffer.captureScreen();
  ASSERT_TRUE(test::pumpUntil([&] { return results.size() == 2; }));
  // Two capture threads: the lines come in either order.
  auto lines = log.messages();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Failed to capture screen: the display went away",
                       "Failed to capture screen: the pixel buffer holds 48 bytes, fewer than the "
                       "64 of a 4x4 picture of 32-bit pixels"}));
  for (const auto &line : log.lines())
    EXPECT_EQ(line.level, 'E');
  EXPECT_FALSE(std::filesystem::exists(logDir.path() / "logs" / "last-screen.jpg"));

  // Then a good capture is the first message the client sees.
  auto reader = connectReader(1);
  ScreenCapture good(log.logger(), sender(), this->options());
  good.captureScreen();
  ASSERT_TRUE(reader->waitFor(1));
  EXPECT_EQ(reader->message(0).at("wsEventType"), "clipboard-image-event");
}

TEST_F(ScreenCaptureTest, AnUnwritableLogFolderIsLoggedAfterTheMessageWasSent) {
  startServer();
  auto reader = connectReader(1);
  std::ofstream(logDir.path() / "logs") << "a file where the folder should be";
  ScreenCapture capture(log.logger(), sender(), options());
  capture.captureScreen();
  ASSERT_TRUE(reader->waitFor(1));
  ASSERT_TRUE(test::pumpUntil([&] { return results.size() == 1; }));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, 'E');
  EXPECT_EQ(lines[1].message.rfind("Failed to capture screen: ", 0), 0u) << lines[1].message;
}

} // namespace
} // namespace qv
