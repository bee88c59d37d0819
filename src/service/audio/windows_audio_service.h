#pragma once
// The audio service on Windows: lists and captures the audio endpoints through
// the Windows audio engine, each capture on a thread of its own.

#include "service/audio/engine_audio_service.h"

namespace qv {

class WindowsAudioService : public EngineAudioService {
public:
  explicit WindowsAudioService(CaptureTimings timings = {}, Logger *logger = nullptr);
};

} // namespace qv
