#include "views/audio/screen_capture.h"

#include "service/screenshot/base64.h"
#include "service/screenshot/jpeg.h"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

namespace qv {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Capture, scale, encode and Base64, on the capture thread.
ScreenCaptureResult runCapture(const ScreenCapture::Capturer &capture) {
  ScreenCaptureResult result;
  try {
    auto start = SteadyClock::now();
    auto shot = capture();
    if (!shot)
      throw std::runtime_error("nothing was captured");
    result.width = shot->width;
    result.height = shot->height;
    auto captured = SteadyClock::now();
    auto image = shot->releaseBestImage();
    shot.reset(); // the captured pixels are in the image or gone
    auto scaled = SteadyClock::now();
    result.jpeg = encodeJpeg(image);
    auto encoded = SteadyClock::now();
    result.dataUrl = jpegDataUrl(result.jpeg);
    auto done = SteadyClock::now();
    result.captureTime = captured - start;
    result.scaleTime = scaled - captured;
    result.encodeTime = encoded - scaled;
    result.base64Time = done - encoded;
  } catch (const std::exception &error) {
    result.error = error.what();
    if (result.error.empty())
      result.error = "unknown error";
  }
  return result;
}

} // namespace

void replaceFile(const std::filesystem::path &file, const std::vector<std::uint8_t> &bytes) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random(std::random_device{}());
  auto temporary = file;
  temporary += "." + std::to_string(random()) + "-" + std::to_string(++counter) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot replace " + file.string() + ": " + error.message());
  }
}

ScreenCapture::ScreenCapture(Logger &logger, WireSender send, Options options)
    : logger_(logger), send_(std::move(send)), options_(std::move(options)),
      results_([this](ScreenCaptureResult result) { handle(std::move(result)); }) {}

ScreenCapture::~ScreenCapture() {
  results_.close();
  thread_.end();
}

void ScreenCapture::captureScreen() {
  if (!thread_.running())
    thread_.start([] {}); // the capture thread, from the first request on
  thread_.loop()->post([capture = options_.capture, results = results_.port()] {
    results.post(runCapture(capture));
  });
}

void ScreenCapture::handle(ScreenCaptureResult result) {
  if (!result.error.empty()) {
    logger_.error("Failed to capture screen: " + result.error);
  } else {
    logger_.info("captured screen, size: " + std::to_string(result.width) + "x" +
                 std::to_string(result.height));
    if (send_)
      send_(ClipboardImageEvent(ClipboardImageEventPayload{std::move(result.dataUrl)}));
    try {
      auto folder = options_.logFolder();
      std::filesystem::create_directories(folder);
      replaceFile(folder / "last-screen.jpg", result.jpeg);
    } catch (const std::exception &error) {
      logger_.error(std::string("Failed to capture screen: ") + error.what());
    }
  }
  if (options_.finished)
    options_.finished(result);
}

} // namespace qv
