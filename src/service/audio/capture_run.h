#pragma once
// One capture run's passes over an open engine stream: drain every waiting
// packet into blocks. An endpoint that delivers nothing (a loopback of a silent
// player) still yields blocks of silence at real time: once no packet has come
// for the silence hold-off, empty passes add zeros for all the time since the
// last packet, at most one block's worth per pass. Packets that are merely late
// (shorter stalls than the hold-off) follow on directly, with no zeros between.

#include "core/event_loop.h"
#include "service/audio/audio_engine.h"
#include "service/audio/sample_format.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

class Logger;

inline constexpr EventLoop::Duration captureSilenceHoldOff = std::chrono::milliseconds(200);

class AudioCaptureRun {
public:
  using Clock = std::function<EventLoop::TimePoint()>;

  // `sink` gets every full block; `clock` measures the time without packets
  // (the capture thread's loop clock in the service, a fake in tests).
  AudioCaptureRun(std::unique_ptr<AudioCaptureStream> stream, AudioDevice device,
                  AudioBlockAccumulator::Sink sink, const CaptureConfig &config, Clock clock,
                  EventLoop::Duration silenceHoldOff = captureSilenceHoldOff,
                  Logger *logger = nullptr);

  // One pass. Engine failures escape as AudioEngineError, an unreadable packet
  // format as UnsupportedAudioFormat.
  void pass();

  std::size_t fill() const { return accumulator_.fill(); }

private:
  void addSilence(EventLoop::TimePoint now);

  std::unique_ptr<AudioCaptureStream> stream_;
  AudioBlockAccumulator accumulator_;
  const std::vector<float> zeros_; // never written
  const int sampleRate_;
  Clock clock_;
  const EventLoop::Duration silenceHoldOff_;
  Logger *logger_;
  EventLoop::TimePoint lastPacket_; // the query that gave the last packet, or the start
  std::size_t silenceAdded_ = 0;    // zeros added since then
};

} // namespace qv
