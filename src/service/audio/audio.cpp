/*
 * Implements the parts of the audio model shared by every platform: a capture handle that marks
 * itself stopped, the service's default permission answers, and the level of a block in decibels.
 */
#include "service/audio/audio.h"

#include "service/logger.h"

#include <cmath>
#include <stdexcept>

namespace qv {

namespace {
constexpr double silenceThreshold = 0.000001; // on the sum of squares
constexpr double silenceLevel = -100.0;
constexpr double ln10 = 2.302585092994046;
constexpr const char *requestPermissionRefusal = "do not request permission on windows";
} // namespace

AudioDeviceController::AudioDeviceController() {
  // Kept in stopWatch_ for the handle's lifetime, so any stop event posted on events clears
  // isRunning, whichever path posts it.
  stopWatch_ = events.subscribe([this](const AudioDeviceEvent &event) {
    if (std::holds_alternative<AudioDeviceStopEvent>(event))
      isRunning = false;
  });
}

AudioService::AudioService(Logger *logger) : logger(logger ? *logger : threadLogger()), config{} {}

Task<AudioPermission> AudioService::checkPermission() {
  return readyTask(AudioPermission{true, true});
}

Task<void> AudioService::requestPermission() {
  logger.error(requestPermissionRefusal);
  Completer<void> refused;
  refused.fail(std::runtime_error(requestPermissionRefusal));
  return refused.task();
}

double AudioService::getDbOf(std::span<const float> samples) {
  double sum = 0.0;
  for (float sample : samples)
    sum += static_cast<double>(sample) * static_cast<double>(sample);
  // An empty span also lands here, since its sum is 0, so neither log(0) nor a division by zero is
  // reached.
  if (sum < silenceThreshold)
    return silenceLevel;
  // Root mean square in decibels, with log10 taken as ln/ln10: 1024 samples of 0.5 give sum 256,
  // RMS 0.5, about -6.02 dB.
  return 20.0 * std::log(std::sqrt(sum / static_cast<double>(samples.size()))) / ln10;
}

} // namespace qv
