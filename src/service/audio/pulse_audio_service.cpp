/*
 * Binds the engine-based service to a PulseAudioEngine; init builds one with default timings, no
 * logger and the default reply time-out.
 */
#include "service/audio/pulse_audio_service.h"

#include "service/audio/pulse_audio_engine.h"

namespace qv {

PulseAudioService::PulseAudioService(CaptureTimings timings, Logger *logger)
    : EngineAudioService(std::make_shared<PulseAudioEngine>(), timings, logger) {}

std::unique_ptr<AudioService> AudioService::init() {
  return std::make_unique<PulseAudioService>();
}

} // namespace qv
