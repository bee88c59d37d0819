#include "service/audio/capture_run.h"

#include <algorithm>

namespace qv {

AudioCaptureRun::AudioCaptureRun(std::unique_ptr<AudioCaptureStream> stream, AudioDevice device,
                                 AudioBlockAccumulator::Sink sink, const CaptureConfig &config,
                                 Clock clock, EventLoop::Duration silenceHoldOff, Logger *logger)
    : stream_(std::move(stream)), accumulator_(std::move(device), std::move(sink)),
      zeros_(audioBlockLength, 0.0f), sampleRate_(config.sampleRate), clock_(std::move(clock)),
      silenceHoldOff_(silenceHoldOff), logger_(logger), lastPacket_(clock_()) {}

void AudioCaptureRun::pass() {
  for (;;) {
    const auto frames = stream_->nextPacketSize();
    const auto now = clock_();
    if (frames == 0) {
      addSilence(now);
      return;
    }
    lastPacket_ = now;
    silenceAdded_ = 0;
    const auto packet = stream_->getPacket();
    accumulator_.appendBufferData(
        resampleAudioData(packet.data, packet.frames, stream_->format(), logger_));
    stream_->releasePacket(packet.frames);
  }
}

// Zeros for the time since the last packet that are not yet in the stream,
// once that time exceeds the hold-off; a drain that received packets adds
// nothing, since the time it spent is covered by the packets still to come.
void AudioCaptureRun::addSilence(EventLoop::TimePoint now) {
  const auto quiet = now - lastPacket_;
  if (quiet < silenceHoldOff_)
    return;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(quiet).count();
  const double due =
      static_cast<double>(micros) / 1000000.0 * sampleRate_ - static_cast<double>(silenceAdded_);
  if (due < 1.0)
    return;
  const auto count = static_cast<std::size_t>(std::min(due, static_cast<double>(zeros_.size())));
  accumulator_.appendBufferData(std::span<const float>(zeros_).first(count));
  silenceAdded_ += count;
}

} // namespace qv
