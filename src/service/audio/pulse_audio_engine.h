#pragma once
// The audio engine on Linux: a PulseAudio server (PipeWire's PulseAudio service
// works the same) reached through libpulse.
//
// Listing: `input` gives the sources that are not monitors, `output` the sinks;
// `id` is the server's name of the device, `name` its description ("Unknown"
// when empty), `isDefault` the server's default source or sink.
// Capture: a record stream of mono float at the requested rate (the server
// converts) on the source, or on the sink's monitor source for `output`. The
// stream never moves: when its device goes away the stream fails, and the next
// pass reports it.

#include "service/audio/audio_engine.h"

#include <chrono>

namespace qv {

class PulseAudioEngine : public AudioEngine {
public:
  // The record stream's fragment: small enough that every poll pass finds the
  // sound that arrived since the previous one.
  static constexpr int fragmentMs = 5;

  // `replyTimeout` bounds every wait for the server (listing, opening).
  explicit PulseAudioEngine(
      std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(5000))
      : replyTimeout_(replyTimeout) {}

  std::vector<AudioDevicePtr> listDevices(AudioDeviceType type) override;
  std::unique_ptr<AudioCaptureStream> openCapture(const AudioDevice &device,
                                                  const CaptureConfig &config) override;

private:
  std::chrono::milliseconds replyTimeout_;
};

} // namespace qv
