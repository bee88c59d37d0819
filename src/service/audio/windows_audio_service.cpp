/*
 * Builds the Windows audio service on a fresh WindowsAudioEngine; init returns one with default
 * timings and no logger.
 */
#include "service/audio/windows_audio_service.h"

#include "service/audio/windows_audio_engine.h"

namespace qv {

WindowsAudioService::WindowsAudioService(CaptureTimings timings, Logger *logger)
    : EngineAudioService(std::make_shared<WindowsAudioEngine>(), timings, logger) {}

std::unique_ptr<AudioService> AudioService::init() {
  return std::make_unique<WindowsAudioService>();
}

} // namespace qv
