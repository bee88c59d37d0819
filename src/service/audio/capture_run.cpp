#include "service/audio/capture_run.h"

#include <algorithm>
#include <chrono>

namespace qv {

AudioCaptureRun::AudioCaptureRun(std::unique_ptr<AudioCaptureStream> stream, AudioDevice device,
                                 AudioBlockAccumulator::Sink sink, const AudioConfig &config,
                                 Clock clock, Logger *logger)
    : stream_(std::move(stream)), accumulator_(std::move(device), std::move(sink)),
      zeros_(audioBlockLength, 0.0f), sampleRate_(config.sampleRate), clock_(std::move(clock)),
      logger_(logger), previousQuery_(clock_()) {}

void AudioCaptureRun::pass() {
  std::size_t gap = 0;
  bool received = false;
  for (;;) {
    const auto frames = stream_->nextPacketSize();
    const auto now = clock_();
    gap = zeroRunFor(previousQuery_, now);
    previousQuery_ = clock_();
    if (frames == 0)
      break;
    received = true;
    const auto packet = stream_->getPacket();
    accumulator_.appendBufferData(
        resampleAudioData(packet.data, packet.frames, stream_->format(), logger_));
    stream_->releasePacket(packet.frames);
  }
  // The time spent on the last packet is covered by the packets still to
  // come: silence is added only for a pass that received nothing.
  if (!received)
    accumulator_.appendBufferData(std::span<const float>(zeros_).first(gap));
}

// The samples at the streamed rate that fit into the time between two queries,
// truncated and capped at one block; a clock that went back counts as no time.
std::size_t AudioCaptureRun::zeroRunFor(EventLoop::TimePoint previous,
                                        EventLoop::TimePoint now) const {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - previous).count();
  const double samples = static_cast<double>(micros) / 1000000.0 * sampleRate_;
  if (samples <= 0.0)
    return 0;
  return static_cast<std::size_t>(std::min(samples, static_cast<double>(zeros_.size())));
}

} // namespace qv
