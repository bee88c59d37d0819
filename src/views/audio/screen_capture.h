#pragma once
// The screen capture source: photographs the monitor under the pointer, sends
// the JPEG data URL as a "clipboard-image-event" and keeps the JPEG as
// "last-screen.jpg" in the log folder.
//
// Capturing, scaling and encoding run on a thread of their own (a 4K encode
// takes tens of milliseconds, which the window would show as a stutter); the
// result comes back to the main thread, which logs, sends and writes the file.

#include "core/loop_thread.h"
#include "core/port.h"
#include "service/logger.h"
#include "service/screenshot/screenshot.h"
#include "views/audio/wire_sender.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// One finished capture, from the capture thread to the main thread.
struct ScreenCaptureResult {
  std::string error; // empty on success
  int width = 0;     // the captured size, before any scaling
  int height = 0;
  std::vector<std::uint8_t> jpeg;
  std::string dataUrl;
  // Where the time went on the capture thread.
  std::chrono::nanoseconds captureTime{}, scaleTime{}, encodeTime{}, base64Time{};
};

class ScreenCapture {
public:
  // Photographs the monitor under the pointer; runs on the capture thread.
  using Capturer = std::function<std::unique_ptr<ScreenShot>()>;

  struct Options {
    Capturer capture;
    std::function<std::filesystem::path()> logFolder = &FileLoggerOutput::getLogFolder;
    // Called on the main thread after each run has been handled (tests,
    // benchmarks); the data URL has been handed to the sender by then.
    std::function<void(const ScreenCaptureResult &)> finished;
  };

  ScreenCapture(Logger &logger, WireSender send, Options options);
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture &) = delete;
  ScreenCapture &operator=(const ScreenCapture &) = delete;

  // Starts one run and returns at once. Each call captures once and sends
  // once; failures are logged as "Failed to capture screen: " and the error.
  void captureScreen();

private:
  void handle(ScreenCaptureResult result);

  Logger &logger_;
  WireSender send_;
  Options options_;
  Mailbox<ScreenCaptureResult> results_;
  LoopThread thread_;
};

// Writes `bytes` to `file` through a temporary file beside it and a rename,
// so a reader sees the old file or the whole new one. Fails with a text.
void replaceFile(const std::filesystem::path &file, const std::vector<std::uint8_t> &bytes);

} // namespace qv
