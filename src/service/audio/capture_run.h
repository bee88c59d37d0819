#pragma once
// One capture run's passes over an open engine stream: drain every waiting
// packet into blocks; when the drain received nothing, add zeros for the time
// since the previous query, so that an endpoint that delivers nothing (a
// loopback of a silent player) still yields blocks of silence at real time.

#include "core/event_loop.h"
#include "service/audio/audio_engine.h"
#include "service/audio/sample_format.h"

#include <functional>
#include <memory>
#include <vector>

namespace qv {

class Logger;

class AudioCaptureRun {
public:
  using Clock = std::function<EventLoop::TimePoint()>;

  // `sink` gets every full block; `clock` measures the gaps (the capture
  // thread's loop clock in the service, a fake in tests).
  AudioCaptureRun(std::unique_ptr<AudioCaptureStream> stream, AudioDevice device,
                  AudioBlockAccumulator::Sink sink, const AudioConfig &config, Clock clock,
                  Logger *logger = nullptr);

  // One pass. Engine failures escape as AudioEngineError, an unreadable packet
  // format as UnsupportedAudioFormat.
  void pass();

  std::size_t fill() const { return accumulator_.fill(); }

private:
  std::size_t zeroRunFor(EventLoop::TimePoint previous, EventLoop::TimePoint now) const;

  std::unique_ptr<AudioCaptureStream> stream_;
  AudioBlockAccumulator accumulator_;
  const std::vector<float> zeros_; // never written
  const int sampleRate_;
  Clock clock_;
  Logger *logger_;
  EventLoop::TimePoint previousQuery_;
};

} // namespace qv
