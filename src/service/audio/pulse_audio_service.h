#pragma once
// The audio service on Linux: captures from PulseAudio devices, each capture on
// a thread of its own.

#include "service/audio/engine_audio_service.h"

namespace qv {

class PulseAudioService : public EngineAudioService {
public:
  explicit PulseAudioService(CaptureTimings timings = {}, Logger *logger = nullptr);
};

} // namespace qv
